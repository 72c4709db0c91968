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

// Multiplies the partitions' geometry by K for the life of the object (the counts of blocks and
// domain positions stay unscaled).
class scaledgeometry {
 public:
  // Partition 0's geometry stands for the whole channel, since all partitions of a channel share
  // one geometry. Code that sizes anything by the scaled padded plane must run after this object
  // is built.
  scaledgeometry(ifschannel& channel, int K) : channel_(channel) {
    // An absent channel has no partition 0 to read. saved_ then stays empty, which is harmless
    // because the destructor's loop runs zero times.
    if (channel.partitions.count == 0) return;
    const ifspartition& p = channel.partitions[0];
    saved_ = {p.paddedWidth, p.paddedHeight, p.paddedCount, p.rangeSize, p.domainSize};
    const long long pw = static_cast<long long>(p.paddedWidth) * K, ph = static_cast<long long>(p.paddedHeight) * K;
    // This check comes before any partition is changed. A throwing constructor gets no destructor
    // call, so a throw after the loop had started would leave the channel scaled.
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
      // The decoders point image at the caller's estimate, so the pointer is dropped here before
      // it can outlive that matrix.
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
  // An estimate that already holds values is kept, which is how the median passes carry on from
  // the result of the mean passes. The size is taken from partition 0 and is the enlarged one only
  // while a scaledgeometry is alive.
  if (!E.empty()) return;
  const ifspartition& p = channel.partitions[0];
  E.dim(p.paddedWidth, p.paddedHeight);
  E.zero();
}

// The median of v[0..n-1] (reordered); the mean of the two middle values for even n.
float medianOf(float* v, int n) {
  // Insertion sort, cheap for the short lists of one value per partition. n must be at least 1.
  // For example 4, 1, 3, 2 is sorted to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5.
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
  static std::string name(int j) { return OwnProgramFileName(NumberedFileName("ifsmedian", j, "mat")); }
  ~partitionfiles() {
    for (int j = 0; j < count; j++) RemoveProgramFile(name(j));
  }
};

// Closes the partition files at the end of each iteration and also when a read throws. Null
// entries are allowed because a handle is stored before it is tested.
struct fileCloser {
  std::vector<std::FILE*> files;
  ~fileCloser() {
    for (std::FILE* f : files)
      if (f) std::fclose(f);
  }
};

}  // namespace

// ---- Blocks ------------------------------------------------------------------------------------

namespace {

// The remainder of a negative number is negative or zero in C++, hence the second step: for v = -3
// and n = 10, -3 % 10 is -3, plus 10 is 7. n must be above 0.
int wrapIndex(int v, int n) { return ((v % n) + n) % n; }

}  // namespace

// Works out the eight isometries once as lookup tables, by turning a matrix whose elements hold
// their own index. turn_[k][e] then names the element of the untouched block that lands at place
// e. The indices pass through floats, which hold whole numbers exactly up to 16777216, that is up
// to a side of 4096.
ifsblockrenderer::ifsblockrenderer(int side, int ratio) : side_(side), ratio_(ratio == 3 ? 3 : 2) {
  const int n = side * side;
  matrix index(side, side), turned;
  for (int e = 0; e < n; e++) index.x[e] = static_cast<float>(e);
  for (int k = 0; k < 8; k++) {
    turned.orient(index, k);
    turn_[k].resize(static_cast<std::size_t>(n));
    for (int e = 0; e < n; e++) turn_[k][e] = static_cast<int>(turned.x[e]);
  }
  reduced_.resize(static_cast<std::size_t>(n));
  block_.resize(static_cast<std::size_t>(n));
  rows_.resize(static_cast<std::size_t>(side) * ratio_);
  columns_.resize(static_cast<std::size_t>(side) * ratio_);
}

// Computes one term of a range block into block_: the domain block is averaged down by the ratio,
// turned, scaled and offset. With add false it overwrites what an earlier block left, so the base
// term must come first and the corrections after it.
void ifsblockrenderer::term(const matrix& image, int dx, int dy, int domainRow, int domainColumn, float s, float o,
                            int isometry, bool add) {
  const int n = side_ * side_, d = ratio_, span = side_ * d;
  float* block = block_.data();
  // A flat term is just its offset, so no domain pixels are read and the position and isometry do
  // not matter.
  if (s == 0) {
    for (int e = 0; e < n; e++) block[e] = add ? block[e] + o : o;
    return;
  }
  // Pixel (r, c) of the plane moved by (dx, dy) is pixel (r - dy, c - dx) of the image, so the
  // move costs no copy. With dy = 8 and 64 rows, row 0 reads row 56. Row pointers absorb all
  // vertical wrapping, which leaves only the columns to be split into two cases.
  for (int y = 0; y < span; y++) rows_[y] = image.z[wrapIndex(domainRow + y - dy, image.n)];
  const int c0 = wrapIndex(domainColumn - dx, image.m);
  if (c0 + span <= image.m) {
    // The usual case: the block does not wrap around the plane's right edge.
    for (int y = 0; y < side_; y++) {
      const float* a = rows_[y * d] + c0;
      const float* b = rows_[y * d + 1] + c0;
      float* r = reduced_.data() + static_cast<std::size_t>(y) * side_;
      if (d == 2) {
        for (int x = 0; x < side_; x++) {
          // Summed in double and rounded to float once, after the mean is taken.
          double sum = static_cast<double>(a[2 * x]) + a[2 * x + 1] + b[2 * x] + b[2 * x + 1];
          r[x] = static_cast<float>(sum * 0.25);
        }
      } else {
        const float* c = rows_[y * d + 2] + c0;
        for (int x = 0; x < side_; x++) {
          const int i = 3 * x;
          double sum = static_cast<double>(a[i]) + a[i + 1] + a[i + 2] + b[i] + b[i + 1] + b[i + 2] + c[i] + c[i + 1] +
                       c[i + 2];
          r[x] = static_cast<float>(sum * 0.1111111111111111);
        }
      }
    }
  } else {
    // A block crossing the right edge looks up each column in a table. The values are added in the
    // same order as in the straight case, so wrapping does not change the rounding.
    for (int x = 0; x < span; x++) columns_[x] = wrapIndex(c0 + x, image.m);
    const int* col = columns_.data();
    for (int y = 0; y < side_; y++) {
      const float* a = rows_[y * d];
      const float* b = rows_[y * d + 1];
      float* r = reduced_.data() + static_cast<std::size_t>(y) * side_;
      if (d == 2) {
        for (int x = 0; x < side_; x++) {
          const int i = col[2 * x], j = col[2 * x + 1];
          double sum = static_cast<double>(a[i]) + a[j] + b[i] + b[j];
          r[x] = static_cast<float>(sum * 0.25);
        }
      } else {
        const float* c = rows_[y * d + 2];
        for (int x = 0; x < side_; x++) {
          const int i = col[3 * x], j = col[3 * x + 1], k = col[3 * x + 2];
          double sum = static_cast<double>(a[i]) + a[j] + a[k] + b[i] + b[j] + b[k] + c[i] + c[j] + c[k];
          r[x] = static_cast<float>(sum * 0.1111111111111111);
        }
      }
    }
  }
  // The mask keeps the index within the eight tables.
  const int* turn = turn_[isometry & 7].data();
  const float* reduced = reduced_.data();
  const double ds = s, dof = o;
  if (add) {
    for (int e = 0; e < n; e++) block[e] += static_cast<float>(ds * reduced[turn[e]] + dof);
  } else {
    for (int e = 0; e < n; e++) block[e] = static_cast<float>(ds * reduced[turn[e]] + dof);
  }
}

// Writes or adds the finished block at a place that may be negative or run past an edge; both
// directions wrap around the plane. This undoes the circular move a partition was encoded with.
void ifsblockrenderer::store(matrix& out, int row, int column, bool add) const {
  const int c0 = wrapIndex(column, out.m);
  const bool straight = c0 + side_ <= out.m;
  for (int y = 0; y < side_; y++) {
    // Wrapping is done per row, so a block over the bottom edge continues at the top, while a row
    // that stays within the right edge can still be copied in one piece.
    float* o = out.z[wrapIndex(row + y, out.n)];
    const float* b = block_.data() + static_cast<std::size_t>(y) * side_;
    if (straight && add) {
      for (int x = 0; x < side_; x++) o[c0 + x] += b[x];
    } else if (straight) {
      std::memcpy(o + c0, b, sizeof(float) * side_);
    } else {
      for (int x = 0; x < side_; x++) {
        const int c = wrapIndex(c0 + x, out.m);
        o[c] = add ? o[c] + b[x] : b[x];
      }
    }
  }
}

void RenderIfsBlock(const ifspartition& p, ifsblockrenderer& renderer, const matrix& image, int d, int K, int i) {
  for (int t = 0; t <= p.corrections; t++) {
    const bool base = t == 0;
    // Term 0 is the base term and term t is entry t - 1 of the correction arrays. The position
    // index counts row by row: with 10 domain columns and K = 2, q = 23 is row 2, column 3, so the
    // corner lies at row 4, column 6.
    const int q = base ? p.domain[i] : p.domainTerms[t - 1][i];
    renderer.term(image, d, d, q / p.domainColumns * K, q % p.domainColumns * K,
                  base ? p.scale[i] : p.scaleTerms[t - 1][i], base ? p.offset[i] : p.offsetTerms[t - 1][i],
                  base ? p.isometry[i] : p.isometryTerms[t - 1][i], !base);
  }
}

// ---- One pass of a partition --------------------------------------------------------------------

namespace {

// Partition p's pass from the image seen moved by (d, d) into out, moved back by (-d, -d);
// added to out's values or in place of them.
void decodePass(ifspartition& p, const matrix& image, int d, int K, matrix& out, bool add) {
  // The renderer is built from the current range size, so the geometry must already be scaled by
  // K. One renderer serves all blocks of the pass and its buffers are reused.
  ifsblockrenderer renderer(p.rangeSize, p.ratio);
  const int c = p.rangeSize;
  for (int i = 0; i < p.blockCount; i++) {
    StepProgress();
    RenderIfsBlock(p, renderer, image, d, K, i);
    // With 10 block columns, c = 16 and d = 2, block 13 goes to row 1 * 16 - 2 = 14 and column 3 *
    // 16 - 2 = 46. Block 0 starts at -2 and wraps. The blocks tile the padded plane, so a circular
    // move still covers each pixel exactly once.
    renderer.store(out, i / p.blockColumns * c - d, i % p.blockColumns * c - d, add);
  }
}

}  // namespace

ifspartition& ifspartition::decode(matrix& out, int K) {
  // Without geometry or an image, out is left as it was. out must not be the image itself, because
  // later blocks still read domains from it. The caller scales the geometry, as K only multiplies
  // the domain positions here.
  if (paddedCount == 0 || !image) return *this;
  out.dim(paddedWidth, paddedHeight);
  decodePass(*this, *image, 0, K, out, false);
  return *this;
}

// ---- Channel decoders ---------------------------------------------------------------------------

ifschannel& ifschannel::decodeAverage(matrix& E, int K, int iterations) {
  const int P = partitions.count;
  if (P == 0) return *this;
  // Must precede startEstimate, which takes the size of a new estimate from the scaled geometry.
  scaledgeometry scaled(*this, K);
  startEstimate(E, *this);
  matrix acc;
  for (int it = 0; it < iterations; it++) {
    acc.dim(E.m, E.n);
    acc.zero();
    // Partition j was encoded from the plane moved by (j, j): it decodes from the estimate
    // moved likewise, and its result, moved back, is added up.
    for (int j = 0; j < P; j++) {
      partitions[j].image = &E;
      // The encoder's move of j pixels becomes j * K pixels at scale K. Every partition reads the
      // same unchanged E, so the partitions do not feed into one another within an iteration.
      decodePass(partitions[j], E, j * K, K, acc, true);
    }
    acc.scale(1.0f / static_cast<float>(P));
    // The new estimate takes over and acc receives the old one, whose values are zeroed at the
    // next iteration.
    E.swapWith(acc);
  }
  return *this;
}

ifschannel& ifschannel::decodeMedian(matrix& E, int K, int iterations) {
  const int P = partitions.count;
  if (P == 0) return *this;
  scaledgeometry scaled(*this, K);
  startEstimate(E, *this);
  // Declared outside the iteration loop, so the files are removed only after the last iteration
  // and after the handles opened inside the loop are closed, on a throw too.
  partitionfiles files{P};
  matrix out(E.m, E.n);
  // One row from each partition, laid end to end: value x of partition j is at j * E.m + x.
  std::vector<float> rows(static_cast<std::size_t>(P) * E.m);
  std::vector<float> values(static_cast<std::size_t>(P));
  for (int it = 0; it < iterations; it++) {
    for (int j = 0; j < P; j++) {
      partitions[j].image = &E;
      decodePass(partitions[j], E, j * K, K, out, false);
      // Each result goes to disk before the next partition reuses out, so memory holds one full
      // result instead of P. The next iteration writes to the same names, which is why the handles
      // have to be closed by then.
      out.writeMat(files.name(j));
    }
    // The partitions' results are merged row by row: only one row of each is in memory.
    fileCloser open;
    for (int j = 0; j < P; j++) {
      std::FILE* f = std::fopen(ProgramPath(files.name(j)).c_str(), "rb");
      open.files.push_back(f);
      // Skips the 12 bytes ahead of the first row. From there the rows are read strictly in
      // sequence, with no further seeking.
      if (!f || std::fseek(f, 12, SEEK_SET) != 0) throw kProblemOpeningFile;
    }
    for (int y = 0; y < E.n; y++) {
      for (int j = 0; j < P; j++)
        if (!platform::readAll(open.files[j], rows.data() + static_cast<std::size_t>(j) * E.m,
                               sizeof(float) * E.m))
          throw kProblemOpeningFile;
      // E can be overwritten now, because every partition's pass over the old estimate is complete
      // and stored.
      float* e = E.z[y];
      for (int x = 0; x < E.m; x++) {
        // Results of 10, 12 and 90 give 12 here where the mean would give about 37, so one
        // outlying partition does not pull the pixel. The values are copied out because medianOf
        // reorders them.
        for (int j = 0; j < P; j++) values[j] = rows[static_cast<std::size_t>(j) * E.m + x];
        e[x] = medianOf(values.data(), P);
      }
    }
  }
  return *this;
}

ifschannel& ifschannel::decode(matrix& E, int K, int iterations, bool median) {
  if (!median) return decodeAverage(E, K, iterations);
  // Ten iterations become eight by the mean and two by the median. With one or two, the mean call
  // runs no pass and only creates the zero plane if E is empty.
  const int medianIterations = std::min(iterations, 2);
  decodeAverage(E, K, iterations - medianIterations);
  return decodeMedian(E, K, medianIterations);
}

// ---- Planes of a decoded model --------------------------------------------------------------------

namespace {

// out (w x h) = the top-left w x h of E, added with the sign.
void takeTopLeft(matrix& out, const matrix& E, float sign) {
  // E may be larger than out, and the padding to the right and below is dropped. E must be at
  // least out's size.
  for (int y = 0; y < out.n; y++) {
    const float* e = E.z[y];
    float* o = out.z[y];
    // A positive sign replaces out's values, so out may be uninitialised. Otherwise E is
    // subtracted, so out must already hold the plane to be corrected.
    if (sign > 0)
      std::memcpy(o, e, sizeof(float) * out.m);
    else
      for (int x = 0; x < out.m; x++) o[x] -= e[x];
  }
}

}  // namespace

long long IfsDecodeSteps(const ifsmodel& model, int iterations) {
  long long steps = 0;
  // A channel has c partitions of about width * height / (c * c) blocks each, which makes width *
  // height / c. For 640 x 480 and c = 16 that is 16 * 1200 = 19200. Padding is not counted, so the
  // total can fall short of the real steps, and K does not matter because the block count is
  // unscaled.
  for (int k = 0; k < 4; k++)
    if (model.rangeSize[k] > 0) steps += static_cast<long long>(model.width) * model.height / model.rangeSize[k];
  return steps * iterations;
}

void DecodeIfsPlane(ifsmodel& model, int plane, int K, int iterations, const bool median[4], matrix& out) {
  const long long W = static_cast<long long>(model.width) * K, H = static_cast<long long>(model.height) * K;
  // Checked in 64 bits before the sides are narrowed to int.
  if (W * H > INT_MAX) throw std::bad_alloc();
  out.dim(static_cast<int>(W), static_cast<int>(H));
  // Channel 1 is the luma error and not a plane of its own, so planes 0, 1 and 2 start from
  // channels 0, 2 and 3.
  const int first = plane == 0 ? 0 : plane + 1;
  // An absent channel gives a zero plane. For plane 0 this also skips the error channel, which has
  // nothing to correct.
  if (model.channels[first].partitions.count == 0) {
    out.zero();
    return;
  }
  {
    // Scoped so that the padded estimate is freed before the error channel allocates its own.
    matrix E;
    model.channels[first].decode(E, K, iterations, median[first]);
    takeTopLeft(out, E, 1);
  }
  // The decoded luma error is subtracted from the luma already in out, so this must follow the
  // copy above.
  if (plane == 0 && model.channels[1].partitions.count > 0) {
    matrix E;
    model.channels[1].decode(E, K, iterations, median[1]);
    takeTopLeft(out, E, -1);
  }
}

// The names are built on the first call and kept for the rest of the run, so the returned
// reference stays valid. k must be 0 to 2.
const std::string& IfsPlaneFile(int k) {
  static const std::string names[3] = {OwnProgramFileName("temp1.mat"), OwnProgramFileName("temp2.mat"),
                                       OwnProgramFileName("temp3.mat")};
  return names[k];
}

void DecodeIfsPlanesToFiles(ifsmodel& model, int K, int iterations, const bool median[4]) {
  for (int k = 0; k < 3; k++) {
    // Lives for one round only, so each plane is freed once it is written and before the next is
    // decoded.
    matrix plane;
    DecodeIfsPlane(model, k, K, iterations, median, plane);
    plane.writeMat(IfsPlaneFile(k));
  }
}

void RemoveIfsPlaneFiles() {
  for (int k = 0; k < 3; k++) RemoveProgramFile(IfsPlaneFile(k));
}

layer& DecodeIfsIntoLayer(layer& target, ifsmodel& model, int K, int iterations, const bool median[4],
                          bool scratch, unsigned remembered) {
  K = std::max(K, 1);
  // The colour space comes from the model, the channel bits from the layer's earlier flags.
  const unsigned code = SpaceOf(static_cast<unsigned>(model.colorSpace)) | (remembered & kChannelBits);
  if (!scratch) {
    matrix p[3];
    // All planes are decoded before the target is cleared, so a failure here leaves the layer as
    // it was. The price is holding the old image and the new planes at once.
    for (int k = 0; k < 3; k++) DecodeIfsPlane(model, k, K, iterations, median, p[k]);
    target.clear(false);
    target.setColorSpace(code);
    for (int k = 0; k < 3; k++) target.planes[k].swapWith(p[k]);
  } else {
    // One plane in memory at a time: each waits in its file until all three are done.
    target.clear(false);
    target.setColorSpace(code);
    // Set up before the first file is written, so the files are removed even when decoding or
    // reading back throws.
    struct cleanup {
      ~cleanup() { RemoveIfsPlaneFiles(); }
    } removeFiles;
    DecodeIfsPlanesToFiles(model, K, iterations, median);
    for (int k = 0; k < 3; k++) target.planes[k].readMat(IfsPlaneFile(k), true);
  }
  // The planes were replaced behind the views, so the views are brought in line before the
  // conversion uses the layer.
  target.syncViews();
  target.toColorSpace(remembered);
  target.setColorSpace(remembered);
  return target;
}

// ---- Entry points ---------------------------------------------------------------------------------

layer& layer::openIfs(const std::string& path, int K, int iterations, int yMode, int eyMode, int cbMode,
                      int crMode, bool scratch) {
  // Taken before decoding, which sets the layer to the model's colour space; the image is
  // converted back to this code at the end.
  const unsigned remembered = flags;
  ifsmodel model;
  // Reading comes before any change to this layer, so an unreadable model file costs it nothing.
  model.read(path);
  // At least 1, so the progress run never gets a total of zero, for instance with no iterations.
  StartProgress(static_cast<float>(std::max(1LL, IfsDecodeSteps(model, iterations))));
  // In channel order: luma, luma error, Cb, Cr. Any nonzero mode selects the median for the last
  // iterations.
  const bool median[4] = {yMode != 0, eyMode != 0, cbMode != 0, crMode != 0};
  return DecodeIfsIntoLayer(*this, model, K, iterations, median, scratch, remembered);
}

bool DecodeIfsToBitmap(const std::string& path, const std::string& bitName, int* width, int* height, int K,
                       int iterations, int yMode, int eyMode, int cbMode, int crMode) {
  K = std::max(K, 1);
  ifsmodel model;
  model.read(path);
  const long long W = static_cast<long long>(model.width) * K, H = static_cast<long long>(model.height) * K;
  // Tested before the sizes are stored, so the caller's width and height stay untouched when the
  // enlargement is too large.
  if (W * H > INT_MAX) throw std::bad_alloc();
  *width = static_cast<int>(W);
  *height = static_cast<int>(H);
  StartProgress(static_cast<float>(std::max(1LL, IfsDecodeSteps(model, iterations))));
  const bool median[4] = {yMode != 0, eyMode != 0, cbMode != 0, crMode != 0};
  // Stays in force until the function returns, since the bitmap is built from these files after
  // decoding.
  struct cleanup {
    ~cleanup() { RemoveIfsPlaneFiles(); }
  } removeFiles;
  DecodeIfsPlanesToFiles(model, K, iterations, median);
  // Allocated only after the decode has freed its matrices, so the two do not compete for memory.
  bitmap24 image(*width, *height);
  image.fromYCbCrMats(IfsPlaneFile(0), IfsPlaneFile(1), IfsPlaneFile(2));
  image.writeBit(bitName, true);
  return false;
}
