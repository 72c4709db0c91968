/*
 * Lays out the panes of a status row and draws their texts, frames and progress bar. A changed
 * text makes the pane ask its StatusRow to place all panes again, and a pane left too narrow
 * shortens the text when it paints. ProgressPane switches between text and bar; its mode and
 * percentage are atomic because progress may be reported off the UI thread, while painting stays
 * on it.
 */
#include "app/qt/statuspanes.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

#include "platform/api/uithread.h"

#include <QMetaObject>

namespace {

// The room between two panes.
constexpr int kGap = 6;

}  // namespace

StatusPane::StatusPane(int id, int width, QWidget* parent) : QLabel(parent), id_(id), ownWidth_(width) {
  setObjectName(QStringLiteral("pane%1").arg(id));
  setFrameShape(QFrame::NoFrame);
}

int StatusPane::widthFor(const QString& text) const {
  // The label's own margins take their share of the width.
  const QMargins m = contentsMargins();
  // The margins counted here are those paintEvent takes off again, so a pane of its wanted width
  // shows the text uncut, with 4 pixels spare.
  return fontMetrics().horizontalAdvance(text) + m.left() + m.right() + 2 * margin() + 4;
}

void StatusPane::fitTexts(const QStringList& texts) {
  for (const QString& t : texts) ownWidth_ = std::max(ownWidth_, widthFor(t));
}

int StatusPane::wantedWidth() const { return std::max(ownWidth_, widthFor(text())); }

void StatusPane::showText(const QString& text) {
  if (text == this->text()) return;
  setText(text);
  // Under a parent that is not a StatusRow the cast gives null and only the text changes.
  if (auto* row = qobject_cast<StatusRow*>(parentWidget())) row->placePanes();
}

void StatusPane::paintEvent(QPaintEvent* e) {
  const QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  const QFontMetrics metrics = fontMetrics();
  if (metrics.horizontalAdvance(text()) <= r.width()) {
    QLabel::paintEvent(e);
    return;
  }
  QPainter p(this);
  style()->drawItemText(&p, r, static_cast<int>(alignment()), palette(), isEnabled(),
                        metrics.elidedText(text(), Qt::ElideRight, r.width()), foregroundRole());
}

StatusRow::StatusRow(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("StatusRow")); }

void StatusRow::addPane(StatusPane* pane) {
  // setParent() hides a widget; placePanes() shows it again if it gets any width.
  pane->setParent(this);
  panes_.push_back(pane);
  placePanes();
}

void StatusRow::placePanes() {
  int x = 0;
  for (std::size_t i = 0; i < panes_.size(); ++i) {
    StatusPane* pane = panes_[i];
    int kept = 0;
    for (std::size_t j = i + 1; j < panes_.size(); ++j) kept += kGap + panes_[j]->keptWidth();
    const int left = std::max(0, width() - x);
    // In a row of 400, a first pane wanting 350 before one that keeps 100 has kept = 106 and gets
    // 294. The second starts at 300 and gets the last 100. When left - kept falls below the pane's
    // own kept width, that width applies, but never more than what is left.
    const int w = std::min({pane->wantedWidth(), left, std::max(left - kept, pane->keptWidth())});
    pane->setGeometry(x, 0, w, height());
    pane->setVisible(w > 0);
    x += w + kGap;
  }
  updateGeometry();
  update();
}

QSize StatusRow::sizeHint() const {
  int w = 0, h = 0;
  for (const StatusPane* pane : panes_) {
    w += pane->wantedWidth() + kGap;
    h = std::max(h, pane->sizeHint().height());
  }
  // The gap counted after the last pane comes off; for a row with no panes the result would be -6,
  // hence the floor of 0.
  return {std::max(0, w - kGap), h};
}

QSize StatusRow::minimumSizeHint() const { return {0, sizeHint().height()}; }

void StatusRow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  placePanes();
}

void StatusRow::paintEvent(QPaintEvent*) {
  // Each pane in the frame the style gives a status bar's items.
  QPainter p(this);
  QStyleOption opt;
  opt.initFrom(this);
  for (const StatusPane* pane : panes_) {
    if (!pane->isVisible()) continue;
    // The row draws each frame one pixel outside its pane, in the gap, where the pane does not
    // cover it.
    opt.rect = pane->geometry().adjusted(-1, -1, 1, 1);
    style()->drawPrimitive(QStyle::PE_FrameStatusBarItem, &opt, &p, pane);
  }
}

ProgressPane::ProgressPane(QWidget* parent) : StatusPane(4175, 300, parent) {
  // Room for the progress bar on any screen.
  setKeptWidth(100);
}

void ProgressPane::showBar() {
  barMode_ = true;
  percent_ = 0;
  // Off the UI thread only the state is stored, and the bar appears with a later paint. The call
  // is qualified because repaint(int) hides the base class's version.
  if (platform::isUiThread()) QWidget::repaint();
}

void ProgressPane::repaint(int percent) {
  percent_ = percent;
  if (platform::isUiThread()) {
    QWidget::repaint();
    return;
  }
  // From the worker thread: one queued update at a time.
  if (!updatePosted_.exchange(true)) {
    // Calls made while an update is pending only store their percentage, which the paint reads
    // when it runs. The flag is cleared before update(), so a later value can post again.
    QMetaObject::invokeMethod(
        this,
        [this] {
          updatePosted_ = false;
          update();
        },
        Qt::QueuedConnection);
  }
}

void ProgressPane::setPaneText(const QString& text) {
  barMode_ = false;
  showText(text);
  // showText() returns early for an unchanged text, so this update is what removes the bar in that
  // case.
  update();
}

void ProgressPane::paintEvent(QPaintEvent* e) {
  if (!barMode_) {
    StatusPane::paintEvent(e);
    return;
  }
  barPaints_++;
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  // 3 pixels per percent; a pane the row made narrower than 300 pixels holds the whole bar at
  // 100 percent all the same.
  const int full = std::min(300, width());
  // At a width of 200, 45 percent fills 200 * 45 / 100 = 90 pixels.
  p.fillRect(QRect(0, 0, full * percent_.load() / 100, height()), QColor(0, 0, 255));
}
