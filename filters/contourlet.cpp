// Contourlets: Laplacian levels split into directional bands in the frequency domain, the .cont
// file, the band statistics and local energies, the shrinkage and the reconstruction.

#include "filters/contourlet.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "numeric/containers.h"
#include "numeric/fft.h"
#include "numeric/matrix2.h"
#include "numeric/parallel.h"
#include "numeric/parallel_rows.h"
#include "numeric/programfiles.h"
#include "numeric/sort.h"
#include "platform/core/files.h"

namespace {

// The pyramid kinds 0 to 4; any other value (a profile read from a file) is taken as kind 0, so
// that a decomposition and its collapse always agree.
unsigned pyramidKindOf(unsigned kind) { return kind <= 4 ? kind : 0; }

// dst = src, shape included.
void copyPlane(matrix& dst, const matrix& src) {
  dst.dim(src.m, src.n);
  if (src.mn) dst.copyData(src);
}

// The directional split of one level: the level is mirrored out to power-of-two sides with a
// margin of min(w, h)/4 (at most 32) samples, transformed once, and each band is the inverse
// transform of the frequencies of one double wedge, cropped back to the level and made
// zero-mean. A frequency on the border of two wedges goes to the later one, the last wedge's far
// border to the first; the zero frequency goes to none. With two wedges both borders are shared
// by both masks, and "not in the next mask" would drop them from both bands: there they go to the
// first band, so that the bands still add up to the level.
class DirectionalSplit {
 public:
  DirectionalSplit(const matrix& level, int n, double startDegrees) : n_(n) {
    const int w = level.m, h = level.n;
    const int f = std::min(std::min(w, h) / 4, 32);
    const int W = NextPowerOfTwo(w + 2 * f), H = NextPowerOfTwo(h + 2 * f);
    if (level.mn == 0 || W == 0 || H == 0) {
      // No transform of this size: the level stays whole in band 0.
      copyPlane(whole_, level);
      return;
    }
    left_ = (W - w) / 2;
    right_ = W - left_ - w;
    bottom_ = (H - h) / 2;
    top_ = H - bottom_ - h;
    padded_.padBorders(level, left_, right_, bottom_, top_);
    padded_.fft2d(re_, im_);
    wedges_.makeWedges(W, H, n, startDegrees, true, true);
    bandRe_.dim(W, H);
    bandIm_.dim(W, H);
  }

  // out = band k of the level.
  void band(int k, matrix& out) {
    if (re_.mn == 0) {
      if (k == 0) {
        copyPlane(out, whole_);
      } else {
        out.dim(whole_.m, whole_.n);
        out.zero();
      }
      return;
    }
    const std::uint32_t* a = wedges_[k].bits;
    const std::uint32_t* b = wedges_[(k + 1) % n_].bits;
    const std::uint32_t keepShared = n_ == 2 && k == 0 ? ~0u : 0u;
    const int N = re_.mn;
    const float* sr = re_.x;
    const float* si = im_.x;
    float* dr = bandRe_.x;
    float* di = bandIm_.x;
    for (int base = 0; base < N; base += 32) {
      const std::uint32_t word = a[base >> 5] & ~(b[base >> 5] & ~keepShared);
      const int end = std::min(32, N - base);
      for (int j = 0; j < end; j++) {
        const bool on = (word >> j) & 1u;
        dr[base + j] = on ? sr[base + j] : 0.0f;
        di[base + j] = on ? si[base + j] : 0.0f;
      }
    }
    padded_.inverseFft2d(bandRe_, bandIm_);
    out.cropMargins(padded_, left_, right_, bottom_, top_, false);
  }

 private:
  int n_;
  int left_ = 0, right_ = 0, bottom_ = 0, top_ = 0;
  matrix whole_, padded_, re_, im_, bandRe_, bandIm_;
  bitmaskarray wedges_;
};

// The work arrays of the local energies, kept from band to band: a band no larger than an
// earlier one reuses them, and none is cleared before it is overwritten.
class EnergyScratch {
 public:
  void reserve(int N) {
    if (N <= capacity_) return;
    a_.reset();
    b_.reset();
    prefix_.reset();
    a_.reset(new std::uint64_t[static_cast<std::size_t>(N)]);
    b_.reset(new std::uint64_t[static_cast<std::size_t>(N)]);
    prefix_.reset(new double[static_cast<std::size_t>(N) + 1]);
    capacity_ = N;
  }
  std::uint64_t* a() { return a_.get(); }
  std::uint64_t* b() { return b_.get(); }
  double* prefix() { return prefix_.get(); }
  matrix K;

 private:
  int capacity_ = 0;
  std::unique_ptr<std::uint64_t[]> a_, b_;
  std::unique_ptr<double[]> prefix_;
};

// The local energy of a band with the given work arrays (matrix::sortedLocalEnergy).
void localEnergy(matrix& out, const matrix& band, int h, EnergyScratch& s) {
  const int N = band.mn;
  out.dim(band.m, band.n);
  if (N == 0) return;
  s.reserve(N);
  s.K.smoothedMagnitude(band, 3.25f);
  SortNonNegativeKeysWithIndex(s.K.x, N, s.b(), s.a());
  const std::uint64_t* sorted = s.b();
  // The keys are done with: their plane takes the smoothed power, and the output plane (written
  // only once the sums are made) the powers gathered in the order of the keys, on all threads;
  // they are summed in order on this one.
  s.K.smoothedSquare(band, 2.5f);
  float* g = out.x;
  const float* e = s.K.x;
  ParallelRows(0, N, 4, [&](long p0, long p1) {
    for (long p = p0; p < p1; p++) g[p] = e[static_cast<std::uint32_t>(sorted[p])];
  });
  double* prefix = s.prefix();
  prefix[0] = 0;
  for (int p = 0; p < N; p++) prefix[p + 1] = prefix[p] + g[p];
  h = std::max(h, 0);
  float* x = out.x;
  ParallelRows(0, N, 4, [&](long p0, long p1) {
    for (long p = p0; p < p1; p++) {
      const long lo = std::max(0L, p - h), hi = std::min<long>(N - 1, p + h);
      x[static_cast<std::uint32_t>(sorted[p])] = static_cast<float>((prefix[hi + 1] - prefix[lo]) / (hi - lo + 1));
    }
  });
}

// ---- The .cont file ---------------------------------------------------------------------------------------

// Reads a .cont file and refuses, with kProblemOpeningFile, every count that the rest of the file
// cannot hold, so that nothing is allocated out of proportion to the file.
class ContReader {
 public:
  explicit ContReader(const std::string& path) : f_(std::fopen(path.c_str(), "rb")) {
    if (!f_) throw kProblemOpeningFile;
    std::optional<std::uint64_t> left = platform::bytesLeft(f_);
    if (!left) {
      std::fclose(f_);
      throw kProblemOpeningFile;
    }
    left_ = *left;
  }
  ~ContReader() { std::fclose(f_); }
  ContReader(const ContReader&) = delete;
  ContReader& operator=(const ContReader&) = delete;

  // A count of items that take at least `bytesEach` bytes of the file each.
  int count(int bytesEach) {
    std::int32_t v = readInt();
    if (v < 0 || static_cast<std::uint64_t>(v) * static_cast<std::uint64_t>(bytesEach) > left_)
      throw kProblemOpeningFile;
    return v;
  }
  // A band header: m, n and the element count, which must be m*n and fit in the file.
  void header(int& m, int& n) {
    std::int32_t a = readInt(), b = readInt(), c = readInt();
    long long product = static_cast<long long>(a) * b;
    if (a < 0 || b < 0 || product != c || static_cast<std::uint64_t>(c) * sizeof(float) > left_)
      throw kProblemOpeningFile;
    m = a;
    n = b;
  }
  void values(matrix& band) { read(band.x, sizeof(float) * static_cast<std::size_t>(band.mn)); }
  void skipValues(int m, int n) {
    std::uint64_t bytes = sizeof(float) * static_cast<std::uint64_t>(m) * static_cast<std::uint64_t>(n);
    if (bytes > left_ || std::fseek(f_, static_cast<long>(bytes), SEEK_CUR) != 0) throw kProblemOpeningFile;
    left_ -= bytes;
  }

 private:
  std::int32_t readInt() {
    std::int32_t v;
    read(&v, sizeof v);
    return v;
  }
  void read(void* p, std::size_t bytes) {
    if (bytes > left_ || !platform::readAll(f_, p, bytes)) throw kProblemOpeningFile;
    left_ -= bytes;
  }

  std::FILE* f_;
  std::uint64_t left_ = 0;
};

// Writes the file under a temporary name and renames it into place. The body's failures (its
// own thrown texts, memory) are passed on after the temporary file is removed; a failed write
// throws kProblemOpeningFile.
void writeAtomicallyOrThrow(const std::string& path, const std::function<void(std::FILE*)>& body) {
  std::exception_ptr error;
  bool ok = platform::writeFileAtomically(path, [&](std::FILE* f) {
    try {
      body(f);
      return true;
    } catch (...) {
      error = std::current_exception();
      return false;
    }
  });
  if (error) std::rethrow_exception(error);
  if (!ok) throw kProblemOpeningFile;
}

void putInt(std::FILE* f, std::int32_t v) {
  if (!platform::writeAll(f, &v, sizeof v)) throw kProblemOpeningFile;
}

void putBand(std::FILE* f, const matrix& band) {
  putInt(f, band.m);
  putInt(f, band.n);
  putInt(f, band.mn);
  if (!platform::writeAll(f, band.x, sizeof(float) * static_cast<std::size_t>(band.mn))) throw kProblemOpeningFile;
}

// The shape of a .cont file: per element, the (m, n) of each matrix.
using ContLayout = std::vector<std::vector<std::pair<int, int>>>;

ContLayout readContLayout(const std::string& path) {
  ContReader r(path);
  ContLayout layout(static_cast<std::size_t>(r.count(4)));
  for (auto& element : layout) {
    element.resize(static_cast<std::size_t>(r.count(12)));
    for (auto& mn : element) {
      r.header(mn.first, mn.second);
      r.skipValues(mn.first, mn.second);
    }
  }
  return layout;
}

}  // namespace

// ---- Directional bands ------------------------------------------------------------------------------------

matrixarray& matrixarray::directionalBands(const matrix& plane, int n, double angleDegrees) {
  for (int k = 0; k < count; k++)
    if (&items[k] == &plane) {
      matrix copy(plane);
      return directionalBands(copy, n, angleDegrees);
    }
  n = std::max(n, 1);
  resize(n);
  if (n == 1) {
    copyPlane(items[0], plane);
    return *this;
  }
  DirectionalSplit split(plane, n, angleDegrees);
  for (int k = 0; k < n; k++) split.band(k, items[k]);
  return *this;
}

matrixarray2& matrixarray2::decompose(const matrix& plane, int L, const int* bands, bool angleOffset,
                                      unsigned kind) {
  L = std::max(L, 0);
  matrixarray pyramid;
  pyramid.buildPyramid(L + 1, plane, pyramidKindOf(kind), true);
  resize(L + 1);
  for (int i = 0; i < L; i++) {
    const int n = std::max(bands[i], 1);
    items[i].directionalBands(pyramid[i], n, angleOffset ? -90.0 / n : 0.0);
    pyramid[i].clear();
  }
  items[L].resize(1);
  copyPlane(items[L][0], pyramid[L]);
  return *this;
}

// ---- The .cont file ---------------------------------------------------------------------------------------

const matrixarray2& matrixarray2::writeCont(const std::string& name) const {
  writeAtomicallyOrThrow(ProgramPath(name), [this](std::FILE* f) {
    putInt(f, count);
    for (int i = 0; i < count; i++) {
      putInt(f, items[i].count);
      for (int j = 0; j < items[i].count; j++) putBand(f, items[i][j]);
    }
  });
  return *this;
}

matrixarray2& matrixarray2::readCont(const std::string& name) {
  ContReader r(ProgramPath(name));
  matrixarray2 set;
  set.allocate(r.count(4));
  for (int i = 0; i < set.count; i++) {
    set[i].allocate(r.count(12));
    for (int j = 0; j < set[i].count; j++) {
      int m, n;
      r.header(m, n);
      set[i][j].dim(m, n);
      r.values(set[i][j]);
    }
  }
  swap(set);
  return *this;
}

matrix& matrix::writeContourlets(const std::string& name, int lastLevel, const intvector& counts, bool angleOffset,
                                 unsigned kind) {
  const int levels = std::max(lastLevel, 0) + 1;
  matrixarray pyramid;
  pyramid.buildPyramid(levels, *this, pyramidKindOf(kind), true);
  writeAtomicallyOrThrow(ProgramPath(name), [&](std::FILE* f) {
    putInt(f, levels);
    matrix band;
    for (int i = 0; i < levels; i++) {
      const int nb = i < counts.count ? std::max(counts[i], 1) : 1;
      putInt(f, nb);
      if (nb == 1) {
        putBand(f, pyramid[i]);
      } else {
        DirectionalSplit split(pyramid[i], nb, angleOffset ? -90.0 / nb : 0.0);
        for (int k = 0; k < nb; k++) {
          split.band(k, band);
          putBand(f, band);
        }
      }
      pyramid[i].clear();
    }
  });
  return *this;
}

matrix& matrix::readContCollapsed(const std::string& name, float factor, unsigned kind) {
  ContReader r(ProgramPath(name));
  matrixarray pyramid(r.count(4));
  matrix band;
  // The bands of a level are added up and each level is expanded onto the one before it, so the
  // bands of a level share one size and a level is no larger than the one before it (expanding a
  // tall level onto a wide one would take their product).
  int levelW = 0, levelH = 0;
  for (int i = 0; i < pyramid.count; i++) {
    const int nb = r.count(12);
    for (int j = 0; j < nb; j++) {
      int w, h;
      r.header(w, h);
      if (j == 0 && i > 0 && (w > levelW || h > levelH)) throw kProblemOpeningFile;
      if (j > 0 && (w != levelW || h != levelH)) throw kProblemOpeningFile;
      if (j == 0) {
        levelW = w;
        levelH = h;
      }
      matrix& target = j == 0 ? pyramid[i] : band;
      target.dim(w, h);
      r.values(target);
      if (j > 0) pyramid[i].add(band);
    }
  }
  if (pyramid.count == 0) return *this;
  if (factor != 1) pyramid[pyramid.count - 1].scale(factor);
  pyramid.collapsePyramid(pyramidKindOf(kind));
  if (mn && pyramid[0].mn) extendMirrored(pyramid[0]);
  return *this;
}

void MergeContMax(const std::string& accumulator, const std::string& incoming) {
  const std::string accPath = ProgramPath(accumulator), newPath = ProgramPath(incoming);
  // Both structures are read first, so that a file that does not match changes nothing.
  if (readContLayout(accPath) != readContLayout(newPath)) throw kProblemOpeningFile;
  ContReader acc(accPath), add(newPath);
  writeAtomicallyOrThrow(accPath, [&](std::FILE* f) {
    const int levels = add.count(4);
    acc.count(4);
    putInt(f, levels);
    matrix a, b;
    for (int i = 0; i < levels; i++) {
      const int bands = add.count(12);
      acc.count(12);
      putInt(f, bands);
      for (int j = 0; j < bands; j++) {
        int m, n;
        add.header(m, n);
        b.dim(m, n);
        add.values(b);
        acc.header(m, n);
        a.dim(m, n);
        acc.values(a);
        if (i == levels - 1)
          a.add(b);
        else
          a.maxAbsMerge(b);
        putBand(f, a);
      }
    }
  });
}

void SelectByLargerMagnitude(const matrix& newSelector, const matrix& newSecond, const matrix& newThird,
                             matrix& keptSelector, matrix& keptSecond, matrix& keptThird) {
  const int count = std::min({newSelector.mn, newSecond.mn, newThird.mn, keptSelector.mn, keptSecond.mn, keptThird.mn});
  const float *s = newSelector.x, *a = newSecond.x, *b = newThird.x;
  float *S = keptSelector.x, *A = keptSecond.x, *B = keptThird.x;
  for (int i = 0; i < count; i++) {
    if (std::fabs(S[i]) < std::fabs(s[i])) {
      S[i] = s[i];
      A[i] = a[i];
      B[i] = b[i];
    }
  }
}

void MergeContMaxRgb(const std::string& selectorAccumulator, const std::string& secondAccumulator,
                     const std::string& thirdAccumulator, const std::string& selectorIncoming,
                     const std::string& secondIncoming, const std::string& thirdIncoming) {
  const std::string accPath[3] = {ProgramPath(selectorAccumulator), ProgramPath(secondAccumulator),
                                  ProgramPath(thirdAccumulator)};
  const std::string newPath[3] = {ProgramPath(selectorIncoming), ProgramPath(secondIncoming),
                                  ProgramPath(thirdIncoming)};
  // Every structure is read first, so that files that do not match change nothing.
  const ContLayout layout = readContLayout(accPath[0]);
  for (const std::string& p : {accPath[1], accPath[2], newPath[0], newPath[1], newPath[2]})
    if (readContLayout(p) != layout) throw kProblemOpeningFile;
  ContReader acc0(accPath[0]), acc1(accPath[1]), acc2(accPath[2]), add0(newPath[0]), add1(newPath[1]),
      add2(newPath[2]);
  ContReader* acc[3] = {&acc0, &acc1, &acc2};
  ContReader* add[3] = {&add0, &add1, &add2};
  // The three accumulators are written side by side; all three are renamed into place only once
  // every band of each is written.
  writeAtomicallyOrThrow(accPath[0], [&](std::FILE* f0) {
    writeAtomicallyOrThrow(accPath[1], [&](std::FILE* f1) {
      writeAtomicallyOrThrow(accPath[2], [&](std::FILE* f2) {
        std::FILE* out[3] = {f0, f1, f2};
        auto counts = [&](int bytesEach) {
          int v = 0;
          for (int c = 0; c < 3; c++) {
            acc[c]->count(bytesEach);
            v = add[c]->count(bytesEach);
          }
          for (std::FILE* f : out) putInt(f, v);
          return v;
        };
        matrix a[3], b[3];
        const int levels = counts(4);
        for (int i = 0; i < levels; i++) {
          const int bands = counts(12);
          for (int j = 0; j < bands; j++) {
            for (int c = 0; c < 3; c++) {
              int m, n;
              acc[c]->header(m, n);
              a[c].dim(m, n);
              acc[c]->values(a[c]);
              add[c]->header(m, n);
              b[c].dim(m, n);
              add[c]->values(b[c]);
            }
            if (i == levels - 1) {
              for (int c = 0; c < 3; c++) a[c].add(b[c]);
            } else {
              SelectByLargerMagnitude(b[0], b[1], b[2], a[0], a[1], a[2]);
            }
            for (int c = 0; c < 3; c++) putBand(out[c], a[c]);
          }
        }
      });
    });
  });
}

// ---- Band statistics and local energies ---------------------------------------------------------------

matrix& matrix::bandNoiseInRect(const matrixarray2& contourlet, int x, int y, int w, int h) {
  const int levels = std::max(contourlet.count - 1, 0);
  int widest = 0;
  for (int i = 0; i < levels; i++) widest = std::max(widest, contourlet[i].count);
  dim(widest, levels);
  zero();
  float g = 1;
  for (int i = 0; i < levels; i++) {
    const int xi = static_cast<int>(g * x + 0.5f), yi = static_cast<int>(g * y + 0.5f);
    const int wi = static_cast<int>(g * w), hi = static_cast<int>(g * h);
    for (int j = 0; j < contourlet[i].count; j++) z[i][j] = static_cast<float>(contourlet[i][j].rectStdDev(xi, yi, wi, hi));
    g *= 0.5f;
  }
  return *this;
}

matrix& matrix::smoothedMagnitude(const matrix& band, float sigma) {
  dim(band.m, band.n);
  ParallelRows(0, mn, 1, [&](long b, long e) {
    for (long i = b; i < e; i++) x[i] = std::fabs(band.x[i]);
  });
  gaussianBlurY(sigma, false);
  return gaussianBlurX(sigma, false);
}

matrix& matrix::smoothedSquare(const matrix& band, float sigma) {
  dim(band.m, band.n);
  ParallelRows(0, mn, 1, [&](long b, long e) {
    for (long i = b; i < e; i++) x[i] = band.x[i] * band.x[i];
  });
  gaussianBlurY(sigma, false);
  return gaussianBlurX(sigma, false);
}

matrix& matrix::sortedLocalEnergy(const matrix& band, int h) {
  EnergyScratch s;
  localEnergy(*this, band, h, s);
  return *this;
}

matrixarray2& matrixarray2::computeLocalEnergy(const matrixarray2& contourlet, float h) {
  const int levels = std::max(contourlet.count - 1, 0);
  const int window = static_cast<int>(h);
  matrixarray2 energy;
  energy.allocate(levels);
  EnergyScratch scratch;
  for (int i = 0; i < levels; i++) {
    energy[i].allocate(contourlet[i].count);
    for (int j = 0; j < contourlet[i].count; j++) localEnergy(energy[i][j], contourlet[i][j], window, scratch);
  }
  swap(energy);
  return *this;
}

// ---- Shrinkage and reconstruction ---------------------------------------------------------------------

matrix& matrix::shrinkByEnergy(const matrix& V, float t) {
  const int N = std::min(mn, V.mn);
  const float* v = V.x;
  ParallelRows(0, N, 2, [&](long b, long end) {
    for (long i = b; i < end; i++) {
      const float e = v[i];
      const float f = (e - t) / e;
      x[i] *= (e > 0.0f && f > 0.0f) ? f : 0.0f;
    }
  });
  return *this;
}

matrixarray2& matrixarray2::shrinkBands(const matrixarray2& energy, const matrix& noise, const float* multipliers,
                                        const float* gains) {
  const int levels = std::min(count - 1, 5);
  for (int i = 0; i < levels; i++) {
    for (int j = 0; j < items[i].count; j++) {
      matrix& band = items[i][j];
      if (i >= energy.count || j >= energy[i].count || energy[i][j].mn != band.mn) continue;
      const float s = i < noise.n && j < noise.m ? noise.z[i][j] : 0.0f;
      band.shrinkByEnergy(energy[i][j], s * s * multipliers[i]);
      if (gains[i] > 0.0001f) band.scale(1 + gains[i]);
    }
  }
  return *this;
}

matrix& matrix::sumOf(const matrixarray& a, double s) {
  if (a.count == 0) {
    clear();
    return *this;
  }
  copyPlane(*this, a[0]);
  for (int k = 1; k < a.count; k++) add(a[k]);
  if (s != 0) scale(static_cast<float>(s));
  return *this;
}

matrix& matrix::collapseContourlet(const matrixarray2& contourlet, unsigned kind) {
  if (contourlet.count == 0 || mn == 0) return *this;
  matrixarray pyramid(contourlet.count);
  for (int i = 0; i < contourlet.count; i++) pyramid[i].sumOf(contourlet[i], 0);
  pyramid.collapsePyramid(pyramidKindOf(kind));
  if (pyramid[0].mn) extendMirrored(pyramid[0]);
  return *this;
}
