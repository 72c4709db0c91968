// Resize/Iterated Function Systems (IFS) and Resize/Reopen IFS: the image encoded as an IFS model
// in TEMP.IFS and decoded again at an integer scale (on the float layer, or tile by tile on the
// display image of a window without float planes), and the last model decoded again with other
// decoding settings without encoding anew.

#include <cstddef>
#include <new>
#include <string>

#include "app/imagewnd_open.h"
#include "app/shellstate.h"
#include "commands/commandhelpers.h"
#include "commands/pyramid.h"
#include "commands/resize.h"
#include "commands/threadedframe.h"
#include "image/bitmap24.h"
#include "numeric/programfiles.h"
#include "platform/api/ui.h"
#include "platform/api/uithread.h"
#include "resize/ifs.h"

namespace {

constexpr int kIfs = 4168;
constexpr int kReopenIfs = 4181;

// The IFS block: 148 bytes from offset 80764, recorded and replayed by both commands.
constexpr std::size_t kIfsBlock = offsetof(settings, ifsParams);
constexpr std::size_t kIfsBlockSize = 148;
static_assert(sizeof(ifsparams) == kIfsBlockSize);

// This program's own files: the model stays for Reopen IFS, while other programs encode theirs.
const std::string kModelFile = OwnProgramFileName("TEMP.IFS");
constexpr const char* kWarning =
    "Depending on image size and settings, IFS can take hours and even days to process!  Remember, you can use "
    "Break Key to abort processing.  Please, read the online instructions.";
constexpr const char* kWriting = "\tWriting temporary IFS file.";
constexpr const char* kReading = "\tReading temporary IFS file.";

const ifsparams& params() { return theSettings.ifsParams; }

// The decoding scale: at least 1, as the decoders take it.
int scaleFactor() { return params().scaleFactor < 1 ? 1 : params().scaleFactor; }

void showFileText(const char* text, int id) {
  platform::ui().message(text, CImageWnd::OperationName(id), platform::Icon::Error);
}

void decodeIntoLayer(layer& top, const std::string& path) {
  const ifsparams& p = params();
  top.openIfs(path, p.scaleFactor, p.iterations, p.modes[0], p.modes[1], p.modes[2], p.modes[3],
              p.useScratchDisk != 0);
}

// The float layer encoded into TEMP.IFS and decoded from it. The command takes no undo copy, so a
// cancel keeps what the layer still holds: the image itself while it is encoded (and while it
// is decoded in memory); only a decode that had already emptied the layer leaves it empty.
void encodeAndDecode(CImageWnd& w) {
  layer& top = *w.m_top;
  const std::string path = ProgramPath(kModelFile);
  try {
    ShowStatusText(w, kWriting);
    ifscoding coding[4];
    IfsCodingOfSettings(coding);
    top.saveIfs(path, coding, params().sharpeningFactor);
    ShowStatusText(w, kReading);
    ifsModelWritten = true;
    decodeIntoLayer(top, path);
    w.RefreshAfterOperation(true, true, true);
  } catch (bool) {
    if (top.count <= 0) {
      top.clear(false);
      platform::onUi([&w] { w.m_topDisplay->destroy(); });
    }
    w.InvalidateAndClearKeys();
  } catch (const std::bad_alloc& e) {
    w.RecoverFromOutOfMemory(e);
  } catch (const char* text) {
    showFileText(text, kIfs);
    w.InvalidateAndClearKeys();
  }
}

// The display image of a window without float planes enlarged tile by tile into a new display
// image; a cancel or a new image that cannot be made puts the old picture back.
void enlargeDisplay(CImageWnd& w) {
  const ifsparams& p = params();
  platform::Surface24& d = *w.m_topDisplay;
  const int f = scaleFactor();
  HeldDisplay held;
  try {
    if (held.replace(w, ScaledSide(d.width(), f), ScaledSide(d.height(), f), p.useScratchDisk != 0, true)) {
      try {
        ifscoding coding[4];
        IfsCodingOfSettings(coding);
        bitmap24 out(d.topRow(), d.width(), d.height());
        out.enlargeIfsInTiles(held.pixels(), coding, p.sharpeningFactor, f, p.iterations, p.modes,
                              p.useScratchDisk != 0, p.tileWidth, p.tileHeight);
      } catch (bool) {
        held.restore(w);
      } catch (const char* text) {
        showFileText(text, kIfs);
        held.restore(w);
      }
    }
  } catch (const std::bad_alloc& e) {
    w.RecoverFromOutOfMemory(e);
    return;
  }
  w.ReportElapsedTime(true);
  w.InvalidateAndClearKeys();
  w.UpdateMenuAndStatus();
}

// TEMP.IFS decoded into the top layer. A cancel leaves the layer empty (the undo copy holds it).
void reopenIntoLayer(CImageWnd& w, const std::string& path) {
  layer& top = *w.m_top;
  try {
    decodeIntoLayer(top, path);
    w.RefreshAfterOperation(true, true, true);
  } catch (bool) {
    top.clear(false);
    platform::onUi([&w] { w.m_topDisplay->destroy(); });
    w.InvalidateAndClearKeys();
  } catch (const char* text) {
    showFileText(text, kReopenIfs);
    w.InvalidateAndClearKeys();
  }
}

// TEMP.IFS decoded into temp.bgr and shown as the display image of a window without float planes.
// The window is changed only once the decode is done, so that a cancel leaves it as it was.
void reopenIntoDisplay(CImageWnd& w, const std::string& path) {
  const ifsparams& p = params();
  int width = 0, height = 0;
  try {
    DecodeIfsToBitmap(path, DecodedIfsBitmapName(), &width, &height, p.scaleFactor, p.iterations, p.modes[0], p.modes[1],
                      p.modes[2], p.modes[3]);
  } catch (bool) {
    w.InvalidateAndClearKeys();
    return;
  } catch (const char* text) {
    showFileText(text, kReopenIfs);
    w.InvalidateAndClearKeys();
    return;
  }
  w.m_top->clear(false);
  const bool shown = platform::onUi([&] {
    platform::Surface24& d = *w.m_topDisplay;
    d.destroy();
    if (!d.create(width, height)) return false;
    if (bitmap24().readBitInto(d.topRow(), width, height, DecodedIfsBitmapName(), true)) {
      d.destroy();
      return false;
    }
    return true;
  });
  if (!shown) {
    // temp.bgr stays in the program folder.
    platform::ui().message(kFailedToCreateBitmap, platform::kProgramName, platform::Icon::Error);
    w.InvalidateAndClearKeys();
    return;
  }
  w.ReportElapsedTime(true);
  w.InvalidateAndClearKeys();
  w.UpdateMenuAndStatus();
  RemoveProgramFile(DecodedIfsBitmapName());
}

const ViewCommand kRows[] = {
    {kIfs, &CImageWnd::OnIteratedFunctionSystems, nullptr},
    {kReopenIfs, &CImageWnd::OnReopenIfs, nullptr},
};

[[maybe_unused]] const bool kRegistered = [] {
  CImageWnd::RegisterCommands(kRows, 2);
  return true;
}();

}  // namespace

void CImageWnd::OnIteratedFunctionSystems() {
  if (m_topDisplay->isNull()) return;
  // The warning, the page of the image's size and quality, the two pages of the coding
  // parameters with "Use Custom Settings", and the page of the decoding.
  auto pages = [this] {
    const ifsparams& p = params();
    if (p.warningMessage) platform::ui().message(kWarning, "WARNING", platform::Icon::None);
    if (QueryParameters(120, 1, 0) != 1) return false;
    if (p.useCustomSettings && (QueryParameters(121, 1, 0) != 1 || QueryParameters(122, 1, 0) != 1)) return false;
    return QueryParameters(119, 1, 0) == 1;
  };
  if (!ThreadedStepsBeforeRun(*this, kIfs, kIfsBlock, kIfsBlockSize, pages, &CImageWnd::OnIteratedFunctionSystems))
    return;
  // The window goes with the busy scope, so that the monitor may sleep during the long run.
  busyscope scope(&m_startClock, this);
  ResizingFlag resizing;
  if (m_top->count > 0) {
    encodeAndDecode(*this);
  } else {
    enlargeDisplay(*this);
  }
}

void CImageWnd::OnReopenIfs() {
  if (!ifsModelWritten) return;
  auto page = [this] { return QueryParameters(119, 1, 0) == 1; };
  if (!ThreadedStepsBeforeRun(*this, kReopenIfs, kIfsBlock, kIfsBlockSize, page, &CImageWnd::OnReopenIfs)) return;
  const std::string path = ProgramPath(kModelFile);
  busyscope scope(&m_startClock, nullptr);
  BackupForUndo();
  ShowStatusText(*this, kReading);
  ResizingFlag resizing;
  if (theSettings.fileParams.noFloatingPointBuffers) {
    reopenIntoDisplay(*this, path);
  } else {
    reopenIntoLayer(*this, path);
  }
}
