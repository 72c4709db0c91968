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
#include "platform/core/files.h"

class bitmap24;
class dmatrixarray2;
class dmatrixarray3;
class framefilelist;
class intvector;
class intvectorarray;
class matrixarray;
class neuralnet;
class pointarray;
struct superrez;
struct ifscoding;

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
  // Every plane in use holds width x height values (true for a layer without planes). An
  // operation that fails part way can leave planes of different sizes, which no writer writes.
  bool planesFit() const;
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
  // unless the rectangle lies in the layer (x >= 0, y >= 0, x + w <= width, y + h <= height).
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

  // A mask of another size than the planes is not written: the file has no mask (k = 0).
  // `durability` scratch for the files the program removes when it ends (undo copies, exchange
  // files with Viqworker, a pyramid's level files): they are not synced to disk.
  // The reason of a failed save goes to `reason` when given (see platform::SaveResult::reason).
  bool writeFdib(const std::string& name, bool inFolder,
                 platform::Durability durability = platform::Durability::lasting, std::string* reason = nullptr) const;
  // A mask word count k that no mask of the file's size has (neither ceil(w*h/32) nor
  // w*h/32 + 1: the mask of another size, which an operation that changed the image's size left
  // behind) is not read: the layer is read without a mask, and *maskLeftOut (when given) says so.
  bool readFdib(const std::string& name, bool inFolder, bool* maskLeftOut = nullptr);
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
  // A recorded texture: for plane c, matrix 2c holds the predictor's coefficients, 2c + 1 its
  // residuals and 6 + c the lowest and highest value of the sample (2 x 1).
  static constexpr int kTextureMatrices = 9;
  // Fits the texture of planes 0 to 2 (whatever the channel bits) to the w x h rectangle at
  // (x0, y0), clipped to the layer, with an nx x ny window, into kTextureMatrices matrices.
  layer& recordTexture(matrix* texture, int x0, int y0, int w, int h, int nx, int ny);
  // Synthesises the recorded texture into the selected pixels of planes 0 to 2 (those processed
  // under the per-channel convention), each value kept within the sample's range; nothing while
  // any of the texture's matrices is empty.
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

  // ---- Model-based enlargers (resize/ddl.cpp, resize/pseudoinverse.cpp, resize/roussos_maragos.cpp,
  //      resize/triangulation.cpp, resize/xinli.cpp, resize/xinli_zhao.cpp, resize/xinli_plane.cpp) ----
  //
  // Kernel codes as in matrix2.h. shortcut: the working colour space of the colour methods, 0 the
  // layer's own, 1 YCbCr, 2 YCbCr2, 3 YCbCr GammaX, 4 RGB GammaX; an RGBA layer works in RGB with
  // its alpha plane enlarged like plane 0. Scratch files are .mat files of the program folder.
  // Ctrl+Break throws the cancel value out of the progress steps unless a method returns a bool;
  // the layer may then be left half built, and scratch files may remain.

  // Every plane enlarged 2^k times by matrix::enlargeDdl; with scratch the planes wait in
  // "temp0.mat", "temp1.mat", ... while one at a time is enlarged. Unless noProgressStart, starts
  // a progress run of 2 x height x (2^k - 1) steps per plane. The mask is resampled by 2^k where
  // the samples land (offsets 0 with center, else 0.5).
  layer& enlargeDdl(int k, int order, float sigma1, float sigma2, bool center, bool halo, bool scratch, int mode,
                    bool noProgressStart);
  // Enlarges a times (a >= 1) by pre-filtering with the pseudo-inverse of the reduction b and
  // interpolating with the enlargement c, then Super Rez on plane 0 (planes 0 to 2 with a YCbCr
  // shortcut, and the alpha plane). The planes wait in "temp10.mat", "temp20.mat", "temp30.mat"
  // ("qtemp10.mat" for the alpha plane). Unknown codes or a factor below 1 change nothing. The
  // mask is resampled by a (offsets 0).
  layer& enlargePseudoInverse(int a, int b, int c, int shortcut, float radius, float amount, const superrez& sr);
  // Every plane reduced a times with the reduction kernel of the code; a size not divisible by a
  // shows "The dimensions of the test image must be exactly divisible by the scale factor" and
  // changes nothing (as do a factor below 1 and an unknown code). The mask is resampled by 1/a
  // (offsets 0).
  layer& shrinkByKernel(int a, int type, float radius, float amount);
  // Enlarges a times (a >= 1) by matrix::enlargeVia2x and refines plane 0 (planes 0 to 2 without
  // a YCbCr shortcut, and the alpha plane) by matrix::refineRoussosMaragos twice, with (iters1,
  // sigma1) and (iters2, sigma2). The planes wait in "temp0.mat" to "temp5.mat" ("qtemp0.mat",
  // "qtemp1.mat" for the alpha plane); none remains. Unknown codes or a factor below 1 change
  // nothing. The mask is resampled by a (offsets 0).
  layer& enlargeRoussosMaragos(int a, int b, int c, int iters1, int iters2, float sigma1, float sigma2, float step,
                               float e1, float e2, float k1, float k2, int interval, float sharpen, int shortcut);
  // Resizes by (sx, sy) with offsets (dx, dy) by linear interpolation on the triangles of each
  // cell, every cell split along the diagonal that the guide plane (1 to 3; another value: the
  // space's lead channel) varies less along; reductions are first blurred with sigma blur/s along
  // the reduced axis. The mask is resampled alike. With scratch the planes wait in "temp1.mat",
  // "temp2.mat", ... One PollProgress per output row and plane; true when cancelled (the layer
  // may then hold planes of two sizes, or none with scratch). A scale not above 0 changes nothing.
  bool resizeTriangulation(float blur, int guide, double sx, double sy, double dx, double dy, bool scratch);
  // Xin Li's edge-directed enlargement by 2^doublings: the Zhao variant when zhao is set (an
  // RGBA layer then shows "Doesn't work with alpha channel! My bad." and is not changed), the
  // plane-by-plane form for an RGBA layer, else the regular path. The mask is enlarged alike.
  layer& enlargeXinLi(float bias, int windowSize, float taper, float normalization, int dominant, int doublings,
                      bool centre, float antialias, bool zhao, bool halo);
  // The regular path: each doubling by xinLiDouble on a copy of the layer; with centre the later
  // doublings work on the image turned by 180 degrees, so that input j lands at 2j + 1.
  layer& enlargeXinLiRegular(float bias, int windowSize, float taper, float normalization, int dominant,
                             int doublings, bool centre, bool halo);
  // One doubling of the source (emptied on the way) into this layer: four neighbour weights per
  // new sample fitted on the guide plane over a window of windowSize^2 samples of the coarser
  // grid and applied to every plane; directional means in the border band. One StepProgress per
  // input row and pass.
  layer& xinLiDouble(layer& source, float bias, int windowSize, float taper, float normalization, int dominant,
                     bool reversed, bool halo);
  // The Zhao variant: each doubling by zhaoDouble.
  layer& enlargeXinLiZhao(float bias, int windowSize, float taper, float normalization, int dominant, int doublings,
                          bool centre, float antialias, bool halo);
  // One doubling: the anchored Lanczos-3 doubling of the source (emptied on the way), then the
  // new samples of the interior re-estimated from twelve weights fitted on the guide plane
  // blurred with sigma antialias. One StepProgress per interior input row and pass.
  layer& zhaoDouble(layer& source, float bias, int windowSize, float taper, float normalization, int dominant,
                    bool turn, float antialias, bool halo);
  // Every plane doubled on its own by matrix::xinLiDouble, doublings times. No progress, no cancel.
  layer& enlargeXinLiByPlane(float bias, int windowSize, int doublings, bool centre);

  // ---- IFS models (resize/ifs_*.cpp) ----
  //
  // `coding` holds the coding parameters of the four model channels Y, Ey, Cb and Cr; the
  // decoding modes are 0 mean and 1 median per channel (`modes` in the same order).

  // Replaces the image by the decode of the model file at a complete path, K times larger, in
  // the layer's colour space (without a mask). Starts its own progress run (Ctrl+Break throws
  // the cancel value). With `scratch` one plane is in memory at a time, the others waiting in
  // this program's own "temp1.mat" to "temp3.mat" (OwnProgramFileName). A model file that cannot
  // be read leaves the layer unchanged.
  layer& openIfs(const std::string& path, int K, int iterations, int yMode, int eyMode, int cbMode, int crMode,
                 bool scratch);
  // Encodes planes 0 to 2 (seen in YCbCr) as a model and writes the model file at a complete
  // path. Starts its own progress run; the layer is back in its colour space however it ends.
  // Parameters that describe no model, or a layer without planes, throw "Problem Saving File".
  layer& saveIfs(const std::string& path, const ifscoding* coding, int sharpening);
  // Replaces the image by the IFS enlargement K times larger, encoded and decoded in memory.
  // Starts no progress run of its own.
  layer& enlargeIfs(const ifscoding* coding, int sharpening, int K, int iterations, const int* modes, bool scratch);

  // ---- Seam carving (resize/seam_*.cpp) ----

  // Marks the selected pixels (with cond the per-channel convention's selection) as avoidance
  // regions: -1e16 in planes 1 and 2; without a selection every avoidance mark is erased
  // (plane 1 = -1e-16) and plane 2 becomes -1e16. markRemoveRegion does the same with plane 0.
  layer& markAvoidRegion(bitmask* sel, bool cond);
  layer& markRemoveRegion(bitmask* sel, bool cond);
  // Carves the layer to a x b pixels by removing or duplicating seams of lowest energy, the
  // marked regions avoided (their energy avoidEnergy) or removed first (removeEnergy). The clean
  // image is taken back from the parked-image file parkedClean (a name of the program folder,
  // when it has the layer's size; "" for none) and that file deleted. type 0 to 11 chooses the energy formula and its colour
  // space; update patches the energy around every removed seam; with blendIterations > 0 each
  // plane is refined towards the neighbour differences of the uncarved one (diagonal: the
  // diagonal neighbours), the region pixels held by weight. A target outside W/2 - 1 to 2W (H
  // likewise), or below 1, shows "Width and height must be between half and twice that of
  // original." and changes nothing. A failure part way (a scratch file that cannot be read:
  // "PROBLEM OPENING FILE!", out of memory) passes on with the layer and the parked image as they
  // were. No progress, no cancel. The caller holds the program folder: a two-stage carving keeps
  // its energy map and difference files there under fixed names.
  layer& seamCarve(int a, int b, float avoidEnergy, float removeEnergy, int type, bool update, int blendIterations,
                   bool diagonal, float weight, const std::string& parkedClean);
  // E (width x height) = the energy formula 0 to 5 of every pixel (0 for other formulas).
  const layer& seamEnergy(matrix& E, int formula) const;
  // After a seam was removed from the index table T of the current W x H image: the energy of
  // the two pixels before and the two after the seam's place in every row (column), taken with
  // the current neighbours; pixels whose uncarved index is set in the region mask keep theirs.
  const layer& updateSeamEnergyColumns(matrix& E, const intvectorarray& T, const intvector& seam,
                                       const bitmask& region, int W, int H, int formula) const;
  const layer& updateSeamEnergyRows(matrix& E, const intvectorarray& T, const intvector& seam,
                                    const bitmask& region, int W, int H, int formula) const;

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
  // The channel-bit rule of farbmanSmooth alone; returns whether the weights come from the
  // logarithm of the planes (the space is not a logarithmic one).
  bool setFarbmanChannels();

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

  // ---- Pyramid fusion weights (multiimage/fusion.cpp) ----

  // V = the fusion weight of this layer's pixels (planes 0 to 2, RGB): A x (the product of the
  // terms in use) + B x contrast + C x saturation + D x exposure, each term in use only when its
  // exponent is not 0 and A or its own coefficient is not 0. N is the contrast measure (read only
  // when that term is in use; with Wc < 0 it holds the 0/1 marks of matrix::markMaximum). S +=
  // V. V and S are sized to the layer when empty (S also zeroed then).
  const layer& fusionWeight(matrix& V, matrix& S, const matrix& N, float Wc, float Ws, float We, float A, float B,
                            float C, float D, float sigma, float mid) const;

  // ---- Tone maps and tone curves (multiimage/tonemap.cpp, multiimage/tonecurves.cpp) ----
  //
  // Each works in RGB stretched to 0..255 and converts back to the layer's colour space at the
  // end (Tone Map 1's redo: to the space Tone Map 1 last saw).

  // Tone Map 1: the log luminance smoothed by the hysteresis base and Farbman smoothing, the
  // luminance compressed against it, the colour put back with the saturation exponent. The
  // luminance, the smoothed log base and the three ratio planes are left in this program's own
  // (OwnProgramFileName) "blswas.a.mat", "blswas.c.mat", "blswas.r.mat", "blswas.g.mat" and
  // "blswas.b.mat" for the redo. Starts a
  // progress run of farbmanIterations1 + hysteresisIterations x haloIterations +
  // farbmanIterations2 steps; a cancel writes no file.
  layer& toneMap1(float contrast, float saturation, float sharpener, int hysteresisIterations,
                  float hysteresisTolerance, int haloIterations, int farbmanIterations1, int farbmanIterations2,
                  float lambda, float alpha, float epsilon, int outlierRadius);
  // The last stage of Tone Map 1 again from its files with new parameters. Nothing before the
  // first Tone Map 1 of the program; a missing or mismatched file throws kProblemOpeningFile and
  // leaves the layer as it was.
  layer& toneMapRedo(float contrast, float saturation, float sharpener, int outlierRadius);
  // Tone Map 2: the gradients of the log luminance's pyramid reshaped (rank equalisation, the
  // preset curve on the magnitudes or on each component), the log luminance rebuilt from them
  // coarse to fine, anchored at its median and maximum, and the colour put back. Starts a progress
  // run of iterations + secondaryIterations x (levels - 1) steps.
  layer& toneMap2(int iterations, int secondaryIterations, float saturation, bool equalize, int preset, float p,
                  bool diagonal, bool magnitudes, int outlierRadius);
  // A tone curve with parameter p: with luminance (and no selection) on the luminance alone,
  // scaled to 0..255, the colour ratios put back with the saturation exponent; otherwise on
  // every processed plane over its channel range (the per-channel convention). With luminance
  // and a selection nothing changes.
  layer& applyToneCurveToLuminance(double (*fn)(double x, double p), double p, bitmask* sel, bool cond,
                                   bool luminance, float saturation);
  // The same with the curve editor's tabulated curve.
  layer& applyCustomCurveToLuminance(const dmatrix& curve, bitmask* sel, bool cond, bool luminance,
                                     float saturation);

  // ---- Hysteresis with artifact reduction (multiimage/hysteresis_artifacts.cpp) ----

  // With combineChannels in RGB, CMY, Log CMY or Log RGB, planes 0 to 2 smoothed together by the
  // colour ball (the directional planes wait in "dr<k>.mat", "dg<k>.mat", "db<k>.mat" of the
  // program folder); otherwise matrix::hysteresisReduceArtifacts on every plane whose channel bit
  // is set (every plane when conditional is off). Starts a progress run of one step per halo
  // iteration. axisWedges as matrix::hysteresisReduceArtifacts; inMemory keeps the directional
  // planes of the colour path in memory instead of the files.
  layer& hysteresisPyramid(float t, int haloIterations, int iterations, bool combineChannels, bool conditional,
                           int border, bool axisWedges = false, bool inMemory = false);

  // ---- Combine Sharpest Features and the Poisson sharpener (multiimage/sharpen.cpp) ----

  // Every plane taking part (channel bit set, or conditional off) becomes the plane rebuilt from
  // the larger of its own and the other layer's diagonal differences at every place, through the
  // pyramid solver (usePyramid) or the single-level one, from the plane itself. Starts a progress
  // run of iterations steps per plane.
  layer& combineSharpestFeatures(const layer& other, int iterations, bool usePyramid, bool conditional);
  // matrix::poissonSharpen on every plane taking part; nothing (no progress run) for iterations 0.
  layer& poissonSharpen(int iterations, float amount, float scaleFactor, bool conditional);

  // ---- Alignment to a template (multiimage/align_template.cpp, multiimage/align_similarity.cpp) ----
  //
  // The template is an image window's alignment template (matrixarray::makeAlignmentTemplate).
  // An empty template changes nothing; one of another size than the layer shows "Improper
  // dimensions!\nImage: %d x %d\nTempl: %d x %d" and changes nothing. Planes 0 to 2 are moved in
  // place (a fourth plane stays); the layer's mask, when it has one, receives the marks of the
  // pixels that read mirrored samples. No progress, no cancel.

  // Whole-pixel shift by the coarse-to-fine search, refined in halving steps while the step exceeds
  // `precision` (below 1), applied by sub-pixel shifts with `passes` back-projection corrections.
  layer& translationalAlign(const matrixarray& alignmentTemplate, float precision, int passes);
  // The similarity found by the coarse-to-fine corner search of `type` (0 rotation, scale and
  // shift; 1 scale and shift; 2 scale only) with error measure `mode`, applied by the Lanczos-3
  // warp with `passes` half-weighted back-projections.
  layer& alignToTemplate(const matrixarray& alignmentTemplate, bool extraAccuracy, int mode, float minScale,
                         float maxScale, float maxShift, int passes, int type);

  // ---- Elastic alignment (multiimage/elastic.cpp) ----
  //
  // Block size b, whole-pixel search radius r, smoothing sigma in blocks (0: none), `passes`
  // back-projection corrections; planes 0 to 2 warped through the shift maps, the layer's mask (for
  // plane 2) marking mirrored reads. No progress, no cancel.

  // The luminance of this layer against template level 0 (size mismatch: the message above).
  layer& elasticAlignToTemplate(const matrixarray& alignmentTemplate, int b, int r, float smoothing, int passes);
  // This layer against another layer of its size on all three channels; nothing when the reference
  // has no pixels or another size.
  layer& elasticAlignLayers(const layer& reference, int b, int r, float smoothing, int passes);
  // The three-channel forms of the field and of its steps (matrix::elasticShiftField).
  const layer& elasticShiftField(const layer& reference, matrix& X, matrix& Y, int r, int b, float smoothing) const;
  const layer& blockShiftSearch(const layer& reference, int r, int b, matrix& X, matrix& Y, matrix& best) const;
  // this = the reference: per block minus the mean of the three channels' correlations with `moved`.
  const layer& updateTileCorrelation(const layer& moved, int b, int dx, int dy, matrix& X, matrix& Y,
                                     matrix& best) const;
  const layer& refineBlockShifts(const layer& reference, int r, int b, matrix& X, matrix& Y, matrix& best) const;

  // ---- Least-absolute-deviations matching (multiimage/ladmatch.cpp) ----

  // For each channel k = 1..3 taking part (enable bit set, or conditional off): the polynomial of
  // `degree` fitted so that bottom ~ P(top) over the pixel set (the pixels strictly between
  // channel k's bounds in the top or the bottom plane when its exclusion is on, joined with the
  // layer's mask), stored in store_k[0 .. degree] and applied to the whole top plane. `sorted` fits
  // the two planes' values in ascending order instead of pixel by pixel. No progress, no cancel.
  layer& ladMatchTo(int degree, const layer& bottom, bool exclude1, float low1, float high1, bool exclude2,
                    float low2, float high2, bool exclude3, float low3, float high3, bool conditional, float epsilon,
                    int iterations, bool sorted, float* store1, float* store2, float* store3);
  // Plane k - 1 = the stored polynomial of channel k, for the channels taking part.
  layer& applyPolynomial(int degree, const float* store1, const float* store2, const float* store3,
                         bool conditional);

  // ---- Seamless cloning (multiimage/clone.cpp) ----

  // Pastes the masked region of the source layer (this layer's size) so that inside it the result
  // follows the source's gradients and at its border joins this layer; every plane. The mask is the
  // given one ANDed in place with the layer's own, or either alone; without any, nothing happens.
  // mode 0 normal, 1 transparent, 2 transparent inner border, 3 and 4: 0 and 2 with light-level
  // compensation. No progress, no cancel, no message.
  layer& seamlessClone(const layer& source, int iterations, float insideWeight, float outsideWeight, int mode,
                       bitmask* selection);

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

  // ---- Net enlargement and training images (resize/nets_enlarge.cpp, resize/nets_data.cpp) ----

  // Every plane in use enlarged through its own copy of the net (neuralnet::enlargePlane, or
  // neuralnet::enlargePlaneAveraged), then the size taken from plane 0. A net of no enlarging
  // shape changes nothing. The selection mask is left as it is.
  layer& enlargeByNet(const neuralnet& net);
  layer& enlargeByNetAveraged(const neuralnet& net);
  // The luminance (and an RGBA layer's alpha) through the net, once or averaged, in YCbCr; the
  // chrominance resized by Lanczos-3 by the net's factor; the layer keeps its colour space.
  layer& enlargeLumaByNet(neuralnet& net, bool averaged);
  // Crops every plane to the largest width and height that are multiples of n, keeping the
  // first columns of the first rows; nothing when both are multiples already (or n < 1).
  layer& cropToMultiple(int n);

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
