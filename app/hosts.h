#pragma once
// What the shell's logic asks of its windows. The Qt widgets implement these; tests use fakes.
// Every call is made on the user-interface thread.

#include <string>

class CChildFrame;

// The main window: status panes, cursor, child windows, menus.
class FrameHost {
 public:
  virtual ~FrameHost() = default;
  virtual void setPaneText(int pane, const std::string& text) = 0;
  virtual void invalidateStatusBar() = 0;
  virtual void beginWaitCursor() = 0;
  virtual void endWaitCursor() = 0;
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
};
