// Hysteresis smoothing: a band (or, for colours, a ball) of fixed size follows the values along
// four walks through the plane and moves only when a value leaves it, so that fluctuations
// smaller than the tolerance become flat while larger steps are kept. The four directional
// results are summed and fitted back to the input's level and contrast.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>

#include "image/layer.h"
#include "multiimage/planefit.h"
#include "multiimage/walks.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "numeric/parallel.h"
#include "numeric/parallel_rows.h"
#include "numeric/progress.h"

namespace {

// The hysteresis band [lower, upper].
struct Band {
  float lower, upper;
};

}  // namespace

// ---- Walks ------------------------------------------------------------------------------------------------

matrix& matrix::gatherScan(const matrix& plane, int type) {
  dim(plane.mn, plane.mn ? 1 : 0);
  float* out = x;
  walks::ForEachInParallel(plane.m, plane.n, type, 2, [&](long long k, int i, int j) { out[k] = plane.z[i][j]; });
  return *this;
}

const matrix& matrix::addScatterScan(matrix& plane, int type) const {
  walks::ForEachInParallel(plane.m, plane.n, type, 3, [&](long long k, int i, int j) {
    if (k < mn) plane.z[i][j] += x[k];
  });
  return *this;
}

vec3array& vec3array::gatherScan(const matrix& p0, const matrix& p1, const matrix& p2, int type) {
  if (count != p0.mn || !data) allocate(p0.mn);
  color3* out = data;
  walks::ForEachInParallel(p0.m, p0.n, type, 4, [&](long long k, int i, int j) {
    out[k] = color3{p0.z[i][j], p1.z[i][j], p2.z[i][j]};
  });
  return *this;
}

namespace {

// Writes (or adds) the triples along the walk. A walk of type 0 that the array would carry past
// the planes is reported at its first position outside them; nothing is written there.
void scatterTriples(const vec3array& v, matrix& p0, matrix& p1, matrix& p2, int type, bool add) {
  walks::ForEachInParallel(p0.m, p0.n, type, 6, [&](long long k, int i, int j) {
    if (k >= v.count) return;
    const color3& c = v.data[k];
    if (add) {
      p0.z[i][j] += c.x;
      p1.z[i][j] += c.y;
      p2.z[i][j] += c.z;
    } else {
      p0.z[i][j] = c.x;
      p1.z[i][j] = c.y;
      p2.z[i][j] = c.z;
    }
  });
  if (type == 0 && v.count > p0.mn && p0.m > 0) {
    int row = p0.n, column = row % 2 == 0 ? 0 : p0.m - 1;
    ShowMessage(FormatText("%d, %d", column, row));
  }
}

}  // namespace

const vec3array& vec3array::scatterScan(matrix& p0, matrix& p1, matrix& p2, int type) const {
  scatterTriples(*this, p0, p1, p2, type, false);
  return *this;
}

const vec3array& vec3array::addScatterScan(matrix& p0, matrix& p1, matrix& p2, int type) const {
  scatterTriples(*this, p0, p1, p2, type, true);
  return *this;
}

// ---- One-dimensional operators -----------------------------------------------------------------------------

namespace {

// Room for n values that a pass writes whole before any is read: not zeroed, so that no page is
// cleared only to be overwritten.
template <class T>
class Unzeroed {
 public:
  explicit Unzeroed(std::size_t n)
      : bytes_(std::make_unique_for_overwrite<std::byte[]>(n * sizeof(T))), values_(reinterpret_cast<T*>(bytes_.get())) {}
  T& operator[](std::size_t i) { return values_[i]; }

 private:
  std::unique_ptr<std::byte[]> bytes_;
  T* values_;
};

// Runs the backward and the forward pass of a walk, each a chain of states that only its own
// thread can follow, on two threads, together with `alongside(k)` for k in [0, alongsideCount)
// on further threads. Each task is an index of one range, so the passes see the same values as
// one after the other would.
void passesAlongside(const std::function<void()>& backward, const std::function<void()>& forward,
                     const std::function<void(long)>& alongside, int alongsideCount) {
  ParallelFor(0, 2 + alongsideCount, 1, [&](long b, long e) {
    for (long k = b; k < e; k++) {
      if (k == 0)
        backward();
      else if (k == 1)
        forward();
      else
        alongside(k - 2);
    }
  });
}

}  // namespace

matrix& matrix::hysteresis1d(float t) {
  if (mn == 0) return *this;
  auto step = [t](Band& b, float v) {
    if (v > b.upper) {
      b.upper = v;
      b.lower = v - t;
    } else if (v < b.lower) {
      b.lower = v;
      b.upper = v + t;
    }
    return b.lower + b.upper;
  };
  // Both passes start with the band far below every value. On several threads each keeps its
  // sums apart from the values, which the other pass still reads, and the two are added
  // afterwards; on one thread the forward pass adds them in place.
  Unzeroed<float> backward(static_cast<std::size_t>(mn));
  if (ParallelThreads() == 1) {
    Band band{-1e16f, -1e16f};
    for (int i = mn - 1; i >= 0; i--) backward[static_cast<std::size_t>(i)] = step(band, x[i]);
    band = {-1e16f, -1e16f};
    for (int i = 0; i < mn; i++) x[i] = step(band, x[i]) + backward[static_cast<std::size_t>(i)];
    return *this;
  }
  Unzeroed<float> forward(static_cast<std::size_t>(mn));
  passesAlongside(
      [&] {
        Band band{-1e16f, -1e16f};
        for (int i = mn - 1; i >= 0; i--) backward[static_cast<std::size_t>(i)] = step(band, x[i]);
      },
      [&] {
        Band band{-1e16f, -1e16f};
        for (int i = 0; i < mn; i++) forward[static_cast<std::size_t>(i)] = step(band, x[i]);
      },
      {}, 0);
  ParallelRows(0, mn, 1, [&](long b, long e) {
    for (long i = b; i < e; i++) x[i] = forward[static_cast<std::size_t>(i)] + backward[static_cast<std::size_t>(i)];
  });
  return *this;
}

vec3array& vec3array::hysteresis(float t) { return hysteresisAlongside(t, {}, 0); }

vec3array& vec3array::hysteresisAlongside(float t, const std::function<void(long)>& alongside, int alongsideCount) {
  if (count == 0) {
    if (alongsideCount > 0) ParallelFor(0, alongsideCount, 1, [&](long b, long e) {
        for (long k = b; k < e; k++) alongside(k);
      });
    return *this;
  }
  const double radius = t * std::sqrt(3.0) / 2;
  auto step = [radius](color3& c, const color3& v) {
    double dx = static_cast<double>(v.x) - c.x, dy = static_cast<double>(v.y) - c.y,
           dz = static_cast<double>(v.z) - c.z;
    double r = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (r > radius) {
      double f = radius / r;
      c.x = static_cast<float>(v.x - f * dx);
      c.y = static_cast<float>(v.y - f * dy);
      c.z = static_cast<float>(v.z - f * dz);
    }
    return c;
  };
  Unzeroed<color3> backward(static_cast<std::size_t>(count));
  const color3 start{-1000, -1000, -1000};
  if (ParallelThreads() == 1) {
    // One thread: the forward pass adds the sums in place, then the tasks alongside.
    color3 c = start;
    for (int i = count - 1; i >= 0; i--) backward[static_cast<std::size_t>(i)] = step(c, data[i]);
    c = start;
    for (int i = 0; i < count; i++) {
      color3 f = step(c, data[i]);
      const color3& b = backward[static_cast<std::size_t>(i)];
      data[i] = color3{f.x + b.x, f.y + b.y, f.z + b.z};
    }
    for (long k = 0; k < alongsideCount; k++) alongside(k);
    return *this;
  }
  Unzeroed<color3> forward(static_cast<std::size_t>(count));
  passesAlongside(
      [&] {
        color3 c = start;
        for (int i = count - 1; i >= 0; i--) backward[static_cast<std::size_t>(i)] = step(c, data[i]);
      },
      [&] {
        color3 c = start;
        for (int i = 0; i < count; i++) forward[static_cast<std::size_t>(i)] = step(c, data[i]);
      },
      alongside, alongsideCount);
  ParallelRows(0, count, 3, [&](long b, long e) {
    for (long i = b; i < e; i++) {
      const color3& f = forward[static_cast<std::size_t>(i)];
      const color3& k = backward[static_cast<std::size_t>(i)];
      data[i] = color3{f.x + k.x, f.y + k.y, f.z + k.z};
    }
  });
  return *this;
}

// ---- Passes -------------------------------------------------------------------------------------------------

matrix& matrix::hysteresisPass(matrix& input, float t) {
  dim(input.m, input.n);
  matrix v;
  for (int type = 0; type < 4; type++) {
    v.gatherScan(input, type);
    v.hysteresis1d(t);
    if (type == 0)
      v.scatterScan(*this, 0);
    else
      v.addScatterScan(*this, type);
  }
  FitToInput(*this, input);
  return *this;
}

namespace {

void smoothPlane(matrix& plane, int iterations, float t) {
  for (int it = 0; it < iterations; it++) {
    matrix input(plane);
    plane.hysteresisPass(input, t);
  }
}

// Planes 0 to 2 of the layer: the colour ball along the four walks, then each plane fitted to
// its input.
void colourPasses(layer& l, int iterations, float t) {
  vec3array v;
  for (int it = 0; it < iterations; it++) {
    matrix c0(l.planes[0]), c1(l.planes[1]), c2(l.planes[2]);
    for (int type = 0; type < 4; type++) {
      v.gatherScan(c0, c1, c2, type);
      v.hysteresis(t);
      if (type == 0)
        v.scatterScan(l.planes[0], l.planes[1], l.planes[2], 0);
      else
        v.addScatterScan(l.planes[0], l.planes[1], l.planes[2], type);
    }
    FitToInput(l.planes[0], c0);
    FitToInput(l.planes[1], c1);
    FitToInput(l.planes[2], c2);
  }
}

}  // namespace

namespace {

// Runs smooth on the image, or with a mask on the window of the mask's bounding box (cut out
// with mirrored borders) whose result is pasted back where the mask is set.
template <class Image, class MakeWindow, class Smooth>
void smoothWithin(Image& image, const bitmask* mask, MakeWindow makeWindow, Smooth smooth) {
  if (!mask) {
    smooth(image);
    return;
  }
  int count = 0, x0 = 0, y0 = 0, w = 0, h = 0;
  mask->boundingBox(count, x0, y0, w, h);
  if (count == 0) return;
  Image window = makeWindow(w, h);
  window.cropMirrored(image, x0, y0);
  smooth(window);
  image.pasteMasked(x0, y0, window, mask, 0, 0, 0, 0);
}

}  // namespace

matrix& matrix::hysteresisSmooth(int iterations, float t, const bitmask* mask) {
  if (iterations <= 0 || mn == 0) return *this;
  smoothWithin(
      *this, mask, [](int w, int h) { return matrix(w, h); },
      [&](matrix& plane) { smoothPlane(plane, iterations, t); });
  return *this;
}

// ---- Layers ----------------------------------------------------------------------------------------------------

layer& layer::cropMirrored(const layer& source, int x0, int y0) {
  const int planesUsed = std::min(channels, source.channels);
  for (int i = 0; i < planesUsed; i++) planes[i].cropMirrored(source.planes[i], x0, y0);
  return *this;
}

layer& layer::pasteMasked(int x0, int y0, const layer& source, const bitmask* mask, int left, int right, int bottom,
                          int top) {
  const int planesUsed = std::min(channels, source.channels);
  for (int i = 0; i < planesUsed; i++) planes[i].pasteMasked(x0, y0, source.planes[i], mask, left, right, bottom, top);
  return *this;
}

layer& layer::hysteresisSmoothColour(int iterations, float t, const bitmask* mask) {
  if (iterations <= 0 || count == 0 || channels < 3) return *this;
  smoothWithin(
      *this, mask, [](int w, int h) { return layer(w, h, kSpaceRgb | 7); },
      [&](layer& l) { colourPasses(l, iterations, t); });
  return *this;
}

layer& layer::hysteresisSmooth(float t, int iterations, bool combineChannels, bool conditional,
                               const bitmask* mask) {
  if (iterations <= 0) return *this;
  if (combineChannels) return hysteresisSmoothColour(iterations, t, mask);
  for (int i = 0; i < channels; i++)
    if (channelProcessed(i, conditional)) planes[i].hysteresisSmooth(iterations, t, mask);
  return *this;
}
