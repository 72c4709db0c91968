// Pseudo-LAD enlargement of a whole image, of an image in row bands on a team of threads, and of a
// 24-bit bitmap in bands: the working colour space, the first enlargement of every channel, the
// edge mask, the refinement of the channels that need it, and the way back.

#include "worker/plad_jobs.h"

#include <malloc.h>

#include <cstdio>

#include "image/bitmap24.h"
#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/dmatrix.h"
#include "numeric/parallel.h"
#include "worker/bands.h"
#include "worker/jobs.h"
#include "worker/pixels.h"
#include "worker/plad_channel.h"
#include "worker/plad_refine.h"

bitmask& EdgeMaskFromMean(bitmask& mask, const matrix& plane, float threshold) {
  return mask.markEdges(plane, threshold);
}

bitmask& DilateMask(bitmask& mask, int passes) { return mask.grow(passes); }

layer& BitmapBandToLayer(layer& band, const bitmap24& source, int x0, int y0) {
  return band.readBitmapWindow(source, x0, y0);
}

bitmap24& LayerBandToBitmap(bitmap24& target, int x0, int y0, const layer& band, const bitmask* mask, int left,
                            int right, int top, int bottom) {
  // The band's row 0 lies on the target's row y0, so the rows cut at the band's start are the
  // window's lower ones.
  if (!mask || mask->words == 0) return target.writeLayerWindow(x0, y0, band, left, right, top, bottom);
  if (band.channels < 3 || !band.toRgb3 || band.count == 0) return target;
  for (int r = top; r < band.height - bottom; r++) {
    const int y = y0 + r - top;
    if (y < 0 || y >= target.height) continue;
    for (int q = left; q < band.width - right; q++) {
      const int x = x0 + q - left;
      if (x < 0 || x >= target.width || x >= mask->width || y >= mask->height || !mask->get(x, y)) continue;
      color3 rgb;
      band.toRgb3(rgb, color3{band.planes[0].z[r][q], band.planes[1].z[r][q], band.planes[2].z[r][q]});
      ClampPixelToBytes(rgb, target.rows[y] + 3 * x);
    }
  }
  return target;
}

// ---- The whole image ----------------------------------------------------------------------------------

namespace {

// The refinement makes and releases its working planes (a few megabytes each) hundreds of times
// per channel. By default the C library hands such blocks back to the system at every release and
// the next plane of the same size comes back as fresh pages, each faulted in and zeroed by the
// kernel: that took more than half of a band's time, and the faults of all bands queue on the
// process's one memory map. Freed blocks up to 32 MB are therefore kept for reuse for the rest of the process
// (a job runs once per process, and its peak need does not change).
void keepFreedPlanes() {
  static const bool once = [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
  }();
  (void)once;
}

}  // namespace

layer& PseudoLadImage(layer& image, const PseudoLadValues& v) {
  keepFreedPlanes();
  const int f = v.factor;
  const unsigned F = image.flags, enabled = F & kChannelBits;
  image.mask.release();
  // A factor below 1 enlarges nothing: the image stays as it came, less its mask.
  if (f < 1 || image.count == 0 || image.channels < 3) return image;

  // An RGBA image is worked in RGB, its alpha plane set aside and refined like a channel.
  const bool alpha = SpaceOf(F) == kSpaceRgba && image.channels == 4;
  matrix A0, A1;
  if (alpha) {
    A0 = image.planes[3];
    image.toColorSpace(kSpaceRgb | enabled);
  }
  dmatrix P;
  if (const unsigned space = PseudoLadWorkingSpace(v.colourOption)) image.toColorSpace(space | enabled);
  if (v.colourOption == 5) {
    P.pcaColorBasis(image.planes[0], image.planes[1], image.planes[2]);
    const layer copy(image);
    image.colorTransform(copy, P, false);
  }

  matrix O[3] = {image.planes[0], image.planes[1], image.planes[2]};
  const bool edges = v.method == 3;
  for (int c = 0; c < 3; c++) {
    PseudoLadEnlargeChannel(image.planes[c], O[c], f);
    if (edges) EdgeMaskFromMean(image.mask, image.planes[c], v.edgeThreshold);
  }
  if (alpha) {
    PseudoLadEnlargeChannel(A1, A0, f);
    if (edges) EdgeMaskFromMean(image.mask, A1, v.edgeThreshold);
  }
  DilateMask(image.mask, f / 2);

  const ResamplingOperator down = viqworker::PseudoLadDownFilter(v.reduction);
  const ResamplingOperator up = viqworker::PseudoLadUpFilter(v.reduction);
  auto refine = [&](matrix& X, const matrix& Y) {
    PseudoLadIterate(X, image.mask, Y, f, v.edgeSmoothing, v.edgeSharpening, v.huberMin, v.huberMax, v.exponentMin,
                     v.exponentMax, v.tensorSigma, v.cheapTrick, v.innerIterations, v.outerIterations, v.method, down,
                     up);
  };
  refine(image.planes[0], O[0]);
  if (v.colourOption == 0 || v.colourOption == 4) {
    refine(image.planes[1], O[1]);
    refine(image.planes[2], O[2]);
  }
  for (matrix& o : O) o.clear();
  if (alpha) refine(A1, A0);
  A0.clear();
  if (!v.keepEdgeMask) image.mask.release();

  // A fourth plane that is not alpha takes its first enlargement, so that every plane has the
  // image's new size.
  if (image.channels == 4 && !alpha) {
    matrix fourth;
    PseudoLadEnlargeChannel(fourth, image.planes[3], f);
    image.planes[3].swapWith(fourth);
  }
  image.syncViews();
  if (v.colourOption != 0) {
    if (v.colourOption == 5) {
      const layer copy(image);
      image.colorTransform(copy, P, true);
    }
    image.toColorSpace(F);
  }
  if (alpha) {
    image.toColorSpace(F);
    image.planes[3].copyData(A1);
  }
  image.setColorSpace(F);
  return image;
}

// ---- Row bands ----------------------------------------------------------------------------------------

namespace {

// The rows of margin above and below every band.
constexpr int kMargin = 20;

// Runs body(b) for every band of the plan on the default team (the processors, or
// OMP_NUM_THREADS), each band on the thread that takes it. A failure inside a band reaches the
// caller once the other bands are done.
template <class Body>
void forEachBand(const BandPlan& plan, Body&& body) {
  ParallelFor(0, plan.threads, 1, [&](long b0, long b1) {
    for (int b = static_cast<int>(b0); b < b1; b++)
      if (plan.rowsOf(b) > 0) body(b);
  });
}

}  // namespace

layer& PseudoLadParallel(layer& image, const PseudoLadValues& v, int threads) {
  std::printf("\nNumber of threads = %d", threads);
  std::fflush(stdout);
  const int f = v.factor;
  if (f < 1) return image;
  keepFreedPlanes();
  const layer S(image);
  image.reformat(f * S.width, f * S.height, S.flags);
  const BandPlan plan(S.height, threads);
  forEachBand(plan, [&](int b) {
    const int start = plan.start(b);
    layer band(S.width, plan.rows + 2 * kMargin, image.flags);
    ExtractBand(band, S, 0, start - kMargin);
    PseudoLadImage(band, v);
    PasteBand(image, 0, start * f, band, nullptr, 0, 0, kMargin * f, kMargin * f);
  });
  return image;
}

bitmap24& PseudoLadBitmap(bitmap24& bitmap, const PseudoLadValues& v, int bandCode, int threads) {
  const int f = v.factor;
  if (f < 1) return bitmap;
  keepFreedPlanes();
  const bitmap24 S(bitmap);
  bitmap.create(f * S.width, f * S.height);
  const BandPlan plan(S.height, threads);
  forEachBand(plan, [&](int b) {
    const int start = plan.start(b);
    layer band(S.width, plan.rows + 2 * kMargin, static_cast<unsigned>(bandCode));
    BitmapBandToLayer(band, S, 0, start - kMargin);
    PseudoLadImage(band, v);
    LayerBandToBitmap(bitmap, 0, start * f, band, nullptr, 0, 0, kMargin * f, kMargin * f);
  });
  return bitmap;
}
