// The net model: building, activations, evaluation, copying, describing and the .net file.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "numeric/programfiles.h"
#include "numeric/random.h"
#include "numeric/simd.h"
#include "resize/neuralnet.h"
#include "resize/trainingset.h"
#include "tests/resize/nets_fixtures.h"
#include "tests/support/test_hooks.h"

using netfixtures::column;
using netfixtures::makeNet;
using netfixtures::sameNets;

namespace {

// Writes the net and returns the file's bytes. The name is relative to the program folder, so the
// calling test must hold a TempProgramFolder for as long as it uses this.
std::vector<unsigned char> netBytes(const neuralnet& net, const std::string& name) {
  net.writeNet(name, false);
  return viqtest::readBytes(ProgramPath(name));
}

// A .dat file of 6 samples of 8 inputs and 4 targets.
std::vector<unsigned char> trainingData() {
  // Gives a well-formed file of a different kind, which the net reader has to refuse. It also
  // writes into the program folder.
  trainingset set;
  set.allocate(6, 8, 4);
  for (int s = 0; s < 6; s++) {
    set.inputs[s].fill(0.25f * s);
    set.targets[s].fill(-0.5f);
  }
  set.write("data.dat", false);
  return viqtest::readBytes(ProgramPath("data.dat"));
}

// Overwrites four bytes in the machine's own byte order, without a bounds check, so offset + 4
// must not exceed the size. In a net file offset 4 holds the input count and the layer sizes start
// at offset 8.
void putWord(std::vector<unsigned char>& bytes, std::size_t offset, std::int32_t v) {
  std::memcpy(bytes.data() + offset, &v, 4);
}

}  // namespace

TEST(NetModel, CreateCountsLayersAndInputsFromTheSizes) {
  // The first 0 ends the list, so the 7 after it is dropped and the net has two layers of 10 and
  // 4.
  neuralnet net = makeNet(24, {10, 4, 0, 7}, 2, 0.5f);
  EXPECT_EQ(net.layerCount, 2);
  EXPECT_EQ(net.outputCount(), 4);
  EXPECT_EQ(net.layerSize[3], 0) << "nothing follows a 0";
  ASSERT_EQ(net.layers.count, 2);
  for (int j = 0; j < 10; j++) {
    EXPECT_EQ(net.layers[0][j].inputCount, 24);
    EXPECT_EQ(net.layers[0][j].weights.mn, 24);
    EXPECT_EQ(net.layers[0][j].activation, 2u);
  }
  // A later layer takes its input count from the size of the layer before it, here 10.
  for (int j = 0; j < 4; j++) EXPECT_EQ(net.layers[1][j].inputCount, 10);

  // The weights are drawn layer by layer, neuron by neuron, in order.
  SeedRandom();
  EXPECT_FLOAT_EQ(net.layers[0][0].weights.x[0], static_cast<float>(RandomGaussian() * 0.5f));
  // The check above used the first draw and this loop uses the other 239 of the first layer's 24 x
  // 10 weights. The next draw must then be the second layer's first weight, which also shows that
  // create() takes no draws for anything else in between.
  for (int i = 1; i < 24 * 10; i++) RandomGaussian();
  EXPECT_FLOAT_EQ(net.layers[1][0].weights.x[0], static_cast<float>(RandomGaussian() * 0.5f));

  EXPECT_TRUE(sameNets(net, makeNet(24, {10, 4, 0, 7}, 2, 0.5f))) << "equal parameters give equal nets";
  neuralnet zero = makeNet(24, {10, 4}, 2, 0);
  for (int k = 0; k < 2; k++)
    for (int j = 0; j < zero.layers[k].count; j++) EXPECT_EQ(zero.layers[k][j].weights.sumSquares(), 0);
}

TEST(NetModel, ActivationsAndDerivatives) {
  struct Case {
    int code;
    const char* name;
    // Expected value and derivative at -2 and at 1.5, one point on each side of the kink at 0. For
    // positive input linear, relu, leakyrelu and reu rise by 1/4 per unit, 1.5 giving 0.375, while
    // their forms ending in 2 rise by 1.
    double fMinus2, dMinus2, fPlus15, dPlus15;
  } cases[] = {
      {1, "sigma", 0.119202922022, 0.104993585404, 0.817574476194, 0.14914645207},
      {2, "sigmaz", -0.380797077978, 0.104993585404, 0.317574476194, 0.14914645207},
      {3, "atan", -0.319546463386, 0.0721001097855, 0.275969582802, 0.104693926266},
      {4, "linear", -0.5, 0.25, 0.375, 0.25},
      {5, "relu", 0, 0, 0.375, 0.25},
      {6, "leakyrelu", -0.005, 0.0025, 0.375, 0.25},
      {7, "softsign", -0.25, 0.0625, 0.214285714286, 0.0816326530612},
      {8, "softplus", 0.0317320027607, 0.0298007305055, 0.425353319496, 0.204393619048},
      {9, "linearsoftsign", -0.25, 0.0625, 0.375, 0.25},
      {10, "reu", -0.0676676416183, -0.0338338208092, 0.375, 0.25},
      {11, "elu", -0.864664716763, 0.135335283237, 1.5, 1},
      {12, "linear2", -2, 1, 1.5, 1},
      {13, "relu2", 0, 0, 1.5, 1},
      {14, "leakyrelu2", -0.02, 0.01, 1.5, 1},
      {15, "softsign2", -0.333333333333, 0.0555555555556, 0.3, 0.08},
      {16, "softplus2", 0.126928011043, 0.119202922022, 1.70141327798, 0.817574476194},
      {17, "reu2", -0.270670566473, -0.135335283237, 1.5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActivationFunction f = ActivationOf(c.code), d = DerivativeOf(c.code);
    // Both pointers are called below, so a missing function has to end the test here.
    ASSERT_TRUE(f && d);
    EXPECT_STREQ(ActivationName(c.code), c.name);
    EXPECT_NEAR(f(-2), c.fMinus2, 1e-10);
    EXPECT_NEAR(d(-2), c.dMinus2, 1e-10);
    EXPECT_NEAR(f(1.5), c.fPlus15, 1e-10);
    EXPECT_NEAR(d(1.5), c.dPlus15, 1e-10);
    // The derivative is that of the activation away from the kinks at 0.
    for (double x : {-3.0, -0.7, 0.4, 2.5}) {
      // Central difference as an independent slope. The points lie at least 0.4 from 0, so x - h
      // and x + h stay on the same side of a kink, where a one-sided slope would otherwise mix
      // with the other.
      const double h = 1e-6, slope = (f(x + h) - f(x - h)) / (2 * h);
      EXPECT_NEAR(d(x), slope, 1e-6) << "x = " << x;
    }
  }
  // 0 and 18 lie just outside the valid codes 1 to 17; both give a null function and an empty
  // name, not a null name.
  EXPECT_EQ(ActivationOf(0), nullptr);
  EXPECT_EQ(ActivationOf(18), nullptr);
  EXPECT_STREQ(ActivationName(0), "");
  EXPECT_STREQ(ActivationName(18), "");
}

TEST(NetModel, ForwardMatchesAHandComputedNet) {
  // Scale 0 clears the weights, so only the values set by hand below take part.
  neuralnet net = makeNet(2, {2, 1}, 12, 0);
  neuron& a = net.layers[0][0];
  neuron& b = net.layers[0][1];
  neuron& o = net.layers[1][0];
  a.weights.x[0] = 0.5f, a.weights.x[1] = -1, a.bias = 0.25f, a.setActivation(1);
  b.weights.x[0] = 2, b.weights.x[1] = 1, b.bias = -1, b.setActivation(13);
  o.weights.x[0] = 1.5f, o.weights.x[1] = -0.5f, o.bias = 0.1f;
  // The vector and the scalar code must reach the same results. With inputs 1 and 2, a sums 0.5 -
  // 2 + 0.25 = -1.25, b sums 2 + 2 - 1 = 3, and the output is 1.5 x 0.2227 - 0.5 x 3 + 0.1 =
  // -1.0659.
  for (bool simd : {true, false}) {
    useSimd = simd;
    net.forward(column({1, 2}));
    EXPECT_FLOAT_EQ(a.net, -1.25f);
    EXPECT_NEAR(a.out, 0.22270013882530884, 1e-7);
    EXPECT_FLOAT_EQ(b.out, 3);
    EXPECT_FLOAT_EQ(o.input.x[0], a.out);
    EXPECT_NEAR(o.out, -1.0659497917620366, 1e-6);
    matrix y(1, 1);
    net.getOutput(y);
    EXPECT_EQ(y.x[0], o.out);
  }
  // The switch is global, so it is put back for the tests that follow.
  useSimd = true;

  // A neuron without an activation passes its sum on.
  o.activation = 0;
  o.setActivation(0);
  net.forward(column({1, 2}));
  EXPECT_EQ(o.out, o.net);
}

TEST(NetModel, FortyNineInputsKeepTheSquareInput) {
  viqtest::TempProgramFolder folder;
  neuralnet net = makeNet(49, {3, 16}, 1, 0.1f);
  // The net receives a flat column of 49 values, yet its first layer must hold them as a 7 x 7
  // matrix with the elements in the same order.
  matrix x = netfixtures::randomPlane(49, 1, 3);
  net.forward(x);
  const matrix& input = net.layers[0][0].input;
  EXPECT_EQ(input.m, 7);
  EXPECT_EQ(input.n, 7);
  EXPECT_EQ(std::memcmp(input.x, x.x, 49 * sizeof(float)), 0);
  net.writeNet("n49.net", false);
  neuralnet read;
  read.readNet("n49.net", false);
  // The file reader builds its neurons by itself, so the square form is checked again after a
  // round trip.
  EXPECT_EQ(read.layers[0][0].input.m, 7);
  EXPECT_EQ(read.layers[0][0].input.n, 7);
}

TEST(NetModel, SetActivationByLayer) {
  neuralnet net = makeNet(8, {3, 4}, 1, 0.1f);
  // The second argument is the layer counted from 0, and -1 means every layer.
  net.setActivation(5, 0);
  EXPECT_EQ(net.layers[0][2].activation, 5u);
  EXPECT_EQ(net.layers[0][2].activate, ActivationOf(5));
  EXPECT_EQ(net.layers[1][0].activation, 1u);
  net.setActivation(12, -1);
  EXPECT_EQ(net.layers[0][0].activation, 12u);
  EXPECT_EQ(net.layers[1][3].derivative, DerivativeOf(12));
  // Codes outside 0 to 17 change nothing; 0 re-binds the stored code.
  net.setActivation(18, -1);
  EXPECT_EQ(net.layers[1][3].activation, 12u);
  // The function pointers are derived from the stored code: after one is lost, bindActivations()
  // restores it without changing the code.
  net.layers[1][3].activate = nullptr;
  net.bindActivations();
  EXPECT_EQ(net.layers[1][3].activate, ActivationOf(12));
}

TEST(NetModel, DescribeNamesTheActivationsAndSizes) {
  // With a single layer there are no other layers, and both activation lines name the same
  // function. The 16 size slots print as two rows of 8, with unused ones shown as 0.
  neuralnet one = makeNet(8, {4}, 3, 0.1f);
  one.netType = 7;
  std::string text;
  one.describe(text);
  EXPECT_EQ(text,
            "\nNo. Inputs = 8\nNo. Layers = 1\nNeurons in layers:\n4, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, "
            "0, 0\n\n"
            "Activation Last Layer = atan\nActivation Other Layers = atan\nNet Type = 7");

  // Code 0 has an empty name, so the line for the other layers ends right after the equals sign;
  // only layer 2, the last one, gets code 15.
  neuralnet two = makeNet(24, {16, 8, 4}, 0, 0.1f);
  two.setActivation(15, 2);
  two.describe(text);
  EXPECT_NE(text.find("16, 8, 4, 0"), std::string::npos);
  EXPECT_NE(text.find("Activation Last Layer = softsign2\nActivation Other Layers = \nNet Type = 0"),
            std::string::npos);
}

TEST(NetModel, CopiesAreDeep) {
  neuralnet net = makeNet(8, {5, 4}, 2, 0.3f);
  // Evaluating first fills the inputs, sums and outputs, so the comparison covers the running
  // state as well as the weights.
  net.forward(netfixtures::randomPlane(8, 1, 1, -1, 1));
  net.error = 0.5f;
  net.netType = 3;
  neuralnet copy(net);
  EXPECT_TRUE(sameNets(copy, net));
  // Changing the copy must not reach the original, which would happen if the two shared their
  // layers or matrices.
  copy.layers[0][0].weights.x[0] += 1;
  copy.layers[1][3].bias = 9;
  EXPECT_NE(net.layers[0][0].weights.x[0], copy.layers[0][0].weights.x[0]);
  EXPECT_NE(net.layers[1][3].bias, 9);
  neuralnet assigned;
  assigned = net;
  EXPECT_TRUE(sameNets(assigned, net));
  neuralnet moved(std::move(assigned));
  EXPECT_TRUE(sameNets(moved, net));
  // Moving hands the layers over and leaves the source with none.
  EXPECT_EQ(assigned.layers.count, 0);
}

TEST(NetFile, RoundTripsByteExactly) {
  viqtest::TempProgramFolder folder;
  neuralnet net = makeNet(48, {12, 6, 4}, 6, 0.2f);
  net.setActivation(12, 2);
  net.forward(netfixtures::randomPlane(48, 1, 5, -1, 1));
  // The training state travels with the weights.
  for (int k = 0; k < 3; k++)
    for (int j = 0; j < net.layers[k].count; j++) {
      neuron& u = net.layers[k][j];
      // The values differ between neurons, layers and inputs, so a field stored in the wrong place
      // would not go unnoticed.
      u.delta = 0.125f * (j + 1);
      u.biasStep = -0.25f * k;
      for (int i = 0; i < u.weightSteps.mn; i++) u.weightSteps.x[i] = 0.001f * (i - j);
    }
  net.netType = 42;
  net.error = 1.5f;
  net.sampleLoss = 0.75f;

  const std::vector<unsigned char> bytes = netBytes(net, "a.net");
  // The header takes 84 bytes, and each neuron 28 bytes plus three floats per input, for the
  // input, the weight and the weight step. That makes 84 + 7248 + 1032 + 400 = 8764 bytes for this
  // net.
  EXPECT_EQ(bytes.size(), 84u + 12 * (28 + 12 * 48) + 6 * (28 + 12 * 12) + 4 * (28 + 12 * 6));
  neuralnet read;
  read.readNet("a.net", false);
  EXPECT_TRUE(sameNets(read, net));
  // Writing what was read must give the same bytes, which also catches a file field that sameNets
  // does not compare.
  EXPECT_EQ(netBytes(read, "b.net"), bytes);

  // Word 0 is not read: the layers follow from the sizes.
  std::vector<unsigned char> odd = bytes;
  putWord(odd, 0, 99);
  viqtest::writeBytes(folder.file("odd.net"), odd);
  neuralnet fromOdd;
  // With true the name is taken as a full path, not relative to the program folder.
  fromOdd.readNet(folder.file("odd.net"), true);
  EXPECT_TRUE(sameNets(fromOdd, net));

  // An empty net is a file of its header alone.
  neuralnet empty;
  EXPECT_EQ(netBytes(empty, "empty.net").size(), 84u);
  // The reading net starts with a layer, so the check shows that an empty file removes what was
  // there.
  neuralnet readEmpty = makeNet(8, {4}, 1, 1);
  readEmpty.readNet("empty.net", false);
  EXPECT_EQ(readEmpty.layers.count, 0);
}

TEST(NetFile, BadFilesAreRefusedAndTheNetKept) {
  viqtest::TempProgramFolder folder;
  const neuralnet good = makeNet(8, {3, 4}, 1, 0.5f);
  const std::vector<unsigned char> bytes = netBytes(good, "good.net");
  // The header is followed by the first layer's 3 neurons of 124 bytes each, so the second layer
  // starts at 84 + 372 = 456. A neuron begins with its activation code, followed by its input
  // count.
  const std::size_t firstNeuron = 84, secondLayer = 84 + 3 * (28 + 12 * 8);
  const std::string text(400, 'x');

  struct Case {
    const char* what;
    std::vector<unsigned char> file;
  };
  // Each call copies the good file and alters one word, so a case fails for that single reason.
  auto with = [&](std::size_t offset, std::int32_t v) {
    std::vector<unsigned char> b = bytes;
    putWord(b, offset, v);
    return b;
  };
  // The good sizes are 3 and 4, so offset 20, the fourth size, yields 3, 4, 0, 5. In the second
  // layer the right input count is 3, the size of the first layer; 8 is the net's own input count.
  std::vector<Case> cases = {
      {"empty file", {}},
      {"half a header", std::vector<unsigned char>(bytes.begin(), bytes.begin() + 40)},
      {"header alone", std::vector<unsigned char>(bytes.begin(), bytes.begin() + 84)},
      {"one float short", std::vector<unsigned char>(bytes.begin(), bytes.end() - 4)},
      {"absurd layer size", with(8, 0x7fffffff)},
      {"absurd input count", with(4, 0x7fffffff)},
      {"negative input count", with(4, -8)},
      {"negative layer size", with(12, -4)},
      {"a layer after a 0", with(20, 5)},
      {"neuron input count unlike the header", with(firstNeuron + 4, 7)},
      {"last layer's input count", with(secondLayer + 4, 8)},
      {"activation code 18", with(firstNeuron, 18)},
      {"negative activation code", with(secondLayer, -1)},
      {"a training-data file", trainingData()},
      {"a text file", std::vector<unsigned char>(text.begin(), text.end())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    viqtest::writeBytes(folder.file("bad.net"), c.file);
    // A fresh copy for each case keeps one failed read from affecting the next.
    neuralnet net = good;
    try {
      net.readNet("bad.net", false);
      // Reached only when the bad file was accepted.
      ADD_FAILURE() << "read";
    } catch (const char* text) {
      EXPECT_STREQ(text, "PROBLEM OPENING FILE!");
    }
    // Refusal must be all or nothing: a file that turns bad near its end, such as the one a float
    // short, may not leave layers half replaced.
    EXPECT_TRUE(sameNets(net, good));
  }

  neuralnet net = good;
  try {
    net.readNet("missing.net", false);
    ADD_FAILURE();
  } catch (const char* text) {
    EXPECT_STREQ(text, "PROBLEM OPENING FILE!");
  }
  try {
    // The folder does not exist, so the file cannot be created. Saving reports its failure with a
    // different text from reading.
    net.writeNet(folder.file("no/such/folder.net"), true);
    ADD_FAILURE();
  } catch (const char* text) {
    EXPECT_STREQ(text, "Problem Saving File");
  }
  EXPECT_TRUE(sameNets(net, good));
}
