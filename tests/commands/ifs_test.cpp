// Resize/Iterated Function Systems (IFS) and Resize/Reopen IFS: the model in TEMP.IFS and its
// decode, the pages, the display image of a window without float planes, Reopen IFS only after a
// model of this run, without float buffers, and Ctrl+Break.

#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/imagewnd_open.h"
#include "image/bitmap24.h"
#include "numeric/programfiles.h"
#include "resize/ifs.h"
#include "tests/commands/command_fixture.h"
#include "tests/commands/resize_fixture.h"

namespace {

using namespace cmdtest;
using platform::testing::ScriptedUi;

constexpr int kIfs = 4168;
constexpr int kReopenIfs = 4181;
constexpr std::size_t kIfsBlock = 80764;

const char* const kWarning =
    "Depending on image size and settings, IFS can take hours and even days to process!  Remember, you can use "
    "Break Key to abort processing.  Please, read the online instructions.";

class IfsCommands : public CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    ifsModelWritten = false;
    // Small, quick coding parameters.
    ifsparams& p = theSettings.ifsParams;
    p.channels[0] = {4, 0, 2, 0.5f, 0.1f, 2.0f};
    p.channels[1] = {0, 0, 2, 0.5f, 0.1f, 1.3f};
    p.channels[2] = {4, 0, 2, 0.5f, 0.1f, 1.3f};
    p.channels[3] = {4, 0, 2, 0.5f, 0.1f, 1.3f};
    p.sharpeningFactor = 0;
    p.scaleFactor = 2;
    p.iterations = 4;
    p.modes[0] = p.modes[1] = p.modes[2] = p.modes[3] = 0;
    p.useScratchDisk = 0;
    p.warningMessage = 0;
    p.useCustomSettings = 0;
    p.tileWidth = 8;
    p.tileHeight = 8;
    Picture(12, 10);
  }
  void TearDown() override {
    ifsModelWritten = false;
    CommandFixture::TearDown();
  }
  void DisplayOnly() { w().m_topLayer.clear(true); }
  bool reopenEnabled() {
    CmdUI ui;
    ui.id = kReopenIfs;
    EXPECT_TRUE(w().ApplyStateRule(ui));
    return ui.enabled;
  }
  std::string model() const { return folder.file(OwnProgramFileName("TEMP.IFS")); }
  // The layer encoded into `path` and decoded at the settings' scale, as the command does it.
  static layer encodedAndDecoded(const layer& l, const std::string& path) {
    layer out = Copy(l);
    ifscoding coding[4];
    IfsCodingOfSettings(coding);
    out.saveIfs(path, coding, 0);
    const ifsparams& p = theSettings.ifsParams;
    out.openIfs(path, p.scaleFactor, p.iterations, 0, 0, 0, 0, false);
    return out;
  }
};

TEST_F(IfsCommands, EncodesIntoTempIfsDecodesItAndReopensIt) {
  EXPECT_FALSE(reopenEnabled());
  const layer before = Copy(*w().m_top);
  startRecording();
  ScriptedUi ui;
  run(kIfs, F2);
  recording = false;
  const layer expected = encodedAndDecoded(before, folder.file("expected.IFS"));
  EXPECT_EQ(w().m_top->width, 24);
  EXPECT_TRUE(SamePlanes(*w().m_top, expected));
  EXPECT_EQ(viqtest::readBytes(model()), viqtest::readBytes(folder.file("expected.IFS")));
  EXPECT_EQ(w().m_topDisplay->width(), 24);
  EXPECT_FALSE(hasUndo());
  EXPECT_TRUE(slotHolds(0, 0, settingsAt(kIfsBlock), 148));
  EXPECT_TRUE(ifsModelWritten);
  EXPECT_TRUE(reopenEnabled());
  EXPECT_FALSE(displayBusy);

  // Reopen IFS decodes the same model at another scale, with an undo copy.
  theSettings.ifsParams.scaleFactor = 3;
  theSettings.ifsParams.modes[0] = 1;
  const layer twice = Copy(*w().m_top);
  run(kReopenIfs, F2);
  layer reopened = Copy(before);
  reopened.openIfs(model(), 3, 4, 1, 0, 0, 0, false);
  EXPECT_EQ(w().m_top->width, 36);
  EXPECT_TRUE(SamePlanes(*w().m_top, reopened));
  EXPECT_TRUE(undoHolds(twice));
}

TEST_F(IfsCommands, MenuShowsTheWarningAndThePagesInTheirOrder) {
  theSettings.autoQuery = 1;
  struct Case {
    bool warning, custom;
    std::vector<int> nodes;
  } cases[] = {{false, false, {120, 119}}, {true, true, {120, 121, 122, 119}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.custom ? "custom settings" : "derived settings");
    Picture(12, 10);
    theSettings.ifsParams.warningMessage = c.warning;
    theSettings.ifsParams.useCustomSettings = c.custom;
    ScriptedUi ui;
    if (c.warning) ui.expectMessage(kWarning, "WARNING");
    for (int node : c.nodes) ui.expectProperties(node, 1);
    run(kIfs, Menu);
    EXPECT_TRUE(ui.done());
    EXPECT_EQ(w().m_top->width, 24);
  }
  // A cancelled page ends the command; with Ctrl held it becomes the F2 operation instead.
  theSettings.ifsParams.warningMessage = 0;
  Picture(12, 10);
  RemoveProgramFile(OwnProgramFileName("TEMP.IFS"));
  {
    ScriptedUi ui;
    ui.expectProperties(120, 1).result(2);
    run(kIfs, Menu);
  }
  EXPECT_EQ(w().m_top->width, 12);
  EXPECT_FALSE(ProgramFileExists(OwnProgramFileName("TEMP.IFS")));
  theSettings.autoQuery = 0;
  ctrlAssign = true;
  {
    ScriptedUi ui;
    run(kIfs, Menu);
  }
  EXPECT_EQ(w().m_f2Operation, kIfs);
  EXPECT_EQ(w().m_top->width, 12);
}

TEST_F(IfsCommands, ReopenWaitsForAModelWrittenByThisRun) {
  // A TEMP.IFS of an earlier run is not reopened.
  encodedAndDecoded(*w().m_top, model());
  ScriptedUi ui;
  run(kReopenIfs, F2);
  EXPECT_EQ(w().m_top->width, 12);
  EXPECT_FALSE(hasUndo());

  // The display image of a window without float planes is enlarged in tiles and writes no
  // model; with "Use Scratch Disk" its pixels wait in cimage.temp meanwhile, which goes after.
  theSettings.ifsParams.useScratchDisk = 1;
  DisplayOnly();
  const platform::Surface24& d = *w().m_topDisplay;
  bitmap24 picture(d.width(), d.height());
  std::memcpy(picture.rows[0], d.bits(), d.byteCount());
  run(kIfs, F2);
  bitmap24 expected(24, 20);
  ifscoding coding[4];
  IfsCodingOfSettings(coding);
  expected.enlargeIfsInTiles(picture, coding, 0, 2, 4, theSettings.ifsParams.modes, true, 8, 8);
  ASSERT_EQ(d.width(), 24);
  ASSERT_EQ(d.height(), 20);
  EXPECT_EQ(std::memcmp(d.bits(), expected.rows[0], expected.imageSize()), 0);
  EXPECT_FALSE(ProgramFileExists(OwnProgramFileName("cimage.temp")));
  EXPECT_FALSE(ifsModelWritten);
  EXPECT_FALSE(reopenEnabled());
}

TEST_F(IfsCommands, ReopenWithoutFloatBuffersMakesTheDisplayImageOnly) {
  ScriptedUi ui;
  run(kIfs, F2);
  theSettings.fileParams.noFloatingPointBuffers = 1;
  theSettings.ifsParams.scaleFactor = 3;
  run(kReopenIfs, F2);
  EXPECT_EQ(w().m_top->count, 0);
  EXPECT_EQ(w().m_topDisplay->width(), 36);
  EXPECT_EQ(w().m_topDisplay->height(), 30);
  EXPECT_FALSE(ProgramFileExists(OwnProgramFileName("temp.bgr")));
  EXPECT_TRUE(ProgramFileExists(OwnProgramFileName("TEMP.IFS")));

  // A model that cannot be read is reported with the command's name and changes nothing.
  viqtest::writeBytes(model(), {1, 2, 3});
  theSettings.fileParams.noFloatingPointBuffers = 0;
  Picture(12, 10);
  ui.expectMessage("PROBLEM OPENING FILE!", "ReOpenIfs");
  run(kReopenIfs, F2);
  EXPECT_EQ(w().m_top->width, 12);
}

// A decode that keeps one plane in memory at a time parks the others in this program's own
// files, so that the fixed-name temp1.mat to temp3.mat of another program on the folder (its
// resize, which holds the folder for them) stay as they are, through the IFS command on float
// planes and on a display image and through Reopen IFS without float buffers.
TEST_F(IfsCommands, DecodesParkTheirPlanesInFilesOfTheirOwnProgram) {
  const char* const others[] = {"temp1.mat", "temp2.mat", "temp3.mat"};
  struct Row {
    const char* name;
    std::function<void()> run;
  };
  const Row rows[] = {
      {"IFS on float planes", [&] { run(kIfs, F2); }},
      {"IFS on a display image",
       [&] {
         DisplayOnly();
         run(kIfs, F2);
       }},
      {"Reopen IFS without float buffers",
       [&] {
         run(kIfs, F2);
         Picture(12, 10);
         theSettings.fileParams.noFloatingPointBuffers = 1;
         run(kReopenIfs, F2);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const settings kept = theSettings;
    theSettings.ifsParams.useScratchDisk = 1;
    Picture(12, 10);
    for (const char* name : others) viqtest::writeBytes(folder.file(name), {7, 1, 7});
    {
      ScriptedUi ui;
      row.run();
    }
    EXPECT_EQ(w().m_topDisplay->width(), 24) << "not decoded";
    for (const char* name : others)
      EXPECT_EQ(viqtest::readBytes(folder.file(name)), (std::vector<unsigned char>{7, 1, 7})) << name;
    theSettings = kept;
  }
}

TEST_F(IfsCommands, CtrlBreak) {
  viqtest::TestHooks hooks;
  hooks.breakAtTest(3);
  ScriptedUi ui;
  // While the model is written: the command has no undo copy, so the image stays (as the
  // encoder's colour conversions leave it).
  const layer before = Copy(*w().m_top);
  run(kIfs, F2);
  ASSERT_EQ(w().m_top->width, 12);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < before.count; ++i) ASSERT_NEAR(w().m_top->planes[c].x[i], before.planes[c].x[i], 0.01);
  EXPECT_EQ(w().m_topDisplay->width(), 12);
  EXPECT_FALSE(ProgramFileExists(OwnProgramFileName("TEMP.IFS")));
  EXPECT_FALSE(ifsModelWritten);
  EXPECT_FALSE(displayBusy);

  // A window without float planes keeps its picture.
  DisplayOnly();
  const platform::Surface24& d = *w().m_topDisplay;
  std::vector<std::uint8_t> picture(d.bits(), d.bits() + d.byteCount());
  run(kIfs, F2);
  ASSERT_EQ(d.width(), 12);
  EXPECT_EQ(std::vector<std::uint8_t>(d.bits(), d.bits() + d.byteCount()), picture);

  // Reopen IFS leaves an empty layer; its undo copy holds the image.
  hooks.breakAtTest(0);
  Picture(12, 10);
  run(kIfs, F2);
  const layer enlarged = Copy(*w().m_top);
  hooks.breakAtTest(hooks.cancelTests() + 2);
  run(kReopenIfs, F2);
  EXPECT_EQ(w().m_top->count, 0);
  EXPECT_TRUE(w().m_topDisplay->isNull());
  EXPECT_TRUE(undoHolds(enlarged));
}

}  // namespace
