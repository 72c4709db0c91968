/*
 * Registers the window as the logic object's host and, at each paint, asks that object afresh for
 * the curve points, keeping no copy.
 */
#include "app/qt/histogramwindow.h"

#include <QPainter>
#include <QPolygon>

namespace {

// Room for 256 bins two pixels apart and heights 0 to 255.
constexpr int kClientWidth = 2 * CHistogramDlg::kBins;
constexpr int kClientHeight = 258;

}  // namespace

HistogramWindow::HistogramWindow(CHistogramDlg& logic, QWidget* parent)
    : QDialog(parent, Qt::Tool), logic_(logic) {
  setObjectName("dlg137");
  setWindowTitle("Histogram");
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Qt no longer clears the background, so paintEvent must fill the whole window itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFixedSize(kClientWidth, kClientHeight);
  logic_.SetHost(this);
}

HistogramWindow::~HistogramWindow() {
  // A host set since then stays; only this window's own pointer is withdrawn before it dangles.
  if (logic_.Host() == this) logic_.SetHost(nullptr);
}

void HistogramWindow::showWithoutActivating() { show(); }

void HistogramWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  static const QColor kPens[4] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 255, 255)};
  const int bottom = height() - 1;
  int points[CHistogramDlg::kBins][2];
  QPolygon line(CHistogramDlg::kBins);
  // The pens allow at most 4 planes; where curves cross, the later plane covers the earlier.
  for (int plane = 0; plane < logic_.PlanesShown(); ++plane) {
    logic_.CurvePoints(plane, 0, bottom, points);
    for (int i = 0; i < CHistogramDlg::kBins; ++i) line.setPoint(i, points[i][0], points[i][1]);
    p.setPen(QPen(kPens[plane], 1));
    p.drawPolyline(line);
  }
}
