// Viqworker's net routines: training on teams of threads, the epochs of TrainNet, the weight
// statistics, and net enlargement in row bands.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "image/layer.h"
#include "numeric/programfiles.h"
#include "resize/neuralnet.h"
#include "resize/trainingset.h"
#include "tests/resize/nets_fixtures.h"
#include "platform/core/console.h"
#include "platform/core/files.h"
#include "tests/support/test_hooks.h"
#include "tests/support/threads.h"
#include "worker/jobs.h"
#include "worker/net_jobs.h"

namespace {

using netfixtures::makeNet;
using netfixtures::randomPlane;
using netfixtures::sameNets;

class NetJobs : public testing::Test {
 protected:
  // Keys are counted, as where standard input is not a terminal: no line asks for them.
  void SetUp() override {
    keys = 0;
    workerWaitKeys = [](int n) { keys += n; };
    workerKeysAwaited = [] { return false; };
  }
  void TearDown() override {
    workerWaitKeys = platform::waitKeys;
    workerKeysAwaited = platform::keysAwaited;
  }
  static inline int keys = 0;
  viqtest::TempProgramFolder folder;
};

// The training pairs of a random plane for a net of Nin inputs and Ny outputs.
trainingset trainingPairs(int Nin, int Ny, int w, int h, unsigned seed) {
  matrix plane = randomPlane(w, h, seed);
  trainingset set;
  set.createFromImage(plane, Nin, Ny, 1);
  return set;
}

// Runs TrainNet with its console lines captured.
std::string trainQuietly(neuralnet& net, trainingset& set, int iters, float nu0, float nuf, int cost, int order,
                         float clip, float momentum, int threads) {
  testing::internal::CaptureStdout();
  TrainNet(net, set, iters, nu0, nuf, cost, order, clip, momentum, threads);
  return testing::internal::GetCapturedStdout();
}

TEST_F(NetJobs, TeamsTrainAsOneThreadDoes) {
  // Layers of 16 (shared by every team), 12 (shared by 4 threads only) and 4 outputs; 16 samples,
  // run forward and then backward.
  trainingset set = trainingPairs(8, 4, 16, 14, 3);
  ASSERT_EQ(set.N, 16);
  const neuralnet start = makeNet(8, {16, 12, 4}, 5, 0.3f);
  neuralnet one = start;
  trainingset s1 = set;
  const std::string lines = trainQuietly(one, s1, 2, 0.02f, 0.01f, 2, 1, 0.5f, 0.9f, 1);
  EXPECT_FALSE(sameNets(one, start));
  for (int threads : {4, 8, 16, 3}) {
    SCOPED_TRACE(::testing::Message() << "threads " << threads);
    neuralnet team = start;
    trainingset s2 = set;
    // Layers this small are shared only while every range goes to its team.
    viqtest::Threads always(threads);
    EXPECT_EQ(trainQuietly(team, s2, 2, 0.02f, 0.01f, 2, 1, 0.5f, 0.9f, threads), lines);
    EXPECT_TRUE(sameNets(team, one));
    EXPECT_EQ(always.shared(), threads != 3) << "3 threads are no team of the job";
  }
}

// The epochs TrainNet should run, sample by sample, with the shared routines of one thread.
neuralnet trainByHand(neuralnet net, const trainingset& set, int iters, float nu0, float nuf, int order,
                      float clip, float momentum) {
  if (momentum != 0) net.clearSteps();
  for (int e = 0; e < iters; e++) {
    const float nu = iters == 1 ? nu0 : nu0 + (nuf - nu0) * static_cast<float>(e) / static_cast<float>(iters - 1);
    net.error = 0;
    for (int i = 0; i < set.N; i++) {
      const bool backward = order == 2 || (order == 1 && e % 2 == 1);
      const int s = backward ? set.N - 1 - i : i;
      net.forward(set.inputs[s]).backPropagate(set.targets[s], 1, clip / nu).updateWeights(nu, momentum);
    }
    net.error = net.error / (8.0f * static_cast<float>(set.N));
    if (momentum != 0) net.clearSteps();
  }
  return net;
}

TEST_F(NetJobs, EpochsRunTheSamplesInTheirOrderWithTheLearningRateRamp) {
  trainingset set = trainingPairs(8, 4, 16, 14, 5);
  const neuralnet start = makeNet(8, {6, 4}, 4, 0.2f);
  struct Case {
    int iters, order;
    float momentum;
    int lines;
  } cases[] = {{3, 0, 0, 3}, {2, 1, 0.5f, 2}, {2, 2, 0, 2}, {1, 1, 0.5f, 1}, {0, 0, 0.5f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.iters << " epochs, order " << c.order);
    neuralnet net = start;
    const std::string out = trainQuietly(net, set, c.iters, 0.05f, 0.01f, 1, c.order, 0.2f, c.momentum, 1);
    EXPECT_TRUE(sameNets(net, trainByHand(start, set, c.iters, 0.05f, 0.01f, c.order, 0.2f, c.momentum)));
    int lines = 0;
    for (std::size_t p = out.find(" of "); p != std::string::npos; p = out.find(" of ", p + 1)) lines++;
    EXPECT_EQ(lines, c.lines) << out;
  }
  // The first line gives the cost, the later ones its change too; with one epoch nu is nu0.
  neuralnet net = start;
  std::string out = trainQuietly(net, set, 2, 0.05f, 0.01f, 1, 0, 0, 0, 1);
  EXPECT_EQ(out.rfind("\n1 of 2  (nu = 0.050000)  Cost = ", 0), 0u) << out;
  EXPECT_NE(out.find("\n2 of 2  (nu = 0.010000)  Cost = "), std::string::npos);
  EXPECT_NE(out.find(",     Change = "), std::string::npos);
}

TEST_F(NetJobs, ReshuffledEpochsLeaveNoScratchFile) {
  trainingset set = trainingPairs(8, 4, 16, 14, 7);
  for (int iters : {0, 2}) {
    neuralnet net = makeNet(8, {4}, 4, 0.2f);
    const neuralnet start = net;
    trainQuietly(net, set, iters, 0.05f, 0.05f, 0, 3, 0, 0, 1);
    EXPECT_FALSE(platform::fileExists(folder.file(OwnProgramFileName("temp.dat"))));
    EXPECT_EQ(sameNets(net, start), iters == 0);
  }
}

TEST_F(NetJobs, NetAndDataOfOtherShapesAreRefused) {
  trainingset set = trainingPairs(8, 4, 12, 12, 7);
  neuralnet net = makeNet(24, {4}, 4, 0.2f);
  const neuralnet start = net;
  EXPECT_EQ(trainQuietly(net, set, 2, 0.1f, 0.1f, 0, 0, 0, 0, 1),
            "\nNeural net and data are incompatible\nNin = 8 vs. 24\nNy = 4 vs. 4");
  EXPECT_EQ(keys, 1);
  EXPECT_TRUE(sameNets(net, start));
}

// A training refused for a net and data of other shapes, where its key is awaited, says on the
// line after the refusal that a key ends it: TrainNet itself, and the training job on test.net
// and test.dat.
TEST_F(NetJobs, ARefusedTrainingSaysThatAKeyEndsIt) {
  workerKeysAwaited = [] { return true; };
  trainingset set = trainingPairs(8, 4, 12, 12, 7);
  neuralnet net = makeNet(24, {4}, 4, 0.2f);
  EXPECT_EQ(trainQuietly(net, set, 2, 0.1f, 0.1f, 0, 0, 0, 0, 1),
            "\nNeural net and data are incompatible\nNin = 8 vs. 24\nNy = 4 vs. 4\nPress any key.");
  net.writeNet("test.net", false);
  set.write("test.dat", false);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(TrainNetJob(TrainingValues{}));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out.ends_with("\n\ntest.net and test.dat are incompatible.\n\nN0 = 24, Nin = 8\nLastNi = 4, Ny = 4\nN = " +
                            std::to_string(set.N) + "\nPress any key."))
      << out;
  EXPECT_EQ(keys, 2);
}

TEST_F(NetJobs, StatisticsCoverTheWeightsBeforeTheOutputLayer) {
  neuralnet net = makeNet(2, {2, 1}, 4, 1);
  const float w[2][2] = {{1, 2}, {3, 6}};
  for (int j = 0; j < 2; j++)
    for (int i = 0; i < 2; i++) net.layers[0][j].weights.x[i] = w[j][i];
  net.layers[0][0].bias = 100;
  net.layers[1][0].weights.x[0] = 1000;
  float mean = -1, deviation = -1;
  NetStatistics(net, mean, deviation);
  EXPECT_FLOAT_EQ(mean, 3);
  EXPECT_FLOAT_EQ(deviation, std::sqrt(3.5f));
  // A single layer has no weights to count.
  NetStatistics(makeNet(2, {1}, 4, 1), mean, deviation);
  EXPECT_EQ(mean, 0);
  EXPECT_EQ(deviation, 0);
}

// An image of w x h with four smooth but different planes in the flag word's space.
layer testImage(int w, int h, unsigned code) {
  layer image(w, h, code);
  for (int c = 0; c < image.channels; c++) image.planes[c] = randomPlane(w, h, 11 + c, 20, 230);
  return image.syncViews();
}

TEST_F(NetJobs, TeamsEnlargeAsOneThreadDoes) {
  // Every shape; bands for 4 threads from 16 rows (17: the last band has 2 rows of its own), for 8
  // from 64 and for 16 from 256; below that a team works as one thread.
  struct Case {
    int Nin, Ny;
    int height;
  } cases[] = {{8, 4, 17}, {24, 4, 70}, {48, 16, 17}, {49, 16, 33}, {72, 16, 17}, {8, 1, 20}, {8, 16, 260}};
  for (const Case& c : cases) {
    const neuralnet net = makeNet(c.Nin, {5, c.Ny}, 4, 0.3f);
    for (unsigned code : {kSpaceRgb | 7u, kSpaceRgba | 15u})
      for (bool average : {false, true})
        for (bool shortcut : {false, true}) {
          SCOPED_TRACE(::testing::Message() << c.Nin << "x" << c.Ny << " on " << c.height << " rows, space "
                                            << code << (average ? ", averaged" : "")
                                            << (shortcut ? ", shortcut" : ""));
          auto enlarge = shortcut ? NetEnlargeShortcut : NetEnlarge;
          const layer input = testImage(9, c.height, code);
          layer one(input);
          enlarge(one, net, average, 1);
          const int f = c.Ny == 16 ? 4 : 2;
          ASSERT_EQ(one.width, 9 * f);
          ASSERT_EQ(one.height, c.height * f);
          EXPECT_EQ(one.flags, input.flags);
          for (int threads : {4, 8, 16}) {
            layer team(input);
            enlarge(team, net, average, threads);
            ASSERT_EQ(team.flags, one.flags);
            for (int p = 0; p < one.channels; p++)
              for (int i = 0; i < one.count; i++)
                ASSERT_EQ(team.planes[p].x[i], one.planes[p].x[i]) << threads << " threads, plane " << p;
          }
        }
  }
}

TEST_F(NetJobs, EnlargementUsesTheSharedPlaneEnlargers) {
  neuralnet net = makeNet(24, {3, 16}, 4, 0.3f);
  const layer input = testImage(7, 20, kSpaceRgba | 15);
  layer full(input), expected(input);
  NetEnlarge(full, net, true, 4);
  expected.enlargeByNetAveraged(net);
  for (int p = 0; p < 4; p++)
    for (int i = 0; i < expected.count; i++) ASSERT_EQ(full.planes[p].x[i], expected.planes[p].x[i]);

  // The shortcut enlarges the alpha plane by the net too, and keeps the colour space.
  layer shortcut(input);
  NetEnlargeShortcut(shortcut, net, false, 1);
  matrix alpha;
  net.enlargePlane(input.planes[3], alpha);
  EXPECT_EQ(shortcut.flags, input.flags);
  for (int i = 0; i < alpha.mn; i++) ASSERT_EQ(shortcut.planes[3].x[i], alpha.x[i]);

  // A net that enlarges nothing leaves the image as it is, without its mask.
  layer same(input);
  same.clearMask();
  NetEnlarge(same, makeNet(8, {2}, 4, 0.3f), false, 8);
  EXPECT_FALSE(same.hasMask());
  EXPECT_EQ(same.width, 7);
  for (int i = 0; i < same.count; i++) ASSERT_EQ(same.planes[0].x[i], input.planes[0].x[i]);
}

}  // namespace
