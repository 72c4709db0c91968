#pragma once
// The model-based enlargers: data-dependent Lanczos, Pseudo Inverse with its Super Rez
// iterations, Roussos-Maragos, Xin Li with the Zhao twelve-weight variant and the plane-by-plane
// form, and triangulation resizing. The layer, plane and bitmap entry points are members of
// `layer` (image/layer.h), `matrix` (numeric/matrix2.h) and `bitmap24` (image/bitmap24.h); this
// header holds their parameter record, the pieces they share and the Zhao system.

#include <cmath>
#include <cstdint>
#include <functional>

class bitmask;
class layer;
class matrix;

// The Super Rez iterations of the Pseudo Inverse enlargement, in the order the settings record
// holds them: the count, the step and gradient scale of the edge-stopping diffusion, the step
// of the curvature smoothing and the edge-stopping function (0 off, 1 low, 2 medium, 3 high,
// 4 medium low).
struct superrez {
  std::int32_t iters = 0;
  float p1 = 0;
  float p2 = 0;
  float jaggy = 0;
  std::int32_t mode = 0;
};
static_assert(sizeof(superrez) == 20);

// The working colour space of a "Shortcut" choice: 1 YCbCr, 2 YCbCr2, 3 YCbCr GammaX, 4 RGB
// GammaX; 0 (and any other value) the layer's own, returned as 0.
unsigned ShortcutSpace(int shortcut);

// Whether a kernel code names a kernel: 0 box, 1 triangle, 2 to 64 Lanczos, -1 to -5 Keys
// cubic, -11 to -22 Gaussians.
bool IsKernelCode(int code);

// The side n enlarged f times. A side no plane can have (beyond the int range) raises the
// memory exception as matrix::dim does for a plane too large to hold.
int EnlargedSide(int n, long long f);

// The fourth plane of a four-channel space other than RGBA, which the colour methods do not
// work on: when it is not yet of the layer's size, enlarge(out, in) makes it anew from its old
// contents.
void EnlargeFourthPlane(layer& L, const std::function<void(matrix& out, const matrix& in)>& enlarge);

// The working colour space of the Pseudo Inverse and Roussos-Maragos enlargements. Entering it,
// an RGBA layer parks its alpha plane in the scratch file alphaFile and works in RGB, and a
// shortcut converts the layer to its space; leaving it converts back to the remembered space and
// an RGBA layer takes its (enlarged) alpha plane from alphaFile, deleting the file.
struct workingspace {
  unsigned remembered = 0;  // the layer's flag word on entry
  bool alpha = false;       // an RGBA layer whose alpha plane waits in a file
};
workingspace EnterWorkingSpace(layer& L, int shortcut, const char* alphaFile);
void LeaveWorkingSpace(layer& L, const workingspace& w, const char* alphaFile);

// Planes 0 to 2 parked in the scratch files "<prefix><first + k step>.mat" and freed, and read
// back (each file deleted after reading) with the layer's size taken from plane 0.
void ParkPlanes(layer& L, const char* prefix, int first, int step);
void UnparkPlanes(layer& L, const char* prefix, int first, int step);

// The selection mask of an enlargement by doublings: SetMaskAside moves a non-empty mask into
// `saved` (the layer is left without one) and says whether it did; RestoreEnlargedMask resamples
// the saved mask by the whole-number factors of the layer's new size (offsets 0.5) and makes it
// the layer's mask.
bool SetMaskAside(layer& L, bitmask& saved);
void RestoreEnlargedMask(layer& L, bitmask& saved);

// The guide plane (from 1) of a "Dominant Channel" choice: 1 to 3 as given, 0 (or a value naming
// no plane of the layer) the colour space's lead channel.
int GuidePlane(const layer& L, int dominant);

// ---- Small symmetric systems ----------------------------------------------------------------------

// Cholesky factor A = L L' of a symmetric N x N system in place (lower triangle, no pivoting);
// false when a pivot is not above 0.
template <int N>
bool CholeskyFactor(double (&A)[N][N]) {
  for (int j = 0; j < N; j++) {
    double d = A[j][j];
    for (int k = 0; k < j; k++) d -= A[j][k] * A[j][k];
    if (!(d > 0)) return false;
    A[j][j] = std::sqrt(d);
    for (int i = j + 1; i < N; i++) {
      double s = A[i][j];
      for (int k = 0; k < j; k++) s -= A[i][k] * A[j][k];
      A[i][j] = s / A[j][j];
    }
  }
  return true;
}

// v becomes the solution of L L' v = v with the factor of CholeskyFactor.
template <int N>
void CholeskySubstitute(const double (&L)[N][N], double (&v)[N]) {
  for (int i = 0; i < N; i++) {
    double s = v[i];
    for (int k = 0; k < i; k++) s -= L[i][k] * v[k];
    v[i] = s / L[i][i];
  }
  for (int i = N - 1; i >= 0; i--) {
    double s = v[i];
    for (int k = i + 1; k < N; k++) s -= L[k][i] * v[k];
    v[i] = s / L[i][i];
  }
}

// After a factored solve of A a = b: the weights moved along s = A^-1 (1, ..., 1) so that their
// sum is pulled towards 1 with weight mu2 = mu^2 (the least-squares solution with the extra
// equation mu (sum a - 1) = 0), or made exactly 1 when exact.
template <int N>
void NormaliseWeights(const double (&L)[N][N], double (&a)[N], bool exact, double mu2) {
  double s[N];
  for (double& v : s) v = 1;
  CholeskySubstitute(L, s);
  double sumA = 0, sumS = 0;
  for (int i = 0; i < N; i++) sumA += a[i], sumS += s[i];
  const double k = (1 - sumA) / (sumS + (exact ? 0 : 1 / mu2));
  for (int i = 0; i < N; i++) a[i] += k * s[i];
}

// ---- The Zhao twelve-weight system ----------------------------------------------------------------
//
// One program-wide set of doubles: the value y of a training sample or target and its twelve
// regressors x, the symmetric normal matrix A and the right side b, which the solve replaces by
// the weights. Not reentrant: one enlargement uses it at a time.

struct zhaosystem {
  double y = 0;
  double x[12] = {};
  double A[12][12] = {};
  double b[12] = {};
};

zhaosystem& ZhaoSystem();

// The fixed prior moments: A0 (symmetric, one negative eigenvalue) and b0.
extern const double kZhaoPriorMatrix[12][12];
extern const double kZhaoPriorVector[12];

// A = lambda A0, b = lambda b0.
void ZhaoSystemStart(float lambda);
// y and the twelve regressors times w.
void ZhaoSampleWeight(double w);
// A += x x', b += y x.
void ZhaoSystemAdd();
// The same for `count` samples at once: regressor k of sample i is X[k * count + i], its value
// y[i] (the sums taken sample by sample in a different order, so equal up to rounding).
void ZhaoSystemAddSamples(const double* X, const double* y, int count);
// Cholesky factor of A in place (no pivoting), b replaced by the solution of A a = b. False,
// and b left as it was, when a pivot is not above 0 (no usable weights).
bool ZhaoSystemSolve();
// After a solve: the weights moved so that their sum is pulled towards 1 (with weight mu2 = mu^2),
// or made exactly 1 when exact.
void ZhaoSystemNormalise(bool exact, double mu2);
// The sum of the weights times the regressors now set.
double ZhaoEstimate();
