// The filter commands of the Blur/Sharpen and Noise menus through the real frame: each one from
// the menu, as F2 and as F3 against its filter called directly with the values set here, its
// parameter block in the program step, and the undo copy; the two-page command, the commands
// that run as F2 only, and the Ctrl and Shift scalings of the filter strength.

#include <functional>
#include <utility>
#include <vector>

#include "commands/filters.h"
#include "filters/filters.h"
#include "filters/kernels.h"
#include "image/colorspace.h"
#include "numeric/dmatrixarray.h"
#include "numeric/random.h"
#include "platform/testing/scripted_ui.h"
#include "tests/commands/operation_fixture.h"

namespace {

using cmdtest::SameLayer;
using platform::testing::ScriptedUi;

constexpr unsigned kYcbcr = 0x20000 | 7;

// One untouched picture serves as the input of both sides: fresh() makes it the top layer for the
// command, and a direct filter call on another copy gives the expected result. Both start from the
// same random state and the values of setParameters().
class FilterCommands : public cmdtest::OperationFixture {
 protected:
  void SetUp() override {
    OperationFixture::SetUp();
    // A picture with a rectangular mask: with Conditional Operations on (the default) the
    // filters keep to it.
    original = cmdtest::Texture(16, 12, kYcbcr);
    // The mask is cleared first so that just the rectangle below is selected: x from 3 to 12 and y
    // from 2 to 9 of the 16 x 12 picture, which leaves an unselected border on all four sides.
    original.clearMask();
    for (int y = 2; y < 10; ++y)
      for (int x = 3; x < 13; ++x) original.mask.set(x, y, true);
    setParameters();
  }

  // Values unlike the defaults, so that a handler reading a wrong field is seen.
  static void setParameters() {
    // The direct calls in kCases repeat these numbers by hand, so change both together. For
    // example gaussianSx and gaussianSy return there as gaussianBlur(1.5, 0.75, ...), and being
    // unequal they also show a swap of the two.
    filterparams& f = theSettings.filterParams;
    f.average3x3Iterations = 2;
    f.gaussianSx = 1.5f;
    f.gaussianSy = 0.75f;
    f.lensBlurIterations = 2;
    f.lensBlurRadius = 2;
    f.lensBlurMaskedInput = 1;
    f.motionBlurDistance = 5.0f;
    f.motionBlurAngle = 30.0f;
    // Mode 1 stands for FilterMedianDisc, as UnsharpSmoothingFilter(1) returns it; the direct call
    // of 4131 names that filter outright.
    f.unsharpMode = 1;
    f.unsharpRadius = 2;
    f.unsharpAmount = 1.5f;
    f.unsharpBlurThreshold = 0.01f;
    f.unsharpNoOpThreshold = 0.02f;
    f.unsharpSharpeningThreshold = 0.9f;
    f.bilateralIntensitySpreadFactor = 30.0f;
    f.bilateralIterations = 2;
    f.bilateralWindowSize = 5;
    f.bilateralIntensityDistribution = 1;
    f.bilateralUseMedian = 1;
    f.jensenMode = 1;
    f.jensenWindowSize = 5;
    f.jensenDominantChannel = 0;
    f.jensenIterations = 2;
    f.jensenSegments = 1;
    f.jensenEdgeDetectionParameter1 = 0.5f;
    f.jensenEdgeDetectionParameter2 = 0.1f;
    f.jensenEdgeBlurringParameter = 8.0f;
    f.wmmrIterations = 2;
    f.wmmrRadius = 2;
    f.wmmrMaskedInput = 1;
    f.isophoteIterations = 3;
    f.isophoteCoefficient = 0.15f;
    f.isophoteModulus = 3;
    f.isophoteOffset = 1;
    f.isophoteMode = 1;
    f.medianIterations = 2;
    f.medianRadius = 1.5f;
    f.medianMaskedInput = 0;
    f.medianGaussianWeighted = 1;
    // The Ctrl and Shift test starts from this threshold too and expects 2 and 200, so its numbers
    // depend on this one.
    f.nlMeansThreshold = 20.0f;
    f.nlMeansSearchRadius = 3;
    f.nlMeansWindowRadius = 1;
    f.nlMeansUseMedian = 0;
    f.nlMeansIntensityDistribution = 1;
    f.nlMeansCombineChannels = 0;
    f.nlMeansUseModification = 1;
    f.homogenizeMode = 0;
    f.poissonIterations = 3;
    f.poissonSharpeningAmount = 1.5f;
    f.poissonScaleFactor = 0.5f;
    pdeparams& p = theSettings.pdeParams;
    p.shockIterations = 2;
    p.shockStandardDeviation = 1.0f;
    p.shockEdgeFactor = 0.5f;
    p.shockStepSize = 0.2f;
    p.tschumperleIterations = 2;
    p.tschumperleStandardDeviation = 0.8f;
    p.tschumperleBlurStepSize = 0.2f;
    p.tschumperleEdgeStepSize = 0.1f;
    p.tschumperleBlurParameter = 0.5f;
    p.tschumperleEdgeParameter = 0.3f;
    p.tschumperleMode = 1;
    p.tschumperleRecalculationInterval = 1;
    periodicparams& q = theSettings.periodicParams;
    q.smoothingFunction = 3;
    q.iterations = 2;
    // Just three offsets are set below, so the count must stay 3. They form the pairs (0, 0), (2,
    // 1) and (-1, -2), which kDx and kDy repeat for the direct call.
    q.numberOfPoints = 3;
    q.dx[0] = 0, q.dx[1] = 2, q.dx[2] = -1;
    q.dy[0] = 0, q.dy[1] = 1, q.dy[2] = -2;
    resizeparams& r = theSettings.resizeParams;
    r.field952 = 2;
    r.field956 = 3;
    r.field960 = 0.5f;
    noiseparams& n = theSettings.noiseParams;
    n.addNoiseDistribution = 1;
    n.addNoiseAmount = 5.0f;
    n.addNoiseDiracCenterProbability = 0.2f;
  }

  // Runs a command on a fresh copy of the picture with the random generator at its start.
  void fresh() {
    // Replaces the result of the command before. The program slots are left alone here, which the
    // replay test needs: it calls this between recording a step and running it.
    w().m_topLayer = original;
    forgetUndo();
    // A command that draws random numbers, such as adding noise, can equal its direct call only
    // when both start from the same seed; the direct calls are preceded by the same SeedRandom().
    SeedRandom();
  }

  layer original;
};

// One row ties a command to its expected picture and to the bytes it must leave in a program step.
struct FilterCase {
  int id;
  Block recorded;
  bool f3Records;  // F3 runs it as F2 does, recording its block; else F3 takes the menu path
  // Changes the layer in place and must use the values of setParameters(), as it does not read
  // them from the settings.
  std::function<void(layer&)> direct;
  int progressEnd = 100;  // the percent its progress ends at
};

// The repeated 3 x 3 blur records just its four-byte repeat count, not the whole filter block, so
// the rest of its slot must stay zero.
constexpr Block kAverageCount{offsetof(settings, filterParams.average3x3Iterations), 4};

const int kDx[] = {0, 2, -1}, kDy[] = {0, 1, -2};

// Rows 4211 and 4210 have f3Records false: their F3 filters the picture as well but leaves the
// slot without the block. F3OfTheCommandsThatRunAsF2OnlyTakesTheMenuPath looks at these two more
// closely.
const FilterCase kCases[] = {
    {4021, kAverageCount, true, [](layer& l) { l.blur3x3().blur3x3(); }},
    {4164, kFilterBlock, true, [](layer& l) { l.gaussianBlur(1.5, 0.75, nullptr, true); }},
    {4061, kFilterBlock, true, [](layer& l) { l.lensBlur(2, 2, true, nullptr, true); }},
    {4207, kFilterBlock, true, [](layer& l) { l.motionBlur(2, 5.0f, 30.0f, true, nullptr, true); }},
    {4131, kFilterBlock, true,
     [](layer& l) { l.unsharpMaskModified(FilterMedianDisc, 2, UnsharpWeight, 1.5f, 0.01f, 0.02f, 0.9f, nullptr, true); }},
    {4060, kFilterBlock, true, [](layer& l) { l.bilateralFilter(30.0f, 2, 5, 1, nullptr, true, true); }},
    {4035, kFilterBlock, true,
     [](layer& l) {
       // The two passes stand for jensenIterations. The guide channel is asked for again in each
       // pass, from the layer as the pass before left it.
       for (int i = 0; i < 2; ++i) l.jensenEdgeEnhance(0.5f, 0.1f, 8.0f, 5, l.guideChannel(0), true, nullptr, true, 1, false);
     },
     // Each pass counts the centre rows 4 to 7 of the 12 (a 9 x 9 window), the total is 12 rows
     // per pass: 8 of 24 steps.
     33},
    {4306, kFilterBlock, true, [](layer& l) { l.poissonSharpen(3, 1.5f, 0.5f, true); }},
    {4063, kFilterBlock, true, [](layer& l) { l.wmmrFilter(2, 2, true, nullptr, true); }},
    {4034, kFilterBlock, true, [](layer& l) { l.isophoteSmooth(3, 0.15f, 3, 1, 1, nullptr, true); }},
    {4211, kPdeBlock, false, [](layer& l) { l.shockFilter(2, 1.0f, 0.5f, 0.2f, nullptr, true); }},
    {4226, kPeriodicBlock, true, [](layer& l) { l.periodicSmooth(kDx, kDy, 3, 3, 2, true); }},
    {4229, kResizeBlock, true, [](layer& l) { l.kernelShrinkFilter(2, 3, 0.5f, true); }},
    {4062, kFilterBlock, true, [](layer& l) { l.medianFilter(2, 1.5f, false, nullptr, true, true); }},
    {4210, kPdeBlock, false,
     [](layer& l) { l.tschumperleRegularize(2, 0.8f, 0.2f, 0.1f, 0.5f, 0.3f, 1, 1, nullptr); }},
    {4235, kFilterBlock, true, [](layer& l) { l.nlMeans(nullptr, 20.0f, 3, 1, false, 1, false, true, true); }},
    {4315, kNoiseBlock, true, [](layer& l) { l.addNoise(1, 5.0f, 0.2f, nullptr, true); }},
    {4340, kFilterBlock, true, [](layer& l) { l.homogenizeEnclosures(0); }},
};

TEST_F(FilterCommands, EveryCommandFromTheMenuAsF2AndAsF3) {
  WriteKernelSet(kKernelSetName, false);  // the shipped set that Presharpen filters with
  enum Source { Menu, F2, F3 };
  for (const FilterCase& c : kCases) {
    // An assertion and not an expectation, since without a handler the rest of the row has nothing
    // to run.
    ASSERT_NE(HandlerForCommand(c.id), nullptr) << c.id;
    layer expected = cmdtest::Copy(original);
    SeedRandom();
    c.direct(expected);
    // Without this a filter that changes nothing would let a command that does nothing pass the
    // comparison further down.
    ASSERT_FALSE(SameLayer(expected, original)) << c.id << ": the parameters must change the picture";
    for (Source source : {Menu, F2, F3}) {
      SCOPED_TRACE(::testing::Message() << "command " << c.id << " source " << source);
      ScriptedUi ui;  // AutoQ off: no page
      // The slots must be zero before each run, or the bytes of the previous command would fail
      // the check for zeros past the block.
      clearSlots();
      fresh();
      {
        // Lives in its own scope around the command alone, so the progress of the direct call
        // above is not counted with it.
        cmdtest::ProgressRuns progress;
        if (source == Menu) {
          menu(c.id);
        } else {
          // F2 records into slot 0 and F3 into slot 1, and the checks below look at the matching
          // slot.
          record(source == F2 ? 0 : 1);
          key(c.id, source == F3);
          recording = false;
        }
        EXPECT_TRUE(cmdtest::ProgressRunsComplete(progress, c.progressEnd));
      }
      EXPECT_TRUE(SameLayer(top(), expected));
      // The undo copy must show the picture before the filter, so it has to be taken before the
      // first pixel changes.
      EXPECT_TRUE(SameLayer(undoCopy(), original));
      if (source == Menu) EXPECT_TRUE(slotEmpty(0));
      if (source == F2) EXPECT_TRUE(slotHolds(0, c.recorded));
      if (source == F3) EXPECT_EQ(slotHolds(1, c.recorded), c.f3Records);
      // Nothing past the block is recorded.
      const unsigned char* slot = theSettings.prog.slot(source == F3 ? 1 : 0);
      // Starts right behind the recorded block: for the 3 x 3 blur, bytes 4 and up must be zero.
      // For a menu run slot 0 is examined.
      for (std::size_t i = c.recorded.size; i < program::kSlotBytes; ++i) ASSERT_EQ(slot[i], 0) << i;
    }
  }
}

// The count 3 is recorded and the settings are then set to 1. Replaying the step must still blur
// three times, so the value has to come from the slot.
TEST_F(FilterCommands, ARecordedStepReplaysItsOwnRepeatCount) {
  fresh();
  theSettings.filterParams.average3x3Iterations = 3;
  record(0);
  key(4021, false);
  recording = false;
  theSettings.filterParams.average3x3Iterations = 1;
  fresh();
  // With a program running, the key takes its parameters from the slot of programStep, here the
  // one recorded above. The flag is cleared afterwards so that it does not reach later commands.
  programRunning = true;
  programStep = 0;
  key(4021, false);
  programRunning = false;
  layer expected = cmdtest::Copy(original);
  expected.blur3x3().blur3x3().blur3x3();
  EXPECT_TRUE(SameLayer(top(), expected));
}

TEST_F(FilterCommands, PeriodicSmoothingAsksBothPagesInTurn) {
  theSettings.autoQuery = 1;
  // Answer 1 confirms a page and 2 cancels it. Cancelling either page must stop the command; it
  // runs only after both are confirmed.
  struct Case {
    int first, second;  // the answers; 0: the page is not shown
    bool runs;
  } cases[] = {{2, 0, false}, {1, 2, false}, {1, 1, true}};
  for (const Case& c : cases) {
    ScriptedUi ui;
    ui.expectProperties(140, 1).result(c.first);
    // When the first page is cancelled no second page is scripted, so one that appeared all the
    // same would be unexpected.
    if (c.second) ui.expectProperties(141, 1).result(c.second);
    fresh();
    menu(4226);
    // A cancelled command must not even leave an undo copy, so the pages have to come before it.
    EXPECT_EQ(hasUndo(), c.runs);
    EXPECT_EQ(SameLayer(top(), original), !c.runs);
  }
}

// The undo copy of a large picture holds the user-interface thread for a while: before it is
// written, the screen shows the wait cursor and no longer the page the user has just confirmed.
TEST_F(FilterCommands, TheWaitCursorShowsAndThePageIsGoneBeforeTheUndoCopy) {
  theSettings.autoQuery = 1;
  ScriptedUi ui;
  ui.expectProperties(59, 1).result(1);
  fresh();
  std::vector<std::string> shown;
  // Notes the state at each moment the screen is brought up to date: whether a wait cursor is set
  // and whether the undo copy exists yet.
  frameHost.onShowNow = [&] {
    shown.push_back(std::string(frameHost.waitCursors > 0 ? "wait cursor" : "arrow") +
                    (hasUndo() ? ", after the copy" : ", before the copy"));
  };
  menu(4164);
  // The list must hold exactly one entry, so a second update of the screen during the command
  // fails the test as well.
  EXPECT_EQ(shown, std::vector<std::string>{"wait cursor, before the copy"});
  EXPECT_TRUE(hasUndo());
  // The wait cursors are counted, and the count must be back at 0 when the command ends.
  EXPECT_EQ(frameHost.waitCursors, 0);
  EXPECT_TRUE(ui.done());
}

TEST_F(FilterCommands, F3OfTheCommandsThatRunAsF2OnlyTakesTheMenuPath) {
  theSettings.autoQuery = 1;
  for (int id : {4211, 4210}) {
    SCOPED_TRACE(id);
    const int page = id == 4211 ? 136 : 135;
    {
      ScriptedUi ui;
      // Answer 2 cancels. That a page appears for F3 at all shows the menu path, as a command run
      // like F2 would ask nothing.
      ui.expectProperties(page, 1).result(2);
      fresh();
      key(id, true);
      EXPECT_TRUE(SameLayer(top(), original)) << "a cancelled page does nothing";
    }
    {
      ScriptedUi ui;
      ui.expectProperties(page, 1).result(1);
      fresh();
      // Another command is set first, so that the assignment of this one can be seen.
      w().m_f2Operation = 4020;
      ctrlAssign = true;
      w().m_f3Operation = id;
      w().RunF3Operation();
      EXPECT_EQ(w().m_f2Operation, id) << "Ctrl held: the command becomes the F2 operation";
      // Assigning the command must not run it, although its page was confirmed.
      EXPECT_FALSE(hasUndo());
    }
    {
      ScriptedUi ui;
      ui.expectProperties(page, 1).result(1);
      fresh();
      key(id, true);
      EXPECT_FALSE(SameLayer(top(), original)) << "confirmed, it filters as from the menu";
    }
  }
}

// Ctrl divides the strength by ten and Shift multiplies it by ten: the threshold 20 becomes 2 or
// 200 and the noise amount 5 becomes 0.5 or 50. The other parameters stay the same.
TEST_F(FilterCommands, CtrlAndShiftScaleTheStrengthOfNlMeansAndTheAmountOfNoise) {
  struct Case {
    int id;
    bool ctrl;
    std::function<void(layer&)> direct;
  } cases[] = {
      {4235, true, [](layer& l) { l.nlMeans(nullptr, 2.0f, 3, 1, false, 1, false, true, true); }},
      {4235, false, [](layer& l) { l.nlMeans(nullptr, 200.0f, 3, 1, false, 1, false, true, true); }},
      {4315, true, [](layer& l) { l.addNoise(1, 0.5f, 0.2f, nullptr, true); }},
      {4315, false, [](layer& l) { l.addNoise(1, 50.0f, 0.2f, nullptr, true); }},
  };
  for (const Case& c : cases) {
    fresh();
    w().m_f2Operation = c.id;
    if (c.ctrl) {
      w().OnCtrlF2();
    } else {
      w().OnShiftF2();
    }
    layer expected = cmdtest::Copy(original);
    // The command has used up random numbers since fresh(), so the generator is set back before
    // the direct call.
    SeedRandom();
    c.direct(expected);
    EXPECT_TRUE(SameLayer(top(), expected)) << c.id << (c.ctrl ? " Ctrl" : " Shift");
  }
}

// Kinds 0 to 4 each have their filter. Numbers outside the table, tried here with 7 and -1, fall
// back to the Gaussian blur.
TEST(UnsharpMask, SmoothingFilterByKind) {
  struct Case {
    int kind;
    matrix::PlaneFilter filter;
  } cases[] = {{0, FilterGaussianBlur}, {1, FilterMedianDisc},  {2, FilterWmmr}, {3, FilterLensBlur},
               {4, FilterLaplacianOfGaussian}, {7, FilterGaussianBlur}, {-1, FilterGaussianBlur}};
  for (const Case& c : cases) EXPECT_EQ(UnsharpSmoothingFilter(c.kind), c.filter) << c.kind;
}

}  // namespace

namespace {

// The two commands depend on each other: 4351 learns matrices from a rectangle of the picture and
// keeps them in the window, and 4350 uses them to reduce the noise. learn() and reduce() make the
// same two steps by direct calls.
class PcaCommands : public cmdtest::OperationFixture {
 protected:
  void SetUp() override {
    OperationFixture::SetUp();
    original = cmdtest::Texture(40, 30, 16 | 7, 3);
    w().m_topLayer = original;
    // The rectangle is drawn from right to left, so the command has to order the corners. Its
    // columns 2 to 31 and rows 2 to 25, both ends included, give the 2, 2, 30, 24 that learn()
    // passes.
    w().m_rubberStart[0] = 31, w().m_rubberStart[1] = 2;
    w().m_rubberEnd[0] = 2, w().m_rubberEnd[1] = 25;
    noiseparams& n = theSettings.noiseParams;
    for (int c = 0; c < 3; ++c) {
      n.pcaWindowSize[c] = 5;
      n.pcaLevels[c] = 3;
      n.pcaMode[c] = 1;
      n.pcaReduction[c] = 2.0f;
      n.pcaTolerance[c] = 1.0f;
      n.pcaSoftThresholding[c] = 1;
    }
    n.pcaValues[0] = 0.5f;
    n.pcaIterations = 1;
    n.pcaColorSpace = 0;
    n.pcaUseColorSpace = 0;
    // With 0, command 4351 stops after learning. PagesInTurn sets it to 1, and the pages of the
    // reduction then follow in the same command.
    n.pcaDenoiseNow = 0;
    n.pcaNormalizeHistogram = 1;
    n.pcaOutlierRadius = -1;
    n.pcaMinimumQuantile = 0.02f;
    n.pcaMaximumQuantile = 0.98f;
  }
  // The two PCA operations called directly with the values set above.
  void learn(layer& l, dmatrixarray2& bases, dmatrixarray3& noise) {
    const noiseparams& n = theSettings.noiseParams;
    l.createPcaMatrices(1, 2, 2, 30, 24, bases, noise, n.pcaReduction, n.pcaValues, n.pcaWindowSize, n.pcaLevels,
                        n.pcaMode, static_cast<unsigned>(n.pcaColorSpace), false);
  }
  void reduce(layer& l, const dmatrixarray2& bases, const dmatrixarray3& noise) {
    const noiseparams& n = theSettings.noiseParams;
    l.pcaNoiseReduction(bases, noise, n.pcaReduction, n.pcaValues, n.pcaTolerance, n.pcaSoftThresholding, n.pcaMode,
                        static_cast<unsigned>(n.pcaColorSpace), false);
    // Stands for the histogram normalization that is switched on in SetUp(); the arguments are the
    // outlier radius -1 and the two quantiles from there.
    l.scaleToByteRange(-1, 0.02f, 0.98f);
  }

  layer original;
};

TEST_F(PcaCommands, CreateThenReduceFromTheMenuAsF2AndAsF3) {
  dmatrixarray2 bases;
  dmatrixarray3 noise;
  layer learned = original;
  learn(learned, bases, noise);
  // The reduction starts from the picture as learning left it, not from the original, just as the
  // second command does.
  layer reduced = learned;
  reduce(reduced, bases, noise);
  ASSERT_FALSE(SameLayer(reduced, learned));
  enum Source { Menu, F2, F3 };
  for (Source source : {Menu, F2, F3}) {
    SCOPED_TRACE(source);
    // Matrices of the previous round would let the first 4350 run, which is expected to do nothing
    // here.
    w().FreePcaMatrices();
    w().m_topLayer = original;
    clearSlots();
    forgetUndo();
    key(4350, false);
    EXPECT_FALSE(hasUndo()) << "no matrices: nothing";
    if (source == Menu) {
      menu(4351);
    } else {
      // Both keys record into slot 0, as F3 of this command records like F2. Recording stays on
      // until the second command has gone into slot 1.
      record(0);
      key(4351, source == F3);
    }
    EXPECT_TRUE(SameLayer(top(), learned));
    EXPECT_TRUE(SameLayer(undoCopy(), original));
    EXPECT_EQ(slotHolds(0, kNoiseBlock), source != Menu);
    // Three matrices must be there, one for each channel, before the second command is worth
    // testing.
    ASSERT_EQ(w().m_pcaNoise1.count, 3);
    if (source == Menu) {
      menu(4350);
    } else {
      record(1);
      key(4350, source == F3);
      recording = false;
    }
    EXPECT_TRUE(SameLayer(top(), reduced));
    EXPECT_TRUE(SameLayer(undoCopy(), learned));
    EXPECT_EQ(slotHolds(1, kNoiseBlock), source != Menu);
  }
}

TEST_F(PcaCommands, PagesInTurn) {
  theSettings.autoQuery = 1;
  struct Case {
    int id;
    bool denoiseNow;
    std::vector<std::pair<int, int>> pages;  // (page, answer)
    bool runs;
  } cases[] = {
      {4351, false, {{153, 1}}, true},
      {4351, true, {{153, 1}, {154, 1}, {155, 2}}, false},
      {4351, true, {{153, 1}, {154, 1}, {155, 1}}, true},
      {4350, false, {{154, 1}, {155, 2}}, false},
      {4350, false, {{154, 2}}, false},
      {4350, false, {{154, 1}, {155, 1}}, true},
  };
  for (const Case& c : cases) {
    theSettings.noiseParams.pcaDenoiseNow = c.denoiseNow;
    w().m_topLayer = original;
    // Fills the window's own matrices so that 4350 has something to work with. The undo copy is
    // forgotten only afterwards, so what hasUndo() reports comes from the command.
    learn(*w().m_top, w().m_pcaNoise1, w().m_pcaNoise2);
    forgetUndo();
    ScriptedUi ui;
    for (auto [page, answer] : c.pages) ui.expectProperties(page, 2).result(answer);
    menu(c.id);
    // With pages 153 and 154 confirmed and 155 cancelled there is no undo copy, so all pages must
    // be answered before the learning starts.
    EXPECT_EQ(hasUndo(), c.runs) << c.id;
  }
}

TEST_F(PcaCommands, AGammaXSpaceTakesThePagesGammaForTheRunOnly) {
  noiseparams& n = theSettings.noiseParams;
  n.pcaColorSpace = static_cast<std::int32_t>(kSpaceRgbx | 7);
  // Differs from the 2.2 in the settings, so the result shows which of the two gammas was used.
  n.pcaGamma = 1.5f;
  theSettings.miscParams.colorSpaceGamma = 2.2f;
  menu(4351);
  layer expected = original;
  // The direct call reads the gamma from the settings, so the page's value is put there by hand
  // and the old one restored after it.
  theSettings.miscParams.colorSpaceGamma = 1.5f;
  dmatrixarray2 bases;
  dmatrixarray3 noise;
  learn(expected, bases, noise);
  theSettings.miscParams.colorSpaceGamma = 2.2f;
  EXPECT_TRUE(SameLayer(top(), expected));
  layer withSettingsGamma = original;
  learn(withSettingsGamma, bases, noise);
  EXPECT_FALSE(SameLayer(withSettingsGamma, expected)) << "the gamma matters to the run";
  // Also after Ctrl+Break, which leaves the planes as the operation left them.
  viqtest::TestHooks hooks;
  hooks.pressBreak();
  w().m_topLayer = original;
  menu(4351);
  // The gamma must be put back when the run is broken off too, or later conversions would go on
  // with 1.5.
  EXPECT_EQ(theSettings.miscParams.colorSpaceGamma, 2.2f);
  EXPECT_FALSE(w().m_timeText.empty()) << "refreshed";
  EXPECT_NE(top().planes[0].x[0], 0) << "not cleared";
}

}  // namespace
