// The histogram window painted offscreen: black ground, one curve per plane in red, green and
// blue, and white for a fourth plane.

#include <QImage>

#include <gtest/gtest.h>

#include "app/histogramwnd.h"
#include "app/qt/histogramwindow.h"
#include "image/layer.h"

namespace {

// Plane 0 all 10, plane 1 all 100, plane 2 all 200 (and plane 3 all 255).
layer flatLayer(unsigned code) {
  layer l(4, 2, code);
  l.planes[0].fill(10);
  l.planes[1].fill(100);
  l.planes[2].fill(200);
  return l;
}

TEST(HistogramWindow, PaintsOneCurvePerPlane) {
  CHistogramDlg logic;
  HistogramWindow window(logic, nullptr);
  EXPECT_EQ(logic.Host(), &window);
  EXPECT_FALSE(window.isVisible());
  logic.Update(flatLayer(16 | 7));
  EXPECT_TRUE(window.isVisible());
  QImage img = window.grab().toImage();
  const int b = img.height() - 1;
  EXPECT_EQ(img.pixelColor(20, b - 255), QColor(255, 0, 0));
  EXPECT_EQ(img.pixelColor(200, b - 255), QColor(0, 255, 0));
  EXPECT_EQ(img.pixelColor(400, b - 255), QColor(0, 0, 255));
  EXPECT_EQ(img.pixelColor(300, 10), QColor(0, 0, 0));
  // The blue curve is drawn last along the empty bins; no fourth curve for three channels.
  EXPECT_EQ(img.pixelColor(300, b), QColor(0, 0, 255));
  EXPECT_EQ(img.pixelColor(510, b), QColor(0, 0, 255));

  logic.Update(flatLayer(8192 | 15));
  img = window.grab().toImage();
  EXPECT_EQ(img.pixelColor(510, b - 255), QColor(255, 255, 255));
  EXPECT_EQ(img.pixelColor(300, b), QColor(255, 255, 255));
  EXPECT_EQ(img.pixelColor(20, b - 255), QColor(255, 0, 0));
}

}  // namespace
