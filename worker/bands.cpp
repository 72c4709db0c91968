#include "worker/bands.h"

#include <algorithm>
#include <cstring>

#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/resample.h"

BandPlan::BandPlan(int height_, int threads_) : threads(std::max(threads_, 1)), height(std::max(height_, 0)) {
  if (height / threads < threads) threads = 1;
  rows = (height + threads - 1) / threads;
}

int BandPlan::rowsOf(int b) const {
  if (b < 0 || b >= threads) return 0;
  int s = start(b);
  return s >= height ? 0 : std::min(rows, height - s);
}

namespace {

// Planes copied for a layer of this channel count: 3 or 4, else none.
int planesOf(const layer& l) { return l.channels == 3 || l.channels == 4 ? l.channels : 0; }

}  // namespace

layer& ExtractBand(layer& band, const layer& source, int x0, int y0) {
  // A source with fewer planes gives the band only the planes it has.
  const int planes = std::min(planesOf(band), source.channels);
  const int W = source.width, H = source.height;
  if (planes <= 0 || band.count == 0 || source.count == 0) return band;
  // The columns that lie inside the source are copied as a block; only the margins reflect.
  const int inFirst = std::clamp(-x0, 0, band.width);
  const int inLast = std::clamp(W - x0, inFirst, band.width);
  for (int p = 0; p < planes; p++) {
    const matrix& s = source.planes[p];
    matrix& d = band.planes[p];
    for (int r = 0; r < band.height; r++) {
      // Reflection about the edge rows; MirrorIndex equals it within one image size beyond each
      // edge and keeps reflecting further out, so no read ever leaves the source.
      const float* in = s.z[MirrorIndex(y0 + r, H)];
      float* out = d.z[r];
      for (int q = 0; q < inFirst; q++) out[q] = in[MirrorIndex(x0 + q, W)];
      if (inLast > inFirst) std::memcpy(out + inFirst, in + x0 + inFirst, sizeof(float) * (inLast - inFirst));
      for (int q = inLast; q < band.width; q++) out[q] = in[MirrorIndex(x0 + q, W)];
    }
  }
  return band;
}

layer& PasteBand(layer& target, int x0, int y0, const layer& band, const bitmask* mask, int left, int right, int top,
                 int bottom) {
  const int planes = std::min(planesOf(target), band.channels);
  if (planes <= 0 || target.count == 0 || band.count == 0) return target;
  // The interior's rectangle in target coordinates, cut to the target.
  const int w = band.width - left - right, h = band.height - top - bottom;
  const int xFirst = std::max(x0, 0), xEnd = std::min(x0 + w, target.width);
  const int yFirst = std::max(y0, 0), yEnd = std::min(y0 + h, target.height);
  if (xFirst >= xEnd || yFirst >= yEnd) return target;
  const bool masked = mask && mask->words > 0;
  for (int p = 0; p < planes; p++) {
    const matrix& s = band.planes[p];
    matrix& d = target.planes[p];
    for (int y = yFirst; y < yEnd; y++) {
      const int by = y - y0 + top, bx = xFirst - x0 + left;
      if (by < 0 || by >= band.height || bx < 0) continue;
      const float* in = s.z[by] + bx;
      float* out = d.z[y] + xFirst;
      const int count = std::min(xEnd - xFirst, band.width - bx);
      if (!masked) {
        std::memcpy(out, in, sizeof(float) * std::max(count, 0));
        continue;
      }
      for (int k = 0; k < count; k++) {
        const int x = xFirst + k;
        if (x < mask->width && y < mask->height && mask->get(x, y)) out[k] = in[k];
      }
    }
  }
  return target;
}
