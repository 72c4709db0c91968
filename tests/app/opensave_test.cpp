// Open and save by file extension without widgets: every own format round trip, synced to disk
// when saved, the failure texts, windows without float planes, the codec branch (with a scripted
// codec), Refresh and the extension the save dialog appends.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/imagewnd.h"
#include "app/imagewnd_open.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "image/colorspace.h"
#include "image/imagefiles.h"
#include "platform/api/codec.h"
#include "platform/api/surface24.h"
#include "platform/core/fileio.h"
#include "platform/core/files.h"
#include "platform/testing/fake_services.h"
#include "platform/testing/scripted_ui.h"
#include "tests/support/namespaces.h"
#include "tests/support/test_hooks.h"

namespace {

using platform::testing::FakeServices;
using platform::testing::ScriptedUi;

layer sampleLayer() {
  layer l(5, 4, 16 | 7);
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < l.count; ++k) l.planes[c].x[k] = static_cast<float>((29 * k + 71 * c) % 256);
  return l;
}

void expectSameSamples(const layer& a, const layer& b, const std::string& what) {
  ASSERT_EQ(a.width, b.width) << what;
  ASSERT_EQ(a.height, b.height) << what;
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < a.count; ++k) ASSERT_EQ(a.planes[c].x[k], b.planes[c].x[k]) << what << " plane " << c << " at " << k;
}

// A codec that hands out a 2 x 2 image of the depth it is told, or fails.
class ScriptedCodec : public platform::ImageCodec {
 public:
  ScriptedCodec() { previous_ = platform::setCodec(this); }
  ~ScriptedCodec() override { platform::setCodec(previous_); }
  int depth = 32;
  bool fail = false;
  std::vector<std::string> saved;
  platform::CodecStatus load(const std::string&, platform::Surface24& image, int& bits) override {
    bits = depth;
    if (fail) return {false, 0x80070002u, "The file is missing."};
    if (depth != 24 && depth != 32) return {};
    image.create(2, 2);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 6; ++j) image.row(i)[j] = static_cast<std::uint8_t>(10 * i + j);
    return {};
  }
  platform::CodecStatus save(const std::string& path, const platform::Surface24&) override {
    saved.push_back(path);
    return fail ? platform::CodecStatus{false, 0x80040003u, "Unsupported image format"} : platform::CodecStatus{};
  }

 private:
  platform::ImageCodec* previous_;
};

class OpenSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theSettings = settings();
    theSettings.autoQuery = 0;
    source = sampleLayer();
    ASSERT_EQ(WritePngImage(source, folder.file("in.png"), 8, 6), nullptr);
  }
  void TearDown() override { theSettings = settings(); }

  viqtest::TempProgramFolder folder;
  FakeServices services;
  ScriptedUi ui;
  layer source;
};

TEST_F(OpenSaveTest, EveryOwnFormatRoundTripsWhateverTheCaseOfItsExtension) {
  theSettings.fileParams.tiffBitDepth = 16;
  CImageWnd w;
  ASSERT_FALSE(w.OpenImageFile(folder.file("in.png"), 0, 1));
  expectSameSamples(source, *w.m_top, "png");
  EXPECT_EQ(w.m_path, folder.file("in.png"));
  EXPECT_EQ(w.m_titleText, folder.file("in.png") + "  ( " +
                               FormatText("%.3f", std::filesystem::file_size(folder.file("in.png")) * 0.001) + " KB )");
  ASSERT_FALSE(w.m_topDisplay->isNull());
  for (const char* name : {"a.PNG", "b.tif", "c.FDIB", "d.fit", "e.TGA", "d.fit"}) {
    std::string path = folder.file(name);
    ASSERT_FALSE(w.SaveImageFile(path, 0)) << name;
    EXPECT_EQ(w.m_path, folder.file("in.png")) << "saving keeps the window's path";
    CImageWnd again;
    ASSERT_FALSE(again.OpenImageFile(path, 0, 1)) << name;
    expectSameSamples(source, *again.m_top, name);
  }
  // JPEG is lossy: the size and the rough values come back.
  ASSERT_FALSE(w.SaveImageFile(folder.file("f.jpg"), 0));
  CImageWnd jpeg;
  ASSERT_FALSE(jpeg.OpenImageFile(folder.file("f.jpg"), 0, 1));
  EXPECT_EQ(jpeg.m_top->width, 5);
  EXPECT_EQ(jpeg.m_fileInfo.width, 5);
  double sum = 0, sumSource = 0;
  for (int k = 0; k < source.count; ++k) {
    sum += jpeg.m_top->planes[1].x[k];
    sumSource += source.planes[1].x[k];
  }
  EXPECT_NEAR(sum / source.count, sumSource / source.count, 8.0);
  EXPECT_TRUE(ui.done());
}

// A picture the user saves outlives the program: in every own format its file is synced to disk
// before it takes the place of the old one.
TEST_F(OpenSaveTest, EverySaveIsSyncedToDisk) {
  theSettings.fileParams.tiffBitDepth = 16;
  CImageWnd w;
  ASSERT_FALSE(w.OpenImageFile(folder.file("in.png"), 0, 1));
  for (const char* name : {"a.png", "b.tif", "c.fdib", "d.fit", "e.tga", "f.jpg"}) {
    const std::uint64_t before = platform::syncsToDisk();
    ASSERT_FALSE(w.SaveImageFile(folder.file(name), 0)) << name;
    EXPECT_GT(platform::syncsToDisk(), before) << name << " was not synced to disk";
  }
}

TEST_F(OpenSaveTest, FdibOpenCarriesTheQueuedColoursIntoTheFilesColourSpace) {
  // A window in CMY holds a queued colour; the FDIB brings an RGB layer, so the colour is
  // expressed in RGB afterwards, and a failed open leaves it as it was.
  ASSERT_FALSE(source.writeFdib(folder.file("rgb.fdib"), false));
  viqtest::writeBytes(folder.file("junk.fdib"), {1, 2, 3});
  CImageWnd w;
  w.m_top->reformat(2, 2, kSpaceCmy | 7);
  color3 cmy;
  w.m_top->fromRgb3(cmy, color3{200, 100, 50});
  w.m_queueColors[0][0] = cmy.x, w.m_queueColors[0][1] = cmy.y, w.m_queueColors[0][2] = cmy.z;

  ui.expectMessage("Problem reading FDIB file", "ERROR");
  EXPECT_TRUE(w.OpenImageFile(folder.file("junk.fdib"), 0, 1));
  EXPECT_FLOAT_EQ(w.m_queueColors[0][0], cmy.x);
  EXPECT_FLOAT_EQ(w.m_queueColors[0][2], cmy.z);

  ASSERT_FALSE(w.OpenImageFile(folder.file("rgb.fdib"), 0, 1));
  EXPECT_EQ(SpaceOf(w.m_top->flags), kSpaceRgb);
  EXPECT_NEAR(w.m_queueColors[0][0], 200, 1e-3);
  EXPECT_NEAR(w.m_queueColors[0][1], 100, 1e-3);
  EXPECT_NEAR(w.m_queueColors[0][2], 50, 1e-3);
  EXPECT_TRUE(ui.done());
}

// FDIB files that an older build saved after changing the image's size under its selection
// hold a mask of the old size: they open with their image and without that mask, with a note
// (a box with a display, standard error without one).
TEST_F(OpenSaveTest, FdibWithASelectionOfAnotherSizeOpensWithoutIt) {
  const std::string note =
      "The selection mask stored in this file does not fit the size of its image.\n"
      "The image is opened without a selection.";
  struct Case {
    const char* name;
    int width, height, maskWidth, maskHeight;
    bool display;
  } cases[] = {
      {"enlarged.fdib", 20, 16, 10, 8, true},  // the mask has too few words
      {"reduced.fdib", 10, 8, 20, 16, true},   // and too many
      {"headless.fdib", 20, 16, 10, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    layer file(c.width, c.height, kSpaceRgb | 7);
    for (int p = 0; p < 3; ++p)
      for (int k = 0; k < file.count; ++k) file.planes[p].x[k] = static_cast<float>((13 * k + 57 * p) % 256);
    bitmask stale(c.maskWidth, c.maskHeight);
    stale.clearAll().set(1, 1, true);
    // The file as earlier builds wrote it (the writer leaves such a mask out now): the planes,
    // then the words of the mask of another size, counted in the header.
    const std::string path = folder.file(c.name);
    ASSERT_FALSE(file.writeFdib(path, false));
    std::vector<unsigned char> bytes = viqtest::readBytes(path);
    const std::int32_t words = stale.words;
    std::memcpy(bytes.data() + 12, &words, 4);
    const auto* maskBytes = reinterpret_cast<const unsigned char*>(stale.bits);
    bytes.insert(bytes.end(), maskBytes, maskBytes + 4 * static_cast<std::size_t>(words));
    viqtest::writeBytes(path, bytes);
    CImageWnd w;
    if (c.display) {
      ui.expectMessage(note);
      ASSERT_FALSE(w.OpenImageFile(path, 0, 1));
    } else {
      platform::setUnattended(platform::Unattended::NoWait);
      ::testing::internal::CaptureStderr();
      const bool failed = w.OpenImageFile(path, 0, 1);
      const std::string err = ::testing::internal::GetCapturedStderr();
      platform::setUnattended(platform::Unattended::Off);
      ASSERT_FALSE(failed);
      EXPECT_EQ(err, "Viqworks\n" + path + ": " + note + "\n");
    }
    expectSameSamples(file, *w.m_top, c.name);
    EXPECT_FALSE(w.m_top->hasMask());
  }
  EXPECT_TRUE(ui.done());
}

TEST_F(OpenSaveTest, OpenFailuresShowTheirTexts) {
  viqtest::writeBytes(folder.file("junk.fdib"), {1, 2, 3});
  viqtest::writeBytes(folder.file("junk.fit"), {1, 2, 3});
  viqtest::writeBytes(folder.file("junk.xyz"), {1, 2, 3});
  viqtest::writeBytes(folder.file("junk.png"), {1, 2, 3});
  ui.expectMessage("File Doesn't Exist");
  ui.expectMessage("Problem reading FDIB file", "ERROR");
  ui.expectMessageCaption("ERROR");
  ui.expectMessage("File extension not recognized.");
  ui.expectMessage("Load image failed:\n80004005 - No image codec is available.");
  CImageWnd w;
  EXPECT_TRUE(w.OpenImageFile(folder.file("missing.png"), 0, 1));
  EXPECT_TRUE(w.OpenImageFile(folder.file("junk.fdib"), 0, 1));
  EXPECT_TRUE(w.OpenImageFile(folder.file("junk.fit"), 0, 1));
  EXPECT_TRUE(w.OpenImageFile(folder.file("junk.xyz"), 0, 1));
  EXPECT_TRUE(w.OpenImageFile(folder.file("junk.png"), 0, 1)) << "an unreadable PNG goes to the codec";
  EXPECT_TRUE(ui.done());
}

TEST_F(OpenSaveTest, WindowsWithoutFloatPlanesRefuseTheFloatFormats) {
  ScriptedCodec codec;
  theSettings.fileParams.noFloatingPointBuffers = 1;
  for (const char* name : {"x.tga", "x.fit", "x.fdib"}) viqtest::writeBytes(folder.file(name), {0});
  ui.expectMessage("Can't read TGA without floating point buffers.");
  ui.expectMessage("Can't read FIT without floating point buffers.");
  ui.expectMessage("Can't read FDIB without floating point buffers.");
  CImageWnd w;
  EXPECT_TRUE(w.OpenImageFile(folder.file("x.tga"), 0, 1));
  EXPECT_TRUE(w.OpenImageFile(folder.file("x.fit"), 0, 1));
  EXPECT_TRUE(w.OpenImageFile(folder.file("x.fdib"), 0, 1));
  // A PNG goes through the codec into the display image alone.
  ASSERT_FALSE(w.OpenImageFile(folder.file("in.png"), 0, 1));
  EXPECT_EQ(w.m_top->count, 0);
  EXPECT_EQ(w.m_topDisplay->width(), 2);

  viqtest::writeBytes(folder.file("old.fdib"), {7, 7, 7});
  ui.expectMessage("FIT not supported without floating point buffer.");
  ui.expectMessage("FDIB not supported without floating point buffer.");
  ui.expectMessage("IFS not supported without floating point buffer.");
  ui.expectMessage("TGA not supported without floating point buffer.");
  EXPECT_TRUE(w.SaveImageFile(folder.file("x.FIT"), 0));
  EXPECT_TRUE(w.SaveImageFile(folder.file("old.fdib"), 0));
  EXPECT_TRUE(w.SaveImageFile(folder.file("x.ifs"), 0));
  EXPECT_TRUE(w.SaveImageFile(folder.file("x.tga"), 0));
  EXPECT_EQ(viqtest::readBytes(folder.file("old.fdib")), (std::vector<unsigned char>{7, 7, 7}));
  // PNG and TIFF are written through the codec.
  EXPECT_FALSE(w.SaveImageFile(folder.file("y.png"), 0));
  EXPECT_FALSE(w.SaveImageFile(folder.file("y.TIF"), 0));
  EXPECT_EQ(codec.saved, (std::vector<std::string>{folder.file("y.png"), folder.file("y.TIF")}));
  EXPECT_TRUE(ui.done());
}

// A layer whose planes differ in size (what an operation that failed part way could leave) is
// written by no writer: each save fails with its format's message and the old file stays. Plane 0
// wider than the layer, as a carving that stopped after its first plane left it, or plane 2.
TEST_F(OpenSaveTest, PlanesOfDifferentSizesAreNotSaved) {
  theSettings.fileParams.tiffBitDepth = 16;
  theSettings.ifsParams.warningMessage = 0;
  const std::vector<unsigned char> old{'o', 'l', 'd'};
  viqtest::TestHooks hooks;  // the TGA writer's own message box
  for (int plane : {0, 2}) {
    SCOPED_TRACE(::testing::Message() << "plane " << plane);
    CImageWnd w;
    ASSERT_FALSE(w.OpenImageFile(folder.file("in.png"), 0, 1));
    w.m_top->planes[plane].dim(6, 4).fill(100);
    const struct {
      const char* name;
      const char* text;
      std::string caption;  // empty: shown by the writer itself
    } saves[] = {
        {"a.png", "Unspecified Problem!", folder.file("a.png")},
        {"b.tif", "Problem Saving File", platform::kProgramName},
        {"c.fdib", "Problem writing FDIB file.", "ERROR"},
        {"d.fit", "Can't create image, status = 213", "ERROR"},  // BAD_NAXES
        {"e.tga", "PROBLEM OPENING FILE FOR WRITING!", ""},
        {"f.ifs", "Problem Saving File", platform::kProgramName},
    };
    for (const auto& save : saves) {
      const std::string path = folder.file(save.name);
      viqtest::writeBytes(path, old);
      hooks.messages.clear();
      if (!save.caption.empty()) ui.expectMessage(save.text, save.caption);
      EXPECT_TRUE(w.SaveImageFile(path, 0)) << save.name;
      EXPECT_EQ(viqtest::readBytes(path), old) << save.name;
      if (save.caption.empty()) EXPECT_EQ(hooks.messages, std::vector<std::string>{save.text});
    }
    EXPECT_TRUE(ui.done());
  }
}

// A file with a second name is saved in place, which keeps a copy of its old bytes first. Where
// no place can take the copy ($TMPDIR missing, /tmp, which a restart may empty, full to its last
// byte too, /var/tmp taken as held in memory, and a copy beside the file only with a note under
// $TMPDIR, the one place that could keep it), every writer refuses the save under its own message
// and caption (PNG's the one it has for a file it cannot open, whoever saves: no disk failed),
// followed by the one text that names what stopped each place and what lets the save go through;
// the file stays as it was.
TEST_F(OpenSaveTest, EveryWriterNamesWhatStoppedTheCopyOfTheOldBytes) {
  if (access("/var/tmp", W_OK | X_OK) != 0) GTEST_SKIP() << "no /var/tmp to hold the files";
  theSettings.fileParams.tiffBitDepth = 16;
  theSettings.ifsParams.warningMessage = 0;
  CImageWnd w;
  ASSERT_FALSE(w.OpenImageFile(folder.file("in.png"), 0, 1));
  // The files lie outside /tmp, which becomes a small disk of its own; of the memory file systems
  // only /var/tmp counts as one.
  platform::fileio::judgeMemoryBy([](const std::string& path) { return path == "/var/tmp"; });
  struct Judged {
    ~Judged() { platform::fileio::judgeMemoryBy({}); }
  } judged;
  std::string files = "/var/tmp/viqwriters-XXXXXX";
  ASSERT_NE(mkdtemp(files.data()), nullptr);
  const std::string missing = files + "/missing";
  const std::string refusal =
      "No place for a copy of the old bytes, which a save in place keeps until it is done: TMPDIR " + missing +
      " is missing, /tmp may be emptied at a restart, /var/tmp is held in memory, and a copy beside the file needs a "
      "note under " + missing + ". Set TMPDIR to a writable folder with room.";
  const std::optional<std::string> report = viqtest::withSmallDisk("/tmp", 64 << 10, [&]() -> std::string {
    setenv("TMPDIR", missing.c_str(), 1);
    std::FILE* filler = std::fopen("/tmp/filler", "wb");
    const std::vector<char> block(4096, 'f');
    while (filler && std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    if (filler) std::fclose(filler);
    viqtest::TestHooks hooks;  // the TGA writer's own message box
    const struct {
      const char* name;
      std::string message;  // "caption: text"; the caption empty for the writer's own box
    } saves[] = {
        {"a.png", files + "/a.png: Problem Opening File! " + refusal},
        {"b.jpg", std::string(platform::kProgramName) + ": Problem Writing JPG File: " + refusal},
        {"c.tif", std::string(platform::kProgramName) + ": Problem Saving File: " + refusal},
        {"d.fdib", "ERROR: Problem writing FDIB file. " + refusal},
        {"e.fit", "ERROR: Can't create file, status = 105: " + refusal},
        {"f.tga", ": PROBLEM OPENING FILE FOR WRITING! " + refusal},
        {"g.ifs", std::string(platform::kProgramName) + ": PROBLEM OPENING FILE FOR WRITING! " + refusal},
    };
    const std::vector<unsigned char> old{'o', 'l', 'd'};
    std::string r;
    for (const auto& save : saves) {
      const std::string path = files + "/" + save.name;
      viqtest::writeBytes(path, old);
      link(path.c_str(), (path + ".link").c_str());
      hooks.messages.clear();
      const std::string caption = save.message.substr(0, save.message.find(": "));
      if (!caption.empty()) ui.expectMessageCaption(caption);
      const std::size_t before = ui.log().size();
      if (!w.SaveImageFile(path, 0)) r += std::string(save.name) + " saved\n";
      if (viqtest::readBytes(path) != old) r += std::string(save.name) + " changed\n";
      const std::vector<std::string> log = ui.log();
      std::string shown = log.size() == before + 1 ? log.back().substr(std::string("message: ").size()) : "";
      if (hooks.messages.size() == 1) shown = ": " + hooks.messages[0];
      if (shown != save.message) r += std::string(save.name) + " showed \"" + shown + "\"\n";
    }
    return r;
  });
  std::filesystem::remove_all(files);
  if (!report) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  EXPECT_EQ(*report, "");
}

TEST_F(OpenSaveTest, CodecBranchTakesTwentyFourAndThirtyTwoBitsOnly) {
  ScriptedCodec codec;
  viqtest::writeBytes(folder.file("p.bmp"), {0});
  CImageWnd w;
  for (int depth : {24, 32}) {
    codec.depth = depth;
    ASSERT_FALSE(w.OpenImageFile(folder.file("p.bmp"), 0, 1));
    ASSERT_EQ(w.m_top->count, 4);
    // Row 1, pixel 0 has the bytes B, G, R = 10, 11, 12.
    EXPECT_EQ(w.m_top->planes[0].x[2], 12.0f);
    EXPECT_EQ(w.m_top->planes[2].x[2], 10.0f);
  }
  codec.depth = 8;
  ui.expectMessage("This .bmp subformat is not supported!");
  EXPECT_TRUE(w.OpenImageFile(folder.file("p.bmp"), 0, 1));
  EXPECT_EQ(w.m_top->count, 0);
  EXPECT_TRUE(w.m_topDisplay->isNull());
  codec.fail = true;
  ui.expectMessage("Load image failed:\n80070002 - The file is missing.");
  EXPECT_TRUE(w.OpenImageFile(folder.file("p.bmp"), 0, 1));
  // A failed codec save names the codec's code and text.
  codec.fail = false;
  codec.depth = 24;
  ASSERT_FALSE(w.OpenImageFile(folder.file("p.bmp"), 0, 1));
  codec.fail = true;
  ui.expectMessage("Save image failed:\n80040003 - Unsupported image format");
  EXPECT_TRUE(w.SaveImageFile(folder.file("p.gif"), 0));
  EXPECT_TRUE(ui.done());
}

TEST_F(OpenSaveTest, CancelledFormatPageWritesNothing) {
  CImageWnd w;
  ASSERT_FALSE(w.OpenImageFile(folder.file("in.png"), 0, 1));
  theSettings.autoQuery = 1;
  ui.expectProperties(2, 1).result(2);
  EXPECT_TRUE(w.SaveImageFile(folder.file("out.png"), 0));
  EXPECT_FALSE(std::filesystem::exists(folder.file("out.png")));
  // Force -1 never asks.
  EXPECT_FALSE(w.SaveImageFile(folder.file("out.png"), -1));
  EXPECT_TRUE(std::filesystem::exists(folder.file("out.png")));
  EXPECT_TRUE(ui.done());
}

TEST_F(OpenSaveTest, OpenRefreshAndSaveAsThroughTheirCommands) {
  CImageWnd w;
  ui.expectFile().choose(folder.file("in.png"), 2);
  w.OnOpenImage();
  EXPECT_TRUE(w.m_hasFile);
  EXPECT_EQ(w.m_filterIndex, 2);
  // Refresh reads the file again and plays the completion sound.
  theSettings.soundOnCompletion = 1;
  w.m_top->planes[0].x[0] = 999.0f;
  w.OnRefresh();
  EXPECT_EQ(w.m_top->planes[0].x[0], source.planes[0].x[0]);
  EXPECT_EQ(services.sound.plays(), std::vector<std::string>{"viq.wav"});
  // A name without extension takes the one of the chosen filter entry.
  struct Case {
    const char* chosen;
    int filter;
    const char* written;
  } cases[] = {{"s1", 1, "s1.png"}, {"s2", 8, "s2.fdib"}, {"s3", 4, "s3.tif"}, {"s4.FDIB", 2, "s4.FDIB"}};
  for (const Case& c : cases) {
    ui.expectFile().choose(folder.file(c.chosen), c.filter);
    w.OnSaveImageAs();
    EXPECT_TRUE(std::filesystem::exists(folder.file(c.written))) << c.written;
  }
  EXPECT_TRUE(ui.done());
}

}  // namespace
