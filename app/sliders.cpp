// The logic of the "Slider Controls" dialog: positions and values of its trackbars, the title
// bar's read-out, the right click that resets every parameter, and the keys that a trackbar
// hands to the owner window.

#include "app/sliders.h"

#include <algorithm>
#include <cmath>

#include "app/imagewnd.h"
#include "app/settings/settings.h"
#include "numeric/progress.h"
#include "platform/api/uithread.h"
#include "resources/resources.h"

namespace {

SlidersHost* slidersHost = nullptr;

constexpr int kCancel = 2;

}  // namespace

// The host is not owned: it must stay alive while installed, and the returned one lets a caller
// put it back.
SlidersHost* SetSlidersHost(SlidersHost* host) {
  SlidersHost* previous = slidersHost;
  slidersHost = host;
  return previous;
}

// The count is clamped before the loop, which keeps it inside the nine-element arrays; a count of
// 0 still gives one slider. The sliders point into the caller's values and write there directly,
// so that array must hold m_count floats and outlive the dialog.
CSlidersDlg::CSlidersDlg(int count, float* values, CImageWnd* owner, float scale, float offset, float deflt,
                         SliderCallback callback)
    : m_count(std::clamp(count, 1, kMaxSliders)),
      m_values(values),
      m_scale(scale),
      m_offset(offset),
      m_default(deflt),
      m_owner(owner),
      m_callback(callback) {
  for (int i = 0; i < m_count; ++i) {
    CParamSlider& s = m_sliders[i];
    s.m_position = &m_positions[i];
    s.m_value = &m_values[i];
    s.m_owner = owner;
    s.m_dialog = this;
    s.m_callback = callback;
    m_positions[i] = PositionOf(m_values[i]);
  }
}

// Inverts value = position * scale + offset and drops the fraction: with scale 0.5 and offset -10,
// the value 2.3 gives 12.3 / 0.5 = 24.6, hence position 24.
int CSlidersDlg::PositionOf(float value) const {
  if (m_scale == 0) return 0;
  const double p = std::trunc((static_cast<double>(value) - m_offset) / m_scale);
  // Only NaN differs from itself; it has no int equivalent, so it becomes 0.
  if (!(p == p)) return 0;
  // Clamping happens while still a double, because converting an out-of-range double to int is
  // undefined.
  return static_cast<int>(std::clamp(p, -2147483648.0, 2147483647.0));
}

int CSlidersDlg::ShrinkFor(int baseUnitX) const {
  // MapDialogRect: x pixels = x dialog units * base unit / 4.
  const int r = kRowDialogUnits * baseUnitX / 4;
  // With a base unit of 6, r is 150 / 4 = 37 in integer division, so three sliders give 6 * 39 =
  // 234 pixels.
  return (kMaxSliders - m_count) * (r + 2);
}

int CSlidersDlg::DoModal() {
  return platform::onUi([this] { return slidersHost ? slidersHost->runModal(*this) : kCancel; });
}

void CSlidersDlg::ShowValue(int position) {
  m_lastValue = static_cast<float>(position) * m_scale + m_offset;
  m_caption = FormatText("%s%10.2f", m_title.c_str(), static_cast<double>(m_lastValue));
}

void CSlidersDlg::RunCallback() {
  if (m_owner && m_callback) (m_owner->*m_callback)();
}

// All parameters are reset before the single callback, so the owner never works with a mix of old
// and new values.
void CSlidersDlg::OnRButtonDown() {
  for (int i = 0; i < m_count; ++i) {
    m_values[i] = m_default;
    m_positions[i] = PositionOf(m_default);
  }
  RunCallback();
}

void CSlidersDlg::OnDestroy(const SliderRect& windowRect) { m_lastRect = windowRect; }

void CParamSlider::OnLButtonUp(int position) {
  *m_position = position;
  m_dialog->ShowValue(position);
  *m_value = static_cast<float>(position) * m_dialog->m_scale + m_dialog->m_offset;
  // The callback takes no arguments, so the new value has to be stored before it runs.
  if (m_owner && m_callback) (m_owner->*m_callback)();
}

// Left subtracts the scroll amount from m_scrollX while Up adds it to m_scrollY. Cases that break
// go on to the repaint at the end; those that return skip it.
void CParamSlider::OnKeyDown(int vk) {
  CImageWnd* w = m_owner;
  if (!w) return;
  const int a = theSettings.scrollAmount;
  // The one-pixel steps go the way of the arrow keys, reversed with a negative amount.
  const int one = a > 0 ? 1 : -1;
  switch (vk) {
    case res::VK_LEFT: w->m_scrollX -= a; break;
    case res::VK_UP: w->m_scrollY += a; break;
    case res::VK_RIGHT: w->m_scrollX += a; break;
    case res::VK_DOWN: w->m_scrollY -= a; break;
    case res::VK_NUMPAD4: w->m_scrollX -= one; break;
    case res::VK_NUMPAD6: w->m_scrollX += one; break;
    case res::VK_NUMPAD8: w->m_scrollY += one; break;
    case res::VK_NUMPAD2: w->m_scrollY -= one; break;
    case 'X': w->DispatchCommand(4016); return;
    case res::VK_NUMPAD1: w->NumPadChannel(4044); break;
    case res::VK_NUMPAD5: w->NumPadChannel(4045); break;
    case res::VK_NUMPAD9: w->NumPadChannel(4046); break;
    case res::VK_F1: w->OnRefresh(); return;
    case res::VK_F5: w->OnFullScreen(); return;
    case res::VK_F6: w->OnSizedToFit(); return;
    case res::VK_F7: w->OnViewingNormal(); return;
    default: break;
  }
  if (WindowHost* h = w->Host()) h->invalidate();
}
