#pragma once
// `layer`: the floating-point image of the system. It holds 3 or 4 float planes of one size,
// the colour-space code of their values with four channel-enable bits, the four per-pixel
// conversion functions between its colour space and RGB, and a one-bit selection mask.
//
// Row 0 of every plane is the bottom row of the picture; pixel (x, y) is element x + y*width of
// each plane and bit x + y*width of the mask.

#include <cstdint>
#include <string>

#include "image/colorspace.h"
#include "numeric/bitmask.h"
#include "numeric/counted.h"
#include "numeric/dmatrix.h"
#include "numeric/matrix2.h"

class bitmap24;

class layer {
 public:
  int width = 0;
  int height = 0;
  int count = 0;     // width * height; 0 for a layer without float planes
  int channels = 3;  // planes in use: 3 or 4 (0 after clear(true) or for an unknown code)
  unsigned flags = kSpaceRgb | 7;  // colour-space code OR channel-enable bits 0..3
  FromRgb3 fromRgb3 = nullptr;     // set only by setColorSpace
  ToRgb3 toRgb3 = nullptr;
  FromRgb4 fromRgb4 = nullptr;
  ToRgb4 toRgb4 = nullptr;
  bitmask mask;           // the selection; present when its word count is not 0
  matrixview views[4];    // views[i] shows planes[i]'s elements with the layer's size
  matrix planes[4];       // planes[i] holds channel i; planes[3] empty in a 3-channel layer

  // An empty RGB layer (code 23: RGB with channels 0 to 2 enabled), no planes, no mask.
  layer();
  // An empty layer reformatted to w x h in the given space (planes zeroed, alpha 255).
  layer(int w, int h, unsigned code);
  // Copies the size, the planes in use and the colour space; the copy has no mask.
  layer(const layer& source);
  ~layer() = default;

  // reformat to the source's size and flags, then copy the planes in use; the source's mask
  // is copied when it has one, else this layer keeps the mask reformat left it.
  layer& operator=(const layer& source);

  // Same size and space: only the enable bits change. Otherwise the layer is cleared and
  // rebuilt with zeroed planes (RGBA: alpha 255) and no mask.
  layer& reformat(int w, int h, unsigned code);
  // Frees planes, views and mask; sizes and channels become 0. Unless keepColorSpace, the space
  // becomes RGB with channels 0 to 2 enabled (and channels 3).
  layer& clear(bool keepColorSpace);
  // Every plane in use set to 0.
  layer& zero();
  // After planes were replaced: the size taken from planes[0], the views re-pointed.
  layer& syncViews();

  // Sets flags, conversion functions and channels from the code; converts no value.
  layer& setColorSpace(unsigned code);
  // Converts every pixel to another colour space (nothing when the space is the same).
  layer& toColorSpace(unsigned code);
  // The value range of each channel of the layer's space.
  void channelRanges(float minima[4], float maxima[4]) const { ChannelRanges(flags, minima, maxima); }
  // The guide channel (from 1) for c = 0, else c.
  int guideChannel(int c) const { return GuideChannel(flags, c); }

  bool isSingleChannel() const;
  bool hasMask() const { return mask.words != 0; }
  // Sizes the mask to the layer and clears every bit.
  layer& clearMask();
  // Frees the mask (the layer then has none).
  layer& freeMask();

  // ---- The per-channel operation convention ----
  //
  // Every operation that works channel by channel takes a selection (may be null) and `cond`,
  // the Conditional Operations setting:
  // 1. with cond set and a layer mask present, the caller's selection is ANDed with the mask
  //    in place (the caller's object stays changed), or the mask serves when sel is null;
  //    otherwise sel is used as given (null: the whole plane);
  // 2. plane i < channels is processed when cond is off or its enable bit is set;
  // 3. inside a processed plane only the selected pixels change (the whole plane without one).
  const bitmask* channelSelection(bitmask* sel, bool cond);
  bool channelProcessed(int i, bool cond) const { return !cond || (flags & (1u << i)) != 0; }
  // Steps 1 and 2: calls op(plane, channel, selection) for every processed plane; op does step 3.
  template <class Op>
  void forEachChannel(bitmask* sel, bool cond, Op&& op) {
    const bitmask* s = channelSelection(sel, cond);
    for (int i = 0; i < channels; i++)
      if (channelProcessed(i, cond)) op(planes[i], i, s);
  }

  // ---- Point and geometric operations (layer_ops.cpp) ----
  //
  // The operations taking (sel, cond) follow the per-channel convention above. Colours are four
  // values c0..c3, one per channel in the layer's own space (c3 only for 4-channel layers).

  layer& fill(float v, bitmask* sel, bool cond);
  layer& scale(float a, bitmask* sel, bool cond);
  // Every plane in use times a (no selection, no enable bits).
  layer& scaleAll(float a);
  // Plane i += x * (its channel's range width).
  layer& addConstant(float x, bitmask* sel, bool cond);
  // Through matrix::applyGamma with the channel's minimum and maximum as the two scales.
  layer& gamma(float g, bitmask* sel, bool cond);
  // value = the channel's maximum - value.
  layer& negative(bitmask* sel, bool cond);
  // Negative values of the processed planes become 0 (no selection).
  layer& clipNegative(bool cond);
  // value = c_i. With addToMask and a selection, the selection is first ORed into the layer's
  // mask (made when missing) and colours just its own pixels.
  layer& setColor(const color4& c, bitmask* sel, bool cond, bool addToMask);
  layer& addColor(float x, const color4& c, bitmask* sel, bool cond);  // value += x * c_i
  // value = (1 - x) * value + x * c_i.
  layer& interpolateColor(float x, const color4& c, bitmask* sel, bool cond);
  // The linear ramp from c at (x1, y1) to d at (x2, y2) (points truncated to pixels); nothing
  // when the points are equal.
  layer& gradientFill(const color4& c, float x1, float y1, const color4& d, float x2, float y2, bitmask* sel,
                      bool cond);
  // A 3-tap mean along columns, then along rows, of each enabled plane; the first and last
  // samples of each pass stay.
  layer& blur3x3();

  // With another layer of this layer's size and space (not checked).
  layer& copyChannels(const layer& other, bitmask* sel, bool cond);
  layer& addLayer(const layer& other, bitmask* sel, bool cond);
  layer& subtractLayer(const layer& other, bitmask* sel, bool cond);
  layer& addScaled(float a, const layer& other, bitmask* sel, bool cond);
  layer& minWith(const layer& other, bitmask* sel, bool cond);
  layer& maxWith(const layer& other, bitmask* sel, bool cond);
  // Every plane in use += the other's (no selection, no enable bits).
  layer& add(const layer& other);
  // value = a * other + (1 - a) * value; then, with stretch, scaleToByteRange (r, 0.01, 0.99).
  layer& interpolate(float a, const layer& other, bitmask* sel, bool cond, bool stretch, float r);
  // The mask, sized and cleared, marks where a processed plane is greater (less) than the other's.
  layer& maskGreaterThan(const layer& other, bool cond);
  layer& maskLessThan(const layer& other, bool cond);
  // This layer = the source's size and space with planes 0..2 = M p (or M^T p) per pixel.
  layer& colorTransform(const layer& source, const dmatrix& M, bool transposed);

  // Per processed channel the mean, median and shortest-half mode of the selected values
  // (0 for channels not processed).
  color4 averageColor(bitmask* sel, bool cond);
  color4 medianColor(bitmask* sel, bool cond);
  color4 wmmrColor(bitmask* sel, bool cond);

  // Adds to the mask (made when missing) the pixels within tolerance t of the reference colour
  // over the enabled channels, by metric 0 (weighted maximum), 1 (sum) or 2 (squared distance).
  layer& maskByColor(const color4& reference, float t, int metric);
  // The mask (made when missing) cleared, then the edge pixels of the processed planes added:
  // detector 0 Sobel, 1 Prewitt, 2 zero crossings of a Laplacian of Gaussian of sigma b (zero
  // mean with c).
  layer& maskByEdges(float t, bool cond, int detector, float b, bool c);

  // Geometry. Flips and shifts carry the mask with the planes.
  layer& flipHorizontal();
  layer& flipVertical();
  layer& shift(int dx, int dy);
  // A quarter turn counterclockwise on the screen: old (x, y) goes to (height - 1 - y, x).
  layer& rotate90();
  // Keeps the w x h rectangle with its lower-left pixel at (x, y), planes and mask; nothing
  // unless x >= 0, y >= 0, x + w < width and y + h < height.
  layer& crop(int x, int y, int w, int h);
  // Each plane receives the other's by matrix::pasteBottomUp (x, y).
  layer& pasteAt(int x, int y, const layer& other);
  // Both layers grow to the larger width and height, new pixels in the fill colour (given in
  // RGB) and new mask bits clear; old pixels keep the lower-left corner.
  layer& matchCanvas(layer& other, const color3& fillRgb);
  // Planes 0..2 rotated by angle (degrees) about the centre and shifted, or the inverse, then
  // refined by back-projection passes.
  layer& rotateShift(float angleDegrees, float dx, float dy, bool inverse, int passes);
  // This layer (already in the source's space) = the source's planes resampled by the weight
  // tables. Counts (wx.n + wy.n) steps per plane; a cancel passes to the caller and leaves this
  // layer as it was. Returns false.
  bool resampleInto(const layer& source, const matrix& wx, const matrix& wy, bool showProgress,
                    bool startProgress);

  // 24-bit rows: bottom-up B, G, R rows padded to 4 bytes, addressed by the top row.
  layer& fromBgr24(const std::uint8_t* topRow);
  const layer& renderBgr24Direct(std::uint8_t* topRow, const bitmask* onlyWhere) const;
  // The largest minus the smallest value of planes 0..2 seen in RGB.
  float rgbRange();
  layer& swapRedBlue();
  // Stretches the RGB values linearly to 0..255 between black and white points: the extremes
  // (r = 0), the fractions b and c of the sorted pixel minima and maxima (r < 1), or those after
  // a disc median of radius r at the extreme pixels. A constant image is left as it is.
  layer& scaleToByteRange(float r, float b, float c);

  // ---- Files: FDIB, mask file and scratch files (fdib.cpp) ----
  //
  // FDIB: int32 width, height, flags and mask word count k, then one float32 plane per channel
  // (row 0 first), then k mask words. Mask file: int32 width, height, word count, then the
  // words. Names are joined to the program folder when inFolder is set. Writers write under a
  // temporary name and rename it into place. All return true on failure; a reader that
  // refuses a file (it cannot be opened, its header names no colour space or sizes the file
  // cannot hold) leaves the layer unchanged.

  bool writeFdib(const std::string& name, bool inFolder) const;
  bool readFdib(const std::string& name, bool inFolder);
  // Adds (subtracts) the planes of an FDIB file of the layer's size, plane by plane without
  // conversion; true (nothing changed) when the file cannot be opened or has another size.
  bool addFdibFile(const std::string& name, bool inFolder);
  bool subtractFdibFile(const std::string& name, bool inFolder);
  bool writeMask(const std::string& name, bool inFolder) const;
  // A file of another size shows "Incompatible dimensions.\nMask Reading Aborted" and keeps
  // the mask; a file with no words leaves the layer without a mask.
  bool readMask(const std::string& name, bool inFolder);
  // Deletes a file of the program folder; missing files are skipped.
  static void deleteFdibFile(const std::string& name);
  // Deletes base0.fdib to base<n>.fdib and base.fdib.
  static void deleteFdibSeries(const std::string& base, int n);

  // ---- Rendering into a 24-bit block (render.cpp) ----

  // Draws the layer into a padded bottom-up B, G, R block of its size whose top row starts at
  // `topRow`: each pixel converted to RGB and packed with PackBgr8. With a mask, only the
  // pixels whose bit is set are written. Layers of other than 3 or 4 channels draw nothing.
  void renderBgr24(std::uint8_t* topRow, const bitmask* only) const;

  // ---- Filters (filters/) ----
  //
  // Each follows the per-channel convention above and runs a plane filter of `matrix` on every
  // processed plane (passes times where there is a passes argument).
  layer& gaussianBlur(double sigmaX, double sigmaY, bitmask* sel, bool cond);
  layer& lensBlur(int passes, int radius, bool maskOnly, bitmask* sel, bool cond);
  // Plane i is blurred with the radii of plane i of `radii`; nothing when radii has no pixels.
  layer& gradientLensBlur(const layer& radii, bitmask* sel, bool cond);
  layer& motionBlur(int passes, float length, float angle, bool maskOnly, bitmask* sel, bool cond);
  // No selection: cond only chooses the planes. type 0 median, 1 shortest-half mode, 2
  // shortest-half mean, 3 mean; any other value the median.
  layer& periodicSmooth(const int* dx, const int* dy, int count, int type, int passes, bool cond);
  // gaussian: the Gaussian-weighted median with sigma = param; else the disc median of radius
  // param rounded, at least 1.
  layer& medianFilter(int passes, float param, bool maskOnly, bitmask* sel, bool cond, bool gaussian);
  layer& wmmrFilter(int passes, int radius, bool maskOnly, bitmask* sel, bool cond);
  // type: 1 inverse quadratic, 2 exp(-|x|), 4 box, any other the Gaussian range weight.
  layer& bilateralFilter(float sigmaR, int passes, int size, int type, bitmask* sel, bool cond, bool useMedian);
  // The thresholds are fractions of each channel's value range.
  layer& unsharpMaskModified(matrix::PlaneFilter f, int parameter, matrix::DetailWeight w, float gain, float t1,
                             float t2, float t3, bitmask* sel, bool cond);
  // type 0 Gaussian, 1 Laplace, 2 uniform, 3 Cauchy, 4 impulse with parameter p; others Gaussian.
  layer& addNoise(int type, float amplitude, float p, bitmask* sel, bool cond);

  // ---- Histograms and levels (levels.cpp) ----

  // Each plane (with cond, only those whose enable bit is set) through matrix::matchLevels
  // against the other layer's plane of the same channel.
  layer& matchLevels(const layer& other, double p, double q, bool cond);

  // ---- Separable resizing (resize/resize_layer.cpp) ----
  //
  // The resizers scale every plane in use by sx, sy with offsets dx, dy in output pixels
  // (output o samples input position (o + 1/2)/s - 1/2 + d/s; the new size is trunc(n*s + 0.5)),
  // and resample the selection mask with bitmask::resample by the same factors. They return
  // true when Ctrl+Break cancelled them and false otherwise; a scale that is not positive, the
  // identity, a layer without planes or a new size of 0 change nothing. With `scratch` the
  // planes wait in "temp1.mat", "temp2.mat", ... in the program folder while one at a time is
  // resampled. With `expand` reductions stretch the kernel. With `optimal` (not for the box)
  // the new planes are those whose forward resampling back to the old size comes closest to
  // the old planes in the least-squares sense (15 conjugate-gradient steps per plane).
  // A cancelled or failed resize leaves the layer without planes (colour space kept) and no
  // scratch file; memory exhaustion and scratch-file texts are passed on.
  bool resizeLanczos(int a, double sx, double sy, double dx, double dy, bool scratch, bool progress, bool expand,
                     bool optimal);
  bool resizeBicubic(float a, double sx, double sy, double dx, double dy, bool scratch, bool expand, bool optimal);
  bool resizeBilinear(double sx, double sy, double dx, double dy, bool scratch, bool expand, bool optimal);
  bool resizeBox(double sx, double sy, double dx, double dy, bool scratch, bool expand);
  // Every plane in use through matrix::resampleInPlace (wx along rows, wy along columns); the
  // layer becomes wx.n x wy.n. With progress a run of channels x (wx.n + wy.n) steps is started.
  // The mask is kept as it is.
  bool resampleByTables(const matrix& wx, const matrix& wy, bool scratch, bool progress);
  bool resampleByTablesInMemory(const matrix& wx, const matrix& wy, bool progress);
  // Every plane in use replaced by the w x h plane that matrix::solveInverseResample finds for
  // it with the tables (which map w x h to the layer's size). Ctrl+Break throws the cancel value.
  layer& inverseResample(int w, int h, const matrix& wx, const matrix& wy, int iterations);

  // ---- Strips of 24-bit bitmaps (resize/strips.cpp) ----

  // Fills this layer, already sized, from the window of the bitmap whose lower-left pixel is
  // (x0, y0): each pixel's R, G, B bytes through the layer's conversion from RGB into planes 0
  // to 2. Pixels outside the bitmap are read mirrored about its edges (the edge not repeated).
  layer& readBitmapWindow(const bitmap24& source, int x0, int y0);

  // ---- Pseudo-LAD enlargement and deconvolution (resize/plad_enlarge.cpp, plad_deconvolve.cpp) ----

  // Enlarges the layer f times (f from 2 to 10) and refines the enlargement: the planes wait in
  // the scratch files temp0.mat to temp5.mat (qtemp0.mat and qtemp1.mat for an RGBA layer's
  // alpha) while each is enlarged by matrix::enlargeVia2x and refined against its original by
  // matrix::pseudoLadIterate with the reduction pair of the code. shortcut: 0 refines planes 0 to
  // 2 in the layer's own space, 1 to 3 plane 0 in YCbCr, YCbCr2 or YCbCr GammaX, 4 planes 0 to 2
  // in RGB GammaX, 5 plane 0 on the principal colour axes. Mode 3 marks the edges of the
  // enlarged planes in the selection, grown by f/2, which stays with showEdgeMask; any other
  // selection is dropped. The layer keeps its colour space. A factor outside 2 to 10 or a code
  // without a pair changes nothing. temp1.mat and temp2.mat stay in the program folder when only
  // plane 0 is refined. Ctrl+Break throws the cancel value; scratch-file failures throw their
  // text; the layer may then be left without planes.
  layer& enlargePseudoLad(int f, int reduction, float lambdaS, float lambdaE, float Tmin, float Tmax, float unused1,
                          float unused2, float unused3, float unused4, float pMin, float pMax, int N, int K,
                          float sigma, float c, int shortcut, int mode, bool showEdgeMask, float edgeThreshold);
  // Deconvolves the planes in place (with cond, only the enabled ones) by matrix::deconvolvePseudoLad
  // against their own copies with the blur pair A, At and both thresholds 1; a progress run of
  // N x planes x K steps. Modes other than 1, 2 and -1 change nothing and start no run.
  layer& deconvolvePseudoLad(float lambdaS, float lambdaE, matrix::PlaneOperator A, matrix::PlaneOperator At, int N,
                             int K, int mode, float sigma, bool cond);

 private:
  void pointViews();
  bool addOrSubtractFdibFile(const std::string& name, bool inFolder, bool subtract);
};

// An array of layers: {count; items}, one block of `count` layers, each built empty.
class layerarray : public countedarray<layer> {
 public:
  // A new block of n empty layers in place of the old one.
  layerarray& allocate(int n);
  // Nothing when the array already holds n layers; else the old layers are destroyed and n
  // empty ones made (none for n = 0).
  layerarray& resize(int n);
};
