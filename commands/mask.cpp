// The Mask menu and the Layer/Masks submenu: creating, editing and combining the top layer's
// selection mask, and masks computed from the image.

#include <algorithm>
#include <cstddef>

#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "commands/commandhelpers.h"

namespace {

constexpr std::size_t kMaskBlock = offsetof(settings, maskParams);
constexpr std::size_t kMaskBlockSize = sizeof(maskparams);
constexpr std::size_t kBarBlock = offsetof(settings, barParams);
constexpr std::size_t kBarBlockSize = sizeof(barparams);

const maskparams& params() { return theSettings.maskParams; }

// The edits of a single mask need a mask with a size (its pixels), not the image's pixels.
bool maskHasSize(CImageWnd& w) { return w.m_top->mask.count != 0; }

// Invert and the reflections work on a clear mask when the mask has no words.
OperationSpec maskEdit(int id, OperationFn run) {
  return {.id = id, .kind = OpKind::MaskEdit, .ready = maskHasSize, .run = run};
}

// The masks of both layers have a size, and one width and height.
bool masksMatch(CImageWnd& w) {
  const bitmask &a = w.m_top->mask, &b = w.m_bottom->mask;
  return a.count != 0 && b.count != 0 && a.width == b.width && a.height == b.height;
}

enum class Combine { Or, And, Xor };

// The top mask combined with the bottom layer's mask, inside the paint stroke when there is one.
void combineMasks(CImageWnd& w, Combine how) {
  CreateClearMask(w);
  bitmask& top = w.m_top->mask;
  bitmask other = w.m_bottom->mask;
  if (other.words == 0) other.release().dim(top.width, top.height).clearAll();
  if (const bitmask* stroke = StrokeSelection(w)) other.andWith(*stroke);
  switch (how) {
    case Combine::Or: top.orWith(other); break;
    case Combine::And: top.andWith(other); break;
    case Combine::Xor: top.xorWith(other); break;
  }
}

int queueX(const CImageWnd& w, int k) { return w.m_queuePoints[k][0]; }
int queueY(const CImageWnd& w, int k) { return w.m_queuePoints[k][1]; }

const OperationSpec kOperations[] = {
    maskEdit(4039,
             [](CImageWnd& w, Ctx) {
               CreateClearMask(w);
               w.m_top->mask.invert();
             }),
    maskEdit(4334,
             [](CImageWnd& w, Ctx) {
               CreateClearMask(w);
               w.m_top->mask.reflectAcrossCenter();
             }),
    maskEdit(4335,
             [](CImageWnd& w, Ctx) {
               CreateClearMask(w);
               w.m_top->mask.reflectAcrossMiddleRow();
             }),
    maskEdit(4336,
             [](CImageWnd& w, Ctx) {
               CreateClearMask(w);
               w.m_top->mask.reflectAcrossMiddleColumn();
             }),
    maskEdit(4122, [](CImageWnd& w, Ctx) { w.m_top->mask.grow(1); }),
    maskEdit(4136, [](CImageWnd& w, Ctx) { w.m_top->mask.outline(); }),
    {.id = 4304, .kind = OpKind::SetF2, .f3 = OpF3::Inverse,
     .run =
         [](CImageWnd& w, Ctx c) {
           w.m_top->mask.floodFill(queueX(w, 0), queueY(w, 0), !c.inverse);
         }},
    {.id = 4155, .page = 116, .blockOffset = kBarBlock, .blockSize = kBarBlockSize, .f3 = OpF3::SameAsF2,
     .run =
         [](CImageWnd& w, Ctx) {
           CreateClearMask(w);
           const barparams& b = theSettings.barParams;
           bitmask& m = w.m_top->mask;
           m.drawColumnBars(b.verticalBarWidth, b.verticalBarSpacing, b.verticalBarOffset);
           m.drawRowBars(b.horizontalBarWidth, b.horizontalBarSpacing, b.horizontalBarOffset,
                         b.offsetFromBottomInsteadOfTop != 0);
         }},
    {.id = 4339, .page = 151, .blockOffset = kMaskBlock, .blockSize = kMaskBlockSize, .f3 = OpF3::SameAsF2,
     .run =
         [](CImageWnd& w, Ctx) {
           CreateClearMask(w);
           w.m_top->mask.removeSmallSpots(params().unspotSensitivity);
         }},
    {.id = 4156, .kind = OpKind::SetF2, .f3 = OpF3::Inverse,
     .run =
         [](CImageWnd& w, Ctx c) {
           CreateClearMask(w);
           w.m_top->mask.drawLine(queueX(w, 0), queueY(w, 0), queueX(w, 1), queueY(w, 1), !c.inverse);
         }},
    // The major axis from queue point 2 to point 1, through point 0.
    {.id = 4157, .kind = OpKind::SetF2, .f3 = OpF3::Inverse,
     .run =
         [](CImageWnd& w, Ctx c) {
           CreateClearMask(w);
           w.m_top->mask.drawEllipse(queueX(w, 2), queueY(w, 2), queueX(w, 1), queueY(w, 1), queueX(w, 0),
                                     queueY(w, 0), !c.inverse);
         }},
    {.id = 4137, .kind = OpKind::MaskEdit, .ready = masksMatch,
     .run = [](CImageWnd& w, Ctx) { combineMasks(w, Combine::Or); }},
    {.id = 4138, .kind = OpKind::MaskEdit, .ready = masksMatch,
     .run = [](CImageWnd& w, Ctx) { combineMasks(w, Combine::And); }},
    {.id = 4273, .kind = OpKind::MaskEdit, .ready = masksMatch,
     .run = [](CImageWnd& w, Ctx) { combineMasks(w, Combine::Xor); }},
    {.id = 4316, .f3 = OpF3::SameAsF2, .ready = SameSize,
     .run = [](CImageWnd& w, Ctx c) { w.m_top->maskGreaterThan(*w.m_bottom, c.conditional); }},
    {.id = 4317, .f3 = OpF3::SameAsF2, .ready = SameSize,
     .run = [](CImageWnd& w, Ctx c) { w.m_top->maskLessThan(*w.m_bottom, c.conditional); }},
};

const ViewCommand kRows[] = {
    {4024, &CImageWnd::OnCreateMask, nullptr},
    {4225, &CImageWnd::OnSmoothMask, nullptr},
    {4067, &CImageWnd::OnClearSetMask, nullptr},
    {4076, &CImageWnd::OnMaskByColor, nullptr},
    {4110, &CImageWnd::OnMaskByEdges, nullptr},
};

[[maybe_unused]] const bool kRegistered = RegisterRows(kOperations, kRows);

// The mask's on flag follows the first mask operation while neither masked view is chosen.
void showMaskOn(CImageWnd& w) {
  if (!w.m_showMasked && !w.m_showUnmasked) w.m_showUnmasked = true;
}

// Mask by Color and Mask by Edge Detection: a key pair whose run moves its tolerance by its step
// (up or down) and keeps the new value in the settings, F3 starting from a clear mask.
// From the menu the page is shown and the command becomes the F2 operation.
bool stepTolerance(CImageWnd& w, int id, int page, float& tolerance, float step) {
  if (f2Running) {
    tolerance += step;
  } else if (f3Running) {
    if (w.m_top->hasMask()) w.m_top->mask.clearAll();
    tolerance -= step;
  } else {
    ctrlAssign = false;
    if (w.QueryParameters(page, 1, 0) == 1) w.SetCurrentOperation(id, true);
    return false;
  }
  // A recorded step holds the new tolerance; a replayed step brings its own.
  RecordOrReplayBlock(kMaskBlock, kMaskBlockSize);
  CreateClearMask(w);
  return true;
}

}  // namespace

void CImageWnd::OnCreateMask() {
  layer& top = *m_top;
  if (!HasPixels(top)) return;
  if (ctrlAssign) {
    ctrlAssign = false;
    SetCurrentOperation(4024, true);
    return;
  }
  if (top.hasMask()) {
    top.freeMask();
    m_showUnmasked = false;
  } else {
    top.clearMask();
    if (!m_showMasked) m_showUnmasked = true;
  }
  InvalidateAndClearKeys();
  UpdateMenuAndStatus();
}

void CImageWnd::OnSmoothMask() {
  if (!HasPixels(*m_top) || !m_top->mask.count) return;
  if (!StepsBeforeRun(*this, 4225, 117, 1, kMaskBlock, kMaskBlockSize)) return;
  {
    busyscope scope(&m_startClock, nullptr);
    // Smoothing works on a copy of the mask: a cancel leaves the mask, and the image, as they were.
    RunCancellable(*this, [this] { m_top->mask.smooth(params().smoothMaskIterations); }, true);
  }
  InvalidateAndClearKeys();
}

void CImageWnd::OnClearSetMask() {
  layer& top = *m_top;
  if (!HasPixels(top)) return;
  if (!top.hasMask()) top.clearMask();
  showMaskOn(*this);
  UpdateMenuAndStatus();
  if (f2Running) {
    busyscope scope(&m_startClock, nullptr);
    top.mask.clearAll();
    top.mask.invert();
  } else if (f3Running) {
    top.mask.clearAll();
  } else {
    SetCurrentOperation(4067, true);
  }
  InvalidateAndClearKeys();
}

void CImageWnd::OnMaskByColor() {
  if (!HasPixels(*m_top)) return;
  showMaskOn(*this);
  maskparams& p = theSettings.maskParams;
  if (!stepTolerance(*this, 4076, 71, p.colorMaskTolerance, p.colorMaskToleranceIncrement)) return;
  busyscope scope(&m_startClock, nullptr);
  BackupForUndo();
  // The queue holds five colours, whatever a settings file asks for.
  const int n = std::clamp(p.colorMaskQueueColors, 0, 5);
  // The planes stay as they are on a cancel: the operation changes only the mask.
  RunCancellable(*this, [&] {
    for (int k = 0; k < n; k++) m_top->maskByColor(QueueColor(*this, k), p.colorMaskTolerance, p.colorMaskNorm);
  }, true);
  RefreshAfterOperation(true, true, true);
}

void CImageWnd::OnMaskByEdges() {
  if (!HasPixels(*m_top)) return;
  showMaskOn(*this);
  maskparams& p = theSettings.maskParams;
  // F2 lowers the threshold, F3 raises it.
  if (!stepTolerance(*this, 4110, 72, p.edgeMaskTolerance, -p.edgeMaskToleranceIncrement)) return;
  busyscope scope(&m_startClock, nullptr);
  RunCancellable(*this, [&] {
    m_top->maskByEdges(p.edgeMaskTolerance, Conditional(), p.edgeMaskType, p.edgeMaskLogStdDev,
                       p.edgeMaskZeroNormalization != 0);
  }, true);
  RefreshAfterOperation(true, true, true);
}
