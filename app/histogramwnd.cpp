// The histogram window's logic, and the commands of the image window that show it and keep it
// following the top layer.

#include "app/histogramwnd.h"

#include <span>

#include "app/imagewnd.h"
#include "app/mainframe.h"
#include "app/shellstate.h"
#include "image/layer.h"
#include "platform/api/uithread.h"

CHistogramDlg theHistogramDlg;

namespace {

const ViewCommand kHistogramCommands[] = {
    {4099, &CImageWnd::OnHistogram, nullptr},
};

}  // namespace

std::span<const ViewCommand> HistogramCommands() { return kHistogramCommands; }

void CHistogramDlg::Update(const layer& l) {
  if (l.count <= 0) return;
  // The bins are filled on the user-interface thread, where the widget also paints from them. They
  // are filled even without a host, which only ends the showing part.
  platform::onUi([&] {
    m_channels = l.channels;
    FrameHost* frame = theMainFrame ? theMainFrame->host() : nullptr;
    if (frame) frame->beginWaitCursor();
    l.histograms(m_bins[0], m_bins[1], m_bins[2], m_bins[3]);
    if (frame) frame->endWaitCursor();
    if (!m_host) return;
    if (m_host->isVisible()) {
      m_host->invalidate();
    } else {
      m_host->showWithoutActivating();
    }
  });
}

bool CHistogramDlg::IsVisible() const {
  // Without a host the window counts as hidden, and no call goes to the other thread.
  return m_host && platform::onUi([this] { return m_host->isVisible(); });
}

void CHistogramDlg::Hide() {
  if (m_host) platform::onUi([this] { m_host->hide(); });
}

void CHistogramDlg::CurvePoints(int plane, int left, int bottom, int points[kBins][2]) const {
  for (int i = 0; i < kBins; ++i) {
    points[i][0] = left + 2 * i;
    // Rows count downwards, so a taller bin gives a smaller y: with left 10 and bottom 300, bin 3
    // of height 255 gives (16, 45).
    points[i][1] = bottom - m_bins[plane][i];
  }
}

// ---- the image window ----

void CImageWnd::OnHistogram() {
  // With no planes the command does nothing at all, so it does not hide an open window either.
  if (m_top->count <= 0) return;
  if (theHistogramDlg.IsVisible()) {
    theHistogramDlg.Hide();
  } else {
    theHistogramDlg.Update(*m_top);
  }
}

void CImageWnd::UpdateHistogramIfVisible() {
  // Visibility is tested first because Update would show a hidden window.
  if (m_top->count > 0 && theHistogramDlg.IsVisible()) theHistogramDlg.Update(*m_top);
}
