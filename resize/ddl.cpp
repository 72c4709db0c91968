// Data-dependent Lanczos enlargement: k doublings of every plane through the two-times
// directional core, the plane turned by 180 degrees between the first and the later doublings so
// that the core's half-sample bias alternates, and an optional half-sample shift that centres
// the result on the source pixels; in memory, through scratch files, or over a 24-bit bitmap in
// strips.

#include <algorithm>

#include "image/bitmap24.h"
#include "image/colorspace.h"
#include "image/layer.h"
#include "numeric/progress.h"
#include "resize/enlarge.h"
#include "resize/strips.h"

namespace {

// 2^k for k >= 0, held below 2^32 so that a side times it stays inside 64 bits; a k that large
// makes EnlargedSide refuse any side.
long long doublingFactor(int k) { return 1LL << std::clamp(k, 0, 32); }

}  // namespace

matrix& matrix::enlargeDdl(int k, int order, float sigma1, float sigma2, bool center, bool halo, int mode) {
  if (mn == 0) return *this;
  EnlargedSide(m, doublingFactor(k));
  EnlargedSide(n, doublingFactor(k));
  for (int t = 0; t < k; t++) {
    if (t == 1) {
      flipHorizontal();
      flipVertical();
    }
    matrix coarse;
    coarse.swapWith(*this);
    zeroInterleave(coarse);
    coarse.clear();
    interpolate2xDirectional(sigma1, sigma2, order, mode, halo, true);
  }
  if (k > 1) {
    flipHorizontal();
    flipVertical();
  }
  if (center) {
    SuspendProgress();
    const bool cancelled = shiftHalfSamplePlus(true, true);
    ResumeProgress();
    if (cancelled) throw true;
  }
  return *this;
}

layer& layer::enlargeDdl(int k, int order, float sigma1, float sigma2, bool center, bool halo, bool scratch,
                         int mode, bool noProgressStart) {
  if (count == 0 || channels == 0) return *this;
  const long long f = doublingFactor(k);
  EnlargedSide(width, f);
  EnlargedSide(height, f);
  const int planesInUse = channels;
  if (!noProgressStart) StartProgress(2.0f * static_cast<float>(height) * static_cast<float>(f - 1) * planesInUse);
  for (int i = 0; i < planesInUse; i++) views[i].detach();
  if (!scratch) {
    for (int i = 0; i < planesInUse; i++) planes[i].enlargeDdl(k, order, sigma1, sigma2, center, halo, mode);
  } else {
    for (int i = 0; i < planesInUse; i++) {
      planes[i].writeNumberedMat("temp", i, "mat");
      planes[i].clear();
    }
    for (int i = 0; i < planesInUse; i++) {
      matrix plane;
      plane.readNumberedMat("temp", i, "mat");
      plane.enlargeDdl(k, order, sigma1, sigma2, center, halo, mode);
      plane.writeNumberedMat("temp", i, "mat");
    }
    for (int i = 0; i < planesInUse; i++) planes[i].readNumberedMat("temp", i, "mat", true);
  }
  // The selection follows the samples: centred on their blocks with center, else half an output
  // pixel lower, where the doublings leave them.
  if (f > 1 && hasMask()) {
    const double d = center ? 0 : 0.5;
    mask.resample(static_cast<double>(f), static_cast<double>(f), d, d);
  }
  return syncViews();
}

bitmap24& bitmap24::enlargeDdlInStrips(const bitmap24& source, int k, int order, float sigma1, float sigma2,
                                       bool center, bool halo, int mode, int stripHeight, unsigned code) {
  const int H = source.height;
  if (H < 1 || source.width < 1) return *this;
  const long long f = doublingFactor(k);
  const int margin = std::max(2 * order, 0);
  // One run for every strip: the core steps twice per row of each strip (margins included) and
  // doubling, for every plane of the strip layers.
  const int S = std::clamp(stripHeight, 1, H);
  const long long strips = (H + S - 1) / S;
  const ColorSpaceInfo* space = FindColorSpace(code);
  const int planes = space ? space->channels : 3;
  StartProgress(2.0f * static_cast<float>(strips * (S + 2 * margin)) * static_cast<float>(f - 1) * planes);
  ProcessInStrips(*this, source, S, margin, static_cast<int>(std::min<long long>(f, 1LL << 30)), code,
                  [&](layer& strip) { strip.enlargeDdl(k, order, sigma1, sigma2, center, halo, false, mode, true); });
  return *this;
}
