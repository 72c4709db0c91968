// The display image of a window without float planes resized to the output size, and the
// recovery after memory ran out.

#include <gtest/gtest.h>

#include <filesystem>
#include <new>

#include "app/imagewnd.h"
#include "app/settings/settings.h"
#include "numeric/programfiles.h"
#include "platform/api/surface24.h"
#include "platform/testing/fake_services.h"
#include "platform/testing/scripted_ui.h"
#include "tests/support/test_hooks.h"

namespace {

using platform::testing::FakeServices;
using platform::testing::ScriptedUi;

// Each test owns a window whose top display is a 4 x 4 bitmap of one colour, with an output size
// of 8 x 6 in the settings. One flat colour makes the result of a resize predictable whatever the
// interpolation. The settings and the bitmap allocation limit outlive a test, so TearDown puts
// both back.
class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theSettings = settings();
    theSettings.resizeParams.outputWidth = 8;
    theSettings.resizeParams.outputHeight = 6;
    ASSERT_TRUE(w.m_topDisplay->create(4, 4));
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        std::uint8_t* p = w.m_topDisplay->row(i) + 3 * j;
        p[0] = 20, p[1] = 120, p[2] = 220;
      }
  }
  void TearDown() override {
    platform::Surface24::setAllocationLimit(0);
    theSettings = settings();
  }
  viqtest::TempProgramFolder folder;
  FakeServices services;
  // Members are destroyed in reverse order, so the window goes while the services and the program
  // folder still exist.
  CImageWnd w;
};

TEST_F(DisplayTest, ResizedToTheOutputSizeWithAndWithoutScratchFile) {
  for (std::uint8_t scratch : {0, 1}) {
    // The pass before leaves an 8 x 6 bitmap, so SetUp is called again to get the 4 x 4 one back.
    SetUp();
    theSettings.resizeParams.useScratchDisk = scratch;
    // The scales match the output size: 4 x 2.0 = 8 and 4 x 1.5 = 6.
    w.ResizeDisplayBitmap(2.0, 1.5, 0.0, 0.0);
    const platform::Surface24& d = *w.m_topDisplay;
    ASSERT_EQ(d.width(), 8);
    ASSERT_EQ(d.height(), 6);
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 8; ++j) {
        const std::uint8_t* p = d.row(i) + 3 * j;
        EXPECT_EQ(p[0], 20);
        EXPECT_EQ(p[1], 120);
        EXPECT_EQ(p[2], 220);
      }
    EXPECT_FALSE(std::filesystem::exists(folder.file(OwnProgramFileName("cimage.temp"))));
  }
}

TEST_F(DisplayTest, BitmapThatCannotBeMadeIsReportedAndLeftEmpty) {
  const std::string failed = "Failed to create bitmap!\n\nPossible cause is fragmented memory.\n\nPlease, read manual.";
  for (std::uint8_t scratch : {0, 1}) {
    SetUp();
    ScriptedUi ui;
    theSettings.resizeParams.useScratchDisk = scratch;
    // The limit comes after SetUp, which needs its own bitmap. The 8 x 6 result takes at least 144
    // bytes and is refused.
    platform::Surface24::setAllocationLimit(100);
    // The scratch disk is recommended only when it was not already in use.
    ui.expectMessage(scratch ? failed : failed + "\n\nTry Scratch Disk Option!");
    w.ResizeDisplayBitmap(2.0, 1.5, 0.0, 0.0);
    EXPECT_TRUE(w.m_topDisplay->isNull());
    EXPECT_FALSE(std::filesystem::exists(folder.file(OwnProgramFileName("cimage.temp"))));
    // Lifted here because SetUp in the next pass has to allocate again.
    platform::Surface24::setAllocationLimit(0);
  }
}

TEST_F(DisplayTest, OutOfMemoryEmptiesTheWindowAndAdvises) {
  ScriptedUi ui;
  w.m_topLayer.reformat(4, 4, 16 | 7);
  // The bottom layer gets a space other than RGB, so the flag check below can tell a reset from
  // flags left alone.
  w.m_bottomLayer.reformat(4, 4, 0x20000 | 7);
  ASSERT_TRUE(w.m_bottomDisplay->create(4, 4));
  ui.expectMessage("Out of memory.");
  ui.expectMessage("Try using \"Destroy Floating Point Buffer\" option!");
  w.RecoverFromOutOfMemory(std::bad_alloc());
  EXPECT_EQ(w.m_topLayer.count, 0);
  EXPECT_EQ(w.m_bottomLayer.count, 0);
  // Masking off the four channel bits leaves the space alone; 16 is RGB.
  EXPECT_EQ(w.m_bottomLayer.flags & ~15u, 16u) << "back to RGB";
  EXPECT_TRUE(w.m_topDisplay->isNull());
  EXPECT_TRUE(w.m_bottomDisplay->isNull());
}

}  // namespace
