#pragma once
// The main window of Viqworks: the menu bar built from the menu resource, the MDI area whose
// background is the settings' frame colour, the six status panes, and the accelerator filter.
// It carries CMainFrame: built first (settings loaded), destroyed last (settings written,
// program folder cleaned).

#include <QIcon>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <array>
#include <map>
#include <memory>
#include <vector>

#include "app/hosts.h"
#include "app/mainframe.h"
#include "resources/resources.h"

class ImageView;
class ChildWindow;
class CChildFrame;
class StatusPane;
class ProgressPane;

// The program's name (string 127): the main window's title, and with a number the title of an
// image window that holds no file.
QString programName();
// The program's icon, shown by the main window, its dialogs and the image windows.
QIcon programIcon();

class MdiClient : public QMdiArea {
  Q_OBJECT
 public:
  using QMdiArea::QMdiArea;

 protected:
  void paintEvent(QPaintEvent* e) override;
};

class MainWindow : public QMainWindow, public FrameHost {
  Q_OBJECT
 public:
  explicit MainWindow(const std::string& programFolder);
  ~MainWindow() override;

  // Runs a command from the menu, a key or a posted event, for the given frame (null: the
  // active one). False when it was dropped.
  bool executeFor(int id, CChildFrame* frame);
  bool execute(int id) { return executeFor(id, nullptr); }

  CChildFrame* activeFrame() const;
  MdiClient* mdi() const { return mdi_; }
  QMenu* popup(res::MenuId id) const { return popups_[id]; }
  // Every action of a command id (an id can have more than one item).
  std::vector<QAction*> actionsFor(int id) const;
  ProgressPane* progressPane() const { return progress_; }
  QString paneText(int pane) const;
  // Runs the update handlers of a popup's items (done before it opens).
  void updateMenu(QMenu* menu);
  void childDestroyed(ImageView* view);
  // Before an active image window closes: the window that was active before it becomes active.
  void activatePreviousOf(QMdiSubWindow* closing);
  // The window has accepted a close (the program then ends through its shut-down).
  bool closed() const { return closed_; }

 Q_SIGNALS:
  // Emitted when the window accepts its close: the program ends, whether the window was shown
  // or hidden (the command line hides it, and closing a hidden window ends no event loop).
  void mainClosed();

 public:

  // FrameHost
  void setPaneText(int pane, const std::string& text) override;
  void invalidateStatusBar() override;
  void beginWaitCursor() override;
  void endWaitCursor() override;
  void showNow() override;
  bool createChildWindow(bool maximized) override;
  void hideMain() override;
  void showMainMaximized() override;
  void postCloseMain() override;
  void invalidate() override;
  void refreshMenus() override;
  void showAbout() override;
  void arrangeWindows(int id) override;
  // Lines the minimised windows up along the bottom of the client area; the part of the area
  // above their rows.
  QRect arrangeIcons();
  void setMenuCaptions(const MenuCaptions& captions) override;
  void openMenu(int menuId) override;
  void setFullScreen(bool on) override;
  bool showsStatusOf(const CImageWnd& w) const override;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void buildMenus();
  void buildStatusBar();
  void fillWindowMenu(QMenu* menu);
  bool acceleratorFor(QKeyEvent* k, int* id) const;
  // The k-th place of a cascade in the area: where the k-th new normal window opens.
  static QRect cascadePlace(const QWidget* child, const QRect& area, int k);
  // Automatic popdown: a move of the mouse over a title of the menu bar opens that menu.
  void popDownOnHover(const QPoint& pos);
  // Runs once the events being handled are done: the title named after the active image
  // window, and the icons of the minimised windows above the others.
  void scheduleWindowUpdate();
  void updateTitle();
  void raiseIcons();

  bool windowUpdatePending_ = false;
  bool settingTitle_ = false;

  std::unique_ptr<CMainFrame> frame_;
  MdiClient* mdi_ = nullptr;
  std::array<QMenu*, res::MenuCount> popups_{};
  std::multimap<int, QAction*> actions_;
  std::array<StatusPane*, 6> panes_{};
  ProgressPane* progress_ = nullptr;
  int waitCursors_ = 0;
  bool closePending_ = false;
  bool closed_ = false;
  std::vector<QAction*> windowListActions_;
  // Full screen: what is put back on leaving it.
  QByteArray savedGeometry_;
  bool statusBarWasShown_ = true;
  QPointer<QMdiSubWindow> fullScreenChild_;
  bool childWasMaximized_ = false;
  QRect childGeometry_;
};
