#pragma once
// The window fixture with the image window inside a child frame, so that commands take the
// route of menus and keys: the command state first, a disabled command dropped.

#include <memory>

#include "app/childframe.h"
#include "app/commandroad.h"
#include "app/commandroute.h"
#include "tests/app/window_fixture.h"

namespace viqtest {

class ChildFixture : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    window.reset();
    child = std::make_unique<CChildFrame>();
    child->m_wndView.SetHost(&windowHost);
  }
  void TearDown() override {
    child.reset();
    programRunning = false;
    WindowFixture::TearDown();
  }
  CImageWnd& w() { return child->m_wndView; }
  // Runs a command as the menu or its key would; false when its state dropped it.
  bool run(int id) { return ExecuteCommand(id, child.get()); }
  CmdUI state(int id) { return CommandState(id, child.get()); }

  std::unique_ptr<CChildFrame> child;
};

}  // namespace viqtest
