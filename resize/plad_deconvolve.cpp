// Deconvolution of a layer by the Pseudo-LAD refinement against a blur operator pair, and the
// difference statistics of two planes.

#include <algorithm>
#include <cmath>

#include "image/layer.h"
#include "numeric/progress.h"
#include "resize/pseudolad.h"

// Runs the Pseudo-LAD refinement in place on each channel that passes channelProcessed, and
// separately measures how far two planes differ inside a window. An unsupported mode or a missing
// operator returns before any plane or the progress count is touched.
layer& layer::deconvolvePseudoLad(float lambdaS, float lambdaE, matrix::PlaneOperator A,
                                  matrix::PlaneOperator At, int N, int K, int mode, float sigma, bool cond) {
  if (mode != 1 && mode != 2 && mode != -1) return *this;
  if (!A || !At) return *this;
  N = std::max(N, 0);
  K = std::max(K, 0);
  int processed = 0;
  for (int i = 0; i < channels; i++)
    if (channelProcessed(i, cond)) processed++;
  StartProgress(static_cast<float>(N) * static_cast<float>(processed) * static_cast<float>(K));
  for (int i = 0; i < channels; i++) {
    if (!channelProcessed(i, cond)) continue;
    // The refinement is called on the plane itself, so the data it must fit is copied first.
    const matrix y(planes[i]);
    planes[i].deconvolvePseudoLad(y, lambdaS, lambdaE, 1.0f, 1.0f, sigma, N, K, mode, A, At);
  }
  return *this;
}

const matrix& matrix::errorStats(const matrix& B, double& mean, double& rms, double& max, int left, int right,
                                 int first, int last) const {
  // The window, limited to the pixels both planes hold.
  const int x0 = std::max(left, 0), x1 = std::min(m - right, B.m);
  const int y0 = std::max(first, 0), y1 = std::min(n - last, B.n);
  // Each side is held at 0 so that two negative extents cannot multiply into a positive count.
  const double count = static_cast<double>(std::max(x1 - x0, 0)) * std::max(y1 - y0, 0);
  // Stays -1 when the window is empty, since a real difference is at least 0.
  max = -1.0;
  double sum = 0, sumSquares = 0;
  for (int y = y0; y < y1; y++) {
    StepProgress();
    const float* p = z[y];
    const float* b = B.z[y];
    for (int c = x0; c < x1; c++) {
      const double t = std::fabs(static_cast<double>(p[c]) - b[c]);
      if (t > max) max = t;
      sum += t;
      sumSquares += t * t;
    }
  }
  mean = sum * (1 / count);
  rms = std::sqrt(sumSquares * (1 / count));
  return *this;
}
