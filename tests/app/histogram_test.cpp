// The histogram window's logic through the image window: Histogram (F8) shows and hides it, and
// while it is visible it follows the top layer through operations, conversions and the loss of
// the float planes.

#include <gtest/gtest.h>

#include "app/histogramwnd.h"
#include "tests/app/child_fixture.h"

namespace {

class FakeHistogramHost : public HistogramHost {
 public:
  bool visible = false;
  int shows = 0, invalidations = 0;
  bool isVisible() const override { return visible; }
  void showWithoutActivating() override {
    visible = true;
    shows++;
  }
  void hide() override { visible = false; }
  void invalidate() override { invalidations++; }
};

class HistogramTest : public viqtest::ChildFixture {
 protected:
  void SetUp() override {
    ChildFixture::SetUp();
    theHistogramDlg = CHistogramDlg();
    theHistogramDlg.SetHost(&host);
    // Plane 0 all 10, plane 1 all 100, plane 2 half 200 and half 50.
    w().m_topLayer = layer(4, 2, 16 | 7);
    for (int i = 0; i < 8; ++i) {
      w().m_topLayer.planes[0].x[i] = 10;
      w().m_topLayer.planes[1].x[i] = 100;
      w().m_topLayer.planes[2].x[i] = i < 4 ? 200.0f : 50.0f;
    }
  }
  void TearDown() override {
    theHistogramDlg.SetHost(nullptr);
    ChildFixture::TearDown();
  }
  const std::uint8_t* bins(int plane) { return theHistogramDlg.m_bins[plane]; }
  FakeHistogramHost host;
};

TEST_F(HistogramTest, F8ShowsTheTopLayersHistogramsAndHidesThemAgain) {
  ASSERT_TRUE(run(4099));
  EXPECT_TRUE(host.visible);
  EXPECT_EQ(bins(0)[10], 255);
  EXPECT_EQ(bins(1)[100], 255);
  EXPECT_EQ(bins(2)[200], 127);
  EXPECT_EQ(bins(2)[50], 127);
  EXPECT_EQ(bins(0)[11], 0);
  EXPECT_EQ(theHistogramDlg.PlanesShown(), 3);
  int points[256][2];
  theHistogramDlg.CurvePoints(2, 5, 300, points);
  EXPECT_EQ(points[200][0], 405);
  EXPECT_EQ(points[200][1], 300 - 127);
  ASSERT_TRUE(run(4099));
  EXPECT_FALSE(host.visible);

  w().m_topLayer.clear(false);
  EXPECT_FALSE(state(4099).enabled);
  w().OnHistogram();
  EXPECT_FALSE(host.visible);
}

TEST_F(HistogramTest, VisibleWindowFollowsTheTopLayer) {
  // Hidden, the window keeps its bins.
  ASSERT_TRUE(w().RefreshAfterOperation(false, false, false));
  EXPECT_EQ(bins(0)[10], 0);
  ASSERT_TRUE(run(4099));
  const int invalidations = host.invalidations;
  w().m_topLayer.planes[0].fill(30);
  ASSERT_TRUE(w().RefreshAfterOperation(false, false, false));
  EXPECT_EQ(bins(0)[30], 255);
  EXPECT_EQ(bins(0)[10], 0);
  EXPECT_GT(host.invalidations, invalidations);
  EXPECT_EQ(host.shows, 1);
  // A conversion to RGBA adds the fourth curve.
  ASSERT_TRUE(run(4354));
  EXPECT_EQ(theHistogramDlg.PlanesShown(), 4);
  EXPECT_EQ(bins(3)[255], 255);
  // Dropping the float planes hides the window.
  ASSERT_TRUE(run(4167));
  EXPECT_FALSE(host.visible);
}

}  // namespace
