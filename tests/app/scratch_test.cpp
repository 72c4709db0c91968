// Scratch slots, undo copies, the scratch mask, the clipboard paste, dropping and rebuilding the
// float planes and moving the window's file to the trash.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "numeric/programfiles.h"
#include "platform/core/files.h"
#include "platform/testing/scripted_ui.h"
#include "resources/resources.h"
#include "tests/app/window_fixture.h"
#include "tests/support/full_disk.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::ScriptedUi;
using viqtest::SetPicture;
using viqtest::WindowFixture;

std::vector<float> samples(const layer& l) {
  std::vector<float> v;
  for (int c = 0; c < l.channels; ++c) v.insert(v.end(), l.planes[c].x, l.planes[c].x + l.count);
  return v;
}

// A directory in the place of a file makes every write of that file fail.
void blockFile(const viqtest::TempProgramFolder& folder, const std::string& name) {
  fs::create_directory(folder.file(name));
  viqtest::writeBytes(folder.file(name + "/keep"), {1});
}

class ScratchTest : public WindowFixture {};

TEST_F(ScratchTest, SlotsRoundTripTheTopLayer) {
  ScriptedUi ui;
  const struct {
    int store, recall;
    const char* file;
  } slots[] = {{4112, 4113, "VIQ1.FDIB"}, {4261, 4262, "VIQ5.FDIB"}, {4269, 4270, "VIQ9.FDIB"}};
  for (const auto& s : slots) {
    SetPicture(w(), 5, 3, kSpaceYcbcr | 5);
    w().m_topLayer.clearMask();
    w().m_topLayer.mask.set(1, 2, true);
    const std::vector<float> before = samples(w().m_topLayer);
    (w().*(CImageWnd::FindCommand(s.store)->handler))();
    ASSERT_TRUE(fs::exists(folder.file(s.file))) << s.file;
    // Into an empty window: the slot brings size, space, channels, samples and mask.
    window = std::make_unique<CImageWnd>();
    (w().*(CImageWnd::FindCommand(s.recall)->handler))();
    EXPECT_EQ(w().m_topLayer.width, 5);
    EXPECT_EQ(w().m_topLayer.flags, kSpaceYcbcr | 5);
    EXPECT_EQ(samples(w().m_topLayer), before);
    ASSERT_TRUE(w().m_topLayer.hasMask());
    EXPECT_TRUE(w().m_topLayer.mask.get(1, 2));
    EXPECT_EQ(w().m_topDisplay->width(), 5) << "the refresh shows it";
  }
  EXPECT_TRUE(ui.done());
}

TEST_F(ScratchTest, FailedSlotWritesAndReadsAreReportedAndLoseNothing) {
  ScriptedUi ui;
  SetPicture(w(), 4, 3);
  const std::vector<float> before = samples(w().m_topLayer);
  blockFile(folder, "VIQ2.FDIB");
  ui.expectMessage("VIQ2.FDIB", "Problem writing!");
  w().StoreSlot(2);
  EXPECT_EQ(samples(w().m_topLayer), before);
  EXPECT_FALSE(w().m_timeText.empty()) << "the refresh runs all the same";
  ui.expectMessage("VIQ3.FDIB", "Problem reading!");
  w().RecallSlot(3);
  EXPECT_EQ(samples(w().m_topLayer), before);
  // A slot file cut short is refused whole.
  w().StoreSlot(4);
  auto bytes = viqtest::readBytes(folder.file("VIQ4.FDIB"));
  bytes.resize(bytes.size() - 5);
  viqtest::writeBytes(folder.file("VIQ4.FDIB"), bytes);
  w().m_topLayer.planes[0].x[0] = -1;
  ui.expectMessage("VIQ4.FDIB", "Problem reading!");
  w().RecallSlot(4);
  EXPECT_EQ(w().m_topLayer.planes[0].x[0], -1.0f);
  EXPECT_TRUE(ui.done());
}

TEST_F(ScratchTest, AddAndSubtractSlots) {
  ScriptedUi ui;
  SetPicture(w(), 4, 3);
  const std::vector<float> before = samples(w().m_topLayer);
  w().StoreSlot(1);
  w().AddOrSubtractSlot(1, false);
  std::vector<float> doubled = before;
  for (float& v : doubled) v *= 2;
  EXPECT_EQ(samples(w().m_topLayer), doubled);
  w().AddOrSubtractSlot(1, true);
  EXPECT_EQ(samples(w().m_topLayer), before);
  struct Case {
    int slot;
    bool subtract;
    const char* text;
  } failures[] = {{2, false, "Problem adding VIQ2.FDIB!"},
                  {2, true, "Problem subtracting VIQ2.FDIB!"},
                  {1, false, "Problem adding VIQ.FDIB!"},
                  {1, true, "Problem subtracting VIQ1.FDIB!"}};
  SetPicture(w(), 5, 3);  // slot 1 holds a 4 x 3 picture
  for (const Case& c : failures) {
    ui.expectMessage(c.text);
    w().AddOrSubtractSlot(c.slot, c.subtract);
  }
  EXPECT_EQ(w().m_topLayer.planes[0].x[1], 10.0f);
  EXPECT_TRUE(ui.done());
}

TEST_F(ScratchTest, UndoStepsBackThroughTheCopiesAndStartsAgain) {
  theSettings.undoBackups = 3;
  SetPicture(w(), 4, 3);
  const std::vector<float> v1 = samples(w().m_topLayer);
  w().StoreSlot(1);
  // Three operations: v1 -> 2 v1 -> 3 v1 -> 4 v1.
  for (int i = 0; i < 3; ++i) w().AddOrSubtractSlot(1, false);
  EXPECT_FALSE(fs::exists(folder.file("backup4.fdib")));
  auto times = [&](float k) {
    std::vector<float> v = v1;
    for (float& x : v) x *= k;
    return v;
  };
  const float expected[] = {3, 2, 1, 3};
  for (float k : expected) {
    w().OnUndo();
    EXPECT_EQ(samples(w().m_topLayer), times(k)) << k;
  }
  // A new operation starts again at the newest copy.
  w().AddOrSubtractSlot(1, false);
  w().OnUndo();
  EXPECT_EQ(samples(w().m_topLayer), times(3));
}

TEST_F(ScratchTest, UndoCopiesOffOrUnwritableLoseNothing) {
  ScriptedUi ui;
  theSettings.undoBackups = 0;
  SetPicture(w(), 4, 3);
  w().StoreSlot(1);
  w().AddOrSubtractSlot(1, false);
  EXPECT_FALSE(fs::exists(folder.file("backup1.fdib")));
  const std::vector<float> after = samples(w().m_topLayer);
  w().OnUndo();
  EXPECT_EQ(samples(w().m_topLayer), after);
  // A copy that cannot be written is not reported, and the layer stays as the operation left it.
  theSettings.undoBackups = 5;
  services.clipboard.held = platform::ClipboardImage{1, 1, {0xff0a0b0c}};
  programFolder = folder.file("gone/");
  w().OnClipboard();
  EXPECT_EQ(samples(w().m_topLayer), (std::vector<float>{10, 11, 12}));
  w().OnUndo();
  EXPECT_EQ(samples(w().m_topLayer), (std::vector<float>{10, 11, 12}));
  programFolder = folder.path();
  EXPECT_TRUE(ui.done());
}

// The undo copies go when the program ends and nobody reads them after a crash: they are not
// synced to disk, which on a large picture would hold the window for seconds. A slot the user
// stores outlives the program and is synced.
TEST_F(ScratchTest, UndoCopiesAreNotSyncedToDiskStoredSlotsAre) {
  SetPicture(w(), 4, 3);
  auto synced = [](const std::function<void()>& write) {
    const std::uint64_t before = platform::syncsToDisk();
    write();
    return platform::syncsToDisk() > before;
  };
  EXPECT_FALSE(synced([&] { w().BackupForUndo(); }));
  EXPECT_TRUE(fs::exists(folder.file("backup1.fdib")));
  EXPECT_TRUE(synced([&] { w().StoreSlot(1); }));
  EXPECT_TRUE(fs::exists(folder.file("VIQ1.FDIB")));
}

TEST_F(ScratchTest, UndoCountFromAFileIsOnlyAsCostlyAsItsCopies) {
  // An absurd count read from viq.ini rotates only the copies that exist.
  theSettings.undoBackups = 2000000000;
  SetPicture(w(), 2, 2);
  w().BackupForUndo();
  w().BackupForUndo();
  EXPECT_TRUE(fs::exists(folder.file("backup1.fdib")));
  EXPECT_TRUE(fs::exists(folder.file("backup2.fdib")));
  EXPECT_FALSE(fs::exists(folder.file("backup3.fdib")));
}

TEST_F(ScratchTest, MaskFileStoresAndRecallsTheMask) {
  ScriptedUi ui;
  viqtest::TestHooks hooks;
  SetPicture(w(), 6, 4);
  ui.expectMessage("Problem reading VIQ.mask!");
  w().OnRecallMask();
  w().m_topLayer.clearMask();
  w().m_topLayer.mask.set(2, 3, true);
  w().OnStoreMask();
  w().m_topLayer.freeMask();
  w().m_showUnmasked = false;
  w().OnRecallMask();
  ASSERT_TRUE(w().m_topLayer.hasMask());
  EXPECT_TRUE(w().m_topLayer.mask.get(2, 3));
  EXPECT_FALSE(w().m_topLayer.mask.get(3, 2));
  EXPECT_TRUE(w().m_showUnmasked);
  EXPECT_EQ(frameHost.captions.mask, "Mask( On)");
  // Another size is refused with the reader's message and the window's.
  SetPicture(w(), 5, 4);
  ui.expectMessage("Problem reading VIQ.mask!");
  w().OnRecallMask();
  EXPECT_EQ(hooks.messages, std::vector<std::string>{"Incompatible dimensions.\nMask Reading Aborted"});
  EXPECT_FALSE(w().m_topLayer.hasMask());
  fs::remove(folder.file("VIQ.mask"));
  blockFile(folder, "VIQ.mask");
  ui.expectMessage("Problem writing VIQ.mask!");
  w().OnStoreMask();
  EXPECT_TRUE(ui.done());
}

TEST_F(ScratchTest, DeleteAllScratchFilesKeepsTheOthers) {
  for (const char* name : {"VIQ1.FDIB", "VIQ9.FDIB", "viq3.fdib", "VIQ.mask", "backup1.fdib", "viq.ini", "VIQ.maskx"})
    viqtest::writeBytes(folder.file(name), {1});
  w().OnDeleteScratchFiles();
  EXPECT_EQ(viqtest::folderEntries(folder.path()), (std::vector<std::string>{"VIQ.maskx", "backup1.fdib", "viq.ini"}));
}

TEST_F(ScratchTest, ClipboardPasteIsUprightRgbAndUndoable) {
  SetPicture(w(), 4, 3, kSpaceYcbcr | 7);
  w().m_bottomLayer = w().m_topLayer;
  // Nothing on the clipboard: nothing happens, not even an undo copy.
  w().OnClipboard();
  EXPECT_EQ(w().m_topLayer.width, 4);
  EXPECT_FALSE(fs::exists(folder.file("backup1.fdib")));
  // Two rows of three pixels, the top row first.
  services.clipboard.held = platform::ClipboardImage{
      3, 2, {0xff010203, 0xff040506, 0xff070809, 0xff0a0b0c, 0xff0d0e0f, 0xff101112}};
  w().OnClipboard();
  const layer& top = w().m_topLayer;
  EXPECT_EQ(top.flags, kSpaceRgb | 7);
  ASSERT_EQ(top.width, 3);
  ASSERT_EQ(top.height, 2);
  // Row 0 of the layer is the picture's bottom row.
  EXPECT_EQ(top.planes[0].x[0], 10.0f);
  EXPECT_EQ(top.planes[2].x[2], 18.0f);
  EXPECT_EQ(top.planes[1].x[3], 2.0f);
  EXPECT_EQ(w().m_bottomLayer.width, 4) << "the bottom layer stays as it was";
  EXPECT_EQ(w().m_topDisplay->width(), 3);
  layer copy;
  ASSERT_FALSE(copy.readFdib("backup1.fdib", true));
  EXPECT_EQ(copy.width, 4);
}

TEST_F(ScratchTest, DestroyedPlanesAreRebuiltFromThePicture) {
  SetPicture(w(), 4, 3);
  w().m_topLayer.planes[0].x[0] = 10.4f;
  w().m_topLayer.planes[1].x[0] = 300.0f;
  w().RefreshAfterOperation(false, false, false);
  w().m_bottomLayer = w().m_topLayer;
  w().m_statusText = "text";
  w().OnDestroyFloatBuffers();
  EXPECT_EQ(w().m_topLayer.count, 0);
  EXPECT_EQ(w().m_bottomLayer.count, 0);
  EXPECT_EQ(w().m_topLayer.flags, kSpaceRgb | 7) << "the colour space is kept";
  EXPECT_TRUE(w().m_statusText.empty());
  EXPECT_EQ(w().m_topDisplay->width(), 4) << "the picture is still shown";
  EXPECT_EQ(frameHost.openedMenus, std::vector<int>{res::MenuResize});
  w().OnCreateFloatBuffer();
  ASSERT_EQ(w().m_topLayer.count, 12);
  const platform::Surface24& d = *w().m_topDisplay;
  // Planes of 8-bit precision: the bytes of the display image.
  EXPECT_EQ(w().m_topLayer.planes[0].x[0], static_cast<float>(d.row(0)[2]));
  EXPECT_EQ(w().m_topLayer.planes[1].x[0], static_cast<float>(d.row(0)[1]));
  EXPECT_EQ(w().m_topLayer.planes[0].x[5], 11.0f);
  // With Ctrl the key form only becomes the F2 operation.
  ctrlAssign = true;
  w().OnDestroyFloatBuffersKey();
  EXPECT_EQ(w().m_topLayer.count, 12);
  EXPECT_EQ(w().m_f2Operation, 4165);
  w().OnNoFloatBuffersOnRead();
  EXPECT_EQ(theSettings.fileParams.noFloatingPointBuffers, 1);
  EXPECT_EQ(frameHost.openedMenus.back(), res::MenuFile);
}

TEST_F(ScratchTest, MoveToRecycleBinAsksFirst) {
  ScriptedUi ui;
  w().m_hasFile = true;
  w().m_path = "/pictures/cat.png";
  ui.expectMessage("Are you sure you want to move 'cat.png' to the Recycle Bin?", "Delete File")
      .answer(platform::Answer::No);
  w().OnMoveToRecycleBin();
  EXPECT_TRUE(services.shell.trashed.empty());
  ui.expectMessage("Are you sure you want to move 'cat.png' to the Recycle Bin?", "Delete File")
      .answer(platform::Answer::Yes);
  w().OnMoveToRecycleBin();
  EXPECT_EQ(services.shell.trashed, std::vector<std::string>{"/pictures/cat.png"});
  EXPECT_FALSE(w().m_hasFile);
  EXPECT_TRUE(w().m_path.empty());
}

TEST_F(ScratchTest, CtrlMakesTheScratchCommandTheF2Operation) {
  SetPicture(w(), 4, 3);
  ctrlAssign = true;
  w().StoreSlot(7);
  EXPECT_EQ(w().m_f2Operation, 4265);
  EXPECT_FALSE(fs::exists(folder.file("VIQ7.FDIB")));
  ctrlAssign = true;
  w().AddOrSubtractSlot(2, true);
  EXPECT_EQ(w().m_f2Operation, 4186);
  EXPECT_EQ(theSettings.recentAt(0), 4186);
}

}  // namespace
