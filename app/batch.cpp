// The file-list commands of the image window: Batch Operation runs the F2 operation over many
// files and saves each result; Sequential Load steps through a chosen list one file per key
// press; Animate Sequence shows the loaded list as a slide show until Ctrl+Break.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/batch.h"
#include "app/cancelledfiles.h"
#include "app/imagewnd.h"
#include "app/imagewnd_open.h"
#include "app/printing.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "numeric/progress.h"
#include "platform/api/keys.h"
#include "platform/api/services.h"
#include "platform/api/ui.h"
#include "platform/api/uithread.h"

namespace {

constexpr int kPrintImage = 4119;
constexpr int kTileTopIntoBottom = 4228;
constexpr int kRunProgram = 4121;

constexpr const char* kTooFewFiles = "At least two files must be selected.";

// The batch and the sequence each have one open dialog for the life of the program, which
// starts where it was last left.
std::optional<std::string> batchDialogPath;
std::optional<std::string> sequenceDialogPath;

const ViewCommand kBatchCommands[] = {
    {4026, &CImageWnd::OnBatchOperation, nullptr},
    {4029, &CImageWnd::OnSequentialLoad, nullptr},
    {4030, &CImageWnd::OnSequentialLoadNew, nullptr},
    {4161, &CImageWnd::OnSequentialLoadBack, nullptr},
    {4221, &CImageWnd::OnAnimateSequence, nullptr},
};

// The chosen files of a multi-selection open dialog (none when cancelled).
std::optional<std::vector<std::string>> chooseFiles(std::optional<std::string>& lastPath, const std::string& start) {
  platform::FileDialogSpec spec;
  spec.mode = platform::FileDialogSpec::OpenMany;
  spec.filter = theSettings.fileParams.noFloatingPointBuffers ? kImageFilterWithoutFloat : kImageFilterAll;
  spec.mustExist = true;
  spec.maxChars = static_cast<std::size_t>(std::max(theSettings.fileParams.batchMaximumCharacters, 0));
  if (!lastPath) lastPath = start;
  spec.initialPath = *lastPath;
  std::optional<platform::FileDialogResult> r = platform::ui().fileDialog(spec);
  if (!r) return std::nullopt;
  if (!r->paths.empty()) lastPath = r->paths[0];
  return r->paths;
}

// Whether the F2 operation's results are saved: not when it prints or tiles each file itself.
bool resultsSaved(int f2) {
  auto printsOrTiles = [](int id) { return id == kPrintImage || id == kTileTopIntoBottom; };
  if (printsOrTiles(f2)) return false;
  const program& p = theSettings.prog;
  if (f2 == kRunProgram && p.stepCount > 0 && p.stepCount <= program::kStepLimit) {
    return !printsOrTiles(p.commandIds[p.stepCount - 1]);
  }
  return true;
}

// The Properties page of the output format named by the Extension setting (exact comparison);
// none for other extensions.
std::optional<int> formatPage(std::string_view extension) {
  if (extension == "PNG") return 2;
  if (extension == "JPG") return 3;
  if (extension == "FIT") return 4;
  if (extension == "TIF") return 6;
  if (extension == "IFS") return 120;
  return std::nullopt;
}

// The sound setting is off for the length of a batch and comes back however it ends.
class SoundOff {
 public:
  SoundOff() : saved_(theSettings.soundOnCompletion) { theSettings.soundOnCompletion = 0; }
  ~SoundOff() { theSettings.soundOnCompletion = saved_; }
  SoundOff(const SoundOff&) = delete;
  SoundOff& operator=(const SoundOff&) = delete;

 private:
  std::uint8_t saved_;
};

// Escape pressed since the last look (the UI's pending events are seen first).
bool escapePressed() {
  platform::pumpEvents();
  return platform::takeEscape();
}

}  // namespace

std::span<const ViewCommand> BatchCommands() { return kBatchCommands; }

std::string BatchOutputPath(const std::string& input) {
  const fileparams& fp = theSettings.fileParams;
  if (fp.batchOverwriteInputFile) return input;
  const std::filesystem::path in(input);
  std::string name = in.stem().string();
  name += Text(fp.batchSuffix);
  name += ".";
  name += Text(fp.batchExtension);
  return (in.parent_path() / name).string();
}

void CImageWnd::RepaintNow() {
  platform::onUi([this] {
    if (m_host) m_host->repaintNow();
  });
}

// ---- Batch Operation ----

void CImageWnd::OnBatchOperation() {
  if (runInWorker) {
    RunInWorkerThread(&CImageWnd::BatchOperation);
  } else {
    BatchOperation();
  }
}

void CImageWnd::BatchOperation() {
  const bool save = resultsSaved(m_f2Operation);
  if (save) {
    if (QueryParameters(5, 1, 0) != 1) return;
    if (std::optional<int> page = formatPage(Text(theSettings.fileParams.batchExtension))) {
      if (QueryParameters(*page, 1, 0) != 1) return;
    }
  }
  std::optional<std::vector<std::string>> files = chooseFiles(batchDialogPath, m_path);
  if (!files) return;
  if (files->size() < 2) {
    platform::messageBox(kTooFewFiles);
    return;
  }
  const int n = static_cast<int>(files->size());
  m_startClock = platform::clock().ms();
  // The files whose operation Ctrl+Break cut short, named when the run ends, however it ends.
  std::vector<std::string> cancelledFiles;
  // Whether the run stopped before its end (a file that could not be read or saved, a request to
  // end the program, Escape).
  bool stopped = false;
  {
    SoundOff sound;
    // What the F2 operation prints is one document with a page for each file; a run that stops
    // early ends it with the pages printed so far.
    PrintSeries prints(*this);
    m_statusText = FormatText("Processed 0 of %d", n);
    UpdateMenuAndStatus();
    batchMode = true;
    for (int k = 1; k <= n; ++k) {
      const std::string& input = (*files)[static_cast<std::size_t>(k - 1)];
      if (OpenImageFile(input, k > 1 ? 1 : 0, 0)) {
        batchMode = false;
        stopped = true;
        break;
      }
      // A Ctrl+Break pressed after the previous file's operation had finished (while its result
      // was saved, or this file opened) came too late for that operation and is not meant for
      // this one: it is let go.
      platform::dropBreak();
      const unsigned breaks = platform::breaksTaken();
      RunF2Operation();
      RepaintNow();
      // A request to end the program cuts the operation short as Ctrl+Break does: what it left
      // is not this file's result and is not saved. The run stops; the outputs saved stay.
      if (platform::endRequested()) {
        batchMode = false;
        stopped = true;
        break;
      }
      // Ctrl+Break cut this file's operation short: what it left (a black picture) is not the
      // file's result. The file gets no output, its input stays, and the run goes on.
      const bool cancelled = platform::breaksTaken() != breaks;
      if (cancelled) cancelledFiles.push_back(input);
      // Every format writes under a temporary name first, so a save that fails leaves the
      // input whole even when it would have been replaced.
      if (save && !cancelled && SaveImageFile(BatchOutputPath(input), -1)) {
        batchMode = false;
        stopped = true;
        break;
      }
      m_statusText = FormatText("Processed %d of %d", k, n);
      UpdateMenuAndStatus();
      // Escape stops the run; the batch mode then lasts until the mouse moves.
      if (escapePressed()) {
        stopped = true;
        break;
      }
    }
  }
  if (!stopped) {
    if (theSettings.fileParams.batchDestroyAlignmentTemp) DispatchCommand(4200);
    if (theSettings.soundOnCompletion) platform::sound().playAsync("viq.wav");
    batchMode = false;
    ReportElapsedTime(false);
  }
  NameCancelledFiles(cancelledFiles);
  if (!stopped) {
    platform::onUi([this] {
      if (m_host) m_host->postCommand(4353);
    });
  }
}

// ---- Sequential Load ----

void CImageWnd::ForgetSequence() {
  m_seqNames.clear();
  m_seqIndex = -1;
}

void CImageWnd::OnSequentialLoad() {
  if (m_seqNames.empty() || ctrlAssign) {
    ForgetSequence();
    ctrlAssign = false;
    if (QueryParameters(5, 6, 0) != 1) return;
    std::optional<std::vector<std::string>> files = chooseFiles(sequenceDialogPath, m_path);
    if (!files) return;
    if (files->size() < 2) {
      platform::messageBox(kTooFewFiles);
      return;
    }
    m_seqNames = std::move(*files);
    m_seqIndex = -1;
  }
  const int count = static_cast<int>(m_seqNames.size());
  if (shiftHeld) {
    m_seqIndex = std::max(m_seqIndex - 1, 0);
    shiftHeld = false;
  } else if (++m_seqIndex >= count) {
    ForgetSequence();
    m_statusText = "Sequence Complete";
    UpdateMenuAndStatus();
    return;
  }
  if (OpenImageFile(m_seqNames[static_cast<std::size_t>(m_seqIndex)], 0, 1)) {
    m_hasFile = false;
    ForgetSequence();
    m_statusText = "Missing File, Sequence Aborted";
  } else {
    m_hasFile = true;
    m_statusText = FormatText("Showing %d of %d", m_seqIndex + 1, count);
  }
  UpdateMenuAndStatus();
  RepaintNow();
}

// Ctrl+F9 and Shift+F9 load into the window, which no command may change while one runs.
void CImageWnd::OnSequentialLoadNew() {
  if (workerBusy) return;
  ctrlAssign = true;
  OnSequentialLoad();
  ctrlAssign = false;
}

void CImageWnd::OnSequentialLoadBack() {
  if (workerBusy) return;
  shiftHeld = true;
  OnSequentialLoad();
  shiftHeld = false;
}

// ---- Animate Sequence ----

std::vector<int> AnimationCycle(int count, int mode) {
  std::vector<int> cycle;
  if (count <= 0) return cycle;
  if (mode == 1) {
    for (int i = count - 1; i >= 0; --i) cycle.push_back(i);
  } else if (mode == 2) {
    // Each end image shows once more before the turn and once more after it.
    for (int i = 0; i < count; ++i) cycle.push_back(i);
    cycle.push_back(count - 1);
    cycle.push_back(count - 1);
    for (int i = count - 2; i >= 0; --i) cycle.push_back(i);
    cycle.push_back(0);
  } else {
    for (int i = 0; i < count; ++i) cycle.push_back(i);
  }
  return cycle;
}

void CImageWnd::OnAnimateSequence() {
  if (m_seqNames.empty()) return;
  batchMode = true;
  const std::vector<int> cycle =
      AnimationCycle(static_cast<int>(m_seqNames.size()), theSettings.fileParams.batchAnimationMode);
  const int delay = std::max(theSettings.fileParams.batchAnimationDelay, 0);
  for (std::size_t step = 0; !platform::breakPressed(); step = (step + 1) % cycle.size()) {
    OpenImageFile(m_seqNames[static_cast<std::size_t>(cycle[step])], 0, 0);
    RepaintNow();
    platform::clock().sleepMs(delay);
  }
  batchMode = false;
}
