#pragma once
// The road of a menu item, an accelerator or a posted command to its handler: the active
// child frame's image window first, then the main frame, then the application. A command
// whose state is disabled is dropped; ids that nobody handles are disabled.

#include <new>

#include "app/imagewnd.h"

class CChildFrame;

enum class CommandTarget { None, View, Frame, App };

// Who answers the id with this active frame (null: no image window).
CommandTarget RouteOf(int id, CChildFrame* active);

// The state of the id's menu item or key: its update handler's answer, or enabled when some
// handler answers it and disabled otherwise.
CmdUI CommandState(int id, CChildFrame* active);

// Runs the command when its state is enabled; false when it was dropped. Failures thrown by the
// handler are shown here (out of memory, thrown texts); a cancel ends the command quietly.
bool ExecuteCommand(int id, CChildFrame* active);

// Runs a handler with the failures caught and shown as ExecuteCommand does.
template <class F>
void RunGuarded(F&& f);

void ShowCommandFailure(const char* text);

template <class F>
void RunGuarded(F&& f) {
  try {
    f();
  } catch (bool) {
  } catch (const std::bad_alloc&) {
    ShowCommandFailure("Out of memory.");
  } catch (const char* text) {
    ShowCommandFailure(text);
  }
}
