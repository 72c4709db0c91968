#pragma once
// The enlargement nets: small fully connected feed-forward nets of at most 16 layers.
//
// A `neuralnet` owns its layers (`nnlayer`), a layer its neurons (`neuron`), a neuron its input,
// weight and momentum-step vectors. Nets are built with random weights, evaluated on one input
// vector at a time, enlarge planes (one evaluation per source pixel), are trained sample by
// sample, and live in `.net` files:
//
//   int32 layerCount (not read back), int32 Nin, int32 layerSize[16], int32 netType,
//   float32 error, float32 sampleLoss, then every neuron (layer 0 first) as
//   int32 activation, int32 inputCount n, float32 bias, biasStep, net, out, delta,
//   float32 input[n], weights[n], weightSteps[n].
//
// Evaluation writes into the neurons (input, net, out): one net is never evaluated by two
// threads at once; the layer drivers give every plane its own copy.

#include <cstdint>
#include <string>

#include "numeric/counted.h"
#include "numeric/matrix2.h"
#include "numeric/programfiles.h"

class nnlayer;
class trainingset;

// The multiplier of pixel differences in net inputs and outputs: the float nearest 1/255.
inline constexpr float kNetPixelScale = 0.003921569f;

using ActivationFunction = double (*)(double);

// The activation of a code 1 to 17 (nothing for other codes), its derivative, and its name
// ("" outside 1 to 17).
ActivationFunction ActivationOf(int code);
ActivationFunction DerivativeOf(int code);
const char* ActivationName(int code);

class neuron {
 public:
  std::uint32_t activation = 0;  // 0 none, 1 to 17 (see ActivationName)
  int inputCount = 0;
  matrix input;        // the last evaluation's inputs: 7 x 7 for 49 inputs, else one row
  matrix weights;      // one row of inputCount
  matrix weightSteps;  // one row of inputCount: the momentum steps of the weights
  float bias = 0;
  float net = 0;  // weighted sum plus bias of the last evaluation
  float out = 0;  // activation of net
  float delta = 0;
  float biasStep = 0;
  ActivationFunction activate = nullptr;
  ActivationFunction derivative = nullptr;  // taken of net

  neuron() = default;
  neuron(const neuron& source) { copyFrom(source); }
  neuron& operator=(const neuron& source) { return copyFrom(source); }

  // Every field zero, no functions, the three vectors sized for n inputs and zeroed.
  neuron& allocate(int n);
  // n inputs, zero input and steps, weights RandomGaussian() x scale in order, bias and bias
  // step 0, then setActivation(code).
  neuron& initRandom(int n, int code, float scale);
  // A code 1 to 17 is stored; then the functions are bound from the stored code (0: none). Codes
  // outside 0 to 17 change nothing.
  neuron& setActivation(int code);
  // input = x (values only, as many as both hold); net = input . weights + bias; out =
  // activate(net). A neuron without an activation passes net on unchanged.
  neuron& evaluate(const matrix& x);
  // The same with input i = out of neuron i of the previous layer.
  neuron& evaluateFromLayer(const nnlayer& previous);
  // Every field, the vectors with their shapes.
  neuron& copyFrom(const neuron& source);
};

class nnlayer : public countedarray<neuron> {
 public:
  int neuronCount() const { return count; }
  // The same count keeps the neurons; any other count replaces them by new zero neurons.
  nnlayer& resize(int n) {
    resizeItems(n);
    return *this;
  }
};

class nnlayerarray : public countedarray<nnlayer> {
 public:
  // n empty layers in place of the current ones.
  nnlayerarray& allocate(int n) {
    newItems(n);
    return *this;
  }
};

// The progress report of a training run, called after every pass with the pass index (from 0),
// the number of passes, the learning rate, the pass's error and the caller's text.
using TrainingCallback = void (*)(int pass, int passes, float nu, float error, std::string& data);

// Called once per training pass so that the system stays awake during a long run (installed by
// the program; null: nothing).
void SetSystemInUseSignal(void (*signal)());
// Calls the installed signal.
void SignalSystemInUse();

class neuralnet {
 public:
  static constexpr int kMaxLayers = 16;

  int layerCount = 0;  // leading positive entries of layerSize
  int Nin = 0;         // net inputs
  int layerSize[kMaxLayers] = {};
  int netType = 0;       // the user's tag: stored, copied, written, read and shown
  float error = 0;       // the error of the last training pass
  float sampleLoss = 0;  // the loss of the last sample trained
  nnlayerarray layers;

  // ---- Model and net file (nets_model.cpp) ----------------------------------------------------

  neuralnet() = default;
  neuralnet(const neuralnet& source) = default;
  neuralnet(neuralnet&& source) noexcept;
  neuralnet& operator=(const neuralnet& source);
  neuralnet& operator=(neuralnet&& source) noexcept;
  void swap(neuralnet& other) noexcept;

  // Frees every layer; the 21 header words become 0.
  neuralnet& clear();
  neuralnet& freeLayers();
  // A new net: Nin inputs, the layers of the positive sizes before the first size that is not
  // positive (later sizes are stored as 0), every neuron with `code`, weights RandomGaussian() x
  // scale drawn layer by layer, neuron by neuron. A negative Nin counts as 0.
  neuralnet& create(int Nin, const int* sizes, int code, int type, float scale);
  // Cleared, then Nin and the sizes stored and the layers made of zero neurons sized for reading.
  neuralnet& rebuild(int Nin, const int* sizes);
  // Code to every neuron of layer `index`, or of every layer for a negative index (an index past
  // the last layer changes nothing).
  neuralnet& setActivation(int code, int index);
  // Binds every neuron's functions from its stored code.
  neuralnet& bindActivations();

  // The neurons of the last layer (0 without layers).
  int outputCount() const;
  // Evaluates the net on one input vector of Nin values.
  neuralnet& forward(const matrix& x);
  // The same for neurons first .. last - 1 of layer k alone (layer 0 reads x, a later layer the
  // outputs of the layer before). A neuron's evaluation reads only the layer before it and
  // writes only itself, so the neurons of one layer may be shared among threads.
  neuralnet& forwardLayer(int k, int first, int last, const matrix& x);
  // Element i of y (sized by the caller) = out of last-layer neuron i.
  const neuralnet& getOutput(matrix& y) const;

  // The description shown by the enlarge and train commands.
  const neuralnet& describe(std::string& text) const;

  // The .net file; a name without fullPath is joined to the program folder. writeNet throws
  // kProblemSavingFile; readNet throws kProblemOpeningFile when the file cannot be opened, or is
  // not a whole net (sizes, input counts or activation codes that do not agree, too short), and
  // the net is then unchanged.
  const neuralnet& writeNet(const std::string& name, bool fullPath) const;
  neuralnet& readNet(const std::string& name, bool fullPath);

  // ---- Net enlargement (nets_enlarge.cpp) -----------------------------------------------------
  //
  // Every source pixel is enlarged into an e x e block (e = 2 for 1 or 4 outputs, 4 for 16) of
  // c + 255 x output, c the source pixel, from the net's answer to the window around it. Each
  // enlarger returns at once unless the net has its shape (inputs x outputs); the source is not
  // the destination. The averaged forms average the enlargements of the 8 orientations.

  neuralnet& enlarge8x1(const matrix& source, matrix& destination);
  neuralnet& enlarge8x4(const matrix& source, matrix& destination);
  neuralnet& enlarge24x4(const matrix& source, matrix& destination);
  neuralnet& enlarge48x4(const matrix& source, matrix& destination);
  neuralnet& enlarge8x16(const matrix& source, matrix& destination);
  neuralnet& enlarge24x16(const matrix& source, matrix& destination);
  neuralnet& enlarge48x16(const matrix& source, matrix& destination);
  neuralnet& enlarge49x16(const matrix& source, matrix& destination);
  neuralnet& enlarge72x16(const matrix& source, matrix& destination);
  neuralnet& enlarge8x1Averaged(const matrix& source, matrix& destination);
  neuralnet& enlarge8x4Averaged(const matrix& source, matrix& destination);
  neuralnet& enlarge24x4Averaged(const matrix& source, matrix& destination);
  neuralnet& enlarge48x4Averaged(const matrix& source, matrix& destination);
  neuralnet& enlarge8x16Averaged(const matrix& source, matrix& destination);
  neuralnet& enlarge24x16Averaged(const matrix& source, matrix& destination);
  neuralnet& enlarge48x16Averaged(const matrix& source, matrix& destination);
  neuralnet& enlarge49x16Averaged(const matrix& source, matrix& destination);
  neuralnet& enlarge72x16Averaged(const matrix& source, matrix& destination);
  // The enlarger of the net's shape; another shape leaves the destination as it is.
  neuralnet& enlargePlane(const matrix& source, matrix& destination);
  neuralnet& enlargePlaneAveraged(const matrix& source, matrix& destination);
  // The enlargement factor of the net's shape, 0 for a shape that enlarges nothing.
  int enlargementFactor() const;

  // ---- Training (nets_train.cpp) --------------------------------------------------------------
  //
  // Costs: 0 (and any value but 1 to 3) L2, 1 L1, 2 Huber M, 3 Cauchy. Order modes: 0 forward,
  // 1 alternate, 2 backward, 3 reshuffled through temp.dat in the program folder (others:
  // forward).

  // Error terms of every neuron for the sample just evaluated, against the target's first
  // outputCount values; clip (not 0) bounds every delta to [-clip, clip].
  neuralnet& backPropagate(const matrix& target, int cost, float clip);
  // Its two steps: the error terms of the last layer (sampleLoss becomes the sample's loss, which
  // is added to error), then those of neurons first .. last - 1 of hidden layer k, which read the
  // terms of layer k + 1. A neuron's step writes only itself.
  neuralnet& outputDeltas(const matrix& target, int cost, float clip);
  neuralnet& hiddenDeltas(int k, int first, int last, float clip);
  // The gradient step with learning rate nu and momentum.
  neuralnet& updateWeights(float nu, float momentum);
  // The same for neurons first .. last - 1 of layer k.
  neuralnet& updateLayer(int k, int first, int last, float nu, float momentum);
  // Every bias step and weight step 0.
  neuralnet& clearSteps();
  // `passes` passes over the set with nu going linearly from nu0 to nuf; the callback (may be
  // null) hears of every pass. A set that does not fit the net is refused with a message.
  neuralnet& train(trainingset& set, int passes, float nu0, float nuf, TrainingCallback callback,
                   std::string& data, int cost, int order, float clip, float momentum);
};
