// Net training: the costs, clipping, momentum, the learning-rate ramp, the sample orders, and
// runs on small sets.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "numeric/programfiles.h"
#include "numeric/random.h"
#include "resize/neuralnet.h"
#include "resize/trainingset.h"
#include "tests/resize/nets_fixtures.h"
#include "tests/support/test_hooks.h"

using netfixtures::column;
using netfixtures::makeNet;
using netfixtures::sameNets;

namespace {

// What the progress callback heard, with the state of the watched net at that moment.
struct Report {
  // The pass number counts from 0, so the last report of a run has pass equal to passes - 1.
  int pass, passes;
  float nu, error;
  float lastInput;   // input 0 of the first neuron: the first input of the last sample visited
  float outputBias;  // bias of the first output neuron
};
// Global because the callback is a plain function and has no other way to hand back what it saw;
// trainRecorded clears it before each run.
std::vector<Report> reports;
// The net being trained, set only for the length of a run. While it is null, record leaves the two
// net fields at 0.
const neuralnet* watched = nullptr;

// Adds one character to the caller's string per call, so trainRecorded can check that the string
// given to train() is the one the callback receives.
void record(int pass, int passes, float nu, float error, std::string& data) {
  data += '.';
  Report r{pass, passes, nu, error, 0, 0};
  if (watched) {
    // forward() leaves a sample's inputs in the first layer, so after a pass this still holds
    // input 0 of the last sample, which is its number in a numberedSet.
    r.lastInput = watched->layers[0][0].input.x[0];
    r.outputBias = watched->layers[watched->layers.count - 1][0].bias;
  }
  reports.push_back(r);
}

// Trains with the recording callback; returns the reports.
std::vector<Report> trainRecorded(neuralnet& net, trainingset& set, int passes, float nu0, float nuf,
                                  int cost, int order, float clip, float momentum) {
  reports.clear();
  watched = &net;
  std::string data;
  net.train(set, passes, nu0, nuf, record, data, cost, order, clip, momentum);
  // The net belongs to the caller and may be gone before the next run, so the pointer is not kept.
  watched = nullptr;
  EXPECT_EQ(data.size(), reports.size());
  // Returned by value, so a caller can keep the reports of one run while the next one clears the
  // global list.
  return reports;
}

// A set of n samples whose first input is the sample's number.
trainingset numberedSet(int n, int nin, int ny) {
  // Input 0 identifies the sample even after the set is reordered. The other inputs run from 0 to
  // 0.4 and the targets from -0.1 to 0.2: sample 2 has 0.1 x (6 % 5) = 0.1 at input 4 and, with 7
  // % 7 = 0, -0.1 at target 1.
  trainingset set;
  set.allocate(n, nin, ny);
  for (int s = 0; s < n; s++) {
    for (int i = 0; i < nin; i++) set.inputs[s].x[i] = i == 0 ? static_cast<float>(s) : 0.1f * ((s + i) % 5);
    for (int i = 0; i < ny; i++) set.targets[s].x[i] = 0.05f * ((s * 3 + i) % 7) - 0.1f;
  }
  return set;
}

// A smooth synthetic image's training set.
trainingset syntheticSet() {
  matrix plane(40, 40);
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 40; x++)
      plane.z[y][x] = static_cast<float>(128 + 60 * std::sin(0.3 * x) * std::cos(0.2 * y) + 2 * x);
  trainingset set;
  set.createFromImage(plane, 8, 4, 1);
  return set;
}

// One neuron answering its bias: one input, weight 0, the given activation.
neuralnet biasNet(int code, float bias) {
  // Scale 0 makes the weight 0, so the sum equals the bias whatever the input.
  neuralnet net = makeNet(1, {1}, code, 0);
  net.layers[0][0].bias = bias;
  return net;
}

}  // namespace

TEST(NetTraining, TheFourCostsOnHandMadeOutputs) {
  // The point where cost 2 changes form. Beyond b it is |d|; within b it is d x d / (2 b) + b / 2
  // with gradient d / b, so value and slope both join at b. For d = 0.001953125 that gives
  // 0.000486 + 0.001961 = 0.002447.
  const double b = 0.003921569f;
  // d is the output minus the target. Cost 0 is half the square, cost 1 the absolute value with
  // slope 0 at 0, and cost 3 is ln(1 + d x d) with gradient 2 d / (1 + d x d): for d = 0.5, ln
  // 1.25 = 0.2231 and 1 / 1.25 = 0.8.
  struct Case {
    int cost;
    float d;
    double loss, gradient;
  } cases[] = {
      {0, 0.5f, 0.125, 0.5},
      {0, -0.25f, 0.03125, -0.25},
      {0, 0, 0, 0},
      {7, 0.5f, 0.125, 0.5},  // any other selection is L2
      {1, 0.5f, 0.5, 1},
      {1, -0.25f, 0.25, -1},
      {1, 0, 0, 0},
      {2, 0.5f, 0.5, 1},
      {2, -0.25f, 0.25, -1},
      {2, 0, b / 2, 0},
      {2, 0.001953125f, 0.0024471583551616714, 0.4980468276855514},
      {2, -0.00390625f, 0.003906279920646685, -0.9960936553711028},
      {3, 0.5f, 0.22314355131420976, 0.8},
      {3, -0.25f, 0.06062462181643484, -0.47058823529411764},
      {3, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cost " << c.cost << " d " << c.d);
    // "linear": the derivative 0.25 multiplies the cost's gradient.
    neuralnet net = biasNet(4, 4 * c.d);
    // Starting at 1 instead of 0 shows that the loss is added to the error and does not replace
    // it.
    net.error = 1;
    // backPropagate works from the outputs stored by forward, so the order of these two calls
    // matters.
    net.forward(column({0}));
    net.backPropagate(column({0}), c.cost, 0);
    EXPECT_NEAR(net.sampleLoss, c.loss, 1e-8);
    EXPECT_NEAR(net.layers[0][0].delta, 0.25 * c.gradient, 1e-7);
    EXPECT_NEAR(net.error, 1 + c.loss, 1e-7) << "the loss adds to the error";
  }
}

TEST(NetTraining, HiddenDeltasAndClipping) {
  neuralnet net = makeNet(2, {2, 1}, 13, 0);
  neuron& h0 = net.layers[0][0];
  neuron& h1 = net.layers[0][1];
  neuron& o = net.layers[1][0];
  h0.weights.x[0] = 1;   // net 1: relu2 slope 1
  h1.weights.x[0] = -1;  // net -1: relu2 slope 0
  o.setActivation(12);
  o.weights.x[0] = 2;
  o.weights.x[1] = 3;
  // h0 passes 1 on and h1 is cut to 0, so the output is 2 x 1 + 3 x 0 = 2 and lies 0.5 above the
  // target of 1.5.
  net.forward(column({1, 0}));
  ASSERT_FLOAT_EQ(o.out, 2);
  net.backPropagate(column({1.5f}), 0, 0);
  EXPECT_FLOAT_EQ(o.delta, 0.5f);
  EXPECT_FLOAT_EQ(h0.delta, 1.0f) << "slope 1 x weight 2 x 0.5";
  EXPECT_FLOAT_EQ(h1.delta, 0.0f) << "slope 0";

  // Every delta is bounded by the clip; a clip that is not a number bounds nothing.
  net.backPropagate(column({1.5f}), 0, 0.3f);
  EXPECT_FLOAT_EQ(o.delta, 0.3f);
  EXPECT_FLOAT_EQ(h0.delta, 0.3f);
  // No new forward is needed, since the stored outputs are still those of input (1, 0). The
  // difference is now -0.5, which shows that the bound holds on the negative side too.
  net.backPropagate(column({2.5f}), 0, 0.3f);
  EXPECT_FLOAT_EQ(o.delta, -0.3f);
  EXPECT_FLOAT_EQ(h0.delta, -0.3f);
  net.backPropagate(column({1.5f}), 0, std::numeric_limits<float>::quiet_NaN());
  EXPECT_FLOAT_EQ(h0.delta, 1.0f);
}

TEST(NetTraining, WeightStepWithAndWithoutMomentum) {
  neuralnet net = biasNet(12, 0);
  neuron& u = net.layers[0][0];
  // Input and delta are set by hand, so the step is tested without an evaluation or a backward
  // pass before it.
  u.input.x[0] = 2;
  u.delta = 1;
  u.biasStep = 7;
  u.weightSteps.x[0] = 7;
  // The change is -nu x delta for the bias, -0.5 x 1, and that times the input for the weight,
  // -0.5 x 1 x 2 = -1.
  net.updateWeights(0.5f, 0);
  EXPECT_FLOAT_EQ(u.bias, -0.5f);
  EXPECT_FLOAT_EQ(u.weights.x[0], -1);
  EXPECT_FLOAT_EQ(u.biasStep, 7) << "without momentum the steps stay";
  EXPECT_FLOAT_EQ(u.weightSteps.x[0], 7);

  // The steps still hold 7 from above; left there, half of it would enter the first step with
  // momentum.
  net.clearSteps();
  u.bias = 0;
  u.weights.x[0] = 0;
  net.updateWeights(0.5f, 0.5f);
  EXPECT_FLOAT_EQ(u.biasStep, -0.5f);
  EXPECT_FLOAT_EQ(u.bias, -0.5f);
  EXPECT_FLOAT_EQ(u.weightSteps.x[0], -1);
  EXPECT_FLOAT_EQ(u.weights.x[0], -1);
  // Each new step is momentum x the old step - nu x the gradient. For the bias that is 0.5 x -0.5
  // - 0.5 = -0.75, which takes it from -0.5 to -1.25; for the weight it is 0.5 x -1 - 1 = -1.5,
  // from -1 to -2.5.
  net.updateWeights(0.5f, 0.5f);
  EXPECT_FLOAT_EQ(u.biasStep, -0.75f);
  EXPECT_FLOAT_EQ(u.bias, -1.25f);
  EXPECT_FLOAT_EQ(u.weightSteps.x[0], -1.5f);
  EXPECT_FLOAT_EQ(u.weights.x[0], -2.5f);
}

TEST(NetTraining, TrainingReducesTheCostAndRepeats) {
  const trainingset set = syntheticSet();
  ASSERT_EQ(set.N, 14 * 14 * 8);
  auto run = [&](neuralnet& net) {
    // train() may reorder the set it is given, so each run works on its own copy and both start
    // from the same order.
    trainingset copy = set;
    return trainRecorded(net, copy, 6, 0.05f, 0.01f, 0, 0, 0, 0.5f);
  };
  neuralnet a = makeNet(8, {8, 4}, 2, 0.3f);
  a.setActivation(12, 1);
  // Copied before any training, so both runs start from the same weights.
  neuralnet b = a;
  const std::vector<Report> first = run(a);
  const std::vector<Report> second = run(b);
  ASSERT_EQ(first.size(), 6u);
  EXPECT_LT(first.back().error, 0.75f * first.front().error);
  for (std::size_t i = 1; i < first.size(); i++) EXPECT_LT(first[i].error, first[i - 1].error);
  // Equal starts must give exactly equal errors, so nothing random or left over from the first run
  // may enter a run with order 0.
  for (std::size_t i = 0; i < first.size(); i++) EXPECT_EQ(first[i].error, second[i].error);
  EXPECT_TRUE(sameNets(a, b));
}

TEST(NetTraining, LearningRateRampAndErrorFigure) {
  // The rate goes in equal steps from nu0 in the first pass to nuf in the last: five passes from 1
  // to 0 step by 0.25. A single pass uses nu0, where a step divided by passes - 1 would have no
  // meaning, and no passes give no reports.
  struct Case {
    int passes;
    float nu0, nuf;
    std::vector<float> nus;
  } cases[] = {
      {1, 0.5f, 0.1f, {0.5f}},
      {2, 0.5f, 0.1f, {0.5f, 0.1f}},
      {5, 1, 0, {1, 0.75f, 0.5f, 0.25f, 0}},
      {0, 0.5f, 0.1f, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passes);
    trainingset set = numberedSet(6, 8, 4);
    neuralnet net = makeNet(8, {3, 4}, 2, 0.3f);
    std::vector<Report> r = trainRecorded(net, set, c.passes, c.nu0, c.nuf, 0, 0, 0, 0);
    ASSERT_EQ(r.size(), c.nus.size());
    for (std::size_t i = 0; i < r.size(); i++) {
      EXPECT_EQ(r[i].pass, static_cast<int>(i));
      EXPECT_EQ(r[i].passes, c.passes);
      EXPECT_FLOAT_EQ(r[i].nu, c.nus[i]);
    }
  }

  // With nu 0 nothing moves, and the error is still measured: the root of the mean over 8 N
  // for L2, the plain mean for the others.
  for (int cost : {0, 1, 3}) {
    trainingset set = numberedSet(6, 8, 4);
    neuralnet net = makeNet(8, {3, 4}, 2, 0.3f);
    neuralnet probe = net;
    probe.error = 0;
    // With nu 0 the net stays the same from sample to sample, so summing the losses on an
    // untrained copy gives the total that train() must reach.
    for (int s = 0; s < 6; s++) probe.forward(set.inputs[s]).backPropagate(set.targets[s], cost, 0);
    // 8 times the 6 samples.
    const double mean = probe.error / 48.0;
    neuralnet before = net;
    std::vector<Report> r = trainRecorded(net, set, 1, 0, 0, cost, 0, 0, 0);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NEAR(r[0].error, cost == 0 ? std::sqrt(mean) : mean, 1e-6);
    // After the pass the net holds the finished figure, not the running sum that backPropagate
    // built up.
    EXPECT_EQ(net.error, r[0].error);
    for (int k = 0; k < 2; k++)
      for (int j = 0; j < net.layers[k].count; j++) {
        EXPECT_EQ(net.layers[k][j].bias, before.layers[k][j].bias);
        EXPECT_EQ(net.layers[k][j].weights.sumSquares(), before.layers[k][j].weights.sumSquares());
      }
  }
}

TEST(NetTraining, SampleOrders) {
  // Order 3 writes temp.dat, so the test gives it a program folder of its own.
  viqtest::TempProgramFolder folder;
  struct Case {
    int order;
    // Ten samples are numbered 0 to 9, so a forward pass ends at 9 and a backward pass at 0. Order
    // 1 alternates, beginning forward; order 2 goes backward each time; order 5 behaves like 0.
    std::vector<float> lastVisited;  // per pass
  } cases[] = {
      {0, {9, 9, 9}},
      {1, {9, 0, 9}},
      {2, {0, 0, 0}},
      {5, {9, 9, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    trainingset set = numberedSet(10, 8, 4);
    neuralnet net = makeNet(8, {3, 4}, 2, 0.3f);
    std::vector<Report> r = trainRecorded(net, set, 3, 0.01f, 0.01f, 0, c.order, 0, 0);
    ASSERT_EQ(r.size(), 3u);
    for (int i = 0; i < 3; i++) EXPECT_EQ(r[i].lastInput, c.lastVisited[i]);
  }

  // Reshuffling goes through the program's own temp.dat, which holds the order of the last pass.
  SeedRandom();
  trainingset set = numberedSet(10, 8, 4);
  neuralnet net = makeNet(8, {3, 4}, 2, 0.3f);
  std::vector<Report> r = trainRecorded(net, set, 3, 0.01f, 0.01f, 0, 3, 0, 0);
  ASSERT_EQ(set.N, 10);
  // The caller's set itself is left in the order of the last pass, and that pass ran forward
  // through it, so the sample visited last stands at the end.
  EXPECT_EQ(r.back().lastInput, set.inputs[9].x[0]);
  trainingset stored;
  stored.read(OwnProgramFileName("temp.dat"), false);
  std::vector<int> seen(10, 0);
  bool reordered = false;
  for (int s = 0; s < 10; s++) {
    EXPECT_EQ(stored.inputs[s].x[0], set.inputs[s].x[0]);
    // Counts how often each sample number occurs. Ten counts of exactly 1 show that shuffling
    // neither lost nor doubled a sample.
    seen[static_cast<int>(set.inputs[s].x[0])]++;
    reordered |= set.inputs[s].x[0] != s;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 10);
  EXPECT_TRUE(reordered);
}

TEST(NetTraining, ClipBoundsEveryBiasStep) {
  // With one sample a pass is one update, so the difference between two reports is a single bias
  // step.
  trainingset set;
  set.allocate(1, 8, 4);
  set.inputs[0].fill(0.5f);
  set.targets[0].fill(3);
  for (float clip : {0.01f, 0.0f}) {
    SCOPED_TRACE(clip);
    neuralnet net = makeNet(8, {4, 4}, 2, 0.3f);
    net.setActivation(12, 1);
    // Taken before the run, so the first pass is measured as well.
    float bias = net.layers[1][0].bias;
    float largest = 0;
    for (const Report& r : trainRecorded(net, set, 5, 0.5f, 0.2f, 1, 0, clip, 0)) {
      largest = std::max(largest, std::fabs(r.outputBias - bias));
      bias = r.outputBias;
    }
    // A step is the rate times a delta within the clip, so at a rate of 0.5 or less it stays below
    // the clip itself. Unclipped, cost 1 gives a delta of size 1 and the first step is about 0.5,
    // well above 0.1.
    if (clip != 0)
      EXPECT_LE(largest, clip * 1.0001f);
    else
      EXPECT_GT(largest, 0.1f);
  }
}

TEST(NetTraining, MomentumStepsAtTheStartOfARun) {
  viqtest::TempProgramFolder folder;
  // Every step starts at 3, a value that stays visible if a run leaves it alone and would disturb
  // the weights if a run used it.
  auto withSteps = [] {
    neuralnet net = makeNet(8, {3, 4}, 2, 0.3f);
    for (int k = 0; k < 2; k++)
      for (int j = 0; j < net.layers[k].count; j++) {
        net.layers[k][j].biasStep = 3;
        net.layers[k][j].weightSteps.fill(3);
      }
    return net;
  };
  trainingset set = numberedSet(4, 8, 4);
  // Without momentum the steps are neither read nor written.
  neuralnet still = withSteps();
  trainRecorded(still, set, 2, 0.1f, 0.1f, 0, 0, 0, 0);
  EXPECT_EQ(still.layers[1][2].biasStep, 3);
  EXPECT_EQ(still.layers[0][1].weightSteps.x[5], 3);
  // With momentum every run starts from zero steps, also a run of no passes, which still writes
  // temp.dat for reshuffling.
  neuralnet zeroed = withSteps();
  const neuralnet before = zeroed;
  // Clearing the steps and writing the file must both happen before the first pass, since here
  // there is none.
  EXPECT_TRUE(trainRecorded(zeroed, set, 0, 0.1f, 0.1f, 0, 3, 0, 0.9f).empty());
  EXPECT_EQ(zeroed.layers[1][2].biasStep, 0);
  EXPECT_EQ(zeroed.layers[0][1].weightSteps.sumSquares(), 0);
  // The weights stay as they were: the old steps are dropped, not applied.
  EXPECT_EQ(zeroed.layers[0][1].weights.x[0], before.layers[0][1].weights.x[0]);
  // A result of 0 means that the file is there.
  EXPECT_EQ(AccessProgramFile(OwnProgramFileName("temp.dat"), 0), 0);
}

TEST(NetTraining, IncompatibleAndEmptySets) {
  viqtest::TestHooks hooks;
  trainingset wide = numberedSet(4, 8, 16);
  neuralnet net = makeNet(8, {3, 4}, 2, 0.3f);
  const neuralnet before = net;
  // A mismatch ends the run before the first pass with one message and no reports. The message
  // gives the set's count first and the net's second.
  EXPECT_TRUE(trainRecorded(net, wide, 3, 0.1f, 0.1f, 0, 0, 0, 0).empty());
  ASSERT_EQ(hooks.messages.size(), 1u);
  EXPECT_EQ(hooks.messages[0], "\nNeural net and data are incompatible\nNin = 8 vs. 8\nNy = 16 vs. 4");
  trainingset narrow = numberedSet(4, 24, 4);
  trainRecorded(net, narrow, 3, 0.1f, 0.1f, 0, 0, 0, 0);
  EXPECT_EQ(hooks.messages.back(), "\nNeural net and data are incompatible\nNin = 24 vs. 8\nNy = 4 vs. 4");
  // Neither refused run may have touched the net, its stored error included, since sameNets
  // compares that too.
  EXPECT_TRUE(sameNets(net, before));

  // An empty set of the right counts trains nothing and reports an error of 0.
  trainingset empty;
  // The mean has no samples to divide by, so the figure must be set to 0 and not come out as 0 /
  // 0, which would fail the comparison. The passes themselves are still counted and reported.
  empty.allocate(0, 8, 4);
  std::vector<Report> r = trainRecorded(net, empty, 2, 0.1f, 0.1f, 0, 0, 0, 0);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].error, 0);
  EXPECT_TRUE(sameNets(net, before));
}

namespace {
// Global because the signal is a plain function without arguments. The test resets it to 0 before
// its run.
int inUseSignals = 0;
void countInUse() { inUseSignals++; }
}  // namespace

TEST(NetTraining, RunsToTheEndWithoutProgressOrCancel) {
  viqtest::TestHooks hooks;
  // The key is held from before the run, so a training loop that polled for it would count a
  // cancel test and could stop short of 4 reports.
  hooks.pressBreak();
  inUseSignals = 0;
  SetSystemInUseSignal(countInUse);
  trainingset set = numberedSet(5, 8, 4);
  neuralnet net = makeNet(8, {3, 4}, 2, 0.3f);
  EXPECT_EQ(trainRecorded(net, set, 4, 0.1f, 0.1f, 2, 1, 0, 0).size(), 4u);
  // Removed again so that later tests in the same program do not call into this counter.
  SetSystemInUseSignal(nullptr);
  EXPECT_EQ(inUseSignals, 4) << "the system is told once per pass that it is in use";
  EXPECT_EQ(hooks.cancelTests(), 0);
  EXPECT_TRUE(hooks.display.repaints.empty());
}
