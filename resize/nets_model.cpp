// The net model: neurons, activations, building, evaluating, copying, describing, and the .net
// file.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "numeric/random.h"
#include "platform/core/files.h"
#include "resize/nets_shared.h"
#include "resize/neuralnet.h"

// Holds a net as layers of neurons, evaluates it and stores it in a binary file. A net is built in
// one place, which sizes each neuron by the layer before it; creating fills the weights with
// random values, while reading fills them from the file. Evaluation runs from the first layer to
// the last and leaves each result inside its neuron, so the output must be fetched after the
// forward pass, and two evaluations cannot share one net at the same time. The activation is kept
// as a numeric code, from which the function pointers are bound again after reading.
static_assert(std::endian::native == std::endian::little, "the .net file is read and written in host order");
static_assert(sizeof(float) == 4 && sizeof(int) == 4);

namespace {

// ---- Activations -------------------------------------------------------------------------------

double sigma(double x) { return 1 / (1 + std::exp(-x)); }
// Like the other derivatives here, it takes the net input x and not the activation's output. At x
// = 0 it gives 0.5 x 0.5 = 0.25, the slope that linear and softsign also have there.
double sigmaDerivative(double x) {
  double s = sigma(x);
  return s * (1 - s);
}
// Shifted to lie between -0.5 and 0.5; the shift is constant, so the table pairs it with
// sigmaDerivative.
double sigmaz(double x) { return sigma(x) - 0.5; }
constexpr double kPi = 3.14159265358979323846;
// Stays between -0.5 and 0.5; the slope at 0 is (pi / 4) / pi = 0.25.
double arcTangent(double x) { return std::atan(kPi * x / 4) / kPi; }
double arcTangentDerivative(double x) {
  double t = kPi * x / 4;
  return 0.25 / (1 + t * t);
}
double linear(double x) { return 0.25 * x; }
double linearDerivative(double) { return 0.25; }
double relu(double x) { return x < 0 ? 0 : 0.25 * x; }
double reluDerivative(double x) { return x < 0 ? 0 : 0.25; }
double leakyRelu(double x) { return x < 0 ? 0.0025 * x : 0.25 * x; }
double leakyReluDerivative(double x) { return x < 0 ? 0.0025 : 0.25; }
// Approaches -0.5 and 0.5 for large inputs: x = 2 gives 0.5 / 2 = 0.25.
double softsign(double x) { return 0.25 * x / (1 + std::fabs(x) / 2); }
double softsignDerivative(double x) {
  double d = 1 + std::fabs(x) / 2;
  return 0.25 / (d * d);
}
double softplus(double x) { return 0.25 * std::log(1 + std::exp(x)); }
double softplusDerivative(double x) { return 0.25 / (1 + std::exp(-x)); }
// Linear from 0 upwards and softsign below, where 1 - x / 2 equals 1 + |x| / 2. Both parts have
// slope 0.25 at 0, so the derivative has no jump.
double linearSoftsign(double x) { return x < 0 ? 0.25 * x / (1 - x / 2) : 0.25 * x; }
double linearSoftsignDerivative(double x) {
  if (x >= 0) return 0.25;
  double d = 1 - x / 2;
  return 0.25 / (d * d);
}
// The negative side is not monotonic: it falls to about -0.092 at x = -1 and then rises back
// towards 0, so the derivative is negative below -1.
double reu(double x) { return x < 0 ? 0.25 * x * std::exp(x) : 0.25 * x; }
double reuDerivative(double x) { return x < 0 ? 0.25 * std::exp(x) * (x + 1) : 0.25; }
double elu(double x) { return x > 0 ? x : std::exp(x) - 1; }
double eluDerivative(double x) { return x > 0 ? 1 : std::exp(x); }
double linear2(double x) { return x; }
double linear2Derivative(double) { return 1; }
double relu2(double x) { return x < 0 ? 0 : x; }
double relu2Derivative(double x) { return x < 0 ? 0 : 1; }
double leakyRelu2(double x) { return x < 0 ? 0.01 * x : x; }
double leakyRelu2Derivative(double x) { return x < 0 ? 0.01 : 1; }
double softsign2(double x) { return 0.5 * x / (1 + std::fabs(x)); }
double softsign2Derivative(double x) {
  double d = 1 + std::fabs(x);
  return 0.5 / (d * d);
}
// Its derivative is exactly sigma, which the table uses directly.
double softplus2(double x) { return std::log(1 + std::exp(x)); }
double reu2(double x) { return x > 0 ? x : x * std::exp(x); }
double reu2Derivative(double x) { return x > 0 ? 1 : std::exp(x) * (x + 1); }

struct Activation {
  const char* name;
  ActivationFunction f;
  ActivationFunction df;
};

// The index is the code stored in the .net file, so moving an entry would change the function of
// saved nets. Entry 0 has no function. New entries go at the end, together with kLastActivation
// and the limit 17 in the lookups below.
constexpr Activation kActivations[18] = {
    {"", nullptr, nullptr},
    {"sigma", sigma, sigmaDerivative},
    {"sigmaz", sigmaz, sigmaDerivative},
    {"atan", arcTangent, arcTangentDerivative},
    {"linear", linear, linearDerivative},
    {"relu", relu, reluDerivative},
    {"leakyrelu", leakyRelu, leakyReluDerivative},
    {"softsign", softsign, softsignDerivative},
    {"softplus", softplus, softplusDerivative},
    {"linearsoftsign", linearSoftsign, linearSoftsignDerivative},
    {"reu", reu, reuDerivative},
    {"elu", elu, eluDerivative},
    {"linear2", linear2, linear2Derivative},
    {"relu2", relu2, relu2Derivative},
    {"leakyrelu2", leakyRelu2, leakyRelu2Derivative},
    {"softsign2", softsign2, softsign2Derivative},
    {"softplus2", softplus2, sigma},
    {"reu2", reu2, reu2Derivative},
};

constexpr std::uint32_t kLastActivation = 17;

// Null until a signal is set, in which case SignalSystemInUse does nothing.
void (*systemInUseSignal)() = nullptr;

// ---- Neuron vectors ------------------------------------------------------------------------------

// The input vector of n values: 7 x 7 for 49, else one row.
void dimInput(matrix& input, int n) {
  if (n == 49)
    input.dim(7, 7);
  else
    input.dim(n, 1);
}

// Gives a the shape and the values of source; an empty source has no elements to copy.
void dimLike(matrix& a, const matrix& source) {
  a.dim(source.m, source.n);
  if (a.mn) std::memcpy(a.x, source.x, sizeof(float) * static_cast<std::size_t>(a.mn));
}

// The 21 header words of the file.
constexpr int kHeaderWords = 21;
// The words are the layer count, Nin, 16 layer sizes, the net type, and the bits of error and
// sampleLoss: 1 + 1 + 16 + 1 + 2 = 21.
constexpr std::size_t kHeaderBytes = kHeaderWords * 4;
constexpr std::size_t kNeuronHeaderBytes = 28;
static_assert(kHeaderBytes == 84);

// Written and read as raw bytes, so the field order is the file format, and the asserts below
// check that no padding slips in. In the file the inputs, weights and weight steps follow,
// inputCount floats each.
struct NeuronRecord {
  std::int32_t activation;
  std::int32_t inputCount;
  float bias, biasStep, net, out, delta;
};
static_assert(sizeof(NeuronRecord) == kNeuronHeaderBytes);
static_assert(offsetof(NeuronRecord, bias) == 8 && offsetof(NeuronRecord, delta) == 24);

// The input count of the neurons of layer k.
int inputsOfLayer(const neuralnet& net, int k) { return k == 0 ? net.Nin : net.layerSize[k - 1]; }

}  // namespace

// Code 0 and codes outside the table give null; a neuron without a function passes its net sum on
// unchanged.
ActivationFunction ActivationOf(int code) { return code >= 1 && code <= 17 ? kActivations[code].f : nullptr; }
ActivationFunction DerivativeOf(int code) {
  return code >= 1 && code <= 17 ? kActivations[code].df : nullptr;
}
const char* ActivationName(int code) { return code >= 1 && code <= 17 ? kActivations[code].name : ""; }

void SetSystemInUseSignal(void (*signal)()) { systemInUseSignal = signal; }

// Called by the training run once per pass.
void SignalSystemInUse() {
  if (systemInUseSignal) systemInUseSignal();
}

// ---- neuron -------------------------------------------------------------------------------------------

neuron& neuron::allocate(int n) {
  // Leaves a neuron with zero weights, code 0 and no function, so one filled from a file needs its
  // pointers bound afterwards.
  input.clear();
  weights.clear();
  weightSteps.clear();
  activation = 0;
  inputCount = n;
  bias = net = out = delta = biasStep = 0;
  activate = derivative = nullptr;
  dimInput(input, n);
  weights.dim(n, 1);
  weightSteps.dim(n, 1);
  input.zero();
  weights.zero();
  weightSteps.zero();
  return *this;
}

// Draws one Gaussian value per weight, in index order, times scale; the bias starts at 0. The
// fields net, out and delta are not reset here.
neuron& neuron::initRandom(int n, int code, float scale) {
  inputCount = n;
  dimInput(input, n);
  input.zero();
  weightSteps.dim(n, 1);
  weightSteps.zero();
  weights.dim(n, 1);
  for (int i = 0; i < n; i++) weights.x[i] = static_cast<float>(RandomGaussian() * scale);
  bias = 0;
  biasStep = 0;
  return setActivation(code);
}

neuron& neuron::setActivation(int code) {
  // An unknown code is ignored and the neuron keeps its function.
  if (code < 0 || code > static_cast<int>(kLastActivation)) return *this;
  // Code 0 does not remove the function: it keeps the stored code and only looks the pointers up
  // again, which bindActivations relies on.
  if (code != 0) activation = static_cast<std::uint32_t>(code);
  int stored = static_cast<int>(activation);
  activate = ActivationOf(stored);
  derivative = DerivativeOf(stored);
  return *this;
}

neuron& neuron::evaluate(const matrix& x) {
  // Copies no more than both vectors hold. If x is shorter, the remaining inputs keep their
  // earlier values and still count in the sum.
  int k = std::min(x.mn, input.mn);
  if (k > 0) std::memcpy(input.x, x.x, sizeof(float) * static_cast<std::size_t>(k));
  // The sum and the activation are computed in double where the functions return it, and stored as
  // float.
  net = static_cast<float>(DotProductFloat(input, weights) + bias);
  out = activate ? static_cast<float>(activate(net)) : net;
  return *this;
}

// Same as evaluate, but with the outputs of the previous layer as inputs, so that layer must have
// been evaluated first.
neuron& neuron::evaluateFromLayer(const nnlayer& previous) {
  int k = std::min(previous.count, input.mn);
  for (int i = 0; i < k; i++) input.x[i] = previous.items[i].out;
  net = static_cast<float>(DotProductFloat(input, weights) + bias);
  out = activate ? static_cast<float>(activate(net)) : net;
  return *this;
}

// Copies the values and also the function pointers, so the copy can be evaluated without binding.
// The self test avoids resizing a matrix from itself.
neuron& neuron::copyFrom(const neuron& source) {
  if (this == &source) return *this;
  dimLike(input, source.input);
  dimLike(weights, source.weights);
  dimLike(weightSteps, source.weightSteps);
  activation = source.activation;
  inputCount = source.inputCount;
  bias = source.bias;
  net = source.net;
  out = source.out;
  delta = source.delta;
  biasStep = source.biasStep;
  activate = source.activate;
  derivative = source.derivative;
  return *this;
}

// ---- neuralnet: storage -------------------------------------------------------------------------------

neuralnet::neuralnet(neuralnet&& source) noexcept { swap(source); }

// The copy is made before anything changes, so a failed allocation leaves this net as it was.
neuralnet& neuralnet::operator=(const neuralnet& source) {
  if (this != &source) {
    neuralnet copy(source);
    swap(copy);
  }
  return *this;
}

neuralnet& neuralnet::operator=(neuralnet&& source) noexcept {
  if (this != &source) {
    // Clearing first frees the old layers now and leaves the source an empty net after the swap.
    clear();
    swap(source);
  }
  return *this;
}

// Assignment, the move constructor and readNet all hand a net over through this swap, so a new
// field of the net must be added here or they would lose it.
void neuralnet::swap(neuralnet& other) noexcept {
  std::swap(layerCount, other.layerCount);
  std::swap(Nin, other.Nin);
  std::swap(layerSize, other.layerSize);
  std::swap(netType, other.netType);
  std::swap(error, other.error);
  std::swap(sampleLoss, other.sampleLoss);
  layers.swap(other.layers);
}

// Drops only the neurons; layerCount and layerSize keep their values until clear resets them.
neuralnet& neuralnet::freeLayers() {
  layers.allocate(0);
  return *this;
}

neuralnet& neuralnet::clear() {
  freeLayers();
  layerCount = 0;
  Nin = 0;
  std::fill(layerSize, layerSize + kMaxLayers, 0);
  netType = 0;
  error = 0;
  sampleLoss = 0;
  return *this;
}

namespace {

// Clears the net, stores Nin and the sizes (the layers are the positive sizes up to the first one
// that is not; nothing follows it) and makes the layers, each neuron set up by init(neuron, n)
// with n its input count, layer 0 first, neurons in order.
template <class Init>
neuralnet& buildLayers(neuralnet& net, int nin, const int* sizes, Init init) {
  // This zeroes layerSize, so sizes must not point into the net's own array: it would be read as
  // no layers at all.
  net.clear();
  net.Nin = std::max(nin, 0);
  // Sizes {16, 8, 0, 4} give two layers, and the 4 is ignored.
  int count = 0;
  while (count < neuralnet::kMaxLayers && sizes[count] > 0) count++;
  for (int k = 0; k < count; k++) net.layerSize[k] = sizes[k];
  net.layerCount = count;
  net.layers.allocate(count);
  for (int k = 0; k < count; k++) {
    nnlayer& l = net.layers[k];
    l.resize(net.layerSize[k]);
    // Reads layerSize of the layer before, which is why the sizes are stored before this loop.
    const int n = inputsOfLayer(net, k);
    for (int j = 0; j < l.count; j++) init(l[j], n);
  }
  return net;
}

}  // namespace

// Gives neurons with the right dimensions but zero values and no function; readNet fills them in.
neuralnet& neuralnet::rebuild(int nin, const int* sizes) {
  return buildLayers(*this, nin, sizes, [](neuron& u, int n) { u.allocate(n); });
}

// The type is set after building, because building clears it.
neuralnet& neuralnet::create(int nin, const int* sizes, int code, int type, float scale) {
  buildLayers(*this, nin, sizes, [&](neuron& u, int n) { u.initRandom(n, code, scale); });
  netType = type;
  return *this;
}

// A negative index reaches every layer, another one only the layer with that number; an index past
// the last layer changes nothing.
neuralnet& neuralnet::setActivation(int code, int index) {
  for (int k = 0; k < layers.count; k++)
    if (index < 0 || index == k)
      for (int j = 0; j < layers[k].count; j++) layers[k][j].setActivation(code);
  return *this;
}

// Code 0 with index -1 makes each neuron look up its pointers from its own stored code, so layers
// may differ in activation.
neuralnet& neuralnet::bindActivations() { return setActivation(0, -1); }

int neuralnet::outputCount() const { return layers.count > 0 ? layers[layers.count - 1].count : 0; }

// ---- Evaluation ----------------------------------------------------------------------------------------

neuralnet& neuralnet::forward(const matrix& x) {
  if (layers.count == 0) return *this;
  nnlayer& first = layers[0];
  for (int j = 0; j < first.count; j++) first[j].evaluate(x);
  // The layers must run in this order, since each reads the outputs the one before has just
  // stored.
  for (int k = 1; k < layers.count; k++) {
    const nnlayer& previous = layers[k - 1];
    nnlayer& l = layers[k];
    for (int j = 0; j < l.count; j++) l[j].evaluateFromLayer(previous);
  }
  return *this;
}

const neuralnet& neuralnet::getOutput(matrix& y) const {
  if (layers.count == 0) return *this;
  const nnlayer& last = layers[layers.count - 1];
  // Elements of y beyond the last layer's size keep their values, and outputs beyond y are
  // dropped.
  int k = std::min(last.count, y.mn);
  for (int i = 0; i < k; i++) y.x[i] = last[i].out;
  return *this;
}

const neuralnet& neuralnet::describe(std::string& text) const {
  const char* lastName = "";
  const char* otherName = "";
  // The first neuron speaks for its whole layer, and the first layer for all layers but the last.
  // A net of one layer shows the same name twice.
  if (layers.count > 0 && layers[layers.count - 1].count > 0)
    lastName = ActivationName(static_cast<int>(layers[layers.count - 1][0].activation));
  if (layers.count > 0 && layers[0].count > 0)
    otherName = ActivationName(static_cast<int>(layers[0][0].activation));
  const int* s = layerSize;
  text = FormatText(
      "\nNo. Inputs = %d\nNo. Layers = %d\nNeurons in layers:\n"
      "%d, %d, %d, %d, %d, %d, %d, %d\n%d, %d, %d, %d, %d, %d, %d, %d\n\n"
      "Activation Last Layer = %s\nActivation Other Layers = %s\nNet Type = %d",
      Nin, layerCount, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12], s[13],
      s[14], s[15], lastName, otherName, netType);
  return *this;
}

// ---- The .net file -------------------------------------------------------------------------------------

const neuralnet& neuralnet::writeNet(const std::string& name, bool fullPath) const {
  bool ok = platform::writeFileAtomically(ProgramPath(name, fullPath), [&](std::FILE* f) {
    std::int32_t header[kHeaderWords];
    header[0] = layerCount;
    header[1] = Nin;
    std::memcpy(header + 2, layerSize, sizeof layerSize);
    header[18] = netType;
    // The floats are copied bit by bit into integer words, so that the header can be written as
    // one array without converting them.
    std::memcpy(header + 19, &error, 4);
    std::memcpy(header + 20, &sampleLoss, 4);
    if (!platform::writeAll(f, header, sizeof header)) return false;
    for (int k = 0; k < layers.count; k++)
      for (int j = 0; j < layers[k].count; j++) {
        const neuron& u = layers[k][j];
        NeuronRecord r{
            static_cast<std::int32_t>(u.activation), u.inputCount, u.bias, u.biasStep, u.net, u.out, u.delta};
        // The order inputs, weights, weight steps must match the reads in readNet.
        if (!platform::writeAll(f, &r, sizeof r) || !WriteFloatsPadded(f, u.input, u.inputCount) ||
            !WriteFloatsPadded(f, u.weights, u.inputCount) ||
            !WriteFloatsPadded(f, u.weightSteps, u.inputCount))
          return false;
      }
    return true;
  });
  if (!ok) throw kProblemSavingFile;
  return *this;
}

neuralnet& neuralnet::readNet(const std::string& name, bool fullPath) {
  std::FILE* f = std::fopen(ProgramPath(name, fullPath).c_str(), "rb");
  if (!f) throw kProblemOpeningFile;
  // Closes the file on each way out, including the throws below.
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};

  std::int32_t header[kHeaderWords];
  if (!platform::readAll(f, header, sizeof header)) throw kProblemOpeningFile;
  // Word 0 is not used: the layers are the leading positive sizes, and none may follow a 0.
  const std::int32_t nin = header[1];
  const std::int32_t* sizes = header + 2;
  if (nin < 0) throw kProblemOpeningFile;
  // Stricter than buildLayers: sizes {16, 8, 0, 4} are refused here, and so is a negative size,
  // because it ends the count and is not 0.
  int count = 0;
  while (count < kMaxLayers && sizes[count] > 0) count++;
  for (int k = count; k < kMaxLayers; k++)
    if (sizes[k] != 0) throw kProblemOpeningFile;

  // The neuron records the header promises must be in the file before anything is allocated.
  if (auto left = platform::bytesLeft(f)) {
    std::uint64_t need = 0;
    for (int k = 0; k < count; k++) {
      std::uint64_t n = static_cast<std::uint64_t>(k == 0 ? nin : sizes[k - 1]);
      std::uint64_t record = kNeuronHeaderBytes + 12 * n;
      // The check before keeps need at or below the bytes left, so the subtraction cannot wrap,
      // and dividing avoids an overflowing product. A neuron with 8 inputs takes 28 + 12 x 8 = 124
      // bytes, so a layer of 16 needs 1984.
      if (static_cast<std::uint64_t>(sizes[k]) > (*left - need) / record) throw kProblemOpeningFile;
      need += static_cast<std::uint64_t>(sizes[k]) * record;
    }
  }

  // The file is read into a separate net, so a failure at any record leaves this one unchanged.
  neuralnet read;
  read.rebuild(nin, sizes);
  read.netType = header[18];
  std::memcpy(&read.error, header + 19, 4);
  std::memcpy(&read.sampleLoss, header + 20, 4);
  for (int k = 0; k < read.layers.count; k++) {
    const int n = inputsOfLayer(read, k);
    for (int j = 0; j < read.layers[k].count; j++) {
      neuron& u = read.layers[k][j];
      NeuronRecord r;
      if (!platform::readAll(f, &r, sizeof r)) throw kProblemOpeningFile;
      // The count in the record must equal the one derived from the header, because the matrices
      // were sized by the latter and the reads below fill them. Code 0 is accepted and means no
      // function.
      if (r.inputCount != n || r.activation < 0 || static_cast<std::uint32_t>(r.activation) > kLastActivation)
        throw kProblemOpeningFile;
      // Sets only the code; the function pointers stay null until bindActivations runs after the
      // last record.
      u.activation = static_cast<std::uint32_t>(r.activation);
      u.bias = r.bias;
      u.biasStep = r.biasStep;
      u.net = r.net;
      u.out = r.out;
      u.delta = r.delta;
      const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(n);
      if (n > 0 && (!platform::readAll(f, u.input.x, bytes) || !platform::readAll(f, u.weights.x, bytes) ||
                    !platform::readAll(f, u.weightSteps.x, bytes)))
        throw kProblemOpeningFile;
    }
  }
  read.bindActivations();
  // The old net moves into the local one and is freed on return.
  swap(read);
  return *this;
}
