/*
 * Holds 24-bit BGR images in one block with the bottom row first, either owned in pixels or lent
 * by a caller, and stores, draws, combines and resizes them. create() and attach() both empty the
 * bitmap and let setRows() build the row table that the pixel code works on; rows[0] is the bottom
 * row and the start of the block. Callers pass the address of the top row, so functions that take
 * one step back h - 1 strides first. The resizers fill a bitmap that already has its target size
 * and return true when cancelled.
 */
#include "image/bitmap24.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "image/packers.h"
#include "numeric/bitmask.h"
#include "numeric/matrix2.h"
#include "numeric/parallel_rows.h"
#include "numeric/programfiles.h"
#include "numeric/resample_taps.h"
#include "numeric/progress.h"
#include "platform/core/files.h"

// ---- Storage --------------------------------------------------------------------------------------

bitmap24::bitmap24(std::uint8_t* topRow, int w, int h) { attach(topRow, w, h); }

bitmap24::bitmap24(int w, int h) { create(w, h); }

// The copy owns its pixels even when the source is attached to a caller's block. One memcpy from
// rows[0] is enough because the rows are contiguous.
bitmap24::bitmap24(const bitmap24& o) {
  create(o.width, o.height);
  if (count > 0) std::memcpy(rows[0], o.rows[0], imageSize());
}

bitmap24& bitmap24::operator=(const bitmap24& o) {
  // The full copy is made before the old image is given up, so a failed allocation leaves this
  // bitmap as it was.
  if (this != &o) *this = bitmap24(o);
  return *this;
}

// The row pointers are taken over unchanged, so moving pixels must keep its buffer at the same
// address. The source loses its table, or both destructors would delete it.
bitmap24::bitmap24(bitmap24&& o) noexcept
    : width(o.width), height(o.height), count(o.count), rows(o.rows), pixels(std::move(o.pixels)) {
  o.width = o.height = o.count = 0;
  o.rows = nullptr;
}

bitmap24& bitmap24::operator=(bitmap24&& o) noexcept {
  // Without this test a self-move would release its own rows and pixels before taking them over.
  if (this != &o) {
    release();
    width = o.width;
    height = o.height;
    count = o.count;
    rows = o.rows;
    pixels = std::move(o.pixels);
    o.width = o.height = o.count = 0;
    o.rows = nullptr;
  }
  return *this;
}

bitmap24::~bitmap24() { release(); }

// Frees the row table and the owned block but leaves the sizes alone; clear() resets those too. An
// attached block is not held in pixels, so it stays with its owner.
void bitmap24::release() {
  delete[] rows;
  rows = nullptr;
  pixels.clear();
}

// Needs the old row table released beforehand, since rows is simply overwritten; both callers run
// clear() first.
void bitmap24::setRows(std::uint8_t* bottom, int w, int h) {
  // The pixel count is an i32: a bitmap of more pixels cannot be held.
  if (static_cast<long long>(w) * h > INT32_MAX) throw std::bad_alloc();
  width = w;
  height = h;
  count = w * h;
  if (w <= 0 || h <= 0) return;
  rows = new std::uint8_t*[h];
  std::size_t stride = Bgr24Stride(w);
  for (int i = 0; i < h; i++) rows[i] = bottom + stride * static_cast<std::size_t>(i);
}

// The block stays the caller's and must outlive the use of this bitmap. Sizes of zero or less give
// an empty bitmap with both sizes 0, whereas create() keeps a positive one.
bitmap24& bitmap24::attach(std::uint8_t* topRow, int w, int h) {
  clear();
  if (w > 0 && h > 0) setRows(topRow - Bgr24Stride(w) * static_cast<std::size_t>(h - 1), w, h);
  return *this;
}

// The old image is dropped first, so a size that is refused leaves an empty bitmap, not the
// earlier one.
bitmap24& bitmap24::create(int w, int h) {
  clear();
  if (w <= 0 || h <= 0) {
    // A bitmap of zero pixels keeps its sizes but has no rows and no block.
    width = std::max(w, 0);
    height = std::max(h, 0);
    return *this;
  }
  // The product is formed in 64 bits: 65536 x 32768 is 2147483648, one more than an i32 holds.
  if (static_cast<long long>(w) * h > INT32_MAX) throw std::bad_alloc();
  std::size_t size = Bgr24ImageSize(w, h);
  // This is the tighter limit: 30000 x 30000 passes as 900 million pixels but needs 2.7 billion
  // bytes.
  if (size > INT32_MAX) throw std::bad_alloc();  // the block's size is an i32
  pixels.resize(static_cast<int>(size));
  // Allocating the row table can fail after the pixels are held; clearing then avoids a bitmap
  // with a block but no rows.
  try {
    setRows(pixels.data, w, h);
  } catch (...) {
    clear();
    throw;
  }
  return *this;
}

bitmap24& bitmap24::clear() {
  release();
  width = height = count = 0;
  return *this;
}

// The source block must have this bitmap's size and row layout. memmove also allows it to overlap
// the block this bitmap is attached to.
bitmap24& bitmap24::copyFromDib(const std::uint8_t* topRow) {
  if (count == 0) return *this;
  std::memmove(rows[0], topRow - Bgr24Stride(width) * static_cast<std::size_t>(height - 1), imageSize());
  return *this;
}

// ---- .bit files -----------------------------------------------------------------------------------

namespace {

// Opens a .bit file and checks its header against its length: sizes not negative, and the
// file holds at least the whole pixel block. Null when the file cannot be used.
std::FILE* openBit(const std::string& path, std::int32_t& w, std::int32_t& h) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  std::int32_t header[2];
  bool ok = platform::readAll(f, header, sizeof header) && header[0] >= 0 && header[1] >= 0;
  if (ok) {
    w = header[0];
    h = header[1];
    // Measured after the 8 header bytes have been read, so the comparison is with the pixel block
    // alone. Extra bytes at the end are accepted.
    auto left = platform::bytesLeft(f);
    ok = left && *left >= Bgr24ImageSize(w, h);
  }
  if (!ok) {
    std::fclose(f);
    return nullptr;
  }
  // The file is left at the first pixel byte, and the caller has to close it.
  return f;
}

}  // namespace

// Stores width and height as two 32-bit integers, then the block as it lies in memory, bottom row
// first and row padding included. An empty bitmap has no rows[0] to read, so its file is just the
// 8 header bytes.
void bitmap24::writeBit(const std::string& name, bool inFolder) const {
  std::string path = ProgramPath(name, !inFolder);
  bool ok = platform::writeFileAtomically(path, [&](std::FILE* f) {
    std::int32_t header[2] = {width, height};
    return platform::writeAll(f, header, sizeof header) &&
           (count == 0 || platform::writeAll(f, rows[0], imageSize()));
  }, platform::Durability::scratch);
  if (!ok) throw kProblemOpeningFileForWriting;
}

bitmap24& bitmap24::readBit(const std::string& name, bool inFolder) {
  std::int32_t w = 0, h = 0;
  std::FILE* f = openBit(ProgramPath(name, !inFolder), w, h);
  if (!f) throw kProblemOpeningFile;
  // Reading goes into a separate bitmap, so a file that fails halfway leaves the current image
  // untouched.
  bitmap24 fresh;
  // create() throws when the sizes are too large; the file must be closed before the exception
  // goes on.
  try {
    fresh.create(w, h);
  } catch (...) {
    std::fclose(f);
    throw;
  }
  bool ok = fresh.count == 0 || platform::readAll(f, fresh.rows[0], fresh.imageSize());
  std::fclose(f);
  if (!ok) throw kProblemOpeningFile;
  *this = std::move(fresh);
  return *this;
}

bool bitmap24::readBitInto(std::uint8_t* topRow, int blockWidth, int blockHeight, const std::string& name,
                           bool inFolder) {
  // Returns true on failure, unlike readBit(), which throws. The pixels go straight into the
  // caller's block, so a read that breaks off can leave it partly overwritten.
  std::int32_t w = 0, h = 0;
  std::FILE* f = openBit(ProgramPath(name, !inFolder), w, h);
  if (!f) return true;
  // The file must match the block exactly, as nothing is scaled or cropped. Testing before
  // attach() keeps this bitmap's earlier state on a mismatch.
  if (w != blockWidth || h != blockHeight || !topRow) {
    std::fclose(f);
    return true;
  }
  attach(topRow, w, h);
  bool ok = count == 0 || platform::readAll(f, rows[0], imageSize());
  std::fclose(f);
  return !ok;
}

// ---- Pixel operations -----------------------------------------------------------------------------

bitmap24& bitmap24::fill(std::uint32_t colour) {
  // Red is in bits 16 to 23 and blue in the lowest byte, while memory holds blue first: 0xFF8000
  // becomes the bytes 0, 128, 255.
  std::uint8_t b = colour & 0xff, g = (colour >> 8) & 0xff, r = (colour >> 16) & 0xff;
  for (int i = 0; i < height; i++) {
    std::uint8_t* p = rows[i];
    for (int x = 0; x < width; x++, p += 3) {
      p[0] = b;
      p[1] = g;
      p[2] = r;
    }
  }
  return *this;
}

// The loop runs over this bitmap's size, so other must be at least as wide and high.
bitmap24& bitmap24::blend(const bitmap24& other, float w) {
  for (int i = 0; i < height; i++) {
    std::uint8_t* p = rows[i];
    const std::uint8_t* q = other.rows[i];
    for (int x = 0; x < width; x++, p += 3, q += 3) BlendBgr8(p, w, q);
  }
  return *this;
}

bitmap24& bitmap24::absDifference(const bitmap24& other) {
  for (int i = 0; i < height; i++) {
    std::uint8_t* p = rows[i];
    const std::uint8_t* q = other.rows[i];
    // The bytes are subtracted as ints, so the difference may be negative before abs: 10 - 250
    // gives 240. Like blend(), this needs other to cover the whole bitmap.
    for (int k = 0; k < 3 * width; k++) p[k] = static_cast<std::uint8_t>(std::abs(p[k] - q[k]));
  }
  return *this;
}

bitmap24& bitmap24::drawLine(int x0, int y0, int x1, int y1, std::uint32_t colour) {
  // Equal end points draw nothing; without this return the slope below would divide by zero.
  if (x0 == x1 && y0 == y1) return *this;
  std::uint8_t b = colour & 0xff, g = (colour >> 8) & 0xff, r = (colour >> 16) & 0xff;
  auto put = [&](int x, int y) {
    if (x < 0 || x >= width || y < 0 || y >= height) return;  // the callers keep points inside
    std::uint8_t* p = rows[y] + 3 * x;
    p[0] = b;
    p[1] = g;
    p[2] = r;
  };
  // Stepping along the longer axis leaves no gaps, and both end points are drawn. The 0.5 in c
  // makes the cast round: from (0, 0) to (4, 2), d is 0.5 and x = 1 to 4 gives y = 1, 1, 2, 2.
  if (std::abs(y1 - y0) <= std::abs(x1 - x0)) {
    float d = static_cast<float>(y1 - y0) / static_cast<float>(x1 - x0);
    float c = static_cast<float>(y0 * x1 - x0 * y1) / static_cast<float>(x1 - x0) + 0.5f;
    for (int x = std::min(x0, x1); x <= std::max(x0, x1); x++) put(x, static_cast<int>(c + d * x));
  } else {
    float d = static_cast<float>(x1 - x0) / static_cast<float>(y1 - y0);
    float c = static_cast<float>(x0 * y1 - y0 * x1) / static_cast<float>(y1 - y0) + 0.5f;
    for (int y = std::min(y0, y1); y <= std::max(y0, y1); y++) put(static_cast<int>(c + d * y), y);
  }
  return *this;
}

void FillBgr24(std::uint8_t* topRow, int w, int h, std::uint8_t byte) {
  if (w <= 0 || h <= 0) return;
  // Sets the row padding as well as the pixels, since it fills the block in one go.
  std::memset(topRow - Bgr24Stride(w) * static_cast<std::size_t>(h - 1), byte, Bgr24ImageSize(w, h));
}

bool BlitBgr24(int x, int y, const std::uint8_t* sourceTop, int sw, int sh, std::uint8_t* destTop, int dw,
               int dh, int mode) {
  if (sw == 0 || dw == 0) return true;
  // Clips the source, placed with its bottom-left corner at (x, y), to the target. With sw = 10,
  // dw = 8 and x = -3, min(10, 11) - 3 leaves 7 columns: source columns 3 to 9 go to target
  // columns 0 to 6.
  int cols = std::min(sw, dw - x) - std::max(0, -x);
  int nrows = std::min(sh, dh - y) - std::max(0, -y);
  if (cols <= 0 || nrows <= 0) return true;
  std::size_t ss = Bgr24Stride(sw), ds = Bgr24Stride(dw);
  const std::uint8_t* sourceBottom = sourceTop - ss * static_cast<std::size_t>(sh - 1);
  std::uint8_t* destBottom = destTop - ds * static_cast<std::size_t>(dh - 1);
  int sx = std::max(0, -x), sy = std::max(0, -y), dx = std::max(0, x), dy = std::max(0, y);
  for (int j = 0; j < nrows; j++) {
    const std::uint8_t* s = sourceBottom + ss * static_cast<std::size_t>(sy + j) + 3 * static_cast<std::size_t>(sx);
    std::uint8_t* d = destBottom + ds * static_cast<std::size_t>(dy + j) + 3 * static_cast<std::size_t>(dx);
    if (mode >= 1 && mode <= 4) {
      // Modes 1 and 2 show red and green as grey, 3 and 4 both show blue; other modes copy the
      // colours.
      int channel = mode == 1 ? 2 : mode == 2 ? 1 : 0;
      for (int i = 0; i < cols; i++, s += 3, d += 3) d[0] = d[1] = d[2] = s[channel];
    } else {
      std::memcpy(d, s, 3 * static_cast<std::size_t>(cols));
    }
  }
  return true;
}

// ---- Resizing -------------------------------------------------------------------------------------

bool bitmap24::resampleSeparable(const bitmap24& source, const matrix& columnWeights, const matrix& rowWeights,
                                 bool countProgress, bool startProgress) {
  // Resizes the width first, into temp of w columns and H rows, then the height. Row k of a weight
  // matrix belongs to output column or row k. The intermediate pixels are packed to bytes, so
  // rounding happens in both passes.
  const int W = source.width, H = source.height, w = width, h = height;
  rgb8vectorarray temp;
  temp.resize(w, H);
  if (startProgress) StartProgress(static_cast<float>(w + h));
  if (!countProgress) SuspendProgress();

  // Horizontal pass: each source row into a row of w packed pixels. Columns are taken in
  // blocks (the progress counts columns); the rows of a block run on all threads.
  std::vector<resampletaps::TapWindow> cols = resampletaps::tapWindows(columnWeights, W);
  const int block = 64;
  for (int k0 = 0; k0 < w; k0 += block) {
    int k1 = std::min(w, k0 + block);
    // Polls once for each column before the block's work starts, outside the parallel part. A
    // cancel here leaves the target rows untouched, as only temp has been written.
    for (int k = k0; k < k1; k++)
      if (PollProgress()) return true;
    ParallelRows(0, H, 3.0 * (k1 - k0) * (columnWeights.m + 1), [&](long j0, long j1) {
      for (long j = j0; j < j1; j++) {
        const std::uint8_t* src = source.rows[j];
        std::uint8_t* dst = temp.items[j].at(0);
        for (int k = k0; k < k1; k++) {
          const resampletaps::TapWindow& t = cols[static_cast<std::size_t>(k)];
          // A window that comes down to one source pixel is copied, skipping the weighted sum.
          if (t.copyFrom >= 0) {
            std::memcpy(dst + 3 * k, src + 3 * static_cast<std::ptrdiff_t>(t.copyFrom), 3);
            continue;
          }
          const float* wt = columnWeights.z[k];
          // Weight i belongs to source column start + i, and first to last are the weights in use.
          // If start is -1 and first is 1, reading begins at column 0 with wt[1].
          const std::uint8_t* p = src + 3 * static_cast<std::ptrdiff_t>(t.start + t.first);
          float b = 0, g = 0, r = 0;
          for (int i = t.first; i <= t.last; i++, p += 3) {
            b += wt[i] * p[0];
            g += wt[i] * p[1];
            r += wt[i] * p[2];
          }
          float d = static_cast<float>(t.divisor);
          // PackBgr8 takes red first although blue lies first in memory, hence the reversed order.
          PackBgr8(dst + 3 * k, r / d, g / d, b / d);
        }
      }
    });
  }

  // Vertical pass: each output row from the temporary rows of its window, rows on all threads.
  std::vector<resampletaps::TapWindow> rws = resampletaps::tapWindows(rowWeights, H);
  const bool cancelled = ParallelRowsPolled(0, h, 3.0 * w * (rowWeights.m + 1), [&](long k0, long k1) {
    // Each range of rows has its own sums, so threads share only data that they read.
    std::vector<float> acc(3 * static_cast<std::size_t>(w));
    for (long k = k0; k < k1; k++) {
      const resampletaps::TapWindow& t = rws[static_cast<std::size_t>(k)];
      if (t.copyFrom >= 0) {
        std::memcpy(rows[k], temp.items[t.copyFrom].at(0), 3 * static_cast<std::size_t>(w));
        continue;
      }
      const float* wt = rowWeights.z[k];
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (int i = t.first; i <= t.last; i++) {
        const std::uint8_t* p = temp.items[t.start + i].at(0);
        float c = wt[i];
        // Adds one whole temporary row at a time, which walks memory in order instead of jumping
        // between rows for each pixel.
        for (int e = 0; e < 3 * w; e++) acc[static_cast<std::size_t>(e)] += c * p[e];
      }
      std::uint8_t* dst = rows[k];
      for (int x = 0; x < w; x++) {
        const float* a = &acc[3 * static_cast<std::size_t>(x)];
        float d = static_cast<float>(t.divisor);
        PackBgr8(dst + 3 * x, a[2] / d, a[1] / d, a[0] / d);
      }
    }
  });
  if (cancelled) return true;
  ResumeProgress();
  return false;
}

bitmap24& bitmap24::fromYCbCrMats(const std::string& yName, const std::string& cbName, const std::string& crName) {
  const std::string names[3] = {yName, cbName, crName};
  std::FILE* f[3] = {nullptr, nullptr, nullptr};
  auto closeAll = [&] {
    for (std::FILE*& g : f)
      if (g) std::fclose(g), g = nullptr;
  };
  // The size comes from this bitmap, which must already be created; the 12 leading bytes are
  // skipped unread. A 10 x 10 bitmap needs 12 + 400 bytes in each file.
  std::size_t need = 12 + sizeof(float) * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (int c = 0; c < 3; c++) {
    std::string path = ProgramPath(names[c]);
    auto size = platform::fileSize(path);
    f[c] = size && *size >= need ? std::fopen(path.c_str(), "rb") : nullptr;
    if (!f[c] || std::fseek(f[c], 12, SEEK_SET) != 0) {
      closeAll();
      throw kProblemOpeningFile;
    }
  }
  std::vector<float> row(3 * static_cast<std::size_t>(width));
  float* y = row.data();
  float* cb = y + width;
  float* cr = cb + width;
  // The first row of the files becomes rows[0], the bottom row. If a later read fails, the rows
  // converted so far stay changed.
  for (int i = 0; i < height; i++) {
    bool ok = platform::readAll(f[0], y, sizeof(float) * width) &&
              platform::readAll(f[1], cb, sizeof(float) * width) &&
              platform::readAll(f[2], cr, sizeof(float) * width);
    if (!ok) {
      closeAll();
      throw kProblemOpeningFile;
    }
    std::uint8_t* p = rows[i];
    // cb and cr are centred on 0: y = 128, cb = 0 and cr = 50 give red 198.1, green 92.3 and blue
    // 128.
    for (int x = 0; x < width; x++, p += 3)
      PackBgr8(p, y[x] + 1.402f * cr[x], y[x] - 0.3441f * cb[x] - 0.7141f * cr[x], y[x] + 1.772f * cb[x]);
  }
  closeAll();
  return *this;
}

// ---- Triangulation --------------------------------------------------------------------------------

bitmask& bitmask::markDiagonalOrientationBitmap(const bitmap24& B) {
  // A set bit splits the cell along P00-P11, which suits cells whose other two corners differ
  // more. The decision sums d over the cell and its eight neighbours, and a sum of 0 leaves the
  // bit clear.
  const int W = B.width, H = B.height;
  dim(W, H);
  for (int i = 0; i < words; i++) bits[i] = 0;
  if (W < 4 || H < 4) {
    // Too small for the 3 x 3 cell window: every cell is split along P10-P01 (bit clear).
    return *this;
  }
  // d(x, y) = |P01 - P10| - |P00 - P11| of the cell with bottom-left corner (x, y), green bytes.
  const int cw = W - 1, ch = H - 1;
  std::vector<int> d(static_cast<std::size_t>(cw) * ch);
  for (int y = 0; y < ch; y++) {
    // The + 1 selects the green byte, so 3 * x + 3 is the green of the next pixel.
    const std::uint8_t* r0 = B.rows[y] + 1;
    const std::uint8_t* r1 = B.rows[y + 1] + 1;
    for (int x = 0; x < cw; x++)
      d[static_cast<std::size_t>(y) * cw + x] =
          std::abs(r1[3 * x] - r0[3 * x + 3]) - std::abs(r0[3 * x] - r1[3 * x + 3]);
  }
  // Cells run from 0 to H - 2, and the window needs a neighbour on both sides. With H = 4 only y =
  // 1 qualifies.
  for (int y = 1; y <= H - 3; y++)
    for (int x = 1; x <= W - 3; x++) {
      int sum = 0;
      for (int l = -1; l <= 1; l++) {
        const int* row = &d[static_cast<std::size_t>(y + l) * cw + x];
        sum += row[-1] + row[0] + row[1];
      }
      if (sum > 0) set(x, y, true);
    }
  // Border cells copy their inner neighbour. The columns must be done before the rows, because the
  // corners copy from them: (0, 0) takes (0, 1), which took (1, 1).
  for (int y = 1; y <= H - 3; y++) {
    set(0, y, get(1, y));
    set(W - 2, y, get(W - 3, y));
  }
  for (int x = 0; x <= W - 2; x++) {
    set(x, 0, get(x, 1));
    set(x, H - 2, get(x, H - 3));
  }
  return *this;
}

bool bitmap24::resizeTriangulation(const bitmap24& source, double offsetX, double offsetY, bool quiet) {
  const int W = source.width, H = source.height, w = width, h = height;
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return false;
  if (quiet) SuspendProgress();
  bitmask diag;
  diag.markDiagonalOrientationBitmap(source);
  const double fx = static_cast<double>(W) / w, fy = static_cast<double>(H) / h;
  // Cell of a source coordinate: its bottom-left corner, kept inside the source (a source of
  // one column or row has no cell: its pixels are taken as they are).
  auto cell = [](double s, int n, int& c, float& t) {
    // Near the edges the cell is held back and t leaves the range 0 to 1, so the colour is
    // extrapolated. With n = 8, s = 7.25 gives cell 6 and t = 1.25, and s = -0.25 gives cell 0 and
    // t = -0.25.
    c = static_cast<int>(s);
    if (c >= n - 1) c = n - 2;
    if (c < 0) c = 0;
    t = static_cast<float>(s - c);
  };
  // Output rows on all threads.
  const bool cancelled = ParallelRowsPolled(0, h, 40.0 * w, [&](long i0, long i1) {
    for (int i = static_cast<int>(i0); i < i1; i++) {
      // Maps output pixel centres to source centres: halving 8 rows to 4 puts row 0 at 0.5 and row
      // 3 at 6.5. The offset counts in output pixels, hence the factor fy.
      double sy = i * fy + (fy - 1) / 2 + fy * offsetY;
      std::uint8_t* out = rows[i];
      if (W < 2 || H < 2) {
        int r = std::clamp(static_cast<int>(sy), 0, H - 1);
        for (int j = 0; j < w; j++) {
          int c = std::clamp(static_cast<int>(j * fx + (fx - 1) / 2 + fx * offsetX), 0, W - 1);
          std::memcpy(out + 3 * j, source.rows[r] + 3 * c, 3);
        }
        continue;
      }
      int r;
      float v;
      cell(sy, H, r, v);
      const std::uint8_t* lo = source.rows[r];
      const std::uint8_t* hi = source.rows[r + 1];
      for (int j = 0; j < w; j++) {
        int c;
        float u;
        cell(j * fx + (fx - 1) / 2 + fx * offsetX, W, c, u);
        const std::uint8_t* p00 = lo + 3 * c;
        const std::uint8_t* p10 = p00 + 3;
        const std::uint8_t* p01 = hi + 3 * c;
        const std::uint8_t* p11 = p01 + 3;
        bool mainDiagonal = diag.get(c, r);
        float value[3];
        for (int k = 0; k < 3; k++) {
          float P00 = p00[k], P10 = p10[k], P01 = p01[k], P11 = p11[k];
          // Each side of the split is a plane through three corners. With P10 = P01 = 100 and P00
          // = P11 = 0 the bit is clear, and u = v = 0.5 gives 100 - 50 - 50 + 100 = 100, where a
          // four-corner average would give 50.
          if (!mainDiagonal) {
            value[k] = u + v >= 1 ? P10 - P11 + (P11 - P10) * v + (P11 - P01) * u + P01
                                  : P00 + (P01 - P00) * v + (P10 - P00) * u;
          } else {
            // Here the split is u = v: one triangle uses P00, P01 and P11, the other P00, P10 and
            // P11. Both formulas agree on the line, so no seam appears.
            value[k] = u <= v ? P00 + (P01 - P00) * v + (P11 - P01) * u : P00 + (P10 - P00) * u + (P11 - P10) * v;
          }
        }
        PackBgr8(out + 3 * j, value[2], value[1], value[0]);
      }
    }
  });
  if (cancelled) return true;
  if (quiet) ResumeProgress();
  return false;
}
