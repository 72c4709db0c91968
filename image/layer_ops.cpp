// Point and geometric operations of `layer`, and the matrix helpers of the layer commands.

#include <algorithm>
#include <cmath>
#include <cstring>

#include <vector>

#include "image/layer.h"
#include "numeric/bitrows.h"
#include "numeric/containers.h"
#include "numeric/parallel_rows.h"
#include "numeric/progress.h"
#include "numeric/resample.h"
#include "numeric/sort.h"
#include "numeric/warp.h"

// ---- Windows of a layer's planes ----------------------------------------------------------------------

matrixarray& matrixarray::cropChannels(const layer& source, int x0, int y0) {
  if (count != 3) {
    ShowMessage("Nonconformable 2");
    return *this;
  }
  for (int i = 0; i < 3; i++) items[i].cropMirrored(source.planes[i], x0, y0);
  return *this;
}

namespace {

float component(const color4& c, int i) {
  switch (i) {
    case 0: return c.x;
    case 1: return c.y;
    case 2: return c.z;
    default: return c.w;
  }
}

void setComponent(color4& c, int i, float v) {
  switch (i) {
    case 0: c.x = v; break;
    case 1: c.y = v; break;
    case 2: c.z = v; break;
    default: c.w = v; break;
  }
}

// The stride of a 24-bit row of w pixels: 3w bytes padded to a multiple of 4.
std::ptrdiff_t bgrStride(int w) { return (3 * static_cast<std::ptrdiff_t>(w) + 3) & ~std::ptrdiff_t(3); }

void fillPlane(matrix& p, float v, const bitmask* s) {
  if (!s) {
    p.fill(v);
    return;
  }
  ForEachSelected(s, p.mn, [&](int i) { p.x[i] = v; });
}

// x = a x + b over the selection (the whole plane without one).
void mapPlane(matrix& p, float a, float b, const bitmask* s) {
  if (s)
    p.linearMapMasked(a, b, s);
  else
    p.linearMapNoMask(a, b);
}

// x += a X over the selection; the whole-plane operations where there is none.
void addScaledPlane(matrix& p, float a, const matrix& X, const bitmask* s) {
  int count = std::min(p.mn, X.mn);
  if (!s) {
    if (a == 1)
      p.add(X);
    else if (a == -1)
      p.subtract(X);
    else
      p.addScaled(a, X);
    return;
  }
  const double da = a;
  ForEachSelected(s, count, [&](int i) { p.x[i] = static_cast<float>(p.x[i] + da * X.x[i]); });
}

// The w x h rectangle at (x0, y0) of the source mask copied row by row to (dx, dy) of dst.
void copyMaskBits(bitmask& dst, const bitmask& src, int x0, int y0, int w, int h, int dx, int dy) {
  if (w <= 0) return;
  for (int y = 0; y < h; y++) {
    std::size_t from = static_cast<std::size_t>(x0) + static_cast<std::size_t>(y0 + y) * src.width;
    std::size_t to = static_cast<std::size_t>(dx) + static_cast<std::size_t>(dy + y) * dst.width;
    bitrows::copyBits(dst.bits, to, src.bits, static_cast<std::size_t>(src.words), from, static_cast<std::size_t>(w));
  }
}

// The layer's planes in use and its mask grown to W x H with the old contents at the lower-left
// corner; new pixels take fill[i], new mask bits are clear. `planeCount` planes are enlarged.
void growCanvas(layer& L, int W, int H, int planeCount, const float fill[4]) {
  if (L.width == W && L.height == H) return;
  for (int i = 0; i < planeCount; i++) {
    matrix grown(W, H);
    grown.fill(fill[i]);
    const matrix& old = L.planes[i];
    int w = std::min(old.m, W), h = std::min(old.n, H);
    for (int y = 0; y < h; y++) std::memcpy(grown.z[y], old.z[y], sizeof(float) * static_cast<std::size_t>(w));
    L.planes[i].swapWith(grown);
  }
  if (L.hasMask()) {
    bitmask old(L.mask);
    L.mask.release();
    L.mask.dim(W, H);
    L.mask.clearAll();
    copyMaskBits(L.mask, old, 0, 0, std::min(old.width, W), std::min(old.height, H), 0, 0);
  }
  L.syncViews();
  L.width = W;
  L.height = H;
  L.count = W * H;
}

}  // namespace

// ---- Point operations -----------------------------------------------------------------------------------

layer& layer::fill(float v, bitmask* sel, bool cond) {
  forEachChannel(sel, cond, [&](matrix& p, int, const bitmask* s) { fillPlane(p, v, s); });
  return *this;
}

layer& layer::scale(float a, bitmask* sel, bool cond) {
  forEachChannel(sel, cond, [&](matrix& p, int, const bitmask* s) {
    if (s)
      p.linearMapMasked(a, 0, s);
    else
      p.scale(a);
  });
  return *this;
}

layer& layer::scaleAll(float a) {
  for (int i = 0; i < channels; i++) planes[i].scale(a);
  return *this;
}

layer& layer::addConstant(float x, bitmask* sel, bool cond) {
  float lo[4], hi[4];
  channelRanges(lo, hi);
  forEachChannel(sel, cond, [&](matrix& p, int i, const bitmask* s) {
    float c = x * (hi[i] - lo[i]);
    if (s)
      p.linearMapMasked(1, c, s);
    else
      p.addConstant(c);
  });
  return *this;
}

layer& layer::gamma(float g, bitmask* sel, bool cond) {
  float lo[4], hi[4];
  channelRanges(lo, hi);
  forEachChannel(sel, cond, [&](matrix& p, int i, const bitmask* s) { p.applyGamma(g, lo[i], hi[i], s); });
  return *this;
}

layer& layer::negative(bitmask* sel, bool cond) {
  float lo[4], hi[4];
  channelRanges(lo, hi);
  forEachChannel(sel, cond, [&](matrix& p, int i, const bitmask* s) { p.subtractFromConstant(hi[i], s); });
  return *this;
}

layer& layer::clipNegative(bool cond) {
  for (int i = 0; i < channels; i++)
    if (channelProcessed(i, cond)) planes[i].clampNegative();
  return *this;
}

layer& layer::setColor(const color4& c, bitmask* sel, bool cond, bool addToMask) {
  const bitmask* s;
  if (addToMask) {
    if (sel) {
      if (!hasMask()) clearMask();
      mask.orWith(*sel);
    }
    s = sel;
  } else {
    s = channelSelection(sel, cond);
  }
  for (int i = 0; i < channels; i++)
    if (channelProcessed(i, cond)) fillPlane(planes[i], component(c, i), s);
  return *this;
}

layer& layer::addColor(float x, const color4& c, bitmask* sel, bool cond) {
  forEachChannel(sel, cond, [&](matrix& p, int i, const bitmask* s) {
    float v = x * component(c, i);
    if (s)
      p.linearMapMasked(1, v, s);
    else
      p.addConstant(v);
  });
  return *this;
}

layer& layer::interpolateColor(float x, const color4& c, bitmask* sel, bool cond) {
  forEachChannel(sel, cond,
                 [&](matrix& p, int i, const bitmask* s) { mapPlane(p, 1 - x, x * component(c, i), s); });
  return *this;
}

layer& layer::gradientFill(const color4& c, float x1, float y1, const color4& d, float x2, float y2,
                           bitmask* sel, bool cond) {
  if (x1 == x2 && y1 == y2) return *this;
  float ax = std::trunc(x1), ay = std::trunc(y1), bx = std::trunc(x2), by = std::trunc(y2);
  forEachChannel(sel, cond, [&](matrix& p, int i, const bitmask* s) {
    p.fillRamp(component(c, i), ax, ay, component(d, i), bx, by, s);
  });
  return *this;
}

layer& layer::blur3x3() {
  matrix scratch;
  for (int i = 0; i < channels; i++) {
    if (!(flags & (1u << i))) continue;
    matrix& p = planes[i];
    const int m = p.m, n = p.n;
    if (p.mn == 0) continue;
    // Along columns into the scratch plane: row y from rows y - 1, y, y + 1.
    scratch.dim(m, n);
    std::memcpy(scratch.z[0], p.z[0], sizeof(float) * static_cast<std::size_t>(m));
    if (n > 1) std::memcpy(scratch.z[n - 1], p.z[n - 1], sizeof(float) * static_cast<std::size_t>(m));
    // Rows are independent in both passes: chunks of rows run on all threads.
    ParallelRows(1, n - 1, 4.0 * m, [&](long y0, long y1) {
      for (long y = y0; y < y1; y++) {
        const float *a = p.z[y - 1], *b = p.z[y], *c = p.z[y + 1];
        float* out = scratch.z[y];
        for (int x = 0; x < m; x++) out[x] = static_cast<float>((static_cast<double>(a[x]) + b[x] + c[x]) / 3);
      }
    });
    // Along rows back into the plane.
    ParallelRows(0, n, 4.0 * m, [&](long y0, long y1) {
      for (long y = y0; y < y1; y++) {
        const float* s = scratch.z[y];
        float* out = p.z[y];
        out[0] = s[0];
        for (int x = 1; x < m - 1; x++)
          out[x] = static_cast<float>((static_cast<double>(s[x - 1]) + s[x] + s[x + 1]) / 3);
        out[m - 1] = s[m - 1];
      }
    });
  }
  return *this;
}

// ---- Operations with another layer ---------------------------------------------------------------------

layer& layer::copyChannels(const layer& other, bitmask* sel, bool cond) {
  forEachChannel(sel, cond, [&](matrix& p, int i, const bitmask* s) {
    const matrix& X = other.planes[i];
    int count = std::min(p.mn, X.mn);
    if (!s) {
      if (count) std::memcpy(p.x, X.x, sizeof(float) * static_cast<std::size_t>(count));
      return;
    }
    ForEachSelected(s, count, [&](int k) { p.x[k] = X.x[k]; });
  });
  return *this;
}

layer& layer::addLayer(const layer& other, bitmask* sel, bool cond) {
  forEachChannel(sel, cond, [&](matrix& p, int i, const bitmask* s) { addScaledPlane(p, 1, other.planes[i], s); });
  return *this;
}

layer& layer::subtractLayer(const layer& other, bitmask* sel, bool cond) {
  forEachChannel(sel, cond, [&](matrix& p, int i, const bitmask* s) { addScaledPlane(p, -1, other.planes[i], s); });
  return *this;
}

layer& layer::addScaled(float a, const layer& other, bitmask* sel, bool cond) {
  if (a == 1) return addLayer(other, sel, cond);
  if (a == -1) return subtractLayer(other, sel, cond);
  forEachChannel(sel, cond, [&](matrix& p, int i, const bitmask* s) { addScaledPlane(p, a, other.planes[i], s); });
  return *this;
}

layer& layer::minWith(const layer& other, bitmask* sel, bool cond) {
  forEachChannel(sel, cond, [&](matrix& p, int i, const bitmask* s) { p.minWith(other.planes[i], s); });
  return *this;
}

layer& layer::maxWith(const layer& other, bitmask* sel, bool cond) {
  forEachChannel(sel, cond, [&](matrix& p, int i, const bitmask* s) { p.maxWith(other.planes[i], s); });
  return *this;
}

layer& layer::add(const layer& other) {
  for (int i = 0; i < channels; i++) planes[i].add(other.planes[i]);
  return *this;
}

layer& layer::interpolate(float a, const layer& other, bitmask* sel, bool cond, bool stretch, float r) {
  forEachChannel(sel, cond, [&](matrix& p, int i, const bitmask* s) { p.blend(a, other.planes[i], s); });
  if (stretch) scaleToByteRange(r, 0.01f, 0.99f);
  return *this;
}

layer& layer::maskGreaterThan(const layer& other, bool cond) {
  clearMask();
  for (int i = 0; i < channels; i++)
    if (channelProcessed(i, cond)) mask.orGreater(planes[i], other.planes[i]);
  return *this;
}

layer& layer::maskLessThan(const layer& other, bool cond) {
  clearMask();
  for (int i = 0; i < channels; i++)
    if (channelProcessed(i, cond)) mask.orGreater(other.planes[i], planes[i]);
  return *this;
}

layer& layer::colorTransform(const layer& source, const dmatrix& M, bool transposed) {
  reformat(source.width, source.height, source.flags);
  if (channels < 3 || source.channels < 3 || M.m < 3 || M.n < 3) return *this;
  // Row r of the applied matrix: M's row r, or M's column r when transposed.
  double a[3][3];
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) a[r][c] = transposed ? M.z[c][r] : M.z[r][c];
  const float *s0 = source.planes[0].x, *s1 = source.planes[1].x, *s2 = source.planes[2].x;
  float *d0 = planes[0].x, *d1 = planes[1].x, *d2 = planes[2].x;
  for (int i = 0; i < count; i++) {
    double p0 = s0[i], p1 = s1[i], p2 = s2[i];
    d0[i] = static_cast<float>(a[0][0] * p0 + a[0][1] * p1 + a[0][2] * p2);
    d1[i] = static_cast<float>(a[1][0] * p0 + a[1][1] * p1 + a[1][2] * p2);
    d2[i] = static_cast<float>(a[2][0] * p0 + a[2][1] * p1 + a[2][2] * p2);
  }
  return *this;
}

// ---- Colour statistics of a selection -----------------------------------------------------------------

color4 layer::averageColor(bitmask* sel, bool cond) {
  color4 c;
  forEachChannel(sel, cond, [&](matrix& p, int i, const bitmask* s) {
    setComponent(c, i, static_cast<float>(p.mean(s)));
  });
  return c;
}

color4 layer::medianColor(bitmask* sel, bool cond) {
  color4 c;
  forEachChannel(sel, cond, [&](matrix& p, int i, const bitmask* s) { setComponent(c, i, p.medianMasked(s)); });
  return c;
}

color4 layer::wmmrColor(bitmask* sel, bool cond) {
  color4 c;
  forEachChannel(sel, cond, [&](matrix& p, int i, const bitmask* s) { setComponent(c, i, p.wmmrMasked(s)); });
  return c;
}

// ---- Masks from the pixel values ---------------------------------------------------------------------

layer& layer::maskByColor(const color4& reference, float t, int metric) {
  if (!hasMask()) clearMask();
  float lo[4], hi[4];
  channelRanges(lo, hi);
  int chosen[4], k = 0;
  float ref[4], w[4];
  for (int i = 0; i < channels && i < 4; i++) {
    if (!(flags & (1u << i))) continue;
    float range = hi[i] - lo[i];
    chosen[k] = i;
    ref[k] = component(reference, i);
    w[k] = range > 0 ? 1 / range : 1e16f;
    k++;
  }
  auto P = [&](int j) -> const matrix& { return planes[chosen[j]]; };
  switch (k) {
    case 1: mask.selectByValue(P(0), ref[0], w[0], t); break;
    case 2: mask.selectByColor2(P(0), ref[0], w[0], P(1), ref[1], w[1], t, metric); break;
    case 3: mask.selectByColor(P(0), ref[0], w[0], P(1), ref[1], w[1], P(2), ref[2], w[2], t, metric); break;
    case 4:
      mask.selectByColor4(P(0), ref[0], w[0], P(1), ref[1], w[1], P(2), ref[2], w[2], P(3), ref[3], w[3], t,
                          metric);
      break;
    default: break;
  }
  return *this;
}

layer& layer::maskByEdges(float t, bool cond, int detector, float b, bool c) {
  // The detectors add bits to the layer's mask, so a layer without one gets a cleared one.
  clearMask();
  for (int i = 0; i < channels; i++) {
    if (!channelProcessed(i, cond)) continue;
    switch (detector) {
      case 0: planes[i].sobelMagnitude(t, &mask); break;
      case 1: planes[i].prewittMagnitude(t, &mask); break;
      case 2: planes[i].zeroCrossingEdges(b, t, &mask, c); break;
      default: break;
    }
  }
  return *this;
}

// ---- Geometric operations --------------------------------------------------------------------------------

layer& layer::flipHorizontal() {
  for (int i = 0; i < channels; i++) planes[i].flipHorizontal();
  if (hasMask()) mask.flipHorizontal();
  return *this;
}

layer& layer::flipVertical() {
  for (int i = 0; i < channels; i++) planes[i].flipVertical();
  if (hasMask()) mask.flipVertical();
  return *this;
}

layer& layer::shift(int dx, int dy) {
  for (int i = 0; i < channels; i++) planes[i].circularShift(dx, dy);
  if (hasMask()) mask.shift(dx, dy);
  return *this;
}

layer& layer::rotate90() {
  // rotateQuarterFrom: new (x', y') = old (y', height - 1 - x'), that is old (x, y) goes to
  // (height - 1 - y, x).
  for (int i = 0; i < channels; i++) planes[i].rotateQuarterFrom(planes[i]);
  if (hasMask()) {
    bitmask old(mask);
    mask.dim(old.height, old.width);
    mask.clearAll();
    for (int y = 0; y < old.height; y++)
      for (int x = 0; x < old.width; x++)
        if (old.get(x, y)) mask.set(old.height - 1 - y, x, true);
  }
  std::swap(width, height);
  pointViews();
  return *this;
}

layer& layer::crop(int x, int y, int w, int h) {
  // The rectangle may reach the last column and the top row: a rubber band drawn to the
  // picture's edge crops at that edge.
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || w > width - x || h > height - y) return *this;
  for (int i = 0; i < channels; i++) planes[i].crop(x, y, w, h);
  if (hasMask()) {
    bitmask old(mask);
    mask.release();
    mask.dim(w, h);
    mask.clearAll();
    copyMaskBits(mask, old, x, y, w, h, 0, 0);
  }
  width = w;
  height = h;
  count = w * h;
  pointViews();
  return *this;
}

layer& layer::pasteAt(int x, int y, const layer& other) {
  for (int i = 0; i < channels; i++) planes[i].pasteBottomUp(x, y, other.planes[i]);
  return *this;
}

layer& layer::matchCanvas(layer& other, const color3& fillRgb) {
  float f[4] = {0, 0, 0, 0};
  if (channels == 4 && fromRgb4) {
    color4 c;
    fromRgb4(c, fillRgb);
    f[0] = c.x, f[1] = c.y, f[2] = c.z, f[3] = c.w;
  } else if (fromRgb3) {
    color3 c;
    fromRgb3(c, fillRgb);
    f[0] = c.x, f[1] = c.y, f[2] = c.z;
  }
  const int W = std::max(width, other.width), H = std::max(height, other.height);
  growCanvas(*this, W, H, channels, f);
  growCanvas(other, W, H, other.channels, f);
  return *this;
}

layer& layer::rotateShift(float angleDegrees, float dx, float dy, bool inverse, int passes) {
  if (count == 0) return *this;
  const float cx = (width - 1) / 2.0f, cy = (height - 1) / 2.0f;
  phasetable table;
  table.makeLanczos3(1000);
  const float r = static_cast<float>(angleDegrees * 0.017453292519943295);
  matrix F, B;
  F.setRotateShift(cx, cy, r, dx, dy);
  B.setShiftRotate(cx, cy, -r, -dx, -dy);
  const matrix& forward = inverse ? B : F;
  const matrix& backward = inverse ? F : B;
  auto warp = [&table](matrix& out, const matrix& in, const matrix& t, bitmask* m) {
    out.warpSimilarity(in, t, table, m);
  };
  for (int i = 0; i < 3 && i < channels; i++) {
    // The warp of plane 2 marks in the mask the pixels whose interpolation reached outside.
    WarpRefined(planes[i], forward, backward, passes, i == 2 && hasMask() ? &mask : nullptr, warp);
  }
  pointViews();
  return *this;
}

bool layer::resampleInto(const layer& source, const matrix& wx, const matrix& wy, bool showProgress,
                         bool startProgress) {
  if (startProgress) StartProgress(3.0f * static_cast<float>(wx.n + wy.n));
  if (!showProgress) SuspendProgress();
  // The planes are resampled aside and take their place together, so that a cancel leaves this
  // layer whole. resampleSeparable takes no steps itself: the steps of its output columns and
  // rows are counted after each plane.
  matrix result[4];
  try {
    for (int i = 0; i < channels; i++) {
      result[i].resampleSeparable(source.planes[i], wx, wy, false);
      for (int k = 0; k < wx.n + wy.n; k++) StepProgress();
    }
  } catch (...) {
    ResumeProgress();
    throw;
  }
  ResumeProgress();
  for (int i = 0; i < channels; i++) planes[i].swapWith(result[i]);
  syncViews();
  return false;
}

// ---- Conversions and measures ------------------------------------------------------------------------

layer& layer::fromBgr24(const std::uint8_t* topRow) {
  if (count == 0 || channels < 3) return *this;
  const std::ptrdiff_t stride = bgrStride(width);
  const bool rgb = channels == 3 && fromRgb3 == colorconv::rgbFromRgb;
  // Rows on all threads: a pixel is a conversion from RGB, or for an RGB layer a plain copy.
  ParallelRows(0, height, (rgb ? 4.0 : 32.0) * width, [&](long y0, long y1) {
    for (int y = static_cast<int>(y0); y < y1; y++) {
      const std::uint8_t* px = topRow - (height - 1 - y) * stride;
      float *p0 = planes[0].z[y], *p1 = planes[1].z[y], *p2 = planes[2].z[y];
      if (rgb) {
        for (int x = 0; x < width; x++, px += 3) p0[x] = px[2], p1[x] = px[1], p2[x] = px[0];
        continue;
      }
      for (int x = 0; x < width; x++, px += 3) {
        const color3 c{static_cast<float>(px[2]), static_cast<float>(px[1]), static_cast<float>(px[0])};
        if (channels == 3 && fromRgb3) {
          color3 out;
          fromRgb3(out, c);
          p0[x] = out.x, p1[x] = out.y, p2[x] = out.z;
        } else if (channels == 4 && fromRgb4) {
          color4 out;
          fromRgb4(out, c);
          p0[x] = out.x, p1[x] = out.y, p2[x] = out.z;
          planes[3].z[y][x] = out.w;
        }
      }
    }
  });
  return *this;
}

const layer& layer::renderBgr24Direct(std::uint8_t* topRow, const bitmask* onlyWhere) const {
  if (count == 0 || channels < 3) return *this;
  const std::ptrdiff_t stride = bgrStride(width);
  auto render = [&](int i, int x, int y) {
    float r = std::max(planes[0].x[i], 0.0f), g = std::max(planes[1].x[i], 0.0f), b = std::max(planes[2].x[i], 0.0f);
    float m = std::max({r, g, b});
    float f = m > 255 ? 255 / m : 1.0f;  // a pixel over 255 is scaled by its largest value
    std::uint8_t* px = topRow - (height - 1 - y) * stride + 3 * x;
    px[0] = static_cast<std::uint8_t>(static_cast<int>(b * f + 0.5f));
    px[1] = static_cast<std::uint8_t>(static_cast<int>(g * f + 0.5f));
    px[2] = static_cast<std::uint8_t>(static_cast<int>(r * f + 0.5f));
  };
  // Pixels on all threads: whole rows, or words of 32 mask bits.
  if (onlyWhere) {
    ParallelRows(0, (count + 31) / 32, 32 * 8, [&](long w0, long w1) {
      ForEachSelectedIn(onlyWhere, static_cast<int>(w0 * 32), static_cast<int>(std::min<long>(count, w1 * 32)),
                        [&](int i) { render(i, i % width, i / width); });
    });
  } else {
    ParallelRows(0, height, 8.0 * width, [&](long y0, long y1) {
      for (int y = static_cast<int>(y0), i = y * width; y < y1; y++)
        for (int x = 0; x < width; x++, i++) render(i, x, y);
    });
  }
  return *this;
}

float layer::rgbRange() {
  const unsigned saved = flags;
  toColorSpace(kSpaceRgb);
  float lo = 1e16f, hi = -1e16f;
  for (int i = 0; i < 3 && i < channels; i++) planes[i].minMax(lo, hi, false);
  toColorSpace(saved);
  return hi - lo;
}

layer& layer::swapRedBlue() {
  const unsigned saved = flags;
  const bool converted = SpaceOf(flags) != kSpaceRgb;
  if (converted) toColorSpace(kSpaceRgb);
  if (channels >= 3) planes[0].swapWith(planes[2]);
  pointViews();
  if (converted) toColorSpace(saved);
  return *this;
}

layer& layer::scaleToByteRange(float r, float b, float c) {
  const unsigned saved = flags;
  toColorSpace(kSpaceRgb);
  if (count == 0 || channels < 3) {
    toColorSpace(saved);
    return *this;
  }
  const float *R = planes[0].x, *G = planes[1].x, *B = planes[2].x;
  float lo = 1e16f, hi = -1e16f;
  if (r == 0) {
    for (int i = 0; i < 3; i++) planes[i].minMax(lo, hi, false);
  } else {
    const int n = count;
    std::vector<float> low(static_cast<std::size_t>(n)), high(static_cast<std::size_t>(n));
    for (int k = 0; k < n; k++) {
      low[static_cast<std::size_t>(k)] = std::min({R[k], G[k], B[k]});
      high[static_cast<std::size_t>(k)] = std::max({R[k], G[k], B[k]});
    }
    int i = static_cast<int>((n - 1) * b), j = static_cast<int>((n - 1) * c);
    i = std::clamp(i, 0, n - 1);
    j = std::clamp(j, 0, n - 1);
    // The black point is the value of rank i among the darkest components, the white point that
    // of rank j among the brightest: order statistics, found without sorting.
    {
      std::vector<float> order(low);
      std::nth_element(order.begin(), order.begin() + i, order.end());
      lo = order[static_cast<std::size_t>(i)];
      order = high;
      std::nth_element(order.begin(), order.begin() + j, order.end());
      hi = order[static_cast<std::size_t>(j)];
    }
    if (r >= 1) {
      // The pixels at and beyond the black and white points, ties included, are smoothed by a
      // disc median in a copy; the points become the extremes of the smoothed copy.
      bitmask extremes(width, height);
      extremes.clearAll();
      for (int k = 0; k < n; k++)
        if (low[static_cast<std::size_t>(k)] <= lo || high[static_cast<std::size_t>(k)] >= hi) extremes.setAt(k, true);
      lo = 1e16f;
      hi = -1e16f;
      try {
        for (int p = 0; p < 3; p++) {
          matrix smoothed(planes[p]);
          smoothed.medianFilterDisc(static_cast<int>(r), &extremes, false);
          smoothed.minMax(lo, hi, false);
        }
      } catch (...) {
        toColorSpace(saved);  // a cancel leaves the layer in its own space
        throw;
      }
    }
  }
  // A constant image has no finite stretch and is left as it is.
  if (hi > lo) {
    float g = 255 / (hi - lo);
    for (int p = 0; p < 3; p++) planes[p].linearMapNoMask(g, -lo * g);
  }
  toColorSpace(saved);
  return *this;
}

// ---- Fields and windowed similarity --------------------------------------------------------------------

matrix& matrix::deinterlace(matrix& even, matrix& odd) {
  even.dim(m, (n + 1) / 2);
  odd.dim(m, n / 2);
  const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(m);
  for (int y = 0; y < n; y++) std::memcpy(y % 2 ? odd.z[y / 2] : even.z[y / 2], z[y], bytes);
  return *this;
}

matrix& matrix::interlace(const matrix& even, const matrix& odd) {
  if (&even == this || &odd == this) {
    matrix e(even), o(odd);
    return interlace(e, o);
  }
  dim(even.m, even.n + odd.n);
  const int w = std::min(even.m, odd.m);
  for (int y = 0; y < n; y++) {
    if (y % 2 == 0 && y / 2 < even.n) {
      std::memcpy(z[y], even.z[y / 2], sizeof(float) * static_cast<std::size_t>(m));
    } else if (y % 2 == 1 && y / 2 < odd.n) {
      std::memcpy(z[y], odd.z[y / 2], sizeof(float) * static_cast<std::size_t>(w));
    } else {
      // More rows in one field than the other leaves the rest of the plane at 0.
      std::memset(z[y], 0, sizeof(float) * static_cast<std::size_t>(m));
    }
  }
  return *this;
}

double matrix::windowedSimilarity(const matrix& other, double C1, double C2, float sigma, int k, int left,
                                  int right, int bottom, int top) {
  if (other.m != m || other.n != n) return 0;
  const int x0 = std::max(0, left), x1 = m - std::max(0, right);
  const int y0 = std::max(0, bottom), y1 = n - std::max(0, top);
  if (x1 <= x0 || y1 <= y0) return 0;
  // The isotropic Gaussian window is the product of one 1-D profile along each axis: its column
  // sums. The local weighted sums are formed along columns, then along rows, with whole-sample
  // mirrored coordinates.
  matrix window;
  window.makeAnisotropicGaussian(sigma, sigma, 0, k);
  const int s = window.m, h = s / 2;
  std::vector<double> g(static_cast<std::size_t>(s), 0.0);
  for (int j = 0; j < window.n; j++)
    for (int i = 0; i < s; i++) g[static_cast<std::size_t>(i)] += window.z[j][i];
  // Per column of the current row of positions: the column sums of a, b, a*a, b*b and a*b.
  std::vector<double> col(5 * static_cast<std::size_t>(m));
  double total = 0;
  for (int y = y0; y < y1; y++) {
    StepProgress();
    std::fill(col.begin(), col.end(), 0.0);
    for (int t = 0; t < s; t++) {
      int row = MirrorIndex(y + t - h, n);
      const float *a = z[row], *b = other.z[row];
      double w = g[static_cast<std::size_t>(t)];
      for (int x = 0; x < m; x++) {
        double va = a[x], vb = b[x];
        double* c = &col[5 * static_cast<std::size_t>(x)];
        c[0] += w * va;
        c[1] += w * vb;
        c[2] += w * va * va;
        c[3] += w * vb * vb;
        c[4] += w * va * vb;
      }
    }
    for (int x = x0; x < x1; x++) {
      double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
      for (int t = 0; t < s; t++) {
        const double* c = &col[5 * static_cast<std::size_t>(MirrorIndex(x + t - h, m))];
        double w = g[static_cast<std::size_t>(t)];
        sa += w * c[0];
        sb += w * c[1];
        saa += w * c[2];
        sbb += w * c[3];
        sab += w * c[4];
      }
      double varA = saa - sa * sa, varB = sbb - sb * sb, cov = sab - sa * sb;
      total += (2 * sa * sb + C1) * (2 * cov + C2) / ((sa * sa + sb * sb + C1) * (varA + varB + C2));
    }
  }
  return total / (static_cast<double>(x1 - x0) * (y1 - y0));
}
