#pragma once
// CSlidersDlg: the "Slider Controls" dialog, in which up to nine trackbars adjust float
// parameters of an operation while its owner window shows the effect. This is the dialog's
// logic; the widgets (app/qt) forward their events to it, and a SlidersHost runs it modally.

#include <string>

class CImageWnd;
class CSlidersDlg;

// A member function of the owner window run after every change of a parameter.
using SliderCallback = void (CImageWnd::*)();

// Runs the dialog modally (the Qt layer installs one); the result is the dialog's (1 OK, 2
// Cancel).
class SlidersHost {
 public:
  virtual ~SlidersHost() = default;
  virtual int runModal(CSlidersDlg& dialog) = 0;
};

// Installs the host (null: none; DoModal then answers Cancel at once). Returns the previous one.
SlidersHost* SetSlidersHost(SlidersHost* host);

// One trackbar: its position and its value in the dialog, the owner window and the callback.
class CParamSlider {
 public:
  int* m_position = nullptr;
  float* m_value = nullptr;
  CImageWnd* m_owner = nullptr;
  CSlidersDlg* m_dialog = nullptr;
  SliderCallback m_callback = nullptr;

  // The left button was released on the trackbar, now at `position`: the position is kept and
  // shown, the value becomes position * scale + offset, and the owner's callback runs.
  void OnLButtonUp(int position);
  // A key (virtual-key code) pressed on the trackbar acts on the owner window: scrolling,
  // Exchange Layers (X), the channel toggles (NumPad 1, 5, 9), Refresh (F1), Full Screen (F5),
  // Sized to Fit Screen (F6) and Viewing Normal (F7); other keys repaint it.
  void OnKeyDown(int vk);
};

struct SliderRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

class CSlidersDlg {
 public:
  static constexpr int kMaxSliders = 9;
  static constexpr int kFirstControl = 1044;  // control ids 1044 to 1052
  static constexpr int kRange = 10000;        // trackbar positions 0 to 10000
  static constexpr int kRowDialogUnits = 25;  // height of a trackbar row in dialog units

  // `count` (1 to 9) sliders for the caller's `values`; value = position * scale + offset; a
  // right click gives every parameter `deflt`.
  CSlidersDlg(int count, float* values, CImageWnd* owner, float scale, float offset, float deflt,
              SliderCallback callback);
  CSlidersDlg(const CSlidersDlg&) = delete;
  CSlidersDlg& operator=(const CSlidersDlg&) = delete;

  // Runs the dialog modally through the installed host; 1 when closed with OK.
  int DoModal();
  // m_lastValue = position * scale + offset; the title bar shows "%s%10.2f" of the title and it.
  void ShowValue(int position);

  // The trackbar position of a value (0 for a scale of 0; kept within the int range).
  int PositionOf(float value) const;
  // How many pixels the window is shorter than with nine sliders: (r + 2) per slider not in
  // use, r being 25 dialog units as a horizontal coordinate for a font of this base unit.
  int ShrinkFor(int baseUnitX) const;

  // Events of the window: the right button pressed on the dialog, and the window going away
  // with its rectangle.
  void OnRButtonDown();
  void OnDestroy(const SliderRect& windowRect);

  CParamSlider m_sliders[kMaxSliders];
  int m_count;
  float* m_values;
  int m_positions[kMaxSliders] = {};
  float m_scale, m_offset;
  float m_default;
  CImageWnd* m_owner;
  SliderCallback m_callback;
  std::string m_title = "Slider Controls";
  std::string m_caption;
  float m_lastValue = 0;
  bool m_restorePosition = false;
  SliderRect m_lastRect;

  // Runs the callback on the owner.
  void RunCallback();
};
