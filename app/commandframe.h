#pragma once
// The frame that every operation command runs in: whether it runs at all, the program step's
// parameter block (recorded or replayed), the parameter query, Ctrl-assignment as the F2
// operation, the restart on the worker thread, the busy scope, the undo copy, the operation
// itself and the refresh. An operation command is one OperationSpec; its handler is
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
};

struct OperationSpec {
  // Page codes of the Properties query; kNoPage: the command asks nothing.
  static constexpr int kNoPage = -1000;

  enum class Kind {
    Run,    // runs from the menu and as F2/F3
    SetF2,  // from the menu only becomes the F2 operation; runs through F2 and F3
  };
  enum class F3Form {
    None,     // F3 does nothing
    Inverse,  // F3 runs the inverse form
    SameAsF2, // F3 runs it exactly as F2 does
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
  // A further condition for running at all (the top layer's float planes are always needed).
  std::function<bool(CImageWnd&)> ready;
  // The operation; a cancel thrown by the progress functions is caught by the frame.
  std::function<void(CImageWnd&, const OperationContext&)> run;
};
