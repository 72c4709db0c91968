#include "app/qt/statuspanes.h"

#include <QPainter>

#include <algorithm>

#include "platform/api/uithread.h"

#include <QMetaObject>

StatusPane::StatusPane(int id, int width, QWidget* parent) : QLabel(parent), id_(id) {
  setFixedWidth(width);
  setObjectName(QStringLiteral("pane%1").arg(id));
  setFrameShape(QFrame::NoFrame);
}

void StatusPane::fitTexts(const QStringList& texts) {
  const QFontMetrics metrics = fontMetrics();
  int needed = 0;
  for (const QString& t : texts) needed = std::max(needed, metrics.horizontalAdvance(t));
  // The label's own margins and frame take their share of the width.
  const int chrome = width() - contentsRect().width() + 2 * margin() + 4;
  if (needed + chrome > width()) setFixedWidth(needed + chrome);
}

ProgressPane::ProgressPane(QWidget* parent) : StatusPane(4175, 300, parent) {}

void ProgressPane::showBar() {
  barMode_ = true;
  percent_ = 0;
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
  setText(text);
  update();
}

void ProgressPane::paintEvent(QPaintEvent* e) {
  if (!barMode_) {
    QLabel::paintEvent(e);
    return;
  }
  barPaints_++;
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  int w = 3 * percent_.load();
  p.fillRect(QRect(0, 0, w, height()), QColor(0, 0, 255));
}
