// The command road: dispatch through the command table, the current operation and the recent
// list, the parameter query, the F2/F3 keys with their variants, F4 and F10, and the program
// recorder with its files.

#include "app/commandroad.h"

#include <cmath>
#include <functional>
#include <span>

#include "app/commandtable.h"
#include "app/imagewnd.h"
#include "app/properties.h"
#include "app/settingsaccess.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "numeric/progress.h"
#include "platform/api/keys.h"
#include "platform/api/services.h"
#include "platform/api/ui.h"
#include "resources/resources.h"

std::atomic<bool> ctrlVariant{false};
std::atomic<bool> shiftVariant{false};
std::atomic<bool> recording{false};
std::atomic<bool> programRunning{false};
std::atomic<int> programStep{0};
std::atomic<bool> reopenDialog{false};
std::unique_ptr<settings> settingsSnapshot;

float ScaleByModifier(float c) {
  if (ctrlVariant) return c * 0.1f;
  if (shiftVariant) return c * 10.0f;
  return c;
}

float PowByModifier(float c) {
  if (ctrlVariant) return std::pow(c, 0.1f);
  if (shiftVariant) return std::pow(c, 10.0f);
  return c;
}

float PowByModifierInverse(float c) {
  if (ctrlVariant) return std::pow(c, 10.0f);
  if (shiftVariant) return std::pow(c, 0.1f);
  return c;
}

namespace {

constexpr int kRunProgram = 4121;
constexpr int kMaskByEdgeDetection = 4110;
constexpr int kMaskByColor = 4076;
constexpr int kFirstRecentItem = 4276;

program& prog() { return theSettings.prog; }

bool hasPlanes(const CImageWnd& w) { return w.m_top->count > 0; }

// A flag held for the length of a call. A program, the F2/F3 keys and F4 can name one another
// (a program file or a settings file may hold any id), so each refuses to start inside itself.
class Reentry {
 public:
  explicit Reentry(bool& flag) : flag_(flag), entered_(!flag) { flag_ = true; }
  ~Reentry() {
    if (entered_) flag_ = false;
  }
  bool entered() const { return entered_; }

 private:
  bool& flag_;
  bool entered_;
};

thread_local bool inFunctionKey = false;
thread_local bool inProgramRun = false;
thread_local bool inReopen = false;

// The window's rows of the message map.
const ViewCommand kRoadCommands[] = {
    {4018, &CImageWnd::OnF2, nullptr},
    {4019, &CImageWnd::OnF3, nullptr},
    {4115, &CImageWnd::OnCtrlF2, nullptr},
    {4114, &CImageWnd::OnShiftF2, nullptr},
    {4117, &CImageWnd::OnCtrlF3, nullptr},
    {4116, &CImageWnd::OnShiftF3, nullptr},
    {4272, &CImageWnd::OnReopenDialog, nullptr},
    {4301, &CImageWnd::OnCancelCtrl, nullptr},
    {4135, &CImageWnd::OnPriorOperation, nullptr},
    {4134, &CImageWnd::OnNextOperation, nullptr},
    {4120, &CImageWnd::OnRecordProgram, nullptr},
    {4121, &CImageWnd::OnRunProgram, nullptr},
    {4129, &CImageWnd::OnSaveProgram, nullptr},
    {4130, &CImageWnd::OnLoadProgram, nullptr},
    {4302, &CImageWnd::OnDeleteCheckedOp, nullptr},
    {4305, &CImageWnd::OnDeleteAllOps, nullptr},
    {4043, &CImageWnd::OnSetPropertiesToDefault, nullptr},
    {4352, &CImageWnd::OnDestroyPcaMatrices, nullptr},
#define RECENT(n) {kFirstRecentItem + (n), &CImageWnd::OnRecentOperation, &CImageWnd::OnUpdateRecentOperation},
    RECENT(0) RECENT(1) RECENT(2) RECENT(3) RECENT(4) RECENT(5) RECENT(6) RECENT(7) RECENT(8) RECENT(9)
    RECENT(10) RECENT(11) RECENT(12) RECENT(13) RECENT(14) RECENT(15) RECENT(16) RECENT(17) RECENT(18)
    RECENT(19) RECENT(20) RECENT(21) RECENT(22) RECENT(23) RECENT(24)
#undef RECENT
};

}  // namespace

std::span<const ViewCommand> RoadCommands() { return kRoadCommands; }

// ---- dispatch and the current operation ----

void CImageWnd::DispatchCommand(int id) {
  if (const ViewCommand* c = HandlerForCommand(id)) RunViewCommand(*c);
}

const char* CImageWnd::OperationName(int id) { return res::operationName(id); }

void CImageWnd::SetCurrentOperation(int id, bool moveToFront) {
  shiftHeld = false;
  ctrlAssign = false;
  m_f2Operation = m_f3Operation = id;
  m_f2Caption = OperationName(id);
  if (moveToFront) {
    settings& s = theSettings;
    int n = s.recentCount();
    int last = -1;
    for (int i = 0; i < n; ++i) {
      if (s.recentAt(i) == id) last = i;
    }
    if (last >= 0) {
      s.recentIndex = last;
    } else {
      for (int i = n - 1; i > 0; --i) s.setRecentAt(i, s.recentAt(i - 1));
      s.setRecentAt(0, id);
      s.recentIndex = 0;
    }
  }
  UpdateMenuAndStatus();
}

int CImageWnd::QueryParameters(int page, int row, int force) {
  bool saved = ctrlAssign;
  int result = CPropertiesDlg().DoModalAtPage(page, row, force);
  ctrlAssign = result == 1 ? saved : false;
  return result;
}

// ---- F2 and F3 ----

namespace {

void runAsFunctionKey(CImageWnd& w, bool inverse) {
  Reentry guard(inFunctionKey);
  if (!guard.entered()) return;
  f2Running = !inverse;
  f3Running = inverse;
  int id = inverse ? w.m_f3Operation : w.m_f2Operation;
  if (recording && id != kRunProgram) {
    program& p = prog();
    if (p.stepCount >= program::kStepLimit || p.stepCount < 0 || p.stepCount >= p.stepLimit) {
      platform::ui().message(FormatText("Number of operations (%d) has been exceeded", p.stepLimit),
                             "No Longer Recording", platform::Icon::None);
      // Offers to stop recording; the operation still runs once, unrecorded.
      w.OnRecordProgram();
      f2Running = !inverse;
      f3Running = inverse;
      w.DispatchCommand(id);
      f2Running = false;
      f3Running = false;
      return;
    }
    if (p.stepCount > 0 && (id == kMaskByEdgeDetection || id == kMaskByColor) && p.commandIds[p.stepCount - 1] == id) {
      // Repeated mask clicks replace the previous step.
      p.stepCount--;
    }
    progstep step;
    step.commandId = id;
    step.f3 = inverse ? 1 : 0;
    step.shift = shiftVariant ? 1 : 0;
    step.ctrl = ctrlVariant ? 1 : 0;
    const char* ending = shiftVariant ? (inverse ? " (Shift+F3)" : " (Shift+F2)")
                         : ctrlVariant ? (inverse ? " (Ctl+F3)" : " (Ctl+F2)")
                                       : (inverse ? " (F3)" : " (F2)");
    step.name = w.m_f2Caption + ending;
    p.setStep(p.stepCount, step);
    w.DispatchCommand(id);
    p.stepCount++;
    shiftVariant = false;
    ctrlVariant = false;
  } else {
    w.DispatchCommand(id);
  }
  // A handler that did not run (no image, no handler) leaves no F2/F3 state behind for the
  // next command.
  f2Running = false;
  f3Running = false;
}

// F2, F3 and their Ctrl and Shift forms, from a key or the menu: on the worker thread with Use
// Multithreading, else here. Nothing while a command runs: one on the worker thread, or a save
// that waits for another save of its file with the window usable meanwhile, which must write the
// picture as it was when the save was asked for.
void startFunctionKey(CImageWnd& w, std::function<void()> body) {
  if (workerBusy) return;
  if (runInWorker) {
    w.RunInWorkerThread(std::move(body));
  } else {
    body();
  }
}

}  // namespace

void CImageWnd::RunF2Operation() { runAsFunctionKey(*this, false); }

void CImageWnd::RunF3Operation() { runAsFunctionKey(*this, true); }

void CImageWnd::OnF2() { startFunctionKey(*this, [this] { RunF2Operation(); }); }

void CImageWnd::OnF3() { startFunctionKey(*this, [this] { RunF3Operation(); }); }

namespace {

// Ctrl+F2, Shift+F2, Ctrl+F3 and Shift+F3: the F2 or F3 operation with one variant flag.
void runVariant(CImageWnd& w, bool inverse, bool ctrl) {
  if (!hasPlanes(w)) return;
  auto body = [&w, inverse, ctrl] {
    if (ctrl) {
      ctrlAssign = false;
      ctrlVariant = true;
    } else {
      shiftHeld = false;
      shiftVariant = true;
    }
    if (inverse) {
      w.RunF3Operation();
    } else {
      w.RunF2Operation();
    }
    (ctrl ? ctrlVariant : shiftVariant) = false;
  };
  startFunctionKey(w, body);
}

}  // namespace

void CImageWnd::OnCtrlF2() { runVariant(*this, false, true); }
void CImageWnd::OnShiftF2() { runVariant(*this, false, false); }
void CImageWnd::OnCtrlF3() { runVariant(*this, true, true); }
void CImageWnd::OnShiftF3() { runVariant(*this, true, false); }

void CImageWnd::OnReopenDialog() {
  if (workerBusy) return;
  Reentry guard(inReopen);
  if (!guard.entered()) return;
  int id = CurrentRecentOperation();
  if (id == kRunProgram) return;
  std::uint8_t autoQuery = theSettings.autoQuery;
  theSettings.autoQuery = 1;
  ctrlAssign = true;
  reopenDialog = true;
  DispatchCommand(id);
  theSettings.autoQuery = autoQuery;
  reopenDialog = false;
}

void CImageWnd::OnCancelCtrl() { ctrlAssign = false; }

// ---- the recent-operation list ----

void CImageWnd::OnPriorOperation() {
  if (workerBusy) return;
  settings& s = theSettings;
  int n = s.recentCount();
  if (n <= 0) return;
  s.recentIndex = std::min(s.recentCurrent() + 1, n - 1);
  SetCurrentOperation(s.recentAt(s.recentIndex), false);
}

void CImageWnd::OnNextOperation() {
  if (workerBusy) return;
  settings& s = theSettings;
  if (s.recentCount() <= 0) return;
  s.recentIndex = std::max(s.recentCurrent() - 1, 0);
  SetCurrentOperation(s.recentAt(s.recentIndex), false);
}

void CImageWnd::OnRecentOperation() {
  int n = m_currentCommand - kFirstRecentItem;
  settings& s = theSettings;
  if (n < 0 || n >= s.recentCount()) return;
  s.recentIndex = n;
  m_f2Operation = m_f3Operation = s.recentAt(n);
  m_f2Caption = OperationName(m_f2Operation);
  UpdateMenuAndStatus();
}

void CImageWnd::OnUpdateRecentOperation(CmdUI& ui) {
  int n = ui.id - kFirstRecentItem;
  ui.SetText(FormatText("%2d. %s", n + 1, OperationName(theSettings.recentAt(n))));
  ui.SetCheck(n == theSettings.recentCurrent());
}

void CImageWnd::OnDeleteCheckedOp() {
  settings& s = theSettings;
  int n = s.recentCount();
  if (n <= 0) return;
  int k = s.recentCurrent();
  for (int i = k; i < n - 1; ++i) s.setRecentAt(i, s.recentAt(i + 1));
  s.setRecentAt(n - 1, program::kNoOp);
  m_f2Operation = m_f3Operation = s.recentAt(k);
  m_f2Caption = OperationName(m_f2Operation);
  UpdateMenuAndStatus();
  // The NoOp popup opens again so that several entries can be deleted in a row; an empty entry
  // (NoOp, or the 0 of a fresh record) ends the run.
  if (m_f2Operation != program::kNoOp && m_f2Operation != 0) PopDownMenu(19);
}

void CImageWnd::OnDeleteAllOps() {
  settings& s = theSettings;
  for (int i = 0; i < settings::kRecentEntries; ++i) s.recentOperations[i] = program::kNoOp;
  s.recentIndex = 0;
  m_f2Operation = m_f3Operation = program::kNoOp;
  m_f2Caption = OperationName(program::kNoOp);
  UpdateMenuAndStatus();
}

void CImageWnd::OnSetPropertiesToDefault() {
  if (ctrlAssign) {
    SetCurrentOperation(4043, true);
    return;
  }
  theSettings.resetToDefaults();
  InvalidateAndClearKeys();
}

// ---- the program recorder ----

void CImageWnd::OnRecordProgram() {
  if (!hasPlanes(*this)) return;
  if (!recording) {
    settingsSnapshot = std::make_unique<settings>(theSettings);
    if (ctrlAssign && prog().isValid()) {
      // Recording continues after the present program's last step.
      ctrlAssign = false;
    } else {
      ctrlAssign = false;
      prog().setDefaults();
    }
    recording = true;
    UpdateMenuAndStatus();
    return;
  }
  if (!settingsSnapshot) return;
  if (QueryParameters(101, 1, 1) != 1) return;
  auto kept = std::make_unique<program>(prog());
  recording = false;
  theSettings = *settingsSnapshot;
  prog() = *kept;
  SetCurrentOperation(kRunProgram, true);
  settingsSnapshot.reset();
}

void CImageWnd::OnRunProgram() {
  // A program has no inverse form: as F3 (or a middle-button stroke) it does nothing.
  if (!hasPlanes(*this) || f3Running) return;
  if (ctrlAssign) {
    SetCurrentOperation(kRunProgram, true);
    return;
  }
  if (prog().stepCount <= 0 || recording) return;
  Reentry guard(inProgramRun);
  if (!guard.entered()) return;

  auto saved = std::make_unique<settings>(theSettings);
  theSettings.soundOnCompletion = 0;
  shiftHeld = false;
  std::string prefix;
  if (!m_statusText.empty() && m_statusText[0] == 'P') prefix = m_statusText + ", ";
  // The bound is read again after each step, and never passes the 32 steps of the record. A
  // program closing at a signal starts no further step.
  for (int i = 0; i < prog().steps() && !platform::endRequested(); ++i) {
    const program& p = prog();
    programStep = i;
    f3Running = p.f3Flags[i] != 0;
    f2Running = p.f3Flags[i] == 0;
    shiftVariant = p.shiftFlags[i] != 0;
    ctrlVariant = p.ctrlFlags[i] != 0;
    programRunning = true;
    m_statusText = prefix + FormatText("Processing step %d of %d", i + 1, p.stepCount);
    UpdateMenuAndStatus();
    DispatchCommand(p.commandIds[i]);
    programRunning = false;
    shiftVariant = false;
    ctrlVariant = false;
  }
  f2Running = false;
  f3Running = false;
  theSettings = *saved;
  m_statusText = prefix + "Finished";
  UpdateMenuAndStatus();
  if (theSettings.soundOnCompletion) platform::sound().playAsync("viq.wav");
}

namespace {

// The program file dialog; the chosen path becomes the window's program path. False when
// cancelled.
bool chooseProgramFile(CImageWnd& w, bool save) {
  platform::FileDialogSpec spec;
  spec.mode = save ? platform::FileDialogSpec::Save : platform::FileDialogSpec::Open;
  spec.filter = kProgramFilter;
  spec.initialPath = w.m_programPath;
  if (save) {
    spec.defaultExt = "VIQ";
    spec.overwritePrompt = true;
  } else {
    spec.mustExist = true;
  }
  std::optional<platform::FileDialogResult> r = platform::ui().fileDialog(spec);
  if (!r || r->paths.empty()) return false;
  w.m_programPath = r->paths[0];
  return true;
}

}  // namespace

void CImageWnd::OnSaveProgram() {
  if (recording) return;
  if (!chooseProgramFile(*this, true)) return;
  if (prog().writeFile(m_programPath)) {
    platform::ui().message("Problem Writing File!", m_programPath, platform::Icon::None);
  }
}

void CImageWnd::OnLoadProgram() {
  if (!chooseProgramFile(*this, false)) return;
  if (prog().readFile(m_programPath)) {
    platform::ui().message("Problem Reading File!", m_programPath, platform::Icon::None);
    return;
  }
  SetCurrentOperation(kRunProgram, true);
  QueryParameters(101, 1, 0);
}
