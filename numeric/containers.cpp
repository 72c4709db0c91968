// The counted vectors, the byte matrix, the arrays of matrices, masks and vectors, the
// int-vector file and the numbered .mat files of a matrix array.

#include "numeric/containers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "numeric/programfiles.h"
#include "platform/core/files.h"

// ---- intvector ------------------------------------------------------------------------------------

intvector& intvector::fill(int v) {
  for (int i = 0; i < count; i++) data[i] = v;
  return *this;
}

int intvector::nearest(int v) const {
  int best = data[0];
  // Widening before the subtraction keeps the distance exact: data[0] = 2147483647 with v = -1
  // gives 2147483648, which an int cannot hold.
  long long bestDistance = std::llabs(static_cast<long long>(data[0]) - v);
  for (int i = 1; i < count; i++) {
    long long d = std::llabs(static_cast<long long>(data[i]) - v);
    if (d < bestDistance) {
      bestDistance = d;
      best = data[i];
    }
  }
  return best;
}

intvector& intvector::write(const std::string& name) {
  bool ok = platform::writeFileAtomically(ProgramPath(name), [&](std::FILE* f) {
    // With count = 3 the file is 8 header bytes plus 12 element bytes. The lambda's result tells
    // whether both writes went through.
    std::int32_t header[2] = {4, count};
    return platform::writeAll(f, header, sizeof header) &&
           platform::writeAll(f, data, sizeof(std::int32_t) * static_cast<std::size_t>(count));
  });
  if (!ok) throw kProblemOpeningFile;
  return *this;
}

intvector& intvector::read(const std::string& name) {
  std::FILE* f = std::fopen(ProgramPath(name).c_str(), "rb");
  if (!f) throw kProblemOpeningFile;
  // The element-size field is not used: elements are always 4 bytes. The count is checked
  // against the bytes the file holds before anything is allocated.
  std::int32_t header[2];
  bool ok = platform::readAll(f, header, sizeof header) && header[1] >= 0;
  if (ok) {
    // Taken after the header, so only element bytes are compared: a count of 10 needs 40. When the
    // size cannot be told, the check passes and the readAll below detects a short file.
    auto left = platform::bytesLeft(f);
    ok = !left || *left >= static_cast<std::uint64_t>(header[1]) * sizeof(std::int32_t);
  }
  if (!ok) {
    std::fclose(f);
    throw kProblemOpeningFile;
  }
  // The FILE* has no owner to close it, so an allocation failure in resize must close it here
  // before passing on.
  try {
    resize(header[1]);
  } catch (...) {
    std::fclose(f);
    throw;
  }
  ok = platform::readAll(f, data, sizeof(std::int32_t) * static_cast<std::size_t>(count));
  std::fclose(f);
  if (!ok) throw kProblemOpeningFile;
  return *this;
}

// ---- floatvector, bytevector, vec3array ---------------------------------------------------------------

floatvector& floatvector::allocate(int n) {
  newBlock(n);
  return *this;
}

bytevector& bytevector::resize(int n) {
  resizeBlock(n);
  return *this;
}

bytevector& bytevector::clear() {
  freeBlock();
  return *this;
}

vec3array& vec3array::allocate(int n) {
  newBlock(n);
  // newBlock leaves each element as color3's default constructor makes it; the assignment
  // value-initialises them all.
  for (int i = 0; i < count; i++) data[i] = color3{};
  return *this;
}

// ---- pointarray -------------------------------------------------------------------------------------

pointarray& pointarray::resize(int n) {
  resizeBlock(n);
  return *this;
}

pointarray& pointarray::fillGaps(int& n) {
  if (n <= 0 || n >= count) return *this;
  // The output overwrites data from the front and can run ahead of the input, so the stroke is
  // read from a copy.
  std::vector<intpoint> stroke(data, data + n);
  int capacity = count;
  int written = 0;
  // Stores first, then reports whether another slot is free. No call may follow a false result;
  // both loops test room for that reason, and the rest of the stroke is dropped once the array is
  // full.
  auto put = [&](int x, int y) {
    data[written].x = x;
    data[written].y = y;
    return ++written < capacity;
  };
  bool room = put(stroke[0].x, stroke[0].y);
  for (int i = 1; i < n && room; i++) {
    const intpoint& p = stroke[static_cast<std::size_t>(i - 1)];
    const intpoint& q = stroke[static_cast<std::size_t>(i)];
    float dx = static_cast<float>(q.x) - static_cast<float>(p.x);
    float dy = static_cast<float>(q.y) - static_cast<float>(p.y);
    // The longer axis sets the number of steps, so neither coordinate moves by more than about one
    // pixel per step.
    int d = std::max(std::abs(static_cast<int>(dy)), std::abs(static_cast<int>(dx)));
    if (d > 1) {
      // k starts at 1 because p is already written, and k = d lands on q. From (0, 0) to (4, 2), d
      // is 4 and the points are (1, 1), (2, 1), (3, 2), (4, 2).
      for (int k = 1; k <= d && room; k++) {
        float fx = static_cast<float>(p.x) + dx * static_cast<float>(k) / static_cast<float>(d);
        float fy = static_cast<float>(p.y) + dy * static_cast<float>(k) / static_cast<float>(d);
        room = put(static_cast<int>(fx + 0.5f), static_cast<int>(fy + 0.5f));
      }
    } else {
      // Neighbouring points need no filling, and a repeated point (d = 0) is kept as a repeat.
      room = put(q.x, q.y);
    }
  }
  n = written;
  return *this;
}

// ---- bytematrix -------------------------------------------------------------------------------------

bytematrix::bytematrix(int m_, int n_) {
  // The product is formed in 64 bits so the limit test sees its true value: 65536 x 65536 is
  // 4294967296, beyond INT_MAX.
  long long c = static_cast<long long>(m_) * n_;
  if (m_ < 0 || n_ < 0 || c > INT_MAX) throw std::bad_alloc();
  m = m_;
  n = n_;
  mn = static_cast<int>(c);
  allocate();
}

bytematrix::bytematrix(const bytematrix& source) : m(source.m), n(source.n), mn(source.mn) {
  allocate();
  // Only cells are copied. The row pointers must address this matrix's own block, and allocate has
  // already set them.
  if (mn) std::memcpy(x, source.x, static_cast<std::size_t>(mn));
}

bytematrix::bytematrix(bytematrix&& source) noexcept : m(source.m), n(source.n), mn(source.mn), x(source.x), z(source.z) {
  source.m = source.n = source.mn = 0;
  source.x = nullptr;
  source.z = nullptr;
}

bytematrix::~bytematrix() { release(); }

bytematrix& bytematrix::operator=(const bytematrix& source) {
  if (this != &source) {
    // The copy is completed before anything is released, so a failed allocation leaves this matrix
    // as it was.
    bytematrix copy(source);
    *this = std::move(copy);
  }
  return *this;
}

bytematrix& bytematrix::operator=(bytematrix&& source) noexcept {
  if (this == &source) return *this;
  // Releasing first zeroes the fields, so the swaps hand the source an empty state. The row
  // pointers stay valid because the cell block itself does not move.
  release();
  std::swap(m, source.m);
  std::swap(n, source.n);
  std::swap(mn, source.mn);
  std::swap(x, source.x);
  std::swap(z, source.z);
  return *this;
}

void bytematrix::release() {
  delete[] x;
  delete[] z;
  x = nullptr;
  z = nullptr;
  m = n = mn = 0;
}

// Cells and row pointers for the current m, n, mn (none when mn is 0). A failure leaves the
// matrix empty.
void bytematrix::allocate() {
  // A shape such as 5 x 0 keeps its m and n but has null x and z.
  if (mn == 0) return;
  try {
    x = new std::uint8_t[static_cast<std::size_t>(mn)];
    z = new std::uint8_t*[static_cast<std::size_t>(n)];
  } catch (...) {
    // Needed for the constructors too: a constructor that throws gets no destructor call, so x
    // would leak if the row pointers failed.
    release();
    throw;
  }
  for (int j = 0; j < n; j++) z[j] = x + static_cast<std::size_t>(j) * m;
}

bytematrix& bytematrix::dim(int m_, int n_) {
  if (m_ == m && n_ == n) return *this;
  long long c = static_cast<long long>(m_) * n_;
  // Tested before release, so a refused size leaves the current cells in place.
  if (m_ < 0 || n_ < 0 || c > INT_MAX) throw std::bad_alloc();
  release();
  m = m_;
  n = n_;
  mn = static_cast<int>(c);
  allocate();
  return *this;
}

bytematrix& bytematrix::zero() {
  if (mn) std::memset(x, 0, static_cast<std::size_t>(mn));
  return *this;
}

int bytematrix::makeDisk() {
  zero();
  // c comes from the row width and serves both axes. For 5 x 5, c = 2 and limit = 6.25: offset (2,
  // 1) gives 5 and is set, corner (2, 2) gives 8 and is not, so 21 cells are set.
  int c = (m - 1) / 2;
  double limit = (c + 0.5) * (c + 0.5);
  int set = 0;
  for (int j = 0; j < n; j++) {
    for (int i = 0; i < m; i++) {
      double dx = i - c, dy = j - c;
      if (dx * dx + dy * dy <= limit) {
        z[j][i] = 1;
        set++;
      }
    }
  }
  return set;
}

// ---- matrixarray --------------------------------------------------------------------------------------

matrixarray::matrixarray(int n) { newItems(n); }

matrixarray::matrixarray(int n, int m, int rows) {
  newItems(n);
  for (int i = 0; i < count; i++) items[i].dim(m, rows);
}

matrixarray& matrixarray::allocate(int n) {
  newItems(n);
  return *this;
}

matrixarray& matrixarray::resize(int n) {
  resizeItems(n);
  return *this;
}

matrixarray& matrixarray::allocLike(const matrixarray& other) {
  // When the counts already match, the existing items are kept and only re-dimmed.
  resize(other.count);
  for (int i = 0; i < count; i++) items[i].dim(other.items[i].m, other.items[i].n);
  return *this;
}

matrixarray& matrixarray::clear() {
  releaseItems();
  return *this;
}

matrixarray& matrixarray::zero() {
  for (int i = 0; i < count; i++) items[i].zero();
  return *this;
}

float matrixarray::sumSquares() const {
  float s = 0;
  for (int i = 0; i < count; i++) s += static_cast<float>(items[i].sumSquares());
  return s;
}

std::string NumberedMatName(const std::string& prefix, int k, int i) {
  // Nothing separates prefix and k, so prefix "a1" with k = 2 and prefix "a" with k = 12 both name
  // "a12.0.mat".
  return prefix + std::to_string(k) + "." + std::to_string(i) + ".mat";
}

matrixarray& matrixarray::writeMats(const std::string& prefix, int k) {
  for (int i = 0; i < count; i++) items[i].writeMat(NumberedMatName(prefix, k, i));
  return *this;
}

matrixarray& matrixarray::readMats(const std::string& prefix, int k, bool deleteAfter) {
  // The files do not supply the item count: the array must already have the count it was written
  // with, and an empty array reads nothing.
  for (int i = 0; i < count; i++) items[i].readMat(NumberedMatName(prefix, k, i), deleteAfter);
  return *this;
}

// ---- matrixarray2, intvectorarray, bitmaskarray -----------------------------------------------------------

matrixarray2& matrixarray2::allocate(int n) {
  newItems(n);
  return *this;
}

matrixarray2& matrixarray2::resize(int n) {
  // With an unchanged count the inner arrays survive with their contents; allocate discards them
  // in every case.
  resizeItems(n);
  return *this;
}

intvectorarray& intvectorarray::allocate(int n) {
  newItems(n);
  return *this;
}

intvectorarray& intvectorarray::allocateSized(int n, int k) {
  allocate(n);
  for (int i = 0; i < count; i++) items[i].resize(k);
  return *this;
}

intvectorarray& intvectorarray::zero() {
  // Vectors without elements pass through unchanged, since fill loops over their count.
  for (int i = 0; i < count; i++) items[i].fill(0);
  return *this;
}

bitmaskarray& bitmaskarray::allocate(int n) {
  newItems(n);
  return *this;
}

bitmaskarray& bitmaskarray::resize(int n) {
  // An unchanged count keeps the old masks and their bits, so a caller that needs empty masks must
  // use allocate.
  resizeItems(n);
  return *this;
}
