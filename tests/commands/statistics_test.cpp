// Layer/Difference Statistics through the real frame: the report against the statistics called
// directly, with and without the similarity, the recorded block, no undo copy and no refresh;
// layers of two sizes, and Ctrl+Break.

#include <cmath>

#include "platform/testing/scripted_ui.h"
#include "tests/commands/operation_fixture.h"

namespace {

using cmdtest::SameLayer;
using platform::testing::ScriptedUi;

// Runs command 4160 on two small layers and compares the message it shows with a report rebuilt
// here from errorStats and windowedSimilarity. The fixture sets the layers and margins before each
// test, and each test that depends on the similarity switch sets it itself. The other cases check
// the progress runs, a PSNR without a finite value, and the two situations that must stay silent.
// The legend below ends the report in both modes, so it explains MSSIM even when no similarity was
// computed.
constexpr const char* kLegend =
    "\n\n\nLegend:\n\t\tPSNR - Peak Signal to Noise Ratio\n\t\tMSSIM - Mean Structural Similarity\n\t\tRMSE - Root "
    "Mean Squared Error\n\t\tAAE - Average Absolute Error\n\t\tMAE - Maximum Absolute Error";

class DifferenceStatistics : public cmdtest::OperationFixture {
 protected:
  void SetUp() override {
    OperationFixture::SetUp();
    original = cmdtest::Texture(14, 11, 16 | 7);
    w().m_topLayer = original;
    w().m_bottomLayer = cmdtest::Texture(14, 11, 16 | 7, 5);
    miscparams& q = theSettings.miscParams;
    // Four different margins, so that a command passing two of them in the wrong order gives other
    // numbers. expectedReport repeats these values as literals: change both together.
    q.statisticsLeftBorder = 1;
    q.statisticsRightBorder = 2;
    q.statisticsBottomBorder = 3;
    q.statisticsTopBorder = 0;
    q.statisticsStdDev = 1.0f;
    q.statisticsWindowRadius = 2;
    q.statisticsSsimK1 = 0.02;
    q.statisticsSsimK2 = 0.04;
  }

  // The report as the statistics give it, called directly with the values set above.
  std::string expectedReport(bool mssim) {
    std::string text;
    // Only the first heading lacks the blank lines before it, because it opens the report.
    const char* heads[] = {"X Channel:\n\n", "\n\n\nY Channel:\n\n", "\n\n\nZ Channel:\n\n"};
    for (int c = 0; c < 3; ++c) {
      double aae, rmse, mae;
      top().planes[c].errorStats(w().m_bottomLayer.planes[c], aae, rmse, mae, 1, 2, 3, 0);
      // An rmse of 2.55 gives 20 * log10(100) = 40.
      const double psnr = 20 * std::log10(255 / rmse);
      text += heads[c];
      if (mssim) {
        const double L = 255;  // the range of an RGB channel
        // The two constants are (0.02 * 255)^2 = 26.01 and (0.04 * 255)^2 = 104.04; then come the
        // deviation 1.0 and radius 2 from SetUp.
        double s = top().planes[c].windowedSimilarity(w().m_bottomLayer.planes[c], (0.02 * L) * (0.02 * L),
                                                       (0.04 * L) * (0.04 * L), 1.0f, 2, 1, 2, 3, 0);
        text += FormatText("PSNR = %f,  MSSIM = %f,  RMSE = %f,  AAE = %f,  MAE = %f", psnr, s, rmse, aae, mae);
      } else {
        text += FormatText("PSNR = %f,  RMSE = %f,  AAE = %f,  MAE = %f", psnr, rmse, aae, mae);
      }
    }
    return text + kLegend;
  }

  layer original;
};

// Without margins every row of every plane is counted: three passes over the rows, six with the
// similarity.
TEST_F(DifferenceStatistics, ProgressCountsThePassesItAnnounced) {
  miscparams& q = theSettings.miscParams;
  q.statisticsLeftBorder = q.statisticsRightBorder = q.statisticsBottomBorder = q.statisticsTopBorder = 0;
  for (bool mssim : {false, true}) {
    SCOPED_TRACE(mssim);
    q.statisticsReportMssim = mssim;
    ScriptedUi ui;
    ui.expectMessageCaption("Statistics");
    cmdtest::ProgressRuns progress;
    menu(4160);
    EXPECT_EQ(progress.runs.size(), 1u);
    EXPECT_TRUE(cmdtest::ProgressRunsComplete(progress));
  }
}

TEST_F(DifferenceStatistics, ReportFromTheMenuAsF2AndAsF3) {
  ASSERT_NE(HandlerForCommand(4160), nullptr);
  enum Source { Menu, F2, F3 };
  for (bool mssim : {false, true}) {
    theSettings.miscParams.statisticsReportMssim = mssim;
    // Computed once for all three sources, which holds because the command leaves the layers as
    // they were.
    const std::string report = expectedReport(mssim);
    for (Source source : {Menu, F2, F3}) {
      SCOPED_TRACE(::testing::Message() << "mssim " << mssim << " source " << source);
      ScriptedUi ui;
      ui.expectMessage(report, "Statistics");
      // Empties the slots, so that a block recorded by the previous source can't satisfy the check
      // below.
      clearSlots();
      cmdtest::ProgressRuns progress;
      if (source == Menu) {
        menu(4160);
      } else {
        record(0);
        key(4160, source == F3);
        recording = false;
      }
      EXPECT_EQ(progress.runs.size(), 1u);
      EXPECT_EQ(slotHolds(0, kStatisticsBlock), source != Menu);
      EXPECT_FALSE(hasUndo());
      EXPECT_TRUE(w().m_timeText.empty()) << "no refresh";
      EXPECT_TRUE(SameLayer(top(), original));
    }
  }
}

TEST_F(DifferenceStatistics, IdenticalLayersGiveAnInfinitePsnr) {
  // Equal layers give an rmse of 0, so 255 / 0 is infinite in floating point, as is its logarithm,
  // and %f prints "inf".
  w().m_bottomLayer = original;
  theSettings.miscParams.statisticsReportMssim = 0;
  ScriptedUi ui;
  ui.expectMessageCaption("Statistics");
  menu(4160);
  ASSERT_EQ(ui.messages().size(), 1u);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // report begins with this text.
  EXPECT_EQ(ui.messages()[0].rfind("X Channel:\n\nPSNR = inf,  RMSE = 0.000000,  AAE = 0.000000,  MAE = 0.000000", 0),
            0u);
  EXPECT_NE(ui.messages()[0].find("MSSIM - Mean Structural Similarity"), std::string::npos) << "the whole legend";
}

TEST_F(DifferenceStatistics, NothingForLayersOfTwoSizesAndNoReportAfterCtrlBreak) {
  {
    ScriptedUi ui;  // no message
    w().m_bottomLayer = cmdtest::Texture(14, 10, 16 | 7);
    menu(4160);
  }
  // Equal sizes again, so that only Ctrl+Break can keep the report away.
  w().m_bottomLayer = cmdtest::Texture(14, 11, 16 | 7, 5);
  viqtest::TestHooks hooks;
  hooks.pressBreak();
  ScriptedUi ui;  // no message
  menu(4160);
  EXPECT_TRUE(SameLayer(top(), original));
  EXPECT_TRUE(w().m_timeText.empty());
}

}  // namespace
