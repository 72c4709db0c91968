// The layer image: construction, reformatting, assignment, colour-space conversion and the
// per-channel selection rule.

#include "image/layer.h"

#include <climits>
#include <new>

#include "numeric/parallel_rows.h"

namespace {

// Planes own the pixels, while views and the conversion function pointers are derived state that
// must follow them. Any step that replaces a plane has to re-point the views through pointViews,
// and any change of space goes through setColorSpace so that flags, channels and functions agree.
// Colour conversion takes two steps, old space to RGB and RGB to new space, working in place on
// the planes. The mask is separate from the planes and limits an operation only through
// channelSelection.
constexpr unsigned kEmptyFlags = kSpaceRgb | 7;

}  // namespace

layer::layer() { setColorSpace(kEmptyFlags); }

layer::layer(int w, int h, unsigned code) : layer() { reformat(w, h, code); }

layer::layer(const layer& source)
    : width(source.width), height(source.height), count(source.count), channels(source.channels) {
  for (int i = 0; i < channels && i < 4; i++) planes[i] = source.planes[i];
  // Views are attached to this layer's own planes; copying the source's views would leave them
  // pointing into the source's storage.
  pointViews();
  setColorSpace(source.flags);
}

layer& layer::operator=(const layer& source) {
  if (this == &source) return *this;
  reformat(source.width, source.height, source.flags);
  for (int i = 0; i < channels; i++) planes[i] = source.planes[i];
  pointViews();
  if (source.hasMask()) mask = source.mask;
  return *this;
}

void layer::pointViews() {
  for (int i = 0; i < 4; i++) {
    if (planes[i].mn)
      views[i].attach(planes[i].x, planes[i].m, planes[i].n);
    else
      views[i].detach();
  }
}

layer& layer::reformat(int w, int h, unsigned code) {
  // On this path pixels and mask survive, so a caller that needs zeroed planes must call zero
  // itself.
  if (w == width && h == height && SpaceOf(code) == SpaceOf(flags)) {
    flags = code;
    return *this;
  }
  clear(false);
  // The product is taken in 64 bits because count is an int: 50000 x 50000 gives 2,500,000,000,
  // above INT_MAX, and would overflow in int arithmetic.
  long long c = static_cast<long long>(w) * h;
  if (w < 0 || h < 0 || c > INT_MAX) {
    // Sizes no plane can have: matrix::dim reports them and throws the memory exception.
    planes[0].dim(w, h);
    throw std::bad_alloc();
  }
  width = w;
  height = h;
  count = static_cast<int>(c);
  flags = code;
  setColorSpace(code);
  for (int i = 0; i < channels; i++) {
    planes[i].dim(w, h);
    planes[i].zero();
  }
  pointViews();
  // Must follow the loop, which has just zeroed plane 3 along with the others.
  if (SpaceOf(code) == kSpaceRgba) planes[3].fill(255);
  return *this;
}

layer& layer::clear(bool keepColorSpace) {
  width = height = count = channels = 0;
  // Runs after channels is zeroed because setColorSpace sets it again; with keepColorSpace the
  // flags stay but channels remains 0.
  if (!keepColorSpace) setColorSpace(kEmptyFlags);
  for (int i = 0; i < 4; i++) {
    views[i].detach();
    planes[i].clear();
  }
  mask.release();
  return *this;
}

layer& layer::zero() {
  for (int i = 0; i < channels; i++) planes[i].zero();
  return *this;
}

layer& layer::syncViews() {
  width = planes[0].m;
  height = planes[0].n;
  count = planes[0].mn;
  pointViews();
  return *this;
}

layer& layer::setColorSpace(unsigned code) {
  flags = code;
  const ColorSpaceInfo* info = FindColorSpace(code);
  // An unknown code is still stored in flags, but with channels 0 the per-channel loops do
  // nothing.
  if (!info) {
    fromRgb3 = nullptr;
    toRgb3 = nullptr;
    fromRgb4 = nullptr;
    toRgb4 = nullptr;
    channels = 0;
    return *this;
  }
  channels = info->channels;
  fromRgb3 = info->fromRgb3;
  toRgb3 = info->toRgb3;
  fromRgb4 = info->fromRgb4;
  toRgb4 = info->toRgb4;
  return *this;
}

namespace {

// f(i) for every pixel index i < count; pixels are independent and run on all threads (a
// conversion costs some tens of operations a pixel).
template <class F>
void eachPixel(int count, F f) {
  ParallelRows(0, count, 32, [&](long b, long e) {
    for (long i = b; i < e; i++) f(i);
  });
}

}  // namespace

layer& layer::toColorSpace(unsigned code) {
  // Returns before flags is touched, so different enable bits in code are ignored here, unlike in
  // reformat.
  if (SpaceOf(code) == SpaceOf(flags)) return *this;
  // The conversions run only over planes that hold the layer's pixels.
  auto holds = [&](int k) {
    for (int i = 0; i < k; i++)
      if (planes[i].mn < count) return false;
    // An empty layer converts no values, yet the code below still switches its space.
    return count > 0;
  };
  // To RGB in place.
  if (SpaceOf(flags) != kSpaceRgb) {
    if (channels == 3 && toRgb3 && holds(3)) {
      float *p0 = planes[0].x, *p1 = planes[1].x, *p2 = planes[2].x;
      eachPixel(count, [&](long i) {
        // All inputs are copied first, since the results overwrite the same planes.
        color3 in{p0[i], p1[i], p2[i]}, out;
        toRgb3(out, in);
        p0[i] = out.x;
        p1[i] = out.y;
        p2[i] = out.z;
      });
    } else if (channels == 4 && toRgb4 && holds(4)) {
      float *p0 = planes[0].x, *p1 = planes[1].x, *p2 = planes[2].x, *p3 = planes[3].x;
      eachPixel(count, [&](long i) {
        color4 in{p0[i], p1[i], p2[i], p3[i]};
        color3 out;
        toRgb4(out, in);
        p0[i] = out.x;
        p1[i] = out.y;
        p2[i] = out.z;
      });
    }
    if (channels == 4) {
      views[3].detach();
      planes[3].clear();
    }
  }
  // Only now may the space change: the step above needed the old space's channels and toRgb
  // functions.
  setColorSpace(code);
  if (channels == 3) {
    if (planes[3].mn || views[3].mn) {
      views[3].detach();
      planes[3].clear();
    }
    if (fromRgb3 && holds(3)) {
      float *p0 = planes[0].x, *p1 = planes[1].x, *p2 = planes[2].x;
      eachPixel(count, [&](long i) {
        color3 in{p0[i], p1[i], p2[i]}, out;
        fromRgb3(out, in);
        p0[i] = out.x;
        p1[i] = out.y;
        p2[i] = out.z;
      });
    }
  } else if (channels == 4) {
    planes[3].dim(width, height);
    pointViews();
    if (SpaceOf(code) == kSpaceRgba) {
      // Planes 0 to 2 already hold RGB here, so only alpha needs values.
      planes[3].fill(255);
    } else if (fromRgb4 && holds(4)) {
      float *p0 = planes[0].x, *p1 = planes[1].x, *p2 = planes[2].x, *p3 = planes[3].x;
      eachPixel(count, [&](long i) {
        color3 in{p0[i], p1[i], p2[i]};
        color4 out;
        fromRgb4(out, in);
        p0[i] = out.x;
        p1[i] = out.y;
        p2[i] = out.z;
        p3[i] = out.w;
      });
    }
  }
  return *this;
}

bool layer::isSingleChannel() const {
  unsigned e = flags & kChannelBits;
  // e & (e - 1) clears the lowest set bit: 4 & 3 is 0, one channel; 7 & 6 is 6, several.
  return e != 0 && (e & (e - 1)) == 0;
}

bool layer::planesFit() const {
  if (static_cast<long long>(width) * height != count) return false;
  for (int i = 0; i < channels && i < 4; i++)
    if (planes[i].m != width || planes[i].n != height) return false;
  return true;
}

layer& layer::clearMask() {
  mask.dim(width, height);
  mask.clearAll();
  return *this;
}

layer& layer::freeMask() {
  mask.release();
  return *this;
}

const bitmask* layer::channelSelection(bitmask* sel, bool cond) {
  if (!cond || !hasMask()) return sel;
  if (!sel) return &mask;
  // Repeating the call with the same selection and mask changes nothing further, as the AND is
  // already applied.
  sel->andWith(mask);
  return sel;
}

// ---- layerarray ------------------------------------------------------------------------------------------

layerarray& layerarray::allocate(int n) {
  newItems(n);
  return *this;
}

layerarray& layerarray::resize(int n) {
  resizeItems(n);
  return *this;
}
