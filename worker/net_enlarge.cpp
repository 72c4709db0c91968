// Net enlargement (mode 10): every plane through the net, or the luminance through the net and the
// chroma by Lanczos-3 tables, on the calling thread or in row bands on a team of 4, 8 or 16
// threads, each with a copy of the net of its own.

#include <algorithm>
#include <vector>

#include "image/layer.h"
#include "numeric/parallel.h"
#include "resize/neuralnet.h"
#include "worker/bands.h"
#include "worker/jobs.h"
#include "worker/net_jobs.h"
#include "worker/resampling.h"

namespace {

// Rows of context read above and below a band. The largest input window of a net reaches 3
// rows; a row of the chroma's Lanczos-3 table spans 9 input rows, 5 before its output's row and 4
// after it, and must lie inside the band for the band's rows to come out as the whole image's.
constexpr int kBandMargin = 5;

neuralnet& enlargePlane(neuralnet& net, bool Average, const matrix& source, matrix& destination) {
  return Average ? EnlargePlaneByNetAveraged(net, source, destination) : EnlargePlaneByNet(net, source, destination);
}

using ImageDriver = layer& (*)(layer&, neuralnet&, bool);

// The image enlarged by `driver`, on the calling thread or band by band on a team. A band takes
// its context rows from the image only: at the image's first and last rows the enlargers' own
// border rule applies, as it does for the whole image, so that a team gives the result of one
// thread.
layer& enlargeInBands(layer& image, const neuralnet& net, bool Average, int threads, ImageDriver driver) {
  image.freeMask();
  const int f = net.enlargementFactor();
  if (f == 0 || image.count == 0) return image;
  const BandPlan plan(image.height, IsNetTeam(threads) ? threads : 1);
  if (plan.threads == 1) {
    neuralnet own(net);
    return driver(image, own, Average);
  }
  const int H = image.height;
  const layer input(image);
  image.reformat(input.width * f, H * f, input.flags);
  std::vector<neuralnet> copies(static_cast<std::size_t>(plan.threads));
  for (neuralnet& copy : copies) CopyNetForThread(copy, net);
  // One band per thread of the team, each with its own net copy.
  ParallelTeam(plan.threads, plan.threads, [&](long b) {
    const int rows = plan.rowsOf(static_cast<int>(b));
    if (rows <= 0) return;
    const int start = plan.start(static_cast<int>(b));
    const int top = std::max(start - kBandMargin, 0), bottom = std::min(start + rows + kBandMargin, H);
    layer band(input.width, bottom - top, input.flags);
    ExtractBand(band, input, 0, top);
    driver(band, copies[static_cast<std::size_t>(b)], Average);
    PasteBand(image, 0, start * f, band, nullptr, 0, 0, (start - top) * f, (bottom - start - rows) * f);
  });
  return image;
}

}  // namespace

neuralnet& EnlargePlaneByNet(neuralnet& net, const matrix& source, matrix& destination) {
  return net.enlargePlane(source, destination);
}

neuralnet& EnlargePlaneByNetAveraged(neuralnet& net, const matrix& source, matrix& destination) {
  return net.enlargePlaneAveraged(source, destination);
}

neuralnet& CopyNetForThread(neuralnet& destination, const neuralnet& source) {
  destination = source;
  return destination;
}

layer& NetEnlargeImage(layer& image, neuralnet& net, bool Average) {
  image.freeMask();
  if (net.enlargementFactor() == 0 || image.count == 0) return image;
  for (int i = 0; i < image.channels; i++) {
    const matrix plane(image.planes[i]);
    enlargePlane(net, Average, plane, image.planes[i]);
  }
  return image.syncViews();
}

layer& NetEnlargeShortcutImage(layer& image, neuralnet& net, bool Average) {
  image.freeMask();
  const int f = net.enlargementFactor();
  if (f == 0 || image.count == 0) return image;
  const unsigned remembered = image.flags;
  const bool rgba = SpaceOf(remembered) == kSpaceRgba && image.channels == 4;
  matrix alpha, alphaEnlarged;
  if (rgba) {
    alpha = image.planes[3];
    image.toColorSpace(kSpaceRgb | 7);
  }
  image.toColorSpace(kSpaceYcbcr | 7);
  {
    const matrix luma(image.planes[0]);
    enlargePlane(net, Average, luma, image.planes[0]);
  }
  if (rgba) enlargePlane(net, Average, alpha, alphaEnlarged);
  matrix columns, rows;
  BuildLanczosTable(columns, image.width, f, 0, false);
  BuildLanczosTable(rows, image.height, f, 0, false);
  for (int p = 1; p <= 2; p++) {
    const matrix chroma(image.planes[p]);
    ResizeByTablesClipped(image.planes[p], chroma, columns, rows);
  }
  image.syncViews();
  image.toColorSpace(remembered);
  if (rgba) image.planes[3].copyData(alphaEnlarged);
  return image;
}

layer& NetEnlarge(layer& image, const neuralnet& net, bool Average, int threads) {
  return enlargeInBands(image, net, Average, threads, NetEnlargeImage);
}

layer& NetEnlargeShortcut(layer& image, const neuralnet& net, bool Average, int threads) {
  return enlargeInBands(image, net, Average, threads, NetEnlargeShortcutImage);
}

void NetEnlargeJob(layer& image, const NetEnlargementValues& v) {
  neuralnet net;
  net.readNet("net.net", false);
  if (v.Shortcut) {
    NetEnlargeShortcut(image, net, v.Average, v.Threads);
  } else {
    NetEnlarge(image, net, v.Average, v.Threads);
  }
}
