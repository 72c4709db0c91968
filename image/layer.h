#pragma once
// `layer`: the floating-point image of the system. It holds 3 or 4 float planes of one size,
// the colour-space code of their values with four channel-enable bits, the four per-pixel
// conversion functions between its colour space and RGB, and a one-bit selection mask.
//
// Row 0 of every plane is the bottom row of the picture; pixel (x, y) is element x + y*width of
// each plane and bit x + y*width of the mask.

#include <cstdint>
#include <cstdio>
#include <string>

#include "image/colorspace.h"
#include "numeric/bitmask.h"
#include "numeric/counted.h"
#include "numeric/dmatrix.h"
#include "numeric/matrix2.h"

class bitmap24;
class dmatrixarray2;
class dmatrixarray3;
class framefilelist;
class pointarray;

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

  // ---- Histograms, levels and curves (levels.cpp) ----

  // The display histograms: per channel 256 bins over the channel's range, scaled so that the
  // highest bin of all channels is 255 (h3 only for 4 channels). Nothing is written when every
  // bin is empty.
  void histograms(std::uint8_t* h0, std::uint8_t* h1, std::uint8_t* h2, std::uint8_t* h3) const;
  // The processed planes (step 2 of the convention, no selection) equalised over their
  // channel ranges.
  layer& equalizeHistogram(bool cond);
  // Plane i matched to the other's plane i (with cond only the enabled planes).
  layer& matchLevels(const layer& other, double p, double q, bool cond);
  layer& matchHistograms(const layer& other, bool cond);
  // Moves the channel minimum by x times the channel range while the maximum stays (CMY and Log
  // CMY: a scale about 0 instead).
  layer& changeMinimumKeepMaximum(float x, bitmask* sel, bool cond);

  // ---- Isophote smoothing, non-local means, Jensen edges and region tools (filters/) ----

  // matrix::isophoteSmooth on every processed plane.
  layer& isophoteSmooth(int iterations, float step, int c, int d, int e, bitmask* sel, bool cond);
  // Non-local means with the weight function of `type` (1 inverse linear, 2 exp(-sqrt x), 4 box,
  // any other exp(-x)). colour: planes 0 to 2 together with one patch distance. Radii whose
  // windows exceed the image show "Search and window radii must be smaller than half image
  // dimensions." and change nothing.
  layer& nlMeans(bitmask* sel, float hf, int b, int c, bool useMedian, int type, bool colour, bool cond,
                 bool lowSelfWeight);
  // One Jensen pass over the whole image (bands <= 1) or over horizontal bands of rows.
  layer& jensenEdgeEnhance(float ratio, float edgeThreshold, float steepness, int d, int guide, bool robust,
                           bitmask* sel, bool useLayerMask, int bands, bool colourMode);
  // One pass: the selection (or the layer's mask) is replaced by the edge mask of the guide
  // plane, and the pixels near accepted two-region edges are pulled towards their side's value.
  layer& jensenPass(float ratio, float edgeThreshold, float steepness, int d, int guide, bool robust,
                    bitmask* sel, bool useLayerMask, bool colourMode);
  // Colours planes 1 and 2 from the mask's regions by inverse powers of geodesic distances.
  layer& autoColor(const layer& other, int iterations, float a, int mode, float b);
  // Every region of the mask gets one colour in planes 0 to 2 by the statistic of `type`.
  layer& homogenizeEnclosures(int type);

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

  // ---- Noise reduction and paint tools (filters/pca_denoise.cpp, filters/paint.cpp) ----

  // PCA noise reduction. Per channel c < 3 (three entries in every array): patch size, pyramid
  // levels, classification type, multiplier, soft flag, classification threshold, and gains[4c +
  // level] for levels 0 to 3 (deeper levels: 0). With colorPca the planes are first taken into
  // the coordinates of their colour PCA basis, otherwise into colorSpace when it is not 0; they
  // come back at the end. Only channels whose enable bit is set (after that conversion) change.
  //
  // Learns the five patch bases of every enabled channel from the whole plane into bases[c] and
  // the coefficient RMS of the selection rectangle's Laplacian levels into noise[c][level]; with
  // iterations > 0 also denoises the plane that many times per level. Starts its own progress
  // run; Ctrl+Break throws the cancel value and leaves the planes done so far changed.
  layer& createPcaMatrices(int iterations, int x, int y, int width, int height, dmatrixarray2& bases,
                           dmatrixarray3& noise, const float* multipliers, const float* gains,
                           const std::uint8_t* patchSizes, const std::uint8_t* levels, const std::uint8_t* types,
                           unsigned colorSpace, bool colorPca);
  // Denoises every enabled channel for which both containers hold learned data, level by level,
  // with the thresholds multiplier * RMS. Nothing at all while either container is empty.
  layer& pcaNoiseReduction(const dmatrixarray2& bases, const dmatrixarray3& noise, const float* multipliers,
                           const float* gains, const float* classThresholds, const std::uint8_t* soft,
                           const std::uint8_t* types, unsigned colorSpace, bool colorPca);

  // Paint tools. A texture is six matrices: texture[2c] the predictor coefficients and
  // texture[2c + 1] the residuals of plane c, for planes 0 to 2.
  //
  // matrix::smudge on every processed plane with the stroke's first n points, passes times; the
  // selection is required (without one nothing happens).
  layer& smudge(float pressure, float taper, int radius, const pointarray& stroke, int n, bitmask* sel, bool cond,
                int passes);
  // Fits the texture of planes 0 to 2 (whatever the channel bits) to the w x h rectangle at
  // (x0, y0), clipped to the layer, with an nx x ny window.
  layer& recordTexture(matrix* texture, int x0, int y0, int w, int h, int nx, int ny);
  // Synthesises the recorded texture into the selected pixels of planes 0 to 2 (those processed
  // under the per-channel convention); nothing while any of the six matrices is empty.
  layer& textureInpaint(const matrix* texture, int nx, int ny, bitmask* sel, bool cond);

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
  // A cancel, or a failure once a plane has changed, leaves the layer without planes (colour
  // space kept) and no scratch file; a scratch file that cannot be written at the start leaves
  // the layer as it was. Memory exhaustion and scratch-file texts are passed on.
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

  // ---- Tensor diffusion and the shock filter (filters/tschumperle.cpp, filters/shock.cpp) ----
  //
  // The two Tschumperle methods act on planes 0 to 2 whatever the channel bits and always keep
  // to the layer's mask (ANDed into the caller's selection, or taking its place); they show no
  // progress and cannot be cancelled. A selection must have the layer's size; one of another
  // size leaves the layer unchanged.

  // Edge-preserving smoothing: `iterations` explicit steps of the tensor-driven diffusion. mode
  // 1 takes differences along the axes, any other mode along the diagonals; the tensor fields
  // are recomputed at every step whose number is a multiple of recalcInterval (below 1: every
  // step).
  layer& tschumperleRegularize(int iterations, float sigma, float blurStep, float edgeStep, float blurParam,
                               float edgeParam, int mode, int recalcInterval, bitmask* selection);
  // Fills the hole (the selection and/or the layer's mask): with initialize, the first fill of
  // every plane, then stepIterations steps of diffusion along the isophotes inside the hole.
  // dominantChannel: 0 the space's lead channel, 1 to 3 that channel, 4 all three planes
  // (other values count as 0).
  layer& tschumperleInpaint(int stepIterations, float sigma, float stepSize, bitmask* selection,
                            int dominantChannel, int recalcInterval, int mode, bool initialize, float parameter,
                            float exitTolerance);
  // Weickert's shock filter, iterations steps per plane; the layer's mask always limits the
  // change, cond only chooses the planes. One progress step per row of every step.
  layer& shockFilter(int iterations, float sigma, float edgeFactor, float stepSize, bitmask* selection, bool cond);

  // ---- Kernel convolution (filters/convolve.cpp, filters/kernel_shrink.cpp) ----
  //
  // No selection: cond only chooses the planes. Each starts a progress run of one step per row
  // (per term after the first for the separable form) of every filtered plane; the shrink filter
  // takes no steps.
  layer& convolve(const matrix& K, bool cond);
  layer& convolveSeparable(const matrix& U, const matrix& w, const matrix& V, int terms, bool normalise, bool cond);
  // Filters with kernel (shrinkMode 0..4, size 2..9) of the shipped set blended with the unit
  // impulse: impulse + amount*(kernel - impulse). Out-of-range arguments and a missing set show
  // their messages and change nothing.
  layer& kernelShrinkFilter(int shrinkMode, int size, float amount, bool cond);

  // ---- Hysteresis smoothing (multiimage/hysteresis.cpp) ----

  // With iterations 0 nothing; with combineChannels the colour form on planes 0 to 2; otherwise
  // matrix::hysteresisSmooth on every plane whose channel bit is set (every plane when
  // conditional is off).
  layer& hysteresisSmooth(float t, int iterations, bool combineChannels, bool conditional, const bitmask* mask);
  // Planes 0 to 2 smoothed together by the colour ball along the four walks; with a mask only its
  // bounding box is worked and only its pixels change.
  layer& hysteresisSmoothColour(int iterations, float t, const bitmask* mask);
  // this (already sized, 3 or 4 channels) = the source's window at (x0, y0), mirrored beyond the
  // source's edges without repeating the edge sample.
  layer& cropMirrored(const layer& source, int x0, int y0);
  // The source less its margins copied to (x0, y0), clipped to this layer, only where the mask
  // bit of the destination pixel is set (everywhere without a mask), for 3 or 4 planes.
  layer& pasteMasked(int x0, int y0, const layer& source, const bitmask* mask, int left, int right, int bottom,
                     int top);

  // ---- Farbman smoothing (multiimage/farbman.cpp) ----

  // Sets the channel bits by colour space (RGB, CMY, Log CMY, Log RGB: 0 to 2; HSV, HSI, HSLogV:
  // only 2; YCbCr, YCbCr GammaX, YCbCr2, YUV: only 0), then smooths every plane whose bit is set
  // (every plane when conditional is off) with matrix::farbmanSmooth, the weights from the
  // logarithm of the plane unless the space is already logarithmic. Starts a progress run of
  // (iterations1 + iterations2) steps per plane.
  layer& farbmanSmooth(int iterations1, int iterations2, float lambda, float alpha, float epsilon, bool conditional,
                       bool magnitudes, bool diagonal);

  // ---- Stacking frames (multiimage/frames.cpp) ----

  // Writes planes 0 to 2 as the frame file `name` in the program folder (under a temporary name,
  // renamed into place); a file that cannot be written is left out without a word.
  void writeFrgb(const std::string& name) const;
  // Reads a frame file into this layer, reformatted to its size in the given colour space, then
  // closes the file (close) or rewinds it. Nothing for a null handle. A file that is not a whole
  // frame file throws kProblemOpeningFile and leaves the layer as it was.
  layer& readFrgb(std::FILE* file, unsigned flags, bool close);
  // Planes 0 to 2 = per pixel the statistic of the frames' triples: mode 1 the median, 2 the
  // shortest-half mode, 3 the multivariate median (other modes: nothing). The frames are read
  // one row at a time from all files; one PollProgress per row (a progress run of height steps),
  // and Ctrl+Break ends the loop with the remaining rows as they were.
  layer& stackPixelStatistics(framefilelist& frames, int mode);
  // The exposure merge of the frames (all in this layer's colour space), brightest plane 0 first;
  // with noise reduction the mean of the frames level-matched to the merge, in Log RGB. The frame
  // files are closed as they are last read.
  layer& stackExposures(framefilelist& frames, float p, bool noiseReduction);
  // this = the merge of the darker frame q into the previous result r (a copy; its plane 0 is
  // brought to q's exposure by the weighted-median ratio).
  layer& mergeExposure(const layer& q, layer& r, float p);

  // ---- Hysteresis with artifact reduction (multiimage/hysteresis_artifacts.cpp) ----

  // With combineChannels in RGB, CMY, Log CMY or Log RGB, planes 0 to 2 smoothed together by the
  // colour ball (the directional planes wait in "dr<k>.mat", "dg<k>.mat", "db<k>.mat" of the
  // program folder); otherwise matrix::hysteresisReduceArtifacts on every plane whose channel bit
  // is set (every plane when conditional is off). Starts a progress run of one step per halo
  // iteration.
  layer& hysteresisPyramid(float t, int haloIterations, int iterations, bool combineChannels, bool conditional,
                           int border);

  // ---- Combine Sharpest Features and the Poisson sharpener (multiimage/sharpen.cpp) ----

  // Every plane taking part (channel bit set, or conditional off) becomes the plane rebuilt from
  // the larger of its own and the other layer's diagonal differences at every place, through the
  // pyramid solver (usePyramid) or the single-level one, from the plane itself. Starts a progress
  // run of iterations steps per plane.
  layer& combineSharpestFeatures(const layer& other, int iterations, bool usePyramid, bool conditional);
  // matrix::poissonSharpen on every plane taking part; nothing (no progress run) for iterations 0.
  layer& poissonSharpen(int iterations, float amount, float scaleFactor, bool conditional);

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
