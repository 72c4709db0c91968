// The Blur/Sharpen smoothing commands: Hysteresis Smoothing and Farbman-Tikhonov Regularization
// of the image, and the detail pyramids made from a series of ever stronger smoothings, whose
// levels are computed in Viqworks or by one Viqworker job per level, one after another or all at
// once.

#include "commands/pyramid.h"

#include <cmath>
#include <optional>
#include <vector>

#include "app/imagewnd_open.h"
#include "app/programfolder.h"
#include "app/shellstate.h"
#include "commands/commandhelpers.h"
#include "commands/threadedframe.h"
#include "commands/viqworker.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "platform/api/keys.h"
#include "platform/api/ui.h"
#include "platform/api/uithread.h"
#include "worker/joblines.h"

std::string PyramidLevelName(int k) {
  return theSettings.filterParams.pyramidUseScratchFiles ? ScratchSlotName(k + 1) : FormatText("TEMP%d.FDIB", k + 1);
}

bool PyramidStepsBeforeRun(CImageWnd& w, int id, int page, void (CImageWnd::*handler)()) {
  return ThreadedStepsBeforeRun(
      w, id, kFilterBlock, kFilterBlockSize, [&] { return w.QueryParameters(page, 1, 0) == 1; }, handler);
}

void ShowStatusText(CImageWnd& w, const std::string& text) {
  platform::onUi([&] { w.m_statusText = text; });
  w.UpdateMenuAndStatus();
}

namespace {

filterparams& fp() { return theSettings.filterParams; }

// Writes level file k, a working file (WorkingFileDurability).
void writeLevel(const layer& L, int k) {
  const std::string name = PyramidLevelName(k);
  L.writeFdib(name, true, WorkingFileDurability(name));
}

// Colour-space groups of the layer's flag word.
constexpr unsigned kRgbCmy = 0x1010;         // RGB, CMY
constexpr unsigned kLogRgbCmy = 0x44000;     // Log CMY, Log RGB
constexpr unsigned kRgbGroup = 0x45010;      // RGB, CMY, Log CMY, Log RGB
constexpr unsigned kHsvHsi = 0xa00;          // HSV, HSI
constexpr unsigned kHsvGroup = 0x1000a00;    // HSV, HSI, HSLogV
constexpr unsigned kHsLogV = 0x1000000;
constexpr unsigned kLumaGroup = 0xe20000;    // YCbCr, YCbCr GammaX, YCbCr2, YUV
constexpr unsigned kLogarithmic = 0x1044000;  // Log CMY, Log RGB, HSLogV
constexpr unsigned kRgbCode = kSpaceRgb | 7;
constexpr unsigned kHsvValueCode = kSpaceHsv | 4;

constexpr float kFarbmanEpsilon = 0.00001f;
constexpr int kMarginCap = 32;

// ---- Hysteresis Smoothing and Farbman-Tikhonov Regularization ----

const char* const kPlaneFiles[3] = {"rr.mat", "gg.mat", "bb.mat"};

// Smooths the top layer; with `differential` the result is the image before the smoothing less
// the smoothed one, stretched to the byte range by the outlier radius when it is 0 or more. The
// image before waits in the folder's rr.mat, gg.mat and bb.mat, and the whole "*.mat" goes at the
// end; with `workingFiles` the smoothing itself works through files of the folder. Either way the
// folder is held meanwhile (nothing changes when Ctrl+Break ends the wait for it).
template <class Smooth>
void smoothTop(CImageWnd& w, bool differential, bool workingFiles, int radius, Smooth&& smooth) {
  std::optional<ProgramFolderHold> folder;
  if ((differential || workingFiles) && !folder.emplace().held()) return;
  layer& top = *w.m_top;
  if (differential)
    for (int c = 0; c < 3; ++c) top.planes[c].writeMat(kPlaneFiles[c]);
  try {
    smooth(top);
  } catch (...) {
    if (differential) RemoveProgramFiles({kPlaneFiles[0], kPlaneFiles[1], kPlaneFiles[2]});
    throw;
  }
  if (!differential) return;
  for (int c = 0; c < 3; ++c) {
    matrix before;
    before.readMat(kPlaneFiles[c], true);
    top.planes[c].reverseSubtract(before);
  }
  if (radius >= 0) top.scaleToByteRange(static_cast<float>(radius), 0.01f, 0.99f);
  DeleteProgramFiles("*.mat");
}

const OperationSpec kOperations[] = {
    {.id = 4274, .page = 47, .blockOffset = kFilterBlock, .blockSize = kFilterBlockSize, .isLong = true,
     .f3 = OperationSpec::F3Form::SameAsF2,
     .run =
         [](CImageWnd& w, const OperationContext& c) {
           const filterparams& p = fp();
           // The artifact reduction's directional planes wait in the folder's dr0.mat to db3.mat.
           smoothTop(w, p.hysteresisCreateDifferentialImage, p.hysteresisArtifactReduction != 0,
                     p.hysteresisOutlierRadius, [&](layer& top) {
             if (p.hysteresisArtifactReduction) {
               top.hysteresisPyramid(p.hysteresisTolerance, p.hysteresisIterationsForHaloReduction,
                                     p.hysteresisIterations, p.hysteresisCombineChannels, c.conditional, kMarginCap);
             } else {
               top.hysteresisSmooth(p.hysteresisTolerance, p.hysteresisIterations, p.hysteresisCombineChannels,
                                    c.conditional, nullptr);
             }
           });
         }},
    {.id = 4307, .page = 85, .blockOffset = kFilterBlock, .blockSize = kFilterBlockSize, .isLong = true,
     .f3 = OperationSpec::F3Form::SameAsF2,
     .run =
         [](CImageWnd& w, const OperationContext& c) {
           const filterparams& p = fp();
           smoothTop(w, p.farbmanCreateDifferentialImage, false, p.farbmanOutlierRadius, [&](layer& top) {
             top.farbmanSmooth(p.farbmanIterations1, p.farbmanIterations2, p.farbmanLambda, p.farbmanAlpha,
                               p.farbmanEpsilon, c.conditional, p.farbmanUseMagnitudes,
                               p.farbmanUseDiagonalDerivatives);
           });
         }},
};

// ---- the pyramids ----

enum class Kind { Hysteresis, Farbman };

// The smoothing of one level.
struct Level {
  float tolerance = 0;  // hysteresis
  int halo = 0;
  int passes = 0;
  float lambda = 0;     // Farbman
  float alpha = 0;
};

// The channels a pyramid works on, by colour space; true when the colour channels may be
// smoothed together.
bool setPyramidChannels(layer& top) {
  unsigned& f = top.flags;
  if (f & kRgbGroup) {
    f |= 7u;
    return true;
  }
  if (f & kHsvGroup) {
    f = (f & ~3u) | 4u;
    return false;
  }
  if (f & kLumaGroup) {
    f = (f & ~6u) | 1u;
    return false;
  }
  return true;
}

// The parameters of levels 0 (finest) to h - 1 (coarsest): the tolerances and lambdas
// geometrically, the iteration counts and alphas linearly between the finest and coarsest
// values.
std::vector<Level> levelParameters(Kind kind, int h, unsigned flags) {
  const filterparams& p = fp();
  std::vector<Level> levels(static_cast<std::size_t>(h));
  const float span = static_cast<float>(h - 1 + 1e-16);
  float tolF = p.hysteresisPyramidToleranceFinestLevel, tolC = p.hysteresisPyramidToleranceCoarsestLevel;
  if (flags & kLogarithmic) {
    const float logScale = static_cast<float>((std::log(255.0) - std::log(127.5)) * 0.00784313725490196);
    tolF *= logScale;
    tolC *= logScale;
  }
  auto geometric = [](float a, float b, float t) { return std::exp(std::log(a) + (std::log(b) - std::log(a)) * t); };
  for (int j = 0; j < h; ++j) {
    const float t = static_cast<float>(j) / span;
    Level& l = levels[static_cast<std::size_t>(j)];
    if (kind == Kind::Hysteresis) {
      const float haloF = static_cast<float>(p.hysteresisPyramidHaloIterationsFinestLevel);
      const float haloC = static_cast<float>(p.hysteresisPyramidHaloIterationsCoarsestLevel);
      const float passF = static_cast<float>(p.hysteresisPyramidIterationsFinestLevel);
      const float passC = static_cast<float>(p.hysteresisPyramidIterationsCoarsestLevel);
      l.tolerance = geometric(tolF, tolC, t);
      l.halo = static_cast<int>(haloF + (haloC - haloF) * t);
      l.passes = static_cast<int>(passF + (passC - passF) * t + 0.5f);
    } else {
      l.lambda = geometric(p.farbmanPyramidLambdaFinestLevel, p.farbmanPyramidLambdaCoarsestLevel, t);
      l.alpha = p.farbmanPyramidAlphaFinestLevel +
                (p.farbmanPyramidAlphaCoarsestLevel - p.farbmanPyramidAlphaFinestLevel) * t;
    }
  }
  return levels;
}

void smoothLevel(layer& K, Kind kind, const Level& l, bool colourMode) {
  const filterparams& p = fp();
  if (kind == Kind::Hysteresis) {
    K.hysteresisPyramid(l.tolerance, l.halo, l.passes, colourMode, true, kMarginCap);
  } else {
    K.farbmanSmooth(p.farbmanPyramidIterations1, p.farbmanPyramidIterations2, l.lambda, l.alpha, kFarbmanEpsilon,
                    true, p.farbmanPyramidUseMagnitudes, p.farbmanPyramidUseDiagonalDerivatives);
  }
}

std::vector<std::string> levelArguments(Kind kind, const Level& l, bool colourMode, bool parallel,
                                        const std::string& name, bool completion) {
  const filterparams& p = fp();
  if (kind == Kind::Hysteresis) {
    return JobArguments(HysteresisLevelValues{l.tolerance, l.halo, l.passes, colourMode, true, kMarginCap,
                                              parallel ? 1 : 0, name, completion});
  }
  return JobArguments(FarbmanLevelValues{p.farbmanPyramidIterations1, p.farbmanPyramidIterations2, l.lambda, l.alpha,
                                         kFarbmanEpsilon, true, p.farbmanPyramidUseMagnitudes != 0,
                                         p.farbmanPyramidUseDiagonalDerivatives != 0, parallel, name, completion});
}

std::string phaseText(int phase, int done, int h) { return FormatText("Phase %d Processed %d of %d", phase, done, h); }

// Phase 1 in Viqworks: the smoothing of level j into level file h - 1 - j.
void levelsInViqworks(CImageWnd& w, layer& K, Kind kind, const std::vector<Level>& levels, bool colourMode) {
  const int h = static_cast<int>(levels.size());
  for (int j = 0; j < h; ++j) {
    // A program closing at a signal smooths no further level: the pyramid ends here as
    // Ctrl+Break ends it inside a level. The smoothers test the key only in their solver
    // iterations (the hysteresis smoothing only after its walks and their combination, and
    // neither smoother when it has no iterations), so a level begun would run on long after the
    // signal.
    if (platform::endRequested()) throw true;
    K = *w.m_top;
    smoothLevel(K, kind, levels[static_cast<std::size_t>(j)], colourMode);
    writeLevel(K, h - 1 - j);
    ShowStatusText(w, phaseText(1, j + 1, h));
  }
  K = *w.m_top;
}

bool finished() { return FileExists("finish.mat", false); }

// Phase 1 by Viqworker, one job per level: each waited for in turn, or all started at once with
// only the last one signalling its end. False when a job could not be started or a Viqworker
// ended without its level.
bool levelsByViqworker(CImageWnd& w, Kind kind, const std::vector<Level>& levels, bool colourMode, bool parallel) {
  const int h = static_cast<int>(levels.size());
  WriteWorkerInput(*w.m_top);
  WorkerWait wait = WorkerWait::Result;
  WorkerJob all;
  for (int j = 0; j < h; ++j) {
    const std::string name = PyramidLevelName(h - 1 - j);
    const bool completion = !parallel || j == h - 1;
    // A level file or signal left by an abandoned job is not this job's result.
    RemoveProgramFiles({"finish.mat", name});
    const WorkerJob job = StartViqworker(
        levelArguments(kind, levels[static_cast<std::size_t>(j)], colourMode, parallel, name, completion));
    if (!job) {
      RemoveProgramFiles({"input.fdib"});
      return false;
    }
    all.add(job);
    if (!completion) continue;
    // input.fdib serves every level's job: it is not this wait's to remove.
    wait = WaitForWorker(job, finished, {"finish.mat"});
    if (wait == WorkerWait::Ended) {
      RemoveProgramFiles({"input.fdib"});
      return false;
    }
    if (!parallel) ShowStatusText(w, phaseText(1, j + 1, h));
  }
  if (parallel) {
    // The other levels signal nothing: their files are looked for until all are there (a file
    // appears only when whole).
    if (wait == WorkerWait::Result) {
      wait = WaitForWorker(all, [h] {
        for (int k = 0; k < h; ++k)
          if (!FileExists(PyramidLevelName(k), false)) return false;
        return true;
      }, {"input.fdib"});
      if (wait == WorkerWait::Ended) return false;
    }
    // A program closing at a signal goes no further.
    if (platform::endRequested()) return false;
    // The notice is no wait any more (phase 2 goes on with the level files there, each whole): it
    // comes after the command, once the folder is let go.
    platform::ui().message("Close this message box only after all\ncommand line windows close themselves",
                           "Parallel Processing Notice", platform::Icon::None);
    ShowStatusText(w, phaseText(1, h, h));
  }
  RemoveProgramFiles({"input.fdib"});
  return true;
}

float rangeOf(const matrix& m) {
  float mid;
  return m.range(mid);
}

// The ratio that undoes a stretch from range r1 to r2 (1 when nothing could be stretched).
float stretchRatio(float r1, float r2) { return r2 != 0 ? r1 / r2 : 1.0f; }

float stretchRgb(layer& K) {
  const float r1 = K.rgbRange();
  K.scaleToByteRange(0, 0.01f, 0.99f);
  return stretchRatio(r1, K.rgbRange());
}

float stretchPlane(matrix& m) {
  const float r1 = rangeOf(m);
  m.rescaleTo(0, 255);
  return stretchRatio(r1, rangeOf(m));
}

// One detail level: K becomes K - L on the planes the colour space works on, stretched to the
// byte range; the ratio that undoes the stretch. False when the space has no such planes.
bool detailLevel(layer& K, layer& L, unsigned flags, float& ratio) {
  if (flags & (kRgbCmy | kLogRgbCmy)) {
    if (!(flags & kRgbCmy)) {
      K.toColorSpace(kRgbCode);
      L.toColorSpace(kRgbCode);
    }
    for (int c = 0; c < 3; ++c) K.planes[c].subtract(L.planes[c]);
    ratio = stretchRgb(K);
    return true;
  }
  int plane = -1;
  if (flags & kHsvHsi) {
    plane = 2;
  } else if (flags & kLumaGroup) {
    plane = 0;
  } else if (flags & kHsLogV) {
    K.toColorSpace(kHsvValueCode);
    L.toColorSpace(kHsvValueCode);
    plane = 2;
  }
  if (plane < 0) return false;
  K.planes[plane].subtract(L.planes[plane]);
  ratio = stretchPlane(K.planes[plane]);
  return true;
}

// The base (the coarsest smoothing) stretched by its own colour space.
float stretchBase(layer& L) {
  if (L.flags & kRgbCmy) return stretchRgb(L);
  if (L.flags & kHsvHsi) return stretchPlane(L.planes[2]);
  if (L.flags & kLumaGroup) return stretchPlane(L.planes[0]);
  return 1.0f;
}

// Phase 2: level files h to 1 the differences of successive smoothings from finest to
// coarsest, level file 0 the base. False when a level file cannot be read.
bool detailLevels(CImageWnd& w, layer& K, int h, unsigned flags) {
  filterparams& p = fp();
  layer L;
  for (int n = h; n >= 1; --n) {
    if (L.readFdib(PyramidLevelName(n - 1), true) || L.width != K.width || L.height != K.height) return false;
    float ratio = 1;
    if (detailLevel(K, L, flags, ratio)) p.field2128[n] = ratio;
    p.field2024 = static_cast<std::int32_t>(K.flags);
    writeLevel(K, n);
    if (n > 1) K = L;
    ShowStatusText(w, phaseText(2, h - n + 1, h));
  }
  p.field2128[0] = stretchBase(L);
  writeLevel(L, 0);
  return true;
}

void makePyramid(CImageWnd& w, Kind kind) {
  filterparams& p = fp();
  const int h = kind == Kind::Hysteresis ? p.hysteresisPyramidNumberOfDetailLevels
                                         : p.farbmanPyramidNumberOfDetailLevels;
  // Nine level names hold at most eight detail levels and the base.
  if (h < 1 || h > kMostDetailLevels) return;
  busyscope scope(&w.m_startClock, nullptr);
  // The level files, the working matrices and Viqworker's exchange files are the folder's.
  ProgramFolderHold folder;
  if (!folder.held()) return;
  w.BackupForUndo();
  layer& top = *w.m_top;
  const bool combine = setPyramidChannels(top);
  const bool colourMode = kind == Kind::Hysteresis && combine && p.hysteresisPyramidCombineChannels;
  const std::vector<Level> levels = levelParameters(kind, h, top.flags);
  const bool byWorker = kind == Kind::Hysteresis ? p.hysteresisPyramidUseViqworker : p.farbmanPyramidUseViqworker;
  const bool parallel =
      kind == Kind::Hysteresis ? p.hysteresisPyramidUseParallelProcessing : p.farbmanPyramidUseParallelProcessing;

  const std::int32_t oldLevels = p.field2012;
  p.field2012 = h;
  p.field2016 = top.width;
  p.field2020 = top.height;
  layer K;
  K = top;
  try {
    if (byWorker) {
      if (!levelsByViqworker(w, kind, levels, colourMode, parallel)) return;
    } else {
      levelsInViqworks(w, K, kind, levels, colourMode);
    }
    if (!detailLevels(w, K, h, top.flags)) p.field2012 = oldLevels;
  } catch (bool) {
    p.field2012 = oldLevels;
  }
  w.RefreshAfterOperation(true, true, true);
}

const ViewCommand kRows[] = {
    {4312, &CImageWnd::OnMakeHysteresisPyramid, nullptr},
    {4309, &CImageWnd::OnMakeFarbmanPyramid, nullptr},
};

[[maybe_unused]] const bool kRegistered = RegisterRows(kOperations, kRows);

}  // namespace

void CImageWnd::OnMakeHysteresisPyramid() {
  if (m_top->count <= 0) return;
  if (PyramidStepsBeforeRun(*this, 4312, 89, &CImageWnd::OnMakeHysteresisPyramid)) makePyramid(*this, Kind::Hysteresis);
}

void CImageWnd::OnMakeFarbmanPyramid() {
  if (m_top->count <= 0) return;
  if (PyramidStepsBeforeRun(*this, 4309, 87, &CImageWnd::OnMakeFarbmanPyramid)) makePyramid(*this, Kind::Farbman);
}

void CImageWnd::OnHysteresisSmoothing() { RunOperation(*FindOperation(kOperations, 4274)); }
void CImageWnd::OnFarbmanTikhonovRegularization() { RunOperation(*FindOperation(kOperations, 4307)); }
