// The parametric tone curves and their inverses, and their application to the planes of a layer
// or, for images of high dynamic range, to its luminance alone.

#include <cmath>

#include "image/colorspace.h"
#include "image/layer.h"
#include "multiimage/tonemap.h"

namespace {

double sigma(double z) { return 1 / (1 + std::exp(-z)); }

double linear(double x, double) { return x; }
double power(double x, double p) { return std::pow(x, p); }
double root(double x, double p) { return std::pow(x, 1 / p); }
double complementRoot(double x, double p) { return 1 - std::pow(1 - x, 1 / p); }
double complementPower(double x, double p) { return 1 - std::pow(1 - x, p); }
double saturating(double x, double p) { return (p + 1) * x / (p + x); }
double expanding(double x, double p) { return p * x / (p + 1 - x); }
// The logistic curve through (0, 0), (0.5, 0.5) and (1, 1), steeper for a smaller p.
double sigmoid(double x, double p) {
  const double a = sigma(-0.5 / p), b = sigma(0.5 / p);
  return (sigma((x - 0.5) / p) - a) / (b - a);
}
double inverseSigmoid(double x, double p) {
  const double a = sigma(-0.5 / p), b = sigma(0.5 / p);
  const double y = a + x * (b - a);
  return 0.5 + p * std::log(y / (1 - y));
}

// The light-space steps of both operations: RGB stretched to 0..255, the luminance mapped on
// the scale 255, the ratios put back with the saturation exponent.
template <class Map>
void mapLuminance(layer& l, float saturation, Map&& map) {
  const unsigned space = l.flags;
  l.toColorSpace(kSpaceRgb | (l.flags & kChannelBits));
  l.scaleToByteRange(0, 0.01f, 0.99f);
  matrix L;
  L.luminanceAndRatios(l.planes[0], l.planes[1], l.planes[2], 0.0001f);
  map(L);
  L.restoreColour(l.planes[0], l.planes[1], l.planes[2], saturation);
  l.toColorSpace(space);
}

}  // namespace

ToneCurve ToneCurveFunction(int type, bool inverse) {
  switch (type) {
    case 1: return linear;
    case 2: return inverse ? root : power;
    case 3: return inverse ? power : root;
    case 4: return inverse ? complementPower : complementRoot;
    case 5: return inverse ? complementRoot : complementPower;
    case 6: return inverse ? expanding : saturating;
    case 7: return inverse ? saturating : expanding;
    case 8: return inverse ? inverseSigmoid : sigmoid;
    case 9: return inverse ? sigmoid : inverseSigmoid;
    default: return nullptr;
  }
}

layer& layer::applyToneCurveToLuminance(double (*fn)(double x, double p), double p, bitmask* sel, bool cond,
                                        bool luminance, float saturation) {
  if (count == 0) return *this;
  if (luminance) {
    // The luminance form takes no selection: with one nothing changes.
    if (!sel && channels >= 3) mapLuminance(*this, saturation, [&](matrix& L) { L.applyCurve(fn, p, 0, 255, nullptr); });
    return *this;
  }
  float lo[4], hi[4];
  channelRanges(lo, hi);
  forEachChannel(sel, cond, [&](matrix& plane, int i, const bitmask* s) { plane.applyCurve(fn, p, lo[i], hi[i], s); });
  return *this;
}

layer& layer::applyCustomCurveToLuminance(const dmatrix& curve, bitmask* sel, bool cond, bool luminance,
                                          float saturation) {
  if (count == 0) return *this;
  if (luminance) {
    if (!sel && channels >= 3) mapLuminance(*this, saturation, [&](matrix& L) { L.applyCurveTable(curve, 0, 255, nullptr); });
    return *this;
  }
  float lo[4], hi[4];
  channelRanges(lo, hi);
  forEachChannel(sel, cond, [&](matrix& plane, int i, const bitmask* s) { plane.applyCurveTable(curve, lo[i], hi[i], s); });
  return *this;
}
