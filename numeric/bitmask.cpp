// Storage, word logic and counts of `bitmask`; storage of `bitimage`.

#include "numeric/bitmask.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "numeric/bitrows.h"

namespace {

// w * h, or std::bad_alloc for a negative size or one a 32-bit count cannot name.
int pixelCount(int w, int h) {
  // The product is formed in 64 bits because 65536 x 65536 would wrap to 0 in 32. The signs are
  // tested apart from it, since two negative sizes multiply to a positive count.
  long long c = static_cast<long long>(w) * h;
  if (w < 0 || h < 0 || c > INT_MAX) throw std::bad_alloc();
  return static_cast<int>(c);
}

// The trailing () zeroes the words, so a new block starts with every pixel clear; null for n = 0
// keeps `bits` in step with `words`.
std::uint32_t* newWords(int n) { return n > 0 ? new std::uint32_t[static_cast<std::size_t>(n)]() : nullptr; }

}  // namespace

// ---- bitmask: construction and release ----------------------------------------------------------

bitmask::bitmask(int w, int h) {
  int c = pixelCount(w, h);
  // 64 pixels give 3 words here but 2 in dim, and a 0 x 0 mask built this way still owns one word.
  int n = c / 32 + 1;
  bits = newWords(n);
  width = w;
  height = h;
  count = c;
  words = n;
}

bitmask::bitmask(const bitmask& source) {
  bits = newWords(source.words);
  if (source.words) std::memcpy(bits, source.bits, sizeof(std::uint32_t) * static_cast<std::size_t>(source.words));
  width = source.width;
  height = source.height;
  count = source.count;
  words = source.words;
}

bitmask::bitmask(bitmask&& source) noexcept
    : width(source.width), height(source.height), count(source.count), words(source.words), bits(source.bits) {
  source.width = source.height = source.count = source.words = 0;
  source.bits = nullptr;
}

bitmask::~bitmask() {
  delete[] bits;
  bits = nullptr;
}

bitmask& bitmask::operator=(const bitmask& source) {
  if (this == &source) return *this;
  // dim keeps the present block when the counts agree, so `words` may differ from the source's
  // afterwards: a 64-pixel mask of 3 words assigned from one of 2 copies two and clears the third.
  dim(source.width, source.height);
  // Only the words both blocks hold are copied: masks of one count may differ by the spare
  // word, which carries no pixel and is cleared here.
  int n = std::min(words, source.words);
  if (n) std::memcpy(bits, source.bits, sizeof(std::uint32_t) * static_cast<std::size_t>(n));
  for (int k = n; k < words; k++) bits[k] = 0;
  return *this;
}

bitmask& bitmask::operator=(bitmask&& source) noexcept {
  // Without this test a self-move would free the block and then adopt the freed pointer.
  if (this == &source) return *this;
  delete[] bits;
  width = source.width;
  height = source.height;
  count = source.count;
  words = source.words;
  bits = source.bits;
  source.width = source.height = source.count = source.words = 0;
  source.bits = nullptr;
  return *this;
}

bitmask& bitmask::release() {
  delete[] bits;
  bits = nullptr;
  width = height = count = words = 0;
  return *this;
}

bitmask& bitmask::dim(int w, int h) {
  int c = pixelCount(w, h);
  // Going from 4 x 6 to 6 x 4 keeps all 24 bits but they now belong to other coordinates, so a
  // caller that wants a clear mask must follow with clearAll.
  if (c == count) {
    width = w;
    height = h;
    return *this;
  }
  // Releasing first leaves a consistent empty mask if the allocation throws; a size refused by
  // pixelCount has thrown earlier, with the mask untouched.
  release();
  int n = (c + 31) / 32;
  bits = newWords(n);
  width = w;
  height = h;
  count = c;
  words = n;
  return *this;
}

bitmask& bitmask::clearAll() {
  if (words) std::memset(bits, 0, sizeof(std::uint32_t) * static_cast<std::size_t>(words));
  return *this;
}

int bitmask::pixelWords() const { return std::min(words, (count + 31) / 32); }

// ---- bitmask: fields --------------------------------------------------------------------------------

const bitmask& bitmask::deinterlace(bitmask& even, bitmask& odd) const {
  // Sizing and clearing a field that is this mask would destroy the rows before they are read, so
  // the split runs from a copy.
  if (&even == this || &odd == this) {
    const bitmask whole(*this);
    whole.deinterlace(even, odd);
    return *this;
  }
  // Five rows split into three even and two odd ones. clearAll is needed because dim keeps old
  // bits when the count is unchanged, and the loop only sets bits.
  even.dim(width, (height + 1) / 2).clearAll();
  odd.dim(width, height / 2).clearAll();
  for (int y = 0; y < height; y++) {
    bitmask& field = y % 2 ? odd : even;
    for (int x = 0; x < width; x++)
      if (get(x, y)) field.set(x, y / 2, true);
  }
  return *this;
}

bitmask& bitmask::interlace(const bitmask& even, const bitmask& odd) {
  // The nested call gets local copies, which cannot alias this mask, so it goes no deeper than one
  // level.
  if (&even == this || &odd == this) {
    const bitmask e(even), o(odd);
    return interlace(e, o);
  }
  dim(even.width, even.height + odd.height).clearAll();
  for (int y = 0; y < height; y++) {
    const bitmask& field = y % 2 ? odd : even;
    // Fields of 4 and 1 rows give 5 rows: row 3 would need odd row 1, which does not exist, and
    // stays clear.
    if (y / 2 >= field.height || field.words == 0) continue;
    const int w = std::min(width, field.width);
    for (int x = 0; x < w; x++)
      if (field.get(x, y / 2)) set(x, y, true);
  }
  return *this;
}

// ---- bitmask: word logic ---------------------------------------------------------------------------

// Each runs over the words both masks hold (never past the other's block).
bitmask& bitmask::andWith(const bitmask& other) {
  // Words past the shorter block keep their value, so combining with an empty mask changes
  // nothing, even for AND.
  int n = std::min(words, other.words);
  for (int k = 0; k < n; k++) bits[k] &= other.bits[k];
  return *this;
}

bitmask& bitmask::orWith(const bitmask& other) {
  int n = std::min(words, other.words);
  for (int k = 0; k < n; k++) bits[k] |= other.bits[k];
  return *this;
}

bitmask& bitmask::xorWith(const bitmask& other) {
  int n = std::min(words, other.words);
  for (int k = 0; k < n; k++) bits[k] ^= other.bits[k];
  return *this;
}

bitmask& bitmask::invert() {
  for (int k = 0; k < words; k++) bits[k] = ~bits[k];
  return *this;
}

// ---- bitmask: counts ---------------------------------------------------------------------------------

int bitmask::countRect(int x0, int y0, int x1, int y1) const {
  // The zero defaults are resolved before clamping, so an end of 0 never means an empty range,
  // while a negative end does and returns 0.
  if (x1 == 0) x1 = width;
  if (y1 == 0) y1 = height;
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, width);
  y1 = std::min(y1, height);
  if (!words || x0 >= x1 || y0 >= y1) return 0;
  long long c = 0;
  std::size_t n = static_cast<std::size_t>(words);
  // Rows are packed without padding, so each is counted from its own bit position: at width 10,
  // row 3 starts at bit 30 and spans two words.
  for (int y = y0; y < y1; y++)
    c += bitrows::countBits(bits, n, static_cast<std::size_t>(y) * width + x0, static_cast<std::size_t>(x1 - x0));
  return static_cast<int>(c);
}

const bitmask& bitmask::boundingBox(int& n, int& x, int& y, int& w, int& h) const {
  int minX, maxX, minY, maxY;
  extent(minX, maxX, minY, maxY);
  n = countRect(0, 0, 0, 0);
  // The count decides emptiness because the extents cannot: a clear 1 x 1 mask yields the same
  // four zeros as a set one.
  if (n == 0) {
    x = y = w = h = 0;
    return *this;
  }
  x = minX;
  y = minY;
  w = maxX - minX + 1;
  h = maxY - minY + 1;
  return *this;
}

const bitmask& bitmask::extent(int& minX, int& maxX, int& minY, int& maxY) const {
  // The limits start reversed, so the first row with a set bit replaces them through min and max.
  minX = width - 1;
  maxX = 0;
  minY = height - 1;
  maxY = 0;
  if (!words) return *this;
  std::size_t n = static_cast<std::size_t>(words);
  for (int y = 0; y < height; y++) {
    int first = 0, last = 0;
    if (!bitrows::firstLastBit(bits, n, static_cast<std::size_t>(y) * width, static_cast<std::size_t>(width), first,
                               last))
      continue;
    minX = std::min(minX, first);
    maxX = std::max(maxX, last);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  return *this;
}

// ---- bitimage: storage --------------------------------------------------------------------------------

bitimage::bitimage(const bitimage& source) {
  if (source.bytes > 0) {
    bits = new std::uint8_t[static_cast<std::size_t>(source.bytes)];
    std::memcpy(bits, source.bits, static_cast<std::size_t>(source.bytes));
  }
  width = source.width;
  height = source.height;
  count = source.count;
  bytes = source.bytes;
}

bitimage::bitimage(bitimage&& source) noexcept
    : width(source.width), height(source.height), count(source.count), bytes(source.bytes), bits(source.bits) {
  source.width = source.height = source.count = source.bytes = 0;
  source.bits = nullptr;
}

bitimage::~bitimage() { release(); }

bitimage& bitimage::operator=(const bitimage& source) {
  if (this != &source) {
    // The copy is made before this image is touched, so a failed allocation leaves it as it was.
    bitimage copy(source);
    *this = std::move(copy);
  }
  return *this;
}

bitimage& bitimage::operator=(bitimage&& source) noexcept {
  if (this == &source) return *this;
  // After the release every member is 0 or null, so the swaps hand the source an empty state.
  release();
  std::swap(width, source.width);
  std::swap(height, source.height);
  std::swap(count, source.count);
  std::swap(bytes, source.bytes);
  std::swap(bits, source.bits);
  return *this;
}

void bitimage::release() {
  delete[] bits;
  bits = nullptr;
  width = height = count = bytes = 0;
}

bitimage& bitimage::dim(int w, int h) {
  int c = pixelCount(w, h);
  if (c == count) {
    width = w;
    height = h;
    return *this;
  }
  release();
  // 80 pixels take 11 bytes; the extra one is there even when the count divides by 8.
  int n = c / 8 + 1;
  bits = new std::uint8_t[static_cast<std::size_t>(n)]();
  width = w;
  height = h;
  count = c;
  bytes = n;
  return *this;
}

bitimage& bitimage::zero() {
  if (bytes) std::memset(bits, 0, static_cast<std::size_t>(bytes));
  return *this;
}

bitimage& bitimage::invert() {
  for (int k = 0; k < bytes; k++) bits[k] = static_cast<std::uint8_t>(~bits[k]);
  return *this;
}

// ---- bitimage: outline and brush ------------------------------------------------------------------------

bitimage& bitimage::outline() {
  if (!bytes) return *this;
  // Neighbours are tested in the copy, because this image is cleared and rewritten during the
  // scan.
  bitimage copy(*this);
  zero();
  // Staying off the border keeps all eight neighbours inside the image. A solid 3 x 3 block in a 5
  // x 5 image loses only its centre.
  for (int y = 1; y < height - 1; y++) {
    for (int x = 1; x < width - 1; x++) {
      if (!copy.test(x, y)) continue;
      bool clearNeighbour = false;
      for (int dy = -1; dy <= 1 && !clearNeighbour; dy++)
        for (int dx = -1; dx <= 1; dx++)
          if ((dx || dy) && !copy.test(x + dx, y + dy)) {
            clearNeighbour = true;
            break;
          }
      if (clearNeighbour) set(x, y, true);
    }
  }
  return *this;
}

bitimage& bitimage::makeBrush(int r, int ox, int oy) {
  if (r < 0) r = 0;
  int c = 2 * r + 5;
  // Radius 3 gives 11 rows and width 16, radius 6 gives 17 rows and width 32. The disk loop below
  // stops at column c, so the padding columns stay clear.
  int w = (c + 15) / 16 * 16;
  dim(w, c);
  zero();
  long long cx = static_cast<long long>(r) + ox, cy = static_cast<long long>(r) + oy;
  // For r = 2 the limit is 6.25: offset (2, 1) with 5 is inside, (2, 2) with 8 is not.
  double limit = (r + 0.5) * (r + 0.5);
  for (int y = 0; y < c; y++) {
    for (int x = 0; x < c; x++) {
      double dx = static_cast<double>(x - cx), dy = static_cast<double>(y - cy);
      if (dx * dx + dy * dy <= limit) set(x, y, true);
    }
  }
  // outline drops anything on the image border, so the whole ring survives only for offsets ox and
  // oy from 1 to 3.
  outline();
  // The centre is set last because outline clears it for r >= 1; the range check covers offsets
  // that move it off the image.
  if (cx >= 0 && cx < width && cy >= 0 && cy < height) set(static_cast<int>(cx), static_cast<int>(cy), true);
  return *this;
}
