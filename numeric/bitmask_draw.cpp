// Shapes and drawing of `bitmask`: disks, line kernels, dot grids, bars, lines, ellipses,
// borders, stroke disks and the flood fill. Whole runs of a row are set a word at a time.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/bitrows.h"
#include "numeric/containers.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Sets or clears columns [x0, x1) of row y, clipped to the mask.
void fillRun(bitmask& mask, int y, long long x0, long long x1, bool value) {
  if (y < 0 || y >= mask.height) return;
  x0 = std::max(x0, 0LL);
  x1 = std::min(x1, static_cast<long long>(mask.width));
  if (x0 >= x1) return;
  bitrows::fillBits(mask.bits, static_cast<std::size_t>(y) * mask.width + static_cast<std::size_t>(x0),
                    static_cast<std::size_t>(x1 - x0), value);
}

// The largest dx with dx^2 + dy^2 <= (r + 0.5)^2, that is dx^2 <= r(r + 1) - dy^2; -1 when none.
long long diskHalfWidth(long long r, long long dy) {
  long long room = r * (r + 1) - dy * dy;
  if (room < 0) return -1;
  long long dx = static_cast<long long>(std::sqrt(static_cast<double>(room)));
  while (dx * dx > room) dx--;
  while ((dx + 1) * (dx + 1) <= room) dx++;
  return dx;
}

// A rounded extent of the line kernel: v + 0.5 truncated; an even result becomes the odd
// neighbour nearer to v (the lower one when v is the even value itself).
int oddExtent(double v) {
  int e = static_cast<int>(v + 0.5);
  if (e % 2 == 0) e = v > e ? e + 1 : e - 1;
  return e;
}

// The first k >= 0 with start + k*step + span > 0 (earlier bars lie wholly before 0).
long long firstVisible(long long start, long long span, long long step) {
  return start + span > 0 ? 0 : (-(start + span)) / step + 1;
}

}  // namespace

bitmask& bitmask::makeDisk(int r) {
  if (r < 0) return dim(0, 0);
  dim(2 * r + 1, 2 * r + 1);
  clearAll();
  for (int dy = -r; dy <= r; dy++) {
    long long h = diskHalfWidth(r, dy);
    fillRun(*this, r + dy, r - h, r + h + 1, true);
  }
  return *this;
}

int bitmask::makeLineKernel(float length, float angle) {
  double radians = angle * kPi / 180.0;
  double dx = length * std::cos(radians);
  double dy = static_cast<float>(length * std::sin(radians));
  int ex = oddExtent(dx);
  int ey = oddExtent(dy);
  // The side holds the line whatever the signs of the extents (angles outside 0 to 90 degrees).
  int side = std::max(std::abs(ex), std::abs(ey));
  dim(side, side);
  clearAll();
  int c = side / 2;
  int h = ex / 2;
  int g = ey / 2;
  drawLine(c - h, c - g, c + h, c + g, true);
  return count ? countRect(0, 0, 0, 0) : 0;
}

bitmask& bitmask::makeDotGrid(int p, int w, int h, int offset) {
  dim(w, h);
  clearAll();
  if (p % 2 == 1) offset = p / 2;
  if (p >= 1) {
    long long first = firstVisible(offset, 1, p) * p + offset;
    for (long long y = first; y < height; y += p)
      for (long long x = first; x < width; x += p) set(static_cast<int>(x), static_cast<int>(y), true);
  }
  return invert();
}

bitmask& bitmask::drawRowBars(int h, int p, int s, bool fromRow0) {
  if (p <= 0 || h <= 0 || !words) return *this;
  if (fromRow0) {
    for (long long k = firstVisible(s, h, p);; k++) {
      long long start = s + k * p;
      if (start >= height) break;
      for (long long y = std::max(start, 0LL); y < std::min(start + h, static_cast<long long>(height)); y++)
        fillRun(*this, static_cast<int>(y), 0, width, true);
    }
  } else {
    // Counted from the last row: bar k covers rows e - k*p - t, t < h.
    long long e = static_cast<long long>(height) - s - 1;
    long long k = 0;
    if (e - h + 1 >= height) k = (e - h + 1 - height) / p + 1;
    for (;; k++) {
      long long top = e - k * p;
      if (top < 0) break;
      for (long long y = std::min(top, static_cast<long long>(height) - 1); y > top - h && y >= 0; y--)
        fillRun(*this, static_cast<int>(y), 0, width, true);
    }
  }
  return *this;
}

bitmask& bitmask::drawColumnBars(int w, int p, int s) {
  if (p <= 0 || w <= 0 || !words) return *this;
  // One row of the pattern, ORed into every row.
  int n = bitrows::rowWords(width);
  std::vector<std::uint32_t> pattern(static_cast<std::size_t>(n), 0), row(static_cast<std::size_t>(n));
  bool any = false;
  for (long long k = firstVisible(s, w, p);; k++) {
    long long start = s + k * p;
    if (start >= width) break;
    long long x0 = std::max(start, 0LL), x1 = std::min(start + w, static_cast<long long>(width));
    if (x0 < x1) {
      bitrows::fillBits(pattern.data(), static_cast<std::size_t>(x0), static_cast<std::size_t>(x1 - x0), true);
      any = true;
    }
  }
  if (!any) return *this;
  std::size_t total = static_cast<std::size_t>(words);
  for (int y = 0; y < height; y++) {
    std::size_t pos = static_cast<std::size_t>(y) * width;
    bitrows::copyBits(row.data(), 0, bits, total, pos, static_cast<std::size_t>(width));
    for (int k = 0; k < n; k++) row[static_cast<std::size_t>(k)] |= pattern[static_cast<std::size_t>(k)];
    bitrows::copyBits(bits, pos, row.data(), static_cast<std::size_t>(n), 0, static_cast<std::size_t>(width));
  }
  return *this;
}

bitmask& bitmask::drawLine(int x0, int y0, int x1, int y1, bool value) {
  if (x0 == x1 && y0 == y1) return *this;
  // Pixels the rounding would put outside the mask are skipped.
  auto put = [&](int x, int y) {
    if (x >= 0 && x < width && y >= 0 && y < height) set(x, y, value);
  };
  if (std::abs(static_cast<long long>(y1) - y0) <= std::abs(static_cast<long long>(x1) - x0)) {
    float d = static_cast<float>(static_cast<long long>(x1) - x0);
    float f = static_cast<float>(static_cast<long long>(y1) - y0) / d;
    float g = static_cast<float>(static_cast<long long>(y0) * x1 - static_cast<long long>(x0) * y1) / d + 0.5f;
    for (int x = std::min(x0, x1); x <= std::max(x0, x1); x++) put(x, static_cast<int>(g + f * static_cast<float>(x)));
  } else {
    float d = static_cast<float>(static_cast<long long>(y1) - y0);
    float f = static_cast<float>(static_cast<long long>(x1) - x0) / d;
    float g = static_cast<float>(static_cast<long long>(x0) * y1 - static_cast<long long>(y0) * x1) / d + 0.5f;
    for (int y = std::min(y0, y1); y <= std::max(y0, y1); y++) put(static_cast<int>(g + f * static_cast<float>(y)), y);
  }
  return *this;
}

bitmask& bitmask::drawEllipse(int x1, int y1, int x2, int y2, int x3, int y3, bool value) {
  float dx = static_cast<float>(x2 - x1), dy = static_cast<float>(y2 - y1);
  float D = std::sqrt(dx * dx + dy * dy);
  float a = D / 2;
  if (!(a > 0)) return *this;
  float cx = static_cast<float>(x1 + x2) / 2, cy = static_cast<float>(y1 + y2) / 2;
  float u = dx / D, v = dy / D;
  int p = static_cast<int>(static_cast<float>(x3) - cx);
  int q = static_cast<int>(static_cast<float>(y3) - cy);
  float B = static_cast<float>(q) * u - static_cast<float>(p) * v;
  float A = static_cast<float>(q) * v + u * static_cast<float>(p);
  float b = std::sqrt(B * B / (1 - A * A / (a * a)));
  if (!(b > 0) || !std::isfinite(b)) return *this;
  // The angle advances by 1 / max(a, b): about one pixel along the outline per step. It is
  // counted in steps so that a long outline does not stall on rounding.
  double step = 1.0 / std::max(a, b);
  float rowBase = cy + 0.5f, colBase = cx + 0.5f;
  for (long long k = 0;; k++) {
    double t = static_cast<double>(k) * step;
    if (t >= 2 * kPi) break;
    float F = b * static_cast<float>(std::sin(t));
    float G = a * static_cast<float>(std::cos(t));
    float rowValue = u * F + v * G + rowBase;
    float colValue = u * G - v * F + colBase;
    if (!(rowValue > -1 && rowValue < static_cast<float>(height) && colValue > -1 &&
          colValue < static_cast<float>(width)))
      continue;
    int row = static_cast<int>(rowValue), col = static_cast<int>(colValue);
    if (row >= 0 && row < height && col >= 0 && col < width) set(col, row, value);
  }
  return *this;
}

bitmask& bitmask::setBorder(int left, int right, int bottom, int top) {
  clearAll();
  for (int y = 0; y < height; y++) {
    if (y < bottom || y >= static_cast<long long>(height) - top) {
      fillRun(*this, y, 0, width, true);
    } else {
      fillRun(*this, y, 0, left, true);
      fillRun(*this, y, static_cast<long long>(width) - right, width, true);
    }
  }
  return *this;
}

bitmask& bitmask::setDisksAtPoints(int r, const pointarray& points, int n) {
  if (n >= points.count || r < 0 || !words) return *this;
  std::vector<long long> half(static_cast<std::size_t>(r) + 1);
  for (int dy = 0; dy <= r; dy++) half[static_cast<std::size_t>(dy)] = diskHalfWidth(r, dy);
  for (int i = 0; i < n; i++) {
    long long px = points.data[i].x, py = points.data[i].y;
    long long y0 = std::max(py - r, 0LL), y1 = std::min(py + r, static_cast<long long>(height) - 1);
    for (long long y = y0; y <= y1; y++) {
      long long h = half[static_cast<std::size_t>(std::llabs(y - py))];
      fillRun(*this, static_cast<int>(y), px - h, px + h + 1, true);
    }
  }
  return *this;
}

bitmask& bitmask::floodFill(int x, int y, bool value) {
  if (!words || x < 0 || y < 0 || x >= width || y >= height || get(x, y) == value) return *this;
  // The 4-connected region of pixels whose bit differs from the value, filled run by run: each
  // run is found and set a word at a time, and the rows above and below it are searched for
  // further runs within its columns.
  const bool target = !value;
  const std::size_t total = static_cast<std::size_t>(words);
  struct Span {
    int y, a, b;
  };
  std::vector<Span> pending;
  auto fillRunAt = [&](int row, int column) {
    long long base = static_cast<long long>(row) * width;
    long long l = bitrows::findBitBack(bits, total, base + column, base, !target) + 1;
    long long r = static_cast<long long>(bitrows::findBit(bits, total, static_cast<std::size_t>(base + column),
                                                          static_cast<std::size_t>(base + width), !target)) - 1;
    bitrows::fillBits(bits, static_cast<std::size_t>(l), static_cast<std::size_t>(r - l + 1), value);
    int a = static_cast<int>(l - base), b = static_cast<int>(r - base);
    if (row > 0) pending.push_back({row - 1, a, b});
    if (row + 1 < height) pending.push_back({row + 1, a, b});
    return b;
  };
  fillRunAt(y, x);
  while (!pending.empty()) {
    Span s = pending.back();
    pending.pop_back();
    std::size_t base = static_cast<std::size_t>(s.y) * width;
    std::size_t end = base + static_cast<std::size_t>(s.b) + 1;
    for (std::size_t p = base + static_cast<std::size_t>(s.a); p < end;) {
      p = bitrows::findBit(bits, total, p, end, target);
      if (p >= end) break;
      int b = fillRunAt(s.y, static_cast<int>(p - base));
      p = base + static_cast<std::size_t>(b) + 2;  // b + 1 is outside the region
    }
  }
  return *this;
}
