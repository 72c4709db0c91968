// Stacking/Stacking (Regular and Modified): image files of one size, chosen in a file dialog,
// are loaded one after the other into the window's top layer (each through the F2 operation
// when preprocessing is allowed), parked in scratch files or folded into accumulators, and
// combined by the mode of the stacking parameters: Average, Median, WMMR, Multivariate Median,
// Extended Dynamic Range, Pyramid Fusion, Extended DOF and Extended DOF (Contourlets).
//
// The command keeps no undo copy of its own and opens no busy scope; the window shows each frame
// as it is loaded, and a run cut short (a file that cannot be read, a scratch file that fails)
// puts back the picture the window held and its name, except that an average keeps the mean of
// the frames read so far. Where the F2 operation's undo copies took frames, or a run cut short
// leaves the mean, the picture the window held becomes the newest undo copy at the end, so that
// Undo brings it back rather than a frame.
// A frame whose F2 operation Ctrl+Break cancelled is not stacked: the run goes on with the next
// frame, and its end names the files so skipped, as the Batch Operation does.
// Scratch files of the program folder are removed at the end of every run.

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/cancelledfiles.h"
#include "app/programfolder.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "commands/commandhelpers.h"
#include "image/colorspace.h"
#include "multiimage/frames.h"
#include "multiimage/stacking.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "platform/api/keys.h"
#include "platform/api/services.h"
#include "platform/api/ui.h"
#include "platform/api/uithread.h"
#include "platform/core/folder.h"

namespace {

constexpr int kStacking = 4093;
constexpr int kTakeFocus = 4353;

constexpr const char* kStackFilter =
    "PNG, JPG, TIF, BMP, TGA, FIT, FDIB, IFS|*.PNG;*.JPG;*.TIF;*.BMP;*.TGA;*.FIT;*.FDIB;*.IFS;*.fit;*.fdib;*.ifs;*.tga|"
    "PNG|*.PNG|JPG|*.JPG|TIF|*.TIF|BMP|*.BMP|TGA|*.TGA|FIT|*.FIT|FDIB|*.FDIB|IFS|*.IFS";

enum Mode {
  kAverage = 0,
  kMedian = 1,
  kWmmr = 2,
  kMultivariateMedian = 3,
  kExtendedDynamicRange = 5,
  kPyramidFusion = 6,
  kExtendedDof = 7,
  kContourletDof = 8,
};

// Modes 1 to 3 and 5 park every frame in "temp<k>.frgb"; so does a mode outside the table,
// which then computes nothing.
bool usesFrameFiles(int mode) {
  return mode != kAverage && mode != kPyramidFusion && mode != kExtendedDof && mode != kContourletDof;
}
bool endsFinished(int mode) { return mode == kPyramidFusion || mode == kExtendedDof || mode == kContourletDof; }

// The folder the dialog opens in: where the files of the last stack were chosen (the dialog
// lives as long as the program).
std::string& dialogFolder() {
  static std::string folder;
  return folder;
}

// The flag word back to a remembered one: the colour space and its channel bits.
void restoreFlags(layer& l, unsigned flags) {
  l.toColorSpace(flags);
  l.flags = SpaceOf(l.flags) | (flags & kChannelBits);
}

// Removes the mode's scratch files when the run ends, also when a failure passes through.
class ScratchFiles {
 public:
  explicit ScratchFiles(int mode) : mode_(mode) {}
  ~ScratchFiles() { remove(); }
  ScratchFiles(const ScratchFiles&) = delete;
  ScratchFiles& operator=(const ScratchFiles&) = delete;
  void remove() {
    if (removed_) return;
    removed_ = true;
    if (usesFrameFiles(mode_)) DeleteProgramFiles("*.frgb");
    if (endsFinished(mode_)) DeleteProgramFiles("*.mat");
    if (mode_ == kContourletDof) DeleteProgramFiles("*.cont");
  }

 private:
  int mode_;
  bool removed_ = false;
};

fusionparameters fusionParameters(const stackparams& p) {
  fusionparameters f;
  f.contrastMode = p.fusionContrastMode;
  f.poissonIterations = p.fusionPoissonIterations;
  f.Wc = p.fusionContrastExponent;
  f.Ws = p.fusionSaturationExponent;
  f.We = p.fusionExposureExponent;
  f.sigma = p.fusionExposureDeviation;
  f.sharpening = p.fusionPoissonSharpeningFactor;
  f.A = p.fusionComboCoefA;
  f.B = p.fusionContrastCoefB;
  f.C = p.fusionSaturationCoefC;
  f.D = p.fusionExposureCoefD;
  f.kind = p.fusionPyramidMode;
  return f;
}

depthparameters depthParameters(const stackparams& p) {
  depthparameters d;
  d.kind = p.dofPyramidMode;
  d.tolerance[0] = p.dofChannel1Tolerance;
  d.tolerance[1] = p.dofChannel2Tolerance;
  d.tolerance[2] = p.dofChannel3Tolerance;
  d.attenuation[0] = p.dofChannel1ScaleAttenuation;
  d.attenuation[1] = p.dofChannel2ScaleAttenuation;
  d.attenuation[2] = p.dofChannel3ScaleAttenuation;
  return d;
}

contourletparameters contourletParameters(const stackparams& p) {
  contourletparameters c;
  c.kind = p.contourletPyramidMode;
  for (int i = 0; i < 5; i++) c.directions[i] = p.contourletDirections[i];
  return c;
}

}  // namespace

void CImageWnd::OnStacking() {
  if (theSettings.fileParams.noFloatingPointBuffers) return;
  stackparams& p = theSettings.stackParams;
  if (f2Running || f3Running) {
    RecordOrReplayBlock(offsetof(settings, stackParams), sizeof(stackparams));
  } else if (!workerBusy) {
    if (QueryParameters(65, 1, 0) != 1) return;
    int page = 0, row = 1;
    switch (p.stackMode) {
      case kExtendedDynamicRange: page = 83; break;
      case kPyramidFusion: page = 61; break;
      case kExtendedDof: page = 80, row = 3; break;
      case kContourletDof:
        if (p.contourletWarning) platform::ui().message("This is very slow!", "Warning", platform::Icon::Warning);
        page = 131;
        break;
      default: break;
    }
    if (page != 0 && QueryParameters(page, row, 0) != 1) return;
    if (ctrlAssign) {
      SetCurrentOperation(kStacking, true);
      return;
    }
    if (runInWorker) {
      RunInWorkerThread(&CImageWnd::OnStacking);
      return;
    }
  }

  // ---- the files ----
  platform::FileDialogSpec spec;
  spec.mode = platform::FileDialogSpec::OpenMany;
  spec.filter = kStackFilter;
  spec.initialPath = dialogFolder();
  spec.mustExist = true;
  const long long limit = theSettings.fileParams.batchMaximumCharacters;
  spec.maxChars = limit > 0 ? static_cast<std::size_t>(limit) : 0;
  std::optional<platform::FileDialogResult> chosen = platform::ui().fileDialog(spec);
  if (!chosen || !FitsNameBuffer(chosen->paths, limit)) return;
  // The run is timed from here; the file openings during the run restart the window's clock,
  // which is put back before the final refresh.
  m_startClock = platform::clock().ms();
  const std::vector<std::string> paths = chosen->paths;
  if (paths.size() < 2) {
    platform::messageBox("At least two files must be selected.");
    return;
  }
  // Ending in '/', it names a folder even after that folder is gone.
  dialogFolder() = std::filesystem::path(paths[0]).parent_path().string() + "/";
  // The page of the IFS models among the files is asked once, before the run takes the folder.
  for (const std::string& path : paths) {
    if (platform::lowerExtensionOf(path) != "ifs") continue;
    if (QueryParameters(119, 1, 0) != 1) return;
    break;
  }

  // ---- the run ----
  const int mode = p.stackMode;
  const int total = static_cast<int>(paths.size());
  // The working files are the folder's; the average keeps none.
  std::optional<ProgramFolderHold> folder;
  if ((usesFrameFiles(mode) || endsFinished(mode)) && !folder.emplace().held()) return;
  // A wait for the folder is not counted as the run's time.
  const std::int64_t start = m_startClock;
  ScratchFiles scratch(mode);
  auto status = [this](const std::string& text) {
    m_statusText = text;
    UpdateMenuAndStatus();
  };
  // The picture the window held, and the file it came from: a run cut short puts them back. A
  // picture without float planes lives only in the display image, which the frames replace.
  struct {
    layer top;
    platform::Surface24 display;
    std::string path, title;
    imagefileinfo info;
  } before;
  before.top = *m_top;
  platform::onUi([&] {
    const platform::Surface24& d = *m_topDisplay;
    if (m_top->count == 0 && !d.isNull() && before.display.create(d.width(), d.height()))
      std::memcpy(before.display.bits(), d.bits(), d.byteCount());
    before.path = m_path;
    before.title = m_titleText;
    before.info = m_fileInfo;
  });
  const unsigned remembered = m_top->flags;
  if (mode == kExtendedDynamicRange) m_top->toColorSpace(static_cast<unsigned>(p.hdrColorSpace));
  if (mode == kPyramidFusion) {
    m_top->toColorSpace(kSpaceRgb);
    m_top->flags = kSpaceRgb;
    if (p.fusionComboCoefA == 0 && p.fusionContrastCoefB == 0 && p.fusionSaturationCoefC == 0 &&
        p.fusionExposureCoefD == 0)
      p.fusionComboCoefA = 1;
  }
  pyramidfusion fusion(fusionParameters(p));
  depthoffield depth(depthParameters(p));
  contourletstack contourlets(contourletParameters(p));
  layer sum;
  int frames = 0, skipped = 0, width = 0, height = 0;
  std::string skipList;
  // The files whose F2 operation Ctrl+Break cancelled.
  std::vector<std::string> cancelledFiles;
  bool aborted = false;
  try {
    for (const std::string& path : paths) {
      // A request to end the program stops the run before the next frame.
      if (platform::endRequested()) {
        aborted = true;
        break;
      }
      // The top layer as this file finds it: a frame left out leaves it so for the next file,
      // which is loaded in its colour space, and for the end of the run, which reads the frames
      // in it.
      const int heldWidth = m_top->width, heldHeight = m_top->height;
      const unsigned heldFlags = m_top->flags;
      if (OpenImageFile(path, 0, -1)) {
        platform::ui().message("Aborted because of problem reading this file.", path, platform::Icon::None);
        aborted = true;
        break;
      }
      if (p.stackAllowPreprocessing) {
        // A Ctrl+Break pressed after the previous frame's operation had finished (while this
        // frame opened) came too late for that operation and is not meant for this one.
        platform::dropBreak();
        const unsigned breaks = platform::breaksTaken();
        RunF2Operation();
        // A request to end cuts the F2 operation short: what it left is no frame, neither to
        // stack nor to name among the files of another size.
        if (platform::endRequested()) {
          aborted = true;
          break;
        }
        // Ctrl+Break cut this frame's operation short: what it left (a black picture, an emptied
        // layer, in whatever colour space) is not the frame. It is neither stacked nor named
        // among the files of another size; the run goes on with the next frame, with the top
        // layer's size and colour space as before this file.
        if (platform::breaksTaken() != breaks) {
          cancelledFiles.push_back(path);
          m_top->reformat(heldWidth, heldHeight, heldFlags);
          continue;
        }
      }
      platform::onUi([this] {
        if (Host()) Host()->invalidate();
      });
      if (frames == 0) {
        width = m_top->width;
        height = m_top->height;
      } else if (m_top->width != width || m_top->height != height) {
        skipList += "\n" + path;
        skipped++;
        m_top->reformat(width, height, m_top->flags);
        continue;
      }
      // Files of another size and files whose operation was cancelled are both left out.
      const int left = skipped + static_cast<int>(cancelledFiles.size());
      const int remaining = total - left;
      if (mode == kAverage) {
        if (frames == 0) {
          sum.reformat(m_top->width, m_top->height, m_top->flags);
          sum = *m_top;
        } else {
          sum.add(*m_top);
        }
        status(left ? FormatText("Processed %d of %d (%d skipped)", frames + 1, remaining, left)
                    : FormatText("Processed %d of %d", frames + 1, total));
      } else {
        status(left ? FormatText("Writing Temporary File %d of %d (%d skipped)", frames + 1, remaining, left)
                    : FormatText("Writing Temporary File %d of %d", frames + 1, total));
        switch (mode) {
          case kPyramidFusion: fusion.addFrame(*m_top, frames); break;
          case kExtendedDof: depth.addFrame(*m_top, frames); break;
          case kContourletDof: contourlets.addFrame(*m_top, frames); break;
          default: m_top->writeFrgb(NumberedFileName("temp", frames, "frgb")); break;
        }
      }
      frames++;
    }
    // Every frame's operation cancelled: there is nothing to stack, and the run ends as one cut
    // short, with the picture the window held.
    if (frames == 0) aborted = true;

    if (!aborted) {
      switch (mode) {
        case kAverage:
          sum.scaleAll(1.0f / static_cast<float>(frames));
          *m_top = sum;
          break;
        case kMedian:
        case kWmmr:
        case kMultivariateMedian: {
          framefilelist list;
          list.openAll(frames);
          status(FormatText("Now Processing %d Temporary Files", frames));
          m_top->stackPixelStatistics(list, mode);
          break;
        }
        case kExtendedDynamicRange: {
          framefilelist list;
          list.openAll(frames);
          m_top->stackExposures(list, p.hdrParameter1, p.hdrNoiseReduction != 0);
          restoreFlags(*m_top, remembered);
          break;
        }
        case kPyramidFusion: fusion.finish(*m_top, frames, status); break;
        case kExtendedDof: depth.finish(*m_top, frames, status); break;
        case kContourletDof: contourlets.finish(*m_top, frames, status); break;
        default: break;
      }
    }
  } catch (const char* text) {
    // A scratch file that cannot be written or read back ends the run.
    platform::messageBox(text, platform::Icon::Error);
    aborted = true;
  }
  if (mode == kPyramidFusion) restoreFlags(*m_top, remembered);
  // Where the F2 operation's undo copies took frames, or a run cut short leaves the mean, Undo
  // brings back the picture the window held: it becomes the newest undo copy. A picture without
  // float planes lends its display pixels to it.
  const auto backUpHeldPicture = [&] {
    if (before.top.count > 0 || before.display.isNull()) {
      BackupForUndo(&before.top);
      return;
    }
    layer held;
    held.reformat(before.display.width(), before.display.height(), before.top.flags);
    held.fromBgr24(before.display.topRow());
    BackupForUndo(&held);
  };
  if (!aborted && p.stackAllowPreprocessing) backUpHeldPicture();
  if (aborted) {
    // An average cut short is the mean of the frames read so far; any other run has made nothing
    // to show. The window gets back the picture it held (a file that failed to open may have
    // emptied the layer and the display image) and, in either case, its name: the last file
    // opened may be the one that could not be read, and a mean is none of the frames.
    const bool mean = mode == kAverage && frames > 0;
    if (mean || p.stackAllowPreprocessing) backUpHeldPicture();
    m_top->clear(false);
    if (mean) {
      sum.scaleAll(1.0f / static_cast<float>(frames));
      *m_top = sum;
    } else {
      *m_top = before.top;
    }
    platform::onUi([&] {
      if (!mean && !before.display.isNull()) *m_topDisplay = std::move(before.display);
      m_path = before.path;
      m_titleText = before.title;
      m_fileInfo = before.info;
    });
  }
  sum.clear(false);
  before.top.clear(false);

  // ---- completion ----
  if (!aborted) {
    if (endsFinished(mode)) {
      status("Finished");
    } else if (mode != kAverage) {
      status(FormatText("Completed Processing %d Files", frames));
    }
  }
  m_startClock = start;
  RefreshAfterOperation(true, true, true);
  if (skipped > 0) {
    platform::messageBox(FormatText("These %d files were skipped because their image dimensions did not match those "
                                    "of the first file loaded:\n",
                                    skipped) +
                         skipList);
  }
  NameCancelledFiles(cancelledFiles);
  scratch.remove();
  platform::onUi([this] {
    if (Host()) Host()->postCommand(kTakeFocus);
  });
}

namespace {

const ViewCommand kRows[] = {{kStacking, &CImageWnd::OnStacking, nullptr}};
[[maybe_unused]] const bool kRegistered = (CImageWnd::RegisterCommands(kRows, 1), true);

}  // namespace
