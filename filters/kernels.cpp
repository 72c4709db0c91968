// Kernel generators, trimming, the shipped kernel set and the comma-text kernel files.

#include "filters/kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "numeric/resample_kernels.h"
#include "numeric/warp.h"
#include "platform/core/files.h"

namespace {

// The largest side of a square kernel whose element count still fits an int.
constexpr int kMaxSquareSide = 46340;

// Scales a kernel to sum 1 (the SIMD sum under the switch); nothing when the sum is 0.
void scaleToUnitSum(matrix& k) {
  double s = k.sum();
  if (s != 0) k.scale(static_cast<float>(1 / s));
}

}  // namespace

// ---- Generators ---------------------------------------------------------------------------------

matrix& matrix::makeDogKernel(float amount, float s1, float s2, int k) {
  if (s1 == s2) return *this;
  const double sL = std::max(s1, s2), sS = std::min(s1, s2);
  double size = std::trunc(2.0 * k * sL + 0.5);
  int N = size < 1 ? 1 : size >= kMaxSquareSide ? kMaxSquareSide - 1 : static_cast<int>(size);
  if (N % 2 == 0) N++;
  // A width of 0 or less is the limit of a narrowing Gaussian: the unit impulse.
  auto gaussian = [N](matrix& g, double s) {
    g.dim(N, N);
    const int c = N / 2;
    for (int j = 0; j < N; j++)
      for (int i = 0; i < N; i++) {
        double d2 = static_cast<double>(i - c) * (i - c) + static_cast<double>(j - c) * (j - c);
        g.z[j][i] = s > 0 ? static_cast<float>(std::exp(-d2 / (2 * s * s))) : (d2 == 0 ? 1.0f : 0.0f);
      }
    scaleToUnitSum(g);
  };
  matrix G1, G2;
  gaussian(G1, sS);
  gaussian(G2, sL);
  G1.addScaled(-amount, G2);
  dim(N, N);
  copyData(G1);
  scaleToUnitSum(*this);
  return *this;
}

matrix& matrix::makeBarKernel(int length, int width, float angle) {
  if (length < 1 || width < 1) return *this;
  if (length == width) {
    dim(length, width);
    fill(1);
  } else {
    const int M = std::max(length, width);
    dim(M, M);
    zero();
    const int x0 = (M - length) / 2, y0 = (M - width) / 2;
    for (int j = 0; j < width; j++)
      for (int i = 0; i < length; i++) z[y0 + j][x0 + i] = 1;
    rotateAboutCentre(angle, 0, 0);
  }
  scaleToUnitSum(*this);
  return *this;
}

matrix& matrix::rotateAboutCentre(float angle, float dx, float dy) {
  if (angle == 0 || mn == 0) return *this;
  phasetable table;
  table.makeLanczos3(1000);
  matrix s;
  s.setRotateShift((m - 1) / 2.0f, (n - 1) / 2.0f, static_cast<float>(angle * 0.017453292519943295), dx, dy);
  const matrix copy(*this);
  return warpSimilarity(copy, s, table, nullptr);
}

matrix& matrix::makeDiskKernel(float radius) {
  const double r = std::trunc(101.0 * radius + 0.5);
  const int R = r < 0 ? 0 : r > kMaxSquareSide ? kMaxSquareSide : static_cast<int>(r);
  bitmask disc;
  disc.makeDisk(R);
  // The supersampled side: an odd multiple I = 101 b of 101 with b odd, at least 2R + 1 + 202.
  int b = (2 * R + 1 + 202 + 100) / 101;
  if (b % 2 == 0) b++;
  const long long I = 101LL * b;
  if (I >= kMaxSquareSide) throw std::bad_alloc();
  matrix plane(static_cast<int>(I), static_cast<int>(I));
  plane.zero();
  const int o = static_cast<int>((I - (2 * R + 1)) / 2);
  for (int y = 0; y < disc.height; y++)
    for (int x = 0; x < disc.width; x++)
      if (disc.get(x, y)) plane.z[o + y][o + x] = 1;
  matrix shrink;
  shrink.makeShrinkKernel(101, 1, 0, 0);
  dim(b, b);
  downsampleWithKernel(plane, shrink);
  const double s = sum();
  trimZeroBorder(false);
  if (s != 0) scale(static_cast<float>(1 / s));
  return *this;
}

// ---- Trimming -----------------------------------------------------------------------------------

matrix& matrix::trimZeroBorder(bool symmetric) {
  if (mn == 0) return *this;
  auto columnZero = [&](int c) {
    for (int j = 0; j < n; j++)
      if (z[j][c] != 0) return false;
    return true;
  };
  auto rowZero = [&](int r) {
    for (int i = 0; i < m; i++)
      if (z[r][i] != 0) return false;
    return true;
  };
  int L = 0, R = m - 1, T = 0, B = n - 1;
  while (L < m / 2 && columnZero(L)) L++;
  while (R > m / 2 && columnZero(R)) R--;
  while (T < n / 2 && rowZero(T)) T++;
  while (B > n / 2 && rowZero(B)) B--;
  if (L == 0 && R == m - 1 && T == 0 && B == n - 1) return *this;
  if (symmetric) {
    const int k = std::min({L, m - 1 - R, T, n - 1 - B});
    if (k > 0) crop(k, k, m - 2 * k, n - 2 * k);
    return *this;
  }
  return crop(L, T, R - L + 1, B - T + 1);
}

matrix& matrix::trimZeroEnds() {
  if (mn == 0 || x[0] != 0) return *this;
  int k = 0;
  while (k < mn / 2 && x[k] == 0 && x[mn - 1 - k] == 0) k++;
  if (k == 0) return *this;
  matrix middle(mn - 2 * k, 1);
  std::copy(x + k, x + mn - k, middle.x);
  dim(middle.m, 1);
  if (mn) copyData(middle);
  return *this;
}

// ---- The shipped kernel set ---------------------------------------------------------------------

namespace {

// The weight function of the reduction family of a shrink mode at distance t (output samples).
double familyWeight(int mode, double t) {
  switch (mode) {
    case 0: {
      double a = std::fabs(t);
      return a < 0.5 ? 1 : a == 0.5 ? 0.5 : 0;
    }
    case 1: return TriangleKernel(t, 1);
    case 2: return KeysCubic(t, -0.5);
    case 3: return LanczosWindow(t, 2);
    default: return Gaussian(t, 0.35);
  }
}

}  // namespace

void MakeKernelSet(matrix& set) {
  static const int factors[6] = {2, 3, 4, 5, 7, 9};
  const int side = kKernelSide, half = side / 2;
  set.dim(side * side, kKernelSetRows);
  for (int mode = 0; mode < 5; mode++)
    for (int j = 0; j < 6; j++) {
      double p[kKernelSide], s = 0;
      for (int d = -half; d <= half; d++) s += p[d + half] = familyWeight(mode, static_cast<double>(d) / factors[j]);
      for (double& v : p) v /= s;
      float* row = set.z[6 * mode + j];
      for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) row[x + y * side] = static_cast<float>(p[x] * p[y]);
    }
}

void WriteKernelSet(const std::string& name, bool fullPath) {
  matrix set;
  MakeKernelSet(set);
  set.writeMat(name, fullPath);
}

matrix& matrix::loadShippedKernel(int mode, int size) {
  dim(kKernelSide, kKernelSide);
  zero();
  matrix set;
  try {
    set.readMat(ShippedPath(kKernelSetName), false, true);
    // Anything but rows of 21 x 21 kernels, enough of them, cannot be the set.
    if (set.m != kKernelSide * kKernelSide || set.n < kKernelSetRows) throw kProblemOpeningFile;
  } catch (const char*) {
    ShowMessage(kKernelSetMissing);
    throw;
  }
  mode = std::clamp(mode, 0, 4);
  size = std::clamp(size, 2, 9);
  const int base = 6 * mode;
  auto row = [&](int r) { return set.z[base + r]; };
  if (size <= 5) {
    std::copy(row(size - 2), row(size - 2) + mn, x);
  } else if (size == 7 || size == 9) {
    std::copy(row(size == 7 ? 4 : 5), row(size == 7 ? 4 : 5) + mn, x);
  } else {
    const float* a = row(size == 6 ? 3 : 4);
    const float* b = row(size == 6 ? 4 : 5);
    for (int i = 0; i < mn; i++) x[i] = (a[i] + b[i]) / 2;
  }
  return *this;
}

// ---- Text kernel files ----------------------------------------------------------------------------

namespace {

// True when format holds exactly one floating-point conversion (flags, width and precision
// digits allowed) and otherwise only text and "%%".
bool isValueFormat(const char* format) {
  if (!format) return false;
  int conversions = 0;
  for (const char* p = format; *p; p++) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      p++;
      continue;
    }
    p++;
    while (*p && std::string("-+ #0").find(*p) != std::string::npos) p++;
    while (*p >= '0' && *p <= '9') p++;
    if (*p == '.') {
      p++;
      while (*p >= '0' && *p <= '9') p++;
    }
    if (!*p || std::string("eEfFgGaA").find(*p) == std::string::npos) return false;
    conversions++;
  }
  return conversions == 1;
}

// The value format with the separating comma ("%s," of the format given); a format that is not
// one floating-point conversion falls back to "%8.3f", so no text of the caller reaches printf
// as anything but a number format.
std::string itemFormat(const char* valueFormat) {
  return std::string(isValueFormat(valueFormat) ? valueFormat : "%8.3f") + ",";
}

bool writeRows(std::FILE* f, const matrix& k, const std::string& item) {
  for (int j = 0; j < k.n; j++) {
    if (std::fputs("\n", f) < 0) return false;
    for (int i = 0; i < k.m; i++)
      if (std::fprintf(f, item.c_str(), static_cast<double>(k.z[j][i])) < 0) return false;
  }
  return true;
}

}  // namespace

matrix& matrix::writeText(const std::string& name, bool fullPath, const char* valueFormat) {
  const std::string item = itemFormat(valueFormat);
  bool ok = platform::writeFileAtomically(ProgramPath(name, fullPath), [&](std::FILE* f) {
    if (std::fprintf(f, "%d, %d,", m, n) < 0) return false;
    return writeRows(f, *this, item) && std::fputs("\n", f) >= 0;
  });
  if (!ok) throw kProblemOpeningFile;
  return *this;
}

matrixarray& matrixarray::writeText(const std::string& name, bool fullPath, const char* valueFormat) {
  const std::string item = itemFormat(valueFormat);
  bool ok = platform::writeFileAtomically(ProgramPath(name, fullPath), [&](std::FILE* f) {
    if (std::fprintf(f, "%d,", count) < 0) return false;
    for (int k = 0; k < count; k++) {
      const matrix& a = items[k];
      if (std::fprintf(f, "\n\n%d, %d,", a.m, a.n) < 0 || !writeRows(f, a, item)) return false;
    }
    return true;
  });
  if (!ok) throw kProblemOpeningFile;
  return *this;
}

matrix& matrix::readText(const std::string& name, bool fullPath) {
  std::FILE* f = std::fopen(ProgramPath(name, fullPath).c_str(), "rb");
  if (!f) throw kProblemOpeningFile;
  std::string text;
  auto left = platform::bytesLeft(f);
  bool ok = left.has_value();
  if (ok) {
    try {
      text.resize(static_cast<std::size_t>(*left));
    } catch (...) {
      std::fclose(f);
      throw;
    }
    ok = text.empty() || platform::readAll(f, text.data(), text.size());
  }
  std::fclose(f);
  if (!ok) throw kProblemOpeningFile;

  // Lines without their ends ("\n", and a "\r" before it).
  std::vector<std::string> lines;
  for (std::size_t p = 0; p < text.size();) {
    std::size_t e = text.find('\n', p);
    if (e == std::string::npos) e = text.size();
    std::size_t end = e > p && text[e - 1] == '\r' ? e - 1 : e;
    lines.push_back(text.substr(p, end - p));
    p = e + 1;
  }
  if (lines.empty()) throw kProblemOpeningFile;

  matrix header(2, 1);
  header.parseList(lines[0].substr(0, 255));
  const double w = std::trunc(header.x[0]), h = std::trunc(header.x[1]);
  // Every value takes at least one character of the file: sizes the rest of the file cannot
  // hold are refused before anything is allocated.
  const double rest = static_cast<double>(text.size() - std::min(text.size(), lines[0].size() + 1));
  if (!(w >= 1 && h >= 1) || w * h > rest || h > static_cast<double>(lines.size() - 1)) throw kProblemOpeningFile;

  matrix k(static_cast<int>(w), static_cast<int>(h));
  for (int j = 0; j < k.n; j++) {
    matrixview row(k.z[j], k.m, 1);
    row.parseList(lines[static_cast<std::size_t>(j) + 1]);
  }
  dim(k.m, k.n);
  copyData(k);
  return *this;
}
