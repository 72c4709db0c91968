/*
 * Shows a modal dialog of sliders whose state lives in a CSlidersDlg; the widgets mirror that
 * object and feed it input. A left mouse release or a key press first goes through QSlider, which
 * moves the handle, and then reaches the logic through runForOwner. That method keeps inOwnerWork_
 * set while the work runs, so input arriving meanwhile is not handed on, and refreshes the title
 * afterwards.
 */
#include "app/qt/sliders.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>

#include "app/commandroute.h"
#include "platform/qt/keymap.h"
#include "platform/qt/keyfilter.h"
#include "platform/qt/qtplatform.h"

namespace {

constexpr int kMargin = 7;
constexpr int kSliderWidth = 320;
// A key the virtual-key table does not name.
constexpr int kVkOther = 0xff;

// The horizontal dialog base unit of a font: the average width of the letters, rounded.
int baseUnitX(const QFont& font) {
  QFontMetrics fm(font);
  // The 52 letters divided by 26 give twice the average width, so adding 1 and halving rounds it:
  // an advance of 390 gives 15, then 8.
  return (fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
}

class QtSlidersHost : public SlidersHost {
 public:
  int runModal(CSlidersDlg& logic) override {
    SlidersDialog dialog(logic, QApplication::activeWindow());
    // The owner window paints its new picture while the dialog waits.
    platform::UiBusyPause pause;
    return platform::execDialog(dialog) == QDialog::Accepted ? 1 : 2;
  }
};

}  // namespace

SlidersHost* qtSlidersHost() {
  static QtSlidersHost host;
  return &host;
}

ParamSliderWidget::ParamSliderWidget(CParamSlider& logic, SlidersDialog* dialog)
    : QSlider(Qt::Horizontal, dialog), logic_(logic), dialog_(dialog) {
  setRange(0, CSlidersDlg::kRange);
  // The scroll messages of the trackbar: the title bar shows the value of the new position.
  connect(this, &QAbstractSlider::actionTriggered, this, [this](int) {
    // Qt emits actionTriggered before value() follows the handle, so the new position must come
    // from sliderPosition().
    dialog_->logic().ShowValue(sliderPosition());
    dialog_->showTitle();
  });
}

void ParamSliderWidget::mouseReleaseEvent(QMouseEvent* e) {
  QSlider::mouseReleaseEvent(e);
  if (e->button() != Qt::LeftButton || dialog_->inOwnerWork()) return;
  const int position = value();
  dialog_->runForOwner([this, position] { logic_.OnLButtonUp(position); });
}

void ParamSliderWidget::keyPressEvent(QKeyEvent* e) {
  QSlider::keyPressEvent(e);
  if (dialog_->inOwnerWork()) return;
  platform::VirtualKey v = platform::virtualKeyOf(*e);
  const int vk = v.vk ? v.vk : kVkOther;
  dialog_->runForOwner([this, vk] { logic_.OnKeyDown(vk); });
}

SlidersDialog::SlidersDialog(CSlidersDlg& logic, QWidget* parent) : QDialog(parent), logic_(logic) {
  setObjectName("dlg138");
  setWindowTitle(QString::fromStdString(logic_.m_title));
  // r: 25 dialog units as a horizontal coordinate.
  rowHeight_ = CSlidersDlg::kRowDialogUnits * baseUnitX(font()) / 4;
  // With a base unit of 7 a row is 25 * 7 / 4 = 43 pixels in integers, so rows start 45 pixels
  // apart.
  const int pitch = rowHeight_ + kRowGap;
  // Sliders past m_count are built too and merely hidden, so sliders_ holds no null entry.
  for (int i = 0; i < CSlidersDlg::kMaxSliders; ++i) {
    auto* s = new ParamSliderWidget(logic_.m_sliders[i], this);
    s->setObjectName(QStringLiteral("ctl%1").arg(CSlidersDlg::kFirstControl + i));
    s->setGeometry(kMargin, kMargin + i * pitch, kSliderWidth, rowHeight_);
    s->setVisible(i < logic_.m_count);
    sliders_[i] = s;
  }
  const int fullHeight = 2 * kMargin + CSlidersDlg::kMaxSliders * pitch;
  setFixedSize(2 * kMargin + kSliderWidth, fullHeight - logic_.ShrinkFor(baseUnitX(font())));
  showState();
  if (logic_.m_restorePosition) move(logic_.m_lastRect.left, logic_.m_lastRect.top);
  if (logic_.m_count > 0) sliders_[0]->setFocus();
}

void SlidersDialog::showState() {
  for (int i = 0; i < logic_.m_count; ++i) {
    // Positions copied from the logic are not user input, so the slider emits no signals while its
    // value is set.
    QSignalBlocker block(sliders_[i]);
    sliders_[i]->setValue(logic_.m_positions[i]);
  }
  showTitle();
}

void SlidersDialog::showTitle() {
  // An empty caption leaves the title that is already showing.
  if (!logic_.m_caption.empty()) setWindowTitle(QString::fromStdString(logic_.m_caption));
}

void SlidersDialog::runForOwner(const std::function<void()>& f) {
  inOwnerWork_ = true;
  {
    // The owner's work holds the windows' paint as any command does.
    platform::UiBusy busy;
    RunGuarded(f);
  }
  inOwnerWork_ = false;
  showTitle();
}

void SlidersDialog::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::RightButton || inOwnerWork_) {
    QDialog::mousePressEvent(e);
    return;
  }
  runForOwner([this] { logic_.OnRButtonDown(); });
  // runForOwner refreshes only the title, so positions the logic may have changed are loaded here.
  showState();
}

void SlidersDialog::done(int r) {
  const QRect g = frameGeometry();
  // QRect::right() is left + width - 1, so adding 1 makes the edge exclusive: left 100 and width
  // 334 pass 434. The outer frame is reported because move() also places a window by its frame.
  logic_.OnDestroy({g.left(), g.top(), g.right() + 1, g.bottom() + 1});
  QDialog::done(r);
}
