#pragma once
// The widget of one image window. It owns the child frame with its CImageWnd and hands paint,
// focus, keys and commands to it.

#include <QEvent>
#include <QMdiSubWindow>
#include <QWidget>
#include <memory>

#include "app/childframe.h"
#include "platform/api/surface24.h"

class MainWindow;
class QPainter;

// Paint of a window drawn with a painter: the composed client area and stretched display images.
class QtPaintTarget : public PaintTarget {
 public:
  explicit QtPaintTarget(QPainter& p) : p_(p) {}
  void present(const platform::Surface24& back) override;
  void stretch(const platform::Surface24& image, int x, int y, int w, int h, bool halftone) override;
  void stretchInto(platform::Surface24& into, const platform::Surface24& image, int x, int y, int w, int h,
                   bool halftone) override;

 private:
  QPainter& p_;
};

// A command a window posts to itself; it runs later through the command route.
class CommandEvent : public QEvent {
 public:
  explicit CommandEvent(int id);
  int id() const { return id_; }
  QEvent* clone() const override { return new CommandEvent(id_); }

 private:
  int id_;
};

class ImageView : public QWidget, public WindowHost {
  Q_OBJECT
 public:
  ImageView(MainWindow* main, QWidget* parent = nullptr);
  ~ImageView() override;

  CChildFrame& frame() { return *frame_; }
  // The main window is going away: no more calls to it.
  void detachMain() { main_ = nullptr; }
  CImageWnd& wnd() { return frame_->m_wndView; }
  QMdiSubWindow* subWindow() const;

  // WindowHost
  void invalidate() override;
  void setCaption(const std::string& text) override;
  void updateCursor() override;
  void postCommand(int id) override;
  void closeFrame() override;
  int clientWidth() const override { return width(); }
  int clientHeight() const override { return height(); }
  void takeFocus() override;
  void repaintNow() override;

  // The last picture composed for the window (shown again while a command runs).
  const platform::Surface24& backBuffer() const { return back_; }

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  MainWindow* main_;
  std::unique_ptr<CChildFrame> frame_;
  platform::Surface24 back_;
  QString untitled_;
};

// The MDI child that carries an ImageView. Its close waits while the window's command runs on
// the worker thread.
class ChildWindow : public QMdiSubWindow {
  Q_OBJECT
 public:
  ChildWindow(MainWindow* main, QWidget* parent = nullptr);
  ImageView* view() const { return view_; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  MainWindow* main_;
  ImageView* view_;
};
