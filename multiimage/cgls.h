#pragma once
// Conjugate gradients on the normal equations (CGLS), shared by the least-squares solvers of the
// gradient domain: find u minimising |A u - b|^2 from a start u, given the residual r = b - A u.
//
// The residual space is a list of planes (the parts of A's output). With an identity part the
// operator is A = [I; B]: its first part is u itself, whose residual r0 = f - u the caller keeps
// apart, so that no copy of the direction is made.
//
// Sums of squares use the SIMD kernel under `useSimd` on fixed blocks of each plane, on all
// threads, the block sums added in order (the same bits on any number of threads); they and the
// step sizes are rounded to float when stored. An iteration stops the solve when its denominator is not positive (also
// when it is not a number).

#include <vector>

#include "numeric/matrix2.h"
#include "numeric/progress.h"

namespace cgls {

inline float SumSquares(const std::vector<matrix*>& parts) {
  double s = 0;
  for (const matrix* p : parts) s += p->sumSquaresInBlocks();
  return static_cast<float>(s);
}

// r: the residual parts; q: planes that forward() fills with B d, in the same order and shapes;
// r0: the identity part's residual or null. forward(d) writes B d into q; adjoint(g) assigns
// B' r to g. One StepProgress per iteration (the cancel value passes through; u then holds the
// last completed update).
template <class Forward, class Adjoint>
void Solve(matrix& u, const std::vector<matrix*>& r, const std::vector<matrix*>& q, matrix* r0, int iterations,
           Forward&& forward, Adjoint&& adjoint) {
  if (iterations <= 0) return;
  matrix g(u.m, u.n);
  auto gradient = [&] {
    adjoint(g);
    if (r0) g.add(*r0);
    return static_cast<float>(g.sumSquaresInBlocks());
  };
  float rho = gradient();
  matrix d(g);
  for (int it = 0; it < iterations; it++) {
    StepProgress();
    forward(d);
    float sigma = SumSquares(q);
    if (r0) sigma = static_cast<float>(static_cast<double>(sigma) + d.sumSquaresInBlocks());
    if (!(sigma > 0)) break;
    float alpha = rho / sigma;
    u.addScaled(alpha, d);
    for (std::size_t k = 0; k < r.size(); k++) r[k]->addScaled(-alpha, *q[k]);
    if (r0) r0->addScaled(-alpha, d);
    float rhoOld = rho;
    rho = gradient();
    if (!(rhoOld > 0)) break;
    float beta = rho / rhoOld;
    d.scaleThenAdd(beta, g);
  }
}

// r = target - q, element by element over q's count, taking q's shape.
inline void Residual(matrix& r, const matrix& target, const matrix& q) {
  r.dim(q.m, q.n);
  r.copyData(q);
  r.scaleThenAdd(-1.0f, target);
}

}  // namespace cgls
