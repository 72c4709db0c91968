// Opening and saving IFS model files without widgets: the warning and the pages of a save, a
// model decoded into the float layer or, without float buffers, into the display image through
// "temp.bgr", and the failures.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/imagewnd.h"
#include "app/settings/settings.h"
#include "image/colorspace.h"
#include "numeric/programfiles.h"
#include "platform/testing/fake_services.h"
#include "platform/testing/scripted_ui.h"
#include "tests/support/test_hooks.h"

namespace {

using platform::testing::FakeServices;
using platform::testing::ScriptedUi;

// Saves a small picture as an IFS model and opens it again, with the expected pages and messages
// queued before each call. Both SaveImageFile and OpenImageFile return true on failure or cancel
// and false on success. The fixture resets the global settings around each test, and the tests
// then switch on the warning, the pages or the mode without float buffers.
constexpr const char* kWarning =
    "Depending on image size and settings, IFS can take hours and even days to process!  Remember, you can use "
    "Break Key to abort processing.  Please, read the online instructions.";

class OpenSaveIfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theSettings = settings();
    // With autoQuery at 0 the saves ask for no pages; a test that wants them sets it to 1.
    theSettings.autoQuery = 0;
    // Small, quick coding parameters.
    ifsparams& ifs = theSettings.ifsParams;
    ifs.channels[0] = {4, 0, 2, 0.5f, 0.1f, 2.0f};
    ifs.channels[1] = {0, 0, 2, 0.5f, 0.1f, 1.3f};
    ifs.channels[2] = {4, 0, 2, 0.5f, 0.1f, 1.3f};
    ifs.channels[3] = {4, 0, 2, 0.5f, 0.1f, 1.3f};
    ifs.sharpeningFactor = 0;
    ifs.scaleFactor = 2;
    ifs.iterations = 5;
    ifs.warningMessage = 0;
    window.m_topLayer = layer(12, 10, kSpaceRgb | 7);
    // Columns rise by 8, rows by 1 and planes by 3, so samples run from 60 to 60 + 6 + 88 + 9 =
    // 163, inside the 0 to 255 range.
    for (int k = 0; k < 3; k++)
      for (int i = 0; i < 120; i++) window.m_topLayer.planes[k].x[i] = static_cast<float>(60 + 3 * k + i % 12 * 8 + i / 12);
    ASSERT_TRUE(window.RefreshAfterOperation(false, false, false));
  }
  void TearDown() override { theSettings = settings(); }

  // Members are destroyed in reverse order, so the window goes first, while the scripted services
  // and the folder still exist.
  viqtest::TempProgramFolder folder;
  FakeServices services;
  ScriptedUi ui;
  CImageWnd window;
};

TEST_F(OpenSaveIfsTest, SaveWarnsAsksItsPagesAndKeepsTheImage) {
  theSettings.ifsParams.warningMessage = 1;
  theSettings.autoQuery = 1;
  ui.expectMessage(kWarning, "WARNING");
  // Result 2 cancels the page: the save reports failure and leaves no file.
  ui.expectProperties(120, 1).result(2);
  EXPECT_TRUE(window.SaveImageFile(folder.file("a.IFS"), 0));
  EXPECT_FALSE(std::filesystem::exists(folder.file("a.IFS")));

  // With custom settings the two pages of the coding parameters follow.
  theSettings.ifsParams.useCustomSettings = 1;
  ui.expectMessage(kWarning, "WARNING");
  ui.expectProperties(120, 1);
  ui.expectProperties(121, 1);
  ui.expectProperties(122, 1);
  EXPECT_FALSE(window.SaveImageFile(folder.file("a.ifs"), 0));
  EXPECT_TRUE(std::filesystem::exists(folder.file("a.ifs")));
  // Coding must not leave its own size or colour space behind in the window's layer.
  EXPECT_EQ(window.m_top->width, 12);
  EXPECT_EQ(window.m_top->flags, kSpaceRgb | 7);
  EXPECT_TRUE(ui.done());

  // Ctrl+Break: no file, and the picture stays.
  theSettings.ifsParams.warningMessage = 0;
  theSettings.autoQuery = 0;
  viqtest::TestHooks hooks;
  hooks.breakAtTest(5);
  // Sample 37 is column 1 of row 3, set to 60 + 3 + 8 + 3 = 74 in plane 1.
  const float before = window.m_top->planes[1].x[37];
  EXPECT_TRUE(window.SaveImageFile(folder.file("b.IFS"), 0));
  EXPECT_FALSE(std::filesystem::exists(folder.file("b.IFS")));
  EXPECT_EQ(window.m_top->width, 12);
  EXPECT_NEAR(window.m_top->planes[1].x[37], before, 0.01);
  EXPECT_FALSE(window.m_topDisplay->isNull());
}

TEST_F(OpenSaveIfsTest, OpensWithAndWithoutFloatBuffers) {
  ASSERT_FALSE(window.SaveImageFile(folder.file("m.IFS"), -1));
  CImageWnd w;
  ui.expectProperties(119, 1);
  ASSERT_FALSE(w.OpenImageFile(folder.file("m.IFS"), 0, 1));
  // The model opens at scaleFactor 2, so 12 x 10 becomes 24 x 20. Source column 6 of row 5 is
  // therefore compared with column 12 of row 10, loosely because the coding is lossy.
  EXPECT_EQ(w.m_top->width, 24);
  EXPECT_EQ(w.m_top->height, 20);
  EXPECT_EQ(w.m_topDisplay->width(), 24);
  // Near the picture at every other pixel.
  EXPECT_NEAR(w.m_top->planes[0].x[2 * 24 * 5 + 2 * 6], window.m_top->planes[0].x[12 * 5 + 6], 6.0);

  // Without float buffers the model becomes the display image alone.
  theSettings.fileParams.noFloatingPointBuffers = 1;
  CImageWnd d;
  ui.expectProperties(119, 1);
  ASSERT_FALSE(d.OpenImageFile(folder.file("m.IFS"), 0, 1));
  // A count of 0 means that the float layer holds no samples.
  EXPECT_EQ(d.m_top->count, 0);
  EXPECT_EQ(d.m_topDisplay->width(), 24);
  // Each row has 24 * 3 = 72 bytes; the step of 11 below is no multiple of 3, so the samples touch
  // all three channels.
  EXPECT_EQ(d.m_topDisplay->height(), 20);
  // The intermediate file must be gone once the open returns.
  EXPECT_FALSE(std::filesystem::exists(folder.file(OwnProgramFileName("temp.bgr"))));
  // The same picture as the float decode shows.
  for (int y = 0; y < 20; y += 7)
    for (int b = 0; b < 72; b += 11) EXPECT_NEAR(d.m_topDisplay->row(y)[b], w.m_topDisplay->row(y)[b], 1) << y << " " << b;
  EXPECT_TRUE(ui.done());
}

TEST_F(OpenSaveIfsTest, UnreadableModelsAndCancelledPagesFail) {
  viqtest::writeBytes(folder.file("bad.IFS"), {1, 2, 3, 4});
  // Cancelling page 119 ends the open with no message about the bad bytes, and the old picture
  // stays.
  ui.expectProperties(119, 1).result(2);
  EXPECT_TRUE(window.OpenImageFile(folder.file("bad.IFS"), 0, 1));
  EXPECT_EQ(window.m_top->width, 12) << "a cancelled page changes nothing";
  ui.expectMessage("PROBLEM OPENING FILE!");
  // With 0 as the last argument no page is expected. Unlike the cancel, a failed read empties both
  // the layer and the display image.
  EXPECT_TRUE(window.OpenImageFile(folder.file("bad.IFS"), 0, 0));
  EXPECT_EQ(window.m_top->count, 0);
  EXPECT_TRUE(window.m_topDisplay->isNull());
  theSettings.fileParams.noFloatingPointBuffers = 1;
  ui.expectMessage("PROBLEM OPENING FILE!");
  EXPECT_TRUE(window.OpenImageFile(folder.file("bad.IFS"), 0, 0));
  EXPECT_TRUE(window.m_topDisplay->isNull());
  EXPECT_TRUE(ui.done());
}

}  // namespace
