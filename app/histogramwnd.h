#pragma once
// CHistogramDlg: the modeless histogram window, which draws the 256-bin display histograms of
// the top layer's planes as coloured curves. One object lives for the whole program; the main
// window creates its widget hidden. This is its logic; the widget (app/qt) paints from it.

#include <cstdint>

class layer;

// The widget of the histogram window. Every call is made on the user-interface thread.
class HistogramHost {
 public:
  virtual ~HistogramHost() = default;
  virtual bool isVisible() const = 0;
  // Shows the window without taking the activation from the image windows.
  virtual void showWithoutActivating() = 0;
  virtual void hide() = 0;
  virtual void invalidate() = 0;
};

class CHistogramDlg {
 public:
  static constexpr int kBins = 256;

  void SetHost(HistogramHost* host) { m_host = host; }
  HistogramHost* Host() const { return m_host; }

  // Fills the bins from a layer and shows the window (invalidated when already visible).
  // Nothing for a layer without float planes.
  void Update(const layer& l);
  bool IsVisible() const;
  void Hide();

  // The planes drawn: 0, 1 and 2, and 3 when the layer last shown had four channels.
  int PlanesShown() const { return m_channels == 4 ? 4 : 3; }
  // The curve of a plane in a client area: point i is (left + 2i, bottom - bin[i]), `bottom`
  // being the lowest row of the area.
  void CurvePoints(int plane, int left, int bottom, int points[kBins][2]) const;

  // Bin heights 0 to 255 of planes 0 to 3, and the channel count of the layer last shown.
  std::uint8_t m_bins[4][kBins] = {};
  int m_channels = 3;

 private:
  HistogramHost* m_host = nullptr;
};

// The one histogram window of the program.
extern CHistogramDlg theHistogramDlg;
