#pragma once
// A main frame with a recording host around image windows that hold small synthetic pictures,
// in a temporary program folder with fake platform services.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/hosts.h"
#include "app/imagewnd.h"
#include "app/inputstate.h"
#include "app/mainframe.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "platform/testing/fake_services.h"
#include "tests/support/test_hooks.h"

namespace viqtest {

class RecordingFrameHost : public FrameHost {
 public:
  std::string panes[6];
  MenuCaptions captions;
  int captionUpdates = 0;
  std::vector<int> openedMenus;
  std::vector<bool> fullScreen;
  int waitCursors = 0;
  std::function<void()> onShowNow;
  void setPaneText(int pane, const std::string& text) override { panes[pane] = text; }
  void invalidateStatusBar() override {}
  void beginWaitCursor() override { waitCursors++; }
  void endWaitCursor() override { waitCursors--; }
  void showNow() override {
    if (onShowNow) onShowNow();
  }
  bool createChildWindow(bool) override { return false; }
  void hideMain() override {}
  void showMainMaximized() override {}
  void postCloseMain() override {}
  void invalidate() override {}
  void refreshMenus() override {}
  void showAbout() override {}
  void arrangeWindows(int) override {}
  void setMenuCaptions(const MenuCaptions& c) override {
    captions = c;
    captionUpdates++;
  }
  void openMenu(int menuId) override { openedMenus.push_back(menuId); }
  void setFullScreen(bool on) override { fullScreen.push_back(on); }
};

class RecordingWindowHost : public WindowHost {
 public:
  int invalidations = 0, cursorUpdates = 0, focusTaken = 0;
  std::vector<int> posted;
  void invalidate() override { invalidations++; }
  void setCaption(const std::string&) override {}
  void updateCursor() override { cursorUpdates++; }
  void postCommand(int id) override { posted.push_back(id); }
  void closeFrame() override {}
  int clientWidth() const override { return 0; }
  int clientHeight() const override { return 0; }
  void takeFocus() override { focusTaken++; }
};

// Gives the window's top layer a w x h picture in a colour space (RGB with all three channels
// by default): pixel (x, y) holds 10x + y, 100 + y and 7 + x in planes 0 to 2 (and 200 in
// plane 3), and renders its display image.
inline void SetPicture(CImageWnd& w, int width, int height, unsigned code = 16 | 7) {
  w.m_topLayer = layer(width, height, code);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int i = x + y * width;
      w.m_topLayer.planes[0].x[i] = 10.0f * x + y;
      w.m_topLayer.planes[1].x[i] = 100.0f + y;
      w.m_topLayer.planes[2].x[i] = 7.0f + x;
      if (w.m_topLayer.channels == 4) w.m_topLayer.planes[3].x[i] = 200.0f;
    }
  }
  ASSERT_TRUE(w.RefreshAfterOperation(false, false, false));
}

// The window point of an image pixel while the picture sits unscrolled at the window's origin
// (as it does before the first paint).
inline int WindowX(int x) { return x; }
inline int WindowY(const CImageWnd& w, int y) { return w.m_topDisplay->height() - 1 - y; }

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    theSettings = settings();
    frame = std::make_unique<CMainFrame>(&frameHost, folder.path());
    window = std::make_unique<CImageWnd>();
    window->SetHost(&windowHost);
  }
  void TearDown() override {
    window.reset();
    frame.reset();
    theSettings = settings();
    ctrlAssign = shiftHeld = f2Running = f3Running = false;
    leftButtonDown = rightDrag = middleStroke = numPadToggle = menuClickPending = false;
    ctrlVariant = shiftVariant = recording = false;
    workerBusy = false;
    batchMode = false;
    strokeRunner = nullptr;
  }
  CImageWnd& w() { return *window; }

  TempProgramFolder folder;
  platform::testing::FakeServices services;
  RecordingFrameHost frameHost;
  RecordingWindowHost windowHost;
  std::unique_ptr<CMainFrame> frame;
  std::unique_ptr<CImageWnd> window;
};

}  // namespace viqtest
