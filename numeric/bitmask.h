#pragma once
// `bitmask`: the one-bit image of the system (layer selections, edge and region masks, brush
// footprints, structuring shapes). Pixel (x, y) has the index i = x + y*width and is bit i % 32
// of word i / 32, least significant bit first. Bits past `count` in the last word carry no
// pixel (spare bits).
//
// Word counts: a mask built at a size holds count / 32 + 1 words (one spare word when count is
// a multiple of 32); `dim` sizes to ceil(count / 32) words. A mask with 0 words is empty (a
// layer treats it as no mask). Only the first ceil(count / 32) words carry pixels; combining
// and assigning masks whose word counts differ by the spare word touch those words only.
//
// `bitimage`: a one-bit image with byte storage, most significant bit first, so that an image
// whose width is a multiple of 16 has the layout of a monochrome device bitmap (paint cursor
// and brush outline).
//
// The caller keeps pixel arguments inside the mask and sizes plane operands like the mask;
// operations that would otherwise write outside the block check their ranges.

#include <algorithm>
#include <cstdint>

class bitmap24;
class intvector;
class intvectorarray;
class matrix;
class pointarray;

class bitmask {
 public:
  int width = 0;                  // pixels per row
  int height = 0;                 // rows
  int count = 0;                  // width * height
  int words = 0;                  // 32-bit words in the block; 0 = no storage
  std::uint32_t* bits = nullptr;  // the word block, owned

  // ---- Storage and logic (bitmask.cpp) --------------------------------------------------------

  bitmask() = default;
  // w x h with count / 32 + 1 words.
  bitmask(int w, int h);
  bitmask(const bitmask& source);
  bitmask(bitmask&& source) noexcept;
  ~bitmask();
  // dim to the source's size, then copy the pixel words.
  bitmask& operator=(const bitmask& source);
  bitmask& operator=(bitmask&& source) noexcept;

  // Width, height, count and words 0, block released.
  bitmask& release();
  // The same count: only width and height change (the block and its bits stay). Otherwise a
  // new block of ceil(w*h / 32) words, or none for an empty size.
  bitmask& dim(int w, int h);
  bitmask& clearAll();

  bool get(int x, int y) const {
    unsigned i = static_cast<unsigned>(x + y * width);
    return (bits[i >> 5] >> (i & 31)) & 1u;
  }
  bitmask& set(int x, int y, bool value) {
    unsigned i = static_cast<unsigned>(x + y * width);
    std::uint32_t bit = 1u << (i & 31);
    if (value)
      bits[i >> 5] |= bit;
    else
      bits[i >> 5] &= ~bit;
    return *this;
  }

  bitmask& andWith(const bitmask& other);
  bitmask& orWith(const bitmask& other);
  bitmask& xorWith(const bitmask& other);
  // Every word complemented, spare bits included.
  bitmask& invert();

  // Set bits with x0 <= x < x1 and y0 <= y < y1; x1 = 0 means width, y1 = 0 means height.
  int countRect(int x0, int y0, int x1, int y1) const;
  // n set bits; (x, y) the smallest column and row holding one, (w, h) the extent. All 0 when
  // none is set.
  const bitmask& boundingBox(int& n, int& x, int& y, int& w, int& h) const;
  // Smallest and largest column and row holding a set bit; width-1, 0, height-1, 0 when none.
  const bitmask& extent(int& minX, int& maxX, int& minY, int& maxY) const;

  // The number of words that carry pixels: ceil(count / 32), never more than the block holds.
  int pixelWords() const;

  // ---- Fields (bitmask.cpp) -------------------------------------------------------------------

  // The even rows into `even` (width x ceil(height/2)) and the odd rows into `odd` (width x
  // floor(height/2)), as matrix::deinterlace splits a plane; a field of no rows has no storage.
  const bitmask& deinterlace(bitmask& even, bitmask& odd) const;
  // The two fields woven as matrix::interlace weaves planes: this = even.width x (even.height +
  // odd.height), row y being row y/2 of `even` for even y and of `odd` for odd y; clear where
  // that field has no such row or column.
  bitmask& interlace(const bitmask& even, const bitmask& odd);

  // ---- Index access and resampling (resample.cpp) ---------------------------------------------

  // Sets (on) or clears bit i = x + y*width.
  bitmask& setAt(int i, bool on);
  // The indices of the set bits in ascending order; out is reallocated when its count differs.
  // A mask of count 0 leaves out untouched.
  bitmask& setIndices(intvector& out);
  // Rescales the mask by (sx, sy) with sub-pixel offsets through a 0/1 plane and Lanczos-3
  // tables; a bit is set where the resampled value exceeds 0.5. An empty mask is left as it is.
  bitmask& resample(double sx, double sy, double ox, double oy);

  // ---- Seam tables (resize/seam_blend.cpp) ------------------------------------------------------

  // this (W x H) = the source bit at every entry of the seam index table T (source may be this);
  // an empty source leaves this empty.
  bitmask& gatherByIndex(const bitmask& source, const intvectorarray& T, int W, int H);

  // ---- Shapes and drawing (bitmask_draw.cpp) --------------------------------------------------

  // (2r+1) x (2r+1), every pixel within r + 0.5 of the centre set.
  bitmask& makeDisk(int r);
  // An S x S mask (S odd) with a line of the given length and angle (degrees) through its
  // centre; the result is the number of set pixels.
  int makeLineKernel(float length, float angle);
  // w x h with every pixel set but the grid points (offset + k*p, offset + l*p); an odd p uses
  // p / 2 as offset.
  bitmask& makeDotGrid(int p, int w, int h, int offset);
  // Whole rows in bars of height h every p rows from row s (fromRow0), or counted from the
  // last row down (s rows above it) otherwise.
  bitmask& drawRowBars(int h, int p, int s, bool fromRow0);
  // Whole columns in bars of width w every p columns from column s.
  bitmask& drawColumnBars(int w, int p, int s);
  bitmask& drawLine(int x0, int y0, int x1, int y1, bool value);
  // The ellipse with major axis (x1, y1)-(x2, y2) through (x3, y3), clipped to the mask.
  bitmask& drawEllipse(int x1, int y1, int x2, int y2, int x3, int y3, bool value);
  // Sets every pixel with x < left, x >= width - right, y < bottom or y >= height - top and
  // clears all others.
  bitmask& setBorder(int left, int right, int bottom, int top);
  // Around each of the first n points, every pixel with dx^2 + dy^2 <= (r + 0.5)^2; nothing
  // when n is not below the point count or r < 0.
  bitmask& setDisksAtPoints(int r, const pointarray& points, int n);
  // 4-connected fill of the region of (x, y) with the value.
  bitmask& floodFill(int x, int y, bool value);

  // ---- Morphology and geometry (bitmask_morph.cpp) --------------------------------------------

  // n passes; each sets the 8 neighbours of every set interior pixel.
  bitmask& grow(int n);
  // One pass over the interior: a pixel with fewer than k of its 8 neighbours in its own state
  // flips.
  bitmask& removeSmallSpots(int k);
  // Keeps the interior set pixels that have a clear 8-neighbour; border rows and columns clear.
  bitmask& outline();
  bitmask& reflectAcrossCenter();
  bitmask& reflectAcrossMiddleColumn();
  bitmask& reflectAcrossMiddleRow();
  bitmask& flipHorizontal();
  bitmask& flipVertical();
  // Circular shifts by |k| (the sign is ignored); nothing for k = 0 or |k| >= width (height).
  bitmask& rollRight(int k);
  bitmask& rollLeft(int k);
  bitmask& rollDown(int k);
  bitmask& rollUp(int k);
  // dx <= 0 rolls left by |dx|, else right; then dy <= 0 rolls up by |dy|, else down.
  bitmask& shift(int dx, int dy);
  // This mask (already sized) = the source's window at (x0, y0), mirrored outside the source
  // (-d reads d, size + d reads size - 2 - d).
  bitmask& copyWindowMirrored(const bitmask& source, int x0, int y0);

  // ---- Masks from planes (bitmask_planes.cpp) -------------------------------------------------

  // Sets bit i where A[i] > B[i]; an empty mask is first sized to A and cleared. Nothing when A
  // and B differ in size.
  bitmask& orGreater(const matrix& A, const matrix& B);
  // Sets bit i where |plane[i] - v| <= t / w (no limit when w < 0).
  bitmask& selectByValue(const matrix& plane, float v, float w, float t);
  // Sets bit i where the weighted distances d_c = w_c * |plane_c[i] - ref_c| satisfy: type 0,
  // max d_c <= r; type 1, sum d_c <= N*r; type 2, sum d_c^2 <= N*r^2 (N channels). Other types
  // set nothing.
  bitmask& selectByColor2(const matrix& A, float a, float wa, const matrix& B, float b, float wb, float r,
                          int type);
  bitmask& selectByColor(const matrix& A, float a, float wa, const matrix& B, float b, float wb,
                         const matrix& C, float c, float wc, float r, int type);
  bitmask& selectByColor4(const matrix& A, float a, float wa, const matrix& B, float b, float wb,
                          const matrix& C, float c, float wc, const matrix& D, float d, float wd, float r,
                          int type);
  // The interior pixels where the Prewitt gradient of A is at least 4t times its 3 x 3 sum;
  // with `restrictToOld` and a mask of A's size, only where the old mask was set.
  bitmask& fromRelativeGradient(const matrix& A, float t, bool restrictToOld);
  // The pixels where the differences along the main diagonal of the surrounding 2 x 2 cells are
  // the smaller ones.
  bitmask& markDiagonalOrientation(const matrix& A);
  // The same on the green byte of a 24-bit bitmap (defined with bitmap24 in image/).
  bitmask& markDiagonalOrientationBitmap(const bitmap24& B);

  // ---- Regions and outline smoothing (filters/regions.cpp, filters/isophote.cpp) --------------

  // 4-connected fill from (x, y) of the pixels whose bit differs from value, setting them to
  // value; the neighbours of each filled pixel are taken left, right, below, above. `out`
  // receives the filled pixels' indices x + y*width in fill order; nothing at all (out
  // untouched) when (x, y) is outside or already has the value.
  bitmask& floodFillIndices(intvector& out, int x, int y, bool value);
  // The same fill; `out` receives the filled pixels as points (x in the low, y in the high 16
  // bits) and ends as long as the number filled (0 when nothing was filled).
  bitmask& floodFillPoints(intvector& out, int x, int y, bool value);
  // The number of 4-connected groups of set bits.
  int countRegions() const;
  // Smooths the outline: isophote smoothing of the 0/1 picture with the diagonal stencil, only
  // inside the mask grown by one pixel, thresholded at 0.5.
  bitmask& smooth(int iterations);

  // ---- Layer matching and cloning (multiimage/ladmatch.cpp, multiimage/clone.cpp) -------------

  // Dims and clears the mask when its size differs from the plane's, then sets every pixel with
  // low < value < high (bits already set stay).
  bitmask& selectRange(const matrix& plane, float low, float high);
  // The ascending indices of the pixels outside the mask with one of their 8 neighbours inside
  // (the ring), or with `inverted` of those inside with one neighbour outside (the inner ring).
  const bitmask& boundaryRing(intvector& out, bool inverted) const;
  // The left (top) pixel of every horizontal (vertical) neighbour pair with both pixels in the mask
  // (innerX, innerY) or exactly one (boundaryX, boundaryY), ascending.
  const bitmask& edgeClasses(intvector& innerX, intvector& innerY, intvector& boundaryX,
                             intvector& boundaryY) const;
  // Sets the listed bits (nothing for a mask without words).
  bitmask& setListed(const intvector& list);

  // ---- Masks of the Pseudo-LAD refinement (resize/plad_solve.cpp, resize/plad_enlarge.cpp) -----

  // This mask = S's size, cleared; then bit (x, y), for x < w - 1 and y < h - 1, is set where
  // any of S's bits (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1) is. Returns the number set.
  int markCells(const bitmask& S);
  // Adds the edges of the plane P: an empty mask is first sized to P and cleared. An interior
  // pixel is set where the 3 x 3 column and row gradients, or the two diagonal ones, each a third
  // of the difference of the sums of three samples, reach the threshold in magnitude.
  bitmask& markEdges(const matrix& P, float threshold);
};

// Calls f(i) for every pixel index begin <= i < end whose bit the mask holds and has set (every
// index without a mask), in order, a word of 32 bits at a time; begin is a multiple of 32.
template <class F>
void ForEachSelectedIn(const bitmask* mask, int begin, int end, F f) {
  if (!mask) {
    for (int i = begin; i < end; i++) f(i);
    return;
  }
  long long held = std::min<long long>(mask->count, 32LL * mask->words);
  int limit = static_cast<int>(std::min<long long>(end, held));
  for (int base = begin; base < limit; base += 32) {
    std::uint32_t word = mask->bits[base >> 5];
    int last = std::min(32, limit - base);
    if (word == ~0u && last == 32) {
      for (int k = 0; k < 32; k++) f(base + k);
    } else {
      for (; word; word &= word - 1) {
        int k = __builtin_ctz(word);
        if (k >= last) break;
        f(base + k);
      }
    }
  }
}

// Calls f(i) for every pixel index i < count whose bit the mask holds and has set (every index
// without a mask), in order.
template <class F>
void ForEachSelected(const bitmask* mask, int count, F f) {
  ForEachSelectedIn(mask, 0, count, f);
}

class bitimage {
 public:
  int width = 0;
  int height = 0;
  int count = 0;                // width * height
  int bytes = 0;                // count / 8 + 1
  std::uint8_t* bits = nullptr; // owned; pixel i is bit 7 - i % 8 of byte i / 8

  bitimage() = default;
  bitimage(const bitimage& source);
  bitimage(bitimage&& source) noexcept;
  ~bitimage();
  bitimage& operator=(const bitimage& source);
  bitimage& operator=(bitimage&& source) noexcept;

  bool test(int x, int y) const {
    unsigned i = static_cast<unsigned>(x + y * width);
    return (bits[i >> 3] >> (7 - (i & 7))) & 1u;
  }
  bitimage& set(int x, int y, bool value) {
    unsigned i = static_cast<unsigned>(x + y * width);
    std::uint8_t bit = static_cast<std::uint8_t>(0x80u >> (i & 7));
    if (value)
      bits[i >> 3] |= bit;
    else
      bits[i >> 3] &= static_cast<std::uint8_t>(~bit);
    return *this;
  }

  // The same count: only width and height change. Otherwise a new block of count / 8 + 1 bytes.
  bitimage& dim(int w, int h);
  bitimage& zero();
  bitimage& invert();
  // As bitmask::outline.
  bitimage& outline();
  // The brush outline of radius r with its centre at (r + ox, r + oy): (2r + 5) rows, the
  // width rounded up to a multiple of 16.
  bitimage& makeBrush(int r, int ox, int oy);

 private:
  void release();
};
