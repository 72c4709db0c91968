// Blur/Sharpen/Integrate Pyramid: the image rebuilt from the level files of a detail pyramid,
// the base and each detail level through a tone curve, weighted and summed, then stretched to
// the byte range; optionally the weights tuned in the slider dialog, each release integrating
// again, with the level images kept in memory meanwhile.

#include <algorithm>
#include <optional>

#include "app/programfolder.h"
#include "app/sliders.h"
#include "commands/commandhelpers.h"
#include "commands/pyramid.h"
#include "multiimage/tonemap.h"
#include "platform/api/ui.h"

namespace {

constexpr int kIntegratePyramid = 4310;

constexpr unsigned kRgbGroup = 0x45010;    // RGB, CMY, Log CMY, Log RGB
constexpr unsigned kHsvGroup = 0x1000a00;  // HSV, HSI, HSLogV
constexpr unsigned kLumaGroup = 0xe20000;  // YCbCr, YCbCr GammaX, YCbCr2, YUV

// The level images while the slider dialog is open with "Buffer Files in RAM"; null otherwise.
// Only the thread that runs the command touches it.
layerarray* pyramidLevelCache = nullptr;

filterparams& fp() { return theSettings.filterParams; }

// The planes a colour space's levels are curved and summed on: [first, last).
bool planesOf(unsigned flags, int& first, int& last) {
  if (flags & kRgbGroup) {
    first = 0;
    last = 3;
  } else if (flags & kHsvGroup) {
    first = 2;
    last = 3;
  } else if (flags & kLumaGroup) {
    first = 0;
    last = 1;
  } else {
    return false;
  }
  return true;
}

// Level k of the pyramid: a copy of the cached level, or its file.
void takeLevel(int k, layer& into) {
  if (pyramidLevelCache) {
    into = pyramidLevelCache->items[k];
  } else {
    into.clear(false);
    into.readFdib(PyramidLevelName(k), true);
  }
}

const ViewCommand kRows[] = {{kIntegratePyramid, &CImageWnd::OnIntegratePyramid, nullptr}};

[[maybe_unused]] const bool kRegistered = [] {
  CImageWnd::RegisterCommands(kRows, 1);
  return true;
}();

}  // namespace

void CImageWnd::OnIntegratePyramid() {
  if (!PyramidStepsBeforeRun(*this, kIntegratePyramid, 88, &CImageWnd::OnIntegratePyramid)) return;
  filterparams& p = fp();
  if (!p.integratePyramidEnterWeightsWithSliders) {
    IntegratePyramidRun();
    return;
  }
  layerarray levels;
  pyramidLevelCache = p.integratePyramidBufferFilesInRam ? &levels : nullptr;
  // The cache is let go however the dialog ends.
  struct Release {
    ~Release() { pyramidLevelCache = nullptr; }
  } release;
  IntegratePyramidRun();
  const int h = std::clamp(p.field2012, 0, kMostDetailLevels);
  CSlidersDlg sliders(h + 1, p.integratePyramidWeights, this, 0.0011f, -1, 1, &CImageWnd::IntegratePyramidRun);
  sliders.DoModal();
}

void CImageWnd::IntegratePyramidRun() {
  busyscope scope(&m_startClock, nullptr);
  // The level files are the folder's: another program may be making its pyramid in them. They
  // are read while the folder is held; levels kept in memory need no hold.
  std::optional<ProgramFolderHold> folder;
  if (!(pyramidLevelCache && pyramidLevelCache->count > 0) && !folder.emplace().held()) return;
  BackupForUndo();
  const filterparams& p = fp();
  // A pyramid has at most eight detail levels (nine level names).
  const int h = std::clamp(p.field2012, 0, kMostDetailLevels);
  const ToneCurve baseCurve = ToneCurveFunction(p.integratePyramidCurveAppliedToBase, false);
  const ToneCurve detailCurve = ToneCurveFunction(p.integratePyramidCurveAppliedToDetails, false);
  const float w0 = p.integratePyramidWeights[0] * p.field2128[0];

  layer& top = *m_top;
  if (pyramidLevelCache && pyramidLevelCache->count == 0) {
    pyramidLevelCache->resize(h + 1);
    for (int k = 0; k <= h; ++k) pyramidLevelCache->items[k].readFdib(PyramidLevelName(k), true);
  }
  if (pyramidLevelCache) {
    top = pyramidLevelCache->items[0];
  } else {
    top.readFdib(PyramidLevelName(0), true);
  }

  int first = 0, last = 0;
  const bool summed = top.count > 0 && planesOf(top.flags, first, last);
  if (summed) {
    for (int c = first; c < last; ++c) {
      top.planes[c].applyCurve(baseCurve, p.integratePyramidBaseParameter, 0, 255, nullptr);
      if (first != 0 || last != 3) top.planes[c].scale(w0);
    }
    if (first == 0 && last == 3) top.scaleAll(w0);
  }

  bool complete = true;
  layer level;
  for (int k = 1; k <= h && complete; ++k) {
    takeLevel(k, level);
    if (level.width != top.width || level.height != top.height) {
      folder.reset();
      platform::ui().message("Aborted because of missing files.", "Pyramid is Corrupt!", platform::Icon::None);
      complete = false;
      break;
    }
    if (!summed) continue;
    const float wk = p.field2128[k] * p.integratePyramidWeights[h - k + 1];
    const float pk = p.integratePyramidFirstDetailParameter +
                     (p.integratePyramidLastDetailParameter - p.integratePyramidFirstDetailParameter) *
                         static_cast<float>(h - k) / (static_cast<float>(h - 1) + 0.00000001f);
    for (int c = first; c < last; ++c) {
      level.planes[c].applyCurve(detailCurve, pk, 0, 255, nullptr);
      top.planes[c].addScaled(wk, level.planes[c]);
    }
  }

  folder.reset();
  if (complete && top.count > 0) {
    if (top.flags & kHsvGroup) top.planes[2].rescaleTo(0, 255);
    top.scaleToByteRange(static_cast<float>(p.integratePyramidOutlierRadius), 0.01f, 0.99f);
  }
  RefreshAfterOperation(true, true, true);
}
