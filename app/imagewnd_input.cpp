// Mouse, keyboard and paint-mode input of the image window: scrolling, the pixel read-out, the
// rubber band and crop, paint strokes that run the F2 and F3 operations inside the painted
// region, the brush cursor, and the point and colour queue.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/imagewnd.h"
#include "app/inputstate.h"
#include "app/mainframe.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "numeric/progress.h"
#include "platform/api/ui.h"
#include "platform/api/uithread.h"
#include "resources/resources.h"

namespace {

bool hasPlanes(const layer& l) { return l.count > 0; }
bool sameSize(const layer& a, const layer& b) { return a.width == b.width && a.height == b.height; }

// Null as long as there is no main frame, so callers test the result.
FrameHost* frameHost() { return theMainFrame ? theMainFrame->host() : nullptr; }

// The closure holds text and pane by reference, so it has to run before this function returns.
void setPane(int pane, const std::string& text) {
  platform::onUi([&] {
    if (FrameHost* h = frameHost()) h->setPaneText(pane, text);
  });
}

// The stroke state of a paint stroke is freed, so that no later refresh or paint takes it for a
// stroke in progress.
void freeStroke() {
  strokeMask.release();
  strokePath.resize(0);
  strokePointCount = 0;
}

// A left click, a right drag and a middle stroke exclude each other: starting one while another
// is in progress cancels the right drag and the middle stroke (the caller clears the left click
// where it goes too).
void cancelDrags(CImageWnd& w) {
  rightDrag = middleStroke = false;
  w.m_rubberDragging = false;
  freeStroke();
  w.InvalidateAndClearKeys();
}

// A paint stroke starts: the region sized to the top layer and cleared, a path for the right
// button, and the first brush point.
void beginStroke(CImageWnd& w, int x, int y, bool withPath) {
  // The region must have the top layer's size, because editMaskByStroke and DrawPaintOverlay
  // ignore one of another size. Without a path, strokePath stays empty and PaintBrushPoint records
  // no points.
  strokeMask.dim(w.m_top->width, w.m_top->height);
  strokeMask.clearAll();
  if (withPath) {
    strokePath.resize(kStrokePathPoints);
    strokePointCount = 0;
  }
  w.PaintBrushPoint(x, y);
}

// The values of the top layer's planes at a pixel (plane 3 or 0).
void pixelValues(const layer& l, int x, int y, float out[4]) {
  // Zeroed first, so a point outside the layer and channels it lacks read as 0.
  out[0] = out[1] = out[2] = out[3] = 0;
  if (x < 0 || y < 0 || x >= l.width || y >= l.height) return;
  // Pixels are stored row by row: in a layer 10 wide, x = 2, y = 3 is index 32.
  int i = x + y * l.width;
  for (int c = 0; c < l.channels && c < 4; ++c) {
    if (l.planes[c].mn > i) out[c] = l.planes[c].x[i];
  }
}

// Inverts or sets a pixel of a client-area surface at window point (x, y).
std::uint8_t* clientPixel(platform::Surface24& s, int x, int y) {
  // Window y counts down and surface rows count up: at a height of 100, y = 0 is row 99. Points
  // outside give null, which the caller has to test.
  if (x < 0 || y < 0 || x >= s.width() || y >= s.height()) return nullptr;
  return s.row(s.height() - 1 - y) + 3 * x;
}

}  // namespace

// ---- keys ----

void CImageWnd::OnKeyDown(int vk) {
  // Shift and Ctrl only set flags, which other handlers read later; another key arriving here
  // drops both before it is handled.
  if (workerBusy) return;
  if (vk == res::VK_SHIFT) {
    shiftHeld = true;
    return;
  }
  if (vk == res::VK_CONTROL) {
    ctrlAssign = true;
    return;
  }
  shiftHeld = false;
  ctrlAssign = false;
  if (m_fitToScreen) return;
  const int a = theSettings.scrollAmount;
  // The one-pixel steps go the way of the arrow keys, reversed with a negative amount.
  const int one = a > 0 ? 1 : -1;
  int sx = m_scrollX, sy = m_scrollY;
  switch (vk) {
    case res::VK_LEFT: sx -= a; break;
    case res::VK_RIGHT: sx += a; break;
    case res::VK_UP: sy += a; break;
    case res::VK_DOWN: sy -= a; break;
    case res::VK_NUMPAD4: sx -= one; break;
    case res::VK_NUMPAD6: sx += one; break;
    case res::VK_NUMPAD8: sy += one; break;
    case res::VK_NUMPAD2: sy -= one; break;
    default: break;
  }
  // Returning here saves a repaint when the key is no scroll key or the scroll amount is 0.
  if (sx == m_scrollX && sy == m_scrollY) return;
  m_scrollX = sx;
  m_scrollY = sy;
  InvalidateAndClearKeys();
  if (!theSettings.scrollLock) return;
  for (CImageWnd* w : windowTable) {
    if (!w || w == this) continue;
    // With scroll lock on, only windows showing a picture of the same size follow. They receive
    // the offsets themselves rather than the step, so a window that had drifted apart falls back
    // into line.
    if (w->m_topDisplay->width() != m_topDisplay->width() || w->m_topDisplay->height() != m_topDisplay->height())
      continue;
    w->m_scrollX = sx;
    w->m_scrollY = sy;
    w->InvalidateAndClearKeys();
  }
}

void CImageWnd::OnKeyUp(int vk) {
  if (workerBusy) return;
  if (vk == res::VK_SHIFT) shiftHeld = false;
  if (vk == res::VK_CONTROL) ctrlAssign = false;
}

void CImageWnd::OnHome() {
  m_scrollX = m_scrollY = 0;
  InvalidateAndClearKeys();
  if (!theSettings.scrollLock) return;
  for (CImageWnd* w : windowTable) {
    if (!w || w == this || !sameSize(*w->m_top, *m_top)) continue;
    w->m_scrollX = w->m_scrollY = 0;
    w->InvalidateAndClearKeys();
  }
}

void CImageWnd::OnMouseWheel(int delta, bool middleButtonHeld) {
  if (workerBusy || m_paintMode) return;
  ctrlAssign = false;
  if (delta == 0) return;
  const int a = theSettings.scrollAmount;
  // With the middle button held the wheel scrolls sideways. Only the sign of delta counts, so a
  // delta of 240 moves no further than one of 120.
  int& offset = middleButtonHeld ? m_scrollX : m_scrollY;
  offset += delta > 0 ? a : -a;
  InvalidateAndClearKeys();
}

// ---- buttons ----

void CImageWnd::OnLButtonDown(int x, int y) {
  if (workerBusy) return;
  leftButtonDown = true;
  if (!hasPlanes(*m_top)) return;
  if (rightDrag || middleStroke) {
    cancelDrags(*this);
    return;
  }
  // Turns x and y into image coordinates in place; everything below, the click point and the
  // history included, works in those.
  WindowToImage(x, y);
  m_clickPoint[0] = x;
  m_clickPoint[1] = y;
  PushClickHistory(x, y);
  int rgb[3] = {0, 0, 0};
  const platform::Surface24& d = *m_topDisplay;
  if (!d.isNull() && x < d.width() && y < d.height()) {
    const std::uint8_t* p = d.row(y) + 3 * x;
    // The surface stores blue first, so the bytes are taken in reverse for the read-out.
    rgb[0] = p[2];
    rgb[1] = p[1];
    rgb[2] = p[0];
  }
  float v[4];
  pixelValues(*m_top, x, y, v);
  if (m_top->channels == 4) {
    m_statusText = FormatText("  (%d, %d) [%d, %d, %d] (%.2f, %.2f, %.2f, %.2f)", x, y, rgb[0], rgb[1], rgb[2], v[0],
                              v[1], v[2], v[3]);
  } else {
    m_statusText =
        FormatText("  (%d, %d) [%d, %d, %d] (%.2f, %.2f, %.2f)", x, y, rgb[0], rgb[1], rgb[2], v[0], v[1], v[2]);
  }
  setPane(4, m_statusText);
}

void CImageWnd::OnLButtonUp() {
  if (workerBusy) return;
  // Has to come before the flags are cleared, since they tell whether there is a stroke to free.
  if (rightDrag || middleStroke) freeStroke();
  rightDrag = middleStroke = leftButtonDown = false;
  m_rubberDragging = false;
  m_curveDragging = false;
  ctrlAssign = false;
}

void CImageWnd::OnRButtonDown(int x, int y) {
  if (workerBusy || !hasPlanes(*m_top)) return;
  // A second button pressed during a click or stroke cancels it and starts nothing itself.
  if (leftButtonDown || middleStroke) {
    leftButtonDown = false;
    cancelDrags(*this);
    return;
  }
  rightDrag = true;
  if (m_paintMode) {
    beginStroke(*this, x, y, true);
    InvalidateAndClearKeys();
    return;
  }
  WindowToImage(x, y);
  // Both corners start on the same pixel, so a click without movement makes a 1 by 1 rectangle,
  // which OnRButtonUp does not crop.
  m_rubberStart[0] = m_rubberEnd[0] = x;
  m_rubberStart[1] = m_rubberEnd[1] = y;
  int xw, yw;
  // Converting back to window coordinates puts the band on the position of the chosen pixel rather
  // than on the raw mouse point.
  ImageToWindow(xw, yw, x, y);
  m_rubberAnchor[0] = m_rubberCurrent[0] = m_rubberPrevious[0] = xw;
  m_rubberAnchor[1] = m_rubberCurrent[1] = m_rubberPrevious[1] = yw;
  m_rubberDragging = true;
}

void CImageWnd::OnMButtonDown(int x, int y) {
  if (workerBusy || !hasPlanes(*m_top)) return;
  if (leftButtonDown || rightDrag) {
    leftButtonDown = false;
    cancelDrags(*this);
    return;
  }
  middleStroke = true;
  if (m_paintMode) beginStroke(*this, x, y, false);
}

void CImageWnd::OnMouseMove(int x, int y) {
  // Stored before the busy test, so the brush cursor is drawn at the latest mouse position even
  // while a worker runs.
  m_mouseX = x;
  m_mouseY = y;
  m_mouseInside = true;
  if (workerBusy) return;
  batchMode = false;
  if (m_paintMode) {
    // Called for each move in paint mode, with or without a button down; without a stroke region
    // it returns at once. The repaint is needed either way, as the brush cursor follows the mouse.
    PaintBrushPoint(x, y);
    InvalidateAndClearKeys();
    return;
  }
  if (m_curveEdit && leftButtonDown) {
    if (s_dragCurveControl) s_dragCurveControl(*this, x, y);
    return;
  }
  if (!rightDrag || !m_rubberDragging) return;
  WindowToImage(x, y);
  m_rubberEnd[0] = x;
  m_rubberEnd[1] = y;
  ImageToWindow(m_rubberCurrent[0], m_rubberCurrent[1], x, y);
  // Both end pixels count: from 10 to 14 is a width of 5.
  int w = std::abs(m_rubberEnd[0] - m_rubberStart[0]) + 1, h = std::abs(m_rubberEnd[1] - m_rubberStart[1]) + 1;
  setPane(0, FormatText("  %d X %d", w, h));
  InvalidateAndClearKeys();
}

void CImageWnd::OnMouseLeave() {
  m_mouseInside = false;
  // The overlay draws no brush cursor once the mouse is outside, so this repaint removes the last
  // one.
  if (m_paintMode && m_host) m_host->invalidate();
}

// Adds one brush disc to the stroke region and, for a right-button stroke, its centre to the path.
// Takes window coordinates.
void CImageWnd::PaintBrushPoint(int x, int y) {
  if (strokeMask.words == 0) return;
  // The actual-size transform, not clamped: the brush may stand partly outside the picture.
  const long long m = x - (m_originX + m_scrollX);
  // Image rows count up from the bottom: with the bottom row at window y 500, a mouse at 480 is on
  // row 20.
  const long long l = static_cast<long long>(BottomRowInWindow()) - y;
  const long long r = std::max(theSettings.maskParams.paintCursorRadius, 0);
  // For r = 2 the limit is 6, so the offset (2, 1) with 5 is inside and (2, 2) with 8 is outside.
  // For r = 0 only the centre pixel is set.
  const long long limit = r * r + r;  // trunc((r + 0.5)^2)
  const long long w = strokeMask.width, h = strokeMask.height;
  // The loop bounds clip the disc to the region; for a disc wholly outside they cross and nothing
  // is set.
  for (long long yy = std::max(0LL, l - r); yy <= std::min(h - 1, l + r); ++yy) {
    for (long long xx = std::max(0LL, m - r); xx <= std::min(w - 1, m + r); ++xx) {
      long long dx = xx - m, dy = yy - l;
      if (dx * dx + dy * dy <= limit) strokeMask.set(static_cast<int>(xx), static_cast<int>(yy), true);
    }
  }
  // A full path stops recording, but the disc above has already been set, so the region goes on
  // growing.
  if (strokePath.count == 0 || strokePointCount >= strokePath.count) return;
  // The centre may lie up to one radius outside the picture: with r = 5 and a width of 100, from
  // -5 to 104.
  int px = static_cast<int>(std::clamp(m, -r, w - 1 + r));
  int py = static_cast<int>(std::clamp(l, -r, h - 1 + r));
  if (strokePointCount > 0) {
    const intpoint& last = strokePath.data[strokePointCount - 1];
    // A mouse that stays on one pixel uses up no further places in the path.
    if (last.x == px && last.y == py) return;
  }
  strokePath.data[strokePointCount].x = px;
  strokePath.data[strokePointCount].y = py;
  ++strokePointCount;
}

namespace {

// The mask edit of a stroke: the top layer gets an empty mask when it has none (and the
// unmasked area is shown when neither masked view is on); then the stroke is added or removed.
void editMaskByStroke(CImageWnd& w, bool remove) {
  layer& top = *w.m_top;
  if (!top.hasMask()) {
    top.clearMask();
    if (!w.m_showMasked && !w.m_showUnmasked) w.m_showUnmasked = true;
    w.UpdateMenuAndStatus();
  }
  // The two masks are combined position by position, so a stroke of another size is dropped.
  if (strokeMask.width != top.mask.width || strokeMask.height != top.mask.height) return;
  if (remove) {
    // Removing keeps what is in the mask and not in the stroke. The stroke region stays inverted
    // afterwards, which does no harm because both button-up handlers free it next.
    strokeMask.invert();
    top.mask.andWith(strokeMask);
  } else {
    top.mask.orWith(strokeMask);
  }
}

// Carries out the command chosen for a stroke. An id of 0 does nothing, a mask edit is done here
// (right button adds, middle removes), and other ids go to strokeRunner when it is set, otherwise
// to DispatchCommand.
void runStroke(CImageWnd& w, int id, bool middle) {
  if (id == 0) return;
  if (id == kStrokeMaskEdit) {
    editMaskByStroke(w, middle);
    return;
  }
  if (strokeRunner) {
    strokeRunner(w, id);
  } else {
    w.DispatchCommand(id);
  }
}

}  // namespace

// Ends a right drag. In paint mode it completes the stroke region and runs the F2 operation on it;
// otherwise it records the rectangle and crops to it.
void CImageWnd::OnRButtonUp(int x, int y) {
  if (workerBusy || !rightDrag) return;
  rightDrag = middleStroke = leftButtonDown = false;
  m_rubberDragging = false;
  if (m_paintMode) {
    // Must be set before the operation runs: OnCrop then takes the recorded rectangle without
    // asking, and PopDownMenu opens no menu.
    f2Running = true;
    // The held modifiers are handed to the operation as variant flags, which are reset after it.
    if (ctrlAssign) ctrlVariant = true;
    if (shiftHeld) shiftVariant = true;
    if (strokeMask.words != 0) {
      int n = strokePointCount;
      // Mouse moves arrive at intervals, so a fast stroke leaves its points apart. The gaps are
      // filled before discs are set along the path, or the stroke would come out as separate dots.
      strokePath.fillGaps(n);
      strokePointCount = n;
      const int r = theSettings.maskParams.paintCursorRadius;
      // A full path is drawn too: its last point separately, as the disc function takes a
      // count below the array's length.
      if (n > 0 && n >= strokePath.count) {
        // For a full array of 4 points this draws the first 3; the fourth goes into a two-element
        // array drawn with a count of 1.
        strokeMask.setDisksAtPoints(r, strokePath, n - 1);
        pointarray last;
        last.resize(2);
        last.data[0] = strokePath.data[n - 1];
        strokeMask.setDisksAtPoints(r, last, 1);
      } else {
        strokeMask.setDisksAtPoints(r, strokePath, n);
      }
      runStroke(*this, StrokeCommand(m_f2Operation, false), false);
    }
    f2Running = false;
    shiftVariant = ctrlVariant = false;
    // Only now may the region go: the operation has just used it.
    freeStroke();
    InvalidateAndClearKeys();
    return;
  }
  WindowToImage(x, y);
  m_rubberEnd[0] = x;
  m_rubberEnd[1] = y;
  // Releasing with Ctrl held skips the crop but keeps the recorded rectangle, which OnCrop offers
  // later.
  if (!hasPlanes(*m_top) || ctrlAssign) {
    ctrlAssign = false;
    InvalidateAndClearKeys();
    return;
  }
  const int w = std::abs(m_rubberEnd[0] - m_rubberStart[0]) + 1, h = std::abs(m_rubberEnd[1] - m_rubberStart[1]) + 1;
  // Keeps a plain click or a slight slip of the mouse from cropping the picture; 5 by 5 pixels is
  // the smallest band that does.
  if (w >= 5 && h >= 5) {
    {
      busyscope scope(&m_startClock, nullptr);
      // The undo copy comes first, because CropLayers changes the layers in place.
      BackupForUndo();
      // Taking the smaller coordinate lets the band be drawn in any direction: from 20 to 10 gives
      // x = 10 and a width of 11.
      CropLayers(std::min(m_rubberStart[0], m_rubberEnd[0]), std::min(m_rubberStart[1], m_rubberEnd[1]), w, h);
      // The old offsets belonged to the larger picture.
      m_scrollX = m_scrollY = 0;
      RefreshAfterOperation(true, true, true);
    }
    UpdateMenuAndStatus();
    return;
  }
  InvalidateAndClearKeys();
  UpdateMenuAndStatus();
}

// Counterpart of OnRButtonUp for the F3 operation. A middle stroke has no path, so its region is
// just the discs PaintBrushPoint set, with no gaps filled.
void CImageWnd::OnMButtonUp() {
  if (!middleStroke) return;
  rightDrag = middleStroke = leftButtonDown = false;
  m_rubberDragging = false;
  if (!m_paintMode) return;
  f3Running = true;
  if (ctrlAssign) ctrlVariant = true;
  if (shiftHeld) shiftVariant = true;
  if (strokeMask.words != 0) runStroke(*this, StrokeCommand(m_f3Operation, true), true);
  f3Running = false;
  shiftVariant = ctrlVariant = false;
  freeStroke();
  InvalidateAndClearKeys();
}

bool CImageWnd::CropLayers(int x, int y, int w, int h) {
  // One rectangle fits both layers only while their sizes agree, so the test is made before either
  // is cropped. The result reports the rendering of the bottom display; the top one is left to the
  // caller's refresh.
  if (m_cropBothLayers && sameSize(*m_top, *m_bottom)) {
    m_top->crop(x, y, w, h);
    m_bottom->crop(x, y, w, h);
    return RenderInto(*m_bottom, *m_bottomDisplay);
  }
  m_top->crop(x, y, w, h);
  return true;
}

// ---- cursor ----

CImageWnd::CursorShape CImageWnd::OnSetCursor() const {
  // Paint mode goes first, so the brush stays even while a worker is busy.
  if (m_paintMode) return CursorShape::Brush;
  if (m_curveDragging) return CursorShape::SizeAll;
  return workerBusy ? CursorShape::Wait : CursorShape::Arrow;
}

namespace {

// The brush cursor's planes in one of the three colours: "Reverse" inverts the outline,
// "White" and "Black" draw it in that colour.
void makeCursorPlanes(bitimage& andPlane, bitimage& xorPlane, int color) {
  const maskparams& p = theSettings.maskParams;
  bitimage brush;
  brush.makeBrush(p.paintCursorRadius, theSettings.miscParams.paintCursorXOffset,
                  theSettings.miscParams.paintCursorYOffset);
  bitimage ones;
  ones.dim(brush.width, brush.height);
  ones.zero();
  ones.invert();
  bitimage inverted = brush;
  inverted.invert();
  // DrawPaintOverlay computes (pixel AND andPlane) XOR xorPlane. Under the brush a byte of 200
  // becomes 55 by default, 255 in case 1 and 0 in case 2. Elsewhere the planes are 1 and 0, which
  // leaves the picture as it is.
  switch (color) {
    case 1:
      xorPlane = brush;
      andPlane = inverted;
      break;
    case 2: {
      andPlane = inverted;
      bitimage zeros;
      zeros.dim(brush.width, brush.height);
      zeros.zero();
      xorPlane = zeros;
      break;
    }
    default:
      xorPlane = brush;
      andPlane = ones;
      break;
  }
}

}  // namespace

void CImageWnd::OnPaintMode() {
  // The brush works with the actual-size transform, so paint mode is not available while the
  // picture is fitted to the screen.
  if (!hasPlanes(*m_top) || m_fitToScreen) return;
  if (m_paintMode) {
    m_paintMode = false;
    m_cursorAnd = bitimage();
    m_cursorXor = bitimage();
  } else {
    if (ctrlAssign) {
      ctrlAssign = false;
      // With Ctrl the parameters are asked for first, and any answer but 1 leaves paint mode off.
      if (QueryParameters(75, 1, 0) != 1) return;
    }
    m_paintMode = true;
    makeCursorPlanes(m_cursorAnd, m_cursorXor, theSettings.maskParams.paintCursorColor);
  }
  UpdateMenuAndStatus();
  if (m_host) {
    m_host->updateCursor();
    m_host->invalidate();
  }
}

void CImageWnd::OnIncreaseCursorRadius() {
  if (!m_paintMode || !hasPlanes(*m_top)) return;
  theSettings.maskParams.paintCursorRadius += 1;
  makeCursorPlanes(m_cursorAnd, m_cursorXor, 0);
  if (m_host) {
    m_host->updateCursor();
    m_host->invalidate();
  }
}

void CImageWnd::OnDecreaseCursorRadius() {
  if (!m_paintMode || !hasPlanes(*m_top)) return;
  // Radius 0 is the smallest brush, a single pixel.
  theSettings.maskParams.paintCursorRadius = std::max(theSettings.maskParams.paintCursorRadius - 1, 0);
  makeCursorPlanes(m_cursorAnd, m_cursorXor, 0);
  if (m_host) {
    m_host->updateCursor();
    m_host->invalidate();
  }
}

void CImageWnd::DrawPaintOverlay(platform::Surface24& back) {
  if (m_fitToScreen || !m_paintMode) return;
  const int px = m_originX + m_scrollX, py = m_originY + m_scrollY;
  // The painted region shows black while the stroke is drawn.
  const platform::Surface24& d = *m_topDisplay;
  // The region is read with the display's pixel coordinates, so both must have the same size.
  if ((rightDrag || middleStroke) && strokeMask.words != 0 && strokeMask.width == d.width() &&
      strokeMask.height == d.height()) {
    // Limits the loop to display pixels that fall on the back surface: with px = -30, a back width
    // of 200 and a display width of 300, x runs from 30 to 229.
    const int x0 = std::max(0, -px), x1 = std::min(d.width(), back.width() - px);
    const int y0 = std::max(0, -py), y1 = std::min(d.height(), back.height() - py);
    for (int y = y0; y < y1; ++y) {
      std::uint8_t* row = back.row(py + y);
      for (int x = x0; x < x1; ++x) {
        if (strokeMask.get(x, y)) std::memset(row + 3 * (px + x), 0, 3);
      }
    }
  }
  // The brush cursor: each pixel ANDed with the AND plane, then XORed with the XOR plane; the
  // hot spot is the centre of its square.
  if (!m_mouseInside || m_cursorAnd.height == 0 || m_cursorXor.height != m_cursorAnd.height) return;
  const int s = m_cursorAnd.height;
  const int hot = (s - 1) / 2;
  for (int cy = 0; cy < s; ++cy) {
    for (int cx = 0; cx < s && cx < m_cursorAnd.width && cx < m_cursorXor.width; ++cx) {
      // Null for the parts of the cursor beyond the window's edge, so it is cut off there.
      std::uint8_t* p = clientPixel(back, m_mouseX - hot + cx, m_mouseY - hot + cy);
      if (!p) continue;
      std::uint8_t keep = m_cursorAnd.test(cx, cy) ? 0xff : 0, flip = m_cursorXor.test(cx, cy) ? 0xff : 0;
      for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>((p[k] & keep) ^ flip);
    }
  }
}

// ---- point and colour queue ----

void CImageWnd::PushClickHistory(int x, int y) {
  // Runs from the oldest entry down, so each one is copied before it is overwritten; the fifth
  // drops out.
  for (int i = 4; i > 0; --i) {
    m_clickHistory[i][0] = m_clickHistory[i - 1][0];
    m_clickHistory[i][1] = m_clickHistory[i - 1][1];
  }
  m_clickHistory[0][0] = x;
  m_clickHistory[0][1] = y;
}

// Shifts points and colours together, so one index names a point and its colour.
void CImageWnd::PushQueueEntry(int x, int y, float c0, float c1, float c2, float c3) {
  for (int i = 4; i > 0; --i) {
    m_queuePoints[i][0] = m_queuePoints[i - 1][0];
    m_queuePoints[i][1] = m_queuePoints[i - 1][1];
    std::memcpy(m_queueColors[i], m_queueColors[i - 1], sizeof m_queueColors[i]);
  }
  m_queuePoints[0][0] = x;
  m_queuePoints[0][1] = y;
  m_queueColors[0][0] = c0;
  m_queueColors[0][1] = c1;
  m_queueColors[0][2] = c2;
  m_queueColors[0][3] = c3;
}

void CImageWnd::OnEnter() {
  if (ctrlAssign) {
    // With Ctrl held, Enter's own id is passed on as the operation and no pixel is picked.
    SetCurrentOperation(4022, true);
    return;
  }
  if (m_curveEdit || m_curvePreview) {
    // The custom curve's command closes its editor and brings the picture back: not while a
    // command runs, as from its menu item.
    if (!workerBusy) DispatchCommand(4254);
    return;
  }
  if (!hasPlanes(*m_top)) return;
  m_currentPoint[0] = m_clickPoint[0];
  m_currentPoint[1] = m_clickPoint[1];
  // Read from the layer now and not at the click, so changes made to the picture in between show
  // in the picked colour.
  pixelValues(*m_top, m_clickPoint[0], m_clickPoint[1], m_pickedColor);
  PushQueueEntry(m_currentPoint[0], m_currentPoint[1], m_pickedColor[0], m_pickedColor[1], m_pickedColor[2],
                 m_pickedColor[3]);
}

// Makes entry k the current point and colour. Ctrl then lets the colour be edited and Shift the
// point; a nonzero result from InputNumbers leaves the entry as it was.
void CImageWnd::OnQueuePoint(int k) {
  if (k < 0 || k > 4) return;
  m_selectedQueueEntry = k;
  m_currentPoint[0] = m_queuePoints[k][0];
  m_currentPoint[1] = m_queuePoints[k][1];
  std::memcpy(m_pickedColor, m_queueColors[k], sizeof m_pickedColor);
  if (ctrlAssign) {
    // Cleared before the dialog opens, so the flag does not outlast it, however it ends.
    ctrlAssign = false;
    const int n = m_top->channels == 4 ? 4 : 3;
    matrix values(n, 1);
    for (int i = 0; i < n; ++i) values.x[i] = m_pickedColor[i];
    if (InputNumbers(values, 0, n == 4 ? "\n\nEnter X, Y, Z, W:" : "\n\nEnter X, Y, Z:", "%9.2f", true,
                     "Pixel Color")) {
      return;
    }
    // Writes the queue entry and the picked colour together to keep them equal. With three
    // channels the fourth value is left alone.
    for (int i = 0; i < n; ++i) m_pickedColor[i] = m_queueColors[k][i] = values.x[i];
  }
  if (shiftHeld) {
    shiftHeld = false;
    matrix values(2, 1);
    values.x[0] = static_cast<float>(m_currentPoint[0]);
    values.x[1] = static_cast<float>(m_currentPoint[1]);
    if (InputNumbers(values, 0, "\n\nEnter indices (i,j):", "%9.2f", true, "Indices")) return;
    // The cast drops the fraction: 12.9 becomes 12.
    for (int i = 0; i < 2; ++i) m_currentPoint[i] = m_queuePoints[k][i] = static_cast<int>(values.x[i]);
  }
}

void CImageWnd::OnUpdateQueuePoint(CmdUI& ui) {
  // Ids 4071 to 4075 are entries 0 to 4, matching the OnQueuePoint rows of the message map. The
  // label counts from one, so 4073 shows as Queue(3).
  const int k = ui.id - 4071;
  if (k < 0 || k > 4) return;
  ui.Enable(!workerBusy && hasPlanes(*m_top));
  const float* c = m_queueColors[k];
  if (m_top->channels == 4) {
    ui.SetText(FormatText("Queue(%d) = (%d, %d)(%.2f, %.2f, %.2f, %.2f)", k + 1, m_queuePoints[k][0],
                          m_queuePoints[k][1], c[0], c[1], c[2], c[3]));
  } else {
    ui.SetText(FormatText("Queue(%d) = (%d, %d)(%.2f, %.2f, %.2f)", k + 1, m_queuePoints[k][0], m_queuePoints[k][1],
                          c[0], c[1], c[2]));
  }
  ui.SetCheck(k == m_selectedQueueEntry);
}

// Uses the converters the top layer has at this moment, so around a change of colour space it has
// to run before the change and QueueFromRgb after it. Without a matching converter the colours
// stay unchanged.
void CImageWnd::QueueToRgb() {
  const layer& l = *m_top;
  float* colors[6] = {m_pickedColor, m_queueColors[0], m_queueColors[1], m_queueColors[2], m_queueColors[3],
                      m_queueColors[4]};
  for (float* c : colors) {
    color3 rgb;
    if (l.channels == 3 && l.toRgb3) {
      l.toRgb3(rgb, color3{c[0], c[1], c[2]});
    } else if (l.channels == 4 && l.toRgb4) {
      l.toRgb4(rgb, color4{c[0], c[1], c[2], c[3]});
    } else {
      continue;
    }
    c[0] = rgb.x;
    c[1] = rgb.y;
    c[2] = rgb.z;
  }
}

void CImageWnd::QueueFromRgb() {
  const layer& l = *m_top;
  float* colors[6] = {m_pickedColor, m_queueColors[0], m_queueColors[1], m_queueColors[2], m_queueColors[3],
                      m_queueColors[4]};
  for (float* c : colors) {
    // Copied first, because the results are written back over the same array.
    const color3 rgb{c[0], c[1], c[2]};
    if (l.channels == 3 && l.fromRgb3) {
      color3 out;
      l.fromRgb3(out, rgb);
      c[0] = out.x;
      c[1] = out.y;
      c[2] = out.z;
    } else if (l.channels == 4 && l.fromRgb4) {
      color4 out;
      l.fromRgb4(out, rgb);
      c[0] = out.x;
      c[1] = out.y;
      c[2] = out.z;
      c[3] = out.w;
    }
  }
}

// ---- crop ----

void CImageWnd::OnCrop() {
  if (!hasPlanes(*m_top)) return;
  // Read before the dialog opens, as the key flags may change while it is up.
  const bool ctrl = ctrlAssign;
  int x = std::min(m_rubberStart[0], m_rubberEnd[0]), y = std::min(m_rubberStart[1], m_rubberEnd[1]);
  int w = std::abs(m_rubberEnd[0] - m_rubberStart[0]) + 1, h = std::abs(m_rubberEnd[1] - m_rubberStart[1]) + 1;
  // Run from a stroke, the command repeats the recorded rectangle without a dialog.
  if (f2Running || f3Running) {
    f2Running = f3Running = false;
  } else {
    matrix values(4, 1);
    values.x[0] = static_cast<float>(x);
    values.x[1] = static_cast<float>(y);
    values.x[2] = static_cast<float>(w);
    values.x[3] = static_cast<float>(h);
    // Asks again, with the last numbers still filled in, until the rectangle lies within the
    // picture or the dialog is cancelled.
    for (;;) {
      if (InputNumbers(values, 0, "\nEnter:\nlower left corner coordinate,\nlower right corner coordinate,\nwidth, height",
                       "%9.2f", true, "Crop")) {
        return;
      }
      x = static_cast<int>(values.x[0]);
      y = static_cast<int>(values.x[1]);
      w = static_cast<int>(values.x[2]);
      h = static_cast<int>(values.x[3]);
      // Added in 64 bits, since two typed values of 2000000000 would overflow an int.
      const long long right = static_cast<long long>(x) + w, top = static_cast<long long>(y) + h;
      if (x >= 0 && y >= 0 && right <= m_top->width && top <= m_top->height) break;
      platform::ui().message("Out of Bounds.", "Crop", platform::Icon::None);
    }
    // Recorded for later crops by stroke. The end is inclusive: x = 10 and a width of 5 give 14,
    // from which the width comes out as 5 again.
    m_rubberStart[0] = x;
    m_rubberStart[1] = y;
    m_rubberEnd[0] = x + w - 1;
    m_rubberEnd[1] = y + h - 1;
  }
  // Ctrl only makes the crop the current operation; the rectangle is kept and the picture is not
  // touched.
  if (ctrl) {
    SetCurrentOperation(4038, true);
    return;
  }
  // On a picture 100 wide, x = 80 with a width of 50 is cut to 20, while x = 120 gives -20 and
  // ends the command below.
  w = std::min(w, m_top->width - x);
  h = std::min(h, m_top->height - y);
  // A recorded rectangle of an earlier, larger picture may no longer lie in this one.
  if (x < 0 || y < 0 || w <= 0 || h <= 0) return;
  busyscope scope(&m_startClock, nullptr);
  BackupForUndo();
  if (!CropLayers(x, y, w, h)) {
    platform::ui().message(kFailedToCreateBitmap, platform::kProgramName, platform::Icon::Error);
    return;
  }
  m_scrollX = m_scrollY = 0;
  RefreshAfterOperation(true, true, true);
}

// ---- image information ----

void CImageWnd::OnImageInfo() {
  if (m_topDisplay->isNull()) return;
  platform::ui().message(m_fileInfo.text, m_path, platform::Icon::None);
}

// ---- window housekeeping ----

void CImageWnd::OnSize() { UpdateMenuAndStatus(); }

void CImageWnd::OnKillFocus() {
  // Posted rather than called, so that OnAfterFocus, the handler of 4068, runs after the focus
  // change has finished.
  if (!workerBusy && m_host) m_host->postCommand(4068);
}

// Opens menu n, counted from one, while the host counts from zero. A set numPadToggle uses up one
// call without opening anything.
void CImageWnd::PopDownMenu(int n) {
  if (numPadToggle) {
    numPadToggle = false;
    return;
  }
  if (f2Running || f3Running) return;
  FrameHost* h = frameHost();
  if (!h || n < 1 || n > res::MenuCount) return;
  // Set before the call, so it already holds for whatever runs while the menu opens.
  menuClickPending = true;
  h->openMenu(n - 1);
}
