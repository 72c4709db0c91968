// Storage of `dmatrix`, its text form, its element-wise operations and reductions.

#include "numeric/dmatrix.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "numeric/matrix2.h"
#include "numeric/memoryfailure.h"
#include "numeric/progress.h"
#include "numeric/rowsolve.h"

namespace {

constexpr std::size_t kAlignment = 64;

// The routine a failing allocation names in its message, and its texts for the element block
// (formatted with the size in MB) and the row pointers.
enum class Origin { dim, sized, copy };

struct FailureTexts {
  const char* x;
  const char* z;
};

const FailureTexts& textsOf(Origin o) {
  static const FailureTexts texts[] = {
      {"Out of memory!\n\nFailed to allocate %.2f MB memory for dmatrix x member.\n\nmatrix::dim",
       "Failed memory allocation of dmatrix z member.\n\nmatrix::dim"},
      {"Out of memory!\n\nFailed to allocate %.2f MB memory for dmatrix x member.\n\nmatrix(int,int)",
       "Failed memory allocation of dmatrix z member.\n\nmatrix::dmatrix(int,int)"},
      {"Out of memory!\n\nFailed to allocate %.2f MB memory for dmatrix x member.\n\n(dmatrix::dmatrix(dmatrix&))",
       "Failed memory allocation of dmatrix z member.\n\nmatrix::dmatrix(dmatrix&)"},
  };
  return texts[static_cast<int>(o)];
}

constexpr const char* kIpText = "Failed memory allocation of dmatrix ip member.\n\nmatrix::dmatrix(dmatrix&)";

// The element count of an m x n matrix, or -1 when it cannot be held (negative sizes, or more
// elements than a 32-bit count can name).
long long elementCount(int m, int n) {
  long long c = static_cast<long long>(m) * n;
  if (m < 0 || n < 0 || c > std::numeric_limits<int>::max()) return -1;
  return c;
}

// The allocation steps shared by the constructors and dim: x, then z, each failure showing the
// routine's text, emptying the object and passing std::bad_alloc on.

[[noreturn]] void failX(dmatrix& a, double elements, Origin o) {
  std::string text = FormatText(textsOf(o).x, elements * 8e-6);
  a.clear();
#if VIQ_WORKER
  ThrowMemoryText(text, true);
#else
  ShowMemoryStatus(text);
  throw std::bad_alloc();
#endif
}

void allocate(dmatrix& a, int m, int n, Origin o) {
  long long c = elementCount(m, n);
  if (c < 0) failX(a, static_cast<double>(m) * n, o);
  a.m = m;
  a.n = n;
  a.mn = static_cast<int>(c);
  if (c == 0) return;
  void* p = nullptr;
  if (posix_memalign(&p, kAlignment, static_cast<std::size_t>(c) * sizeof(double)) != 0)
    failX(a, static_cast<double>(c), o);
  a.x = static_cast<double*>(p);
  try {
    a.z = new double*[static_cast<std::size_t>(n)];
  } catch (std::bad_alloc&) {
    a.clear();
#if VIQ_WORKER
    // Viqworker prints every z failure but the copy constructor's.
    ThrowMemoryText(textsOf(o).z, o != Origin::copy);
#else
    ShowMessage(textsOf(o).z);
    throw;
#endif
  }
  for (int j = 0; j < n; j++) a.z[j] = a.x + static_cast<std::ptrdiff_t>(j) * m;
}

}  // namespace

// ---- Construction and release ---------------------------------------------------------------------

dmatrix::dmatrix(int m_, int n_) {
  if (elementCount(m_, n_) == 0) return;
  allocate(*this, m_, n_, Origin::sized);
}

dmatrix::dmatrix(const dmatrix& source) {
  allocate(*this, source.m, source.n, Origin::copy);
  if (mn) std::memcpy(x, source.x, sizeof(double) * static_cast<std::size_t>(mn));
  if (source.ip) copyIp(source.ip, source.ipCount, source.m);
}

dmatrix::dmatrix(const matrix& source) {
  allocate(*this, source.m, source.n, Origin::copy);
  for (int i = 0; i < mn; i++) x[i] = source.x[i];
  if (source.ip) copyIp(source.ip, source.ipCount, source.m);
}

dmatrix::dmatrix(dmatrix&& source) noexcept
    : m(source.m), n(source.n), mn(source.mn), ip(source.ip), x(source.x), z(source.z), ipCount(source.ipCount) {
  source.m = source.n = source.mn = source.ipCount = 0;
  source.ip = nullptr;
  source.x = nullptr;
  source.z = nullptr;
}

dmatrix::~dmatrix() { release(); }

void dmatrix::release() {
  std::free(x);
  delete[] z;
  delete[] ip;
  x = nullptr;
  z = nullptr;
  ip = nullptr;
  ipCount = 0;
}

void dmatrix::clear() {
  release();
  m = n = mn = 0;
}

// Copies an index array of `count` entries belonging to a matrix of `sourceM` columns: at
// least m + 1 entries of either matrix are kept, and all the source holds when more.
void dmatrix::copyIp(const int* source, int count, int sourceM) {
  int k = std::max(std::max(sourceM, m) + 1, count);
  delete[] ip;
  ip = nullptr;
  ipCount = 0;
  try {
    ip = new int[static_cast<std::size_t>(k)];
  } catch (std::bad_alloc&) {
    clear();
#if VIQ_WORKER
    ThrowMemoryText(kIpText, true);
#else
    ShowMessage(kIpText);
    throw;
#endif
  }
  ipCount = k;
  int have = std::min(k, count);
  std::memcpy(ip, source, sizeof(int) * static_cast<std::size_t>(have));
  for (int i = have; i < k; i++) ip[i] = 0;
}

dmatrix& dmatrix::dim(int m_, int n_) {
  if (m_ == m && n_ == n) return *this;
  clear();
  allocate(*this, m_, n_, Origin::dim);
  return *this;
}

dmatrix& dmatrix::operator=(const dmatrix& source) {
  if (this == &source) return *this;
  if (mn != source.mn) dim(source.m, source.n);
  if (mn) std::memcpy(x, source.x, sizeof(double) * static_cast<std::size_t>(mn));
  if (source.ip) copyIp(source.ip, source.ipCount, source.m);
  return *this;
}

// ---- Text -------------------------------------------------------------------------------------------

dmatrix& dmatrix::toText(std::string& out, const char* itemFormat, const char* lineFormat) {
  ColumnsText(*this, out, itemFormat, lineFormat);
  return *this;
}

// ---- Element-wise operations and reductions ---------------------------------------------------------

dmatrix& dmatrix::fill(double v) {
  for (int i = 0; i < mn; i++) x[i] = v;
  return *this;
}

dmatrix& dmatrix::zero() {
  if (mn) std::memset(x, 0, sizeof(double) * static_cast<std::size_t>(mn));
  return *this;
}

dmatrix& dmatrix::subtractConst(double v) {
  for (int i = 0; i < mn; i++) x[i] -= v;
  return *this;
}

dmatrix& dmatrix::scale(double a) {
  for (int i = 0; i < mn; i++) x[i] *= a;
  return *this;
}

dmatrix& dmatrix::setDiagonal(double v) {
  for (int i = 0; i < m; i++) x[static_cast<std::ptrdiff_t>(i) * (m + 1)] = v;
  return *this;
}

dmatrix& dmatrix::addScaled(double a, const dmatrix& X) {
  if (a == 0) return *this;
  for (int i = 0; i < mn; i++) x[i] += a * X.x[i];
  return *this;
}

dmatrix& dmatrix::hardThresholdBy(const dmatrix& T, double a) {
  for (int i = 0; i < mn; i++)
    if (a * T.x[i] > std::fabs(x[i])) x[i] = 0;
  return *this;
}

double dmatrix::sumSquares() const {
  double s = 0;
  for (int i = 0; i < mn; i++) s += x[i] * x[i];
  return s;
}

double DmatrixDot(const dmatrix& A, const dmatrix& B) {
  double s = 0;
  for (int i = 0; i < A.mn; i++) s += A.x[i] * B.x[i];
  return s;
}

int dmatrix::nearestIndex(double v) const {
  double best = 1e32;
  int index = 0;
  for (int i = 0; i < mn; i++) {
    double d = std::fabs(x[i] - v);
    if (d < best) {
      best = d;
      index = i;
    }
  }
  return index;
}

double dmatrix::minGap() const {
  double gap = 1e16;
  for (int i = 0; i + 1 < mn; i++) gap = std::min(gap, x[i + 1] - x[i]);
  return gap;
}

double dmatrix::curveAt(double t) const {
  if (mn == 0) return 0;
  int last = mn - 1;
  double pos = last * t;
  // Compared in double before the conversion, so an out-of-range t never reaches the int cast.
  if (!(pos < last)) return x[last];
  if (pos <= -1) return x[0];
  int j = static_cast<int>(pos);
  double f = pos - j;
  return x[j] + f * (x[j + 1] - x[j]);
}
