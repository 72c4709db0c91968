// Net training: per-sample gradient descent with back-propagation of one of four costs, optional
// clipping of the error terms, momentum, a linear learning-rate ramp and four sample orders.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "numeric/progress.h"
#include "resize/neuralnet.h"
#include "resize/trainingset.h"

namespace {

// The float nearest 1/255: the width of the quadratic part of the Huber cost.
constexpr double kHuberWidth = 0.003921569f;

struct Cost {
  double loss;
  double gradient;  // the cost's derivative in d
};

double signOf(double d) { return d > 0 ? 1 : d < 0 ? -1 : 0; }

Cost costOf(int selection, double d) {
  switch (selection) {
    case 1:
      return {std::fabs(d), signOf(d)};
    case 2: {
      const double a = std::fabs(d), b = kHuberWidth;
      if (a > b) return {a, signOf(d)};
      return {(b + d * d / b) / 2, d / b};
    }
    case 3:
      return {std::log(1 + d * d), 2 * d / (1 + d * d)};
    default:
      return {d * d / 2, d};
  }
}

// Bounds a delta to [-c, c] when c is not 0 (a c that is not a number bounds nothing).
float clipped(double delta, float c) {
  float v = static_cast<float>(delta);
  if (c != 0) {
    if (v > c) v = c;
    if (v < -c) v = -c;
  }
  return v;
}

double derivativeAt(const neuron& u) { return u.derivative ? u.derivative(u.net) : 1.0; }

}  // namespace

neuralnet& neuralnet::backPropagate(const matrix& target, int cost, float clip) {
  outputDeltas(target, cost, clip);
  for (int k = layers.count - 2; k >= 0; k--) hiddenDeltas(k, 0, layers[k].count, clip);
  return *this;
}

neuralnet& neuralnet::outputDeltas(const matrix& target, int cost, float clip) {
  sampleLoss = 0;
  if (layers.count == 0) return *this;
  nnlayer& last = layers[layers.count - 1];
  const int k = std::min(last.count, target.mn);
  for (int i = 0; i < k; i++) {
    neuron& u = last[i];
    const Cost c = costOf(cost, static_cast<double>(u.out) - target.x[i]);
    sampleLoss = static_cast<float>(sampleLoss + c.loss);
    u.delta = clipped(c.gradient * derivativeAt(u), clip);
  }
  error += sampleLoss;
  return *this;
}

neuralnet& neuralnet::hiddenDeltas(int k, int first, int last, float clip) {
  if (k < 0 || k + 1 >= layers.count) return *this;
  nnlayer& layer = layers[k];
  const nnlayer& next = layers[k + 1];
  first = std::max(first, 0);
  last = std::min(last, layer.count);
  if (first >= last) return *this;
  // Each neuron j gathers weight j times delta of every neuron of the next layer; the sums are
  // built row by row over the next layer's weight vectors, in the order of its neurons.
  thread_local std::vector<double> sums;
  sums.assign(static_cast<std::size_t>(last - first), 0.0);
  for (int q = 0; q < next.count; q++) {
    const neuron& v = next[q];
    const double d = v.delta;
    const int n = std::min(last, v.weights.mn);
    const float* w = v.weights.x;
    for (int j = first; j < n; j++) sums[static_cast<std::size_t>(j - first)] += w[j] * d;
  }
  for (int j = first; j < last; j++)
    layer[j].delta = clipped(derivativeAt(layer[j]) * sums[static_cast<std::size_t>(j - first)], clip);
  return *this;
}

neuralnet& neuralnet::updateWeights(float nu, float momentum) {
  for (int k = 0; k < layers.count; k++) updateLayer(k, 0, layers[k].count, nu, momentum);
  return *this;
}

neuralnet& neuralnet::updateLayer(int k, int first, int last, float nu, float momentum) {
  if (k < 0 || k >= layers.count) return *this;
  nnlayer& l = layers[k];
  for (int j = std::max(first, 0); j < std::min(last, l.count); j++) {
    neuron& u = l[j];
    const float g = nu * u.delta;
    if (momentum == 0) {
      u.bias -= g;
      u.weights.addScaled(-g, u.input);
    } else {
      u.biasStep = momentum * u.biasStep - g;
      u.bias += u.biasStep;
      u.weightSteps.scale(momentum);
      u.weightSteps.addScaled(-g, u.input);
      u.weights.add(u.weightSteps);
    }
  }
  return *this;
}

neuralnet& neuralnet::clearSteps() {
  for (int l = 0; l < layers.count; l++)
    for (int j = 0; j < layers[l].count; j++) {
      layers[l][j].biasStep = 0;
      layers[l][j].weightSteps.zero();
    }
  return *this;
}

neuralnet& neuralnet::train(trainingset& set, int passes, float nu0, float nuf, TrainingCallback callback,
                            std::string& data, int cost, int order, float clip, float momentum) {
  if (set.Nin != Nin || set.Ny != outputCount()) {
    ShowMessage(FormatText("\nNeural net and data are incompatible\nNin = %d vs. %d\nNy = %d vs. %d", set.Nin,
                           Nin, set.Ny, outputCount()));
    return *this;
  }
  const std::string& scratch = ShuffledTrainingSetFile();
  if (order == 3) set.write(scratch, false);
  if (momentum != 0) clearSteps();
  if (passes <= 0) return *this;
  const float r = 1.0f / static_cast<float>(passes - 1);
  // An empty set trains nothing and reports 0 instead of dividing by 0.
  const float q = set.N > 0 ? static_cast<float>(1.0 / (8.0 * set.N)) : 0.0f;
  for (int i = 0; i < passes; i++) {
    error = 0;
    const float nu = passes == 1 ? nu0 : nu0 + static_cast<float>(i) * r * (nuf - nu0);
    if (order == 3) {
      set.readShuffled(scratch, false);
      set.write(scratch, false);
    }
    const bool backward = order == 2 || (order == 1 && i % 2 == 1);
    const float c = clip / nu;
    for (int k = 0; k < set.N; k++) {
      const int s = backward ? set.N - 1 - k : k;
      forward(set.inputs[s]);
      backPropagate(set.targets[s], cost, c);
      updateWeights(nu, momentum);
    }
    error = q * error;
    if (cost == 0) error = std::sqrt(error);
    if (callback) callback(i, passes, nu, error, data);
    SignalSystemInUse();
  }
  return *this;
}
