#include "app/imagewnd.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/mainframe.h"
#include "app/programfolder.h"
#include "app/settingsaccess.h"
#include "app/shellstate.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "numeric/simd.h"
#include "platform/api/keys.h"
#include "platform/api/services.h"
#include "platform/api/ui.h"
#include "platform/api/uithread.h"
#include "platform/core/clock.h"
#include "platform/core/folder.h"
#include "resources/resources.h"

std::thread* workerThread = nullptr;

namespace {

FrameHost* frameHost() { return theMainFrame ? theMainFrame->host() : nullptr; }

// Thread priorities of the settings (Win32 values) as nice increments of the worker thread.
void applyWorkerPriority(std::int32_t priority);

}  // namespace

std::string ElapsedTimeText(std::int64_t milliseconds) {
  float d = static_cast<float>(static_cast<double>(milliseconds) * 0.001);
  float m = d * 0.016666668f;
  float h = m * 0.016666668f;
  float days = h * 0.041666668f;
  return FormatText("%.2f secs, %.2f mins., %.2f hrs., %.2f days", d, m, h, days);
}

// ---- the command of each thread, and its wait for the program folder ----

namespace {

thread_local CImageWnd* commandWindow = nullptr;

// The window whose command on the UI thread waits with the user's input open (a save waiting for
// another save of its file); null when none does.
CImageWnd* inputOpenWindow = nullptr;

// The status text while a command waits for the program folder or for another save, put where
// the running command's own texts go; the text it replaced comes back when the wait is over (for
// a save, as soon as its turn at the file comes, while it writes), and the time waited is taken
// off the command's elapsed time (for a save, all but its work in its turn: a dialog that stays
// open after the turn is not the save's time). A wait that lets the user work on, on the UI
// thread, opens the input there as while a command runs on the worker thread (the commands' rules
// then see the program busy: most menu items open greyed, the window's own keys and clicks do
// nothing), so that the menus open and the window or the program can be closed, which stops the
// wait.
class WindowFolderWait : public FolderWaitDisplay {
 public:
  void waitBegins(const std::string& text, bool inputOpen) override {
    CImageWnd* w = commandWindow;
    Wait& wait = wait_;
    wait.inputOpen = inputOpen && platform::isUiThread();
    if (wait.inputOpen) {
      wait.busyBefore = workerBusy.exchange(true);
      wait.outerWindow = inputOpenWindow;
      inputOpenWindow = w;
      platform::openInputDuringWait(true);
      if (w && w->Host()) w->Host()->updateCursor();
    }
    if (!w) return;
    auto shown = std::make_shared<Shown>();
    shown->window = w;
    shown->replaced = platform::onUi([w, &text] {
      std::string before = w->m_statusText;
      w->m_statusText = text;
      return before;
    });
    wait.shown = shown;
    {
      std::lock_guard<std::mutex> lock(shownLock_);
      shown_.emplace_back(std::this_thread::get_id(), std::move(shown));
    }
    w->UpdateMenuAndStatus();
  }
  void waitEnds(std::int64_t waitedMs) override {
    CImageWnd* w = commandWindow;
    Wait& wait = wait_;  // this thread's: the lambda may run on another
    if (wait.inputOpen) {
      platform::openInputDuringWait(false);
      inputOpenWindow = wait.outerWindow;
      workerBusy = wait.busyBefore;
      if (w && w->Host()) w->Host()->updateCursor();
    }
    if (!w || !wait.shown) return;
    {
      std::lock_guard<std::mutex> lock(shownLock_);
      shown_.erase(std::find_if(shown_.begin(), shown_.end(), [&](const auto& s) { return s.second == wait.shown; }));
    }
    // The time from the turn to the end of the save's work in it went to the command itself; the
    // time after it (the pump running a dialog opened meanwhile) did not.
    if (const std::int64_t turnAt = wait.shown->turnAt) {
      const std::int64_t doneAt = wait.shown->doneAt;
      waitedMs -= (doneAt ? doneAt : platform::steadyMs()) - turnAt;
    }
    w->m_startClock += std::max<std::int64_t>(waitedMs, 0);
    const std::shared_ptr<Shown> shown = std::move(wait.shown);
    platform::onUi([&shown] {
      shown->over = true;
      shown->window->m_statusText = shown->replaced;
    });
    w->UpdateMenuAndStatus();
  }
  void turnCame(std::thread::id waiter) override {
    const std::shared_ptr<Shown> shown = shownFor(waiter);
    if (!shown) return;
    shown->turnAt = platform::steadyMs();
    // Posted, never waited for: the UI thread may be the waiting one, in a dialog's loop, which
    // runs it. The window lives until its command has ended, and the wait with it.
    platform::postUi([shown] {
      if (shown->over) return;
      shown->window->m_statusText = shown->replaced;
      shown->window->UpdateMenuAndStatus();
    });
  }
  void turnDone(std::thread::id waiter) override {
    if (const std::shared_ptr<Shown> shown = shownFor(waiter)) shown->doneAt = platform::steadyMs();
  }

 private:
  // What one wait shows in its window. `over` and the texts are the UI thread's.
  struct Shown {
    CImageWnd* window = nullptr;
    std::string replaced;
    bool over = false;
    std::atomic<std::int64_t> turnAt{0};  // when a save's turn came (steadyMs); 0: not yet
    std::atomic<std::int64_t> doneAt{0};  // when its work in the turn was over; 0: not yet
  };
  struct Wait {
    bool inputOpen = false;
    bool busyBefore = false;
    CImageWnd* outerWindow = nullptr;
    std::shared_ptr<Shown> shown;
  };
  // Of the waiting thread's wait (each thread waits for one hold at a time).
  static thread_local Wait wait_;
  // The waits shown now, by their waiting thread, for the turns that come on other threads.
  std::mutex shownLock_;
  std::vector<std::pair<std::thread::id, std::shared_ptr<Shown>>> shown_;

  // What the wait of the thread `waiter` shows; null when it shows nothing.
  std::shared_ptr<Shown> shownFor(std::thread::id waiter) {
    std::lock_guard<std::mutex> lock(shownLock_);
    const auto found = std::find_if(shown_.begin(), shown_.end(), [&](const auto& s) { return s.first == waiter; });
    return found == shown_.end() ? nullptr : found->second;
  }
};

thread_local WindowFolderWait::Wait WindowFolderWait::wait_;
WindowFolderWait windowFolderWait;
[[maybe_unused]] const bool kFolderWaitShown = (SetFolderWaitDisplay(&windowFolderWait), true);

}  // namespace

CommandThreadScope::CommandThreadScope(CImageWnd* window) : outer_(commandWindow) { commandWindow = window; }
CommandThreadScope::~CommandThreadScope() { commandWindow = outer_; }

// ---- busy scope ----

busyscope::busyscope(std::int64_t* startClock, CImageWnd* window) {
  if (batchMode) return;
  if (FrameHost* h = frameHost()) {
    // Before the command's work (an undo copy of a large picture first, which can take seconds):
    // the wait cursor shows, and the page the user just confirmed is gone from the screen.
    platform::onUi([h] {
      h->beginWaitCursor();
      h->showNow();
    });
    waitCursor_ = true;
  }
  if (window && SettingsFlag(so::kMonitorSleep)) {
    platform::clock().sleepMs(1000);
    platform::monitor().sleep();
  }
  *startClock = platform::clock().ms();
}

busyscope::~busyscope() {
  if (!waitCursor_) return;
  if (FrameHost* h = frameHost()) platform::onUi([h] { h->endWaitCursor(); });
}

// ---- construction ----

void CImageWnd::ApplySimdSetting() {
  useSimd = processorHasSse && processorHasSse2 && SettingsFlag(so::kUseSimd);
}

CImageWnd::CImageWnd() : m_parkedName(NewParkedImageName()) {
  m_f2Operation = m_f3Operation = CurrentRecentOperation();
  m_f2Caption = res::operationName(m_f2Operation);
  for (int i = 0; i < kMaxWindows; ++i) {
    if (!windowTable[i]) {
      windowTable[i] = this;
      m_slot = i;
      break;
    }
  }
  runInWorker = SettingsFlag(so::kUseMultithreading);
  ApplySimdSetting();
}

CImageWnd::~CImageWnd() {
  RemoveProgramFile(m_parkedName);
  m_displayA.destroy();
  m_displayB.destroy();
  if (theMainFrame) theMainFrame->SetStatusPaneTitles();
  if (m_slot >= 0 && windowTable[m_slot] == this) windowTable[m_slot] = nullptr;
}

// ---- refresh ----

void CImageWnd::ReportElapsedTime(bool sound) {
  if (batchMode) return;
  m_endClock = platform::clock().ms();
  m_timeText = ElapsedTimeText(m_endClock - m_startClock);
  platform::onUi([this] {
    if (FrameHost* h = frameHost()) h->setPaneText(4, m_timeText);
  });
  if (SettingsFlag(so::kAwakenMonitor)) platform::monitor().wake();
  if (SettingsFlag(so::kSound) && sound) platform::sound().playAsync("viq.wav");
}

bool CImageWnd::EnsureTopDisplay(int width, int height) {
  platform::Surface24& d = *m_topDisplay;
  if (!d.isNull() && d.width() == width && d.height() == height) return true;
  d.destroy();
  if (width <= 0 || height <= 0) return true;
  if (!d.create(width, height)) {
    platform::ui().message(kFailedToCreateBitmap, platform::kProgramName, platform::Icon::Error);
    return false;
  }
  return true;
}

void CImageWnd::DestroyDisplayImage() { m_topDisplay->destroy(); }

void CImageWnd::InvalidateAndClearKeys() {
  ctrlAssign = false;
  f2Running = false;
  f3Running = false;
  displayBusy = false;
  platform::onUi([this] {
    if (m_host) m_host->invalidate();
  });
}

// ---- focus and the command line ----

void CImageWnd::OnSetFocus() {
  ctrlAssign = false;
  shiftHeld = false;
  if (workerBusy) return;
  m_f2Operation = m_f3Operation = CurrentRecentOperation();
  m_f2Caption = res::operationName(m_f2Operation);
  if (m_host) m_host->postCommand(4068);
}

void CImageWnd::OnAfterFocus() {
  RunCommandLine();
  UpdateHistogramIfVisible();
  if (m_host) m_host->setCaption(m_titleText);
  UpdateMenuAndStatus();
}

namespace {
bool commandLinePending = true;
bool commandLineFailed = false;
// A command line whose F2 operation runs on the worker thread: its output is saved when the
// thread has ended.
bool commandLineSaveWaits = false;

// A run that nobody answers (no display) goes on with its boxes answered at once, counted for
// the exit status 2: from here on the run has done what it was started for.
void keepGoingUnanswered() {
  if (platform::unattended() == platform::Unattended::EndRun) platform::setUnattended(platform::Unattended::NoWait);
}

// A name of the command line that names no file: a relative one given when the folder the program
// was started in cannot be told (removed before the start). Null when every name names its file.
const char* nameWithoutStartFolder() {
  for (int i = 1; i < commandLineCount; ++i)
    if (platform::relativeWithoutStartFolder(commandLineArgs[i])) return commandLineArgs[i];
  return nullptr;
}
}  // namespace

void ResetCommandLine() {
  commandLinePending = true;
  commandLineFailed = false;
  commandLineSaveWaits = false;
}

void DecideCommandLineAnswers(bool display) {
  const bool names = commandLineCount == 2 || commandLineCount == 3;
  platform::setUnattended(names && !display ? platform::Unattended::EndRun : platform::Unattended::Off);
}

bool RefuseCommandLine(bool display) {
  if (display || commandLineCount <= 3) return false;
  std::fprintf(stderr,
               "Viqworks takes at most two names: an image to open, and a name to save it as after the F2 "
               "operation (%d were given; quote a name that holds spaces)\n",
               commandLineCount - 1);
  std::fflush(stderr);
  return true;
}

int CommandLineExitStatus() {
  if (commandLineFailed) return 1;
  return platform::unansweredCalls() > 0 ? 2 : 0;
}

void CImageWnd::RunCommandLine() {
  if (!commandLinePending) return;
  commandLinePending = false;
  FrameHost* h = frameHost();
  // Without a display (boxes end the run) nobody sees the window.
  const bool unattended = platform::unattended() == platform::Unattended::EndRun;
  // Such a name is refused before anything is read or written, as cp refuses it; without a
  // display the message ends the run.
  if (const char* name = nameWithoutStartFolder(); name && (commandLineCount == 2 || commandLineCount == 3)) {
    commandLineFailed = commandLineCount == 3;
    platform::messageBox(
        FormatText("%s: the folder Viqworks was started in no longer exists; give the name with its full path", name));
    return;
  }
  if (commandLineCount == 2) {
    const bool failed = OpenImagePath(commandLineArgs[1], 0, 1);
    if (!failed) m_hasFile = true;
    // Without a display the run only tells whether the image opens, and ends.
    if (unattended) {
      commandLineFailed = failed;
      keepGoingUnanswered();
      if (h) h->postCloseMain();
    }
  } else if (commandLineCount == 3) {
    // Open, run the F2 operation, save and close, without showing the main window; a failure
    // shows the window again and the program stays open (without a display, the failure's
    // message has already ended the program).
    if (h) h->hideMain();
    if (OpenImagePath(commandLineArgs[1], 0, 1)) {
      commandLineFailed = true;
      if (h) h->showMainMaximized();
      return;
    }
    RunF2Operation();
    // A request to end the program cut the operation short: what it left is not the output, and
    // the program closes without it, as when the operation ran on the worker thread.
    if (platform::endRequested()) return;
    // An F2 operation that handed its work to the worker thread (Batch Operation, the F2 and F3
    // commands) is still running: the save waits for the thread's end, and a message meanwhile
    // still ends an unattended run before anything is written.
    if (workerThread) {
      commandLineSaveWaits = true;
      return;
    }
    SaveCommandLineOutput();
  }
}

void CImageWnd::SaveCommandLineOutput() {
  FrameHost* h = frameHost();
  if (SaveImagePath(commandLineArgs[2], -1)) {
    commandLineFailed = true;
    if (h) h->showMainMaximized();
    return;
  }
  // The output is written: a message from here on (the settings file that cannot be written
  // as the program ends) no longer ends an unattended run; it goes to standard error and the
  // run ends normally, with status 2.
  keepGoingUnanswered();
  if (h) h->postCloseMain();
  m_hasFile = true;
}

// ---- worker thread ----

namespace {

CImageWnd* workerWindow = nullptr;
// True on the worker thread (not on a thread whose work ran there for want of one).
thread_local bool onWorkerThread = false;

void applyWorkerPriority(std::int32_t priority) {
  int nice = 0;
  switch (priority) {
    case 15: nice = -10; break;
    case 2: nice = -5; break;
    case 1: nice = -2; break;
    case -1: nice = 5; break;
    case -2: nice = 10; break;
    case -15: {
      sched_param p{};
      pthread_setschedparam(pthread_self(), SCHED_IDLE, &p);
      return;
    }
    default: return;
  }
  // Raising the priority needs a privilege; without it the thread keeps the normal one.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
}

}  // namespace

void CImageWnd::RunInWorkerThread(void (CImageWnd::*body)()) {
  RunInWorkerThread([this, body] { (this->*body)(); });
}

void CImageWnd::RunInWorkerThread(std::function<void()> body) {
  if (workerThread) return;
  m_workerBody = std::move(body);
  platform::clearKeyLatches();
  // Marked busy before the thread starts, so that no second command slips in meanwhile.
  workerBusy = true;
  workerWindow = this;
  try {
    workerThread = new std::thread([this] {
      onWorkerThread = true;
      applyWorkerPriority(SettingsGet<std::int32_t>(so::kThreadPriority));
      WorkerThreadProc(this);
    });
  } catch (const std::system_error&) {
    // No thread can be started (the user's process limit is reached): the work runs here, as
    // with Use Multithreading off, and ends as it does on the worker thread.
    workerWindow = nullptr;
    WorkerThreadProc(this);
  }
}

unsigned CImageWnd::WorkerThreadProc(CImageWnd* w) {
  const bool ownThread = onWorkerThread;
  workerBusy = true;
  platform::postUi([w] {
    if (w->m_host) w->m_host->updateCursor();
  });
  // A body that ends by a throw skipped its refresh: the view and the status bar are brought to
  // what the layer holds before the failure is shown.
  try {
    CommandThreadScope command(w);
    w->m_workerBody();
  } catch (bool) {
    w->RefreshAfterFailure();
  } catch (const std::bad_alloc&) {
    w->RefreshAfterFailure();
    platform::ui().message("Out of memory.", platform::kProgramName, platform::Icon::Error);
  } catch (const char* text) {
    w->RefreshAfterFailure();
    platform::ui().message(text, platform::kProgramName, platform::Icon::Error);
  } catch (...) {
    w->RefreshAfterFailure();
  }
  runInWorker = true;
  workerBusy = false;
  displayBusy = false;
  // The rest runs on the UI thread; the thread object is joined there once this body returns.
  platform::postUi([w, ownThread] {
    // Work that ran on the UI thread had no thread: the worker thread's state may be the next
    // command's already.
    std::thread* t = nullptr;
    if (ownThread) {
      t = workerThread;
      workerThread = nullptr;
      workerWindow = nullptr;
    }
    if (t) {
      t->join();
      delete t;
    }
    if (w->m_closing) {
      if (w->m_host) w->m_host->closeFrame();
      return;
    }
    w->UpdateMenuAndStatus();
    w->InvalidateAndClearKeys();
    if (w->m_host) w->m_host->updateCursor();
    if (commandLineSaveWaits) {
      commandLineSaveWaits = false;
      w->SaveCommandLineOutput();
    }
  });
  return 0;
}

bool CImageWnd::QueryClose() {
  // The window whose command waits on the UI thread with the input open: the close stops the
  // wait as Ctrl+Break does, and comes back once the command has ended.
  if (this == inputOpenWindow) {
    platform::pressBreak();
    if (!m_closing && m_host) m_host->postCommand(res::ID_FILE_CLOSE);
    m_closing = true;
    return false;
  }
  // Only the window whose command runs on the worker thread waits; the operation is asked to
  // stop, and the close is finished when the thread has ended.
  if (!workerThread || workerWindow != this) return true;
  m_closing = true;
  platform::pressBreak();
  return false;
}

bool CImageWnd::RefreshAfterOperation(bool sound, bool menus, bool title) {
  SuspendProgress();
  ReportElapsedTime(sound);
  // The display images are touched on the UI thread only.
  return platform::onUi([&] {
    FitMaskToPlanes();
    if (m_closing) return false;
    if (!RebuildDisplay()) {
      InvalidateAndClearKeys();
      return false;
    }
    InvalidateAndClearKeys();
    if (menus) UpdateMenuAndStatus();
    if (title && m_host) m_host->setCaption(m_titleText);
    return true;
  });
}
