// IFS encoding: for every range block of every partition, the domain block, isometry, scale and
// offset that approximate it best, then the correction terms that approximate what the
// previous terms left over.
//
// The search is restricted to a pool of the domain positions of largest dynamic range and,
// within the pool, to a window of domains whose smoothness key lies near the range block's own
// key. Range blocks are visited in ascending key order so that the window only moves forward.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "image/bitmap24.h"
#include "image/layer.h"
#include "numeric/parallel.h"
#include "numeric/parallel_rows.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "numeric/sort.h"
#include "resize/ifs.h"
#include "resize/ifs_planes.h"

namespace {

constexpr float kFlatKey = 1e36f;      // key of a flat block
constexpr float kNoError = 1e37f;      // start value of a block's best error
constexpr float kTinyDeviation = 0.001f;  // pool entries with |q| at most this are not tried

// The orientation codes that undo isometries 0 to 7 in turn.
constexpr int kInverseIsometry[8] = {0, 1, 2, 5, 4, 3, 6, 7};

// The largest |difference| of horizontal, vertical and diagonal neighbours of a c x c block.
float maxNeighbourDifference(const float* b, int c) {
  float g = 0;
  for (int y = 0; y < c; y++) {
    const float* r = b + y * c;
    for (int x = 0; x + 1 < c; x++) g = std::max(g, std::fabs(r[x + 1] - r[x]));
    if (y + 1 == c) break;
    const float* s = r + c;
    for (int x = 0; x < c; x++) g = std::max(g, std::fabs(s[x] - r[x]));
    for (int x = 0; x + 1 < c; x++) {
      g = std::max(g, std::fabs(s[x + 1] - r[x]));
      g = std::max(g, std::fabs(s[x] - r[x + 1]));
    }
  }
  return g;
}

// The means of every d x d cell of the image with its top-left corner at (x, y), in the order
// of matrix::boxDecimate2 and boxDecimate3, so that the reduced block of any domain position
// is read from here without reducing it again.
matrix cellMeans(const matrix& image, int d) {
  matrix cells(image.m - d + 1, image.n - d + 1);
  for (int y = 0; y < cells.n; y++) {
    const float* a = image.z[y];
    const float* b = image.z[y + 1];
    float* o = cells.z[y];
    if (d == 3) {
      const float* c = image.z[y + 2];
      for (int x = 0; x < cells.m; x++) {
        double s = static_cast<double>(a[x]) + a[x + 1] + a[x + 2] + b[x] + b[x + 1] + b[x + 2] + c[x] + c[x + 1] +
                   c[x + 2];
        o[x] = static_cast<float>(s * 0.1111111111111111);
      }
    } else {
      for (int x = 0; x < cells.m; x++) {
        double s = static_cast<double>(a[x]) + a[x + 1] + b[x] + b[x + 1];
        o[x] = static_cast<float>(s * 0.25);
      }
    }
  }
  return cells;
}

// The domain pool of one partition, in ascending order of smoothness key.
struct domainpool {
  int size = 0;
  int n = 0;                      // elements per block
  std::vector<int> position;      // domain position index
  std::vector<float> mean;        // of the reduced block
  std::vector<float> deviation;   // sum of squared deviations q
  std::vector<float> key;         // smoothness key
  std::vector<float> block;       // the normalised reduced blocks, n each
  float lo = 0, hi = 0, span = 0;
};

// The reduced block of domain position p, read from the cell means.
void reducedDomain(float* out, const matrix& cells, const ifspartition& part, int p) {
  const int c = part.rangeSize, d = part.ratio == 3 ? 3 : 2;
  const int row = p / part.domainColumns, column = p % part.domainColumns;
  for (int y = 0; y < c; y++) {
    const float* r = cells.z[row + y * d] + column;
    for (int x = 0; x < c; x++) out[y * c + x] = r[x * d];
  }
}

domainpool buildPool(const ifspartition& part, const matrix& image, float poolFraction) {
  domainpool pool;
  const int c = part.rangeSize, n = c * c, D = part.domainCount;
  pool.n = n;
  if (D <= 0) return pool;
  const matrix cells = cellMeans(image, part.ratio == 3 ? 3 : 2);
  // Dynamic-range keys: the domains of largest range first, flat ones last.
  std::vector<float> keys(static_cast<std::size_t>(D));
  std::vector<float> r(static_cast<std::size_t>(n));
  int nonFlat = 0;
  for (int p = 0; p < D; p++) {
    reducedDomain(r.data(), cells, part, p);
    auto [lo, hi] = std::minmax_element(r.begin(), r.end());
    const float range = *hi - *lo;
    keys[p] = range <= 1 ? kFlatKey : 1 / range;
    if (keys[p] < kFlatKey) nonFlat++;
  }
  std::vector<int> order(static_cast<std::size_t>(D));
  SortIndexByFloat(order.data(), keys.data(), D);
  const float wanted = static_cast<float>(nonFlat) * poolFraction;
  const int size = wanted > 0 ? static_cast<int>(std::min(wanted, static_cast<float>(nonFlat))) : 0;
  if (size == 0) return pool;

  // Mean, deviation, normalised block and smoothness key of every entry.
  std::vector<float> mean(size), deviation(size), key(size), blocks(static_cast<std::size_t>(size) * n);
  for (int e = 0; e < size; e++) {
    float* b = blocks.data() + static_cast<std::size_t>(e) * n;
    reducedDomain(b, cells, part, order[e]);
    double sum = 0;
    for (int i = 0; i < n; i++) sum += b[i];
    const float m = static_cast<float>(sum / n);
    const float g = maxNeighbourDifference(b, c);
    double q = 0;
    for (int i = 0; i < n; i++) {
      b[i] -= m;
      q += static_cast<double>(b[i]) * b[i];
    }
    const float qf = static_cast<float>(q);
    for (int i = 0; i < n; i++) b[i] /= qf;
    mean[e] = m;
    deviation[e] = qf;
    key[e] = std::sqrt(qf / n) / g;
  }
  std::vector<int> byKey(static_cast<std::size_t>(size));
  SortIndexByFloat(byKey.data(), key.data(), size);
  pool.size = size;
  pool.position.resize(size);
  pool.mean.resize(size);
  pool.deviation.resize(size);
  pool.key.resize(size);
  pool.block.resize(static_cast<std::size_t>(size) * n);
  for (int k = 0; k < size; k++) {
    const int e = byKey[k];
    pool.position[k] = order[e];
    pool.mean[k] = mean[e];
    pool.deviation[k] = deviation[e];
    pool.key[k] = key[e];
    std::memcpy(pool.block.data() + static_cast<std::size_t>(k) * n, blocks.data() + static_cast<std::size_t>(e) * n,
                sizeof(float) * n);
  }
  pool.lo = pool.key.front();
  pool.hi = pool.key.back();
  pool.span = pool.hi - pool.lo;
  return pool;
}

// Range block i of a padded plane into b (c x c, row after row).
void rangeBlock(float* b, const matrix& plane, const ifspartition& part, int i) {
  const int c = part.rangeSize;
  const int row = i / part.blockColumns * c, column = i % part.blockColumns * c;
  for (int y = 0; y < c; y++) std::memcpy(b + y * c, plane.z[row + y] + column, sizeof(float) * c);
}

// One pass over the range blocks of `target`, storing the best approximation of each into the
// term arrays.
void searchPass(const ifspartition& part, const matrix& target, const domainpool& pool, float windowFraction,
                float* scale, float* offset, std::uint8_t* isometry, int* domain) {
  const int c = part.rangeSize, n = c * c, N = part.blockCount;
  // Smoothness keys of the range blocks.
  std::vector<float> keys(static_cast<std::size_t>(N));
  std::vector<float> b(static_cast<std::size_t>(n));
  for (int i = 0; i < N; i++) {
    rangeBlock(b.data(), target, part, i);
    double sum = 0;
    for (float v : b) sum += v;
    const double m = sum / n;
    double q = 0;
    for (float v : b) q += (v - m) * (v - m);
    const float g = maxNeighbourDifference(b.data(), c);
    keys[i] = g <= 1 ? kFlatKey : static_cast<float>(std::sqrt(q / n)) / g;
  }
  std::vector<int> order(static_cast<std::size_t>(N));
  SortIndexByFloat(order.data(), keys.data(), N);

  const float w = windowFraction * pool.span;
  // Each range block is searched on its own: its window of the key-sorted pool follows from its
  // key alone, so the blocks can be shared out among threads with the same result as one pass.
  auto searchBlocks = [&](long from, long to) {
    matrix block(c, c), turned;
    // The eight oriented copies of the range block, element-major: o[e * 8 + k].
    std::vector<float> o(static_cast<std::size_t>(n) * 8);
    for (long idx = from; idx < to; idx++) {
      const int i = order[static_cast<std::size_t>(idx)];
      rangeBlock(block.x, target, part, i);
      double S = 0, Q = 0;
      for (int e = 0; e < n; e++) {
        S += block.x[e];
        Q += static_cast<double>(block.x[e]) * block.x[e];
      }
      const float average = static_cast<float>(S / n);
      scale[i] = 0;
      offset[i] = average;
      isometry[i] = 0;
      domain[i] = 0;
      const float K = keys[i];
      if (K == kFlatKey || pool.size == 0) continue;
      const float energy = static_cast<float>(Q - S * S / n);
      float best = kNoError;

      float a, bound;
      if (K <= pool.lo + w) {
        a = pool.lo;
        bound = pool.lo + 2 * w;
      } else if (K > pool.hi - w) {
        a = pool.hi - 2 * w;
        bound = pool.hi;
      } else {
        a = K - w;
        bound = K + w;
      }
      // The pool entries with a <= key <= bound.
      const int first = static_cast<int>(std::lower_bound(pool.key.begin(), pool.key.end(), a) - pool.key.begin());
      const int end = std::max(
          first, static_cast<int>(std::upper_bound(pool.key.begin(), pool.key.end(), bound) - pool.key.begin()));
      if (first >= end) continue;

      for (int k = 0; k < 8; k++) {
        turned.orient(block, kInverseIsometry[k]);
        for (int e = 0; e < n; e++) o[static_cast<std::size_t>(e) * 8 + k] = turned.x[e];
      }
      for (int entry = first; entry < end; entry++) {
        const float q = pool.deviation[entry];
        if (std::fabs(q) <= kTinyDeviation) continue;
        const float* d = pool.block.data() + static_cast<std::size_t>(entry) * n;
        float dots[8] = {};
        for (int e = 0; e < n; e++) {
          const float* oe = o.data() + static_cast<std::size_t>(e) * 8;
          for (int k = 0; k < 8; k++) dots[k] += oe[k] * d[e];
        }
        int bestCode = 0;
        float bestMagnitude = -1.0f;
        for (int k = 0; k < 8; k++)
          if (std::fabs(dots[k]) > bestMagnitude) {
            bestMagnitude = std::fabs(dots[k]);
            bestCode = k;
          }
        const float s = dots[bestCode];
        const float error = energy - q * s * s;
        if (error < best && std::fabs(s) <= part.maxMultiplier) {
          best = error;
          scale[i] = s;
          offset[i] = average - s * pool.mean[entry];
          isometry[i] = static_cast<std::uint8_t>(bestCode);
          domain[i] = pool.position[entry];
        }
      }
    }
  };
  // One progress step per range block, counted on the calling thread, in chunks sized by the
  // work of a block's search (eight products of the block with each entry of its share of the
  // pool), so that a large pool makes short chunks.
  const double blockWork = 8.0 * n * std::max(1, pool.size) * std::min(1.0f, 2 * windowFraction);
  long stepped = 0;
  ParallelFor(0, N, RowGrain(blockWork), searchBlocks, [&](long done) {
    for (; stepped < done; stepped++) StepProgress();
    return true;
  });
}

// out (padded size) = the collage of term t: every range block's domain from `image`, reduced,
// turned, scaled and offset.
void buildCollage(const ifspartition& part, matrix& out, int t) {
  out.dim(part.paddedWidth, part.paddedHeight);
  ifsblockrenderer renderer(part.rangeSize, part.ratio);
  const int c = part.rangeSize;
  for (int i = 0; i < part.blockCount; i++) {
    const bool base = t == 0;
    const int q = base ? part.domain[i] : part.domainTerms[t - 1][i];
    renderer.term(*part.image, 0, 0, q / part.domainColumns, q % part.domainColumns,
                  base ? part.scale[i] : part.scaleTerms[t - 1][i], base ? part.offset[i] : part.offsetTerms[t - 1][i],
                  base ? part.isometry[i] : part.isometryTerms[t - 1][i], false);
    renderer.store(out, i / part.blockColumns * c, i % part.blockColumns * c, false);
  }
}

}  // namespace

// ---- Partitions ---------------------------------------------------------------------------------

ifspartition& ifspartition::prepare(const matrix& plane, matrix& work, int c, float maxMult, int d, int E) {
  reset();
  setup(plane.m, plane.n, c, maxMult, d, E);
  if (paddedCount == 0) return *this;
  work.dim(paddedWidth, paddedHeight);
  for (int y = 0; y < height; y++) {
    float* row = work.z[y];
    std::memcpy(row, plane.z[y], sizeof(float) * width);
    std::fill(row + width, row + paddedWidth, row[width - 1]);
  }
  for (int y = height; y < paddedHeight; y++) std::memcpy(work.z[y], work.z[height - 1], sizeof(float) * paddedWidth);
  image = &work;
  return *this;
}

ifspartition& ifspartition::encode(float poolFraction, float windowFraction, int sharpening) {
  if (!image || blockCount == 0) return *this;
  // The pool is chosen on the pre-smoothed image; the original waits in its file meanwhile.
  const bool smooth = sharpening > 0;
  if (smooth) {
    image->writeMat(OwnProgramFileName("temp0.mat"));
    matrix columns;
    for (int k = 0; k < sharpening; k++) {
      columns.filterColumns3(*image, 1, 10, 1);
      image->filterRows3(columns, 1, 10, 1);
    }
  }
  const domainpool pool = buildPool(*this, *image, poolFraction);
  if (smooth) image->readMat(OwnProgramFileName("temp0.mat"), true);

  searchPass(*this, *image, pool, windowFraction, scale.data, offset.data, isometry.data, domain.data);
  if (corrections == 0) return *this;

  matrix residual(*image), collage;
  buildCollage(*this, collage, 0);
  for (int t = 0; t < corrections; t++) {
    residual.subtract(collage);
    searchPass(*this, residual, pool, windowFraction, scaleTerms[t].data, offsetTerms[t].data,
               isometryTerms[t].data, domainTerms[t].data);
    if (t + 1 < corrections) buildCollage(*this, collage, t + 1);
  }
  return *this;
}

// ---- Channels and the model -----------------------------------------------------------------------

ifschannel& ifschannel::encode(const matrix& plane, const ifscoding& coding, int sharpening) {
  setup(plane.m, plane.n, coding.rangeSize, coding.maxMultiplier, coding.ratio, coding.corrections);
  matrix work;
  for (int j = 0; j < partitions.count; j++) {
    ifspartition& p = partitions[j];
    p.prepare(plane, work, coding.rangeSize, coding.maxMultiplier, coding.ratio, coding.corrections);
    work.circularShift(j, j);
    p.encode(coding.poolFraction, coding.windowFraction, sharpening);
    p.image = nullptr;
    work.clear();
  }
  return *this;
}

ifsmodel& ifsmodel::encode(const matrix& p0, const matrix& p1, const matrix& p2, int sharpening) {
  if (!valid || p0.empty() || p1.m != p0.m || p1.n != p0.n || p2.m != p0.m || p2.n != p0.n) return *this;
  channels[0].encode(p0, coding(0), sharpening);
  paddedWidth = channels[0].paddedWidth;
  paddedHeight = channels[0].paddedHeight;
  paddedCount = channels[0].paddedCount;
  width = channels[0].width;
  height = channels[0].height;
  count = channels[0].count;
  channels[1].reset();
  if (rangeSize[1] != 0) {
    // The luma error: what channel 0 decodes to at scale 1, less the luma plane.
    matrix E;
    channels[0].decodeAverage(E, 1, 8);
    channels[0].decodeMedian(E, 1, 2);
    matrix error(width, height);
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) error.z[y][x] = E.z[y][x] - p0.z[y][x];
    channels[1].encode(error, coding(1), sharpening);
  }
  channels[2].reset();
  channels[3].reset();
  if (rangeSize[2] != 0) channels[2].encode(p1, coding(2), 0);
  if (rangeSize[3] != 0) channels[3].encode(p2, coding(3), 0);
  return *this;
}

// ---- Layers ---------------------------------------------------------------------------------------

layer& layer::saveIfs(const std::string& path, const ifscoding* coding, int sharpening) {
  ifsmodel model;
  model.setParameters(coding, kSpaceYcbcr);
  if (!model.valid || count == 0 || channels < 3 || !planesFit()) throw kProblemSavingFile;
  long long steps = 0;
  for (int k = 0; k < 4; k++)
    if (coding[k].rangeSize != 0)
      steps += (static_cast<long long>(coding[k].corrections) + 1) * count / coding[k].rangeSize;
  StartProgress(static_cast<float>(std::max(1LL, steps)));
  // The layer is back in its own colour space however the encoding ends; an alpha plane, which
  // the conversions through YCbCr cannot carry, is put back as it was.
  struct restore {
    layer& l;
    unsigned code;
    matrix alpha;
    ~restore() {
      try {
        l.toColorSpace(code);
        l.setColorSpace(code);
        if (l.channels == 4 && alpha.mn == l.count) {
          l.planes[3].swapWith(alpha);
          l.syncViews();
        }
      } catch (...) {
        // Out of memory for the alpha plane: the layer keeps the colour values.
      }
    }
  } back{*this, flags, channels == 4 ? planes[3] : matrix()};
  toColorSpace(kSpaceYcbcr | (flags & kChannelBits));
  model.encode(planes[0], planes[1], planes[2], sharpening);
  model.write(path);
  return *this;
}
