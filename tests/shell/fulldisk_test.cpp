// A disk that fills up during a save, for every writer of the program: the old file stays byte
// for byte, no temporary file is left, the failure is reported (message, thrown text or result),
// every image format's message with the system's reason (also for a missing folder and a
// read-only disk), and a command-line run whose save fails ends with a failure status.

#include <sys/stat.h>

#include <QApplication>
#include <QTest>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/imagewnd.h"
#include "app/qt/mainwindow.h"
#include "app/settings/noiseprofile.h"
#include "app/settings/program.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "app/viqapp.h"
#include "image/bitmap24.h"
#include "image/imagefiles.h"
#include "numeric/matrix2.h"
#include "numeric/programfiles.h"
#include "platform/testing/scripted_ui.h"
#include "resize/neuralnet.h"
#include "resize/trainingset.h"
#include "tests/support/full_disk.h"
#include "tests/support/namespaces.h"
#include "tests/support/test_hooks.h"

namespace {

using platform::testing::ScriptedUi;

layer noisyLayer(int w, int h) {
  layer l(w, h, 16 | 7);
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < l.count; ++k) l.planes[c].x[k] = static_cast<float>((37 * k * k + 101 * c + k / 7) % 256);
  return l;
}

// A picture of random samples, which no format compresses much.
layer randomLayer(int w, int h) {
  layer l(w, h, 16 | 7);
  std::minstd_rand random(7);
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < l.count; ++k) l.planes[c].x[k] = static_cast<float>(random() % 256);
  return l;
}

const std::vector<unsigned char> kOldBytes = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theSettings = settings();
    theSettings.autoQuery = 0;
    theSettings.ifsParams.warningMessage = 0;
    ASSERT_EQ(WritePngImage(noisyLayer(24, 16), folder.file("in.png"), 8, 9), nullptr);
  }
  void TearDown() override {
    commandLineCount = 0;
    commandLineArgs = nullptr;
    theSettings = settings();
  }

  // Saves once to learn the size of the new file, then over an old file on a disk one byte
  // short of it. `save` returns true when it reported a failure.
  void expectFullDiskKeepsOldFile(const std::string& name, const std::function<bool(const std::string&)>& save) {
    const std::string fresh = folder.file("fresh." + name), path = folder.file("out." + name);
    ASSERT_FALSE(save(fresh)) << name;
    const std::uint64_t size = std::filesystem::file_size(fresh);
    std::filesystem::remove(fresh);
    viqtest::writeBytes(path, kOldBytes);
    const std::vector<std::string> before = viqtest::folderEntries(folder.path());
    bool failed;
    {
      viqtest::FileSizeLimit disk(size - 1);
      failed = save(path);
    }
    EXPECT_TRUE(failed) << name << " reported success";
    EXPECT_EQ(viqtest::readBytes(path), kOldBytes) << name;
    EXPECT_EQ(viqtest::folderEntries(folder.path()), before) << name << ": a temporary file was left";
    std::filesystem::remove(path);
  }

  viqtest::TempProgramFolder folder;
};

// The save command for every image format and writer path: each shows its own message, followed by
// the system's reason.
TEST_F(FullDiskTest, EveryImageFormatKeepsTheOldFileAndSaysSo) {
  struct Case {
    const char* what;
    const char* ext;
    std::function<void(fileparams&)> set;
    std::string caption, text;  // the message; a text ending in '*' is matched as a prefix
  } cases[] = {
      {"PNG 8-bit", "png", [](fileparams& f) { f.pngBitDepth = 8; }, "", "Unspecified Problem! File too large."},
      {"PNG 16-bit", "png", [](fileparams& f) { f.pngBitDepth = 16; }, "", "Unspecified Problem! File too large."},
      {"JPEG", "jpg", [](fileparams&) {}, "Viqworks", "Problem Writing JPG File: File too large."},
      {"TIFF 16-bit", "tif", [](fileparams& f) { f.tiffBitDepth = 16; }, "Viqworks", "Problem Saving File: File too large."},
      {"TIFF float", "tif", [](fileparams& f) { f.tiffBitDepth = 32; }, "Viqworks", "Problem Saving File: File too large."},
      {"TIFF 8-bit compressed", "tif", [](fileparams& f) { f.tiffBitDepth = 8, f.tiffCompress = 1; }, "Viqworks",
       "Save image failed:\n80004005 - The file cannot be written. File too large."},
      {"TIFF without float planes", "tif", [](fileparams& f) { f.noFloatingPointBuffers = 1; }, "Viqworks",
       "Save image failed:\n80004005 - The file cannot be written. File too large."},
      {"BMP", "bmp", [](fileparams&) {}, "Viqworks", "Save image failed:\n80004005 - The file cannot be written. File too large."},
      {"FITS float", "fit", [](fileparams& f) { f.fitsBitDepth = -32, f.fitsCompression = 0; }, "ERROR", "Can't *"},
      {"FITS 16-bit", "fit", [](fileparams& f) { f.fitsBitDepth = 16, f.fitsCompression = 0; }, "ERROR", "Can't *"},
      {"FITS GZIP", "fit", [](fileparams& f) { f.fitsBitDepth = 8, f.fitsCompression = 2; }, "ERROR", "Can't *"},
      {"FDIB", "fdib", [](fileparams&) {}, "ERROR", "Problem writing FDIB file. File too large."},
      {"TGA", "tga", [](fileparams&) {}, "Viqworks", std::string(kProblemOpeningFileForWriting) + " File too large."},
      {"IFS", "ifs", [](fileparams&) {}, "Viqworks", std::string(kProblemOpeningFileForWriting) + " File too large."},
  };
  MainWindow window(folder.path());  // routes the writers' own message boxes to the Ui
  for (const Case& c : cases) {
    theSettings = settings();
    theSettings.autoQuery = 0;
    theSettings.ifsParams.warningMessage = 0;
    c.set(theSettings.fileParams);
    CImageWnd w;
    ASSERT_FALSE(w.OpenImageFile(folder.file("in.png"), 0, 1)) << c.what;
    ScriptedUi ui;
    const std::string caption = c.caption.empty() ? folder.file(std::string("out.") + c.ext) : c.caption;
    bool full = false;  // the second save is the one on the full disk
    expectFullDiskKeepsOldFile(c.ext, [&](const std::string& path) {
      if (full) ui.expectMessageCaption(caption);
      full = true;
      return w.SaveImageFile(path, -1);
    });
    ASSERT_EQ(ui.messages().size(), 1u) << c.what;
    const std::string text = ui.messages()[0];
    if (c.text.ends_with('*')) {
      EXPECT_TRUE(text.starts_with(c.text.substr(0, c.text.size() - 1))) << c.what << ": " << text;
    } else {
      EXPECT_EQ(text, c.text) << c.what;
    }
  }
}

// Every format's message for a failed save is its own text followed by the system's reason:
// - in place: a file with a second name is saved over its old bytes; when its disk then has no
//   room for the new content the old bytes are put back. The disk is a small one (mounted in a
//   child process of its own, where that is permitted), filled to its last byte after the old
//   file; the new content is made under /tmp, and needs more pages than the old file holds;
// - under a new name in a folder that is missing;
// - under a new name on that disk made read-only (for another user than root, a folder it may
//   not write).
TEST_F(FullDiskTest, AFailedSaveOfEveryFormatGivesTheSystemsReason) {
  const std::string big = folder.file("big.png"), small = folder.file("small");
  ASSERT_EQ(WritePngImage(randomLayer(128, 128), big, 8, 9), nullptr);
  std::filesystem::create_directory(small);
  const std::string full = std::strerror(ENOSPC);
  using Text = std::function<std::string(const std::string& reason)>;
  const Text codec = [](const std::string& r) {
    return "Save image failed:\n80004005 - The file cannot be written. " + r + ".";
  };
  struct Case {
    const char* what;
    const char* ext;
    std::function<void(fileparams&)> set;
    std::string caption;  // empty: the file's name
    Text text;            // the message for the reason
  } cases[] = {
      // PNG's own text tells a write the disk refused from a file it could not make.
      {"PNG", "png", [](fileparams&) {}, "",
       [&](const std::string& r) { return (r == full ? "Unspecified Problem! " : "Problem Opening File! ") + r + "."; }},
      {"JPEG", "jpg", [](fileparams&) {}, "Viqworks",
       [](const std::string& r) { return "Problem Writing JPG File: " + r + "."; }},
      {"TIFF 16-bit", "tif", [](fileparams& f) { f.tiffBitDepth = 16; }, "Viqworks",
       [](const std::string& r) { return "Problem Saving File: " + r + "."; }},
      {"TIFF 8-bit compressed", "tif", [](fileparams& f) { f.tiffBitDepth = 8, f.tiffCompress = 1; }, "Viqworks", codec},
      {"BMP", "bmp", [](fileparams&) {}, "Viqworks", codec},
      {"FITS", "fit", [](fileparams& f) { f.fitsBitDepth = -32, f.fitsCompression = 0; }, "ERROR",
       [](const std::string& r) { return "Can't create file, status = 105: " + r + "."; }},  // FILE_NOT_CREATED
      {"FDIB", "fdib", [](fileparams&) {}, "ERROR",
       [](const std::string& r) { return "Problem writing FDIB file. " + r + "."; }},
      {"TGA", "tga", [](fileparams&) {}, "Viqworks",
       [](const std::string& r) { return std::string(kProblemOpeningFileForWriting) + " " + r + "."; }},
      {"IFS", "ifs", [](fileparams&) {}, "Viqworks",
       [](const std::string& r) { return std::string(kProblemOpeningFileForWriting) + " " + r + "."; }},
  };
  MainWindow window(folder.path());  // routes the writers' own message boxes to the Ui
  const std::optional<std::string> report = viqtest::withSmallDisk(small, 256 * 1024, [&]() -> std::string {
    std::string r;
    // Saves the picture of the case's window to `path`, which must fail with the reason.
    const auto expectFailure = [&](const Case& c, CImageWnd& w, const std::string& where, const std::string& path,
                                   const std::string& reason) {
      const std::string what = std::string(c.what) + " " + where + ": ";
      ScriptedUi ui;
      ui.expectMessageCaption(c.caption.empty() ? path : c.caption);
      if (!w.SaveImageFile(path, -1)) r += what + "saved\n";
      if (!ui.done()) r += what + "no message of that caption\n";
      const std::vector<std::string> shown = ui.messages();
      if (shown.size() != 1 || shown[0] != c.text(reason))
        r += what + "showed \"" + (shown.empty() ? "" : shown.back()) + "\"\n";
    };
    const auto open = [&](const Case& c, CImageWnd& w) {
      theSettings = settings();
      theSettings.autoQuery = 0;
      theSettings.ifsParams.warningMessage = 0;
      c.set(theSettings.fileParams);
      return !w.OpenImageFile(big, 0, 1);
    };
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + ": ";
      CImageWnd w;
      if (!open(c, w)) return what + "the picture did not open";
      // The new content must take pages the old file does not have.
      const std::string fresh = folder.file(std::string("fresh.") + c.ext);
      if (w.SaveImageFile(fresh, -1) || std::filesystem::file_size(fresh) <= 8192) return what + "no content of pages";
      std::filesystem::remove(fresh);
      const std::string path = small + "/out." + c.ext, second = small + "/second." + c.ext;
      viqtest::writeBytes(path, kOldBytes);
      if (link(path.c_str(), second.c_str()) != 0) return what + "no second name";
      std::FILE* filler = std::fopen((small + "/filler").c_str(), "wb");
      const std::vector<char> block(4096, 'f');
      while (filler && std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
      }
      if (filler) std::fclose(filler);
      expectFailure(c, w, "in place", path, full);
      if (viqtest::readBytes(path) != kOldBytes || viqtest::readBytes(second) != kOldBytes) r += what + "changed\n";
      if (viqtest::folderEntries(small) != std::vector<std::string>{"filler", "out." + std::string(c.ext), "second." + std::string(c.ext)})
        r += what + "left a file\n";
      for (const std::string& name : viqtest::folderEntries(small)) std::filesystem::remove(small + "/" + name);
      expectFailure(c, w, "in a missing folder", small + "/missing/out." + c.ext, std::strerror(ENOENT));
    }
    // Root may write anywhere: the disk is made read-only. Another user gave up that right with
    // its capabilities, and owns the disk: it takes the write permission away.
    int readOnly = EROFS;
    if (::mount(nullptr, small.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      readOnly = EACCES;
      if (::chmod(small.c_str(), 0555) != 0) return r + "the disk stays writable";
    }
    for (const Case& c : cases) {
      CImageWnd w;
      if (!open(c, w)) return r + c.what + ": the picture did not open";
      expectFailure(c, w, "on a read-only disk", small + "/out." + c.ext, std::strerror(readOnly));
      if (!viqtest::folderEntries(small).empty()) r += std::string(c.what) + ": made a file on a read-only disk\n";
    }
    return r;
  });
  if (!report) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  EXPECT_EQ(*report, "");
}

// The program's data files: each writer reports the failure in its own way (a thrown text or a
// true result).
TEST_F(FullDiskTest, EveryDataFileKeepsTheOldFile) {
  const layer image = noisyLayer(24, 16);
  layer masked = noisyLayer(24, 16);
  masked.mask = bitmask(24, 16);
  for (int k = 0; k < masked.count; k += 3) masked.mask.setAt(k, true);
  bitmap24 bits;
  bits.create(24, 16);
  matrix values(12, 10);
  for (int k = 0; k < values.mn; k++) values.x[k] = 0.37f * static_cast<float>(k);
  const int sizes[16] = {6, 3};
  neuralnet net;
  net.create(8, sizes, 1, 0, 0.5f);
  trainingset data;
  data.allocate(40, 8, 3);
  auto profile = std::make_unique<noiseprofile>();
  auto steps = std::make_unique<program>();
  auto record = std::make_unique<settings>();
  // The writer's failure as true; a thrown text must be the file-failure text.
  auto thrown = [](const std::function<void()>& write, const char* text) {
    try {
      write();
    } catch (const char* t) {
      EXPECT_STREQ(t, text);
      return true;
    }
    return false;
  };
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> save;
  } cases[] = {
      {"mask", [&](const std::string& p) { return masked.writeMask(p, false); }},
      {"bit", [&](const std::string& p) { return thrown([&] { bits.writeBit(p, false); }, kProblemOpeningFileForWriting); }},
      {"mat", [&](const std::string& p) { return thrown([&] { values.writeMat(p, true); }, kProblemOpeningFile); }},
      {"txt", [&](const std::string& p) { return thrown([&] { values.writeText(p, true, "%f"); }, kProblemOpeningFile); }},
      {"net", [&](const std::string& p) { return thrown([&] { net.writeNet(p, true); }, kProblemSavingFile); }},
      {"dat", [&](const std::string& p) { return thrown([&] { data.write(p, true); }, kProblemOpeningFile); }},
      {"PRFL", [&](const std::string& p) { return thrown([&] { profile->write(p); }, kProblemOpeningFile); }},
      {"VIQ", [&](const std::string& p) { return steps->writeFile(p); }},
      {"ini", [&](const std::string& p) { return record->writeFile(std::filesystem::path(p).filename().string()); }},
      {"fdib", [&](const std::string& p) { return image.writeFdib(p, false); }},
  };
  for (const Case& c : cases) expectFullDiskKeepsOldFile(c.name, c.save);
}

// Viqworks in.png out.tga on a full disk: the message is shown, the window stays open as after
// any failed command-line save, and the program's exit status tells the failure.
TEST_F(FullDiskTest, CommandLineSaveOnAFullDiskFails) {
  for (const char* name : {"out.tga", "out.fit", "out.tif"}) {
    std::string in = folder.file("in.png"), out = folder.file(name);
    theSettings.fileParams.tiffBitDepth = 8;
    theSettings.fileParams.tiffCompress = 1;
    viqtest::writeBytes(out, kOldBytes);
    const char* args[] = {"Viqworks", in.c_str(), out.c_str()};
    commandLineCount = 3;
    commandLineArgs = args;
    ResetCommandLine();
    ScriptedUi ui;
    ui.expectMessageCaption(name == std::string("out.fit") ? "ERROR" : "Viqworks");
    std::unique_ptr<MainWindow> window;
    {
      viqtest::FileSizeLimit disk(kOldBytes.size() + 100);
      window = std::make_unique<MainWindow>(folder.path());
      window->showMaximized();
      theSettings.autoQuery = 0;
      theApp.OnFileNew();
      QTRY_VERIFY(ui.done());
      QApplication::processEvents();
    }
    EXPECT_TRUE(window->isVisible()) << name;
    EXPECT_FALSE(window->closed()) << name;
    EXPECT_EQ(CommandLineExitStatus(), 1) << name;
    window.reset();
    EXPECT_EQ(viqtest::readBytes(out), kOldBytes) << name;
    EXPECT_EQ(viqtest::folderEntries(folder.path()), (std::vector<std::string>{"in.png", name, "viq.ini"})) << name;
    std::filesystem::remove(out);
  }
  // A run that saves ends with success.
  std::string in = folder.file("in.png"), out = folder.file("out.fdib");
  const char* args[] = {"Viqworks", in.c_str(), out.c_str()};
  commandLineArgs = args;
  ResetCommandLine();
  auto window = std::make_unique<MainWindow>(folder.path());
  window->showMaximized();
  theApp.OnFileNew();
  QTRY_VERIFY(window->closed());
  EXPECT_EQ(CommandLineExitStatus(), 0);
}

}  // namespace
