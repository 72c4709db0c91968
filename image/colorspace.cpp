// Colour-space table and the per-pixel conversion pairs.

#include "image/colorspace.h"

#include <algorithm>
#include <cmath>

// Converts single pixels between RGB and a set of other colour spaces, and publishes the
// converters in one constant table. A caller finds a row by its space code and then calls through
// the row's function pointers: one pair for three-channel pixels, another for pixels with a fourth
// channel. Several converters are built from simpler ones, so a change to the HSV, YCbCr or LAB
// pair also changes the spaces layered on it. ChannelRanges and GuideChannel switch on the same
// codes and have to be kept in step with the table. The only state that can change is the gamma
// pointer.
const float kDefaultColorSpaceGamma = 2.2f;
// Dereferenced on each RGBX and YCbCrX conversion, so it must point to a live, nonzero value. A
// pixel converted forward under one gamma and back under another does not return to its colour.
const float* colorSpaceGamma = &kDefaultColorSpaceGamma;

namespace colorconv {

namespace {

// Added before each logarithm so that 0 stays finite: ln(0.001) is about -6.908, and 255 gives
// ln(255.001), about 5.541. The inverses subtract it again.
constexpr double kLogOffset = 0.001;

// The arguments are computed in double before the first store, so a converter that ends in one
// call of this works even when o and i are the same object.
void set(color3& o, double a, double b, double c) {
  o.x = static_cast<float>(a);
  o.y = static_cast<float>(b);
  o.z = static_cast<float>(c);
}

// Floors negatives at 0; a NaN fails the comparison and passes through.
double positive(float v) { return v < 0 ? 0.0 : v; }

// The gamma map of the GammaX spaces: 255*(c/255)^g, odd-symmetric for negative c.
double gammaMap(double c, double g) {
  // Negative c takes its own branch because pow of a negative base with a fractional exponent is
  // NaN. With g = 2.2, c = 127.5 gives about 55.5 and -127.5 gives about -55.5.
  constexpr double kInv255 = static_cast<double>(0.003921569f);
  return c >= 0 ? 255 * std::pow(c * kInv255, g) : -255 * std::pow(-c * kInv255, g);
}

// The cube root and the straight line meet at the threshold: 7.787 * 0.008856 + 0.13793 is about
// 0.20689, which is also where labG switches branch.
double labF(double t) { return t > 0.008856 ? std::pow(t, static_cast<double>(0.33333334f)) : 7.787 * t + 0.13793; }
// Inverse of labF; the slope 0.12842 is 1/7.787, so the constants of the two functions must change
// together.
double labG(double t) { return t > 0.20689 ? t * t * t : (t - 0.13793) * 0.1284191601386927; }

// The shared tail of HSV to RGB for already-limited values.
void hsvToRgbValues(color3& o, double h, double s, double v) {
  v = std::clamp(v, 0.0, 255.0);
  // fmod keeps the sign of its argument, so -30 stays -30 here and the next line turns it into
  // 330.
  h = std::fmod(h, 360.0);
  if (h < 0) h += 360;
  h *= 1.0 / 60;
  s = std::clamp(s, 0.0, 1.0);
  // On this return o keeps whatever it held before the call.
  if (!(h >= 0 && h < 7)) return;  // a NaN hue names no sector
  int i = static_cast<int>(h);
  double f = h - i;
  // The middle channel rises through even sectors and falls through odd ones; flipping f lets one
  // formula for n serve both. Hue 30, s = 1, v = 200 gives sector 0, f = 0.5, n = 100, hence (200,
  // 100, 0).
  if (i % 2 == 0) f = 1 - f;
  double m = v * (1 - s), n = v * (1 - s * f);
  switch (i) {
    case 0:
    // A tiny negative hue plus 360 can round to exactly 360, which is sector 6 and the same red as
    // sector 0.
    case 6: set(o, v, n, m); break;
    case 1: set(o, n, v, m); break;
    case 2: set(o, m, v, n); break;
    case 3: set(o, m, n, v); break;
    case 4: set(o, n, m, v); break;
    case 5: set(o, v, m, n); break;
    default: break;
  }
}

}  // namespace

void rgbFromRgb(color3& o, const color3& i) { o = i; }

void cmyFromRgb(color3& o, const color3& i) { set(o, 255.0 - i.x, 255.0 - i.y, 255.0 - i.z); }

void hsvFromRgb(color3& o, const color3& i) {
  double r = positive(i.x), g = positive(i.y), b = positive(i.z);
  double mn = std::min({r, g, b}), v = std::max({r, g, b});
  // A grey pixel would make d zero. Raising v and r together leaves b as the minimum and gives hue
  // 0 with a tiny saturation; black, however, gets d / v = 1.
  if (v == mn) {
    v += 0.00001;
    r += 0.00001;
  }
  double d = v - mn, h;
  // The smallest channel selects a 120-degree span centred on 60, 300 or 180, and the other two
  // channels place the hue within it. Pure green has b as minimum: 60 * (1 + 255 / 255) = 120.
  if (b == mn)
    h = 60 * (1 + (g - r) / d);
  else if (g == mn)
    h = 60 * (5 + (r - b) / d);
  else
    h = 60 * (3 + (b - g) / d);
  set(o, h, d / v, v);
}

void hsvToRgb(color3& o, const color3& i) { hsvToRgbValues(o, i.x, i.y, i.z); }

// Derived from the HSV result, so its nudge for grey pixels carries over to here.
void hslFromRgb(color3& o, const color3& i) {
  color3 hsv;
  hsvFromRgb(hsv, i);
  double sv = hsv.y, v = hsv.z, s, l;
  if (sv <= 0) {
    s = 0;
    l = v;
  } else {
    // b is half the spread between the largest and smallest channel, which makes l their midpoint.
    // Dividing by l or 255 - l scales s to the largest spread possible at that lightness: (200,
    // 100, 50) has sv = 0.75, b = 75, l = 125, s = 0.6.
    double b = sv * v / 2;
    l = v - b;
    s = l < 127.5 ? b / l : b / (255 - l);
  }
  set(o, hsv.x, s, l);
}

void hslToRgb(color3& o, const color3& i) {
  double s = i.y, l = i.z < 0 ? 0.0 : i.z, sv, v;
  // Zero lightness is taken here too, since l + c below would be a zero divisor.
  if (s <= 0 || l == 0) {
    sv = 0;
    v = l;
  } else {
    s = std::min(s, 1.0);
    double c = l * s;
    // Rebuilds the largest channel and the HSV saturation from the midpoint. For l = 125, s = 0.6:
    // c = 75, v = 200, sv = 150 / 200 = 0.75.
    if (l < 127.5) {
      v = l + c;
      sv = 2 * c / (l + c);
    } else {
      v = l + 255 * s - c;
      sv = 2 * (255 - l) * s / v;
    }
  }
  hsvToRgbValues(o, i.x, sv, v);
}

void hsLogVFromRgb(color3& o, const color3& i) {
  hsvFromRgb(o, i);
  // hsvFromRgb has already floored the value at 0, so the logarithm's argument is at least about
  // 0.001.
  o.z = static_cast<float>(std::log(o.z + kLogOffset));
}

// The exponential needs no limit of its own, as hsvToRgbValues clamps the value to 0 to 255.
void hsLogVToRgb(color3& o, const color3& i) { hsvToRgbValues(o, i.x, i.y, std::exp(double(i.z)) - kLogOffset); }

void hsiFromRgb(color3& o, const color3& i) {
  double r = positive(i.x), g = positive(i.y), b = positive(i.z);
  // Equal channels would make the square root below zero and q undefined, so red is raised by a
  // trace.
  if (r == g && g == b) r += 0.000001;
  double in = (r + g + b) / 3;
  double s = 1 - std::min({r, g, b}) / in;
  // Cosine of the hue angle measured from red. For (255, 0, 0), in = 85, the squares sum to 43350,
  // the root is about 510 and q is about 1, giving a hue near 0.
  double q = (2 * r - g - b) / std::sqrt(6.00000001 * ((in - r) * (in - r) + (in - g) * (in - g) + (in - b) * (in - b)));
  // Rounding may carry the cosine a hair past +-1, where acos has no value.
  double h = std::acos(std::clamp(q, -1.0, 1.0)) * 57.29577951308232;
  // acos covers only 0 to 180; colours with more blue than green lie in the other half. Pure blue
  // has q = -0.5, so 120 becomes 240.
  if (b > g) h = 360 - h;
  set(o, h, s, in);
}

void hsiToRgb(color3& o, const color3& i) {
  constexpr double k = static_cast<double>(0.017453292f);
  double in = i.z < 0 ? 0.0 : i.z;
  double h = std::fmod(static_cast<double>(i.x), 360.0);
  if (h < 0) h += 360;
  double s = std::clamp(static_cast<double>(i.y), 0.0, 1.0);
  double f = in * (1 - s);
  // Callers pass hh from 0 to 120, which keeps 60 - hh within +-60 and the divisor at about 0.5 or
  // more.
  auto lobe = [&](double hh) { return in * (1 + s * std::cos(k * hh) / std::cos(k * (60 - hh))); };
  // Each third of the circle has one channel at the floor f, one from the lobe, and the last as
  // the remainder of 3 * in. A NaN hue fails all three tests and leaves o untouched.
  if (h <= 120) {
    double b = f, r = lobe(h);
    set(o, r, 3 * in - r - b, b);
  } else if (h <= 240) {
    double r = f, g = lobe(h - 120);
    set(o, r, g, 3 * in - r - g);
  } else if (h <= 360) {
    double g = f, b = lobe(h - 240);
    set(o, 3 * in - g - b, g, b);
  }
}

// Chroma is centred on 0 with no offset added: (255, 0, 0) gives Y = 76.245, Cb = -43.02, Cr =
// 127.5.
void ycbcrFromRgb(color3& o, const color3& i) {
  double r = i.x, g = i.y, b = i.z;
  set(o, 0.299 * r + 0.587 * g + 0.114 * b, 0.5 * b - 0.3313 * g - 0.1687 * r, 0.5 * r - 0.4187 * g - 0.0813 * b);
}

// Results are not clamped, so altered chroma can lead outside 0 to 255.
void ycbcrToRgb(color3& o, const color3& i) {
  double y = i.x, cb = i.y, cr = i.z;
  set(o, y + 1.402 * cr, y - 0.3441 * cb - 0.7141 * cr, y + 1.772 * cb);
}

// Luma is the plain mean, and the chroma terms reduce to b - Y and r - Y, so the inverse needs
// only additions and subtractions.
void ycbcr2FromRgb(color3& o, const color3& i) {
  double r = i.x, g = i.y, b = i.z;
  set(o, (r + g + b) / 3, (2 * b - r - g) / 3, (2 * r - g - b) / 3);
}

void ycbcr2ToRgb(color3& o, const color3& i) {
  double y = i.x, cb = i.y, cr = i.z;
  set(o, y + cr, y - cb - cr, y + cb);
}

void yuvFromRgb(color3& o, const color3& i) {
  double r = i.x, g = i.y, b = i.z;
  set(o, 0.299 * r + 0.587 * g + 0.114 * b, 0.436 * b - 0.14713 * r - 0.28886 * g,
      0.615 * r - 0.51499 * g - 0.10001 * b);
}

void yuvToRgb(color3& o, const color3& i) {
  double y = i.x, u = i.y, v = i.z;
  set(o, y + 1.13983 * v, y - 0.39465 * u - 0.5806 * v, y + 2.03211 * u);
}

namespace {

// The logarithmic-luma spaces: a YCbCr pair with Y' = ln(0.001 + max(Y, 0)).
void logLumaFrom(void (*forward)(color3&, const color3&), color3& o, const color3& i) {
  forward(o, i);
  // Negative luma is floored first and therefore comes back as 0 from the inverse; chroma stays
  // linear.
  o.x = static_cast<float>(std::log(kLogOffset + positive(o.x)));
}

void logLumaTo(void (*inverse)(color3&, const color3&), color3& o, const color3& i) {
  // Works on a copy because only the first channel is changed and i is const.
  color3 y = i;
  y.x = static_cast<float>(std::exp(static_cast<double>(i.x)) - kLogOffset);
  inverse(o, y);
}

}  // namespace

void logYcbcrFromRgb(color3& o, const color3& i) { logLumaFrom(ycbcrFromRgb, o, i); }
void logYcbcrToRgb(color3& o, const color3& i) { logLumaTo(ycbcrToRgb, o, i); }
void logYcbcr2FromRgb(color3& o, const color3& i) { logLumaFrom(ycbcr2FromRgb, o, i); }
void logYcbcr2ToRgb(color3& o, const color3& i) { logLumaTo(ycbcr2ToRgb, o, i); }

void logRgbFromRgb(color3& o, const color3& i) {
  color3 c = i;
  // Limits the copy before the logarithms, which have no value for arguments at or below 0.
  color4::clampRgb(c);
  set(o, std::log(kLogOffset + c.x), std::log(kLogOffset + c.y), std::log(kLogOffset + c.z));
}

void logRgbToRgb(color3& o, const color3& i) {
  set(o, std::exp(double(i.x)) - kLogOffset, std::exp(double(i.y)) - kLogOffset, std::exp(double(i.z)) - kLogOffset);
}

void logCmyFromRgb(color3& o, const color3& i) {
  color3 c = i;
  color4::clampRgb(c);
  // Subtracting from ln(255.001) reverses the scale: a channel at 255 gives 0, and darker channels
  // give larger values.
  double top = std::log(255.001);
  set(o, top - std::log(kLogOffset + c.x), top - std::log(kLogOffset + c.y), top - std::log(kLogOffset + c.z));
}

void logCmyToRgb(color3& o, const color3& i) {
  double top = std::log(255.001);
  set(o, std::exp(top - i.x) - kLogOffset, std::exp(top - i.y) - kLogOffset, std::exp(top - i.z) - kLogOffset);
}

void rgbxFromRgb(color3& o, const color3& i) {
  double g = *colorSpaceGamma;
  set(o, gammaMap(i.x, g), gammaMap(i.y, g), gammaMap(i.z, g));
}

void rgbxToRgb(color3& o, const color3& i) {
  // The reciprocal exponent undoes rgbxFromRgb, apart from rounding.
  double g = 1.0 / *colorSpaceGamma;
  set(o, gammaMap(i.x, g), gammaMap(i.y, g), gammaMap(i.z, g));
}

// Gamma is applied before the matrix, so the inverse has to undo the matrix first and the gamma
// last.
void ycbcrxFromRgb(color3& o, const color3& i) {
  color3 c;
  rgbxFromRgb(c, i);
  ycbcrFromRgb(o, c);
}

void ycbcrxToRgb(color3& o, const color3& i) {
  color3 c;
  ycbcrToRgb(c, i);
  rgbxToRgb(o, c);
}

void labFromRgb(color3& o, const color3& i) {
  color3 c = i;
  color4::clampRgb(c);
  double r = c.x, g = c.y, b = c.z;
  // Each row of coefficients adds up to about 1/255, so white gives about 1 in all three, hence L
  // near 100 and A and B near 0.
  double fx = labF(0.0017018 * r + 0.0014754 * g + 0.0007444 * b);
  double fy = labF(0.000834 * r + 0.0028046 * g + 0.000283 * b);
  double fz = labF(0.0000696 * r + 0.0004293 * g + 0.0034226 * b);
  set(o, 116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz));
}

void labToRgb(color3& o, const color3& i) {
  // The factors 1/116, 1/500 and 1/200 undo the scaling in labFromRgb. The matrix already includes
  // the factor 255, and its result is not clamped.
  double fy = (i.x + 16.0) * 0.008620689655172414;
  double x = labG(fy + 0.002 * i.y), y = labG(fy), z = labG(fy - 0.005 * i.z);
  set(o, 785.38 * x - 391.97 * y - 138.41 * z, -234.91 * x + 478.38 * y + 11.537 * z,
      13.487 * x - 52.031 * y + 293.54 * z);
}

void hclFromRgb(color3& o, const color3& i) {
  color3 lab;
  labFromRgb(lab, i);
  double a = lab.y, b = lab.z, h;
  // atan sees only the magnitude of b / a, and the signs then pick the quadrant: a = -1, b = 1
  // gives m = 45 and hue 135. Zero a is kept out because it would be the divisor.
  if (a != 0) {
    double m = std::atan(std::fabs(b / a)) * static_cast<double>(57.29578f);
    if (a > 0)
      h = b >= 0 ? m : 360 - m;
    else
      h = b > 0 ? 180 - m : 180 + m;
  } else {
    // The huge negative value marks a colour without hue; its chroma is 0, and hclToRgb ignores
    // the hue in that case.
    h = b > 0 ? 90 : (b < 0 ? 270 : -1e32);
  }
  set(o, h, std::sqrt(a * a + b * b), lab.x);
}

void hclToRgb(color3& o, const color3& i) {
  double a = 0, b = 0, c = i.y;
  if (c != 0) {
    double h = std::fmod(static_cast<double>(i.x), 360.0);
    if (h < 0) h += 360;
    h *= static_cast<double>(0.017453292f);
    a = c * std::cos(h);
    b = c * std::sin(h);
  }
  // Puts the channels back in LAB order, as lightness is the third channel here but the first
  // there.
  color3 lab;
  set(lab, i.z, a, b);
  labToRgb(o, lab);
}

void rgbaFromRgb(color4& o, const color3& i) { o = {i.x, i.y, i.z, 255}; }

// The fourth channel is dropped; the colour is not scaled by it.
void rgbaToRgb(color3& o, const color4& i) { o = {i.x, i.y, i.z}; }

namespace {

// The three normalised-RGB spaces differ only in their norm and the value of a black pixel.
template <class Norm>
void normalisedFromRgb(color4& o, const color3& i, Norm norm, float blackValue) {
  double r = positive(i.x), g = positive(i.y), b = positive(i.z);
  double s = norm(r, g, b);
  // With negatives floored, only black has a zero norm. Its stored norm of 0 makes the inverse
  // return black whatever blackValue is.
  if (s == 0)
    o = {blackValue, blackValue, blackValue, 0};
  else
    o = {static_cast<float>(r / s), static_cast<float>(g / s), static_cast<float>(b / s), static_cast<float>(s)};
}

// Divides by the actual norm of the triple, so values that no longer have unit norm still yield a
// colour of norm s. For L1, (0.5, 0.5, 0.5) with s = 300 has t = 1.5 and gives 100 in each
// channel.
template <class Norm>
void normalisedToRgb(color3& o, const color4& i, Norm norm) {
  double r = positive(i.x), g = positive(i.y), b = positive(i.z), s = positive(i.w);
  double t = norm(r, g, b);
  if (t != 0 && s != 0)
    set(o, r * s / t, g * s / t, b * s / t);
  else
    set(o, 0, 0, 0);
}

double normL1(double r, double g, double b) { return r + g + b; }
double normL2(double r, double g, double b) { return std::sqrt(r * r + g * g + b * b); }
double normMax(double r, double g, double b) { return std::max({r, g, b}); }

}  // namespace

// Each blackValue gives a triple of unit norm in its own space: 1/3 for the sum, 1/sqrt(3) for the
// Euclidean norm and 1 for the maximum.
void l1FromRgb(color4& o, const color3& i) { normalisedFromRgb(o, i, normL1, 0.33333334f); }
void l1ToRgb(color3& o, const color4& i) { normalisedToRgb(o, i, normL1); }
void l2FromRgb(color4& o, const color3& i) { normalisedFromRgb(o, i, normL2, 0.57735026f); }
void l2ToRgb(color3& o, const color4& i) { normalisedToRgb(o, i, normL2); }
void linfFromRgb(color4& o, const color3& i) { normalisedFromRgb(o, i, normMax, 1.0f); }
void linfToRgb(color3& o, const color4& i) { normalisedToRgb(o, i, normMax); }

}  // namespace colorconv

// ---- The table of spaces -------------------------------------------------------------------------------

namespace {

using namespace colorconv;

// The channel count tells which pointer pair is set: rows of 3 fill the first pair, rows of 4 the
// second, and the other pair is null. RGB and CMY name one function twice because each is its own
// inverse.
const ColorSpaceInfo kSpaces[] = {
    {kSpaceRgb, "RGB", {"R", "G", "B", nullptr}, 3, rgbFromRgb, rgbFromRgb, nullptr, nullptr},
    {kSpaceL1, "L1", {"r", "g", "b", "L1"}, 4, nullptr, nullptr, l1FromRgb, l1ToRgb},
    {kSpaceL2, "L2", {"r", "g", "b", "L2"}, 4, nullptr, nullptr, l2FromRgb, l2ToRgb},
    {kSpaceLinf, "Linf", {"r", "g", "b", "Linf"}, 4, nullptr, nullptr, linfFromRgb, linfToRgb},
    {kSpaceHsv, "HSV", {"H", "S", "V", nullptr}, 3, hsvFromRgb, hsvToRgb, nullptr, nullptr},
    {kSpaceHsl, "HSL", {"H", "S", "L", nullptr}, 3, hslFromRgb, hslToRgb, nullptr, nullptr},
    {kSpaceHsi, "HSI", {"H", "S", "I", nullptr}, 3, hsiFromRgb, hsiToRgb, nullptr, nullptr},
    {kSpaceCmy, "CMY", {"C", "M", "Y", nullptr}, 3, cmyFromRgb, cmyFromRgb, nullptr, nullptr},
    {kSpaceRgba, "RGBA", {"R", "G", "B", "A"}, 4, nullptr, nullptr, rgbaFromRgb, rgbaToRgb},
    {kSpaceLogCmy, "Log CMY", {"C", "M", "Y", nullptr}, 3, logCmyFromRgb, logCmyToRgb, nullptr, nullptr},
    {kSpaceLab, "LAB", {"L", "A", "B", nullptr}, 3, labFromRgb, labToRgb, nullptr, nullptr},
    {kSpaceHcl, "HCL", {"H", "C", "L", nullptr}, 3, hclFromRgb, hclToRgb, nullptr, nullptr},
    {kSpaceYcbcr, "YCbCr", {"Y", "Cb", "Cr", nullptr}, 3, ycbcrFromRgb, ycbcrToRgb, nullptr, nullptr},
    {kSpaceLogRgb, "Log RGB", {"R", "G", "B", nullptr}, 3, logRgbFromRgb, logRgbToRgb, nullptr, nullptr},
    {kSpaceRgbx, "RGBX", {"R", "G", "B", nullptr}, 3, rgbxFromRgb, rgbxToRgb, nullptr, nullptr},
    {kSpaceYcbcrx, "YCbCrX", {"Y", "Cb", "Cr", nullptr}, 3, ycbcrxFromRgb, ycbcrxToRgb, nullptr, nullptr},
    {kSpaceYcbcr2, "YCbCr2", {"Y", "Cb", "Cr", nullptr}, 3, ycbcr2FromRgb, ycbcr2ToRgb, nullptr, nullptr},
    {kSpaceYuv, "YUV", {"Y", "U", "V", nullptr}, 3, yuvFromRgb, yuvToRgb, nullptr, nullptr},
    {kSpaceHsLogV, "HSLogV", {"H", "S", "LogV", nullptr}, 3, hsLogVFromRgb, hsLogVToRgb, nullptr, nullptr},
    {kSpaceLogYcbcr, "LogYCbCr", {"LogY", "Cb", "Cr", nullptr}, 3, logYcbcrFromRgb, logYcbcrToRgb, nullptr, nullptr},
    {kSpaceLogYcbcr2, "LogYCbCr2", {"LogY", "Cb", "Cr", nullptr}, 3, logYcbcr2FromRgb, logYcbcr2ToRgb, nullptr,
     nullptr},
};

}  // namespace

// Returns a pointer into the static table, not to be freed, or null for a code that has no row.
const ColorSpaceInfo* FindColorSpace(unsigned flags) {
  unsigned space = SpaceOf(flags);
  for (const ColorSpaceInfo& s : kSpaces)
    if (s.code == space) return &s;
  return nullptr;
}

const ColorSpaceInfo* ColorSpaces(int& count) {
  count = static_cast<int>(sizeof kSpaces / sizeof kSpaces[0]);
  return kSpaces;
}

void ChannelRanges(unsigned flags, float minima[4], float maxima[4]) {
  const float lo = static_cast<float>(std::log(0.001)), hi = static_cast<float>(std::log(255.001));
  auto put = [&](int c, float a, float b) {
    minima[c] = a;
    maxima[c] = b;
  };
  // Channels not set below, such as the fourth of a three-channel space, and unknown codes keep
  // the range 0 to 0.
  for (int c = 0; c < 4; c++) put(c, 0, 0);
  switch (SpaceOf(flags)) {
    case kSpaceRgb:
    case kSpaceCmy:
    case kSpaceRgbx:
      for (int c = 0; c < 3; c++) put(c, 0, 255);
      break;
    case kSpaceRgba:
      for (int c = 0; c < 4; c++) put(c, 0, 255);
      break;
    case kSpaceL1:
    case kSpaceL2:
    case kSpaceLinf:
      for (int c = 0; c < 3; c++) put(c, 0, 1);
      // The norm of white bounds the fourth channel: 3 * 255 = 765, 255 * sqrt(3) = 441.67, or
      // 255.
      put(3, 0, SpaceOf(flags) == kSpaceL1 ? 765.0f : SpaceOf(flags) == kSpaceL2 ? 441.67294f : 255.0f);
      break;
    case kSpaceHsv:
    case kSpaceHsl:
    case kSpaceHsi:
      put(0, 0, 360);
      put(1, 0, 1);
      put(2, 0, 255);
      break;
    case kSpaceHsLogV:
      put(0, 0, 360);
      put(1, 0, 1);
      put(2, lo, hi);
      break;
    case kSpaceLogRgb:
    case kSpaceLogCmy:
      for (int c = 0; c < 3; c++) put(c, lo, hi);
      break;
    case kSpaceLab:
      put(0, 0, 100);
      put(1, -86.2f, 98.3f);
      put(2, -107.9f, 94.5f);
      break;
    case kSpaceHcl:
      put(0, 0, 360);
      put(1, 0, 133.82f);
      put(2, 0, 100);
      break;
    case kSpaceYcbcr:
    case kSpaceYcbcrx:
    case kSpaceYcbcr2:
    case kSpaceYuv:
      put(0, 0, 255);
      put(1, -127.5f, 127.5f);
      put(2, -127.5f, 127.5f);
      break;
    case kSpaceLogYcbcr:
    case kSpaceLogYcbcr2:
      put(0, lo, hi);
      put(1, -127.5f, 127.5f);
      put(2, -127.5f, 127.5f);
      break;
    default:
      break;
  }
}

int GuideChannel(unsigned flags, int c) {
  if (c != 0) return c;
  switch (SpaceOf(flags)) {
    case kSpaceHsv:
    case kSpaceHsl:
    case kSpaceHsi:
    case kSpaceHsLogV:
      return 3;
    case kSpaceLab:
    case kSpaceYcbcr:
    case kSpaceYcbcrx:
    case kSpaceYcbcr2:
    case kSpaceYuv:
      return 1;
    default:
      return 2;
  }
}
