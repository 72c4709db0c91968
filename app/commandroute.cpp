/*
 * Decides who answers a command id, works out whether the id is enabled and checked, and runs it.
 * RouteOf is the one decision both CommandState and ExecuteCommand depend on, so a menu item's
 * state and its execution agree on the target. ExecuteCommand asks for the state first, drops a
 * disabled id, and only then routes again and calls the handler inside RunGuarded.
 */
#include "app/commandroute.h"

#include "app/childframe.h"
#include "app/mainframe.h"
#include "app/viqapp.h"
#include "platform/api/ui.h"
#include "resources/resources.h"

namespace {

// The main frame's own commands.
bool frameHandles(int id, CChildFrame* active) {
  // An id added here also needs its own case in runFrameCommand; without one it reaches the
  // default there and is passed to arrangeWindows.
  switch (id) {
    case 4041: case 4043: case 4132: case 4143: case 4144: case 4148: case 4154: case 4158: case 4179:
    case res::ID_WINDOW_ARRANGE: case res::ID_WINDOW_CASCADE: case res::ID_WINDOW_TILE_HORZ:
      return true;
    case res::ID_FILE_CLOSE:
      return active != nullptr;
    default:
      return false;
  }
}

bool appHandles(int id) {
  return id == res::ID_FILE_NEW || id == res::ID_APP_ABOUT || id == res::ID_APP_EXIT;
}

void runFrameCommand(int id, CChildFrame* active) {
  CMainFrame* f = theMainFrame;
  if (!f) return;
  switch (id) {
    case 4041: f->OnProperties(); break;
    case 4043: f->OnSetPropertiesToDefault(); break;
    case 4132: f->OnLegalDisclaimer(); break;
    case 4143: f->OnHomePage(); break;
    case 4144: f->OnOnlineManual(); break;
    case 4148: break;  // the Space key does nothing
    case 4154: f->OnScrollLock(); break;
    case 4158: f->OnMemoryStatus(); break;
    case 4179: f->OnMaxDibSize(); break;
    case res::ID_FILE_CLOSE:
      if (active && active->m_wndView.Host()) active->m_wndView.Host()->closeFrame();
      break;
    default:
      if (f->host()) f->host()->arrangeWindows(id);
      // Each window given a new size wrote its own image's size into the status bar: the
      // active window's status comes back.
      if (active) active->m_wndView.UpdateMenuAndStatus();
      break;
  }
}

void runAppCommand(int id) {
  switch (id) {
    case res::ID_FILE_NEW: theApp.OnFileNew(); break;
    case res::ID_APP_ABOUT:
      if (theMainFrame && theMainFrame->host()) theMainFrame->host()->showAbout();
      break;
    case res::ID_APP_EXIT:
      if (theMainFrame && theMainFrame->host()) theMainFrame->host()->postCloseMain();
      break;
    default: break;
  }
}

}  // namespace

void ShowCommandFailure(const char* text) {
  platform::ui().message(text, platform::kProgramName, platform::Icon::Error);
}

CommandTarget RouteOf(int id, CChildFrame* active) {
  // The view comes first, so it wins an id that the frame or application also knows. A closing
  // window is passed over, and an id only it knows then ends as None and is disabled.
  if (active && !active->m_wndView.Closing() && CImageWnd::FindCommand(id)) return CommandTarget::View;
  if (frameHandles(id, active)) return CommandTarget::Frame;
  if (appHandles(id)) return CommandTarget::App;
  return CommandTarget::None;
}

CmdUI CommandState(int id, CChildFrame* active) {
  CmdUI ui;
  ui.id = id;
  switch (RouteOf(id, active)) {
    case CommandTarget::View: {
      const ViewCommand* c = CImageWnd::FindCommand(id);
      // A command with its own updater bypasses the rule table; the others get their state from
      // ApplyStateRule.
      if (c->update) {
        (active->m_wndView.*(c->update))(ui);
      } else {
        active->m_wndView.ApplyStateRule(ui);
      }
      break;
    }
    case CommandTarget::Frame:
      if (id == 4154 && theMainFrame) ui.SetCheck(theMainFrame->ScrollLockChecked());
      break;
    case CommandTarget::App:
      break;
    case CommandTarget::None:
      ui.Enable(false);
      break;
  }
  return ui;
}

bool ExecuteCommand(int id, CChildFrame* active) {
  CmdUI state = CommandState(id, active);
  if (!state.enabled) return false;
  RunGuarded([&] {
    switch (RouteOf(id, active)) {
      case CommandTarget::View:
        // RouteOf returns View only for a non-null active frame and a found id, so both
        // dereferences hold.
        active->m_wndView.RunViewCommand(*CImageWnd::FindCommand(id));
        break;
      case CommandTarget::Frame:
        runFrameCommand(id, active);
        break;
      case CommandTarget::App:
        runAppCommand(id);
        break;
      case CommandTarget::None:
        break;
    }
  });
  // True means the command was not dropped, not that it succeeded: a failure caught by RunGuarded
  // also ends here.
  return true;
}
