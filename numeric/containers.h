#pragma once
// The small owning containers of the numeric core: counted vectors of numbers, points and
// triples, the byte matrix of filter windows, and the arrays of matrices, masks and vectors.
// The two layouts are in numeric/counted.h.
//
// Arrays of matrices can be parked in numbered .mat files "<prefix><k>.<i>.mat" in the program
// folder. The int-vector file is: int32 element size (4), int32 count, count x int32.

#include <cstdint>
#include <functional>
#include <string>

#include "numeric/bitmask.h"
#include "numeric/color.h"
#include "numeric/counted.h"
#include "numeric/matrix2.h"

class intvectorarray;
class layer;

// One point of a stroke or a pixel list: column x, row y.
struct intpoint {
  int x = 0;
  int y = 0;
};

// ---- Plain counted vectors ------------------------------------------------------------------------

class intvector : public countedvector<int> {
 public:
  // ---- Storage and the int-vector file (containers.cpp) ----------------------------------------

  intvector& fill(int v);
  // The element closest to v (the first one on ties); the vector holds at least one element.
  int nearest(int v) const;
  // The int-vector file in the program folder. Failures throw kProblemOpeningFile; a file that
  // is truncated or announces more elements than it holds is refused and the vector kept.
  intvector& write(const std::string& name);
  intvector& read(const std::string& name);

  // ---- Sorting (sort.cpp) -----------------------------------------------------------------------

  // Nothing when the count is already n with storage; else a new block of n ints (contents
  // undefined; none for n = 0).
  intvector& resize(int n);
  // Smallest and largest element; the vector holds at least one element.
  const intvector& minMax(int& lo, int& hi) const;

  // ---- Regions (filters/regions.cpp) -------------------------------------------------------------

  // Keeps the first n entries (the count becomes n; never more than it was).
  intvector& truncate(int n);
  // this = the point list (x in the low, y in the high 16 bits) of the clear pixels of the mask in
  // wavefront order from its set pixels: passes over the rows from row 0, each row from column 0,
  // append every clear pixel not yet reached that has a reached pixel among its 8 neighbours and
  // mark it at once, until every clear pixel is listed. Empty when the mask has no set pixel.
  intvector& wavefrontOrder(const bitmask& mask);
};

class floatvector : public countedvector<float> {
 public:
  // A new block of n floats (contents undefined); count = n.
  floatvector& allocate(int n);
};

class bytevector : public countedvector<std::uint8_t> {
 public:
  // Nothing when the count is already n with a block; else n new bytes (contents undefined).
  bytevector& resize(int n);
  // Count 0, block freed.
  bytevector& clear();
};

class pointarray : public countedvector<intpoint> {
 public:
  // As bytevector::resize, with points.
  pointarray& resize(int n);
  // Joins the first n points by pixel steps in place, up to the array's count (its capacity);
  // n becomes the number of points written. Nothing when n is not below the capacity.
  pointarray& fillGaps(int& n);
};

class vec3array : public countedvector<color3> {
 public:
  // A new block of n zeroed triples; count = n.
  vec3array& allocate(int n);

  // ---- Colour hysteresis (multiimage/hysteresis.cpp) -------------------------------------------

  // The triples of three planes along walk 0 to 3 (the array takes the planes' pixel count),
  // written or added back along the same walk. The scatters report a position outside the planes
  // with its column and row ("%d, %d") and write nothing there.
  vec3array& gatherScan(const matrix& p0, const matrix& p1, const matrix& p2, int type);
  const vec3array& scatterScan(matrix& p0, matrix& p1, matrix& p2, int type) const;
  const vec3array& addScatterScan(matrix& p0, matrix& p1, matrix& p2, int type) const;
  // A ball of radius t*sqrt(3)/2 follows the triples; each becomes the sum of the ball's centres
  // after it in a backward and in a forward pass.
  vec3array& hysteresis(float t);
  // The same, with alongside(k) for k in [0, alongsideCount) run on other threads while the two
  // passes run (work that does not touch the array, such as saving the previous walk's planes).
  vec3array& hysteresisAlongside(float t, const std::function<void(long)>& alongside, int alongsideCount);
};

// ---- The byte matrix of filter windows ------------------------------------------------------------

class bytematrix {
 public:
  int m = 0;                      // cells per row
  int n = 0;                      // rows
  int mn = 0;                     // m * n
  std::uint8_t* x = nullptr;      // the cells, owned
  std::uint8_t** z = nullptr;     // row pointers into x, owned

  bytematrix() = default;
  bytematrix(int m, int n);
  bytematrix(const bytematrix& source);
  bytematrix(bytematrix&& source) noexcept;
  ~bytematrix();
  bytematrix& operator=(const bytematrix& source);
  bytematrix& operator=(bytematrix&& source) noexcept;

  // Nothing when m and n are unchanged; else new blocks (cells not cleared).
  bytematrix& dim(int m, int n);
  bytematrix& zero();
  // Cells within (m-1)/2 + 0.5 of the centre set to 1, all others 0; the result is the number
  // of cells set.
  int makeDisk();

 private:
  void release();
  void allocate();
};

// ---- Arrays of objects ----------------------------------------------------------------------------

class matrixarray : public countedarray<matrix> {
 public:
  // ---- Storage and numbered files (containers.cpp) ---------------------------------------------

  matrixarray() = default;
  // n empty matrices.
  explicit matrixarray(int n);
  // n matrices of m x rows.
  matrixarray(int n, int m, int rows);

  // n empty matrices in place of the current items.
  matrixarray& allocate(int n);
  // Nothing when the count is already n with items; else n empty matrices.
  matrixarray& resize(int n);
  // The other's count, each item dimmed to the matching item's size (values not copied).
  matrixarray& allocLike(const matrixarray& other);
  // Count 0, all items released.
  matrixarray& clear();
  matrixarray& zero();
  // Sum over the items of matrix::sumSquares, accumulated in single precision.
  float sumSquares() const;
  // Item i to and from "<prefix><k>.<i>.mat" in the program folder.
  matrixarray& writeMats(const std::string& prefix, int k);
  matrixarray& readMats(const std::string& prefix, int k, bool deleteAfter);

  // ---- Kernel text files (filters/kernels.cpp) -------------------------------------------------

  // "<count>," then per item "\n\n<w>, <h>," and per row "\n" and every value printed with
  // valueFormat and ",". Failures throw kProblemOpeningFile.
  matrixarray& writeText(const std::string& name, bool fullPath, const char* valueFormat);

  // ---- Windows of a layer's planes (image/layer_ops.cpp) ---------------------------------------

  // Each of exactly three items (already sized) = the whole-sample mirrored window of the layer's
  // plane i at (x0, y0); another item count shows "Nonconformable 2" and changes nothing.
  matrixarray& cropChannels(const layer& source, int x0, int y0);

  // ---- Directional bands (filters/contourlet.cpp) ----------------------------------------------

  // n bands of the plane's size: the plane itself for n = 1; otherwise the frequencies of the
  // mirror-padded plane split into n double wedges from angleDegrees on, each band brought back,
  // cropped to the plane and made zero-mean.
  matrixarray& directionalBands(const matrix& plane, int n, double angleDegrees);

  // ---- Pyramids (pyramid.cpp) -------------------------------------------------------------------

  // A pyramid: one plane per level, level 0 the plane rounded up to even width and height (the
  // added row and column mirrored), each further level the REDUCE of the one before; the
  // Laplacian form keeps at every level below the top the difference to the EXPAND of the next.
  // Kinds: 0 binomial/linear, 1 Lanczos-3/linear, 2 binomial/Lanczos-3, 3 Lanczos-3/Lanczos-3,
  // 4 pairwise average/linear; other kinds leave the array unchanged.
  matrixarray& buildPyramid(int levels, const matrix& plane, unsigned kind, bool laplacian);
  matrixarray& buildPyramidBinomial(int levels, const matrix& plane, bool laplacian);
  matrixarray& buildPyramidLanczosLinear(int levels, const matrix& plane, bool laplacian);
  matrixarray& buildPyramidBinomialLanczos(int levels, const matrix& plane, bool laplacian);
  matrixarray& buildPyramidLanczos(int levels, const matrix& plane, bool laplacian);
  matrixarray& buildPyramidAveraging(int levels, const matrix& plane, bool laplacian);
  // Collapses a Laplacian pyramid in place: level 0 becomes the reconstructed plane (in the
  // even-rounded size). Other kinds do nothing.
  matrixarray& collapsePyramid(unsigned kind);
  matrixarray& collapseLinear();
  matrixarray& collapseLanczos();

  // ---- Fusion and depth of field (multiimage/fusion.cpp, multiimage/depthoffield.cpp) ------------

  // Level by level, matrix::multiplyElementwise.
  matrixarray& multiplyElementwise(const matrixarray& other);
  // Level k of this weight pyramid applied to level k of gx and gy (matrix::weightGradients).
  const matrixarray& weightGradients(matrixarray& gx, matrixarray& gy, bool diagonal) const;
  // When g is not 1: level 0 times g, each next level times the previous factor plus 1, halved.
  matrixarray& scaleLevelsTapered(float g);
  // matrix::maxAbsMerge on the first n levels (all for n = 0).
  matrixarray& maxAbsMerge(const matrixarray& other, int n);
  // P = the binomial Laplacian pyramid of the plane down to minSize; level k of this sum array
  // takes matrix::accumulateWithinTolerance (P[k], selected[k], counts[k]) with the tolerance
  // times attenuation^k.
  matrixarray& accumulateWithinTolerance(const matrix& plane, const matrixarray& selected, intvectorarray& counts,
                                         float tolerance, float attenuation, int minSize);
  matrixarray& divideByCounts(const intvectorarray& counts);
  // The first min(count, other's count) levels become copies of the other's; an empty array
  // takes all of them.
  matrixarray& copyLevels(const matrixarray& other);

  // ---- Gradient pyramids (multiimage/gradient_pyramid.cpp) ------------------------------------

  // The binomial pyramid of the plane with PyramidLevelCount (width, height, minSize) levels.
  matrixarray& buildPyramidToSize(const matrix& plane, int minSize, bool laplacian);
  // gx, gy (resized to this array's count) = the axis or diagonal pair of every level.
  const matrixarray& levelGradients(matrixarray& gx, matrixarray& gy, bool diagonal) const;
  // Level k of this (already sized) = the adjoint of its difference pair applied to gx, gy level k.
  matrixarray& levelGradientAdjoints(const matrixarray& gx, const matrixarray& gy, bool diagonal);
  // Level-by-level scale, add and addScaled.
  matrixarray& scale(float s);
  matrixarray& add(const matrixarray& other);
  matrixarray& addScaled(float s, const matrixarray& other);
  // this = copies of the levels of source from min(k, count - 1) to its top.
  matrixarray& subPyramid(int k, const matrixarray& source);
  // The plane rule of matrix::keepSmallestMagnitude on the first min(levels, count) levels.
  matrixarray& keepSmallestMagnitude(const matrixarray& a, const matrixarray& b, const matrixarray& c,
                                     const matrixarray& d, int levels);

  // ---- Shift searches and the three-plane refinement (multiimage/match.cpp) --------------------

  // This moving pyramid against the reference pyramid: an exhaustive whole-pixel search of the
  // coarsest levels within topRadius from (0, 0), then at every finer level the doubled shift
  // searched within 1. (dx, dy) is the level-0 shift (0, 0 for empty pyramids); nothing when the
  // level counts differ.
  matrixarray& searchShiftCoarseToFine(const matrixarray& reference, int& dx, int& dy, int topRadius);
  // matrix::refineShiftSubpixel on three planes at once, scored by the mean of the three
  // correlations; the mask of plane 0 serves all three. Shows "Nonconformable 1" and changes
  // nothing unless both arrays hold three planes of one size.
  matrixarray& bestShift(const matrix& steps, const matrixarray& reference, float& sx, float& sy, float& best,
                         const bitmask* base, bool reset);

  // ---- Alignment template and pyramids (multiimage/align_template.cpp) --------------------------
  //
  // The alignment template of an image window is a matrixarray: level 0 the luminance plane of the
  // reference image, each further level halved by the 12-tap Lanczos-3 shrink kernel, the last the
  // coarsest; count 0 while the window has none.

  // this = the template of the layer: levels until the smaller side is at most minimumDimension.
  matrixarray& makeAlignmentTemplate(int minimumDimension, const layer& source);
  // this = the moving image's luminance pyramid of `levels` levels (0: halvings while the smaller
  // side exceeds 16).
  matrixarray& makeLuminancePyramid(const layer& source, int levels);
  // this = levels planes: a copy of the plane, then each the previous shrunk by 2 with the kernel.
  matrixarray& buildShrinkPyramid(const matrix& plane, int levels, const matrix& kernel);

  // ---- Coarse-to-fine similarity searches (multiimage/align_similarity.cpp) ----------------------
  //
  // This moving pyramid against the template pyramid: the level-0 parameters, the radius and the
  // image size halved to the coarsest level (the maximum shift times 2/3 per level), searched there
  // with half the radius in steps of unit/2, then every finer level within 2 units in steps of a
  // unit; `extra` adds two level-0 passes (1 unit in steps of 1/2, 1/2 in steps of 1/4). Nothing
  // when the level counts differ.
  matrixarray& searchSimilarity(const matrixarray& reference, float* x1, float* y1, float* x2, float* y2,
                                float radius, float unit, int mode, float minScale, float maxScale, float maxShift,
                                bool extra);
  matrixarray& searchScaleShift(const matrixarray& reference, float* x1, float* y1, float* z, float radius,
                                float unit, int mode, float minScale, float maxScale, float maxShift, bool extra);
  matrixarray& searchScale(const matrixarray& reference, float* a, float* b, float radius, float unit, int mode,
                           float minScale, float maxScale, bool extra);
};

class matrixarray2 : public countedarray<matrixarray> {
 public:
  // ---- Storage (containers.cpp) -----------------------------------------------------------------

  matrixarray2& allocate(int n);
  matrixarray2& resize(int n);

  // ---- Contourlet bands (filters/) ---------------------------------------------------------------

  // The contourlet set of the plane: the first L levels of its Laplacian pyramid of L + 1 levels
  // split into bands[i] directional bands each (angle offset: wedges from -90/bands[i] degrees),
  // and the coarsest level whole.
  // A band count below 1 counts as 1; a kind outside 0..4 as 0.
  matrixarray2& decompose(const matrix& plane, int L, const int* bands, bool angleOffset, unsigned kind);
  // The .cont file of the program folder: int32 element count, then per element int32 matrix
  // count, then per matrix int32 m, n, m*n and the float32 values. Both throw kProblemOpeningFile;
  // the reader refuses a file that is truncated or whose counts it cannot hold, and the set is then
  // unchanged.
  const matrixarray2& writeCont(const std::string& name) const;
  matrixarray2& readCont(const std::string& name);
  // One energy map per band of every directional level of the set (the coarsest left out), with
  // the half-window trunc(h).
  matrixarray2& computeLocalEnergy(const matrixarray2& contourlet, float h);
  // Shrinks every band below the coarsest level by its energy map against the threshold
  // noise(level, band)^2 * multipliers[level], then multiplies it by 1 + gains[level] when that
  // gain exceeds 0.0001. multipliers and gains hold 5 levels; deeper levels, and bands without a
  // matching energy map, are left as they are.
  matrixarray2& shrinkBands(const matrixarray2& energy, const matrix& noise, const float* multipliers,
                            const float* gains);
};

class intvectorarray : public countedarray<intvector> {
 public:
  // ---- Storage (containers.cpp) -----------------------------------------------------------------

  // n empty vectors in place of the current ones.
  intvectorarray& allocate(int n);
  // n vectors of k ints each (contents undefined; none for k = 0).
  intvectorarray& allocateSized(int n, int k);
  intvectorarray& zero();

  // ---- Resizing (resample.cpp) ------------------------------------------------------------------

  // Nothing when count and k match the array's count and its first vector's count; otherwise
  // count new vectors of k ints each (contents undefined).
  intvectorarray& resize(int k, int count);

  // ---- Seam tables (resize/seam_carve.cpp) --------------------------------------------------------
  //
  // An index table has one row per row of the carved image, entry (r, c) the flat index of the
  // uncarved pixel shown there; a label table has the uncarved size, entry k > 0 marking the k-th
  // labelled vertical seam and -k the k-th horizontal one, 0 a kept pixel.

  // h rows of w entries, entry (r, c) = r w + c.
  intvectorarray& makeIdentity(int w, int h);
  // Every row loses its entry at the seam's column (width minus 1), respectively every column
  // its entry at the seam's row (height minus 1); the rows keep their storage.
  intvectorarray& removeVerticalSeam(const intvector& seam, int& width, int height);
  intvectorarray& removeHorizontalSeam(const intvector& seam, int width, int& height);
  // On a label table: the uncarved pixels the seam passes through in index table T get k
  // (vertical) or -k (horizontal).
  intvectorarray& labelVerticalSeam(const intvectorarray& T, const intvector& seam, int height, int k);
  intvectorarray& labelHorizontalSeam(const intvectorarray& T, const intvector& seam, int width, int k);
  // This index table = the identity of the label table's size with n more columns (rows): every
  // labelled seam duplicated next to itself (right, respectively downwards) once, or, when n
  // exceeds the width (height) halved upwards, the first labels twice.
  intvectorarray& insertVerticalSeams(const intvectorarray& labels, int n);
  intvectorarray& insertHorizontalSeams(const intvectorarray& labels, int n);
};

class bitmaskarray : public countedarray<bitmask> {
 public:
  // ---- Storage (containers.cpp) -----------------------------------------------------------------

  bitmaskarray& allocate(int n);
  bitmaskarray& resize(int n);

  // ---- Wedge masks (pyramid.cpp) ----------------------------------------------------------------

  // n masks of w x h, mask k holding the double wedge of directions from startDegrees + k*180/n
  // to startDegrees + (k+1)*180/n degrees (both ends included) about the centre ((w-1)/2,
  // (h-1)/2). clearCentre clears pixel (w/2, h/2) in every mask; shiftToCorner rolls every mask
  // by (w/2, h/2), moving the centre to (0, 0) as in the spectra of the FFT.
  bitmaskarray& makeWedges(int w, int h, int n, double startDegrees, bool shiftToCorner, bool clearCentre);
  // Four wedges bounded by the axes and the diagonals (-45, 0, 45, 90 and 135 degrees, the bounds
  // pi/4 apart from -pi/4 exactly), centred at (0, 0) by the roll of shiftToCorner.
  bitmaskarray& makeFourWedges(int w, int h);

  // ---- Regions (filters/) ------------------------------------------------------------------------

  // One mask of the mask's size per 4-connected region of set bits, in scan order (rows from
  // row 0, each from column 0), and per region the means of A and B over its pixels
  // (colours = A0, B0, A1, B1, ...).
  bitmaskarray& segmentRegions(const matrix& A, const matrix& B, const bitmask& mask, floatvector& colours);
};

// "<prefix><k>.<i>.mat": the numbered file of item i of a parked matrix array.
std::string NumberedMatName(const std::string& prefix, int k, int i);
