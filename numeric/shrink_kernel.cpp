// The anti-aliasing kernel for reducing a plane by an integer factor.

#include "numeric/matrix2.h"
#include "numeric/resample_kernels.h"

namespace {

// The weight function of a kernel type and its half-length H for factor f; false for types
// that name no family.
bool family(int type, int f, double (*&fn)(double, double), double& param, int& H) {
  if (type == 1) {
    fn = TriangleKernel;
    param = 1;
    H = f;
    return true;
  }
  if (type <= -1 && type >= -5) {
    static const double keys[5] = {-0.5, -1, 0, -1.5, -2};
    fn = KeysCubic;
    param = keys[-type - 1];
    H = 2 * f;
    return true;
  }
  if ((type <= -11 && type >= -20) || type == -21 || type == -22) {
    fn = Gaussian;
    param = type == -21 ? 0.25 : type == -22 ? 0.35 : (-type - 10) * 0.1;
    H = static_cast<int>(3 * f * param + 0.5);
    return true;
  }
  if (type >= 2 && type <= 64) {
    fn = LanczosWindow;
    param = type;
    H = f * type;
    return true;
  }
  return false;
}

}  // namespace

matrix& matrix::makeShrinkKernel(int f, int type, float blurSigma, float sharpen) {
  double (*fn)(double, double) = nullptr;
  double param = 0;
  int H = 0;
  if (type == 0) {
    dim(f, 1);
    fill(1);
  } else if (family(type, f, fn, param, H)) {
    // Taps are sampled at distances in output samples (input distance / f): an even factor puts
    // the kernel's centre between taps H - 1 and H, an odd one on tap H.
    if (f % 2 == 0) {
      dim(2 * H, 1);
      for (int k = 0; k < H; k++) {
        float w = static_cast<float>(fn((k + 0.5) / f, param));
        x[H + k] = w;
        x[H - 1 - k] = w;
      }
    } else {
      dim(2 * H + 1, 1);
      x[H] = static_cast<float>(fn(0, param));
      for (int k = 1; k <= H; k++) {
        float w = static_cast<float>(fn(static_cast<double>(k) / f, param));
        x[H + k] = w;
        x[H - k] = w;
      }
    }
  }
  // Other types keep the previous contents, which are normalised like a new kernel.
  double s = sum();
  scale(static_cast<float>(1 / s));
  if (blurSigma > 0) {
    matrix g;
    g.makeGaussian1d(blurSigma * f, 3);
    if (sharpen != 0) {
      int c = g.mn / 2;
      g.x[c] -= 1;
      g.scale(-sharpen);
      g.x[c] += 1;
    }
    matrix kernel(*this);
    convolveFull(g, kernel);
  }
  return *this;
}
