// The Geom menu (rotations, flips, a blank image, cropping of two layers, manual registration by
// one, two or four points) and the keys that roll the layers by one or ten pixels.

#include <cstddef>

#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "commands/commandhelpers.h"
#include "numeric/warp.h"
#include "platform/api/ui.h"
#include "platform/api/uithread.h"

namespace {

constexpr std::size_t kBlock = offsetof(settings, geomParams);
constexpr std::size_t kBlockSize = sizeof(geomparams);

template <int Dx, int Dy>
void shiftTop(CImageWnd& w, Ctx) {
  w.m_top->shift(Dx, Dy);
}

const OperationSpec kOperations[] = {
    Immediate(4031, [](CImageWnd& w, Ctx) { w.m_top->rotate90(); }),
    Immediate(4089, [](CImageWnd& w, Ctx) { w.m_top->flipVertical(); }),
    Immediate(4090, [](CImageWnd& w, Ctx) { w.m_top->flipHorizontal(); }),
    // F3 runs the inverse motion; each run moves the values on by their steps.
    {.id = 4101, .page = 42, .blockOffset = kBlock, .blockSize = kBlockSize, .f3 = OpF3::Inverse,
     .run =
         [](CImageWnd& w, Ctx c) {
           geomparams& g = theSettings.geomParams;
           w.m_top->rotateShift(g.rotationAngle, g.rotationHorizontalOffset, g.rotationVerticalOffset,
                                c.inverse, g.rotationAccuracyIterations);
           g.rotationAngle += g.rotationAngleChange;
           g.rotationHorizontalOffset += g.rotationHorizontalOffsetChange;
           g.rotationVerticalOffset += g.rotationVerticalOffsetChange;
         }},
    // The top layer rolls by the entered point (the click at the last Enter) minus the last click.
    {.id = 4077, .kind = OpKind::SetF2, .f3 = OpF3::Inverse,
     .run =
         [](CImageWnd& w, Ctx c) {
           int dx = w.m_currentPoint[0] - w.m_clickPoint[0], dy = w.m_currentPoint[1] - w.m_clickPoint[1];
           if (c.inverse) {
             dx = -dx;
             dy = -dy;
           }
           w.m_top->shift(dx, dy);
         }},
    Immediate(4079, shiftTop<-1, 0>),
    Immediate(4080, shiftTop<1, 0>),
    Immediate(4081, shiftTop<0, 1>),
    Immediate(4082, shiftTop<0, -1>),
    // Run by OnRoll10 without the Ctrl-assign test: Ctrl is down when they arrive.
    Immediate(4189, shiftTop<-10, 0>),
    Immediate(4190, shiftTop<10, 0>),
    Immediate(4191, shiftTop<0, 10>),
    Immediate(4192, shiftTop<0, -10>),
};

const OperationSpec* operation(int id) { return FindOperation(kOperations, id); }

const ViewCommand kRows[] = {
    {4032, &CImageWnd::OnAssignRotate90, nullptr},
    {4087, &CImageWnd::OnCreateBlankImage, nullptr},
    {4037, &CImageWnd::OnSetCropBothLayers, nullptr},
    {4104, &CImageWnd::OnRegisterTwoPoints, nullptr},
    {4103, &CImageWnd::OnRegisterFourPoints, nullptr},
    {4125, &CImageWnd::OnCtrlRoll, nullptr},
    {4126, &CImageWnd::OnCtrlRoll, nullptr},
    {4127, &CImageWnd::OnCtrlRoll, nullptr},
    {4128, &CImageWnd::OnCtrlRoll, nullptr},
    {4189, &CImageWnd::OnRoll10, nullptr},
    {4190, &CImageWnd::OnRoll10, nullptr},
    {4191, &CImageWnd::OnRoll10, nullptr},
    {4192, &CImageWnd::OnRoll10, nullptr},
    {4094, &CImageWnd::OnRollBottom, nullptr},
    {4095, &CImageWnd::OnRollBottom, nullptr},
    {4096, &CImageWnd::OnRollBottom, nullptr},
    {4097, &CImageWnd::OnRollBottom, nullptr},
    {4193, &CImageWnd::OnRollBottom, nullptr},
    {4194, &CImageWnd::OnRollBottom, nullptr},
    {4195, &CImageWnd::OnRollBottom, nullptr},
    {4196, &CImageWnd::OnRollBottom, nullptr},
};

[[maybe_unused]] const bool kRegistered = RegisterRows(kOperations, kRows);

// Planes 0 to 2 of the top layer warped through `forward` with the refinement passes that
// `backward` gives; the warp of plane 2 marks the mirrored pixels in the layer's mask. A fourth
// plane and the mask's other bits are not warped.
template <class Warp>
void warpTopPlanes(CImageWnd& w, const matrix& forward, const matrix& backward, int passes, Warp&& warp) {
  layer& top = *w.m_top;
  for (int i = 0; i < 3 && i < top.channels; i++)
    WarpRefined(top.planes[i], forward, backward, passes, i == 2 && top.hasMask() ? &top.mask : nullptr, warp);
  top.syncViews();
}

// The registrations run as F2 or F3 only; from the menu the command becomes the F2 operation
// and shows its page, whatever the answer.
bool registrationRuns(CImageWnd& w, int id, int page) {
  if (!HasPixels(*w.m_top)) return false;
  if (f2Running || f3Running) return true;
  w.SetCurrentOperation(id, true);
  w.QueryParameters(page, 1, 0);
  return false;
}

float px(const int (&points)[5][2], int k) { return static_cast<float>(points[k][0]); }
float py(const int (&points)[5][2], int k) { return static_cast<float>(points[k][1]); }

}  // namespace

void CImageWnd::OnAssignRotate90() {
  // Like the window's other keys, nothing while a command runs (its operation would run at once).
  if (workerBusy) return;
  // Ctrl+R: the Ctrl key never reached the window as a key, so the flag is set here.
  ctrlAssign = true;
  RunOperation(*operation(4031));
  ctrlAssign = false;
}

void CImageWnd::OnCtrlRoll() {
  const OperationSpec* roll = operation(4079 + (m_currentCommand - 4125));
  if (workerBusy || !roll || m_currentCommand < 4125 || m_currentCommand > 4128) return;
  ctrlAssign = false;
  RunOperation(*roll);
}

void CImageWnd::OnRoll10() {
  const OperationSpec* roll = operation(m_currentCommand);
  if (!roll || m_currentCommand < 4189 || m_currentCommand > 4192 || !HasPixels(*m_top)) return;
  ctrlAssign = false;
  RunOperation(*roll);
}

void CImageWnd::OnRollBottom() {
  const int id = m_currentCommand;
  // Shift+arrows (one pixel, with the Ctrl-assign test) and Shift+Alt+arrows (ten pixels).
  const bool single = id >= 4094 && id <= 4097;
  if (!single && (id < 4193 || id > 4196)) return;
  static constexpr int kSteps[4][2] = {{-1, 0}, {1, 0}, {0, 1}, {0, -1}};
  const int k = id - (single ? 4094 : 4193), n = single ? 1 : 10;
  if (!HasPixels(*m_bottom)) return;
  if (single && ctrlAssign) {
    SetCurrentOperation(id, true);
    return;
  }
  {
    busyscope scope(&m_startClock, nullptr);
    m_bottom->shift(n * kSteps[k][0], n * kSteps[k][1]);
    platform::onUi([this] { RenderInto(*m_bottom, *m_bottomDisplay); });
  }
  InvalidateAndClearKeys();
}

void CImageWnd::OnCreateBlankImage() {
  // Makes the pixels, so it needs none.
  if (!StepsBeforeRun(*this, 4087, 46, 1, kBlock, kBlockSize)) return;
  const geomparams& g = theSettings.geomParams;
  // A record from a file may hold any size; an image needs at least one pixel.
  if (g.blankWidth < 1 || g.blankHeight < 1) return;
  layer& top = *m_top;
  const bool hadMask = top.hasMask();
  // The colour in the layer's space: the conversion of its channel count.
  layer space;
  space.setColorSpace(top.flags);
  const color3 rgb{g.blankBackgroundRed, g.blankBackgroundGreen, g.blankBackgroundBlue};
  color4 c;
  if (space.channels == 4) {
    space.fromRgb4(c, rgb);
  } else {
    color3 c3;
    space.fromRgb3(c3, rgb);
    c = {c3.x, c3.y, c3.z, 0};
  }
  top.reformat(g.blankWidth, g.blankHeight, top.flags);
  if (hadMask) top.clearMask();
  const float values[4] = {c.x, c.y, c.z, c.w};
  for (int i = 0; i < top.channels; i++) top.planes[i].fill(values[i]);
  RefreshAfterOperation(true, true, true);
}

void CImageWnd::OnSetCropBothLayers() {
  if (!HasPixels(*m_top) || !SameSize(*this)) return;
  if (ctrlAssign) {
    SetCurrentOperation(4037, true);
    return;
  }
  m_cropBothLayers = !m_cropBothLayers;
}

void CImageWnd::OnRegisterTwoPoints() {
  if (!registrationRuns(*this, 4104, 44)) return;
  {
    busyscope scope(&m_startClock, nullptr);
    BackupForUndo();
    const int(&q)[5][2] = m_queuePoints;
    const int(&k)[5][2] = m_clickHistory;
    // As F2 the content at the two newest clicks moves to the two newest queue points.
    matrix queueFirst, clickFirst;
    queueFirst.setSimilarityFromPoints(px(q, 1), py(q, 1), px(q, 0), py(q, 0), px(k, 1), py(k, 1), px(k, 0),
                                       py(k, 0));
    clickFirst.setSimilarityFromPoints(px(k, 1), py(k, 1), px(k, 0), py(k, 0), px(q, 1), py(q, 1), px(q, 0),
                                       py(q, 0));
    const bool inverse = f3Running;
    phasetable table;
    table.makeLanczos3(1000);
    warpTopPlanes(*this, inverse ? clickFirst : queueFirst, inverse ? queueFirst : clickFirst,
                  theSettings.geomParams.register2AccuracyIterations,
                  [&table](matrix& out, const matrix& in, const matrix& t, bitmask* m) {
                    out.warpSimilarity(in, t, table, m);
                  });
    RefreshAfterOperation(true, true, true);
  }
}

void CImageWnd::OnRegisterFourPoints() {
  if (!registrationRuns(*this, 4103, 45)) return;
  busyscope scope(&m_startClock, nullptr);
  BackupForUndo();
  const int w = m_top->width, h = m_top->height;
  const bool crop = theSettings.geomParams.register4PerspectiveCrop != 0;
  // The targets: the four newest clicks, or for the perspective crop the image corners.
  int c[4][2];
  for (int k = 0; k < 4; k++) {
    c[k][0] = m_clickHistory[k][0];
    c[k][1] = m_clickHistory[k][1];
  }
  if (crop) {
    const int corners[4][2] = {{0, h - 1}, {w - 1, h - 1}, {w - 1, 0}, {0, 0}};
    for (int k = 0; k < 4; k++) {
      c[k][0] = corners[k][0];
      c[k][1] = corners[k][1];
    }
  }
  // Both point lists oldest first: C3 .. C0 and Q3 .. Q0.
  float clicks[8], queue[8];
  for (int k = 0; k < 4; k++) {
    clicks[2 * k] = static_cast<float>(c[3 - k][0]);
    clicks[2 * k + 1] = static_cast<float>(c[3 - k][1]);
    queue[2 * k] = static_cast<float>(m_queuePoints[3 - k][0]);
    queue[2 * k + 1] = static_cast<float>(m_queuePoints[3 - k][1]);
  }
  matrix clickFirst, queueFirst;
  try {
    clickFirst.perspectiveFromPoints(clicks, queue);
    queueFirst.perspectiveFromPoints(queue, clicks);
  } catch (const char* text) {
    // Four points that fix no perspective; the undo copy stays.
    platform::ui().message("Try four other points.", text, platform::Icon::None);
    return;
  }
  // As F2 the content at the clicks moves to the queue points; the crop moves the queue points'
  // quadrilateral onto the whole image, so F2 and F3 exchange their roles.
  const bool queueForward = f3Running != crop;
  phasetable table;
  table.makeLanczos3(1000);
  warpTopPlanes(*this, queueForward ? queueFirst : clickFirst, queueForward ? clickFirst : queueFirst,
                theSettings.geomParams.register4AccuracyIterations,
                [&table](matrix& out, const matrix& in, const matrix& t, bitmask* m) {
                  out.dim(in.m, in.n);
                  out.warpPerspective(in, t, table, m);
                });
  RefreshAfterOperation(true, true, true);
}
