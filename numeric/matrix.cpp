// Storage of `matrix` and `matrixview`, .mat files and the text forms.

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "numeric/check.h"
#include "numeric/matrix2.h"
#include "numeric/memoryfailure.h"
#include "numeric/progress.h"
#include "numeric/programfiles.h"
#include "numeric/rowsolve.h"
#include "numeric/simd.h"
#include "platform/core/files.h"

namespace {

constexpr std::size_t kAlignment = 64;  // a cache line; also the 16-byte boundary the SSE kernels need

// Planes of 8 MiB and more start on a 2 MiB boundary and ask for huge pages: a large plane is
// then filled with one page fault per 2 MiB instead of per 4 KiB, and passes that stride down
// its rows miss the address translation cache far less.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Counted in bytes and inclusive: 2,097,152 floats, such as a 2048 x 1024 plane, are exactly 8 MiB
// and already take the huge-page path.
constexpr std::size_t kHugeFrom = std::size_t{8} << 20;

// Returns uninitialised storage, or null on failure, which allocateX turns into failX. The block
// comes from posix_memalign, so it must go back through std::free, never delete[].
float* alignedFloats(std::size_t count) {
  void* p = nullptr;
  const std::size_t bytes = count * sizeof(float);
  const bool huge = bytes >= kHugeFrom;
  if (posix_memalign(&p, huge ? kHugePage : kAlignment, bytes) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
  // The advised length is rounded up to whole 2 MiB pages, so 9 MiB is advised as 10 MiB. The
  // result is ignored because this is only a hint; the block works the same with ordinary pages.
  if (huge) madvise(p, (bytes + kHugePage - 1) / kHugePage * kHugePage, MADV_HUGEPAGE);
#endif
  return static_cast<float*>(p);
}

// Reports the size in units of 10^6 bytes at 4 bytes per float: 250,000,000 elements read as
// 1000.00 MB. The count is a double so that sizes elementCount refused can still be shown.
[[noreturn]] void failX(matrix& a, double elements) {
  std::string text = FormatText(
      "Out of memory!\n\nFailed to allocate %.2f MB memory for matrix x member.\n\nmatrix::dim", elements * 4e-6);
  // Leaves a valid 0 x 0 matrix before throwing. When a constructor is running, its destructor
  // will not follow, so whatever is already held has to be freed here.
  a.clear();
#if VIQ_WORKER
  ThrowMemoryText(text, false);
#else
  ShowMemoryStatus(text);
  throw std::bad_alloc();
#endif
}

// The element count of an m x n matrix, or -1 when it cannot be held (negative sizes, or more
// elements than a 32-bit count can name).
long long elementCount(int m, int n) {
  // Widening one factor first makes the product 64-bit, so it cannot wrap before the range test:
  // 65536 x 32768 gives 2147483648, one above the int limit, and returns -1.
  long long c = static_cast<long long>(m) * n;
  if (m < 0 || n < 0 || c > std::numeric_limits<int>::max()) return -1;
  return c;
}

// Owns the text behind the thrown const char*. It has to outlive stack unwinding, so it cannot be
// a local; the pointer a handler receives stays good until the next parse on the same thread
// rewrites the string.
thread_local std::string parseMessage;

[[noreturn]] void throwParseError() { throw static_cast<const char*>(parseMessage.c_str()); }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// ---- Construction and release ---------------------------------------------------------------------

matrix::matrix(int m_, int n_) {
  long long c = elementCount(m_, n_);
  // A zero count leaves the matrix 0 x 0 whatever the arguments were, while dim(0, 5) records m =
  // 0 and n = 5.
  if (c == 0) return;
  if (c < 0) failX(*this, static_cast<double>(m_) * n_);
  m = m_;
  n = n_;
  mn = static_cast<int>(c);
  allocateX();
  allocateZ();
}

matrix::matrix(const matrix& source) : m(source.m), n(source.n), mn(source.mn) {
  if (mn == 0) return;
  allocateX();
  allocateZ();
  if (useSimd)
    copySse(source);
  else
    std::memcpy(x, source.x, sizeof(float) * static_cast<std::size_t>(mn));
  if (source.ip) copyIpFrom(source);
}

// Takes over the three blocks and empties the source, so that the source's destructor finds only
// null pointers and nothing is freed twice.
matrix::matrix(matrix&& source) noexcept
    : m(source.m), n(source.n), mn(source.mn), ip(source.ip), x(source.x), z(source.z), ipCount(source.ipCount) {
  source.m = source.n = source.mn = source.ipCount = 0;
  source.ip = nullptr;
  source.x = nullptr;
  source.z = nullptr;
}

matrix::~matrix() { release(); }

// Frees each block by the means that made it: free for x, delete[] for z and ip. The sizes m, n
// and mn are left standing, so a caller must reset them (clear) or assign new ones (dim).
void matrix::release() {
  std::free(x);
  delete[] z;
  delete[] ip;
  x = nullptr;
  z = nullptr;
  ip = nullptr;
  ipCount = 0;
}

void matrix::clear() {
  release();
  m = n = mn = 0;
}

// ---- Storage steps ----------------------------------------------------------------------------------

void matrix::allocateX() {
  if (mn == 0) return;
  x = alignedFloats(static_cast<std::size_t>(mn));
  if (!x) failX(*this, static_cast<double>(mn));
}

void matrix::allocateZ() {
  if (mn == 0) return;
  try {
    z = new float*[static_cast<std::size_t>(n)];
  } catch (std::bad_alloc&) {
    // x is normally allocated by now, so clearing frees it and leaves no matrix with elements but
    // no row pointers.
    clear();
#if VIQ_WORKER
    ThrowMemoryText("Failed memory allocation of matrix z member.  matrix::dim\n", false);
#else
    ShowMessage("Failed memory allocation of matrix z member.\n\nmatrix::dim");
    throw;
#endif
  }
  // Row j starts j*m floats into the block: with m = 4, z[2] is x + 8. These pointers go stale
  // whenever x or m changes, which is why dim and attach rebuild them.
  for (int j = 0; j < n; j++) z[j] = x + static_cast<std::ptrdiff_t>(j) * m;
}

void matrix::allocateIp(int k) {
  delete[] ip;
  // Nulled before the new allocation: if that throws, clear would otherwise delete the old array a
  // second time. The new entries are uninitialised and the caller fills them.
  ip = nullptr;
  ipCount = 0;
  try {
    ip = new int[static_cast<std::size_t>(k > 0 ? k : 0)];
  } catch (std::bad_alloc&) {
    clear();
#if VIQ_WORKER
    ThrowMemoryText("Failed memory allocation of matrix ip member.\n", false);
#else
    ShowMessage("Failed memory allocation of matrix ip member.\n\nmatrix::matrix(matrix&)");
    throw;
#endif
  }
  ipCount = k > 0 ? k : 0;
}

// Copies the source's index array. An LU factor holds m + 1 entries and a weight table one per
// row; the copy takes all entries the source holds, and at least m + 1.
void matrix::copyIpFrom(const matrix& source) {
  int k = std::max(m + 1, source.ipCount);
  allocateIp(k);
  std::memcpy(ip, source.ip, sizeof(int) * static_cast<std::size_t>(std::min(k, source.ipCount)));
  // Entries the source did not have become 0. With m = 3 and a source holding 2 entries, k is 4:
  // two are copied and two zeroed.
  for (int i = source.ipCount; i < k; i++) ip[i] = 0;
}

matrix& matrix::dim(int m_, int n_) {
  if (m_ == m && n_ == n) return *this;
  long long c = elementCount(m_, n_);
  // The old contents are lost here too, since failX clears the matrix before it throws.
  if (c < 0) failX(*this, static_cast<double>(m_) * n_);
  // A reshape keeps the values in storage order: going from 2 x 3 to 3 x 2, the six floats stay
  // put and only the row pointers are rebuilt.
  if (c == mn) {
    delete[] z;
    delete[] ip;
    z = nullptr;
    ip = nullptr;
    ipCount = 0;
    m = m_;
    n = n_;
  } else {
    // The old block goes before the new one is requested, so both are never held at once; if the
    // allocation fails, the matrix ends up empty rather than restored.
    release();
    m = m_;
    n = n_;
    mn = static_cast<int>(c);
    allocateX();
  }
  allocateZ();
  return *this;
}

matrix& matrix::operator=(const matrix& source) {
  // Beyond saving work, this protects ip: copyIpFrom frees this matrix's array before reading the
  // source's, which would be the same one.
  if (this == &source) return *this;
  if (mn != source.mn) dim(source.m, source.n);
  if (mn) {
    if (useSimd)
      copySse(source);
    else
      std::memcpy(x, source.x, sizeof(float) * static_cast<std::size_t>(mn));
  }
  if (source.ip) copyIpFrom(source);
  return *this;
}

matrix& matrix::copyData(const matrix& source) {
  VIQ_SHAPE_CHECK(mn == source.mn, "mn==c.mn");
  if (mn) std::memcpy(x, source.x, sizeof(float) * static_cast<std::size_t>(mn));
  if (source.ip && source.m == m) {
    int k = std::max(m + 1, source.ipCount);
    if (!ip || ipCount < k) allocateIp(k);
    std::memcpy(ip, source.ip, sizeof(int) * static_cast<std::size_t>(std::min(k, source.ipCount)));
  }
  return *this;
}

// x is replaced without being freed, so this expects a matrix that owns no block. The buffer stays
// the property of its owner and must outlive the view.
matrix& matrix::attach(float* buffer, int m_, int n_) {
  delete[] z;
  delete[] ip;
  z = nullptr;
  ip = nullptr;
  ipCount = 0;
  m = m_;
  n = n_;
  mn = m_ * n_;
  x = buffer;
  if (mn) {
    z = new float*[static_cast<std::size_t>(n)];
    for (int j = 0; j < n; j++) z[j] = x + static_cast<std::ptrdiff_t>(j) * m;
  }
  return *this;
}

// Forgets x without freeing it, the counterpart of attach; only the row pointers and the index
// array belong to the view.
matrix& matrix::detach() {
  delete[] z;
  delete[] ip;
  z = nullptr;
  ip = nullptr;
  ipCount = 0;
  x = nullptr;
  m = n = mn = 0;
  return *this;
}

matrixview::matrixview(float* buffer, int m_, int n_) { attach(buffer, m_, n_); }

// Runs before the base destructor, whose release would otherwise free the foreign buffer. With x
// null that free does nothing, and z and ip are still deleted.
matrixview::~matrixview() { x = nullptr; }

// ---- .mat files ---------------------------------------------------------------------------------------

matrix& matrix::writeMat(const std::string& name, bool fullPath) {
  std::string path = ProgramPath(name, fullPath);
  bool ok = platform::writeFileAtomically(path, [&](std::FILE* f) {
    // The header is 12 bytes in the machine's own byte order, so a 640 x 480 plane takes 12 +
    // 1,228,800 bytes.
    std::int32_t header[3] = {m, n, mn};
    return platform::writeAll(f, header, sizeof header) &&
           platform::writeAll(f, x, sizeof(float) * static_cast<std::size_t>(mn));
  });
  if (!ok) throw kProblemOpeningFile;
  return *this;
}

matrix& matrix::writeNumberedMat(const std::string& prefix, int number, const std::string& extension) {
  return writeMat(NumberedFileName(prefix, number, extension));
}

matrix& matrix::readMat(const std::string& name, bool deleteAfter, bool fullPath) {
  std::FILE* f = std::fopen(ProgramPath(name, fullPath).c_str(), "rb");
  if (!f) throw kProblemOpeningFile;
  // The header is checked against the file before anything is allocated: a file that cannot
  // hold the m x n values it announces is refused and this matrix is left as it was.
  std::int32_t header[3];
  bool ok = platform::readAll(f, header, sizeof header);
  long long count = ok ? elementCount(header[0], header[1]) : -1;
  auto left = platform::bytesLeft(f);
  // When the remaining length is unknown this test is skipped, and a file that is too short is
  // caught by the read of the values below.
  if (count < 0 || (left && *left < static_cast<std::uint64_t>(count) * sizeof(float))) {
    std::fclose(f);
    throw kProblemOpeningFile;
  }
  try {
    dim(header[0], header[1]);
  } catch (...) {
    std::fclose(f);
    throw;
  }
  ok = platform::readAll(f, x, sizeof(float) * static_cast<std::size_t>(mn));
  std::fclose(f);
  if (!ok) {
    // dim has already replaced the old contents, so after a short read the matrix is emptied
    // instead of keeping partly read values.
    clear();
    throw kProblemOpeningFile;
  }
  if (deleteAfter) RemoveProgramFile(name);
  return *this;
}

matrix& matrix::readMatSimple(const std::string& name) { return readMat(name, false, false); }

matrix& matrix::readNumberedMat(const std::string& prefix, int number, const std::string& extension,
                                bool deleteAfter) {
  return readMat(NumberedFileName(prefix, number, extension), deleteAfter);
}

// ---- Text forms ---------------------------------------------------------------------------------------

matrix& matrix::toText(std::string& out, const char* itemFormat, const char* lineFormat) {
  ColumnsText(*this, out, itemFormat, lineFormat);
  return *this;
}

// Stops at the end of the text or once mn elements are filled, ignoring surplus entries. With mn =
// 3, "1, 3/4" gives 1, 0.75, 0. A bad entry throws with the earlier ones already stored.
matrix& matrix::parseList(const std::string& text) {
  zero();
  parseMessage = "Invalid entry:\n" + text + "\nTry again!";
  if (text.empty()) throwParseError();
  const char* s = text.c_str();
  std::size_t len = text.size();
  std::size_t p = 0;
  int i = 0;
  while (i < mn && p < len) {
    char* end = nullptr;
    double first = std::strtod(s + p, &end);
    // No number could be read at this position, as between the commas of "1,,2". Blanks before a
    // number are skipped by strtod itself.
    if (end == s + p) throwParseError();
    p = static_cast<std::size_t>(end - s);
    while (p < len && isBlank(s[p])) p++;
    float value;
    if (p < len && (s[p] == '*' || s[p] == '/')) {
      char op = s[p++];
      float second = std::strtof(s + p, &end);
      if (end == s + p || (op == '/' && second == 0)) throwParseError();
      p = static_cast<std::size_t>(end - s);
      while (p < len && isBlank(s[p])) p++;
      value = op == '/' ? static_cast<float>(first) / second : static_cast<float>(first) * second;
    } else {
      value = static_cast<float>(first);
    }
    x[i] = value;
    if (p >= len) break;
    if (s[p] != ',') ShowMessage(std::string(s + p));
    p++;
    i++;
  }
  return *this;
}

// The entry count is the number of commas plus one, and k is the number of rows. "1,2,3,4,5,6"
// with k = 2 becomes 3 x 2; five entries give 5 / 2 = 2 per row, and the fifth is dropped.
matrix& matrix::parseListDim(const std::string& text, int k) {
  int count = 1;
  for (std::size_t p = 1; p < text.size(); p++)
    if (text[p] == ',') count++;
  dim(k > 0 ? count / k : 0, k);
  return parseList(text);
}

// Every entry is parsed and checked but only the last is returned: "2,3*4" gives 12. Unlike
// parseList it computes in double, and an empty text returns 0 instead of throwing.
double ParseEntry(const std::string& text) {
  parseMessage = "Invalid entry:\n" + text + "\nTry again!";
  const char* s = text.c_str();
  std::size_t len = text.size();
  double result = 0;
  std::size_t p = 0;
  while (p < len) {
    char* end = nullptr;
    double first = std::strtod(s + p, &end);
    if (end == s + p) throwParseError();
    p = static_cast<std::size_t>(end - s);
    while (p < len && isBlank(s[p])) p++;
    if (p < len && (s[p] == '*' || s[p] == '/')) {
      char op = s[p++];
      double second = std::strtod(s + p, &end);
      if (end == s + p || (op == '/' && second == 0)) throwParseError();
      p = static_cast<std::size_t>(end - s);
      while (p < len && isBlank(s[p])) p++;
      result = op == '/' ? first / second : first * second;
    } else {
      result = first;
    }
    p++;
  }
  return result;
}
