#pragma once
// Small nets and planes for the net tests.

#include <array>
#include <random>

#include "numeric/matrix2.h"
#include "numeric/random.h"
#include "resize/neuralnet.h"

namespace netfixtures {

// A net of Nin inputs and the given layer sizes (at most 16), every neuron with `code`, weights
// RandomGaussian() x scale after SeedRandom.
inline neuralnet makeNet(int nin, std::initializer_list<int> sizes, int code, float scale) {
  std::array<int, 16> s{};
  int k = 0;
  for (int v : sizes) s[static_cast<std::size_t>(k++)] = v;
  SeedRandom();
  neuralnet net;
  net.create(nin, s.data(), code, 0, scale);
  return net;
}

// A plane of m x n values uniform in [lo, hi).
inline matrix randomPlane(int m, int n, unsigned seed, float lo = 0, float hi = 255) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(lo, hi);
  matrix a(m, n);
  for (int i = 0; i < a.mn; i++) a.x[i] = u(rng);
  return a;
}

// A column of values.
inline matrix column(std::initializer_list<float> values) {
  matrix a(static_cast<int>(values.size()), 1);
  int i = 0;
  for (float v : values) a.x[i++] = v;
  return a;
}

// Every field of two nets the same, the vectors bit for bit.
inline bool sameNets(const neuralnet& a, const neuralnet& b) {
  if (a.layerCount != b.layerCount || a.Nin != b.Nin || a.netType != b.netType || a.error != b.error ||
      a.sampleLoss != b.sampleLoss || a.layers.count != b.layers.count)
    return false;
  for (int k = 0; k < 16; k++)
    if (a.layerSize[k] != b.layerSize[k]) return false;
  auto same = [](const matrix& p, const matrix& q) {
    if (p.m != q.m || p.n != q.n) return false;
    for (int i = 0; i < p.mn; i++)
      if (p.x[i] != q.x[i]) return false;
    return true;
  };
  for (int k = 0; k < a.layers.count; k++) {
    if (a.layers[k].count != b.layers[k].count) return false;
    for (int j = 0; j < a.layers[k].count; j++) {
      const neuron& u = a.layers[k][j];
      const neuron& v = b.layers[k][j];
      if (u.activation != v.activation || u.inputCount != v.inputCount || u.bias != v.bias ||
          u.net != v.net || u.out != v.out || u.delta != v.delta || u.biasStep != v.biasStep ||
          u.activate != v.activate || u.derivative != v.derivative || !same(u.input, v.input) ||
          !same(u.weights, v.weights) || !same(u.weightSteps, v.weightSteps))
        return false;
    }
  }
  return true;
}

}  // namespace netfixtures
