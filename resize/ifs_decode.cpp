// IFS decoding: the block transform of a model run repeatedly from a zero plane, at an integer
// scale, into a float layer or a 24-bit .bit file.

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "image/bitmap24.h"
#include "image/layer.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "platform/core/files.h"
#include "resize/ifs.h"
#include "resize/ifs_planes.h"

namespace {

// dst = src moved circularly by (dx, dy) (content towards larger indices for positive values,
// as matrix::circularShift moves it).
void shiftedCopy(matrix& dst, const matrix& src, int dx, int dy) {
  const int w = src.m, h = src.n;
  dst.dim(w, h);
  const int sx = ((dx % w) + w) % w, sy = ((dy % h) + h) % h;
  for (int y = 0; y < h; y++) {
    const float* s = src.z[(y - sy + h) % h];
    float* d = dst.z[y];
    std::memcpy(d + sx, s, sizeof(float) * (w - sx));
    std::memcpy(d, s + (w - sx), sizeof(float) * sx);
  }
}

// acc += src moved circularly by (dx, dy).
void addShifted(matrix& acc, const matrix& src, int dx, int dy) {
  const int w = src.m, h = src.n;
  const int sx = ((dx % w) + w) % w, sy = ((dy % h) + h) % h;
  for (int y = 0; y < h; y++) {
    const float* s = src.z[(y - sy + h) % h];
    float* d = acc.z[y];
    for (int x = 0; x < w - sx; x++) d[x + sx] += s[x];
    for (int x = 0; x < sx; x++) d[x] += s[w - sx + x];
  }
}

// Multiplies the partitions' geometry by K for the life of the object (the counts of blocks and
// domain positions stay unscaled).
class scaledgeometry {
 public:
  scaledgeometry(ifschannel& channel, int K) : channel_(channel) {
    if (channel.partitions.count == 0) return;
    const ifspartition& p = channel.partitions[0];
    saved_ = {p.paddedWidth, p.paddedHeight, p.paddedCount, p.rangeSize, p.domainSize};
    const long long pw = static_cast<long long>(p.paddedWidth) * K, ph = static_cast<long long>(p.paddedHeight) * K;
    if (pw * ph > INT_MAX) throw std::bad_alloc();
    for (int j = 0; j < channel.partitions.count; j++) {
      ifspartition& q = channel.partitions[j];
      q.paddedWidth = static_cast<int>(pw);
      q.paddedHeight = static_cast<int>(ph);
      q.paddedCount = static_cast<int>(pw * ph);
      q.rangeSize = saved_[3] * K;
      q.domainSize = saved_[4] * K;
    }
  }
  ~scaledgeometry() {
    for (int j = 0; j < channel_.partitions.count; j++) {
      ifspartition& q = channel_.partitions[j];
      q.paddedWidth = saved_[0];
      q.paddedHeight = saved_[1];
      q.paddedCount = saved_[2];
      q.rangeSize = saved_[3];
      q.domainSize = saved_[4];
      q.image = nullptr;
    }
  }
  scaledgeometry(const scaledgeometry&) = delete;
  scaledgeometry& operator=(const scaledgeometry&) = delete;

 private:
  ifschannel& channel_;
  std::vector<int> saved_;
};

// An empty estimate becomes the zero plane of the scaled padded size.
void startEstimate(matrix& E, const ifschannel& channel) {
  if (!E.empty()) return;
  const ifspartition& p = channel.partitions[0];
  E.dim(p.paddedWidth, p.paddedHeight);
  E.zero();
}

// The median of v[0..n-1] (reordered); the mean of the two middle values for even n.
float medianOf(float* v, int n) {
  for (int i = 1; i < n; i++) {
    float t = v[i];
    int k = i;
    for (; k > 0 && v[k - 1] > t; k--) v[k] = v[k - 1];
    v[k] = t;
  }
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The partition files of the median decode, removed when the decode ends.
struct partitionfiles {
  int count;
  static std::string name(int j) { return NumberedFileName("ifsmedian", j, "mat"); }
  ~partitionfiles() {
    for (int j = 0; j < count; j++) RemoveProgramFile(name(j));
  }
};

struct fileCloser {
  std::vector<std::FILE*> files;
  ~fileCloser() {
    for (std::FILE* f : files)
      if (f) std::fclose(f);
  }
};

}  // namespace

// ---- One pass of a partition --------------------------------------------------------------------

ifspartition& ifspartition::decode(matrix& out, int K) {
  if (paddedCount == 0 || !image) return *this;
  out.dim(paddedWidth, paddedHeight);
  const int c = rangeSize;
  matrix dom, reduced, oriented, block(c, c);
  for (int i = 0; i < blockCount; i++) {
    StepProgress();
    for (int t = 0; t <= corrections; t++) {
      const float s = t == 0 ? scale[i] : scaleTerms[t - 1][i];
      const float o = t == 0 ? offset[i] : offsetTerms[t - 1][i];
      // A term of scale 0 is the flat value o whatever its domain holds.
      if (s == 0) {
        if (t == 0)
          block.fill(o);
        else
          block.addConstant(o);
        continue;
      }
      const int iso = t == 0 ? isometry[i] : isometryTerms[t - 1][i];
      const int p = t == 0 ? domain[i] : domainTerms[t - 1][i];
      getDomainScaled(dom, p, K);
      if (ratio == 3)
        reduced.boxDecimate3(dom);
      else
        reduced.boxDecimate2(dom);
      oriented.orient(reduced, iso);
      oriented.linearMapNoMask(s, o);
      if (t == 0)
        block.copyData(oriented);
      else
        block.add(oriented);
    }
    putBlock(block, i, out);
  }
  return *this;
}

// ---- Channel decoders ---------------------------------------------------------------------------

ifschannel& ifschannel::decodeAverage(matrix& E, int K, int iterations) {
  const int P = partitions.count;
  if (P == 0) return *this;
  scaledgeometry scaled(*this, K);
  startEstimate(E, *this);
  matrix shifted, out, acc;
  for (int it = 0; it < iterations; it++) {
    acc.dim(E.m, E.n);
    acc.zero();
    for (int j = 0; j < P; j++) {
      // Partition j was encoded from the plane moved by (j, j): it decodes from the estimate
      // moved likewise, and its result is moved back.
      const int d = j * K;
      if (d == 0) {
        partitions[j].image = &E;
      } else {
        shiftedCopy(shifted, E, d, d);
        partitions[j].image = &shifted;
      }
      partitions[j].decode(out, K);
      addShifted(acc, out, -d, -d);
    }
    acc.scale(1.0f / static_cast<float>(P));
    E.swapWith(acc);
  }
  return *this;
}

ifschannel& ifschannel::decodeMedian(matrix& E, int K, int iterations) {
  const int P = partitions.count;
  if (P == 0) return *this;
  scaledgeometry scaled(*this, K);
  startEstimate(E, *this);
  partitionfiles files{P};
  matrix shifted, out;
  std::vector<float> rows(static_cast<std::size_t>(P) * E.m);
  std::vector<float> values(static_cast<std::size_t>(P));
  for (int it = 0; it < iterations; it++) {
    for (int j = 0; j < P; j++) {
      const int d = j * K;
      shiftedCopy(shifted, E, d, d);
      partitions[j].image = &shifted;
      partitions[j].decode(out, K);
      shiftedCopy(shifted, out, -d, -d);
      shifted.writeMat(files.name(j));
    }
    // The partitions' results are merged row by row: only one row of each is in memory.
    fileCloser open;
    for (int j = 0; j < P; j++) {
      std::FILE* f = std::fopen(ProgramPath(files.name(j)).c_str(), "rb");
      open.files.push_back(f);
      if (!f || std::fseek(f, 12, SEEK_SET) != 0) throw kProblemOpeningFile;
    }
    for (int y = 0; y < E.n; y++) {
      for (int j = 0; j < P; j++)
        if (!platform::readAll(open.files[j], rows.data() + static_cast<std::size_t>(j) * E.m,
                               sizeof(float) * E.m))
          throw kProblemOpeningFile;
      float* e = E.z[y];
      for (int x = 0; x < E.m; x++) {
        for (int j = 0; j < P; j++) values[j] = rows[static_cast<std::size_t>(j) * E.m + x];
        e[x] = medianOf(values.data(), P);
      }
    }
  }
  return *this;
}

ifschannel& ifschannel::decode(matrix& E, int K, int iterations, bool median) {
  if (!median) return decodeAverage(E, K, iterations);
  const int medianIterations = std::min(iterations, 2);
  decodeAverage(E, K, iterations - medianIterations);
  return decodeMedian(E, K, medianIterations);
}

// ---- Planes of a decoded model --------------------------------------------------------------------

namespace {

// out (w x h) = the top-left w x h of E, added with the sign.
void takeTopLeft(matrix& out, const matrix& E, float sign) {
  for (int y = 0; y < out.n; y++) {
    const float* e = E.z[y];
    float* o = out.z[y];
    if (sign > 0)
      std::memcpy(o, e, sizeof(float) * out.m);
    else
      for (int x = 0; x < out.m; x++) o[x] -= e[x];
  }
}

}  // namespace

long long IfsDecodeSteps(const ifsmodel& model, int iterations) {
  long long steps = 0;
  for (int k = 0; k < 4; k++)
    if (model.rangeSize[k] > 0) steps += static_cast<long long>(model.width) * model.height / model.rangeSize[k];
  return steps * iterations;
}

void DecodeIfsPlane(ifsmodel& model, int plane, int K, int iterations, const bool median[4], matrix& out) {
  const long long W = static_cast<long long>(model.width) * K, H = static_cast<long long>(model.height) * K;
  if (W * H > INT_MAX) throw std::bad_alloc();
  out.dim(static_cast<int>(W), static_cast<int>(H));
  const int first = plane == 0 ? 0 : plane + 1;
  if (model.channels[first].partitions.count == 0) {
    out.zero();
    return;
  }
  {
    matrix E;
    model.channels[first].decode(E, K, iterations, median[first]);
    takeTopLeft(out, E, 1);
  }
  if (plane == 0 && model.channels[1].partitions.count > 0) {
    matrix E;
    model.channels[1].decode(E, K, iterations, median[1]);
    takeTopLeft(out, E, -1);
  }
}

void DecodeIfsPlanesToFiles(ifsmodel& model, int K, int iterations, const bool median[4]) {
  for (int k = 0; k < 3; k++) {
    matrix plane;
    DecodeIfsPlane(model, k, K, iterations, median, plane);
    plane.writeMat(kIfsPlaneFiles[k]);
  }
}

void RemoveIfsPlaneFiles() {
  for (const char* name : kIfsPlaneFiles) RemoveProgramFile(name);
}

layer& DecodeIfsIntoLayer(layer& target, ifsmodel& model, int K, int iterations, const bool median[4],
                          bool scratch, unsigned remembered) {
  K = std::max(K, 1);
  const unsigned code = SpaceOf(static_cast<unsigned>(model.colorSpace)) | (remembered & kChannelBits);
  if (!scratch) {
    matrix p[3];
    for (int k = 0; k < 3; k++) DecodeIfsPlane(model, k, K, iterations, median, p[k]);
    target.clear(false);
    target.setColorSpace(code);
    for (int k = 0; k < 3; k++) target.planes[k].swapWith(p[k]);
  } else {
    // One plane in memory at a time: each waits in its file until all three are done.
    target.clear(false);
    target.setColorSpace(code);
    struct cleanup {
      ~cleanup() { RemoveIfsPlaneFiles(); }
    } removeFiles;
    DecodeIfsPlanesToFiles(model, K, iterations, median);
    for (int k = 0; k < 3; k++) target.planes[k].readMat(kIfsPlaneFiles[k], true);
  }
  target.syncViews();
  target.toColorSpace(remembered);
  target.setColorSpace(remembered);
  return target;
}

// ---- Entry points ---------------------------------------------------------------------------------

layer& layer::openIfs(const std::string& path, int K, int iterations, int yMode, int eyMode, int cbMode,
                      int crMode, bool scratch) {
  const unsigned remembered = flags;
  ifsmodel model;
  model.read(path);
  StartProgress(static_cast<float>(std::max(1LL, IfsDecodeSteps(model, iterations))));
  const bool median[4] = {yMode != 0, eyMode != 0, cbMode != 0, crMode != 0};
  return DecodeIfsIntoLayer(*this, model, K, iterations, median, scratch, remembered);
}

bool DecodeIfsToBitmap(const std::string& path, const std::string& bitName, int* width, int* height, int K,
                       int iterations, int yMode, int eyMode, int cbMode, int crMode) {
  K = std::max(K, 1);
  ifsmodel model;
  model.read(path);
  const long long W = static_cast<long long>(model.width) * K, H = static_cast<long long>(model.height) * K;
  if (W * H > INT_MAX) throw std::bad_alloc();
  *width = static_cast<int>(W);
  *height = static_cast<int>(H);
  StartProgress(static_cast<float>(std::max(1LL, IfsDecodeSteps(model, iterations))));
  const bool median[4] = {yMode != 0, eyMode != 0, cbMode != 0, crMode != 0};
  struct cleanup {
    ~cleanup() { RemoveIfsPlaneFiles(); }
  } removeFiles;
  DecodeIfsPlanesToFiles(model, K, iterations, median);
  bitmap24 image(*width, *height);
  image.fromYCbCrMats(kIfsPlaneFiles[0], kIfsPlaneFiles[1], kIfsPlaneFiles[2]);
  image.writeBit(bitName, true);
  return false;
}
