// Painting of the image window and the view commands.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/imagewnd.h"
#include "app/inputstate.h"
#include "app/properties.h"
#include "app/settingsaccess.h"
#include "app/shellstate.h"
#include "image/bitmap24.h"
#include "numeric/color.h"
#include "numeric/matrix2.h"

namespace {

constexpr unsigned kRgbaCode = 8192;

bool hasPlanes(const layer& l) { return l.count > 0; }
bool sameSize(const layer& a, const layer& b) { return a.width == b.width && a.height == b.height; }

bitmap24 over(platform::Surface24& s) { return bitmap24(s.topRow(), s.width(), s.height()); }

// Inverts the pixel at window point (x, y) of a client-area surface (y counted from the top).
void invertPixel(platform::Surface24& s, int x, int y) {
  if (x < 0 || y < 0 || x >= s.width() || y >= s.height()) return;
  std::uint8_t* p = s.row(s.height() - 1 - y) + 3 * x;
  for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(255 - p[k]);
}

// A run from the first coordinate toward the second, one pixel per step, stopping before the
// second; so each corner of an outline is inverted once and drawing it twice restores it.
void InvertHLine(platform::Surface24& s, int fromX, int toX, int y) {
  int step = toX >= fromX ? 1 : -1;
  for (int x = fromX; x != toX; x += step) invertPixel(s, x, y);
}

void InvertVLine(platform::Surface24& s, int fromY, int toY, int x) {
  int step = toY >= fromY ? 1 : -1;
  for (int y = fromY; y != toY; y += step) invertPixel(s, x, y);
}

}  // namespace

void InvertRectOutline(platform::Surface24& s, int x1, int y1, int x2, int y2) {
  InvertHLine(s, x1, x2, y1 - 1);
  InvertVLine(s, y1 - 1, y2 - 1, x2);
  InvertHLine(s, x2, x1, y2 - 1);
  InvertVLine(s, y2 - 1, y1 - 1, x1);
}

bool CImageWnd::RenderInto(const layer& l, platform::Surface24& s) {
  if (s.isNull() || s.width() != l.width || s.height() != l.height) {
    s.destroy();
    if (!s.create(l.width, l.height)) return false;
  }
  l.renderBgr24(s.topRow(), nullptr);
  return true;
}

bool CImageWnd::RebuildDisplay() {
  if (!hasPlanes(*m_top)) return true;
  const bool kept = !m_topDisplay->isNull() && m_topDisplay->width() == m_top->width &&
                    m_topDisplay->height() == m_top->height;
  if (!EnsureTopDisplay(m_top->width, m_top->height)) return false;
  // During a paint stroke only the painted region changes; a new bitmap is rendered whole.
  const bool strokeOnly =
      kept && strokeMask.words != 0 && strokeMask.width == m_top->width && strokeMask.height == m_top->height;
  m_top->renderBgr24(m_topDisplay->topRow(), strokeOnly ? &strokeMask : nullptr);
  UpdateHistogramIfVisible();
  if (hasPlanes(*m_bottom)) m_bottom->toColorSpace(m_top->flags);
  return true;
}

void CImageWnd::DrawFittedBottom(bitmap24& back, bitmap24& fitted, int cw, int ch, int W, int H) {
  try {
    const layer& B = *m_bottom;
    matrix wx, wy;
    wx.lanczosWeightsForSize(3, B.width, W, 0);
    wy.lanczosWeightsForSize(3, B.height, H, 0);
    layer resampled(W, H, B.flags);
    resampled.resampleInto(B, wx, wy, false, false);
    resampled.renderBgr24(fitted.topRow(), nullptr);
    bitmap24 bottomBuffer(cw, ch);
    FillBgr24(bottomBuffer.topRow(), cw, ch, 0);
    BlitBgr24(m_originX, m_originY, fitted.topRow(), W, H, bottomBuffer.topRow(), cw, ch, m_channelView);
    if (m_showCombined) {
      back.blend(bottomBuffer, SettingsGet<float>(so::kBottomWeight));
    } else {
      back.absDifference(bottomBuffer);
    }
  } catch (const std::bad_alloc&) {
    // Without the memory for it the plain fitted picture stays.
  } catch (bool) {
  }
}

void CImageWnd::OnPaint(PaintTarget& target, int cw, int ch) {
  if (cw <= 0 || ch <= 0) return;
  bool dragging = m_rubberDragging && !m_paintMode;
  // While a command on the worker thread replaces the display image, the window keeps the
  // picture it showed before the command: the last composed client area.
  bool held = workerBusy && displayBusy;
  if (m_backBuffer.width() != cw || m_backBuffer.height() != ch) {
    m_backBuffer.destroy();
    if (!m_backBuffer.create(cw, ch)) return;
    dragging = false;
    held = false;
  }
  if (held) {
    target.present(m_backBuffer);
    return;
  }
  if (dragging) {
    // The picture stays as composed; the old outline is inverted away and the new one drawn.
    if (m_fitToScreen) {
      double s = std::max(double(m_topDisplay->width()) / cw, double(m_topDisplay->height()) / ch);
      m_fitScale = s;
    }
    InvertRectOutline(m_backBuffer, m_rubberAnchor[0], m_rubberAnchor[1], m_rubberPrevious[0], m_rubberPrevious[1]);
    InvertRectOutline(m_backBuffer, m_rubberAnchor[0], m_rubberAnchor[1], m_rubberCurrent[0], m_rubberCurrent[1]);
    m_rubberPrevious[0] = m_rubberCurrent[0];
    m_rubberPrevious[1] = m_rubberCurrent[1];
    target.present(m_backBuffer);
    return;
  }
  int grey = SettingsGet<std::int32_t>(so::kGreyLevel);
  std::memset(m_backBuffer.bits(), grey & 0xff, m_backBuffer.byteCount());
  // A client area of a new size while the display image is being replaced: the background.
  if (workerBusy && displayBusy) {
    target.present(m_backBuffer);
    return;
  }
  platform::Surface24& top = *m_topDisplay;
  int dw = top.width(), dh = top.height();
  bitmap24 back = over(m_backBuffer);
  if (m_fitToScreen) {
    if (top.isNull()) {
      target.present(m_backBuffer);
      return;
    }
    double s = std::max(static_cast<double>(dw) / cw, static_cast<double>(dh) / ch);
    m_fitScale = s;
    double fw = dw / s, fh = dh / s;
    m_originX = static_cast<int>((cw - fw) * 0.5);
    m_originY = static_cast<int>((ch - fh) * 0.5);
    int W = static_cast<int>(fw + 0.5), H = static_cast<int>(fh + 0.5);
    int method = SettingsGet<std::int32_t>(so::kInterpolation);
    // The picture's bottom row lies m_originY rows above the window's bottom, in the bottom-up
    // back buffer and in the platform's stretch alike, so that the stretch covers the buffer's
    // picture whole.
    const bool stretched = method == 0 || method == 6;
    m_fitLeft = m_originX;
    m_fitTop = ch - m_originY - H;
    m_fitWidth = W;
    m_fitHeight = H;
    if (method != 0 && W > 0 && H > 0) {
      bitmap24 fitted;
      bool made = true;
      try {
        fitted.create(W, H);
      } catch (const std::bad_alloc&) {
        made = false;
      }
      if (made) {
        std::memset(fitted.topRow() - static_cast<std::size_t>(fitted.stride()) * (H - 1), 0, fitted.imageSize());
        bitmap24 source(top.topRow(), dw, dh);
        matrix wx, wy;
        bool tables = true;
        switch (method) {
          case 1:
            if (W <= dw) {
              wx.lanczosWeightsForSize(3, dw, W, 0);
              wy.lanczosWeightsForSize(3, dh, H, 0);
            } else {
              tables = false;
              fitted.resizeTriangulation(source, 0, 0, true);
            }
            break;
          case 2: {
            int order = SettingsGet<std::int32_t>(so::kLanczosOrder);
            wx.lanczosWeightsForSize(order, dw, W, 0);
            wy.lanczosWeightsForSize(order, dh, H, 0);
            break;
          }
          case 3: {
            double a = SettingsGet<float>(so::kBicubicParameter);
            wx.cubicWeightsForSize(a, dw, W, 0);
            wy.cubicWeightsForSize(a, dh, H, 0);
            break;
          }
          case 4:
            wx.linearWeightsForSize(dw, W, 0);
            wy.linearWeightsForSize(dh, H, 0);
            break;
          case 5:
            wx.boxWeightsForSize(dw, W, 0);
            wy.boxWeightsForSize(dh, H, 0);
            break;
          default:
            tables = false;
            break;
        }
        if (tables) fitted.resampleSeparable(source, wx, wy, false, false);
        BlitBgr24(m_originX, m_originY, fitted.topRow(), W, H, m_backBuffer.topRow(), cw, ch, m_channelView);
        // Combined and difference views: the bottom layer resampled to the fitted size. While a
        // command runs on the worker thread the float planes may be changing; the view waits.
        if ((m_showCombined || m_showDifference) && sameSize(m_topLayer, m_bottomLayer) && hasPlanes(*m_top) &&
            hasPlanes(*m_bottom) && !workerBusy) {
          DrawFittedBottom(back, fitted, cw, ch, W, H);
        }
      }
    }
    // The platform's stretch goes into the back buffer too, so that the back buffer holds what
    // the window shows: a rubber band dragged later, and a paint while a command runs, present
    // it with the picture.
    if (stretched) target.stretchInto(m_backBuffer, top, m_fitLeft, m_fitTop, W, H, method == 0);
    target.present(m_backBuffer);
    return;
  }

  // Actual size: the picture centred, moved by the scroll offsets.
  int hx = (dw + cw) / 2, hy = (dh + ch) / 2;
  m_scrollX = std::clamp(m_scrollX, -hx, hx);
  m_scrollY = std::clamp(m_scrollY, -hy, hy);
  m_originX = cw - hx;
  m_originY = ch - hy;
  int px = m_originX + m_scrollX, py = m_originY + m_scrollY;
  if (!top.isNull()) BlitBgr24(px, py, top.topRow(), dw, dh, m_backBuffer.topRow(), cw, ch, m_channelView);

  const layer& L = *m_top;
  bool maskPixels = L.mask.words != 0 && L.mask.width == dw && L.mask.height == dh;
  // The visible image pixels: x in [x0, x1), y in [y0, y1).
  int x0 = std::max(0, -px), x1 = std::min(dw, cw - px);
  int y0 = std::max(0, -py), y1 = std::min(dh, ch - py);

  bitmap24 bottomBuffer;
  bool twoLayers = (m_showCombined || m_showDifference || (m_showBottomThroughMask && L.mask.words != 0)) &&
                   sameSize(m_topLayer, m_bottomLayer) && !m_bottomDisplay->isNull() &&
                   m_bottomDisplay->width() == dw && m_bottomDisplay->height() == dh;
  if (twoLayers) {
    try {
      bottomBuffer.create(cw, ch);
      FillBgr24(bottomBuffer.topRow(), cw, ch, 0);
      BlitBgr24(px, py, m_bottomDisplay->topRow(), dw, dh, bottomBuffer.topRow(), cw, ch, m_channelView);
      if (m_showCombined) {
        back.blend(bottomBuffer, SettingsGet<float>(so::kBottomWeight));
      } else if (m_showDifference) {
        back.absDifference(bottomBuffer);
      }
      if (m_showBottomThroughMask && maskPixels && (m_showMasked || m_showUnmasked)) {
        bool wantSet = !m_showMasked;
        for (int y = y0; y < y1; ++y) {
          std::uint8_t* d = back.rows[py + y];
          const std::uint8_t* b = bottomBuffer.rows[py + y];
          for (int x = x0; x < x1; ++x) {
            if (L.mask.get(x, y) == wantSet) std::memcpy(d + 3 * (px + x), b + 3 * (px + x), 3);
          }
        }
      }
    } catch (const std::bad_alloc&) {
    }
  }

  if ((m_showMasked || m_showUnmasked) && !m_showBottomThroughMask && maskPixels) {
    bool blackWhenSet = !m_showMasked;
    for (int y = y0; y < y1; ++y) {
      std::uint8_t* d = back.rows[py + y];
      for (int x = x0; x < x1; ++x) {
        if (L.mask.get(x, y) == blackWhenSet) std::memset(d + 3 * (px + x), 0, 3);
      }
    }
  }

  if (m_showAlpha && (L.flags & kRgbaCode) && hasPlanes(L) && L.channels == 4 && L.width == dw && L.height == dh) {
    const layer& B = *m_bottom;
    bool withBottom = hasPlanes(B) && sameSize(L, B);
    for (int y = y0; y < y1; ++y) {
      std::uint8_t* d = back.rows[py + y];
      for (int x = x0; x < x1; ++x) {
        int i = x + y * L.width;
        color4 t{L.planes[0].x[i], L.planes[1].x[i], L.planes[2].x[i], L.planes[3].x[i]};
        t.clampRgba();
        float a = t.w / 255.0f;
        float under[3] = {float(grey), float(grey), float(grey)};
        if (withBottom) {
          color3 b{B.planes[0].x[i], B.planes[1].x[i], B.planes[2].x[i]};
          color4::clampRgb(b);
          under[0] = b.x;
          under[1] = b.y;
          under[2] = b.z;
        }
        float rgb[3] = {t.x, t.y, t.z};
        std::uint8_t* p = d + 3 * (px + x);
        for (int k = 0; k < 3; ++k) {
          // Bytes are B, G, R.
          p[2 - k] = static_cast<std::uint8_t>(static_cast<int>(under[k] * (1 - a) + rgb[k] * a));
        }
      }
    }
  }
  DrawPaintOverlay(m_backBuffer);
  target.present(m_backBuffer);
}

void CImageWnd::OnPaintHeld(PaintTarget& target, int cw, int ch) {
  if (cw <= 0 || ch <= 0) return;
  if (m_backBuffer.width() == cw && m_backBuffer.height() == ch) {
    target.present(m_backBuffer);
    return;
  }
  // The back buffer stays as it is for the command that runs; the background is a buffer of
  // its own.
  platform::Surface24 background;
  if (!background.create(cw, ch)) return;
  std::memset(background.bits(), SettingsGet<std::int32_t>(so::kGreyLevel) & 0xff, background.byteCount());
  target.present(background);
}

int CImageWnd::BottomRowInWindow() const {
  // The client area as last painted; before the first paint, the picture's own size.
  const int ch = m_backBuffer.isNull() ? m_topDisplay->height() : m_backBuffer.height();
  return ch - 1 - (m_originY + m_scrollY);
}

namespace {

// floor(a / b) for b > 0.
long long floorDiv(long long a, long long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The fitted picture's geometry along one axis: n image pixels drawn as m window pixels. The
// resampling puts the centre of window pixel k at image position (k + 0.5) * n / m, image pixel
// i reaching from i to i + 1, so window pixel k shows the image pixel that holds that position.
// A centre on the border of two pixels shows both alike, or the lower one where the platform's
// stretch takes one of them: the lower one is named.
long long imagePixelOf(long long k, long long n, long long m) { return -floorDiv(-(2 * k + 1) * n, 2 * m) - 1; }

// The window pixel whose centre lies nearest the centre of image pixel i: one that shows i
// whenever any does (at a reduction some image pixels fall between window pixels).
long long windowPixelOf(long long i, long long n, long long m) { return floorDiv((2 * i + 1) * m, 2 * n); }

}  // namespace

void CImageWnd::WindowToImage(int& x, int& y) const {
  int dw = m_topDisplay->width(), dh = m_topDisplay->height();
  long long xi, yi;
  if (m_fitToScreen) {
    if (m_fitWidth <= 0 || m_fitHeight <= 0) {
      xi = yi = 0;
    } else {
      // Rows counted in the picture from its bottom row, as the image counts them.
      xi = imagePixelOf(static_cast<long long>(x) - m_fitLeft, dw, m_fitWidth);
      yi = imagePixelOf(static_cast<long long>(m_fitTop) + m_fitHeight - 1 - y, dh, m_fitHeight);
    }
  } else {
    xi = x - (m_originX + m_scrollX);
    yi = BottomRowInWindow() - y;
  }
  x = static_cast<int>(std::clamp<long long>(xi, 0, std::max(0, dw - 1)));
  y = static_cast<int>(std::clamp<long long>(yi, 0, std::max(0, dh - 1)));
}

void CImageWnd::ImageToWindow(int& xw, int& yw, int x, int y) const {
  // The window row just below the pixel: the rubber band's outline runs one row above its
  // corners, so through the corner pixels themselves.
  if (m_fitToScreen) {
    const int dw = std::max(1, m_topDisplay->width()), dh = std::max(1, m_topDisplay->height());
    xw = static_cast<int>(m_fitLeft + windowPixelOf(x, dw, m_fitWidth));
    yw = static_cast<int>(m_fitTop + m_fitHeight - windowPixelOf(y, dh, m_fitHeight));
  } else {
    xw = m_originX + m_scrollX + x;
    yw = BottomRowInWindow() - y + 1;
  }
}

// ---- view commands ----

void CImageWnd::OnViewingNormal() {
  m_channelView = (m_channelView + 1) % 4;
  InvalidateAndClearKeys();
}

void CImageWnd::OnUpdateViewingNormal(CmdUI& ui) {
  static const char* captions[4] = {"Normal->Red", "Red->Green", "Green->Blue", "Blue->Normal"};
  ui.SetText(std::string(captions[m_channelView & 3]) + "\tF7");
  ui.Enable(!workerBusy && hasPlanes(*m_top));
}

void CImageWnd::OnSizedToFit() {
  if (m_topDisplay->isNull()) return;
  if (ctrlAssign) {
    ctrlAssign = false;
    if (CPropertiesDlg().DoModalAtPage(92, 1, 0) != 1) return;
    InvalidateAndClearKeys();
    return;
  }
  m_fitToScreen = !m_fitToScreen;
  if (m_fitToScreen) {
    m_savedPaintMode = m_paintMode;
    m_paintMode = false;
  } else {
    m_paintMode = m_savedPaintMode;
  }
  // The Paint title says whether paint mode is on.
  UpdateMenuAndStatus();
  InvalidateAndClearKeys();
  if (m_host) m_host->updateCursor();
}

void CImageWnd::OnUpdateSizedToFit(CmdUI& ui) { ui.Enable(!m_topDisplay->isNull()); }

void CImageWnd::OnShowCombined() {
  if (!hasPlanes(m_bottomLayer)) return;
  if (m_showCombined) {
    m_showCombined = false;
  } else {
    if (CPropertiesDlg().DoModalAtPage(67, 1, 0) != 1) return;
    m_showCombined = true;
    m_showDifference = false;
  }
  InvalidateAndClearKeys();
}

void CImageWnd::OnShowDifference() {
  if (!hasPlanes(m_bottomLayer)) return;
  m_specialView = true;
  m_showDifference = !m_showDifference;
  if (m_showDifference) m_showCombined = false;
  InvalidateAndClearKeys();
}

void CImageWnd::OnToggleNormalView() {
  if (!hasPlanes(*m_top)) return;
  busyscope scope(&m_startClock, nullptr);
  if (m_specialView) {
    bool* flags[5] = {&m_showMasked, &m_showUnmasked, &m_showCombined, &m_showDifference, &m_showAlpha};
    for (int i = 0; i < 5; ++i) {
      m_savedView[i] = *flags[i];
      *flags[i] = false;
    }
    m_specialView = false;
    RefreshAfterOperation(true, true, true);
    if (hasPlanes(*m_bottom)) RenderInto(*m_bottom, *m_bottomDisplay);
  } else {
    bool* flags[5] = {&m_showMasked, &m_showUnmasked, &m_showCombined, &m_showDifference, &m_showAlpha};
    for (int i = 0; i < 5; ++i) *flags[i] = m_savedView[i];
    m_specialView = true;
    InvalidateAndClearKeys();
    ReportElapsedTime(true);
  }
}

void CImageWnd::OnShowBottomThroughMask() {
  if (m_top->mask.words == 0 || !sameSize(m_topLayer, m_bottomLayer)) return;
  m_specialView = true;
  m_showBottomThroughMask = !m_showBottomThroughMask;
  InvalidateAndClearKeys();
}

void CImageWnd::OnShowMasked() {
  if (m_top->mask.words == 0) return;
  // With Ctrl held the command becomes the F2 operation (with the command road).
  m_specialView = true;
  m_showMasked = !m_showMasked;
  if (m_showMasked) m_showUnmasked = false;
  InvalidateAndClearKeys();
}

void CImageWnd::OnShowUnmasked() {
  if (m_top->mask.words == 0) return;
  m_specialView = true;
  m_showUnmasked = !m_showUnmasked;
  if (m_showUnmasked) m_showMasked = false;
  InvalidateAndClearKeys();
}

void CImageWnd::OnShowAlpha() {
  if (!(m_top->flags & kRgbaCode) || m_top->channels != 4) return;
  m_specialView = true;
  m_showAlpha = !m_showAlpha;
  InvalidateAndClearKeys();
}
