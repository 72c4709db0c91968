// Resize/Pseudo LAD: the job handed to Viqworker (its exact command line, the exchange files, the
// wait and the result), the factor from the target size with its Lanczos finish, a worker that
// cannot be started, Ctrl+Break during the wait, and the enlargement inside Viqworks.

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/resize.h"
#include "commands/viqworker.h"
#include "image/bitmap24.h"
#include "platform/api/keys.h"
#include "platform/testing/fake_launcher.h"
#include "tests/commands/command_fixture.h"
#include "tests/commands/resize_fixture.h"
#include "worker/joblines.h"

namespace {

using namespace cmdtest;
using platform::testing::FakeLauncher;
using platform::testing::ScriptedUi;

constexpr int kPseudoLad = 4212;

resizeparams& params() { return theSettings.resizeParams; }

// Every value of the job has a value of its own.
void SetPseudoLadValues() {
  // The fractions are sums of powers of two with few decimals, so a float holds them exactly and
  // six printed decimals lose nothing. 0.0625 goes onto the line as 0.062500 and reads back as the
  // same float, which lets the tests compare with EXPECT_EQ instead of a tolerance. A value such
  // as 0.1 would break that.
  resizeparams& p = params();
  p.pseudoLadScale = 3;
  p.pseudoLadReduction = 2;
  p.pseudoLadEdgeSmoothingParameter = 0.5f;
  p.pseudoLadEdgeSharpeningParameter = 1.25f;
  p.pseudoLadHuberParameterMin = 0.125f;
  p.pseudoLadHuberParameterMax = 4;
  p.field1208 = 0.0625f;
  p.pseudoLadExperimentalParameter1 = 7;
  p.field1216 = 0.75f;
  p.pseudoLadExperimentalParameter2 = -2;
  p.pseudoLadVariableExponentMin = 0.25f;
  p.pseudoLadVariableExponentMax = 1.5f;
  p.pseudoLadInnerIterations = 5;
  p.pseudoLadOuterIterations = 6;
  p.pseudoLadTensorSigma = 1.5f;
  p.pseudoLadCheapTrickAmount = 0.375f;
  p.pseudoLadShortcut = 1;
  p.pseudoLadMode = 2;
  p.pseudoLadShowEdgeMask = 1;
  p.pseudoLadEdgeDetectorParameter = 12.5f;
  p.pseudoLadNumberOfThreads = 1;
  p.pseudoLadUseViqworker = 1;
  // Zero offsets are the base the tests start from. The target-size test changes only the
  // horizontal one, which is why its expected Lanczos call has 0.25 and 0.
  p.horizontalOffset = 0;
  p.verticalOffset = 0;
}

// The stand-ins for Viqworker's Pseudo-LAD job: the input enlarged by the line's factor (each
// pixel repeated), written as the output.
void EnlargeFdibJob(const FakeLauncher::Start& s) {
  // Argument 0 is the job's mode and argument 1 the factor the command settled on, so the size of
  // the output follows the line itself and not the settings.
  const int f = std::stoi(s.arguments.at(1));
  layer in;
  ASSERT_FALSE(in.readFdib("input.fdib", true));
  layer out = in;
  // The tests build their expected image with this same resizeBox call, so the planes must agree
  // exactly.
  ASSERT_FALSE(out.resizeBox(f, f, 0, 0, false, false));
  ASSERT_FALSE(out.writeFdib("output.fdib", true));
}

bitmap24 Repeated(const bitmap24& in, int f) {
  bitmap24 out(in.width * f, in.height * f);
  // Integer division picks the source pixel: with a factor of 3, output columns 0 to 2 copy input
  // column 0 and columns 3 to 5 copy column 1. Rows go the same way. A pixel is three bytes, hence
  // the 3 * x.
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) std::memcpy(out.rows[y] + 3 * x, in.rows[y / f] + 3 * (x / f), 3);
  return out;
}

void EnlargeBitJob(const FakeLauncher::Start& s) {
  bitmap24 in;
  in.readBit("input.bit", true);
  Repeated(in, std::stoi(s.arguments.at(1))).writeBit("output.bit", true);
}

// True only when both pairs are gone, the float one and the 24-bit one, so a test need not say
// which pair its job used.
bool NoExchangeFiles() {
  for (const char* name : {"input.fdib", "output.fdib", "input.bit", "output.bit"})
    if (ProgramFileExists(name)) return false;
  return true;
}

// The fake launcher records each start and calls its job hook in place of Viqworker, and the clock
// records the waits and calls onSleep with their number, counted from 1. A test therefore chooses
// when the result appears: in the job hook at once, in onSleep at a later wait, or not at all, in
// which case it presses Ctrl+Break to end the run.
class PseudoLadCommand : public CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    SetPseudoLadValues();
  }
  // With the float planes cleared the command has only the display image to work on, and it
  // exchanges .bit files instead of .fdib files.
  void DisplayOnly() { w().m_topLayer.clear(true); }

  FakeLauncher launcher;
  WaitClock clock;
};

TEST_F(PseudoLadCommand, HandsTheJobToViqworkerWithItsExactLine) {
  // Starts and ends with a space because the mode goes in front and the number of threads behind.
  // The first case expects "0 3 2 0.500000", the rest of these values, and a final 1.
  const std::string values =
      " 3 2 0.500000 1.250000 0.125000 4.000000 0.062500 7.000000 0.750000 -2.000000 0.250000 1.500000 5 6 "
      "1.500000 0.375000 1 2 1 12.500000 ";
  // The mode depends on both the kind of image and the threads: float planes take 0 with one
  // thread and 1 with more, the 24-bit image 5 with one and 4 with more.
  struct Case {
    bool bitmap;
    int threads;
    const char* mode;
  } cases[] = {{false, 1, "0"}, {false, 4, "1"}, {true, 1, "5"}, {true, 2, "4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.bitmap ? "24-bit" : "float") << ", threads " << c.threads);
    Picture(6, 5);
    if (c.bitmap) DisplayOnly();
    params().pseudoLadNumberOfThreads = c.threads;
    // Taken after DisplayOnly, so in the 24-bit cases this layer has been cleared and only the
    // picture below can serve for comparison.
    const layer before = Copy(*w().m_top);
    const bitmap24 picture = DisplayCopy(w());
    // The job sees its input as the image stood, and the output of an earlier job is gone.
    launcher.job = [&](const FakeLauncher::Start& s) {
      EXPECT_FALSE(ProgramFileExists(c.bitmap ? "output.bit" : "output.fdib"));
      if (c.bitmap) {
        bitmap24 in;
        in.readBit("input.bit", true);
        // One memcmp covers the whole image, padding included, which relies on the rows lying in
        // one block that begins at rows[0].
        EXPECT_EQ(std::memcmp(in.rows[0], picture.rows[0], picture.imageSize()), 0);
        EnlargeBitJob(s);
      } else {
        layer in;
        EXPECT_FALSE(in.readFdib("input.fdib", true));
        EXPECT_TRUE(SamePlanes(in, before));
        EnlargeFdibJob(s);
      }
    };
    viqtest::writeBytes(folder.file(c.bitmap ? "output.bit" : "output.fdib"), {1, 2, 3});  // left by an earlier job
    ScriptedUi ui;
    // The launcher keeps its starts over all four cases, so only the difference shows that this
    // case started exactly one job.
    const std::size_t startsBefore = launcher.starts().size();
    run(kPseudoLad, Menu);

    const auto starts = launcher.starts();
    ASSERT_EQ(starts.size(), startsBefore + 1);
    const FakeLauncher::Start& s = starts.back();
    EXPECT_EQ(s.program, folder.file("Viqworker"));
    EXPECT_EQ(s.show, platform::ShowWindow::Normal);
    EXPECT_EQ(JobLineText(s.arguments), c.mode + values + std::to_string(c.threads));
    // Viqworker reads each value from its own position.
    std::vector<const char*> argv{"Viqworker"};
    // The pointers refer to the strings inside starts, a local of this pass, so they hold until
    // JobLine has been read. The program's name in front keeps the positions those of a real argv.
    for (const std::string& a : s.arguments) argv.push_back(a.c_str());
    const PseudoLadValues v = JobLine(static_cast<int>(argv.size()), argv.data()).pseudoLad();
    const resizeparams& p = params();
    EXPECT_EQ(v.factor, 3);
    EXPECT_EQ(v.reduction, p.pseudoLadReduction);
    EXPECT_EQ(v.edgeSmoothing, p.pseudoLadEdgeSmoothingParameter);
    EXPECT_EQ(v.edgeSharpening, p.pseudoLadEdgeSharpeningParameter);
    EXPECT_EQ(v.huberMin, p.pseudoLadHuberParameterMin);
    EXPECT_EQ(v.huberMax, p.pseudoLadHuberParameterMax);
    EXPECT_EQ(v.p8, p.field1208);
    EXPECT_EQ(v.p9, p.pseudoLadExperimentalParameter1);
    EXPECT_EQ(v.p10, p.field1216);
    EXPECT_EQ(v.p11, p.pseudoLadExperimentalParameter2);
    EXPECT_EQ(v.exponentMin, p.pseudoLadVariableExponentMin);
    EXPECT_EQ(v.exponentMax, p.pseudoLadVariableExponentMax);
    EXPECT_EQ(v.innerIterations, p.pseudoLadInnerIterations);
    EXPECT_EQ(v.outerIterations, p.pseudoLadOuterIterations);
    EXPECT_EQ(v.tensorSigma, p.pseudoLadTensorSigma);
    EXPECT_EQ(v.cheapTrick, p.pseudoLadCheapTrickAmount);
    EXPECT_EQ(v.colourOption, p.pseudoLadShortcut);
    EXPECT_EQ(v.method, p.pseudoLadMode);
    EXPECT_TRUE(v.keepEdgeMask);
    EXPECT_EQ(v.edgeThreshold, p.pseudoLadEdgeDetectorParameter);
    EXPECT_EQ(v.threads, c.threads);

    if (c.bitmap) {
      EXPECT_TRUE(DisplayHolds(w(), Repeated(picture, 3)));
    } else {
      layer expected = Copy(before);
      expected.resizeBox(3, 3, 0, 0, false, false);
      EXPECT_TRUE(SamePlanes(*w().m_top, expected));
      EXPECT_TRUE(undoHolds(before));
    }
    EXPECT_TRUE(NoExchangeFiles());
    EXPECT_FALSE(displayBusy);
    // The cases share one program folder, so this file would otherwise still be there when the
    // next case runs.
    RemoveProgramFile("backup1.fdib");
  }
}

TEST_F(PseudoLadCommand, WaitsEveryHalfSecondUntilTheOutputIsThere) {
  // The job writes its output only at the third wait.
  FakeLauncher::Start started;
  launcher.job = [&](const FakeLauncher::Start& s) { started = s; };
  clock.onSleep = [&](int n) {
    if (n == 3) EnlargeFdibJob(started);
  };
  const layer before = Copy(*w().m_top);
  ScriptedUi ui;
  run(kPseudoLad, F2);
  // The output appears during the third sleep and the next look finds it, so there is no fourth
  // entry.
  EXPECT_EQ(clock.sleeps(), (std::vector<int>{500, 500, 500}));
  EXPECT_EQ(w().m_top->width, 18);
  EXPECT_TRUE(undoHolds(before));
}

TEST_F(PseudoLadCommand, FactorFromTheTargetSizeIsFinishedByLanczos) {
  // A scale of 0 takes the factor from the target size: 3.5 is rounded up to 4 for the job, and
  // Lanczos then reduces by 3.5 / 4 = 0.875. The width goes from 6 to 24 to 21, the height from 5
  // to 20 to 17.5, which becomes 18.
  params().pseudoLadScale = 0;
  params().precedence = 3;
  params().horizontalScaleFactor = 3.5;
  params().horizontalOffset = 0.25;
  launcher.job = EnlargeFdibJob;
  const layer before = Copy(*w().m_top);
  theSettings.autoQuery = 1;
  ScriptedUi ui;
  // The size page, 30, follows the command's own page, 25, because the factor is to come from the
  // target size.
  ui.expectProperties(25, 1);
  ui.expectProperties(30, 3);
  run(kPseudoLad, Menu);
  ASSERT_EQ(launcher.starts().size(), 1u);
  EXPECT_EQ(launcher.starts()[0].arguments.at(1), "4");
  layer expected = Copy(before);
  expected.resizeBox(4, 4, 0, 0, false, false);
  expected.resizeLanczos(3, 0.875, 0.875, 0.25, 0, true, true, true, false);
  EXPECT_TRUE(SamePlanes(*w().m_top, expected));
  EXPECT_EQ(w().m_top->width, 21);
  EXPECT_EQ(w().m_top->height, 18);

  // Without float planes the display image is finished to the target size.
  Picture(6, 5);
  DisplayOnly();
  launcher.job = EnlargeBitJob;
  run(kPseudoLad, F2);
  EXPECT_EQ(launcher.starts().back().arguments.at(1), "4");
  EXPECT_EQ(w().m_topDisplay->width(), 21);
  EXPECT_EQ(w().m_topDisplay->height(), 18);
}

TEST_F(PseudoLadCommand, WorkerThatCannotBeStartedIsReportedAndNotWaitedFor) {
  // The program folder holds no Viqworker: the real launcher reports it.
  platform::setLauncher(nullptr);
  const layer before = Copy(*w().m_top);
  ScriptedUi ui;
  ui.expectMessage("Problem Executing Viqworker.exe\nError Code 2");
  run(kPseudoLad, F2);
  // The fake goes back in before the test ends, so the fixture is left with the launcher it began
  // with.
  platform::setLauncher(&launcher);
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_TRUE(SamePlanes(*w().m_top, before));
  EXPECT_EQ(w().m_topDisplay->width(), 6);
  EXPECT_TRUE(NoExchangeFiles());
}

TEST_F(PseudoLadCommand, RealLauncherStartsTheWorkerOfTheProgramFolder) {
  // A stand-in for Viqworker: it notes its arguments and hands its input back as its output,
  // renamed into place when whole.
  const std::string worker = folder.file("Viqworker");
  {
    // The stream must be closed before the script is started: its text is then fully written, and
    // the system can refuse to run a file that is still open for writing.
    std::ofstream script(worker);
    // The script changes to its own folder because it uses bare file names. It writes args.txt
    // before the output appears, so the arguments are there to read once the wait has ended. The
    // rename keeps a half-copied output from being taken for the result.
    script << "#!/bin/sh\ncd \"$(dirname \"$0\")\"\necho \"$@\" > args.txt\n"
              "cp input.fdib output.part && mv output.part output.fdib\n";
  }
  ::chmod(worker.c_str(), 0755);
  platform::setLauncher(nullptr);
  // The worker is a real process here and needs real time, so each wait gives it a millisecond.
  // The break keeps a worker that never delivers from hanging the test.
  clock.onSleep = [](int n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (n > 10000) platform::pressBreak();  // ten seconds at the most
  };
  const layer before = Copy(*w().m_top);
  ScriptedUi ui;
  run(kPseudoLad, F2);
  platform::setLauncher(&launcher);
  // The worker returned its input unenlarged, so the image keeps its size although the factor was
  // 3: the window takes what the output file holds.
  EXPECT_TRUE(SamePlanes(*w().m_top, before));
  EXPECT_TRUE(NoExchangeFiles());
  std::ifstream args(folder.file("args.txt"));
  std::string line;
  std::getline(args, line);
  EXPECT_EQ(line.substr(0, 6), "0 3 2 ");
}

TEST_F(PseudoLadCommand, UnwritableInputIsReportedAndTheJobStillStarts) {
  // A folder of that name makes writing the file fail. No job hook is set, so no output comes and
  // Ctrl+Break has to end the wait.
  std::filesystem::create_directory(folder.file("input.fdib"));
  ScriptedUi ui;
  ui.expectMessage("Problem writing input.fdib!");
  clock.onSleep = [](int) { platform::pressBreak(); };
  run(kPseudoLad, F2);
  EXPECT_EQ(launcher.starts().size(), 1u);
}

TEST_F(PseudoLadCommand, CtrlBreakEndsTheWaitAndKeepsTheImage) {
  // The job never delivers; Ctrl+Break is pressed during the second wait.
  clock.onSleep = [](int n) {
    if (n == 2) platform::pressBreak();
  };
  const layer before = Copy(*w().m_top);
  ScriptedUi ui;
  run(kPseudoLad, F2);
  EXPECT_EQ(clock.sleeps().size(), 2u);
  EXPECT_TRUE(SamePlanes(*w().m_top, before));
  EXPECT_EQ(w().m_topDisplay->width(), 6);
  // The undo copy is there although no result came, so it does not depend on the job delivering.
  EXPECT_TRUE(undoHolds(before));
  EXPECT_TRUE(NoExchangeFiles());

  // A window without float planes gets its picture back.
  clock.onSleep = [](int) { platform::pressBreak(); };
  DisplayOnly();
  const bitmap24 picture = DisplayCopy(w());
  run(kPseudoLad, F2);
  EXPECT_TRUE(DisplayHolds(w(), picture));
  EXPECT_TRUE(NoExchangeFiles());
  EXPECT_FALSE(displayBusy);
}

TEST_F(PseudoLadCommand, EnlargedDisplayImageThatCannotBeMadeStartsNoJob) {
  DisplayOnly();
  const bitmap24 picture = DisplayCopy(w());
  // The limit still allows an image of 6 x 5 but not the enlarged one of 18 x 15, so the failure
  // comes at the enlarged image.
  platform::Surface24::setAllocationLimit(Bgr24ImageSize(6, 5));
  ScriptedUi ui;
  ui.expectMessage(std::string(kFailedToCreateBitmap) + "\n\nTry Scratch Disk Option!");
  run(kPseudoLad, F2);
  // Set back before the checks so that the limit does not reach later tests.
  platform::Surface24::setAllocationLimit(0);
  EXPECT_TRUE(launcher.starts().empty());
  EXPECT_TRUE(DisplayHolds(w(), picture));
  EXPECT_TRUE(NoExchangeFiles());
}

TEST_F(PseudoLadCommand, EnlargesInsideViqworksWithoutTheWorker) {
  params().pseudoLadUseViqworker = 0;
  params().pseudoLadScale = 2;
  params().pseudoLadInnerIterations = 2;
  params().pseudoLadOuterIterations = 1;
  params().pseudoLadShortcut = 0;
  params().pseudoLadMode = 1;
  params().pseudoLadShowEdgeMask = 0;
  params().pseudoLadCheapTrickAmount = 0;
  params().pseudoLadReduction = 1;
  const resizeparams& p = params();
  const layer before = Copy(*w().m_top);
  ScriptedUi ui;
  {
    ProgressRuns progress;
    run(kPseudoLad, F2);
    EXPECT_TRUE(ProgressRunsComplete(progress));
  }
  layer expected = Copy(before);
  // The literals near the end are the settings made above, in the order of the job's line: 2 inner
  // and 1 outer iterations, then after the tensor sigma no cheap trick, shortcut 0, mode 1 and no
  // edge mask.
  expected.enlargePseudoLad(2, p.pseudoLadReduction, p.pseudoLadEdgeSmoothingParameter,
                            p.pseudoLadEdgeSharpeningParameter, p.pseudoLadHuberParameterMin,
                            p.pseudoLadHuberParameterMax, p.field1208, p.pseudoLadExperimentalParameter1, p.field1216,
                            p.pseudoLadExperimentalParameter2, p.pseudoLadVariableExponentMin,
                            p.pseudoLadVariableExponentMax, 2, 1, p.pseudoLadTensorSigma, 0, 0, 1, false,
                            p.pseudoLadEdgeDetectorParameter);
  EXPECT_EQ(w().m_top->width, 12);
  EXPECT_TRUE(SamePlanes(*w().m_top, expected));
  EXPECT_TRUE(launcher.starts().empty());
  for (const auto& e : std::filesystem::directory_iterator(folder.path()))
    EXPECT_NE(e.path().extension(), ".mat") << e.path();

  // The display image of a window without float planes, in strips.
  Picture(6, 5);
  DisplayOnly();
  const bitmap24 picture = DisplayCopy(w());
  theSettings.autoQuery = 1;
  ui.expectProperties(25, 1);
  ui.expectProperties(20, 6);
  {
    ProgressRuns progress;
    run(kPseudoLad, Menu);
    EXPECT_TRUE(ProgressRunsComplete(progress));
  }
  // Made at the enlarged size beforehand, twice 6 x 5, since the strips are written into an
  // existing bitmap.
  bitmap24 strips(12, 10);
  strips.enlargePseudoLadInStrips(picture, 2, p.pseudoLadReduction, p.pseudoLadEdgeSmoothingParameter,
                                  p.pseudoLadEdgeSharpeningParameter, p.pseudoLadHuberParameterMin,
                                  p.pseudoLadHuberParameterMax, p.field1208, p.pseudoLadExperimentalParameter1,
                                  p.field1216, p.pseudoLadExperimentalParameter2, p.pseudoLadVariableExponentMin,
                                  p.pseudoLadVariableExponentMax, 2, 1, p.pseudoLadTensorSigma, 0, 0, 1, false,
                                  p.pseudoLadEdgeDetectorParameter, p.tileHeight, w().m_top->flags);
  EXPECT_TRUE(DisplayHolds(w(), strips));
}

}  // namespace

namespace {

TEST_F(PseudoLadCommand, FactorOutsideTwoToTenIsReportedAndChangesNothing) {
  // 1 and 11 lie just outside the range on either side. In the last case the factor comes from the
  // target size, where 12.5 is rounded up to 13, so the limit applies to a derived factor too.
  struct Case {
    int scale;          // the page's factor (0: from the target size)
    double targetScale;  // the size page's scale factor
    Source source;
  } cases[] = {{1, 1, F2}, {11, 1, F2}, {11, 1, Menu}, {0, 12.5, Menu}};
  for (bool display : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "factor " << c.scale << ", target " << c.targetScale << ", display "
                                        << display);
      Picture(6, 5);
      if (display) DisplayOnly();
      params().pseudoLadScale = c.scale;
      params().precedence = 3;
      params().horizontalScaleFactor = c.targetScale;
      params().pseudoLadUseViqworker = 0;
      const layer before = Copy(*w().m_top);
      const bitmap24 picture = DisplayCopy(w());
      // Drops any earlier undo, so that hasUndo afterwards can only speak of this run.
      forgetUndo();
      theSettings.autoQuery = c.source == Menu ? 1 : 0;
      ScriptedUi ui;
      // The pages come before the refusal because the factor is known only once they are answered.
      // The size page needs scale 0, and page 20 comes only for a window without float planes.
      if (c.source == Menu) {
        ui.expectProperties(25, 1);
        if (c.scale == 0) ui.expectProperties(30, 3);
        if (display) ui.expectProperties(20, 6);
      }
      ui.expectMessage("Enlargement Factor Must be Between 2 and 10!", "PseudoLadEnlarge");
      run(kPseudoLad, c.source);
      EXPECT_FALSE(hasUndo());
      if (!display) {
        EXPECT_TRUE(SamePlanes(*w().m_top, before));
      }
      EXPECT_TRUE(DisplayHolds(w(), picture));
      EXPECT_TRUE(launcher.starts().empty());
    }
  }
}

}  // namespace
