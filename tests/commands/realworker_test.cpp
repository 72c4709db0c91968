// The Viqworker commands with the real Viqworker of this build, started by the real launcher in
// a fresh program folder: the jobs it does come back into the window and leave no exchange file.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands/pyramid.h"
#include "numeric/random.h"
#include "platform/api/keys.h"
#include "tests/commands/command_fixture.h"
#include "tests/commands/realworker_fixture.h"
#include "tests/commands/resize_fixture.h"
#include "resize/neuralnet.h"
#include "resize/trainingset.h"

namespace {

using namespace cmdtest;
using platform::testing::ScriptedUi;

TEST_F(RealWorker, PseudoLadOfAFloatImage) {
  resizeparams& p = theSettings.resizeParams;
  p.pseudoLadUseViqworker = 1;
  p.pseudoLadScale = 2;
  p.pseudoLadInnerIterations = 2;
  p.pseudoLadOuterIterations = 1;
  Picture(8, 6);
  ScriptedUi ui;
  run(4212, F2);
  EXPECT_EQ(w().m_top->width, 16);
  EXPECT_EQ(w().m_top->height, 12);
  EXPECT_NE(log().find("Done!"), std::string::npos) << log();
  for (const char* name : {"input.fdib", "output.fdib"}) EXPECT_FALSE(ProgramFileExists(name)) << name;
}

TEST_F(RealWorker, HysteresisPyramidLevelsOneAfterAnother) {
  filterparams& p = theSettings.filterParams;
  p.hysteresisPyramidUseViqworker = 1;
  p.hysteresisPyramidNumberOfDetailLevels = 2;
  p.hysteresisPyramidHaloIterationsFinestLevel = 2;
  p.hysteresisPyramidHaloIterationsCoarsestLevel = 3;
  Picture(8, 6);
  ScriptedUi ui;
  run(4312, F2);
  for (int k = 0; k <= 2; ++k) {
    layer l;
    EXPECT_FALSE(l.readFdib(PyramidLevelName(k), true)) << k;
    EXPECT_EQ(l.width, 8);
  }
  EXPECT_EQ(p.field2012, 2);
  for (const char* name : {"input.fdib", "finish.mat"}) EXPECT_FALSE(ProgramFileExists(name)) << name;
}

TEST_F(RealWorker, NetEnlargementAndTrainingData) {
  resizeparams& p = theSettings.resizeParams;
  p.netUseViqworker = 1;
  p.netShowThisDialogAutomatically = 0;
  p.netEnlargeSelectNeuralNetFile = 2;
  p.netEnlargeUseAverageOf8Permutations = 1;
  p.netEnlargeNumberOfThreads = 4;
  p.netEnlargeUseYCbCrShortcut = 0;
  p.netEnlargeShowInformation = 0;
  int sizes[16] = {3, 4};
  SeedRandom();
  neuralnet net;
  net.create(8, sizes, 4, 0, 0.3f);
  net.writeNet("test.net", false);
  // Twenty rows: the team of four enlarges bands of five.
  Picture(8, 20);
  layer expected = Copy(*w().m_top);
  expected.enlargeByNetAveraged(net);
  ScriptedUi ui;
  run(4360, F2);
  ASSERT_EQ(w().m_top->width, 16);
  ASSERT_EQ(w().m_top->height, 40);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < expected.count; ++i) ASSERT_NEAR(w().m_top->planes[c].x[i], expected.planes[c].x[i], 1e-3);
  for (const char* name : {"input.fdib", "output.fdib", "net.net"}) EXPECT_FALSE(ProgramFileExists(name)) << name;

  // Create Data Structure: one job per image, the first starting test.dat.
  p.netTrainSelectOperation = 4;
  p.netTrainShuffleData = 0;
  p.netTrainReductionType = 1;
  std::vector<std::string> images;
  for (int k = 0; k < 2; ++k) {
    Picture(16, 14);
    images.push_back(folder.file("image" + std::to_string(k) + ".FDIB"));
    ASSERT_FALSE(w().m_top->writeFdib(images.back(), false));
  }
  matrix plane(w().m_top->planes[0]);
  trainingset pairs;
  pairs.createFromImage(plane, 8, 4, 1);
  ui.expectFile().chooseAll(images);
  run(4361, Menu);
  int N = 0, Nin = 0, Ny = 0;
  ReadTrainingSetHeader(N, Nin, Ny, "test.dat", false);
  EXPECT_EQ(N, 2 * pairs.N);
  EXPECT_EQ(Nin, 8);
  EXPECT_EQ(Ny, 4);
  EXPECT_FALSE(ProgramFileExists("standard.mat"));
}

}  // namespace
