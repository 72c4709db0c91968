#pragma once
// The frame that every operation command runs in: whether it runs at all, the program step's
// parameter block (recorded or replayed), the parameter query, Ctrl-assignment as the F2
// operation, the restart on the worker thread, the busy scope, the undo copy, the operation
// itself, cancel and out of memory, and the refresh. An operation command is one OperationSpec; its handler is
// CImageWnd::RunOperation with it.

#include <cstddef>
#include <functional>

#include "numeric/bitmask.h"

class CImageWnd;

// What the operation is run with.
struct OperationContext {
  bitmask* selection = nullptr;  // the paint stroke's region, or null for the whole image
  bool conditional = false;      // the Conditional Operations setting
  bool inverse = false;          // run as F3 by an operation with an inverse form
  float value = 0;               // a key pair's value: its forward (F2) or inverse (F3) form
  // The operation clears it to end the command without the refresh (commands that change no
  // pixels, or a check of the operation's own that fails after the undo copy).
  mutable bool refresh = true;
};

// When a key pair does nothing.
enum class KeySkip {
  None,
  ZeroValue,               // c = 0: nothing, from the menu too
  NonPositiveValue,        // c <= 0: nothing, from the menu too
  InverseOfZeroAfterUndo,  // F3 with c = 0: the undo copy is made, nothing else
  InverseOfOne,            // F3 with a forward value of 1: nothing at all, not even the undo copy
};

// The value c of a "Set F2/F3" command with an inverse: the f32 at `field` within its block,
// run through its forward form as F2 and its inverse form as F3 (Ctrl and Shift scale it).
// A running program's step gives c from its slot; the settings keep their own value.
struct KeyPair {
  std::size_t field = 0;
  bool recordFieldOnly = false;  // records c alone, at its place, instead of the whole block
  float (*forward)(float c) = nullptr;
  float (*inverse)(float c) = nullptr;
  KeySkip skip = KeySkip::None;
  bool keepReplayed = false;     // a running program's value is also written into the settings
};

struct OperationSpec {
  // Page codes of the Properties query; kNoPage: the command asks nothing.
  static constexpr int kNoPage = -1000;

  enum class Kind {
    Run,       // runs from the menu and as F2/F3
    SetF2,     // from the menu only becomes the F2 operation; runs through F2 and F3
    MaskEdit,  // changes only a selection mask: no busy scope, undo copy or refresh
    ViewRoll,  // rolls the view: wait cursor, the operation, the display rendered again
  };
  enum class F3Form {
    None,     // F3 does nothing
    Inverse,  // F3 runs the inverse form
    SameAsF2, // F3 runs it exactly as F2 does
    MenuPath, // F3 takes the menu path (page, Ctrl-assignment, worker thread) and records nothing
  };

  int id = 0;
  Kind kind = Kind::Run;
  int page = kNoPage;
  int row = 1;
  // The parameter block in the settings record that a program step records and replays.
  std::size_t blockOffset = 0;
  std::size_t blockSize = 0;
  // Long commands restart themselves on the worker thread with Use Multithreading.
  bool isLong = false;
  F3Form f3 = F3Form::None;
  bool undo = true;
  // The top layer's float planes are needed (the kernel and kernel-file commands do without).
  bool needsPlanes = true;
  // A further condition for running at all, tested after the planes.
  std::function<bool(CImageWnd&)> ready;
  // Further pages or choices of a command chosen from the menu, asked after its page and before
  // the Ctrl-assignment; false ends the command.
  std::function<bool(CImageWnd&)> moreQuery;
  // A check or a choice of the command's own (with its message or dialog) made on every path
  // just before the run; false ends the command without busy scope or undo copy.
  std::function<bool(CImageWnd&)> beforeRun;
  // The operation; a cancel thrown by the progress functions is caught by the frame.
  std::function<void(CImageWnd&, const OperationContext&)> run;
  // SetF2 with a value and its inverse.
  const KeyPair* keys = nullptr;
  // A cancel (Ctrl+Break) sets every plane of the top layer to 0, so the user sees a black
  // image and the undo copy holds the old one; operations that do not change the planes in
  // place keep them.
  bool keepPlanesOnCancel = false;
  // Out of memory goes to the command route, which reports it (no refresh); the commands that
  // build layers of a new size recover instead (CImageWnd::RecoverFromOutOfMemory).
  bool recoverFromOutOfMemory = false;
};
