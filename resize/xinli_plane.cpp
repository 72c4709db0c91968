// The plane-by-plane form of the Xin Li enlargement (the path of layers with an alpha channel):
// every plane is doubled on its own, padded by mirroring so that every output has a full
// training window, its four weights per new sample solved by Givens rotations against a ridge
// that pulls each weight towards 1/4; repeated doublings are centred by a one-sample shift.

#include <cstdlib>

#include "image/layer.h"
#include "numeric/bitmask.h"
#include "resize/enlarge.h"

namespace {

// One pass over the doubled padded plane: its new samples at (2R + dr, 2c + dc), the four
// neighbours at the flat offsets q, the training samples at t + first + i stepI + j stepJ with
// their regressors at twice the neighbour offsets.
struct PlanePass {
  int dr, dc;
  long long q[4];
  long long first, stepI, stepJ;
};

}  // namespace

matrix& matrix::xinLiDouble(const matrix& source, float a, int windowSize, bool shift) {
  if (source.mn == 0) return *this;
  const int N = std::abs(windowSize), P = N / 2 + 1;
  // The margin: the diamonds of the edge passes reach N/2 + 1 centre samples beyond their
  // target, and those centres must themselves lie where the centre pass was solved.
  const int k = N + 2;
  matrix padded;
  padded.padMirrored(source, k);
  const int Wp = padded.m, Hp = padded.n;
  matrix D(EnlargedSide(Wp, 2), EnlargedSide(Hp, 2));
  D.zero();
  for (int i = 0; i < Hp; i++)
    for (int j = 0; j < Wp; j++) D.z[2 * i][2 * j] = padded.z[i][j];
  padded.clear();

  // The prior rows a w = a/4, one per weight, as the starting factor and right side.
  matrix prior(4, 4), priorRight(4, 1);
  prior.zero();
  prior.setDiagonal(a);
  priorRight.fill(a / 4);
  matrix L(4, 4), r(4, 1), v(4, 1), q(4, 1);
  const long long s = D.m;
  const PlanePass passes[3] = {
      {1, 1, {-s - 1, -s + 1, s - 1, s + 1}, (1 - N) * (s + 1), 2 * s, 2},
      {1, 0, {-s, s, -1, 1}, 1 - N, 1 - s, s + 1},
      {0, 1, {-s, s, -1, 1}, (1 - N) * s, s - 1, s + 1},
  };
  for (const PlanePass& pass : passes) {
    for (int R = P; R < Hp - P; R++) {
      for (int c = P; c < Wp - P; c++) {
        float* t = D.x + (2LL * R + pass.dr) * s + 2 * c + pass.dc;
        L.copyData(prior);
        r.copyData(priorRight);
        for (int i = 0; i < N; i++) {
          const float* y = t + pass.first + i * pass.stepI;
          for (int j = 0; j < N; j++, y += pass.stepJ) {
            for (int n = 0; n < 4; n++) v.x[n] = y[2 * pass.q[n]];
            L.givensAddRow(v, r, *y);
          }
        }
        bool solvable = true;
        for (int n = 0; n < 4; n++) solvable = solvable && L.z[n][n] != 0;
        if (solvable)
          r.backSubstitute(L);
        else
          r.fill(0.25f);  // no prior and no data: the plain mean
        for (int n = 0; n < 4; n++) q.x[n] = t[pass.q[n]];
        *t = static_cast<float>(DotProductFloat(r, q));
      }
    }
  }
  if (shift) D.circularShift(1, 1);
  dim(EnlargedSide(source.m, 2), EnlargedSide(source.n, 2));
  return cropCentred(D);
}

layer& layer::enlargeXinLiByPlane(float bias, int windowSize, int doublings, bool centre) {
  if (count == 0) return *this;
  const float a = static_cast<float>(std::abs(windowSize)) * bias * 0.25f;
  bitmask saved;
  const bool masked = SetMaskAside(*this, saved);
  for (int e = 0; e < doublings; e++) {
    layer work;
    work.reformat(width, height, flags);
    work = *this;
    reformat(EnlargedSide(width, 2), EnlargedSide(height, 2), flags);
    for (int i = 0; i < channels; i++) planes[i].xinLiDouble(work.planes[i], a, windowSize, centre && e >= 1);
    syncViews();
  }
  if (masked) RestoreEnlargedMask(*this, saved);
  return *this;
}
