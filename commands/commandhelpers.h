#pragma once
// What the handlers of the image window's commands share: the layers, selection and colours they
// read, the frame's steps that the handlers with steps of their own repeat, and the registration
// of a file's message-map rows.

#include <cstddef>
#include <string>
#include <vector>

#include "app/commandframe.h"
#include "app/imagewnd.h"
#include "numeric/color.h"

using OpKind = OperationSpec::Kind;
// The context an operation runs with, as the handler tables take it.
using Ctx = const OperationContext&;
using OperationFn = void (*)(CImageWnd&, Ctx);
using OpF3 = OperationSpec::F3Form;
constexpr int kNoPage = OperationSpec::kNoPage;

// A command without parameters that runs from the menu and as F2 and F3 alike.
inline OperationSpec Immediate(int id, OperationFn run) { return {.id = id, .f3 = OpF3::SameAsF2, .run = run}; }

inline bool HasPixels(const layer& l) { return l.count > 0; }
// The window's two layer objects have one width and height.
inline bool SameSize(const CImageWnd& w) {
  return w.m_topLayer.width == w.m_bottomLayer.width && w.m_topLayer.height == w.m_bottomLayer.height;
}

// The Conditional Operations setting.
bool Conditional();
// The paint stroke's region while one of the top layer's size is being painted, else null.
bitmask* StrokeSelection(CImageWnd& w);
color4 PickedColor(const CImageWnd& w);
// The colour of queue entry k (0 the newest).
color4 QueueColor(const CImageWnd& w, int k);

// A program step's copy of a parameter block: recorded into the step being recorded, or taken
// back from the step being run. Only for commands run as F2 or F3.
void RecordOrReplayBlock(std::size_t offset, std::size_t size);
// The steps before a run-after-the-page command runs: as F2 or F3 the block is recorded or
// replayed; from the menu the page is shown (none for kNoPage), and with the Ctrl-assign flag the
// command becomes the F2 operation instead. True when the command is to run now.
bool StepsBeforeRun(CImageWnd& w, int id, int page, int row, std::size_t offset, std::size_t size);

// The top layer gets a clear mask of its size when it has none, shown as "Mask( On)".
void CreateClearMask(CImageWnd& w);

// Runs an operation that may be stopped by Ctrl+Break: a cancel leaves a black top layer (its
// undo copy holds the image; CImageWnd::BlackenAfterCancel) unless keepPlanes. False when it was
// cancelled.
template <class F>
bool RunCancellable(CImageWnd& w, F&& f, bool keepPlanes = false) {
  try {
    f();
  } catch (bool) {
    if (!keepPlanes) w.BlackenAfterCancel();
    return false;
  }
  return true;
}

// The paths a multi-selection file dialog returned, as its name buffer of `limit` bytes would
// hold them: the folder, a zero, each name and a zero, and a last zero (one path: the path, a zero
// and a last zero). False for a selection the buffer cannot hold, which the dialog refuses.
bool FitsNameBuffer(const std::vector<std::string>& paths, long long limit);

// 0 when n is a power of two from 2 to 262,144 (a size the inverse FFT takes), else 1.
int CheckFftSize(int n);

// The search radius of the elastic alignments, stored as a float, in whole pixels (truncated;
// a value beyond the int range, as a settings file may hold, is held at its end, NaN is 0).
int WholePixels(float radius);

// The operation of an id in a file's table, null when it has none.
template <std::size_t N>
const OperationSpec* FindOperation(const OperationSpec (&operations)[N], int id) {
  for (const OperationSpec& op : operations)
    if (op.id == id) return &op;
  return nullptr;
}

// Adds a file's rows to the window's message map, once at start-up: a row for every operation
// that the frame runs, then the rows of the handlers with steps of their own (a row of an id
// already present replaces it).
template <std::size_t N>
bool RegisterRows(const OperationSpec (&operations)[N]) {
  std::vector<ViewCommand> rows;
  for (const OperationSpec& op : operations) rows.push_back({op.id, nullptr, nullptr, &op});
  CImageWnd::RegisterCommands(rows.data(), static_cast<int>(rows.size()));
  return true;
}
template <std::size_t N, std::size_t M>
bool RegisterRows(const OperationSpec (&operations)[N], const ViewCommand (&own)[M]) {
  RegisterRows(operations);
  CImageWnd::RegisterCommands(own, static_cast<int>(M));
  return true;
}
