#pragma once
// What the shell's logic asks of its windows. The Qt widgets implement these; tests use fakes.
// Every call is made on the user-interface thread.

#include <string>

class CChildFrame;
class CImageWnd;

// The titles of the top-level menus that follow the active window's state. With `condOn` clear
// the Cond menu shows the red "Cond(Off)" picture in place of a text.
struct MenuCaptions {
  std::string layer = "Layer(Off)";
  std::string mask = "Mask(Off)";
  std::string paint = "Paint(Off)";
  bool condOn = true;
  std::string autoQuery = "AutoQ( On)";
  std::string operation = "NoOp";  // the recent-operation menu: the current F2 operation
};

// The main window: status panes, cursor, child windows, menus.
class FrameHost {
 public:
  virtual ~FrameHost() = default;
  virtual void setPaneText(int pane, const std::string& text) = 0;
  virtual void invalidateStatusBar() = 0;
  virtual void beginWaitCursor() = 0;
  virtual void endWaitCursor() = 0;
  // Brings the screen up to date at once: the cursor, and what a dialog that just closed
  // uncovered, are shown although the command that follows holds the user-interface thread.
  virtual void showNow() {}
  // Creates one more child frame with its image window; false when it cannot be made.
  virtual bool createChildWindow(bool maximized) = 0;
  virtual void hideMain() = 0;
  virtual void showMainMaximized() = 0;
  // Posts a close request to the main window (the program ends through its normal shut-down).
  virtual void postCloseMain() = 0;
  virtual void invalidate() = 0;
  // Rebuilds menu titles, checks and states from the active window.
  virtual void refreshMenus() = 0;
  virtual void showAbout() = 0;
  // Cascade, tile or arrange the child windows (the class library's window commands).
  virtual void arrangeWindows(int id) = 0;
  // Rewrites the titles of the Layer, Mask, Paint, Cond, AutoQ and recent-operation menus.
  virtual void setMenuCaptions(const MenuCaptions&) {}
  // Opens a top-level menu (res::MenuId) as a click on its title would.
  virtual void openMenu(int) {}
  // Full screen: the main window without menu, status bar and frames, and back.
  virtual void setFullScreen(bool) {}
  // Whether the menu titles and status panes are this image window's to write: those of the
  // active window, or of any while none is active.
  virtual bool showsStatusOf(const CImageWnd&) const { return true; }
};

// The widget of one image window and its child frame.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual void invalidate() = 0;
  virtual void setCaption(const std::string& text) = 0;
  virtual void updateCursor() = 0;
  // Posts a command to this window; it arrives later through the command route.
  virtual void postCommand(int id) = 0;
  // Closes the child frame (used to finish a close that waited for the worker thread).
  virtual void closeFrame() = 0;
  virtual int clientWidth() const = 0;
  virtual int clientHeight() const = 0;
  // Gives the window the keyboard focus.
  virtual void takeFocus() {}
  // Paints the window now, also while a command runs (batches and sequences show each file).
  virtual void repaintNow() { invalidate(); }
};
