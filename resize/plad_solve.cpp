// Pseudo-LAD refinement: the conjugate-gradient solvers over the data term and the weighted
// difference terms, the driver that recomputes the weights before every solve, the cheap trick
// and the cell mask of the masked mode.

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/dmatrix.h"
#include "numeric/progress.h"
#include "numeric/simd.h"
#include "resize/plad_rows.h"
#include "resize/pseudolad.h"

namespace {

// X += a d (nothing when a is 0), then d = b d + g: the last two updates of a step in one pass
// over d, each element computed as matrix::addScaled and matrix::scaleThenAdd compute it (float
// vectors of eight, then the last count mod 8 elements in double, rounded once).
void advanceAndTurn(matrix& X, float a, matrix& d, float b, const matrix& g) {
#if VIQ_WORKER && defined(__AVX__)
  if (useSimd && X.mn == d.mn && d.mn == g.mn) {
    float* x = X.x;
    float* p = d.x;
    const float* q = g.x;
    const int count = d.mn, body = count / 8 * 8;
    const __m256 av = _mm256_set1_ps(a), bv = _mm256_set1_ps(b);
    const bool move = a != 0;
    for (int i = 0; i < body; i += 8) {
      _mm_prefetch(reinterpret_cast<const char*>(x + i) + 2048, _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(p + i) + 2048, _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(q + i) + 2048, _MM_HINT_T0);
      const __m256 dv = _mm256_loadu_ps(p + i);
      if (move) _mm256_storeu_ps(x + i, _mm256_add_ps(_mm256_loadu_ps(x + i), _mm256_mul_ps(av, dv)));
      _mm256_storeu_ps(p + i, _mm256_add_ps(_mm256_mul_ps(bv, dv), _mm256_loadu_ps(q + i)));
    }
    for (int i = body; i < count; i++) {
      if (move) x[i] = static_cast<float>(static_cast<double>(x[i]) + static_cast<double>(a) * p[i]);
      p[i] = static_cast<float>(static_cast<double>(b) * p[i] + static_cast<double>(q[i]));
    }
    return;
  }
#endif
  X.addScaled(a, d);
  d.scaleThenAdd(b, g);
}

// One penalty term |W . (D X)|^2 of a solve, with `parts` outputs.
class Term {
 public:
  virtual ~Term() = default;
  virtual int parts() const { return 1; }
  // Whether the weights have the shapes the term needs on a plane of X's size.
  virtual bool fits(const matrix& X) const = 0;
  // out[0 .. parts) = W . (D P).
  virtual void forward(matrix& P, matrix* out) const = 0;
  // G += D' (W . part).
  virtual void addAdjoint(const matrix* part, matrix& G) const = 0;
};

bool sized(const matrix& A, int m, int n) { return A.m == m && A.n == n; }

class DiagonalTerm : public Term {
 public:
  explicit DiagonalTerm(const matrix& W) : W_(W) {}
  int parts() const override { return 2; }
  bool fits(const matrix& X) const override { return sized(W_, X.m - 1, X.n - 1); }
  void forward(matrix& P, matrix* out) const override { P.diagonalDiffsWeighted(out[0], out[1], W_); }
  void addAdjoint(const matrix* part, matrix& G) const override {
    G.addDiagonalDiffsAdjoint(part[0], part[1], W_);
  }

 private:
  const matrix& W_;
};

class AxesTerm : public Term {
 public:
  AxesTerm(const matrix& Sx, const matrix& Sy) : Sx_(Sx), Sy_(Sy) {}
  int parts() const override { return 2; }
  bool fits(const matrix& X) const override { return sized(Sx_, X.m - 1, X.n) && sized(Sy_, X.m, X.n - 1); }
  void forward(matrix& P, matrix* out) const override { P.gradientWeighted(out[0], out[1], Sx_, Sy_); }
  void addAdjoint(const matrix* part, matrix& G) const override {
    G.addGradientAdjointWeighted(part[0], part[1], Sx_, Sy_);
  }
  const matrix& Sx() const { return Sx_; }
  const matrix& Sy() const { return Sy_; }

 private:
  const matrix& Sx_;
  const matrix& Sy_;
};

class AlongTerm : public Term {
 public:
  AlongTerm(const orientationField& O, const matrix& V) : O_(O), V_(V) {}
  bool fits(const matrix& X) const override { return O_.count >= X.mn && sized(V_, X.m, X.n); }
  void forward(matrix& P, matrix* out) const override { out[0].alongDiffsWeighted(P, O_, V_); }
  void addAdjoint(const matrix* part, matrix& G) const override { G.addAlongDiffsAdjoint(part[0], O_, V_); }

 private:
  const orientationField& O_;
  const matrix& V_;
};

class AlongAcrossTerm : public Term {
 public:
  AlongAcrossTerm(const orientationField& O, const matrix& V, const matrix& W) : O_(O), V_(V), W_(W) {}
  int parts() const override { return 2; }
  bool fits(const matrix& X) const override {
    return O_.count >= X.mn && sized(V_, X.m, X.n) && sized(W_, X.m, X.n);
  }
  void forward(matrix& P, matrix* out) const override {
    P.alongAcrossDiffsWeighted(out[0], V_, out[1], W_, O_);
  }
  void addAdjoint(const matrix* part, matrix& G) const override {
    G.addAlongAcrossDiffsAdjoint(part[0], V_, part[1], W_, O_);
  }

 private:
  const orientationField& O_;
  const matrix& V_;
  const matrix& W_;
};

class AlongInteriorTerm : public Term {
 public:
  explicit AlongInteriorTerm(const orientationField& scaled) : O_(scaled) {}
  bool fits(const matrix& X) const override { return O_.count >= X.mn; }
  void forward(matrix& P, matrix* out) const override { out[0].alongDiffsInterior(P, O_); }
  void addAdjoint(const matrix* part, matrix& G) const override {
    G.addAlongDiffsInteriorAdjoint(part[0], O_);
  }
  const orientationField& field() const { return O_; }

 private:
  const orientationField& O_;
};

class MaskedAlongTerm : public Term {
 public:
  MaskedAlongTerm(const bitmask& cells, const orientationField& O, const matrix& V)
      : cells_(cells), O_(O), V_(V) {}
  bool fits(const matrix& X) const override { return O_.count >= X.mn; }
  void forward(matrix& P, matrix* out) const override { out[0].alongDiffsMasked(cells_, P, O_, V_); }
  void addAdjoint(const matrix* part, matrix& G) const override {
    G.addAlongDiffsMaskedAdjoint(cells_, part[0], O_, V_);
  }

 private:
  const bitmask& cells_;
  const orientationField& O_;
  const matrix& V_;
};

class PatchTerm : public Term {
 public:
  PatchTerm(const matrix& B, const matrix& Wp, int offset, int stride)
      : B_(B), Wp_(Wp), offset_(offset), stride_(stride) {}
  // The patch operators themselves give nothing for weights that do not cover every patch.
  bool fits(const matrix&) const override { return true; }
  void forward(matrix& P, matrix* out) const override {
    out[0].patchCoefficientsWeighted(P, B_, Wp_, offset_, stride_);
  }
  void addAdjoint(const matrix* part, matrix& G) const override {
    G.addPatchCoefficientsAdjoint(part[0], B_, Wp_, offset_, stride_);
  }

 private:
  const matrix& B_;
  const matrix& Wp_;
  int offset_;
  int stride_;
};

#if VIQ_WORKER && defined(__AVX__)

// ---- Row pipelines of the axes-and-tangent solve ------------------------------------------------------
//
// The solve with the two axis differences and the interior tangent difference streams its planes
// a row at a time. A step's three products of the search direction d are formed row by row and
// only their sums of squares are kept; the gradient pass forms them again from the same rows of d
// (the same float operations give the same values), moves the residuals by them just before the
// transposes read the residuals, adds the transposes into g and takes g's sum of squares, all in
// one pipeline down the rows. Against the plain sequence of passes this neither writes nor reads
// back three planes of products and reads the residuals and g once instead of twice. Every element
// sees the float operations of the whole-plane routines in their order, and every sum adds the
// same terms in the same order as matrix::sumSquares, so the results are those of the plain
// sequence of passes.

// matrix::sumSquares over a plane whose rows arrive in order: squares of eight floats added into
// four double lanes (element k of a vector to lane k mod 4), the last count mod 8 elements in
// double onto lanes 0 + 2, then lanes 1 + 3.
class SquareSum {
 public:
  explicit SquareSum(const matrix& A) : x_(A.x), count_(A.mn) {}
  // Takes in the elements before `end` (flat index), whole vectors only.
  void upTo(int end) {
    end = std::min(end, count_);
    done_ = add(x_, done_, end);
  }
  double total() {
    upTo(count_);
    return finish(x_ + done_, count_ - done_);
  }

 protected:
  SquareSum() = default;
  // Adds the whole vectors of [i, end) of x; returns where they end.
  int add(const float* x, int i, int end) {
    // The lanes stay in a register: vector types may alias the floats read, so a member would be
    // stored and reloaded around every load.
    __m256d lanes = lanes_;
    for (; i + 8 <= end; i += 8) {
      const __m256 v = _mm256_loadu_ps(x + i);
      const __m256 q = _mm256_mul_ps(v, v);
      lanes = _mm256_add_pd(lanes, _mm256_cvtps_pd(_mm256_castps256_ps128(q)));
      lanes = _mm256_add_pd(lanes, _mm256_cvtps_pd(_mm256_extractf128_ps(q, 1)));
    }
    lanes_ = lanes;
    return i;
  }
  double finish(const float* rest, int count) const {
    double t[4];
    _mm256_storeu_pd(t, lanes_);
    double s = t[0] + t[2];
    for (int i = 0; i < count; i++) s += static_cast<double>(rest[i]) * rest[i];
    return s + (t[1] + t[3]);
  }

 private:
  const float* x_ = nullptr;
  int count_ = 0;
  int done_ = 0;
  __m256d lanes_ = _mm256_setzero_pd();
};

// The same sum over values that are never stored as a plane: each row is written into row(), then
// taken in with commit(); the fewer than eight values past the last whole vector wait at the front
// of the buffer for the next row.
class RowSquareSum : private SquareSum {
 public:
  explicit RowSquareSum(int rowLength) : buffer_(static_cast<std::size_t>(rowLength) + 8) {}
  float* row() { return buffer_.data() + waiting_; }
  void commit(int length) {
    const int total = waiting_ + length;
    const int used = add(buffer_.data(), 0, total);
    std::copy(buffer_.data() + used, buffer_.data() + total, buffer_.data());
    waiting_ = total - used;
  }
  double total() const { return finish(buffer_.data(), waiting_); }

 private:
  std::vector<float> buffer_;
  int waiting_ = 0;
};

// u[i] += a v[i - begin] over the flat range [begin, end) of a plane u of `count` elements, as
// matrix::addScaled does it: float vectors up to the last whole vector of eight, double for the
// rest; nothing for a = 0.
void addScaledRange(float* u, const float* v, int begin, int end, int count, float a) {
  if (a == 0) return;
  const int body = count / 8 * 8;
  const int split = std::min(end, std::max(begin, body));
  const __m256 av = _mm256_set1_ps(a);
  int i = begin;
  for (; i + 8 <= split; i += 8)
    _mm256_storeu_ps(u + i,
                     _mm256_add_ps(_mm256_loadu_ps(u + i), _mm256_mul_ps(av, _mm256_loadu_ps(v + (i - begin)))));
  for (; i < split; i++) u[i] = u[i] + a * v[i - begin];
  for (; i < end; i++)
    u[i] = static_cast<float>(static_cast<double>(u[i]) + static_cast<double>(a) * v[i - begin]);
}

// g[c] = (r[c + 1] - r[c]) w[c] and g[c] = (r1[c] - r0[c]) w[c].
void forwardDifferenceRow(const float* r, const float* w, float* g, int count) {
  int c = 0;
  for (; c + 8 <= count; c += 8)
    _mm256_storeu_ps(g + c, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(r + c + 1), _mm256_loadu_ps(r + c)),
                                          _mm256_loadu_ps(w + c)));
  for (; c < count; c++) g[c] = (r[c + 1] - r[c]) * w[c];
}

void rowDifferenceRow(const float* r0, const float* r1, const float* w, float* g, int count) {
  int c = 0;
  for (; c + 8 <= count; c += 8)
    _mm256_storeu_ps(g + c, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(r1 + c), _mm256_loadu_ps(r0 + c)),
                                          _mm256_loadu_ps(w + c)));
  for (; c < count; c++) g[c] = (r1[c] - r0[c]) * w[c];
}

// The transposes: r[c] = (r[c] + w[c-1] g[c-1]) - w[c] g[c] over count + 1 samples, and
// r0 -= w g, r1 += w g.
void forwardDifferenceAdjointRow(const float* g, const float* w, float* r, int count) {
  if (count <= 0) return;
  r[0] = r[0] - w[0] * g[0];
  int c = 1;
  for (; c + 8 <= count; c += 8) {
    const __m256 previous = _mm256_mul_ps(_mm256_loadu_ps(w + c - 1), _mm256_loadu_ps(g + c - 1));
    const __m256 own = _mm256_mul_ps(_mm256_loadu_ps(w + c), _mm256_loadu_ps(g + c));
    _mm256_storeu_ps(r + c, _mm256_sub_ps(_mm256_add_ps(_mm256_loadu_ps(r + c), previous), own));
  }
  for (; c < count; c++) r[c] = r[c] + w[c - 1] * g[c - 1] - w[c] * g[c];
  r[count] = r[count] + w[count - 1] * g[count - 1];
}

void rowDifferenceAdjointRow(const float* g, const float* w, float* r0, float* r1, int count) {
  int c = 0;
  for (; c + 8 <= count; c += 8) {
    const __m256 p = _mm256_mul_ps(_mm256_loadu_ps(w + c), _mm256_loadu_ps(g + c));
    _mm256_storeu_ps(r0 + c, _mm256_sub_ps(_mm256_loadu_ps(r0 + c), p));
    _mm256_storeu_ps(r1 + c, _mm256_add_ps(_mm256_loadu_ps(r1 + c), p));
  }
  for (; c < count; c++) {
    const float p = w[c] * g[c];
    r0[c] = r0[c] - p;
    r1[c] = r1[c] + p;
  }
}

// The sums of squares of the three products of the search direction d (horizontal, vertical,
// tangent), formed row by row.
void axesAlongForward(const matrix& d, const matrix& Sx, const matrix& Sy, const orientationField& O,
                      double sums[3]) {
  const int m = d.m, n = d.n;
  RowSquareSum sx(m - 1), sy(m), st(m - 1);
  for (int y = 0; y < n; y++) {
    forwardDifferenceRow(d.z[y], Sx.z[y], sx.row(), m - 1);
    sx.commit(m - 1);
    if (y + 1 < n) {
      rowDifferenceRow(d.z[y], d.z[y + 1], Sy.z[y], sy.row(), m);
      sy.commit(m);
      pladrows::directionalForward(d.z[y], d.z[y + 1], {O.data + y * m}, st.row(), nullptr, m - 1, true);
      st.commit(m - 1);
    }
  }
  sums[0] = sx.total();
  sums[1] = sy.total();
  sums[2] = st.total();
}

// With g holding the enlarged data residual: the residuals u (horizontal, vertical, tangent) move
// by -alpha times the products of d, row by row just before the transposes read them; the
// transposes are added into g (both axis differences, then the tangent difference, as the
// whole-plane routines order them per element); returns g's sum of squares.
double axesAlongGradient(matrix& g, const matrix& d, const matrix& Sx, const matrix& Sy, const orientationField& O,
                         matrix* u, float alpha, std::vector<float>& buffer) {
  const int m = g.m, n = g.n;
  SquareSum sg(g);
  std::vector<float> product(static_cast<std::size_t>(m));
  float* h = product.data();
  const float a = -alpha;
  for (int k = 0; k <= n; k++) {
    if (k < n) {
      const int i = k * (m - 1);
      forwardDifferenceRow(d.z[k], Sx.z[k], h, m - 1);
      addScaledRange(u[0].x, h, i, i + m - 1, u[0].mn, a);
      forwardDifferenceAdjointRow(u[0].z[k], Sx.z[k], g.z[k], m - 1);
    }
    if (k >= 1 && k < n) {
      const int i = (k - 1) * m;
      rowDifferenceRow(d.z[k - 1], d.z[k], Sy.z[k - 1], h, m);
      addScaledRange(u[1].x, h, i, i + m, u[1].mn, a);
      rowDifferenceAdjointRow(u[1].z[k - 1], Sy.z[k - 1], g.z[k - 1], g.z[k], m);
    }
    if (k >= 2) {
      const int p = k - 2, i = p * (m - 1);
      pladrows::directionalForward(d.z[p], d.z[p + 1], {O.data + p * m}, h, nullptr, m - 1, true);
      addScaledRange(u[2].x, h, i, i + m - 1, u[2].mn, a);
      pladrows::directionalAdjoint(g.z[p], g.z[p + 1], {O.data + p * m}, u[2].x + i, nullptr, m - 1, true, buffer);
    }
    if (k >= 1) sg.upTo((k - 1) * m);
  }
  return sg.total();
}

#endif

// The conjugate-gradient iteration common to the solvers: N steps from X on
// |A X - y|^2 + sum of the terms, the residual parts tracked and the gradient rebuilt from them.
matrix& Solve(matrix& X, matrix::PlaneOperator A, matrix::PlaneOperator At, const matrix& y,
              std::initializer_list<const Term*> terms, int N) {
  if (!A || !At || X.m < 2 || X.n < 2 || y.empty()) return X;
  int partCount = 0;
  for (const Term* t : terms) {
    if (!t->fits(X)) return X;
    partCount += t->parts();
  }
  // u: the term residuals -(W . D X); v: the terms of the search direction.
  std::vector<matrix> u(static_cast<std::size_t>(partCount)), v(u.size());
  auto eachTerm = [&](auto&& f) {
    int k = 0;
    for (const Term* t : terms) {
      f(t, k);
      k += t->parts();
    }
  };
  eachTerm([&](const Term* t, int k) { t->forward(X, &u[static_cast<std::size_t>(k)]); });
  for (matrix& p : u) p.scale(-1);
  matrix e(y.m, y.n), a(y.m, y.n), g(X.m, X.n);
  g.zero();
  A(e, X);
  e.reverseSubtract(y);
  auto gradient = [&] {
    At(g, e);
    eachTerm([&](const Term* t, int k) { t->addAdjoint(&u[static_cast<std::size_t>(k)], g); });
  };
  gradient();
  auto rho = static_cast<float>(g.sumSquares());
  matrix d(g);
#if VIQ_WORKER && defined(__AVX__)
  // The axes-and-tangent solve runs its step as row pipelines.
  const AxesTerm* axes = nullptr;
  const AlongInteriorTerm* along = nullptr;
  if (terms.size() == 2 && useSimd) {
    axes = dynamic_cast<const AxesTerm*>(*terms.begin());
    along = dynamic_cast<const AlongInteriorTerm*>(*(terms.begin() + 1));
  }
  const bool piped = axes && along;
  std::vector<float> buffer;
#endif
  for (int step = 0; step < N; step++) {
    StepProgress();
    double kappa;
#if VIQ_WORKER && defined(__AVX__)
    if (piped) {
      double sums[3];
      axesAlongForward(d, axes->Sx(), axes->Sy(), along->field(), sums);
      A(a, d);
      kappa = a.sumSquares();
      for (double part : sums) kappa += part;
    } else
#endif
    {
      eachTerm([&](const Term* t, int k) { t->forward(d, &v[static_cast<std::size_t>(k)]); });
      A(a, d);
      kappa = a.sumSquares();
      for (const matrix& p : v) kappa += p.sumSquares();
    }
    if (!(kappa > 0)) break;
    const float alpha = rho / static_cast<float>(kappa);
    float rhoNext;
#if VIQ_WORKER && defined(__AVX__)
    if (piped) {
      e.addScaled(-alpha, a);
      At(g, e);
      rhoNext = static_cast<float>(axesAlongGradient(g, d, axes->Sx(), axes->Sy(), along->field(), u.data(), alpha,
                                                     buffer));
    } else
#endif
    {
      for (std::size_t k = 0; k < u.size(); k++) u[k].addScaled(-alpha, v[k]);
      e.addScaled(-alpha, a);
      gradient();
      rhoNext = static_cast<float>(g.sumSquares());
    }
    // X moves along d in the same pass that turns d (X is read by nothing in between).
    if (!(rho > 0)) {
      X.addScaled(alpha, d);
      break;
    }
    advanceAndTurn(X, alpha, d, rhoNext / rho, g);
    rho = rhoNext;
  }
  return X;
}

// An empty X becomes zeros of f times y's size.
void sizeEmpty(matrix& X, int f, const matrix& y) {
  if (!X.empty() || f < 1) return;
  X.dim(f * y.m, f * y.n);
  X.zero();
}

}  // namespace

// ---- Solvers ------------------------------------------------------------------------------------

matrix& matrix::pseudoLadSolveDiagonal(int f, PlaneOperator A, PlaneOperator At, const matrix& y,
                                       const matrix& W, int N) {
  sizeEmpty(*this, f, y);
  DiagonalTerm diagonal(W);
  return Solve(*this, A, At, y, {&diagonal}, N);
}

matrix& matrix::pseudoLadSolveDiagonalAlong(int f, PlaneOperator A, PlaneOperator At,
                                            const orientationField& O, const matrix& y, const matrix& W,
                                            const matrix& V, int N) {
  sizeEmpty(*this, f, y);
  DiagonalTerm diagonal(W);
  AlongTerm along(O, V);
  return Solve(*this, A, At, y, {&diagonal, &along}, N);
}

matrix& matrix::pseudoLadSolveAlongAcross(int f, PlaneOperator A, PlaneOperator At, const orientationField& O,
                                          const matrix& y, const matrix& V, const matrix& W, int N) {
  sizeEmpty(*this, f, y);
  AlongAcrossTerm term(O, V, W);
  return Solve(*this, A, At, y, {&term}, N);
}

matrix& matrix::pseudoLadSolveAxes(int f, PlaneOperator A, PlaneOperator At, const matrix& y,
                                   const matrix& Sx, const matrix& Sy, int N) {
  sizeEmpty(*this, f, y);
  AxesTerm axes(Sx, Sy);
  return Solve(*this, A, At, y, {&axes}, N);
}

matrix& matrix::pseudoLadSolveAxesAlong(int f, PlaneOperator A, PlaneOperator At,
                                        const orientationField& scaled, const matrix& y, const matrix& Sx,
                                        const matrix& Sy, int N) {
  sizeEmpty(*this, f, y);
  AxesTerm axes(Sx, Sy);
  AlongInteriorTerm along(scaled);
  return Solve(*this, A, At, y, {&axes, &along}, N);
}

matrix& matrix::pseudoLadSolveDiagonalMaskedAlong(PlaneOperator A, PlaneOperator At, const bitmask& cells,
                                                  const orientationField& O, const matrix& y, const matrix& W,
                                                  const matrix& V, int N) {
  DiagonalTerm diagonal(W);
  MaskedAlongTerm along(cells, O, V);
  return Solve(*this, A, At, y, {&diagonal, &along}, N);
}

matrix& matrix::pseudoLadSolvePatchAlong(PlaneOperator A, PlaneOperator At, const orientationField& O,
                                         const matrix& y, const matrix& B, const matrix& Wp, const matrix& V,
                                         int offset, int stride, int N) {
  PatchTerm patches(B, Wp, offset, stride);
  AlongTerm along(O, V);
  return Solve(*this, A, At, y, {&patches, &along}, N);
}

// ---- The driver ---------------------------------------------------------------------------------

namespace {

// The state of one refinement: the parameters, and the orientation field, weights and cell mask
// that live for the call.
struct Refinement {
  Refinement(matrix& X, const matrix& y, int f, float lambdaS, float lambdaE, float Tmin, float Tmax,
             float pMin, float pMax, float sigma, matrix::PlaneOperator A, matrix::PlaneOperator At,
             matrix::OrientationBuilder orient = nullptr)
      : X(X),
        y(y),
        f(f),
        lambdaS(lambdaS),
        lambdaE(lambdaE),
        Tmin(Tmin),
        Tmax(Tmax),
        pMin(pMin),
        pMax(pMax),
        sigma(sigma),
        A(A),
        At(At),
        orient(orient) {}

  matrix& X;
  const matrix& y;
  int f;
  float lambdaS, lambdaE, Tmin, Tmax, pMin, pMax;
  float sigma;  // of the structure tensor, in pixels of X
  matrix::PlaneOperator A, At;
  matrix::OrientationBuilder orient;
  // Mode 1 takes the along-edge term for a positive multiplier, or (deconvolution) for any
  // multiplier that is not 0.
  bool alongUnlessZero = false;
  orientationField O;
  matrix W, V, Sx, Sy;
  bitmask cells;
  int cellCount = 0;

  void orientation() {
    if (orient)
      orient(O, X, sigma);
    else
      O.fromStructureTensor(X, sigma);
  }

  // One pass of the mode with N inner steps; `reuseOrientation` keeps the orientation field of
  // the previous pass where the second series does so (modes 2, 3 and 6).
  void pass(int mode, int N, bool reuseOrientation) {
    switch (mode) {
      case 1:
        W.huberWeightsMagnitude(X, lambdaE, Tmax);
        if (alongUnlessZero ? lambdaS != 0 : lambdaS > 0) {
          orientation();
          V.huberWeightsAlong(X, O, Tmin, lambdaS);
          X.pseudoLadSolveDiagonalAlong(f, A, At, O, y, W, V, N);
        } else {
          X.pseudoLadSolveDiagonal(f, A, At, y, W, N);
        }
        break;
      case 2:
        if (reuseOrientation) {
          V.huberWeightsAlongAcross(X, W, lambdaS, lambdaE, Tmin, Tmax, O);
        } else {
          orientation();
          V.huberWeightsAlong(X, O, Tmin, lambdaS);
          W.huberWeightsAcross(X, O, Tmax, lambdaE);
        }
        X.pseudoLadSolveAlongAcross(f, A, At, O, y, V, W, N);
        break;
      case 3:
        if (!reuseOrientation) orientation();
        V.huberWeightsAlongMasked(X, cellCount, cells, O, Tmin, lambdaS);
        W.huberWeightsMagnitude(X, lambdaE, Tmax);
        X.pseudoLadSolveDiagonalMaskedAlong(A, At, cells, O, y, W, V, N);
        break;
      case 4:
      case -1:
        W.huberWeightsMagnitude(X, lambdaE, Tmax);
        X.pseudoLadSolveDiagonal(f, A, At, y, W, N);
        break;
      case 5:
        Sx.huberWeightsAxes(X, Sy, lambdaE, Tmax);
        if (lambdaS > 0) {
          orientation();
          V.huberWeightsAlong(X, O, Tmin, lambdaS);
          O.scaleBy(V);
          X.pseudoLadSolveAxesAlong(f, A, At, O, y, Sx, Sy, N);
        } else {
          X.pseudoLadSolveAxes(f, A, At, y, Sx, Sy, N);
        }
        break;
      case 6:
        if (!reuseOrientation) orientation();
        V.powerWeightsAlong(X, O, Tmin, lambdaS, pMin);
        W.powerWeightsAcross(X, O, Tmax, lambdaE, pMax);
        X.pseudoLadSolveAlongAcross(f, A, At, O, y, V, W, N);
        break;
      case 7:
        W.cauchyWeightsMagnitude(X, lambdaE, Tmax);
        X.pseudoLadSolveDiagonal(f, A, At, y, W, N);
        W.clear();
        break;
      default: break;
    }
  }

  // Mode 4's extra passes: magnitude and along weights with the full orientation field.
  void extraPass(int N) {
    W.huberWeightsMagnitude(X, lambdaE, Tmax);
    orientation();
    V.huberWeightsAlong(X, O, Tmin, lambdaS);
    X.pseudoLadSolveDiagonalAlong(f, A, At, O, y, W, V, N);
  }

  // Mode 7's patch passes over the 4 x 4 patches of X, in the basis of y's patches.
  void patchSeries(int K, int N) {
    dmatrix B0;
    y.patchBasis(4, B0);
    B0.scale(-1.0);
    matrix B, Wp;
    B.fromBasisRows(B0);
    for (int k = 0; k < K; k++) {
      orientation();
      V.cauchyWeightsAlong(X, O, Tmin, lambdaS);
      Wp.cauchyWeightsPatch(X, B, Tmax, lambdaE, 0, 1);
      X.pseudoLadSolvePatchAlong(A, At, O, y, B, Wp, V, 0, 1, N);
    }
  }
};

}  // namespace

matrix& matrix::pseudoLadIterate(const bitmask& M, const matrix& y, int f, float lambdaS, float lambdaE,
                                 float Tmin, float Tmax, float, float, float, float, float pMin, float pMax,
                                 float sigma, float c, int N, int K, int mode, PlaneOperator A,
                                 PlaneOperator At, OrientationBuilder orient) {
  // A plane under 2 x 2 has no differences to weigh; negative counts do nothing.
  if (m < 2 || n < 2 || y.empty() || !A || !At) return *this;
  N = std::max(N, 0);
  K = std::max(K, 0);
  Refinement r(*this, y, f, lambdaS, lambdaE, Tmin, Tmax, pMin, pMax, static_cast<float>(f) * sigma, A, At,
               orient);
  if (mode == 3) r.cellCount = r.cells.markCells(M);
  for (int k = 0; k < K; k++) r.pass(mode, N, false);
  if (mode == 7) {
    r.patchSeries(K, N);
    return *this;
  }
  if (c > 0 && K != 0 && mode != -1) {
    cheapTrick(c, y, mode == 3 ? &r.cells : &M);
    const bool reuse = mode == 2 || mode == 3 || mode == 6;
    for (int k = 0; k < K; k++) r.pass(mode, N, reuse);
  }
  if (mode == 4)
    for (int k = 0; k < 2 * K; k++) r.extraPass(N / 2);
  return *this;
}

matrix& matrix::deconvolvePseudoLad(const matrix& y, float lambdaS, float lambdaE, float Tmin, float Tmax,
                                    float sigma, int N, int K, int mode, PlaneOperator A, PlaneOperator At) {
  if (mode != 1 && mode != 2 && mode != -1) return *this;
  if (m < 2 || n < 2 || y.m != m || y.n != n || !A || !At) return *this;
  Refinement r(*this, y, 1, lambdaS, lambdaE, Tmin, Tmax, 0, 0, sigma, A, At);
  r.alongUnlessZero = true;
  for (int k = 0; k < K; k++) r.pass(mode, std::max(N, 0), false);
  return *this;
}

matrix& matrix::cheapTrick(float c, const matrix& y, const bitmask* mask) {
  if (c == 0 || y.empty() || y.m > m) return *this;
  const int e = m / y.m;
  const bool masked = mask && mask->words != 0 && mask->width == m && mask->height == n;
  for (int i = 0; i < y.n; i++)
    for (int k = i * e; k < std::min(i * e + e, n); k++) {
      float* row = z[k];
      const float* source = y.z[i];
      for (int j = 0; j < y.m; j++) {
        const float s = source[j];
        for (int l = j * e; l < std::min(j * e + e, m); l++)
          if (!masked || mask->get(l, k)) row[l] += c * (row[l] - s);
      }
    }
  return *this;
}

int bitmask::markCells(const bitmask& S) {
  dim(S.width, S.height);
  if (words != 0) clearAll();
  if (words == 0 || S.words == 0) return 0;
  int set = 0;
  for (int y = 0; y + 1 < height; y++)
    for (int x = 0; x + 1 < width; x++)
      if (S.get(x, y) || S.get(x + 1, y + 1) || S.get(x, y + 1) || S.get(x + 1, y)) {
        this->set(x, y, true);
        set++;
      }
  return set;
}
