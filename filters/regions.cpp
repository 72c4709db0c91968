// The region tools of the mask: flood fills that record what they fill, the counting and
// splitting of 4-connected regions, the geodesic distance machinery (step weights, the wavefront
// order and relaxation sweeps), AutoColor and Homogenize Insides of Line Enclosures.

#include "filters/regions.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <climits>
#include <cstdint>
#include <deque>
#include <vector>

#include "image/layer.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "numeric/resample.h"
#include "numeric/sort.h"

namespace {

// Neighbour k of a pixel: the order of the step weights.
constexpr int kDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int kDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

// A point of a point list: x in the low, y in the high 16 bits.
inline int PackPoint(int x, int y) { return static_cast<int>(static_cast<std::uint32_t>(x) | static_cast<std::uint32_t>(y) << 16); }
inline int PointX(int p) { return static_cast<int>(static_cast<std::uint32_t>(p) & 0xffffu); }
inline int PointY(int p) { return static_cast<int>(static_cast<std::uint32_t>(p) >> 16); }

// The 4-connected fill of the pixels whose bit differs from value, from (x, y): the start pixel
// is set to value and queued, and the neighbours left, right, below and above of every queued
// pixel, when inside and different, are set and queued in that order. `emit` receives the filled
// pixels in fill order, which is the queue order. Returns the number filled.
template <class Emit>
int FillRecording(bitmask& mask, int x, int y, bool value, std::vector<int>& queue, Emit emit) {
  if (!mask.words || x < 0 || y < 0 || x >= mask.width || y >= mask.height || mask.get(x, y) == value) return 0;
  const int w = mask.width, h = mask.height;
  queue.clear();
  auto take = [&](int px, int py) {
    mask.set(px, py, value);
    queue.push_back(px + py * w);
    emit(px, py);
  };
  take(x, y);
  for (std::size_t head = 0; head < queue.size(); head++) {
    const int i = queue[head], px = i % w, py = i / w;
    if (px > 0 && mask.get(px - 1, py) != value) take(px - 1, py);
    if (px + 1 < w && mask.get(px + 1, py) != value) take(px + 1, py);
    if (py > 0 && mask.get(px, py - 1) != value) take(px, py - 1);
    if (py + 1 < h && mask.get(px, py + 1) != value) take(px, py + 1);
  }
  return static_cast<int>(queue.size());
}

// Calls visit(x, y) at every pixel that is set when the scan reaches it, in index order. visit
// must clear that pixel (it may clear others at and after it too): the word is read again after
// each visit.
template <class Visit>
void ForEachStillSet(const bitmask& mask, Visit visit) {
  const int limit = mask.count, words = mask.pixelWords();
  for (int k = 0; k < words; k++) {
    for (;;) {
      std::uint32_t word = mask.bits[k];
      const int left = limit - k * 32;
      if (left < 32) word &= (1u << left) - 1;
      if (!word) break;
      const int i = k * 32 + std::countr_zero(word);
      visit(i % mask.width, i / mask.width);
    }
  }
}

}  // namespace

// ---- Fills and regions ----------------------------------------------------------------------------

bitmask& bitmask::floodFillIndices(intvector& out, int x, int y, bool value) {
  std::vector<int> queue;
  const int filled = FillRecording(*this, x, y, value, queue, [](int, int) {});
  if (filled == 0) return *this;
  out.resize(filled);
  std::copy(queue.begin(), queue.end(), out.data);
  return *this;
}

bitmask& bitmask::floodFillPoints(intvector& out, int x, int y, bool value) {
  out.resize(count);
  int k = 0;
  std::vector<int> queue;
  FillRecording(*this, x, y, value, queue, [&](int px, int py) { out.data[k++] = PackPoint(px, py); });
  out.truncate(k);
  return *this;
}

int bitmask::countRegions() const {
  if (!words || count == 0) return 0;
  bitmask copy(*this);
  int regions = 0;
  ForEachStillSet(copy, [&](int x, int y) {
    copy.floodFill(x, y, false);
    regions++;
  });
  return regions;
}

bitmaskarray& bitmaskarray::segmentRegions(const matrix& A, const matrix& B, const bitmask& mask,
                                           floatvector& colours) {
  const int regions = mask.countRegions();
  resize(regions);
  colours.allocate(2 * regions);
  if (regions == 0) return *this;
  bitmask copy(mask);
  intvector points;
  int k = 0;
  ForEachStillSet(copy, [&](int x, int y) {
    bitmask& region = items[k];
    region = bitmask(mask.width, mask.height);
    region.clearAll();
    copy.floodFillPoints(points, x, y, false);
    double sumA = 0, sumB = 0;
    for (int i = 0; i < points.count; i++) {
      const int px = PointX(points.data[i]), py = PointY(points.data[i]);
      region.set(px, py, true);
      sumA += A.z[py][px];
      sumB += B.z[py][px];
    }
    colours.data[2 * k] = static_cast<float>(sumA / points.count);
    colours.data[2 * k + 1] = static_cast<float>(sumB / points.count);
    k++;
  });
  return *this;
}

intvector& intvector::truncate(int n) {
  count = std::clamp(n, 0, count);
  return *this;
}

intvector& intvector::wavefrontOrder(const bitmask& mask) {
  const int w = mask.width, h = mask.height, total = mask.count;
  const int set = mask.words ? mask.countRect(0, 0, 0, 0) : 0;
  if (set == 0) {
    resize(0);
    return *this;
  }
  resize(total - set);
  // The scan passes are followed without scanning. Within a pass the pixels are reached in index
  // order, so a pass is a queue ordered by index. A pixel marked at index i makes its unmarked
  // neighbours candidates of the same pass when they come later in the scan (i + 1 and the
  // three above) and of the next pass otherwise (the four before it). The candidates of a pass
  // come from three sorted sources: the list left by the previous pass, the pixels above those
  // marked (pushed in nearly ascending order, so each goes in a few places from the back), and
  // the right neighbour of the pixel just marked, which is the smallest candidate there can be.
  // The mirrored neighbours beyond the edges are neighbours inside, so only those are looked at.
  std::vector<std::uint8_t> marked(static_cast<std::size_t>(total), 0);
  std::vector<int> queuedInPass(static_cast<std::size_t>(total), 0);
  std::vector<int> next, current;
  std::deque<int> above;
  for (int i = 0; i < total; i++) marked[static_cast<std::size_t>(i)] = mask.get(i % w, i / w) ? 1 : 0;
  auto unmarked = [&](int j) { return !marked[static_cast<std::size_t>(j)]; };
  for (int i = 0; i < total; i++) {
    if (!marked[static_cast<std::size_t>(i)]) continue;
    const int x = i % w, y = i / w;
    for (int k = 0; k < 8; k++) {
      const int nx = x + kDx[k], ny = y + kDy[k];
      if (nx >= 0 && ny >= 0 && nx < w && ny < h && unmarked(nx + ny * w)) next.push_back(nx + ny * w);
    }
  }
  int listed = 0;
  for (int pass = 1; listed < count && !next.empty(); pass++) {
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    current.swap(next);
    next.clear();
    std::size_t from = 0;
    int right = -1;
    for (;;) {
      // The smallest candidate of the three sources.
      const int fromList = from < current.size() ? current[from] : INT_MAX;
      const int fromAbove = above.empty() ? INT_MAX : above.front();
      const int fromRight = right >= 0 ? right : INT_MAX;
      const int i = std::min({fromList, fromAbove, fromRight});
      if (i == INT_MAX) break;
      if (i == fromRight) {
        right = -1;
      } else if (i == fromAbove) {
        above.pop_front();
      } else {
        from++;
      }
      if (!unmarked(i)) continue;
      marked[static_cast<std::size_t>(i)] = 1;
      const int x = i % w, y = i / w;
      data[listed++] = PackPoint(x, y);
      if (x + 1 < w && unmarked(i + 1)) right = i + 1;
      // Earlier in the scan: the row below and the left neighbour wait for the next pass.
      if (x > 0 && unmarked(i - 1)) next.push_back(i - 1);
      if (y > 0)
        for (int nx = std::max(0, x - 1); nx <= std::min(w - 1, x + 1); nx++)
          if (unmarked(nx + (y - 1) * w)) next.push_back(nx + (y - 1) * w);
      // Later in the scan: the row above joins this pass.
      if (y + 1 < h)
        for (int nx = std::max(0, x - 1); nx <= std::min(w - 1, x + 1); nx++) {
          const int j = nx + (y + 1) * w;
          if (!unmarked(j) || queuedInPass[static_cast<std::size_t>(j)] == pass) continue;
          queuedInPass[static_cast<std::size_t>(j)] = pass;
          auto at = above.end();
          while (at != above.begin() && *(at - 1) > j) --at;
          above.insert(at, j);
        }
    }
  }
  truncate(listed);
  return *this;
}

// ---- Step weights and geodesic distances ----------------------------------------------------------

edgeweightmap& edgeweightmap::resize(int n) {
  resizeItems(n);
  return *this;
}

edgeweightmap& edgeweightmap::allocate(int n) {
  newItems(n);
  return *this;
}

namespace {

// Fills the map from a per-pixel step weight of the pixel and its (mirrored) neighbour.
template <class Step>
void FillWeights(edgeweightmap& map, int w, int h, Step step) {
  map.resize(h);
  for (int y = 0; y < h; y++) {
    edgeweightrow& row = map.items[y];
    row.resize(w);
    for (int x = 0; x < w; x++) {
      std::array<float, 8>& out = row.data[x];
      for (int k = 0; k < 8; k++) out[static_cast<std::size_t>(k)] = step(x, y, MirrorIndex(x + kDx[k], w), MirrorIndex(y + kDy[k], h));
    }
  }
}

}  // namespace

edgeweightmap& edgeweightmap::fromLuminance(const matrix& plane, bool squared) {
  FillWeights(*this, plane.m, plane.n, [&](int x, int y, int nx, int ny) {
    const float d = plane.z[y][x] - plane.z[ny][nx];
    return squared ? d * d : std::fabs(d);
  });
  return *this;
}

edgeweightmap& edgeweightmap::fromRgb(const matrix& R, const matrix& G, const matrix& B) {
  FillWeights(*this, R.m, R.n, [&](int x, int y, int nx, int ny) {
    return std::max({std::fabs(R.z[y][x] - R.z[ny][nx]), std::fabs(G.z[y][x] - G.z[ny][nx]),
                     std::fabs(B.z[y][x] - B.z[ny][nx])});
  });
  return *this;
}

matrix& matrix::seedFromMask(const bitmask& mask, float b) {
  dim(mask.width, mask.height);
  for (int i = 0; i < mn; i++) x[i] = (mask.bits[i >> 5] >> (i & 31)) & 1u ? b : 1e32f;
  return *this;
}

bool matrix::relaxDistance(const edgeweightmap& weights, int px, int py) {
  const float* w = weights.at(px, py);
  float best = z[py][px];
  if (px > 0 && py > 0 && px < m - 1 && py < n - 1) {
    const float* below = z[py - 1] + px;
    const float* here = z[py] + px;
    const float* above = z[py + 1] + px;
    best = std::min({best, below[-1] + w[0], below[0] + w[1], below[1] + w[2], here[-1] + w[3], here[1] + w[4],
                     above[-1] + w[5], above[0] + w[6], above[1] + w[7]});
  } else {
    for (int k = 0; k < 8; k++) best = std::min(best, z[MirrorIndex(py + kDy[k], n)][MirrorIndex(px + kDx[k], m)] + w[k]);
  }
  if (best < z[py][px]) {
    z[py][px] = best;
    return true;
  }
  return false;
}

bool matrix::sweepDistances(const edgeweightmap& weights, const intvector& points) {
  // The wavefront order jumps between rows (a pass can move one column along many rows), so the
  // rows and weights of a point a few places ahead are fetched early.
  constexpr int kAhead = 8;
  auto prefetch = [&](int i) {
    if (i < 0 || i >= points.count) return;
    const int px = PointX(points.data[i]), py = PointY(points.data[i]);
    __builtin_prefetch(weights.at(px, py));
    __builtin_prefetch(z[py] + px);
    if (py > 0) __builtin_prefetch(z[py - 1] + px);
    if (py + 1 < n) __builtin_prefetch(z[py + 1] + px);
  };
  bool changed = false;
  for (int i = 0; i < points.count; i++) {
    prefetch(i + kAhead);
    changed |= relaxDistance(weights, PointX(points.data[i]), PointY(points.data[i]));
  }
  for (int i = points.count - 1; i >= 0; i--) {
    prefetch(i - kAhead);
    changed |= relaxDistance(weights, PointX(points.data[i]), PointY(points.data[i]));
  }
  return changed;
}

// ---- AutoColor and Homogenize ---------------------------------------------------------------------

layer& layer::autoColor(const layer& other, int iterations, float a, int mode, float b) {
  // Point lists hold 16-bit coordinates.
  if (count == 0 || !hasMask() || mask.count != count || width > 65535 || height > 65535) return *this;
  bitmaskarray regions;
  floatvector colours;
  regions.segmentRegions(planes[1], planes[2], mask, colours);
  const int R = regions.count;
  // Without a region there is no colour to spread (every pixel would divide 0 by 0).
  if (R == 0) return *this;
  StartProgress(static_cast<float>(R) * (iterations + 1));
  edgeweightmap weights;
  if (mode == 2) {
    if (other.width != width || other.height != height || other.count == 0) return *this;
    weights.fromRgb(other.planes[0], other.planes[1], other.planes[2]);
  } else {
    weights.fromLuminance(planes[0], mode == 1);
  }
  intvector order;
  matrix D;
  // One distance plane per region at a time, parked in its file.
  for (int k = 0; k < R; k++) {
    order.wavefrontOrder(regions[k]);
    D.seedFromMask(regions[k], b);
    for (int it = 0; it < iterations; it++) {
      StepProgress();
      if (!D.sweepDistances(weights, order)) break;
    }
    D.writeNumberedMat("distance", k, "mat");
  }
  regions = bitmaskarray();
  weights = edgeweightmap();

  matrix W(width, height);
  W.zero();
  planes[1].zero();
  planes[2].zero();
  for (int k = 0; k < R; k++) {
    StepProgress();
    D.readNumberedMat("distance", k, "mat", true);
    if (D.m != width || D.n != height) throw kProblemOpeningFile;  // not the file written above
    const float u = colours.data[2 * k], v = colours.data[2 * k + 1];
    float* p1 = planes[1].x;
    float* p2 = planes[2].x;
    for (int i = 0; i < count; i++) {
      const float d = D.x[i];
      float w;
      if (a == 1) {
        w = 1 / d;
      } else if (a == 2) {
        w = 1 / (d * d);
      } else if (a == 3) {
        w = 1 / (d * d * d);
      } else if (a == 4) {
        const float d2 = d * d;
        w = 1 / (d2 * d2);
      } else if (a == 8) {
        const float d2 = d * d, d4 = d2 * d2;
        w = 1 / (d4 * d4);
      } else {
        w = static_cast<float>(1 / std::pow(static_cast<double>(d), static_cast<double>(a)));
      }
      p1[i] += u * w;
      p2[i] += v * w;
      W.x[i] += w;
    }
  }
  for (int i = 0; i < count; i++) {
    planes[1].x[i] /= W.x[i];
    planes[2].x[i] /= W.x[i];
  }
  return *this;
}

layer& layer::homogenizeEnclosures(int type) {
  if (count == 0 || !hasMask() || mask.count != count || channels < 3) return *this;
  bitmask copy(mask);
  intvector region;
  matrix values;
  vec3array triples;
  ForEachStillSet(copy, [&](int x, int y) {
    copy.floodFillIndices(region, x, y, false);
    const int n = region.count;
    float c[3] = {0, 0, 0};
    if (type >= 0 && type <= 3) {
      for (int p = 0; p < 3; p++) {
        values.dim(n, 1);
        for (int i = 0; i < n; i++) values.x[i] = planes[p].x[region.data[i]];
        switch (type) {
          case 0: c[p] = static_cast<float>(values.sum() / n); break;
          case 1: c[p] = values.median(); break;
          case 2: c[p] = values.shortestHalfMode(); break;
          default: c[p] = values.shortestHalfMean(); break;
        }
      }
    } else if (type == 4) {
      triples.allocate(n);
      for (int i = 0; i < n; i++) {
        const int at = region.data[i];
        triples.data[i] = color3{planes[0].x[at], planes[1].x[at], planes[2].x[at]};
      }
      color3 m = MultivariateMedian(triples, 100);
      c[0] = m.x;
      c[1] = m.y;
      c[2] = m.z;
    }
    for (int i = 0; i < n; i++)
      for (int p = 0; p < 3; p++) planes[p].x[region.data[i]] = c[p];
  });
  return *this;
}
