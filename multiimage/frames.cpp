// Stacking frame files, the per-pixel statistics over all frames streamed back one row at a
// time, and the exposure merge of frames brightest first.

#include "multiimage/frames.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "image/layer.h"
#include "numeric/dmatrix.h"
#include "numeric/matrix2.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "numeric/sort.h"
#include "platform/core/files.h"

namespace {

constexpr std::uint64_t kHeaderBytes = 8;

// The size a frame file of w x h must have, or 0 for a size that no plane can hold.
std::uint64_t frameBytes(std::int32_t w, std::int32_t h) {
  // The product is taken in 64 bits, so a size such as 65536 x 32768 (2^31 pixels) is seen to
  // exceed the int range and gives 0 instead of wrapping to a negative count.
  if (w <= 0 || h <= 0 || static_cast<std::int64_t>(w) * h > std::numeric_limits<int>::max()) return 0;
  // Twelve bytes per pixel are three float32 values, so a 2 x 3 frame needs 8 + 12 * 6 = 80 bytes.
  return kHeaderBytes + 12ull * static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
}

// Reads the header at the current position; true when it names a size that the bytes after it
// hold exactly or more.
bool readHeader(std::FILE* f, std::int32_t& w, std::int32_t& h) {
  std::int32_t header[2];
  if (!platform::readAll(f, header, sizeof header)) return false;
  w = header[0];
  h = header[1];
  std::uint64_t need = frameBytes(w, h);
  auto left = platform::bytesLeft(f);
  // The order of the tests matters: with need at 0 the subtraction would wrap round to a huge
  // unsigned number, and left may only be dereferenced once it is known to hold a value. The
  // header is subtracted because it has already been read.
  return need != 0 && left && *left >= need - kHeaderBytes;
}

// One row of a frame (width triples) into rows of three planes.
void splitRow(const float* triples, int w, float* p0, float* p1, float* p2) {
  for (int j = 0; j < w; j++) {
    p0[j] = triples[3 * j];
    p1[j] = triples[3 * j + 1];
    p2[j] = triples[3 * j + 2];
  }
}

// A scratch column for the statistics of one component.
matrix& componentColumn(const vec3array& list, float color3::*component) {
  // One column per thread serves every pixel and component. The returned reference is overwritten
  // by the next call on the same thread, so a caller must finish with one component before asking
  // for the next.
  thread_local matrix column;
  column.dim(list.count, 1);
  for (int k = 0; k < list.count; k++) column.x[k] = list.data[k].*component;
  return column;
}

}  // namespace

// ---- The list of frame files ----------------------------------------------------------------------

framefilelist& framefilelist::openAll(int n) {
  // Handles from an earlier stack are closed before the list gets its new block. A negative n is
  // treated as 0.
  closeAll();
  newBlock(std::max(n, 0));
  // All slots become null before the first file is opened, because a failure part of the way
  // through calls closeAll, which looks at every slot and must not find an uninitialised pointer.
  for (int k = 0; k < count; k++) data[k] = nullptr;
  for (int k = 0; k < count; k++) {
    std::FILE* f = std::fopen(ProgramPath(NumberedFileName("temp", k, "frgb")).c_str(), "rb");
    data[k] = f;
    std::int32_t w = 0, h = 0;
    // readHeader also accepts a file with surplus bytes; the comparison with the exact size is
    // what rejects those here.
    bool whole = f && readHeader(f, w, h) && platform::fileSize(ProgramPath(NumberedFileName("temp", k, "frgb"))) ==
                                                 frameBytes(w, h);
    // Frame 0 sets the size for the rest. If it is not whole, the size stays 0 and the test below
    // throws on !whole.
    if (whole && k == 0) {
      width_ = w;
      height_ = h;
    }
    if (!whole || w != width_ || h != height_) {
      closeAll();
      throw kProblemOpeningFile;
    }
    // readHeader has moved past the header, and readFrgb expects to find it at the current
    // position.
    std::rewind(f);
  }
  return *this;
}

void framefilelist::close(int k) {
  // An index out of range or a slot already closed is ignored. Setting the slot to null after
  // fclose is what makes a second close of the same frame harmless.
  if (k < 0 || k >= count || !data[k]) return;
  std::fclose(data[k]);
  data[k] = nullptr;
}

void framefilelist::closeAll() {
  for (int k = 0; k < count; k++) close(k);
  freeBlock();
  width_ = height_ = 0;
}

// ---- Estimators -------------------------------------------------------------------------------------

color3 TripleMedian(const vec3array& list) {
  // The three calls share one scratch column. This works because the elements of a braced list are
  // evaluated from left to right, each median being complete before the column is refilled.
  return {componentColumn(list, &color3::x).median(), componentColumn(list, &color3::y).median(),
          componentColumn(list, &color3::z).median()};
}

color3 TripleShortestHalfMode(const vec3array& list) {
  return {componentColumn(list, &color3::x).shortestHalfMode(), componentColumn(list, &color3::y).shortestHalfMode(),
          componentColumn(list, &color3::z).shortestHalfMode()};
}

// ---- Reading and writing frames ------------------------------------------------------------------------

void layer::writeFrgb(const std::string& name) const {
  // A layer without pixels or with fewer than three planes writes no file and reports nothing.
  if (count == 0 || channels < 3) return;
  platform::writeFileAtomically(ProgramPath(name), [&](std::FILE* f) {
    std::int32_t header[2] = {width, height};
    if (!platform::writeAll(f, header, sizeof header)) return false;
    std::vector<float> row(3 * static_cast<std::size_t>(width));
    for (int i = 0; i < height; i++) {
      const float *p0 = planes[0].z[i], *p1 = planes[1].z[i], *p2 = planes[2].z[i];
      for (int j = 0; j < width; j++) {
        row[3 * static_cast<std::size_t>(j)] = p0[j];
        row[3 * static_cast<std::size_t>(j) + 1] = p1[j];
        row[3 * static_cast<std::size_t>(j) + 2] = p2[j];
      }
      if (!platform::writeAll(f, row.data(), row.size() * sizeof(float))) return false;
    }
    return true;
  });
}

// Reads a frame from the current position of the file. After the null test, the handle is closed
// or rewound on success and on both throws below, so with close set the caller must not use it
// again even after an exception.
layer& layer::readFrgb(std::FILE* file, unsigned code, bool close) {
  if (!file) return *this;
  auto finish = [&] {
    if (close)
      std::fclose(file);
    else
      std::rewind(file);
  };
  std::int32_t w = 0, h = 0;
  if (!readHeader(file, w, h)) {
    finish();
    throw kProblemOpeningFile;
  }
  // Read into a new layer first, so that a short file leaves this one as it was.
  layer frame(w, h, code);
  std::vector<float> row(3 * static_cast<std::size_t>(w));
  for (int i = 0; i < h; i++) {
    // The plane count is tested as well because code decides the format of the new layer, and
    // three planes are needed to take the triples.
    if (!platform::readAll(file, row.data(), row.size() * sizeof(float)) || frame.channels < 3) {
      finish();
      throw kProblemOpeningFile;
    }
    splitRow(row.data(), w, frame.planes[0].z[i], frame.planes[1].z[i], frame.planes[2].z[i]);
  }
  finish();
  reformat(w, h, code);
  for (int p = 0; p < 3; p++) planes[p].swapWith(frame.planes[p]);
  syncViews();
  return *this;
}

// ---- Per-pixel statistics ----------------------------------------------------------------------------------

layer& layer::stackPixelStatistics(framefilelist& frames, int mode) {
  // An unknown mode or an empty list leaves the layer as it was.
  if (mode < 1 || mode > 3 || frames.count == 0) return *this;
  const int w = frames.width(), h = frames.height(), n = frames.count;
  if (width != w || height != h || channels < 3) reformat(w, h, flags);
  for (int k = 0; k < n; k++) {
    // Every file is placed just after its header once. From then on the files advance together by
    // one row per pass of the row loop, so no further seeking is needed.
    if (!frames.data[k] || std::fseek(frames.data[k], static_cast<long>(kHeaderBytes), SEEK_SET) != 0)
      throw kProblemOpeningFile;
  }
  // Holds one row of every frame, so memory grows with the frame count and width but not with the
  // height: 10 frames of width 4000 take 120000 floats.
  std::vector<float> rows(static_cast<std::size_t>(n) * 3 * static_cast<std::size_t>(w));
  vec3array list;
  list.allocate(n);
  StartProgress(static_cast<float>(h));
  for (int i = 0; i < h; i++) {
    // Stopping here is no error: the rows finished so far stay, and the rest keep what the layer
    // held before.
    if (PollProgress()) break;
    for (int k = 0; k < n; k++) {
      float* r = rows.data() + static_cast<std::size_t>(k) * 3 * w;
      if (!platform::readAll(frames.data[k], r, 3 * static_cast<std::size_t>(w) * sizeof(float)))
        throw kProblemOpeningFile;
    }
    float *p0 = planes[0].z[i], *p1 = planes[1].z[i], *p2 = planes[2].z[i];
    for (int j = 0; j < w; j++) {
      for (int k = 0; k < n; k++) {
        // Frame k's row starts at k * w triples. With w = 100, k = 2 and j = 5 the triple starts
        // at float (200 + 5) * 3 = 615.
        const float* t = rows.data() + (static_cast<std::size_t>(k) * w + j) * 3;
        list.data[k] = color3{t[0], t[1], t[2]};
      }
      color3 c = mode == 1 ? TripleMedian(list) : mode == 2 ? TripleShortestHalfMode(list) : MultivariateMedian(list, 200);
      p0[j] = c.x;
      p1[j] = c.y;
      p2[j] = c.z;
    }
  }
  return *this;
}

// ---- Exposure merge ------------------------------------------------------------------------------------------

float matrix::weightedMedianRatio(const matrix& D, int& index) const {
  // Finds the median of the ratios x / D, each weighted by |D|, so that small, unreliable divisors
  // count little. For x = {2, 9, 12} and D = {1, 1, 4} the ratios are 2, 9 and 3 and the total
  // weight is 6; in sorted order the weight runs 1, then 5, which passes 3, so the result is 3 and
  // index is 2. Empty input returns 0 and leaves index alone.
  const int count = std::min(mn, D.mn);
  if (count == 0) return 0;
  std::vector<double> ratio(static_cast<std::size_t>(count));
  double total = 0;
  for (int i = 0; i < count; i++) {
    double d = D.x[i];
    // A zero divisor gets a marker that sorts last and carries no weight, so it cannot be the
    // entry at which half the total is reached.
    ratio[static_cast<std::size_t>(i)] = d != 0 ? static_cast<double>(x[i]) / d : 1e100;
    total += std::fabs(d);
  }
  // Without any weight there is no ratio to take (every one would be the 1e100 marker).
  if (!(total > 0)) {
    index = 0;
    return 1;
  }
  std::vector<int> order(static_cast<std::size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  SortIndexByDouble(order.data(), ratio.data(), count);
  double sum = 0;
  for (int k = 0; k < count; k++) {
    int i = order[static_cast<std::size_t>(k)];
    sum += std::fabs(static_cast<double>(D.x[i]));
    if (sum >= total * 0.5) {
      index = i;
      return static_cast<float>(ratio[static_cast<std::size_t>(i)]);
    }
  }
  return 0;
}

// Blends the next frame q into the previous result r. r is scratch as well as input: its plane 0
// is rescaled in place, so callers pass a copy.
layer& layer::mergeExposure(const layer& q, layer& r, float p) {
  if (width != q.width || height != q.height || SpaceOf(flags) != SpaceOf(q.flags)) reformat(q.width, q.height, q.flags);
  if (q.count == 0 || r.count != q.count || q.channels < 3 || r.channels < 3) return *this;
  int index = 0;
  const float ratio = q.planes[0].weightedMedianRatio(r.planes[0], index);
  // Only plane 0 is scaled here, which is why the blend below multiplies planes 1 and 2 of r by
  // ratio but not plane 0.
  r.planes[0].scale(ratio);
  float lo = 0, t = 0;
  r.planes[0].minMax(lo, t, true);
  for (int k = 0; k < count; k++) {
    const float c = q.planes[0].x[k];
    // Above t, the largest value of the rescaled previous plane 0, that result has nothing
    // comparable to offer, so the pixel comes from q alone.
    if (c > t) {
      for (int i = 0; i < 3; i++) planes[i].x[k] = q.planes[i].x[k];
      continue;
    }
    // A previous result that is black throughout (t = 0) keeps its own pixels.
    float d = t > 0 ? c / t : 0;
    // A negative base with a fractional exponent would make pow return NaN.
    if (d < 0) d = 0;
    // d lies in 0 to 1 here, so f and g are blend weights that add up to 1. With t = 200, c = 100
    // and p = 2, d is 0.5, giving q a weight of 0.25 and the previous result 0.75.
    const float f = std::pow(d, p), g = 1 - f;
    planes[0].x[k] = g * r.planes[0].x[k] + f * c;
    planes[1].x[k] = g * r.planes[1].x[k] * ratio + f * q.planes[1].x[k];
    planes[2].x[k] = g * r.planes[2].x[k] * ratio + f * q.planes[2].x[k];
  }
  return *this;
}

layer& layer::stackExposures(framefilelist& frames, float p, bool noiseReduction) {
  const int n = frames.count;
  if (n == 0) return *this;
  const unsigned code = flags;
  // Brightest first: the frames ordered by the total of plane 0, descending (equal totals keep
  // their frame order).
  std::vector<double> total(static_cast<std::size_t>(n));
  // This pass reads each frame only for its total. Passing false rewinds the file so that the
  // merge can read it again.
  for (int k = 0; k < n; k++) {
    readFrgb(frames.data[k], code, false);
    total[static_cast<std::size_t>(k)] = planes[0].sum();
  }
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return -total[static_cast<std::size_t>(a)] < -total[static_cast<std::size_t>(b)];
  });
  auto readClosing = [&](layer& into, int k) {
    std::FILE* f = frames.data[order[static_cast<std::size_t>(k)]];
    // The slot is cleared before the read because readFrgb closes the handle even when it throws;
    // otherwise the list would later close the same file twice.
    frames.data[order[static_cast<std::size_t>(k)]] = nullptr;
    into.readFrgb(f, code, true);
  };
  layer frame;
  if (!noiseReduction) {
    readClosing(*this, 0);
    for (int k = 1; k < n; k++) {
      // The copy is needed because mergeExposure writes this layer while it reads, and rescales,
      // the previous result.
      layer previous(*this);
      readClosing(frame, k);
      mergeExposure(frame, previous, p);
    }
    return *this;
  }
  // With noise reduction two results are built side by side: this layer sums the frames, while
  // merge holds the exposure merge. The sum becomes a mean, in which random noise is lower, and
  // matchLevels then fits it to merge. Both are brought to the same logarithmic space first.
  layer merge;
  readClosing(merge, 0);
  *this = merge;
  for (int k = 1; k < n; k++) {
    readClosing(frame, k);
    for (int i = 0; i < 3; i++) planes[i].add(frame.planes[i]);
    layer previous(merge);
    merge.mergeExposure(frame, previous, p);
  }
  for (int i = 0; i < 3; i++) planes[i].scale(1.0f / static_cast<float>(n));
  const unsigned logRgb = kSpaceLogRgb | (code & kChannelBits);
  toColorSpace(logRgb);
  merge.toColorSpace(logRgb);
  return matchLevels(merge, 5, 2.5, false);
}
