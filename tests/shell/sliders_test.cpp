// The slider dialog's widgets on the offscreen platform: rows and height, a trackbar driven by
// keys and the mouse while the owner window shows each new picture, the right click, the X key
// and the window's place kept when it closes.

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/support/test_hooks.h"

#include <functional>

#include "app/qt/imageview.h"
#include "app/qt/sliders.h"
#include "app/settings/settings.h"
#include "image/layer.h"
#include "platform/qt/keyfilter.h"
#include "platform/qt/qtplatform.h"

namespace {

// Runs `inside` once the modal dialog is up, then closes it.
void whileModal(const std::function<void(SlidersDialog&)>& inside) {
  QTimer::singleShot(0, [inside] {
    auto* d = qobject_cast<SlidersDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    inside(*d);
    d->reject();
  });
}

class SlidersWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theSettings = settings();
    previousHost = SetSlidersHost(qtSlidersHost());
    view = std::make_unique<ImageView>(nullptr);
    view->resize(4, 3);
    // Pixel (x, y): 10x + y, 100 + y, 7 + x.
    w().m_topLayer = layer(4, 3, 16 | 7);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        int i = x + 4 * y;
        w().m_topLayer.planes[0].x[i] = 10.0f * x + y;
        w().m_topLayer.planes[1].x[i] = 100.0f + y;
        w().m_topLayer.planes[2].x[i] = 7.0f + x;
      }
    ASSERT_TRUE(w().RefreshAfterOperation(false, false, false));
  }
  void TearDown() override {
    SetSlidersHost(previousHost);
    theSettings = settings();
  }
  CImageWnd& w() { return view->wnd(); }
  // The rotations the sliders run keep undo copies: they go to a fresh program folder.
  viqtest::TempProgramFolder folder;
  // The shown colour of image pixel (x, y) (the picture fills the view, row 0 at the bottom).
  QColor shown(int x, int y) { return view->grab().toImage().pixelColor(x, 2 - y); }

  SlidersHost* previousHost = nullptr;
  std::unique_ptr<ImageView> view;
};

TEST_F(SlidersWindowTest, UnusedRowsAreCutOff) {
  float values[9] = {};
  CSlidersDlg three(3, values, &w(), 1, 0, 0, nullptr), nine(9, values, &w(), 1, 0, 0, nullptr);
  SlidersDialog d3(three, nullptr), d9(nine, nullptr);
  EXPECT_EQ(d9.height() - d3.height(), 6 * (d3.rowHeight() + SlidersDialog::kRowGap));
  EXPECT_GT(d3.rowHeight(), 20);
  EXPECT_EQ(d3.objectName(), "dlg138");
  EXPECT_EQ(d3.windowTitle(), "Slider Controls");
  auto* s = d3.findChild<QSlider*>("ctl1046");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->maximum(), 10000);
  EXPECT_FALSE(d3.findChild<QSlider*>("ctl1047")->isVisibleTo(&d3));
  EXPECT_TRUE(d9.findChild<QSlider*>("ctl1052")->isVisibleTo(&d9));
}

TEST_F(SlidersWindowTest, OwnerShowsEachNewParameterWhileTheDialogIsUp) {
  float values[2] = {0.25f, 3};
  CSlidersDlg logic(2, values, &w(), 0.01f, 0, 0.5f, &CImageWnd::OnRotateChannels);
  whileModal([&](SlidersDialog& d) {
    QSlider* first = d.findChild<QSlider*>("ctl1044");
    EXPECT_EQ(first->value(), 25);
    QTest::keyClick(first, Qt::Key_End);
    EXPECT_EQ(d.windowTitle(), "Slider Controls    100.00");
    EXPECT_EQ(values[0], 0.25f) << "moving shows the value; the release sets it";
    // A click at the far end leaves the trackbar at its maximum; the release sets the value.
    QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(first->width() - 2, first->height() / 2));
    EXPECT_EQ(first->value(), 10000);
    EXPECT_EQ(values[0], 100.0f);
    // The callback rotated the channels and the owner paints the new picture at once.
    EXPECT_EQ(shown(0, 0), QColor(7, 0, 100));
    // A right click gives both parameters the default and runs the owner again.
    QTest::mouseClick(&d, Qt::RightButton, {}, QPoint(2, 2));
    EXPECT_EQ(values[0], 0.5f);
    EXPECT_EQ(values[1], 0.5f);
    EXPECT_EQ(first->value(), 50);
    EXPECT_EQ(shown(0, 0), QColor(100, 7, 0));
  });
  platform::UiBusy busy;  // as inside the command that opens the dialog
  EXPECT_EQ(logic.DoModal(), 2);
  EXPECT_GT(logic.m_lastRect.right, logic.m_lastRect.left);
}

TEST_F(SlidersWindowTest, TrackbarKeysReachTheOwner) {
  // Exchange Layers is stood in for by a command whose effect shows (the channel view).
  const ViewCommand* saved = CImageWnd::FindCommand(4016);
  const ViewCommand previous = saved ? *saved : ViewCommand{4016, nullptr, nullptr};
  const ViewCommand exchange{4016, &CImageWnd::OnViewingNormal, nullptr};
  CImageWnd::RegisterCommands(&exchange, 1);
  theSettings.scrollAmount = 10;
  float value = 1;
  CSlidersDlg logic(1, &value, &w(), 1, 0, 0, nullptr);
  whileModal([&](SlidersDialog& d) {
    QSlider* s = d.findChild<QSlider*>("ctl1044");
    QTest::keyClick(s, Qt::Key_X);
    EXPECT_EQ(w().m_channelView, 1);
    QTest::keyClick(s, Qt::Key_Left);
    EXPECT_EQ(w().m_scrollX, -10);
    QTest::keyClick(s, Qt::Key_1, Qt::KeypadModifier);
    EXPECT_EQ(w().m_topLayer.flags & 15u, 6u);
  });
  logic.DoModal();
  logic.m_restorePosition = true;
  logic.m_lastRect = {40, 30, 100, 100};
  whileModal([&](SlidersDialog& d) { EXPECT_EQ(d.pos(), QPoint(40, 30)); });
  logic.DoModal();
  CImageWnd::RegisterCommands(&previous, 1);
}

}  // namespace
