// The alignment template (a luminance pyramid of the reference image), the shrink pyramids it
// rests on, and the translational alignment of a layer to it.

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/layer.h"
#include "multiimage/alignment.h"
#include "multiimage/align_common.h"
#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "numeric/progress.h"
#include "numeric/resample.h"

namespace {

// Reduces images to one luminance plane, halves that plane repeatedly into a pyramid, and uses two
// such pyramids to move a layer onto a reference. The reference's pyramid is the template, and its
// level count fixes that of the moving layer, so equal indices hold equal sizes.
// translationalAlign first finds a whole-pixel shift from coarse to fine, then optionally refines
// it on level 0, and only then warps the colour planes. The template must be built beforehand and
// match the layer's size; otherwise the layer stays as it is.
constexpr unsigned kLumaFirstSpaces = 0x6e20000;  // YCbCr, YCbCr GammaX, YCbCr2, YUV, LogYCbCr, LogYCbCr2
constexpr unsigned kValueLastSpaces = 0x1000a00;  // HSV, HSI, HSLogV

// The 12-tap Lanczos-3 kernel that halves the pyramid levels.
const matrix& halvingKernel() {
  static const matrix kernel = [] {
    matrix k;
    k.makeShrinkKernel(2, 3, 0, 0);
    return k;
  }();
  return kernel;
}

}  // namespace

// ---- Luminance planes ---------------------------------------------------------------------------------------------

matrix& LuminanceThroughRgb(const layer& source, matrix& out) {
  out.dim(source.width, source.height);
  // A plane shorter than the pixel count gives an all-zero result instead of a read past its end.
  if (out.mn == 0 || source.planes[0].mn < source.count || source.planes[1].mn < source.count ||
      source.planes[2].mn < source.count)
    return out.zero();
  const float *p0 = source.planes[0].x, *p1 = source.planes[1].x, *p2 = source.planes[2].x;
  // The fourth plane counts only when it is complete; without it the three-channel converter is
  // used.
  const float* p3 = source.channels == 4 && source.planes[3].mn >= source.count ? source.planes[3].x : nullptr;
  // The pixels are converted one at a time, so that the layer itself is never changed.
  const bool rgb = SpaceOf(source.flags) == kSpaceRgb || (p3 ? !source.toRgb4 : !source.toRgb3);
  // When the needed converter is missing, rgb is true and the planes are weighted as they stand.
  // The weights add up to 1, so a grey pixel of 0.5 stays 0.5.
  for (int i = 0; i < out.mn; i++) {
    color3 c{p0[i], p1[i], p2[i]};
    if (!rgb) {
      color3 in = c;
      if (p3)
        source.toRgb4(c, color4{p0[i], p1[i], p2[i], p3[i]});
      else
        source.toRgb3(c, in);
    }
    out.x[i] = static_cast<float>(0.299 * c.x + 0.587 * c.y + 0.114 * c.z);
  }
  return out;
}

// Takes a copy of the plane that already carries brightness, the first or the third depending on
// the space, and converts through RGB only when neither mask matches.
matrix& TemplateLuminance(const layer& source, matrix& out) {
  const unsigned space = SpaceOf(source.flags);
  if (space & kLumaFirstSpaces) return out = source.planes[0];
  if (space & kValueLastSpaces) return out = source.planes[2];
  return LuminanceThroughRgb(source, out);
}

// Only kSpaceYcbcr takes the shortcut here, so the other spaces in TemplateLuminance's masks go
// through the RGB weights instead.
matrix& MovingLuminance(const layer& source, matrix& out) {
  if (SpaceOf(source.flags) == kSpaceYcbcr) return out = source.planes[0];
  return LuminanceThroughRgb(source, out);
}

// ---- Shrink pyramids --------------------------------------------------------------------------------------------------

matrix& matrix::shrinkWithKernel(const matrix& source, const matrix& kernel, int factor) {
  // dim() below reshapes this matrix before the source and kernel are read, so an argument that is
  // this matrix is copied first.
  if (this == &source || this == &kernel) {
    matrix s(source), k(kernel);
    return shrinkWithKernel(s, k, factor);
  }
  if (factor < 1) factor = 1;
  // A centres the kernel on the block of samples it replaces. With L = 12 and factor = 2, A is 5,
  // so output 0 reads samples -5 to 6, whose middle lies between samples 0 and 1.
  const int L = kernel.mn, A = (L - factor) / 2;
  // Integer division drops the remainder: a width of 101 halves to 50.
  const int ow = source.m / factor, oh = source.n / factor;
  dim(ow, oh);
  if (mn == 0) return *this;
  if (L == 0) return zero();
  const float* K = kernel.x;
  // Along rows: the intermediate plane has the output width and the source height.
  matrix t(ow, source.n);
  for (int y = 0; y < source.n; y++) {
    const float* s = source.z[y];
    float* out = t.z[y];
    for (int i = 0; i < ow; i++) {
      const int first = i * factor - A;
      double acc = 0;
      // Only windows that cross an edge pay for mirrored indices; the interior reads the row
      // directly.
      if (first >= 0 && first + L <= source.m) {
        for (int k = 0; k < L; k++) acc += static_cast<double>(K[k]) * s[first + k];
      } else {
        for (int k = 0; k < L; k++) acc += static_cast<double>(K[k]) * s[MirrorIndex(first + k, source.m)];
      }
      out[i] = static_cast<float>(acc);
    }
  }
  // Along columns, a whole row at a time.
  std::vector<double> acc(static_cast<std::size_t>(ow));
  for (int i = 0; i < oh; i++) {
    std::fill(acc.begin(), acc.end(), 0.0);
    const int first = i * factor - A;
    for (int k = 0; k < L; k++) {
      const double w = K[k];
      // Rows above and below the plane are mirrored too. Adding whole rows keeps the reads in
      // memory order, and the sums stay in double until the output row is stored.
      const float* r = t.z[MirrorIndex(first + k, t.n)];
      for (int j = 0; j < ow; j++) acc[static_cast<std::size_t>(j)] += w * r[j];
    }
    float* out = z[i];
    for (int j = 0; j < ow; j++) out[j] = static_cast<float>(acc[static_cast<std::size_t>(j)]);
  }
  return *this;
}

matrixarray& matrixarray::buildShrinkPyramid(const matrix& plane, int levels, const matrix& kernel) {
  if (levels < 0) levels = 0;
  resize(levels);
  if (levels == 0) return *this;
  items[0] = plane;
  items[0].dim(plane.m, plane.n);
  // Each level is made from the one before it, so the levels must be filled in ascending order.
  for (int k = 1; k < levels; k++) items[k].shrinkWithKernel(items[k - 1], kernel, 2);
  return *this;
}

matrixarray& matrixarray::makeAlignmentTemplate(int minimumDimension, const layer& source) {
  if (source.count == 0) return clear();
  // Counts levels until the shorter side is no larger than minimumDimension. With 1000 and a
  // minimum of 100 the sides run 1000, 500, 250, 125, 62, which gives 5 levels.
  int d = std::min(source.width, source.height), levels = 1;
  // Halvings stop at a single sample, whatever the minimum dimension asks for.
  while (minimumDimension < d && d > 1) {
    d /= 2;
    levels++;
  }
  matrix luminance;
  TemplateLuminance(source, luminance);
  return buildShrinkPyramid(luminance, levels, halvingKernel());
}

matrixarray& matrixarray::makeLuminancePyramid(const layer& source, int levels) {
  // Without a given level count, halving goes on until the shorter side is 16 or less: 100, 50,
  // 25, 12 makes 4 levels.
  if (levels <= 0) {
    int d = std::min(source.width, source.height);
    levels = 1;
    while (d > 16) {
      d /= 2;
      levels++;
    }
  }
  matrix luminance;
  MovingLuminance(source, luminance);
  return buildShrinkPyramid(luminance, levels, halvingKernel());
}

// ---- Translational alignment --------------------------------------------------------------------------------------

bool TemplateFits(const layer& image, const matrixarray& alignmentTemplate) {
  // Level 0 has the full size of the reference. It is read without a check, so the caller must
  // rule out an empty template first.
  const matrix& t = alignmentTemplate.items[0];
  if (t.m == image.width && t.n == image.height) return true;
  ShowMessage(FormatText(kImproperDimensions, image.width, image.height, t.m, t.n));
  return false;
}

// Returns the layer's own mask only when it covers exactly the layer's pixels, and null otherwise.
bitmask* SelectionToMark(layer& image) {
  return image.hasMask() && image.mask.count == image.count && image.count > 0 ? &image.mask : nullptr;
}

layer& layer::translationalAlign(const matrixarray& alignmentTemplate, float precision, int passes) {
  if (alignmentTemplate.count == 0 || !TemplateFits(*this, alignmentTemplate)) return *this;
  if (count == 0) return *this;
  const matrix& coarsest = alignmentTemplate.items[alignmentTemplate.count - 1];
  // The search limit is 0.4 of the coarsest level's shorter side, in pixels of that level: 62
  // gives 24.
  const int r = static_cast<int>(0.4 * std::min(coarsest.m, coarsest.n));

  matrixarray P;
  P.makeLuminancePyramid(*this, alignmentTemplate.count);
  int dx = 0, dy = 0;
  P.searchShiftCoarseToFine(alignmentTemplate, dx, dy, r);
  // The warps take the negated search result, so dx = 3 becomes sx = -3.
  float sx = static_cast<float>(-dx), sy = static_cast<float>(-dy);

  if (precision < 1) {
    // The pixels that the whole-pixel shift leaves without a source take no part.
    bitmask border(width, height);
    // One of each pair of widths is zero: dx = 3 passes 0 and 3, dx = -3 passes 3 and 0.
    border.setBorder(dx < 0 ? -dx : 0, dx > 0 ? dx : 0, dy < 0 ? -dy : 0, dy > 0 ? dy : 0);
    matrix steps(3, 1);
    steps.parseList("-0.5,0,0.5");
    float best = 0;
    P.items[0].refineShiftSubpixel(steps, alignmentTemplate.items[0], sx, sy, best, &border, true);
    // Steps finer than a thousandth of a pixel change nothing the warps can show.
    while (steps.x[2] > precision && steps.x[2] >= 2e-3f) {
      steps.scale(0.5f);
      P.items[0].refineShiftSubpixel(steps, alignmentTemplate.items[0], sx, sy, best, &border, false);
    }
  }

  bitmask* marks = SelectionToMark(*this);
  const bool whole = sx == std::floor(sx) && sy == std::floor(sy);
  matrix t, S, B, diff;
  for (int k = 0; k < 3; k++) {
    matrix& plane = planes[k];
    // The mask goes along with the third plane only, so each axis warp receives it once and not
    // once per plane.
    bitmask* m = k == 2 ? marks : nullptr;
    if (!whole) S = plane;
    t.shiftSubpixelY(plane, sy, m);
    plane.shiftSubpixelX(t, sx, m);
    // A whole-pixel shift needs no correction, and S was not filled for it.
    if (whole) continue;
    // Each pass warps the result back, compares it with the untouched original S, and adds the
    // difference warped forward, to win back detail lost to interpolation.
    for (int pass = 0; pass < passes; pass++) {
      t.shiftSubpixelY(plane, -sy, nullptr);
      B.shiftSubpixelX(t, -sx, nullptr);
      diff = S;
      diff.subtract(B);
      t.shiftSubpixelY(diff, sy, nullptr);
      B.shiftSubpixelX(t, sx, nullptr);
      plane.add(B);
    }
  }
  return *this;
}
