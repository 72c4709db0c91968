// Layer/Difference Statistics: the top layer against the bottom layer, plane by plane, in one
// message box; no pixel changes.

#include <cmath>
#include <string>

#include "commands/entries.h"
#include "numeric/progress.h"
#include "platform/api/ui.h"

namespace {

constexpr const char* kLegend =
    "\n\n\nLegend:\n\t\tPSNR - Peak Signal to Noise Ratio\n\t\tMSSIM - Mean Structural Similarity\n\t\tRMSE - Root "
    "Mean Squared Error\n\t\tAAE - Average Absolute Error\n\t\tMAE - Maximum Absolute Error";

constexpr const char* kChannelHeads[] = {"X Channel:\n\n", "\n\n\nY Channel:\n\n", "\n\n\nZ Channel:\n\n"};

// Planes of the two layers are paired by index and both layers are only measured; each plane
// appends its section to report, which is shown once after the loop. The ready(SameSize) condition
// in the table below goes with this pairing.
void differenceStatistics(CImageWnd& w, const OperationContext&) {
  const miscparams& q = theSettings.miscParams;
  layer& t = *w.m_top;  // (the similarity is not a const member)
  const layer& b = *w.m_bottom;
  const bool mssim = q.statisticsReportMssim != 0;
  // The total is the height times three planes, doubled when the similarity is computed too: 100
  // rows give 300 or 600.
  StartProgress(static_cast<float>(t.height) * (mssim ? 6.0f : 3.0f));
  const int left = q.statisticsLeftBorder, right = q.statisticsRightBorder, bottom = q.statisticsBottomBorder,
            top = q.statisticsTopBorder;
  // The ranges come from the top layer alone, and the four borders are not passed here, unlike in
  // the two measurements below.
  float minima[4], maxima[4];
  t.channelRanges(minima, maxima);
  std::string report;
  for (int c = 0; c < 3; ++c) {
    double aae, rmse, mae;
    t.planes[c].errorStats(b.planes[c], aae, rmse, mae, left, right, bottom, top);
    // The peak is fixed at 255: an rmse of 2.55 gives 20 * log10(100) = 40. Equal planes have rmse
    // 0, and the floating-point division then makes PSNR infinite.
    const double psnr = 20 * std::log10(255 / rmse);
    report += kChannelHeads[c];
    if (mssim) {
      // L is the top layer's spread in this plane, not 255. With L = 200 and K1 = 0.01, C1 is 2
      // squared, 4; a constant plane makes L, C1 and C2 all 0.
      const double L = static_cast<double>(maxima[c]) - minima[c];
      const double C1 = (q.statisticsSsimK1 * L) * (q.statisticsSsimK1 * L);
      const double C2 = (q.statisticsSsimK2 * L) * (q.statisticsSsimK2 * L);
      const double s = t.planes[c].windowedSimilarity(b.planes[c], C1, C2, q.statisticsStdDev,
                                                      q.statisticsWindowRadius, left, right, bottom, top);
      report += FormatText("PSNR = %f,  MSSIM = %f,  RMSE = %f,  AAE = %f,  MAE = %f", psnr, s, rmse, aae, mae);
    } else {
      report += FormatText("PSNR = %f,  RMSE = %f,  AAE = %f,  MAE = %f", psnr, rmse, aae, mae);
    }
  }
  report += kLegend;
  platform::ui().message(report, "Statistics", platform::Icon::None);
}

const OperationSpec kStatisticsCommands[] = {
    Command(4160)
        .page(148)
        .block(kStatisticsBlock)
        .threaded()
        .noPixels()
        .keepPlanesOnCancel()
        .ready(SameSize)
        .run(differenceStatistics),
};

[[maybe_unused]] const bool registered = RegisterRows(kStatisticsCommands);

}  // namespace
