// Net enlargement: planes enlarged by 2 or 4 through a net, once or averaged over the 8
// orientations, and the layer drivers (every plane, or the luminance with the chrominance by
// Lanczos-3).

#include <algorithm>
#include <vector>

#include "image/layer.h"
#include "resize/nets_shared.h"
#include "resize/neuralnet.h"

namespace {

// A net shape: inputs, outputs, the enlargement factor, and the window border rule (mirrored
// without repeating the edge, radius 1 only; otherwise clamped to the edge).
struct NetShape {
  int Nin;
  int Ny;
  int e;
  bool mirrored;
};

constexpr NetShape k8x1{8, 1, 2, false};
constexpr NetShape k8x4{8, 4, 2, true};
constexpr NetShape k24x4{24, 4, 2, false};
constexpr NetShape k48x4{48, 4, 2, false};
constexpr NetShape k8x16{8, 16, 4, true};
constexpr NetShape k24x16{24, 16, 4, false};
constexpr NetShape k48x16{48, 16, 4, false};
constexpr NetShape k49x16{49, 16, 4, false};
constexpr NetShape k72x16{72, 16, 4, false};
constexpr NetShape kShapes[] = {k8x1, k8x4, k24x4, k48x4, k8x16, k24x16, k48x16, k49x16, k72x16};

bool hasShape(const neuralnet& net, const NetShape& s) {
  return net.Nin == s.Nin && net.outputCount() == s.Ny;
}

const NetShape* shapeOf(const neuralnet& net) {
  for (const NetShape& s : kShapes)
    if (hasShape(net, s)) return &s;
  return nullptr;
}

// For every position t of a line of `size` samples and offset d = -r..r, the sample the window
// reads at t + d (entry t * (2r + 1) + d + r).
std::vector<int> windowIndices(int size, int r, bool mirrored) {
  const int side = 2 * r + 1;
  std::vector<int> idx(static_cast<std::size_t>(size) * side);
  for (int t = 0; t < size; t++)
    for (int d = -r; d <= r; d++) {
      int i = t + d;
      if (mirrored) {
        if (i < 0) i = -i;
        if (i > size - 1) i = 2 * (size - 1) - i;
      }
      // Clamping also keeps a mirror of a line shorter than 2 samples inside the line.
      idx[static_cast<std::size_t>(t) * side + d + r] = std::clamp(i, 0, size - 1);
    }
  return idx;
}

// The input vectors that predict the other three pixels of a 2 x 2 block from the 3 x 3
// difference vector v of the one-output shape: the window turned so that the wanted pixel comes
// to the top left.
constexpr int kTurnedInputs[4][8] = {
    {0, 1, 2, 3, 4, 5, 6, 7},
    {2, 4, 7, 1, 6, 0, 3, 5},
    {5, 3, 0, 6, 1, 7, 4, 2},
    {7, 6, 5, 4, 3, 2, 1, 0},
};

void enlargeSingle(neuralnet& net, const NetShape& s, const matrix& source, matrix& destination) {
  const int w = source.m, h = source.n, e = s.e;
  const int r = NetWindowRadius(s.Nin), side = 2 * r + 1;
  const NetInputKind kind = NetInputKindOf(s.Nin);
  destination.dim(e * w, e * h);
  if (source.mn == 0) return;
  const std::vector<int> cols = windowIndices(w, r, s.mirrored);
  const std::vector<int> rows = windowIndices(h, r, s.mirrored);
  matrix in;
  if (s.Nin == 49)
    in.dim(7, 7);
  else
    in.dim(s.Nin, 1);
  matrix y(s.Ny, 1);
  float window[49];
  float v[8];
  for (int py = 0; py < h; py++) {
    const int* ri = &rows[static_cast<std::size_t>(py) * side];
    for (int px = 0; px < w; px++) {
      const int* ci = &cols[static_cast<std::size_t>(px) * side];
      const float c = source.z[py][px];
      for (int a = 0; a < side; a++) {
        const float* row = source.z[ri[a]];
        for (int b = 0; b < side; b++) window[a * side + b] = NetWindowValue(kind, row[ci[b]], c);
      }
      if (s.Ny == 1) {
        LayOutNetInputs(window, 8, v);
        for (int q = 0; q < 4; q++) {
          for (int i = 0; i < 8; i++) in.x[i] = v[kTurnedInputs[q][i]];
          net.forward(in).getOutput(y);
          destination.z[2 * py + q / 2][2 * px + q % 2] = c + 255 * y.x[0];
        }
        continue;
      }
      LayOutNetInputs(window, s.Nin, in.x);
      net.forward(in).getOutput(y);
      for (int i = 0; i < e; i++) {
        float* out = destination.z[e * py + i] + e * px;
        const float* o = y.x + i * e;
        for (int j = 0; j < e; j++) out[j] = c + 255 * o[j];
      }
    }
  }
}

void enlargeAveraged(neuralnet& net, const NetShape& s, const matrix& source, matrix& destination) {
  destination.dim(s.e * source.m, s.e * source.n);
  destination.zero();
  matrix turned, enlarged, back;
  for (int t = 0; t < 8; t++) {
    turned.orient(source, t);
    enlargeSingle(net, s, turned, enlarged);
    back.orientInverse(enlarged, t);
    destination.add(back);
  }
  destination.scale(0.125f);
}

// Runs an enlarger when the net has the shape; a source that is the destination is copied first.
neuralnet& run(neuralnet& net, const NetShape& s, bool averaged, const matrix& source, matrix& destination) {
  if (!hasShape(net, s)) return net;
  if (&source == &destination) {
    matrix copy(source);
    return run(net, s, averaged, copy, destination);
  }
  if (averaged)
    enlargeAveraged(net, s, source, destination);
  else
    enlargeSingle(net, s, source, destination);
  return net;
}

}  // namespace

// ---- The enlargers ---------------------------------------------------------------------------------

neuralnet& neuralnet::enlarge8x1(const matrix& s, matrix& d) { return run(*this, k8x1, false, s, d); }
neuralnet& neuralnet::enlarge8x4(const matrix& s, matrix& d) { return run(*this, k8x4, false, s, d); }
neuralnet& neuralnet::enlarge24x4(const matrix& s, matrix& d) { return run(*this, k24x4, false, s, d); }
neuralnet& neuralnet::enlarge48x4(const matrix& s, matrix& d) { return run(*this, k48x4, false, s, d); }
neuralnet& neuralnet::enlarge8x16(const matrix& s, matrix& d) { return run(*this, k8x16, false, s, d); }
neuralnet& neuralnet::enlarge24x16(const matrix& s, matrix& d) { return run(*this, k24x16, false, s, d); }
neuralnet& neuralnet::enlarge48x16(const matrix& s, matrix& d) { return run(*this, k48x16, false, s, d); }
neuralnet& neuralnet::enlarge49x16(const matrix& s, matrix& d) { return run(*this, k49x16, false, s, d); }
neuralnet& neuralnet::enlarge72x16(const matrix& s, matrix& d) { return run(*this, k72x16, false, s, d); }
neuralnet& neuralnet::enlarge8x1Averaged(const matrix& s, matrix& d) { return run(*this, k8x1, true, s, d); }
neuralnet& neuralnet::enlarge8x4Averaged(const matrix& s, matrix& d) { return run(*this, k8x4, true, s, d); }
neuralnet& neuralnet::enlarge24x4Averaged(const matrix& s, matrix& d) {
  return run(*this, k24x4, true, s, d);
}
neuralnet& neuralnet::enlarge48x4Averaged(const matrix& s, matrix& d) {
  return run(*this, k48x4, true, s, d);
}
neuralnet& neuralnet::enlarge8x16Averaged(const matrix& s, matrix& d) {
  return run(*this, k8x16, true, s, d);
}
neuralnet& neuralnet::enlarge24x16Averaged(const matrix& s, matrix& d) {
  return run(*this, k24x16, true, s, d);
}
neuralnet& neuralnet::enlarge48x16Averaged(const matrix& s, matrix& d) {
  return run(*this, k48x16, true, s, d);
}
neuralnet& neuralnet::enlarge49x16Averaged(const matrix& s, matrix& d) {
  return run(*this, k49x16, true, s, d);
}
neuralnet& neuralnet::enlarge72x16Averaged(const matrix& s, matrix& d) {
  return run(*this, k72x16, true, s, d);
}

neuralnet& neuralnet::enlargePlane(const matrix& source, matrix& destination) {
  const NetShape* s = shapeOf(*this);
  return s ? run(*this, *s, false, source, destination) : *this;
}

neuralnet& neuralnet::enlargePlaneAveraged(const matrix& source, matrix& destination) {
  const NetShape* s = shapeOf(*this);
  return s ? run(*this, *s, true, source, destination) : *this;
}

int neuralnet::enlargementFactor() const {
  const NetShape* s = shapeOf(*this);
  return s ? s->e : 0;
}

// ---- Layer drivers ---------------------------------------------------------------------------------

namespace {

// Every plane in use through its own copy of the net.
layer& enlargeAllPlanes(layer& image, const neuralnet& net, bool averaged) {
  if (!shapeOf(net) || image.count == 0) return image;
  for (int i = 0; i < image.channels; i++) {
    neuralnet copy(net);
    matrix plane(image.planes[i]);
    if (averaged)
      copy.enlargePlaneAveraged(plane, image.planes[i]);
    else
      copy.enlargePlane(plane, image.planes[i]);
  }
  return image.syncViews();
}

}  // namespace

layer& layer::enlargeByNet(const neuralnet& net) { return enlargeAllPlanes(*this, net, false); }

layer& layer::enlargeByNetAveraged(const neuralnet& net) { return enlargeAllPlanes(*this, net, true); }

layer& layer::enlargeLumaByNet(neuralnet& net, bool averaged) {
  // The chrominance is resized by the net's own factor, so that every plane has the same size; a
  // net of no enlarging shape leaves the layer as it is.
  const int e = net.enlargementFactor();
  if (e == 0 || count == 0) return *this;
  auto enlarge = [&](const matrix& source, matrix& destination) {
    if (averaged)
      net.enlargePlaneAveraged(source, destination);
    else
      net.enlargePlane(source, destination);
  };
  const unsigned saved = flags;
  const bool rgba = SpaceOf(flags) == kSpaceRgba;
  matrix alpha;
  if (rgba) {
    alpha = planes[3];
    toColorSpace(kSpaceRgb | 7);
  }
  toColorSpace(kSpaceYcbcr | 7);
  {
    matrix luma(planes[0]);
    enlarge(luma, planes[0]);
  }
  matrix alphaEnlarged;
  if (rgba) enlarge(alpha, alphaEnlarged);
  matrix wx, wy;
  wx.lanczosWeights(3, width, e, 0, false);
  wy.lanczosWeights(3, height, e, 0, false);
  for (int p = 1; p <= 2; p++) {
    matrix chroma(planes[p]);
    planes[p].resampleSeparable(chroma, wx, wy, false);
  }
  syncViews();
  toColorSpace(saved);
  if (rgba) planes[3].copyData(alphaEnlarged);
  return *this;
}
