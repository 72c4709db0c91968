/*
 * Answers the image window's menu and key commands by id. A lookup searches the rows registered at
 * run time first, then the window's own table, then the six tables returned by the functions
 * declared below, and the first match wins, so a registered row overrides a built-in one with the
 * same id. Running a row makes its id the current command and calls its operation or its handler
 * inside a thread scope; an exception refreshes the window and travels on to the caller.
 */
#include <iterator>
#include <span>
#include <vector>

#include "app/commandframe.h"
#include "app/imagewnd.h"

// The message-map rows kept beside their handlers.
std::span<const ViewCommand> RoadCommands();      // commandroad.cpp
std::span<const ViewCommand> OpenSaveCommands();  // imagewnd_open.cpp
std::span<const ViewCommand> CSpaceCommands();    // cspace.cpp
std::span<const ViewCommand> HistogramCommands(); // histogramwnd.cpp
std::span<const ViewCommand> BatchCommands();     // batch.cpp
std::span<const ViewCommand> PrintCommands();     // printing.cpp

namespace {

// The window's message map: one row per command id it answers.
const ViewCommand kViewCommands[] = {
    {4068, &CImageWnd::OnAfterFocus, nullptr},
    {4180, &CImageWnd::RunCommandLine, nullptr},
    {4048, &CImageWnd::OnViewingNormal, &CImageWnd::OnUpdateViewingNormal},
    {4028, &CImageWnd::OnSizedToFit, &CImageWnd::OnUpdateSizedToFit},
    {4083, &CImageWnd::OnShowCombined, nullptr},
    {4084, &CImageWnd::OnShowDifference, nullptr},
    {4057, &CImageWnd::OnToggleNormalView, nullptr},
    {4098, &CImageWnd::OnShowBottomThroughMask, nullptr},
    {4036, &CImageWnd::OnShowMasked, nullptr},
    {4049, &CImageWnd::OnShowUnmasked, nullptr},
    {4356, &CImageWnd::OnShowAlpha, nullptr},
    // Input.
    {4003, &CImageWnd::OnImageInfo, nullptr},
    {4004, &CImageWnd::OnHome, nullptr},
    {4022, &CImageWnd::OnEnter, nullptr},
    {4038, &CImageWnd::OnCrop, nullptr},
    {4064, &CImageWnd::OnPaintMode, nullptr},
    {4065, &CImageWnd::OnIncreaseCursorRadius, nullptr},
    {4066, &CImageWnd::OnDecreaseCursorRadius, nullptr},
    {4071, &CImageWnd::OnQueuePoint<0>, &CImageWnd::OnUpdateQueuePoint},
    {4072, &CImageWnd::OnQueuePoint<1>, &CImageWnd::OnUpdateQueuePoint},
    {4073, &CImageWnd::OnQueuePoint<2>, &CImageWnd::OnUpdateQueuePoint},
    {4074, &CImageWnd::OnQueuePoint<3>, &CImageWnd::OnUpdateQueuePoint},
    {4075, &CImageWnd::OnQueuePoint<4>, &CImageWnd::OnUpdateQueuePoint},
    // Options and housekeeping.
    {4027, &CImageWnd::OnFullScreen, nullptr},
    {4042, &CImageWnd::OnAutoQuery, nullptr},
    {4142, &CImageWnd::OnAutoMenu, nullptr},
    {4311, &CImageWnd::OnUseSimd, nullptr},
    {4331, &CImageWnd::OnUseMultithreading, nullptr},
    {4223, &CImageWnd::OnAwakenMonitor, nullptr},
    {4224, &CImageWnd::OnMonitorSleep, nullptr},
    {4358, &CImageWnd::OnAutomaticBackup, nullptr},
    {4105, &CImageWnd::OnSoundNotification, nullptr},
    {4133, &CImageWnd::OnSetOtherDefaults, nullptr},
    {4123, &CImageWnd::OnDeleteLastStep, nullptr},
    {4353, &CImageWnd::OnTakeFocus, nullptr},
    // Scratch slots, undo, clipboard and float planes.
    {4357, &CImageWnd::OnUndo, nullptr},
    {4112, &CImageWnd::OnStoreSlot<1>, nullptr},
    {4150, &CImageWnd::OnStoreSlot<2>, nullptr},
    {4257, &CImageWnd::OnStoreSlot<3>, nullptr},
    {4259, &CImageWnd::OnStoreSlot<4>, nullptr},
    {4261, &CImageWnd::OnStoreSlot<5>, nullptr},
    {4263, &CImageWnd::OnStoreSlot<6>, nullptr},
    {4265, &CImageWnd::OnStoreSlot<7>, nullptr},
    {4267, &CImageWnd::OnStoreSlot<8>, nullptr},
    {4269, &CImageWnd::OnStoreSlot<9>, nullptr},
    {4113, &CImageWnd::OnRecallSlot<1>, nullptr},
    {4151, &CImageWnd::OnRecallSlot<2>, nullptr},
    {4258, &CImageWnd::OnRecallSlot<3>, nullptr},
    {4260, &CImageWnd::OnRecallSlot<4>, nullptr},
    {4262, &CImageWnd::OnRecallSlot<5>, nullptr},
    {4264, &CImageWnd::OnRecallSlot<6>, nullptr},
    {4266, &CImageWnd::OnRecallSlot<7>, nullptr},
    {4268, &CImageWnd::OnRecallSlot<8>, nullptr},
    {4270, &CImageWnd::OnRecallSlot<9>, nullptr},
    {4187, &CImageWnd::OnAddSlot<1>, nullptr},
    {4188, &CImageWnd::OnAddSlot<2>, nullptr},
    {4185, &CImageWnd::OnSubtractSlot<1>, nullptr},
    {4186, &CImageWnd::OnSubtractSlot<2>, nullptr},
    {4337, &CImageWnd::OnStoreMask, nullptr},
    {4338, &CImageWnd::OnRecallMask, nullptr},
    {4271, &CImageWnd::OnDeleteScratchFiles, nullptr},
    {4359, &CImageWnd::OnClipboard, nullptr},
    {4165, &CImageWnd::OnDestroyFloatBuffersKey, nullptr},
    {4167, &CImageWnd::OnDestroyFloatBuffers, nullptr},
    {4220, &CImageWnd::OnCreateFloatBuffer, nullptr},
    {4166, &CImageWnd::OnNoFloatBuffersOnRead, nullptr},
    {4033, &CImageWnd::OnMoveToRecycleBin, nullptr},
};

// Rows added at start-up by the operation commands (and by tests).
std::vector<ViewCommand>& registeredCommands() {
  // Built on the first call, so registration also works from another source's static initialiser,
  // whatever order those run in.
  static std::vector<ViewCommand> rows;
  return rows;
}

}  // namespace

// Returns the address of the row itself, not of a copy, or null when no table holds the id. For
// 4038 that is the OnCrop row, unless a registered row claims the id.
const ViewCommand* CImageWnd::FindCommand(int id) {
  for (const auto& c : registeredCommands()) {
    if (c.id == id) return &c;
  }
  // The braced list needs one element type, hence the explicit span around the array. All the
  // table functions are called before the first row is compared, even when the id is in the
  // window's own table.
  for (std::span<const ViewCommand> table : {std::span<const ViewCommand>(kViewCommands), RoadCommands(),
                                             OpenSaveCommands(), CSpaceCommands(),
                                             HistogramCommands(), BatchCommands(), PrintCommands()}) {
    for (const auto& c : table) {
      if (c.id == id) return &c;
    }
  }
  return nullptr;
}

// Copies the rows, so the caller's array may go away afterwards. A count of zero changes nothing.
void CImageWnd::RegisterCommands(const ViewCommand* rows, int count) {
  auto& r = registeredCommands();
  for (int i = 0; i < count; ++i) {
    bool replaced = false;
    for (auto& c : r) {
      if (c.id == rows[i].id) {
        // Overwriting in place keeps one row per id and leaves pointers from FindCommand valid;
        // they then see the new row.
        c = rows[i];
        replaced = true;
      }
    }
    // Appending may move the vector's storage, so a pointer to a registered row must not be kept
    // across a registration.
    if (!replaced) r.push_back(rows[i]);
  }
}

void CImageWnd::RunViewCommand(const ViewCommand& c) {
  // Kept so that a command run from inside another one makes the outer id current again when it
  // returns.
  int previous = m_currentCommand;
  m_currentCommand = c.id;
  // An undo copy of an earlier command is not this command's image before it.
  m_undoCopyTaken = false;
  try {
    // Declared inside the try block, so the scope has already ended when the catch block refreshes
    // the window.
    CommandThreadScope command(this);
    // An operation takes precedence over a handler; a row with neither does nothing.
    if (c.operation) {
      RunOperation(*c.operation);
    } else if (c.handler) {
      (this->*c.handler)();
    }
  } catch (...) {
    RefreshAfterFailure();
    throw;
  }
  m_currentCommand = previous;
}
