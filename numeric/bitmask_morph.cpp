// Morphology and geometry of `bitmask`: growing, small-spot removal, outlines, reflections,
// flips, circular rolls and mirrored windows. Rows are copied into word-aligned buffers and
// combined a word at a time; the passes that read "a copy" keep only the few original rows
// they still need.

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/bitrows.h"

namespace {

using Row = std::vector<std::uint32_t>;

// Reads and writes whole rows of a mask through word-aligned buffers.
class RowAccess {
 public:
  // The mask's width and word count are captured here, so the mask must not be given new
  // dimensions or storage while a RowAccess on it is in use. The width has to be at least 1,
  // because read() indexes the last word of the row.
  explicit RowAccess(bitmask& mask)
      : m_(mask), n_(bitrows::rowWords(mask.width)), total_(static_cast<std::size_t>(mask.words)) {}

  int rowWords() const { return n_; }
  Row newRow() const { return Row(static_cast<std::size_t>(n_) + 1, 0); }

  // Row y into `row` (bits past the width 0).
  void read(int y, Row& row) const {
    // The copy stores exactly width bits and leaves the rest of the last word alone, so that word
    // is cleared first. At width 40 the second word receives 8 bits; its upper 24 would otherwise
    // keep whatever the buffer held before.
    row[static_cast<std::size_t>(n_ - 1)] = 0;
    bitrows::copyBits(row.data(), 0, m_.bits, total_, position(y), static_cast<std::size_t>(m_.width));
  }
  void write(int y, const Row& row) {
    // Neighbouring rows can share a word: at width 40, row 1 starts at bit 8 of word 1. The bit
    // copy changes just this row's bits, and bits of the buffer past the width are not written.
    bitrows::copyBits(m_.bits, position(y), row.data(), static_cast<std::size_t>(n_), 0,
                      static_cast<std::size_t>(m_.width));
  }

 private:
  // Both factors are widened before multiplying, so the bit position is not limited to the range
  // of int.
  std::size_t position(int y) const { return static_cast<std::size_t>(y) * static_cast<std::size_t>(m_.width); }

  bitmask& m_;
  int n_;
  std::size_t total_;
};

// Row buffers have one word past the row so that shifts may read it; it is always 0.
void shiftUp1(Row& dst, const Row& src, int n) { bitrows::shiftUp1(dst.data(), src.data(), n); }
void shiftDown1(Row& dst, const Row& src, int n) { bitrows::shiftDown1(dst.data(), src.data(), n); }

// The mask of the interior columns 1 .. width-2 of a row.
Row interiorColumns(int width, int n) {
  Row mask(static_cast<std::size_t>(n) + 1, 0);
  // The guard keeps width - 2 from becoming zero or a huge unsigned count. Width 5 sets bits 1, 2
  // and 3.
  if (width >= 3) bitrows::fillBits(mask.data(), 1, static_cast<std::size_t>(width - 2), true);
  return mask;
}

// Swaps neighbouring bits, then pairs, nibbles, bytes and halves, so bit i ends at bit 31 - i.
std::uint32_t reverse32(std::uint32_t v) {
  v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
  v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
  v = ((v >> 4) & 0x0f0f0f0fu) | ((v & 0x0f0f0f0fu) << 4);
  v = ((v >> 8) & 0x00ff00ffu) | ((v & 0x00ff00ffu) << 8);
  return (v >> 16) | (v << 16);
}

// dst = src mirrored left to right over `width` bits (bit x = src bit width-1-x).
void reverseRow(Row& dst, const Row& src, int width, int n) {
  // Reversing the word order and the bits in each word moves source bit x to n * 32 - 1 - x.
  // Shifting down by s, the unused bits of the last word, then gives width - 1 - x. At width 40, n
  // is 2 and s is 24: bit 0 goes to 63, then to 39. dst and src must be different buffers.
  for (int k = 0; k < n; k++) dst[static_cast<std::size_t>(k)] = reverse32(src[static_cast<std::size_t>(n - 1 - k)]);
  // The shift below reads one word past the row, which must supply zeros.
  dst[static_cast<std::size_t>(n)] = 0;
  int s = n * 32 - width;
  // A full last word needs no correction, and 32 - s would be an invalid shift by 32.
  if (s == 0) return;
  for (int k = 0; k < n; k++)
    dst[static_cast<std::size_t>(k)] =
        (dst[static_cast<std::size_t>(k)] >> s) | (dst[static_cast<std::size_t>(k) + 1] << (32 - s));
}

// Reflection of an index into 0 .. size-1 without repeating the edge sample.
int mirrorIndex(long long d, int size) {
  // A single sample would make the period 0 and the remainder below a division by zero.
  if (size <= 1) return 0;
  long long period = 2LL * (size - 1);
  // The reflected sequence is symmetric about 0 and repeats after 2 * (size - 1) steps. For size 4
  // the period is 6: -1 gives 1, 4 gives 2, 5 gives 1 and 6 gives 0.
  d = std::llabs(d) % period;
  if (d >= size) d = period - d;
  return static_cast<int>(d);
}

}  // namespace

// Each pass sets the 3 x 3 neighbourhood of the set interior pixels. Border pixels can be reached
// and keep their value, but never spread. In a large enough mask, a lone pixel at (5, 5) becomes
// the square 3..7 by 3..7 after two passes. A count of zero or less changes nothing.
bitmask& bitmask::grow(int n) {
  if (!words || width < 3 || height < 3) return *this;
  RowAccess rows(*this);
  int w = rows.rowWords();
  Row interior = interiorColumns(width, w);
  Row current = rows.newRow(), next = rows.newRow();
  Row iPrev = rows.newRow(), iCur = rows.newRow(), iNext = rows.newRow();
  Row any = rows.newRow(), left = rows.newRow(), right = rows.newRow();
  // The interior set pixels of a row (none in the first and last row).
  auto interiorOf = [&](int y, const Row& raw, Row& out) {
    bool inside = y >= 1 && y <= height - 2;
    for (int k = 0; k < w; k++)
      out[static_cast<std::size_t>(k)] = inside ? raw[static_cast<std::size_t>(k)] & interior[static_cast<std::size_t>(k)] : 0;
  };
  for (int pass = 0; pass < n; pass++) {
    rows.read(0, next);
    std::fill(iPrev.begin(), iPrev.end(), 0);
    interiorOf(0, next, iNext);
    for (int y = 0; y < height; y++) {
      std::swap(current, next);
      std::swap(iCur, iNext);
      if (y + 1 < height) {
        // Row y + 1 has not been written in this pass, so it is still in its state from the start
        // of the pass.
        rows.read(y + 1, next);
        interiorOf(y + 1, next, iNext);
      } else {
        std::fill(iNext.begin(), iNext.end(), 0);
      }
      // Combining the three rows vertically first means one shift each way covers all nine
      // positions of the neighbourhood.
      for (int k = 0; k < w; k++)
        any[static_cast<std::size_t>(k)] =
            iPrev[static_cast<std::size_t>(k)] | iCur[static_cast<std::size_t>(k)] | iNext[static_cast<std::size_t>(k)];
      shiftUp1(left, any, w);
      shiftDown1(right, any, w);
      for (int k = 0; k < w; k++) {
        std::size_t i = static_cast<std::size_t>(k);
        current[i] |= any[i] | left[i] | right[i];
      }
      bitrows::trimRow(current.data(), width);
      rows.write(y, current);
      // Hands on row y as it was before growing. Taking the grown row instead would let one pass
      // spread a pixel all the way down the mask.
      std::swap(iPrev, iCur);
    }
  }
  return *this;
}

// Flips an interior pixel when fewer than k of its eight neighbours share its value, so small
// holes are filled as well as small spots removed. Decisions use the original values, and border
// pixels stay as they are. With k above 8 the test holds for each interior pixel, which inverts
// the interior.
bitmask& bitmask::removeSmallSpots(int k) {
  if (!words || width < 3 || height < 3 || k <= 0) return *this;
  RowAccess rows(*this);
  std::size_t cols = static_cast<std::size_t>(width);
  // Three original rows as bytes (0 or 1), their column sums, and the result row.
  std::vector<std::uint8_t> above(cols), here(cols), below(cols), columnSum(cols);
  Row raw = rows.newRow();
  auto unpack = [&](int y, std::vector<std::uint8_t>& out) {
    rows.read(y, raw);
    for (std::size_t x = 0; x < cols; x++) out[x] = static_cast<std::uint8_t>((raw[x >> 5] >> (x & 31)) & 1u);
  };
  unpack(0, above);
  unpack(1, here);
  for (int y = 1; y <= height - 2; y++) {
    unpack(y + 1, below);
    for (std::size_t x = 0; x < cols; x++) columnSum[x] = static_cast<std::uint8_t>(above[x] + here[x] + below[x]);
    // unpack() left row y + 1 in raw, so row y is fetched again to be edited.
    rows.read(y, raw);
    bool changed = false;
    for (std::size_t x = 1; x + 1 < cols; x++) {
      // The three column sums cover the 3 x 3 block; subtracting the centre leaves the set
      // neighbours. A clear pixel with 7 set neighbours has 1 of its own kind, so k = 2 sets it.
      int setAround = columnSum[x - 1] + columnSum[x] + columnSum[x + 1] - here[x];
      int same = here[x] ? setAround : 8 - setAround;
      if (same < k) {
        raw[x >> 5] ^= 1u << (x & 31);
        changed = true;
      }
    }
    if (changed) rows.write(y, raw);
    // Moves the window down one row; the oldest buffer ends up in below and is overwritten by the
    // next unpack.
    std::swap(above, here);
    std::swap(here, below);
  }
  return *this;
}

// Keeps a set interior pixel only if at least one of its eight neighbours is clear, and clears the
// border. A solid 3 x 3 block inside the mask keeps its ring of 8 and loses its centre. Masks
// without an interior become empty.
bitmask& bitmask::outline() {
  if (!words) return *this;
  if (width < 3 || height < 3) return clearAll();
  RowAccess rows(*this);
  int w = rows.rowWords();
  Row interior = interiorColumns(width, w);
  Row prev = rows.newRow(), cur = rows.newRow(), next = rows.newRow();
  Row full = rows.newRow(), shifted = rows.newRow(), out = rows.newRow();
  // full &= row & row<<1 & row>>1 (all three neighbours of a column in that row set).
  auto andRow = [&](const Row& r, bool includeCentre) {
    for (int k = 0; k < w; k++) {
      std::size_t i = static_cast<std::size_t>(k);
      // In the pixel's own row the middle bit is the pixel itself, not a neighbour, so it is left
      // out there.
      if (includeCentre) full[i] &= r[i];
    }
    shiftUp1(shifted, r, w);
    for (int k = 0; k < w; k++) full[static_cast<std::size_t>(k)] &= shifted[static_cast<std::size_t>(k)];
    shiftDown1(shifted, r, w);
    for (int k = 0; k < w; k++) full[static_cast<std::size_t>(k)] &= shifted[static_cast<std::size_t>(k)];
  };
  // Rows 0 and 1 are buffered before row 0 is cleared, since the test for row 1 needs the original
  // row 0.
  rows.read(0, cur);
  rows.read(1, next);
  std::fill(out.begin(), out.end(), 0);
  rows.write(0, out);
  for (int y = 1; y <= height - 2; y++) {
    std::swap(prev, cur);
    std::swap(cur, next);
    rows.read(y + 1, next);
    std::fill(full.begin(), full.end(), ~0u);
    andRow(prev, true);
    andRow(cur, false);
    andRow(next, true);
    for (int k = 0; k < w; k++) {
      std::size_t i = static_cast<std::size_t>(k);
      out[i] = cur[i] & ~full[i] & interior[i];
    }
    rows.write(y, out);
  }
  std::fill(out.begin(), out.end(), 0);
  rows.write(height - 1, out);
  return *this;
}

// Unites the mask with itself turned by 180 degrees: (x, y) pairs with (width - 1 - x, height - 1
// - y). Both mirrored rows are made before either row is changed. With an odd height the middle
// row meets itself and is still processed, but written once.
bitmask& bitmask::reflectAcrossCenter() {
  if (!words) return *this;
  RowAccess rows(*this);
  int w = rows.rowWords();
  Row a = rows.newRow(), b = rows.newRow(), ra = rows.newRow(), rb = rows.newRow();
  for (int y = 0, yy = height - 1; y <= yy; y++, yy--) {
    rows.read(y, a);
    rows.read(yy, b);
    reverseRow(ra, a, width, w);
    reverseRow(rb, b, width, w);
    for (int k = 0; k < w; k++) {
      std::size_t i = static_cast<std::size_t>(k);
      a[i] |= rb[i];
      b[i] |= ra[i];
    }
    rows.write(y, a);
    if (yy != y) rows.write(yy, b);
  }
  return *this;
}

namespace {

// Every row mirrored left to right; with `unite` the mirror is ORed into the row instead.
void mirrorEachRow(bitmask& m, bool unite) {
  RowAccess rows(m);
  int w = rows.rowWords();
  Row a = rows.newRow(), r = rows.newRow();
  for (int y = 0; y < m.height; y++) {
    rows.read(y, a);
    reverseRow(r, a, m.width, w);
    if (unite)
      for (int k = 0; k < w; k++) r[static_cast<std::size_t>(k)] |= a[static_cast<std::size_t>(k)];
    rows.write(y, r);
  }
}

}  // namespace

bitmask& bitmask::reflectAcrossMiddleColumn() {
  if (words) mirrorEachRow(*this, true);
  return *this;
}

bitmask& bitmask::reflectAcrossMiddleRow() {
  if (!words) return *this;
  RowAccess rows(*this);
  int w = rows.rowWords();
  Row a = rows.newRow(), b = rows.newRow();
  // The middle row of an odd height is its own partner, so the loop may stop before it.
  for (int y = 0, yy = height - 1; y < yy; y++, yy--) {
    rows.read(y, a);
    rows.read(yy, b);
    for (int k = 0; k < w; k++) a[static_cast<std::size_t>(k)] |= b[static_cast<std::size_t>(k)];
    rows.write(y, a);
    rows.write(yy, a);
  }
  return *this;
}

bitmask& bitmask::flipHorizontal() {
  if (words) mirrorEachRow(*this, false);
  return *this;
}

bitmask& bitmask::flipVertical() {
  if (!words) return *this;
  RowAccess rows(*this);
  Row a = rows.newRow(), b = rows.newRow();
  for (int y = 0, yy = height - 1; y < yy; y++, yy--) {
    rows.read(y, a);
    rows.read(yy, b);
    rows.write(y, b);
    rows.write(yy, a);
  }
  return *this;
}

// ---- Circular rolls ------------------------------------------------------------------------------------

namespace {

// Every row rolled by s (0 < s < width) towards higher (right) or lower columns.
void rollEachRow(bitmask& m, long long s, bool right) {
  RowAccess rows(m);
  std::size_t n = static_cast<std::size_t>(rows.rowWords()) + 1;
  // A left roll by s is a right roll by width - s, so one pair of copies serves both directions.
  // At width 10, left by 3 gives by = 7: bits 0..2 move to 7..9 and bits 3..9 to 0..6. The two
  // pieces fill the whole row, so out needs no clearing.
  std::size_t width = static_cast<std::size_t>(m.width), by = static_cast<std::size_t>(right ? s : m.width - s);
  Row a = rows.newRow(), out = rows.newRow();
  for (int y = 0; y < m.height; y++) {
    rows.read(y, a);
    bitrows::copyBits(out.data(), by, a.data(), n, 0, width - by);
    bitrows::copyBits(out.data(), 0, a.data(), n, width - by, by);
    rows.write(y, out);
  }
}

// Whole rows rolled by s (0 < s < height) towards higher (down) or lower rows: the bit stream
// rolled by s * width.
void rollWholeRows(bitmask& m, long long s, bool down) {
  // Source and destination ranges would overlap within the mask, which copyBits does not allow.
  std::vector<std::uint32_t> copy(m.bits, m.bits + m.words);
  std::size_t total = static_cast<std::size_t>(m.count);
  // Moving by a multiple of the width keeps columns in place. With 4 rows of 5 bits, down by 1
  // moves bits 0..14 to 5..19 and the last row to 0..4.
  std::size_t by = static_cast<std::size_t>(down ? s : m.height - s) * static_cast<std::size_t>(m.width);
  bitrows::copyBits(m.bits, by, copy.data(), copy.size(), 0, total - by);
  bitrows::copyBits(m.bits, 0, copy.data(), copy.size(), total - by, by);
}

}  // namespace

// Only the magnitude of k counts, so -3 also rolls right by 3. A distance of the width or more
// leaves the mask unchanged instead of wrapping. The widening keeps the absolute value valid for
// the lowest int.
bitmask& bitmask::rollRight(int k) {
  long long s = std::llabs(static_cast<long long>(k));
  if (words && s > 0 && s < width) rollEachRow(*this, s, true);
  return *this;
}

bitmask& bitmask::rollLeft(int k) {
  long long s = std::llabs(static_cast<long long>(k));
  if (words && s > 0 && s < width) rollEachRow(*this, s, false);
  return *this;
}

bitmask& bitmask::rollDown(int k) {
  long long s = std::llabs(static_cast<long long>(k));
  if (words && s > 0 && s < height) rollWholeRows(*this, s, true);
  return *this;
}

bitmask& bitmask::rollUp(int k) {
  long long s = std::llabs(static_cast<long long>(k));
  if (words && s > 0 && s < height) rollWholeRows(*this, s, false);
  return *this;
}

// Negative distances can be passed on as they are because the rolls use the magnitude; zero does
// nothing.
bitmask& bitmask::shift(int dx, int dy) {
  if (dx <= 0)
    rollLeft(dx);
  else
    rollRight(dx);
  if (dy <= 0)
    rollUp(dy);
  else
    rollDown(dy);
  return *this;
}

// Pixel (x, y) takes the source pixel at (x0 + x, y0 + y), with coordinates outside the source
// reflected back in. This mask keeps its size. The source must be a different mask, since it is
// read while rows are being written here.
bitmask& bitmask::copyWindowMirrored(const bitmask& source, int x0, int y0) {
  if (!words) return *this;
  if (!source.words || source.width <= 0 || source.height <= 0) return clearAll();
  RowAccess rows(*this);
  Row out = rows.newRow();
  std::size_t sourceWords = static_cast<std::size_t>(source.words);
  // A window within the source's columns can be copied as a bit run; the sum is widened so that it
  // cannot overflow.
  bool columnsInside = x0 >= 0 && static_cast<long long>(x0) + width <= source.width;
  std::vector<int> column;
  if (!columnsInside) {
    column.resize(static_cast<std::size_t>(width));
    // The reflected columns are the same for each row, so they are worked out once.
    for (int x = 0; x < width; x++) column[static_cast<std::size_t>(x)] = mirrorIndex(static_cast<long long>(x0) + x, source.width);
  }
  for (int y = 0; y < height; y++) {
    int sy = mirrorIndex(static_cast<long long>(y0) + y, source.height);
    std::size_t rowStart = static_cast<std::size_t>(sy) * source.width;
    if (columnsInside) {
      bitrows::copyBits(out.data(), 0, source.bits, sourceWords, rowStart + static_cast<std::size_t>(x0),
                        static_cast<std::size_t>(width));
    } else {
      // The loop below only sets bits, so those of the previous row must go first.
      std::fill(out.begin(), out.end(), 0);
      for (int x = 0; x < width; x++) {
        std::size_t i = rowStart + static_cast<std::size_t>(column[static_cast<std::size_t>(x)]);
        if ((source.bits[i >> 5] >> (i & 31)) & 1u) out[static_cast<std::size_t>(x) >> 5] |= 1u << (x & 31);
      }
    }
    rows.write(y, out);
  }
  return *this;
}
