// The logic of the slider dialog: positions and the title bar's read-out, the height rule, the
// right click, a released trackbar, and the keys a trackbar hands to its owner window.

#include <gtest/gtest.h>

#include "app/sliders.h"
#include "resources/resources.h"
#include "tests/app/child_fixture.h"

namespace {

class SlidersTest : public viqtest::ChildFixture {
 protected:
  void SetUp() override {
    ChildFixture::SetUp();
    viqtest::SetPicture(w(), 4, 3);
  }
  // Each run of the callback (Viewing Normal) moves the channel view on by one.
  int callbacks() { return w().m_channelView; }
  float values[3] = {1.5f, 20, -3};
};

TEST_F(SlidersTest, PositionsAndTheTitleBarReadOut) {
  CSlidersDlg d(3, values, &w(), 0.01f, 0, 0.5f, &CImageWnd::OnViewingNormal);
  EXPECT_EQ(d.m_positions[0], 150);
  EXPECT_EQ(d.m_positions[1], 2000);
  EXPECT_EQ(d.m_positions[2], -300);
  d.ShowValue(10000);
  EXPECT_EQ(d.m_lastValue, 100.0f);
  EXPECT_EQ(d.m_caption, "Slider Controls    100.00");
  CSlidersDlg e(1, values, &w(), 0.5f, -2, 0, &CImageWnd::OnViewingNormal);
  EXPECT_EQ(e.m_positions[0], 7);
  e.ShowValue(3);
  EXPECT_EQ(e.m_caption, "Slider Controls     -0.50");
  CSlidersDlg zero(1, values, &w(), 0, 0, 0, nullptr);
  EXPECT_EQ(zero.m_positions[0], 0);
  EXPECT_EQ(callbacks(), 0);
}

TEST_F(SlidersTest, ThreeSlidersAreShorterBySixRows) {
  float nineValues[9] = {};
  CSlidersDlg three(3, values, &w(), 1, 0, 0, nullptr), nine(9, nineValues, &w(), 1, 0, 0, nullptr);
  // r = 25 * 6 / 4 = 37 pixels for a base unit of 6, plus the 2-pixel gap.
  EXPECT_EQ(three.ShrinkFor(6), 6 * 39);
  EXPECT_EQ(nine.ShrinkFor(6), 0);
}

TEST_F(SlidersTest, RightClickGivesEveryParameterTheDefaultAndRunsTheOwnerOnce) {
  CSlidersDlg d(3, values, &w(), 0.01f, 0, 0.5f, &CImageWnd::OnViewingNormal);
  d.OnRButtonDown();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(values[i], 0.5f);
    EXPECT_EQ(d.m_positions[i], 50);
  }
  EXPECT_EQ(callbacks(), 1);
}

TEST_F(SlidersTest, ReleasedTrackbarSetsItsValueShowsItAndRunsTheOwner) {
  CSlidersDlg d(3, values, &w(), 0.01f, 0, 0.5f, &CImageWnd::OnViewingNormal);
  d.m_sliders[1].OnLButtonUp(4000);
  EXPECT_EQ(values[1], 40.0f);
  EXPECT_EQ(d.m_positions[1], 4000);
  EXPECT_EQ(d.m_caption, "Slider Controls     40.00");
  EXPECT_EQ(values[0], 1.5f);
  EXPECT_EQ(callbacks(), 1);
}

TEST_F(SlidersTest, TrackbarKeysActOnTheOwner) {
  CSlidersDlg d(1, values, &w(), 1, 0, 0, nullptr);
  CParamSlider& s = d.m_sliders[0];
  struct Case {
    int amount, vk, dx, dy;
  } cases[] = {
      {10, res::VK_LEFT, -10, 0},   {10, res::VK_RIGHT, 10, 0},   {10, res::VK_UP, 0, 10},
      {10, res::VK_DOWN, 0, -10},   {10, res::VK_NUMPAD4, -1, 0}, {10, res::VK_NUMPAD6, 1, 0},
      {10, res::VK_NUMPAD8, 0, 1},  {10, res::VK_NUMPAD2, 0, -1}, {-5, res::VK_LEFT, 5, 0},
      {-5, res::VK_NUMPAD4, 1, 0},  {-5, res::VK_NUMPAD8, 0, -1}, {10, 'Q', 0, 0},
  };
  for (const Case& c : cases) {
    theSettings.scrollAmount = c.amount;
    w().m_scrollX = w().m_scrollY = 0;
    const int before = windowHost.invalidations;
    s.OnKeyDown(c.vk);
    EXPECT_EQ(w().m_scrollX, c.dx) << c.vk;
    EXPECT_EQ(w().m_scrollY, c.dy) << c.vk;
    EXPECT_EQ(windowHost.invalidations, before + 1) << c.vk;
  }
  // The channel keys toggle without opening the CSpace menu; F6 and F7 are the view commands.
  s.OnKeyDown(res::VK_NUMPAD5);
  EXPECT_EQ(w().m_topLayer.flags & 15u, 5u);
  EXPECT_TRUE(frameHost.openedMenus.empty());
  s.OnKeyDown(res::VK_F7);
  EXPECT_EQ(w().m_channelView, 1);
  s.OnKeyDown(res::VK_F6);
  EXPECT_TRUE(w().m_fitToScreen);
}

TEST_F(SlidersTest, RunsThroughTheInstalledHost) {
  struct Host : SlidersHost {
    CSlidersDlg* seen = nullptr;
    int runModal(CSlidersDlg& d) override {
      seen = &d;
      return 1;
    }
  } host;
  CSlidersDlg d(2, values, &w(), 1, 0, 0, nullptr);
  EXPECT_EQ(d.DoModal(), 2);
  SlidersHost* previous = SetSlidersHost(&host);
  EXPECT_EQ(d.DoModal(), 1);
  EXPECT_EQ(host.seen, &d);
  SetSlidersHost(previous);
}

}  // namespace
