// The Viqworker commands with the real Viqworker of this build, started by the real launcher in
// a fresh program folder: the jobs it does come back into the window and leave no exchange file.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands/pyramid.h"
#include "image/imagefiles.h"
#include "numeric/random.h"
#include "platform/api/keys.h"
#include "tests/commands/command_fixture.h"
#include "tests/commands/resize_fixture.h"
#include "tests/support/own_folders.h"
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
  // Neural Net Enlarge through Viqworker with this many threads, averaging the 8 permutations,
  // with a random net of 8 inputs, this many hidden units and 4 outputs as test.net.
  neuralnet NetEnlargementByWorker(int threads, int hidden) {
    resizeparams& p = theSettings.resizeParams;
    p.netUseViqworker = 1;
    p.netShowThisDialogAutomatically = 0;
    p.netEnlargeSelectNeuralNetFile = 2;
    p.netEnlargeUseAverageOf8Permutations = 1;
    p.netEnlargeNumberOfThreads = threads;
    p.netEnlargeUseYCbCrShortcut = 0;
    p.netEnlargeShowInformation = 0;
    int sizes[16] = {hidden, 4};
    SeedRandom();
    neuralnet net;
    net.create(8, sizes, 4, 0, 0.3f);
    net.writeNet("test.net", false);
    return net;
  }
  WaitClock clock;
  std::string previousHome;
};

TEST_F(RealWorker, PseudoLadOfAFloatImage) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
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
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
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
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  neuralnet net = NetEnlargementByWorker(4, 3);
  resizeparams& p = theSettings.resizeParams;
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

TEST_F(RealWorker, AJobStartedRightAfterCtrlBreakTakesItsOwnResult) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  // Two pictures enlarged by a net through Viqworker, the second four times the size of the first.
  // The first job's wait is ended by Ctrl+Break once its Viqworker has read its input; the second
  // job starts at once, while that Viqworker is still at work, and would end long after it.
  const neuralnet net = NetEnlargementByWorker(1, 48);
  Picture(320, 240);
  layer second = Copy(*w().m_top);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < second.count; ++i) second.planes[c].x[i] = 255 - second.planes[c].x[i];
  layer expected = Copy(second);
  expected.enlargeByNetAveraged(net);
  Picture(160, 120);
  const layer first = Copy(*w().m_top);

  bool breakFirst = true;
  clock.onSleep = [&](int) {
    if (breakFirst) {
      // Once the first Viqworker has read its picture (it says so, then reads the net at once),
      // well before its enlargement ends.
      for (int i = 0; i < 2000 && log().find("Neural Net Enlargement") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      breakFirst = false;
      platform::pressBreak();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  ScriptedUi ui;
  run(4360, F2);
  ASSERT_FALSE(breakFirst);
  // Ctrl+Break leaves the picture as it was.
  ASSERT_EQ(w().m_top->width, first.width);
  ASSERT_EQ(w().m_top->height, first.height);
  for (int c = 0; c < 3; ++c) ASSERT_EQ(w().m_top->planes[c].x[7], first.planes[c].x[7]);

  *w().m_top = Copy(second);
  run(4360, F2);
  ASSERT_EQ(w().m_top->width, 640) << "the first job's result";
  ASSERT_EQ(w().m_top->height, 480);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < expected.count; ++i)
      ASSERT_NEAR(w().m_top->planes[c].x[i], expected.planes[c].x[i], 1e-3) << "plane " << c << " at " << i;
}

// ---- The shipped nets ----
//
// The enlargement nets that ship in the program folder, chosen by name in Resize/Neural Net
// Enlarge: in Viqworks and through Viqworker, each enlarges a small crop of a real photograph,
// reduced as the net's name says, to the original size and closer to the original than Keys
// bicubic enlargement of the same reduced crop.
//
// photo_crop.png: 64 x 64 pixels of the photo Wood.jpg of Debian's mate-backgrounds package
// (2008, Jean-Francois Fortin Tam, GPL-2+), reduced by 2 with block means; a photo the nets were
// not trained on.

// The selection of each shipped net on the command's page, its factor and the shrink kernel
// type of the reduction it was trained for (0 box, -1 and -5 Keys cubic a = -0.5 and -2).
struct ShippedNet {
  int selection;
  const char* name;
  int factor, shrink;
};
constexpr ShippedNet kShippedNets[] = {{0, "Box2X.net", 2, 0},
                                       {1, "Box4X.net", 4, 0},
                                       {4, "Bicubic(-0.5)2X.net", 2, -1},
                                       {5, "Bicubic(-0.5)4X.net", 4, -1},
                                       {6, "Bicubic(-2)4X.net", 4, -5}};

// PSNR in dB of the RGB planes of a against b (same size), a clamped to 0..255.
double Psnr(const layer& a, const layer& b) {
  double sum = 0;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < b.count; ++i) {
      const double d = std::fmin(std::fmax(a.planes[c].x[i], 0.0), 255.0) - b.planes[c].x[i];
      sum += d * d;
    }
  return 10 * std::log10(255.0 * 255.0 * 3 * b.count / sum);
}

class ShippedNets : public RealWorker {
 protected:
  void SetUp() override {
    RealWorker::SetUp();
    for (const ShippedNet& n : kShippedNets)
      std::filesystem::copy_file(std::string(VIQ_PROGRAM_BIN) + "/" + n.name, folder.file(n.name));
    imagefileinfo info;
    ReadPngImage(photo, VIQ_PHOTO_CROP, &info);
    ASSERT_EQ(info.message, nullptr);
    ASSERT_EQ(photo.width, 64);
    ASSERT_EQ(photo.height, 64);
    resizeparams& p = theSettings.resizeParams;
    p.netShowThisDialogAutomatically = 0;
    p.netEnlargeShowInformation = 0;
  }

  // The photo crop reduced by the net's factor with the net's shrink kernel.
  layer Reduced(const ShippedNet& n) const {
    matrix kernel;
    kernel.makeShrinkKernel(n.factor, n.shrink, 0, 0);
    layer small(photo.width / n.factor, photo.height / n.factor, photo.flags);
    for (int c = 0; c < 3; ++c) small.planes[c].downsampleWithKernel(photo.planes[c], kernel);
    return small;
  }

  // Runs the command with the net on the reduced crop; checks the size and that the result is
  // closer to the photo than bicubic enlargement.
  void EnlargeAndCompare(const ShippedNet& n) {
    const layer small = Reduced(n);
    w().m_topLayer = Copy(small);
    ASSERT_TRUE(w().RefreshAfterOperation(false, false, false));
    theSettings.resizeParams.netEnlargeSelectNeuralNetFile = n.selection;
    ScriptedUi ui;
    run(4360, F2);
    const layer& out = *w().m_top;
    ASSERT_EQ(out.width, 64);
    ASSERT_EQ(out.height, 64);
    layer bicubic = Copy(small);
    bicubic.resizeBicubic(-0.5f, n.factor, n.factor, 0, 0, false, false, false);
    EXPECT_GT(Psnr(out, photo), Psnr(bicubic, photo) + 0.1);
  }

  layer photo;
};

TEST_F(ShippedNets, EnlargeInViqworksCloserThanBicubic) {
  resizeparams& p = theSettings.resizeParams;
  p.netUseViqworker = 0;
  struct Mode {
    bool average, shortcut;
  } modes[] = {{false, true}, {true, false}};
  for (const Mode& m : modes)
    for (const ShippedNet& n : kShippedNets) {
      SCOPED_TRACE(std::string(n.name) + (m.average ? " averaged" : "") + (m.shortcut ? " luminance" : ""));
      p.netEnlargeUseAverageOf8Permutations = m.average;
      p.netEnlargeUseYCbCrShortcut = m.shortcut;
      EnlargeAndCompare(n);
    }
}

TEST_F(ShippedNets, EnlargeThroughViqworkerCloserThanBicubic) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  resizeparams& p = theSettings.resizeParams;
  p.netUseViqworker = 1;
  p.netEnlargeUseAverageOf8Permutations = 0;
  p.netEnlargeUseYCbCrShortcut = 1;
  p.netEnlargeNumberOfThreads = 4;
  for (const ShippedNet& n : kShippedNets) {
    SCOPED_TRACE(n.name);
    EnlargeAndCompare(n);
    for (const char* name : {"input.fdib", "output.fdib", "net.net"}) EXPECT_FALSE(ProgramFileExists(name)) << name;
  }
}

}  // namespace
