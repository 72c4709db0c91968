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
#include "tests/commands/resize_fixture.h"
#include "resize/neuralnet.h"
#include "resize/trainingset.h"

namespace {

using namespace cmdtest;
using platform::testing::ScriptedUi;

class RealWorker : public CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    // The worker finds its program folder through VIQ_HOME, as an installed one would.
    std::filesystem::create_symlink(VIQ_WORKER_PROGRAM, folder.file("Viqworker"));
    if (const char* home = std::getenv("VIQ_HOME")) previousHome = home;
    setenv("VIQ_HOME", folder.path().c_str(), 1);
    // Real time passes in the waits; after twenty seconds Ctrl+Break ends a wait.
    clock.onSleep = [](int n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (n > 4000) platform::pressBreak();
    };
  }
  void TearDown() override {
    if (previousHome.empty()) {
      unsetenv("VIQ_HOME");
    } else {
      setenv("VIQ_HOME", previousHome.c_str(), 1);
    }
    CommandFixture::TearDown();
  }
  std::string log() {
    std::ifstream in(folder.file("Viqworker.log"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The log once it holds `last` (at most twenty seconds). Viqworks takes an output file as soon
  // as it is in place; the worker prints its end only after that, so the log can still be short
  // when the command returns.
  std::string logEndingWith(const std::string& last) {
    for (int i = 0; i < 2000; ++i) {
      std::string text = log();
      if (text.size() >= last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return log();
  }
  WaitClock clock;
  std::string previousHome;
};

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
  const std::string text = logEndingWith("\nDone!");
  EXPECT_NE(text.find("\nMode = 0\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 6), "\nDone!") << text;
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
