// Roussos-Maragos enlargement: each plane enlarged through the two-times directional core and
// Lanczos-3, then refined by tensor-driven diffusion (the trace of a diffusion tensor times the
// Hessian, the tensor built from the smoothed structure tensor so that the plane diffuses along
// its edges far more than across them), with back-projections that keep its reduction equal to
// the source; in memory through scratch files, or over a 24-bit bitmap in strips.

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/bitmap24.h"
#include "image/layer.h"
#include "numeric/parallel_rows.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "resize/enlarge.h"
#include "resize/strips.h"

namespace {

// The diffusion tensor of a plane: D11 along the main diagonal, D22 along the anti-diagonal and
// twice the mixed term, all of the plane's size.
struct DiffusionTensor {
  matrix d11, d12x2, d22;
};

// The tensor of x: the structure tensor of its diagonal differences (interior pixels; the border
// 0), each plane blurred with sigma, and at every pixel the diffusivity c0 / (trace + k)^e across
// (e1, k1) and along (e2, k2) the edge. The structure tensor is formed in D's own planes (kept
// from the last build), which then take the diffusion tensor in place; rows and pixels run on
// all threads.
void buildTensor(DiffusionTensor& D, const matrix& x, float sigma, double c0, float e1, float e2, float k1,
                 float k2) {
  const int m = x.m, n = x.n;
  matrix& T11 = D.d11;
  matrix& T12 = D.d12x2;
  matrix& T22 = D.d22;
  for (matrix* T : {&T11, &T12, &T22}) T->dim(m, n);
  ParallelRows(0, n, 6.0 * m, [&](long i0, long i1) {
    for (long i = i0; i < i1; i++) {
      float *a = T11.z[i], *b = T12.z[i], *c = T22.z[i];
      if (i == 0 || i + 1 >= n) {
        std::fill(a, a + m, 0.0f);
        std::fill(b, b + m, 0.0f);
        std::fill(c, c + m, 0.0f);
        continue;
      }
      a[0] = b[0] = c[0] = 0;
      if (m > 1) a[m - 1] = b[m - 1] = c[m - 1] = 0;
      for (int j = 1; j + 1 < m; j++) {
        const float p = x.z[i + 1][j + 1] - x.z[i - 1][j - 1];
        const float q = x.z[i + 1][j - 1] - x.z[i - 1][j + 1];
        a[j] = p * p;
        b[j] = p * q;
        c[j] = q * q;
      }
    }
  });
  for (matrix* T : {&T11, &T12, &T22}) {
    T->gaussianBlurY(sigma, false);
    T->gaussianBlurX(sigma, false);
  }
  ParallelRows(0, x.mn, 60, [&](long b, long e) {
    matrix E(2, 2);
    for (long i = b; i < e; i++) {
      E.x[0] = T11.x[i];
      E.x[1] = E.x[2] = T12.x[i];
      E.x[3] = T22.x[i];
      float lo, hi;
      E.eigen2x2(lo, hi);
      // Row 0: u along the edge (smaller eigenvalue); row 1: the normal across it.
      const double u1 = E.x[0], u2 = E.x[1], n1 = E.x[2], n2 = E.x[3];
      const double trace = static_cast<double>(lo) + hi;
      const double across = c0 / std::pow(trace + k1, e1), along = c0 / std::pow(trace + k2, e2);
      D.d11.x[i] = static_cast<float>(along * u1 * u1 + across * n1 * n1);
      D.d12x2.x[i] = static_cast<float>(2 * (across * n1 * n2 + along * u1 * u2));
      D.d22.x[i] = static_cast<float>(along * u2 * u2 + across * n2 * n2);
    }
  });
}

// Rows of a diffusion step handed to one chunk: a fixed band, whose first and last rows are
// copied before the step for the neighbouring bands.
constexpr int kBand = 16;

// One explicit step of the diffusion on the interior of x, in place: each row is computed from
// the rows before the step. A band of rows keeps the previous values of its current and last
// rows in two row buffers and reads its neighbours' edge rows from the copies made before the
// step, so the bands run on all threads without a copy of the plane.
void diffuse(matrix& x, const DiffusionTensor& D, float sharpen) {
  const int m = x.m, n = x.n;
  if (n < 3 || m < 3) return;
  const long bands = (n + kBand - 1) / kBand;
  // edges[2b]: row b*kBand before the step; edges[2b + 1]: the band's last row.
  matrix edges(m, static_cast<int>(2 * bands));
  for (long b = 0; b < bands; b++) {
    const int first = static_cast<int>(b * kBand), last = std::min(n, first + kBand) - 1;
    std::copy(x.z[first], x.z[first] + m, edges.z[2 * b]);
    std::copy(x.z[last], x.z[last] + m, edges.z[2 * b + 1]);
  }
  ParallelRows(0, bands, 30.0 * kBand * m, [&](long b0, long b1) {
    std::vector<float> above(static_cast<std::size_t>(m)), centre(static_cast<std::size_t>(m));
    for (long b = b0; b < b1; b++) {
      const int first = static_cast<int>(b * kBand), end = std::min(n, first + kBand);
      // The rows before the step: above (row i - 1) and centre (row i).
      if (first > 0) std::copy(edges.z[2 * b - 1], edges.z[2 * b - 1] + m, above.begin());
      std::copy(edges.z[2 * b], edges.z[2 * b] + m, centre.begin());
      for (int i = first; i < end; i++) {
        if (i > 0 && i + 1 < n) {
          // Row i + 1 before the step: the next band's copy when it lies there.
          const float* S = i + 1 < end ? x.z[i + 1] : edges.z[2 * b + 2];
          const float* N = above.data();
          const float* C = centre.data();
          float* out = x.z[i];
          for (int j = 1; j + 1 < m; j++) {
            const double v = C[j];
            double change = D.d11.z[i][j] * (S[j + 1] + N[j - 1] - 2 * v) +
                            D.d22.z[i][j] * (S[j - 1] + N[j + 1] - 2 * v) +
                            D.d12x2.z[i][j] * (static_cast<double>(S[j]) + N[j] - C[j - 1] - C[j + 1]);
            if (sharpen != 0) {
              const double mean = (static_cast<double>(N[j - 1]) + N[j] + N[j + 1] + C[j - 1] + C[j + 1] + S[j - 1] +
                                   S[j] + S[j + 1]) /
                                  8;
              change += sharpen * (2 * v - mean);
            }
            out[j] = static_cast<float>(out[j] + change);
          }
        }
        if (i + 1 < end) {
          above.swap(centre);
          std::copy(x.z[i + 1], x.z[i + 1] + m, centre.begin());
        }
      }
    }
  });
}

}  // namespace

matrix& matrix::refineRoussosMaragos(const matrix& source, int a, int b, int c, int iters, float sigma, float step,
                                     float e1, float e2, float k1, float k2, int interval, float sharpen) {
  if (iters <= 0 || mn == 0) return *this;
  // An interval below 1 rebuilds the tensor and back-projects at every step.
  if (interval < 1) interval = 1;
  const float s = static_cast<float>(a) * sigma;
  const double c0 = step * 0.5;
  matrix kernel, cache, residual(source.m, source.n);
  kernel.makeShrinkKernel(a, b, 0, 0);
  auto backProject = [&] {
    residual.downsampleWithKernel(*this, kernel);
    residual.subtract(source);
    pseudoInverseEnlarge(residual, a, b, c, cache, true, 0, 0, false);
  };
  DiffusionTensor D;
  for (int it = 0; it < iters; it++) {
    StepProgress();
    const bool update = it % interval == 0;
    if (update) buildTensor(D, *this, s, c0, e1, e2, k1, k2);
    diffuse(*this, D, sharpen);
    if (update && it > 0) backProject();
  }
  backProject();
  return *this;
}

layer& layer::enlargeRoussosMaragos(int a, int b, int c, int iters1, int iters2, float sigma1, float sigma2,
                                    float step, float e1, float e2, float k1, float k2, int interval, float sharpen,
                                    int shortcut) {
  if (count == 0 || channels < 3 || a < 1 || !IsKernelCode(b) || !IsKernelCode(c)) return *this;
  EnlargedSide(width, a);
  EnlargedSide(height, a);
  const workingspace space = EnterWorkingSpace(*this, shortcut, "qtemp0.mat");
  ParkPlanes(*this, "temp", 0, 1);
  auto enlarge = [&](const char* prefix, int from, int to) {
    matrix source, enlarged;
    source.readNumberedMat(prefix, from, "mat");
    enlarged.enlargeVia2x(source, a, 5);
    enlarged.writeNumberedMat(prefix, to, "mat");
  };
  for (int k = 0; k < 3; k++) enlarge("temp", k, k + 3);
  if (space.alpha) enlarge("qtemp", 0, 1);
  auto refine = [&](const char* prefix, int from, int to) {
    matrix source, x;
    source.readNumberedMat(prefix, from, "mat", true);
    x.readNumberedMat(prefix, to, "mat");
    x.refineRoussosMaragos(source, a, b, c, iters1, sigma1, step, e1, e2, k1, k2, interval, sharpen);
    x.refineRoussosMaragos(source, a, b, c, iters2, sigma2, step, e1, e2, k1, k2, interval, sharpen);
    x.writeNumberedMat(prefix, to, "mat");
  };
  refine("temp", 0, 3);
  if (shortcut >= 1 && shortcut <= 3) {
    RemoveProgramFile(NumberedFileName("temp", 1, "mat"));
    RemoveProgramFile(NumberedFileName("temp", 2, "mat"));
  } else {
    refine("temp", 1, 4);
    refine("temp", 2, 5);
  }
  if (space.alpha) refine("qtemp", 0, 1);
  UnparkPlanes(*this, "temp", 3, 1);
  LeaveWorkingSpace(*this, space, "qtemp1.mat");
  EnlargeFourthPlane(*this, [&](matrix& out, const matrix& in) { out.enlargeVia2x(in, a, 5); });
  // The selection enlarged alike: every source pixel becomes the a x a block centred on it.
  if (a > 1 && hasMask()) mask.resample(a, a, 0, 0);
  return *this;
}

bitmap24& bitmap24::enlargeRoussosMaragosInStrips(const bitmap24& source, int a, int b, int c, int iters1,
                                                  int iters2, float sigma1, float sigma2, float step, float e1,
                                                  float e2, float k1, float k2, int interval, float sharpen,
                                                  int shortcut, int stripHeight, unsigned code) {
  if (a < 1 || !IsKernelCode(b) || !IsKernelCode(c)) return *this;
  constexpr int kMargin = 3;
  ProcessInStrips(*this, source, stripHeight, kMargin, a, code, [&](layer& strip) {
    strip.enlargeRoussosMaragos(a, b, c, iters1, iters2, sigma1, sigma2, step, e1, e2, k1, k2, interval, sharpen,
                                shortcut);
  });
  return *this;
}
