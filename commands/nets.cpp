// Resize/Neural Net Enlarge and Resize/Create/Train/Retrain Net: enlargement by a chosen net, and
// the net under training (test.net) with its training data (test.dat): made, opened, saved and
// trained, the data built from image files and shuffled, and training images prepared. The heavy
// steps run in Viqworker with "Use Viqworker.exe", otherwise here.

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/imagewnd_open.h"
#include "app/programfolder.h"
#include "app/shellstate.h"
#include "commands/commandhelpers.h"
#include "commands/pyramid.h"
#include "commands/resize.h"
#include "commands/threadedframe.h"
#include "commands/viqworker.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "numeric/random.h"
#include "platform/api/ui.h"
#include "platform/api/uithread.h"
#include "resize/neuralnet.h"
#include "resize/trainingset.h"
#include "worker/joblines.h"

namespace {

constexpr int kNetEnlarge = 4360;
constexpr int kTrainNet = 4361;

constexpr const char* kNetFilter = "(*.net)|*.net|";
constexpr const char* kTestNet = "test.net";
constexpr const char* kTestDat = "test.dat";

// The operations of Create/Train/Retrain Net ("Select Operation", page 26).
enum NetOperation {
  kTrain = 0,
  kCreateNet = 1,
  kOpenNetFile = 2,
  kSaveNetAs = 3,
  kCreateData = 4,
  kReshuffleData = 5,
  kAddToData = 6,
  kDataInfo = 7,
  kHalfReduction = 8,
  kQuarterReduction = 9,
  kCropBy2 = 10,
  kCropBy4 = 11,
};

resizeparams& params() { return theSettings.resizeParams; }

void message(const std::string& text, const std::string& caption) {
  platform::ui().message(text, caption, platform::Icon::None);
}

// The training images chosen last in the multi-selection dialog, which lives as long as the
// program: a run as F2 takes them again.
std::vector<std::string>& trainingImages() {
  static std::vector<std::string> paths;
  return paths;
}

// The net of the selection on page 27 (the window's net path for "Other"); an empty net for a
// selection without a file.
const char* const kOfferedNets[] = {"Box2X.net", "Box4X.net", "test.net", nullptr,
                                    "Bicubic(-0.5)2X.net", "Bicubic(-0.5)4X.net", "Bicubic(-2)4X.net"};

void readSelectedNet(neuralnet& net, const CImageWnd& w) {
  const int s = params().netEnlargeSelectNeuralNetFile;
  if (s == 3) {
    net.readNet(w.m_netPath, true);
  } else if (s >= 0 && s <= 6) {
    net.readNet(ShippedPath(kOfferedNets[s]), true);
  }
}

// An open or save dialog for a net file on the window's net path; the chosen path becomes it.
// False when cancelled (the Ctrl-assign flag is then cleared).
bool chooseNetFile(CImageWnd& w, platform::FileDialogSpec::Mode mode) {
  platform::FileDialogSpec spec;
  spec.mode = mode;
  spec.filter = kNetFilter;
  spec.initialPath = w.m_netPath;
  spec.defaultExt = mode == platform::FileDialogSpec::Save ? "net" : "";
  spec.overwritePrompt = mode == platform::FileDialogSpec::Save;
  spec.mustExist = mode == platform::FileDialogSpec::Open;
  std::optional<platform::FileDialogResult> r = platform::ui().fileDialog(spec);
  if (!r || r->paths.empty()) {
    ctrlAssign = false;
    return false;
  }
  w.m_netPath = r->paths[0];
  return true;
}

// The training images from the multi-selection dialog. False when cancelled (the Ctrl-assign
// flag then cleared) or when fewer than two files were chosen.
bool chooseTrainingImages() {
  platform::FileDialogSpec spec;
  spec.mode = platform::FileDialogSpec::OpenMany;
  spec.filter = theSettings.fileParams.noFloatingPointBuffers ? kImageFilterWithoutFloat : kImageFilterAll;
  spec.mustExist = true;
  spec.initialPath = trainingImages().empty() ? std::string() : trainingImages()[0];
  const int limit = theSettings.fileParams.batchMaximumCharacters;
  spec.maxChars = limit > 0 ? static_cast<std::size_t>(limit) : 0;
  std::optional<platform::FileDialogResult> r = platform::ui().fileDialog(spec);
  if (!r || !FitsNameBuffer(r->paths, limit)) {
    ctrlAssign = false;
    return false;
  }
  trainingImages() = r->paths;
  if (r->paths.size() < 2) {
    platform::messageBox("At least two files must be selected.");
    return false;
  }
  return true;
}

// ---- Neural Net Enlarge ----

void enlargeByWorker(CImageWnd& w, const neuralnet& net) {
  layer& top = *w.m_top;
  const resizeparams& p = params();
  NetEnlargementValues v;
  v.Average = p.netEnlargeUseAverageOf8Permutations != 0;
  v.Threads = p.netEnlargeNumberOfThreads;
  v.Shortcut = p.netEnlargeUseYCbCrShortcut != 0;
  RemoveProgramFiles({"output.fdib"});
  WriteWorkerInput(top);
  try {
    net.writeNet("net.net", false);
  } catch (const char* text) {
    message(text, "Write File, net.net");
    RemoveProgramFiles({"input.fdib"});
    return;
  }
  WaitForWorker(StartViqworker(JobArguments(v)), [&top] { return !top.readFdib("output.fdib", true); },
                {"input.fdib", "output.fdib", "net.net"}, true);
  w.RefreshAfterOperation(true, true, true);
}

void enlargeInProcess(CImageWnd& w, neuralnet& net) {
  layer& top = *w.m_top;
  const resizeparams& p = params();
  const int width = top.width, height = top.height;
  try {
    if (p.netEnlargeUseYCbCrShortcut) {
      top.enlargeLumaByNet(net, p.netEnlargeUseAverageOf8Permutations != 0);
    } else if (p.netEnlargeUseAverageOf8Permutations) {
      top.enlargeByNetAveraged(net);
    } else {
      top.enlargeByNet(net);
    }
  } catch (const char* text) {
    platform::messageBox(text);
  }
  // The selection does not follow the planes to their new size.
  if (top.width != width || top.height != height) top.freeMask();
  w.RefreshAfterOperation(true, true, true);
}

// ---- Create/Train/Retrain Net ----

// Reads test.net; on failure its text is shown with the caption and false returned.
bool readTestNet(neuralnet& net, const char* caption) {
  try {
    net.readNet(kTestNet, false);
  } catch (const char* text) {
    net.clear();
    message(text, caption);
    return false;
  }
  return true;
}

bool writeNet(const neuralnet& net, const std::string& name, bool fullPath) {
  try {
    net.writeNet(name, fullPath);
  } catch (const char* text) {
    message(text, kTestNet);
    return false;
  }
  return true;
}

// Trains the loaded net on test.dat: in Viqworker, which is left to train on its own, or here.
void trainingStep(neuralnet& net) {
  const resizeparams& p = params();
  if (p.netTrainShowInformation) {
    std::string text;
    net.describe(text);
    message(text, "Net Information");
  }
  if (p.netUseViqworker) {
    TrainingValues v;
    v.iters = p.netTrainDataPasses;
    v.nu0 = p.netTrainInitialLearningRate;
    v.nuf = p.netTrainFinalLearningRate;
    v.CostSelection = p.netTrainCost;
    v.Alternate = p.netTrainDataDirection;
    v.Clip = p.netTrainGradientClipAmount;
    v.Momentum = p.netTrainMomentumAmount;
    v.threads = p.netTrainNumberOfThreads;
    v.SoundNotification = theSettings.soundOnCompletion != 0;
    StartViqworker(JobArguments(v));
    return;
  }
  trainingset set;
  try {
    set.read(kTestDat, false);
  } catch (const char* text) {
    message(text, kTestDat);
  }
  if (net.Nin == set.Nin && net.outputCount() == set.Ny && set.N != 0) {
    // The progress text goes to the status bar through the callback (this may be the worker
    // thread, so the window's own texts are not written here).
    std::string progress;
    net.train(set, p.netTrainDataPasses, p.netTrainInitialLearningRate, p.netTrainFinalLearningRate,
              TrainingProgressCallback, progress, p.netTrainCost, p.netTrainDataDirection,
              p.netTrainGradientClipAmount, p.netTrainMomentumAmount);
    writeNet(net, kTestNet, false);
  } else {
    platform::messageBox(FormatText("test.net and test.dat are incompatible.\n\nN0 = %d, Nin = %d\nLastNi = %d, Ny = "
                                    "%d\nN = %d",
                                    net.Nin, set.Nin, net.outputCount(), set.Ny, set.N));
  }
}

// test.dat read in a random order and written back: by Viqworker, not waited for, or here.
void shuffleStep() {
  if (params().netUseViqworker) {
    StartViqworker(JobArguments(12));
    return;
  }
  try {
    trainingset set;
    set.readShuffled(kTestDat, false);
    set.write(kTestDat, false);
  } catch (const char* text) {
    platform::messageBox(text);
  }
}

// One training image handed to Viqworker as standard.mat, which Viqworker removes once it has
// added the image to test.dat; true when it did. False when Ctrl+Break ended the wait for the
// folder (nothing is written then) or for Viqworker, or when Viqworker could not be started or
// ended without taking the image. However the wait for Viqworker ends, standard.mat is removed
// with it: Ctrl+Break too leaves none behind.
bool imageToWorker(CImageWnd& w, int i, int count, int Nin, int Ny) {
  TrainingDataValues v;
  v.index = i;
  v.count = count;
  v.Nin = Nin;
  v.Ny = Ny;
  v.ShrinkOrder = params().netTrainReductionType;
  ProgramFolderHold folder;
  if (!folder.held()) return false;
  w.m_top->planes[0].writeMat("standard.mat");
  const WorkerJob job = StartViqworker(JobArguments(v), platform::ShowWindow::Minimized);
  return WaitForWorker(job, [] { return AccessProgramFile("standard.mat", 0) == -1; }, {"standard.mat"}, true) ==
         WorkerWait::Result;
}

enum class LoopEnd { Done, Interrupted, ImageNotOpened };

// The training pairs of every chosen image added to test.dat: the first image of Create Data
// Structure (Nin not 0) starts a new test.dat with the net's shape, every other one is appended
// with the file's shape. A failure to read or write test.dat ends the loop (Done: the shuffle
// step follows); Ctrl+Break during a wait for Viqworker or for the folder ends it too
// (Interrupted: Viqworker, or another program, may still be adding to test.dat, so nothing else
// touches the file).
LoopEnd dataLoop(CImageWnd& w, int Nin, int Ny) {
  const std::vector<std::string> paths = trainingImages();
  const int count = static_cast<int>(paths.size());
  const int reduction = params().netTrainReductionType;
  trainingset set;
  for (int i = 0; i < count; ++i) {
    if (w.OpenImageFile(paths[static_cast<std::size_t>(i)], 0, 1)) return LoopEnd::ImageNotOpened;
    try {
      if (params().netUseViqworker) {
        if (!imageToWorker(w, i, count, Nin, Ny)) return LoopEnd::Interrupted;
      } else {
        // test.dat grows while the folder is held, as it does through Viqworker.
        ProgramFolderHold folder;
        if (!folder.held()) return LoopEnd::Interrupted;
        matrix plane(w.m_top->planes[0]);
        if (Nin != 0 && i == 0) {
          set.createFromImage(plane, Nin, Ny, reduction);
          set.write(kTestDat, false);
        } else {
          int N = 0, nin = set.Nin, ny = set.Ny;
          if (Nin == 0) ReadTrainingSetHeader(N, nin, ny, kTestDat, false);
          set.createFromImage(plane, nin, ny, reduction);
          set.append(kTestDat, false);
        }
      }
    } catch (const char* text) {
      platform::messageBox(text);
      return LoopEnd::Done;
    }
    ShowStatusText(w, FormatText("Processed %d of %d", i + 1, count));
  }
  return LoopEnd::Done;
}

// The data loop and, when it ran to its end and "Shuffle Data" is set, the shuffle step. False
// when the command is to end without the refresh.
bool buildData(CImageWnd& w, int Nin, int Ny) {
  const LoopEnd end = dataLoop(w, Nin, Ny);
  if (end == LoopEnd::ImageNotOpened) return false;
  if (end == LoopEnd::Done && params().netTrainShuffleData) shuffleStep();
  return true;
}

// The operation selected on page 26. False when the command ends without the refresh.
bool runNetOperation(CImageWnd& w) {
  const resizeparams& p = params();
  neuralnet net;
  switch (p.netTrainSelectOperation) {
    case kTrain:
      if (!readTestNet(net, kTestNet)) return false;
      trainingStep(net);
      break;
    case kCreateNet: {
      SeedRandom();
      net.create(p.netCreateNumberOfInputs, p.netCreateLayerNeurons, p.netCreateOtherActivation, p.field1440,
                 p.netTrainWeightInitDeviation);
      net.setActivation(p.netCreateLastActivation, net.layers.count - 1);
      if (!writeNet(net, kTestNet, false)) return false;
      break;
    }
    case kOpenNetFile:
      try {
        net.readNet(w.m_netPath, true);
        writeNet(net, kTestNet, false);
      } catch (const char* text) {
        platform::messageBox(text);
      }
      trainingStep(net);
      break;
    case kSaveNetAs:
      try {
        net.readNet(kTestNet, false);
        net.writeNet(w.m_netPath, true);
      } catch (const char* text) {
        platform::messageBox(text);
      }
      break;
    case kCreateData:
      if (!readTestNet(net, "You must create test.net before test.dat.")) return false;
      w.BackupForUndo();
      return buildData(w, net.Nin, net.outputCount());
    case kReshuffleData:
      shuffleStep();
      break;
    case kAddToData:
      w.BackupForUndo();
      return buildData(w, 0, 0);
    case kDataInfo:
      try {
        std::string text;
        DescribeTrainingSetFile(text, kTestDat, false);
        message(text, "Data Structure Information");
      } catch (const char* text) {
        platform::messageBox(text);
      }
      break;
    case kHalfReduction:
    case kQuarterReduction:
      // The reduction that makes the small images of the training pairs.
      w.BackupForUndo();
      w.m_top->shrinkByKernel(p.netTrainSelectOperation == kHalfReduction ? 2 : 4, p.netTrainReductionType, 0, 0);
      break;
    case kCropBy2:
    case kCropBy4:
      w.BackupForUndo();
      w.m_top->cropToMultiple(p.netTrainSelectOperation == kCropBy2 ? 2 : 4);
      break;
    default:
      break;
  }
  return true;
}

const ViewCommand kRows[] = {
    {kNetEnlarge, &CImageWnd::OnNeuralNetEnlarge, nullptr},
    {kTrainNet, &CImageWnd::OnCreateTrainRetrainNet, nullptr},
};

[[maybe_unused]] const bool kRegistered = [] {
  CImageWnd::RegisterCommands(kRows, 2);
  return true;
}();

}  // namespace

void CImageWnd::OnNeuralNetEnlarge() {
  if (m_top->count <= 0) return;
  const resizeparams& p = params();
  auto pages = [this, &p] {
    if (p.netShowThisDialogAutomatically && QueryParameters(21, 1, 0) != 1) return false;
    if (QueryParameters(27, 1, 0) != 1) return false;
    if (p.netEnlargeSelectNeuralNetFile != 3) return true;
    m_netPath.clear();
    return chooseNetFile(*this, platform::FileDialogSpec::Open);
  };
  if (!ThreadedStepsBeforeRun(*this, kNetEnlarge, kResizeBlock, kResizeBlockSize, pages,
                              &CImageWnd::OnNeuralNetEnlarge))
    return;

  neuralnet net;
  try {
    readSelectedNet(net, *this);
  } catch (const char* text) {
    message(text, "Read Net File");
    return;
  }
  if (p.netEnlargeShowInformation) {
    std::string text;
    net.describe(text);
    message(text, "Neural Net Information");
  }
  busyscope scope(&m_startClock, nullptr);
  // Viqworker's exchange files are the folder's.
  std::optional<ProgramFolderHold> folder;
  if (p.netUseViqworker && !folder.emplace().held()) return;
  BackupForUndo();
  if (p.netUseViqworker) {
    enlargeByWorker(*this, net);
  } else {
    enlargeInProcess(*this, net);
  }
}

void CImageWnd::OnCreateTrainRetrainNet() {
  if (m_top->count <= 0) return;
  const resizeparams& p = params();
  // The page, then what the operation needs: a net file, the page of a new net, or the training
  // images.
  auto pages = [this, &p] {
    if (p.netShowThisDialogAutomatically && QueryParameters(21, 1, 0) != 1) return false;
    if (QueryParameters(26, 1, 0) != 1) return false;
    switch (p.netTrainSelectOperation) {
      case kOpenNetFile:
        return chooseNetFile(*this, platform::FileDialogSpec::Open);
      case kSaveNetAs:
        return chooseNetFile(*this, platform::FileDialogSpec::Save);
      case kCreateNet:
        return QueryParameters(28, 1, 0) == 1;
      case kCreateData:
      case kAddToData:
        return chooseTrainingImages();
      default:
        return true;
    }
  };
  if (!ThreadedStepsBeforeRun(*this, kTrainNet, kResizeBlock, kResizeBlockSize, pages,
                              &CImageWnd::OnCreateTrainRetrainNet))
    return;

  busyscope scope(&m_startClock, nullptr);
  if (runNetOperation(*this)) RefreshAfterOperation(true, true, true);
}
