#include "app/qt/imageview.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "app/qt/mainwindow.h"
#include "app/shellstate.h"
#include "platform/qt/keymap.h"
#include "resources/resources.h"
#include "platform/qt/keyfilter.h"
#include "platform/qt/qtplatform.h"

CommandEvent::CommandEvent(int id) : QEvent(static_cast<QEvent::Type>(platform::commandEventType())), id_(id) {}

void QtPaintTarget::present(const platform::Surface24& back) {
  platform::drawSurface(p_, back, QRect(0, 0, back.width(), back.height()), false);
}

void QtPaintTarget::stretch(const platform::Surface24& image, int x, int y, int w, int h, bool halftone) {
  platform::drawSurface(p_, image, QRect(x, y, w, h), halftone);
}

void QtPaintTarget::stretchInto(platform::Surface24& into, const platform::Surface24& image, int x, int y, int w,
                                int h, bool halftone) {
  if (into.isNull()) return;
  // Painted in place: the view over the surface's own block.
  QImage dst(into.bits(), into.width(), into.height(), into.stride(), QImage::Format_BGR888);
  QPainter p(&dst);
  // Qt sees the bottom-up surface upside down: flip it back, so the stretch lands upright where
  // it lands in the window.
  p.translate(0, into.height());
  p.scale(1, -1);
  platform::drawSurface(p, image, QRect(x, y, w, h), halftone);
}

ImageView::ImageView(MainWindow* main, QWidget* parent)
    : QWidget(parent), main_(main), frame_(std::make_unique<CChildFrame>()) {
  // Untitled windows are numbered in the order they were made, as untitled documents are.
  static int untitledCount = 0;
  untitled_ = programName() + QString::number(++untitledCount);
  setObjectName("ImageView");
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  frame_->m_wndView.SetHost(this);
}

ImageView::~ImageView() {
  frame_->m_wndView.SetHost(nullptr);
  frame_.reset();
  if (main_) main_->childDestroyed(this);
}

QMdiSubWindow* ImageView::subWindow() const {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* s = qobject_cast<QMdiSubWindow*>(w)) return s;
  }
  return nullptr;
}

void ImageView::invalidate() { update(); }

void ImageView::setCaption(const std::string& text) {
  // A window without a file or description keeps its untitled name.
  if (QMdiSubWindow* s = subWindow()) s->setWindowTitle(text.empty() ? untitled_ : QString::fromStdString(text));
}

void ImageView::updateCursor() {
  switch (wnd().OnSetCursor()) {
    // The brush is drawn by the window's paint, so that it can invert what lies under it.
    case CImageWnd::CursorShape::Brush: setCursor(Qt::BlankCursor); break;
    case CImageWnd::CursorShape::Wait: setCursor(Qt::WaitCursor); break;
    case CImageWnd::CursorShape::SizeAll: setCursor(Qt::SizeAllCursor); break;
    case CImageWnd::CursorShape::Arrow: setCursor(Qt::ArrowCursor); break;
  }
}

void ImageView::takeFocus() { setFocus(Qt::OtherFocusReason); }

void ImageView::repaintNow() {
  // The layers are whole between the files of a batch or a sequence: paint them now.
  platform::UiBusyPause pause;
  repaint();
}

void ImageView::postCommand(int id) { QCoreApplication::postEvent(this, new CommandEvent(id)); }

void ImageView::closeFrame() {
  if (QMdiSubWindow* s = subWindow()) {
    QMetaObject::invokeMethod(s, &QWidget::close, Qt::QueuedConnection);
  }
}

bool ImageView::event(QEvent* e) {
  if (e->type() == platform::commandEventType()) {
    if (main_) main_->executeFor(static_cast<CommandEvent*>(e)->id(), &frame());
    return true;
  }
  return QWidget::event(e);
}

void ImageView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QtPaintTarget target(p);
  // While a command runs on this thread the layers may be half changed.
  if (platform::paintsHeld()) {
    wnd().OnPaintHeld(target, width(), height());
    return;
  }
  wnd().OnPaint(target, width(), height());
}

void ImageView::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  // Opening a menu takes no focus from the window in the program's terms.
  if (e->reason() == Qt::PopupFocusReason || e->reason() == Qt::MenuBarFocusReason) return;
  frame().OnSetFocus();
}

void ImageView::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  if (e->reason() == Qt::PopupFocusReason || e->reason() == Qt::MenuBarFocusReason) return;
  wnd().OnKillFocus();
}

void ImageView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  wnd().OnSize();
}

namespace {

// A key the accelerator table does not name.
constexpr int kVkOther = 0xff;

}  // namespace

void ImageView::keyPressEvent(QKeyEvent* e) {
  platform::VirtualKey v = platform::virtualKeyOf(*e);
  wnd().OnKeyDown(v.vk ? v.vk : kVkOther);
}

void ImageView::keyReleaseEvent(QKeyEvent* e) {
  if (e->isAutoRepeat()) return;
  platform::VirtualKey v = platform::virtualKeyOf(*e);
  if (v.vk) wnd().OnKeyUp(v.vk);
}

void ImageView::mousePressEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  switch (e->button()) {
    case Qt::LeftButton: wnd().OnLButtonDown(p.x(), p.y()); break;
    case Qt::RightButton: wnd().OnRButtonDown(p.x(), p.y()); break;
    case Qt::MiddleButton: wnd().OnMButtonDown(p.x(), p.y()); break;
    default: break;
  }
  updateCursor();
}

void ImageView::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  // A held Ctrl or Shift keeps repeating its key-down on the program's home platform, so a
  // stroke or rubber band released with it held sees it held, whatever came in between.
  if (e->button() == Qt::RightButton || e->button() == Qt::MiddleButton) {
    if (e->modifiers() & Qt::ControlModifier) wnd().OnKeyDown(res::VK_CONTROL);
    if (e->modifiers() & Qt::ShiftModifier) wnd().OnKeyDown(res::VK_SHIFT);
  }
  switch (e->button()) {
    case Qt::LeftButton: wnd().OnLButtonUp(); break;
    case Qt::RightButton: wnd().OnRButtonUp(p.x(), p.y()); break;
    case Qt::MiddleButton: wnd().OnMButtonUp(); break;
    default: break;
  }
  updateCursor();
}

void ImageView::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  wnd().OnMouseMove(p.x(), p.y());
}

void ImageView::wheelEvent(QWheelEvent* e) {
  wnd().OnMouseWheel(e->angleDelta().y(), (e->buttons() & Qt::MiddleButton) != 0);
  e->accept();
}

void ImageView::leaveEvent(QEvent* e) {
  QWidget::leaveEvent(e);
  wnd().OnMouseLeave();
}

void ImageView::mouseDoubleClickEvent(QMouseEvent*) {}

ChildWindow::ChildWindow(MainWindow* main, QWidget* parent) : QMdiSubWindow(parent), main_(main) {
  setAttribute(Qt::WA_DeleteOnClose);
  view_ = new ImageView(main, this);
  setWidget(view_);
  setWindowIcon(programIcon());
  view_->setCaption(std::string());
}

void ChildWindow::closeEvent(QCloseEvent* e) {
  // Closed or hidden until its command has stopped, the window hands the activation back.
  main_->activatePreviousOf(this);
  if (!view_->wnd().QueryClose()) {
    // The command running for this window stops first; the close finishes when it has.
    e->ignore();
    hide();
    return;
  }
  QMdiSubWindow::closeEvent(e);
}
