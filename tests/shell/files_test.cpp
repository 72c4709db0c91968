// The real main window offscreen with files: opening and saving through the keys and the
// scripted Ui as a user would, the platform codec (BMP depths, interlaced PNG, 8-bit TIFF), a
// display bitmap that cannot be made, and the command line with its exit; the real program run
// headless, where a message that nobody can answer ends the run.

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "app/childframe.h"
#include "app/imagewnd.h"
#include "app/qt/imageview.h"
#include "app/qt/mainwindow.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "app/viqapp.h"
#include "image/imagefiles.h"
#include "platform/api/keys.h"
#include "platform/api/surface24.h"
#include "platform/core/filelock.h"
#include "platform/testing/scripted_ui.h"
#include "tests/support/image_samples.h"
#include "tests/support/own_folders.h"
#include "tests/support/test_hooks.h"
#include "tests/support/threads.h"

namespace {

using platform::testing::ScriptedUi;

layer sampleLayer(int w, int h) {
  layer l(w, h, 16 | 7);
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < l.count; ++k) l.planes[c].x[k] = static_cast<float>((31 * k + 97 * c) % 256);
  return l;
}

void expectSameSamples(const layer& a, const layer& b, const std::string& what) {
  ASSERT_EQ(a.width, b.width) << what;
  ASSERT_EQ(a.height, b.height) << what;
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < a.count; ++k) ASSERT_EQ(a.planes[c].x[k], b.planes[c].x[k]) << what << " plane " << c << " at " << k;
}

// An interlaced 8-bit RGB PNG of the layer (which our own reader hands to the codec).
void writeInterlacedPng(const std::string& path, const layer& l) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, l.width, l.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<std::vector<png_byte>> rows(l.height, std::vector<png_byte>(3 * l.width));
  std::vector<png_bytep> pointers;
  for (int y = 0; y < l.height; ++y) {
    int row = l.height - 1 - y;  // the file's first row is the picture's top row
    for (int x = 0; x < l.width; ++x)
      for (int c = 0; c < 3; ++c) rows[y][3 * x + c] = static_cast<png_byte>(l.planes[c].x[x + row * l.width]);
    pointers.push_back(rows[y].data());
  }
  png_set_rows(png, info, pointers.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

QImage toQImage(const layer& l, QImage::Format format) {
  QImage img(l.width, l.height, QImage::Format_RGB32);
  for (int y = 0; y < l.height; ++y)
    for (int x = 0; x < l.width; ++x) {
      int i = x + (l.height - 1 - y) * l.width;
      img.setPixel(x, y, qRgb(int(l.planes[0].x[i]), int(l.planes[1].x[i]), int(l.planes[2].x[i])));
    }
  return img.convertToFormat(format);
}

// Writes a settings record as the viq.ini of a program folder.
void writeViqIni(const std::filesystem::path& file, const settings& record) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  viqtest::writeBytes(file, std::vector<unsigned char>(bytes, bytes + sizeof record));
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theSettings = settings();
    theSettings.autoQuery = 0;
    source = sampleLayer(7, 5);
    ASSERT_EQ(WritePngImage(source, folder.file("in.png"), 8, 9), nullptr);
  }
  void start() {
    window = std::make_unique<MainWindow>(folder.path());
    theSettings.autoQuery = 0;
    window->showMaximized();
    theApp.OnFileNew();
    QApplication::processEvents();
  }
  void TearDown() override {
    window.reset();
    platform::Surface24::setAllocationLimit(0);
    commandLineCount = 0;
    commandLineArgs = nullptr;
    theSettings = settings();
  }
  ImageView* view() {
    QMdiSubWindow* s = window->mdi()->currentSubWindow();
    return s ? qobject_cast<ImageView*>(s->widget()) : nullptr;
  }
  CImageWnd& wnd() { return view()->wnd(); }
  // Presses a key in the active image window and lets the command run.
  void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(view(), k, mods);
    QApplication::processEvents();
  }

  viqtest::TempProgramFolder folder;
  std::unique_ptr<MainWindow> window;
  layer source;
};

TEST_F(FilesTest, OpenAPngSaveItAsTiffAndFdibAndReopenBoth) {
  start();
  ScriptedUi ui;
  ui.expectFile().choose(folder.file("in.png"));
  key(Qt::Key_O);
  expectSameSamples(source, *wnd().m_top, "png");
  EXPECT_TRUE(view()->subWindow()->windowTitle().startsWith(QString::fromStdString(folder.file("in.png"))));
  ui.expectFile().choose(folder.file("copy.tif"));
  key(Qt::Key_A);
  ui.expectFile().choose(folder.file("copy"), 8);  // the FDIB entry of the filter
  key(Qt::Key_A);
  ASSERT_TRUE(std::filesystem::exists(folder.file("copy.fdib")));
  for (const char* name : {"copy.tif", "copy.fdib"}) {
    key(Qt::Key_N, Qt::ControlModifier);
    ui.expectFile().choose(folder.file(name));
    key(Qt::Key_O);
    expectSameSamples(source, *wnd().m_top, name);
  }
  EXPECT_EQ(frameCount, 3);
  EXPECT_TRUE(ui.done());
}

TEST_F(FilesTest, PlatformCodecTakesBmpDepthsAndInterlacedPng) {
  ASSERT_TRUE(toQImage(source, QImage::Format_ARGB32).save(QString::fromStdString(folder.file("deep.bmp"))));
  ASSERT_TRUE(toQImage(source, QImage::Format_RGB888).save(QString::fromStdString(folder.file("plain.BMP"))));
  ASSERT_TRUE(toQImage(source, QImage::Format_Indexed8).save(QString::fromStdString(folder.file("palette.bmp"))));
  writeInterlacedPng(folder.file("interlaced.png"), source);
  start();
  ScriptedUi ui;
  CImageWnd& w = wnd();
  for (const char* name : {"deep.bmp", "plain.BMP", "interlaced.png"}) {
    ASSERT_FALSE(w.OpenImageFile(folder.file(name), 0, 1)) << name;
    expectSameSamples(source, *w.m_top, name);
  }
  ui.expectMessage("This .bmp subformat is not supported!");
  EXPECT_TRUE(w.OpenImageFile(folder.file("palette.bmp"), 0, 1));
  EXPECT_EQ(w.m_top->count, 0);
  // BMP and compressed 8-bit TIFF are written by the codec, and read back unchanged.
  ASSERT_FALSE(w.OpenImageFile(folder.file("in.png"), 0, 1));
  theSettings.fileParams.tiffCompress = 1;
  for (const char* name : {"out.bmp", "out.tif"}) {
    ASSERT_FALSE(w.SaveImageFile(folder.file(name), -1)) << name;
    CImageWnd again;
    ASSERT_FALSE(again.OpenImageFile(folder.file(name), 0, 1)) << name;
    expectSameSamples(source, *again.m_top, name);
  }
  ui.expectMessageCaption("Viqworks");  // "Save image failed:..." with the codec's own text
  EXPECT_TRUE(w.SaveImageFile(folder.file("out.xyz"), -1));
  EXPECT_FALSE(std::filesystem::exists(folder.file("out.xyz")));
  EXPECT_TRUE(ui.messages().back().starts_with("Save image failed:\n"));
  EXPECT_TRUE(ui.done());
}

// An RGBA TIFF of the layer's colours with an unassociated alpha that varies over the picture.
void writeRgbaTiff(const std::string& path, const layer& l, int bits) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, l.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, l.height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, l.height);
  for (int y = 0; y < l.height; ++y) {
    const int row = l.height - 1 - y;  // the file's first row is the picture's top row
    std::vector<std::uint16_t> v;
    for (int x = 0; x < l.width; ++x) {
      for (int c = 0; c < 3; ++c) v.push_back(static_cast<std::uint16_t>(l.planes[c].x[x + row * l.width]));
      v.push_back(static_cast<std::uint16_t>((x * 40 + y * 9) % 256));
    }
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t s : v) {
      if (bits == 8) {
        bytes.push_back(static_cast<std::uint8_t>(s));
      } else {
        const std::uint16_t wide = static_cast<std::uint16_t>(s * 257);
        bytes.insert(bytes.end(), reinterpret_cast<const std::uint8_t*>(&wide), reinterpret_cast<const std::uint8_t*>(&wide) + 2);
      }
    }
    TIFFWriteScanline(t, bytes.data(), static_cast<std::uint32_t>(y), 0);
  }
  TIFFClose(t);
}

// The codec drops the alpha of an RGBA TIFF: the colours are those of the file, not multiplied
// by an unassociated alpha.
TEST_F(FilesTest, RgbaTiffKeepsItsColoursApartFromTheAlpha) {
  start();
  CImageWnd& w = wnd();
  for (int bits : {8, 16}) {
    const std::string path = folder.file("rgba" + std::to_string(bits) + ".tif");
    writeRgbaTiff(path, source, bits);
    ASSERT_FALSE(w.OpenImageFile(path, 0, 1)) << bits;
    expectSameSamples(source, *w.m_top, path);
  }
}

// The picture of the orientation test, 3 wide and 2 high: a colour of its own at each pixel
// (x from the left, y from the top).
int orientedSample(int x, int y, int c) {
  const int rgb[3] = {10 + 40 * x + 100 * y, 200 - 30 * x - 50 * y, 7 * (x + 1) * (y + 1)};
  return rgb[c];
}

// A TIFF whose Orientation tag is `code`, its stored raster made from the picture by the tag's
// meaning: where the 0th row and the 0th column of the raster are in the picture.
void writeOrientedTiff(const std::string& path, int code, int bits) {
  constexpr int W = 3, H = 2;
  struct Meaning {
    char row0, column0;  // 't'op, 'b'ottom, 'l'eft or 'r'ight side of the picture
  };
  const Meaning meanings[9] = {{}, {'t', 'l'}, {'t', 'r'}, {'b', 'r'}, {'b', 'l'},
                               {'l', 't'}, {'r', 't'}, {'r', 'b'}, {'l', 'b'}};
  const Meaning m = meanings[code];
  const bool rowsAreColumns = m.row0 == 'l' || m.row0 == 'r';
  const int width = rowsAreColumns ? H : W, height = rowsAreColumns ? W : H;
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_ORIENTATION, code);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
  for (int r = 0; r < height; ++r) {
    std::vector<std::uint8_t> bytes;
    for (int c = 0; c < width; ++c) {
      int x, y;
      if (rowsAreColumns) {
        x = m.row0 == 'l' ? r : W - 1 - r;
        y = m.column0 == 't' ? c : H - 1 - c;
      } else {
        y = m.row0 == 't' ? r : H - 1 - r;
        x = m.column0 == 'l' ? c : W - 1 - c;
      }
      for (int k = 0; k < 3; ++k) {
        const int v = orientedSample(x, y, k);
        if (bits == 8) {
          bytes.push_back(static_cast<std::uint8_t>(v));
        } else {
          const std::uint16_t wide = static_cast<std::uint16_t>(v * 257);
          bytes.insert(bytes.end(), reinterpret_cast<const std::uint8_t*>(&wide),
                       reinterpret_cast<const std::uint8_t*>(&wide) + 2);
        }
      }
    }
    TIFFWriteScanline(t, bytes.data(), static_cast<std::uint32_t>(r), 0);
  }
  TIFFClose(t);
}

// A TIFF shows the picture its Orientation tag describes, the same at 8 and 16 bits, with and
// without float planes: through the codec (8 bits with float planes), the float reader (16 bits)
// and the display-image reader (without float planes); on one thread with the rows in one
// chunk, and on several with each stored row a chunk of its own.
TEST_F(FilesTest, TiffOrientationIsHonouredAtEveryDepthAndByEveryReader) {
  start();
  CImageWnd& w = wnd();
  const std::string path = folder.file("oriented.tif");
  for (int threads : {1, 8}) {
    viqtest::Threads team(threads, threads > 1);
    for (int noFloat : {0, 1}) {
      theSettings.fileParams.noFloatingPointBuffers = noFloat;
      for (int bits : {8, 16}) {
        for (int code = 1; code <= 8; ++code) {
          SCOPED_TRACE("orientation " + std::to_string(code) + ", " + std::to_string(bits) + " bits" +
                       (noFloat ? ", no float planes" : "") + ", " + std::to_string(threads) + " threads");
          writeOrientedTiff(path, code, bits);
          ASSERT_FALSE(w.OpenImageFile(path, 0, 1));
          const platform::Surface24& d = *w.m_topDisplay;
          ASSERT_EQ(d.width(), 3);
          ASSERT_EQ(d.height(), 2);
          if (!noFloat) {
            ASSERT_EQ(w.m_top->width, 3);
            ASSERT_EQ(w.m_top->height, 2);
          }
          for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
              const std::uint8_t* bgr = d.row(1 - y) + 3 * x;  // display rows count from the bottom
              for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(bgr[2 - k], orientedSample(x, y, k)) << "display at " << x << "," << y;
                if (!noFloat) EXPECT_EQ(w.m_top->planes[k].x[x + (1 - y) * 3], orientedSample(x, y, k)) << x << "," << y;
              }
            }
          }
        }
      }
    }
  }
}

// RGB TIFFs of samples that neither our readers nor libtiff's RGBA reader take as they are
// (signed integers, 16-bit floats) are refused, with or without float planes.
TEST_F(FilesTest, TiffOfOtherSampleKindsIsRefusedAsASubformat) {
  start();
  ScriptedUi ui;
  CImageWnd& w = wnd();
  const struct {
    int bits, format;
  } kinds[] = {{32, SAMPLEFORMAT_INT}, {16, SAMPLEFORMAT_INT}, {16, SAMPLEFORMAT_IEEEFP}, {8, SAMPLEFORMAT_INT}};
  for (int noFloat : {0, 1}) {
    theSettings.fileParams.noFloatingPointBuffers = noFloat;
    for (const auto& k : kinds) {
      const std::string path = folder.file("kind.tif");
      TIFF* t = TIFFOpen(path.c_str(), "w");
      TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
      TIFFSetField(t, TIFFTAG_IMAGELENGTH, 3);
      TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, k.bits);
      TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, k.format);
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 3);
      std::vector<std::uint8_t> row(4 * 3 * k.bits / 8, 60);
      for (std::uint32_t y = 0; y < 3; ++y) TIFFWriteScanline(t, row.data(), y, 0);
      TIFFClose(t);
      ui.expectMessage("This .tif subformat is not supported!");
      EXPECT_TRUE(w.OpenImageFile(path, 0, 1)) << k.bits << " " << k.format << " " << noFloat;
    }
  }
  EXPECT_TRUE(ui.done());
}

TEST_F(FilesTest, DisplayBitmapThatCannotBeMadeLeavesTheWindowUsable) {
  start();
  ScriptedUi ui;
  platform::Surface24::setAllocationLimit(64);
  ui.expectFile().choose(folder.file("in.png"));
  ui.expectMessage("Failed to create bitmap!\n\nPossible cause is fragmented memory.\n\nPlease, read manual.");
  key(Qt::Key_O);
  EXPECT_TRUE(wnd().m_topDisplay->isNull());
  EXPECT_EQ(wnd().m_top->count, 35) << "the image itself is there";
  view()->grab();  // painting a window without display image is fine
  platform::Surface24::setAllocationLimit(0);
  key(Qt::Key_F1);  // Refresh reads the file again and makes the bitmap
  ASSERT_FALSE(wnd().m_topDisplay->isNull());
  QImage shot = view()->grab().toImage();
  EXPECT_FALSE(shot.isNull());
  EXPECT_TRUE(ui.done());
}

TEST_F(FilesTest, CommandLineWithOneNameOpensIt) {
  std::string in = folder.file("in.png");
  const char* args[] = {"Viqworks", in.c_str()};
  commandLineCount = 2;
  commandLineArgs = args;
  ResetCommandLine();
  start();
  QTRY_VERIFY(wnd().m_hasFile);
  expectSameSamples(source, *wnd().m_top, "command line");
  EXPECT_TRUE(window->isVisible());
}

TEST_F(FilesTest, CommandLineWithTwoNamesRunsF2SavesAndExits) {
  std::string in = folder.file("in.png"), out = folder.file("out.fdib");
  const char* args[] = {"Viqworks", in.c_str(), out.c_str()};
  commandLineCount = 3;
  commandLineArgs = args;
  ResetCommandLine();
  start();
  QTRY_VERIFY(window->closed());
  EXPECT_FALSE(window->isVisible());
  layer saved;
  ASSERT_FALSE(saved.readFdib(out, false));
  expectSameSamples(source, saved, "output");
  window.reset();
  EXPECT_TRUE(std::filesystem::exists(folder.file("viq.ini"))) << "the normal shut-down ran";
}

// Starts the real program headless (offscreen, its program folder `home`) with the names of its
// command line, in the environment as `adjust` changes it.
void startHeadlessWith(QProcess& viq, const std::string& program, const std::string& home,
                       const std::vector<std::string>& names,
                       const std::function<void(QProcessEnvironment&)>& adjust = {}) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VIQ_HOME", QString::fromStdString(home));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  if (adjust) adjust(env);
  viq.setProcessEnvironment(env);
  QStringList arguments;
  for (const std::string& name : names) arguments << QString::fromStdString(name);
  viq.start(QString::fromStdString(program), arguments);
}

// As startHeadlessWith, with an input and an output name.
void startHeadless(QProcess& viq, const std::string& program, const std::string& home, const std::string& in,
                   const std::string& out, const std::function<void(QProcessEnvironment&)>& adjust = {}) {
  startHeadlessWith(viq, program, home, {in, out}, adjust);
}

// Waits for a started program until `deadline`; false when it was still open then (it is
// killed). What it wrote to standard error goes to `errors` when given.
bool endsBy(QProcess& viq, std::chrono::steady_clock::time_point deadline, std::string* errors = nullptr) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const bool ended = viq.waitForFinished(static_cast<int>(std::max<std::int64_t>(left.count(), 1)));
  if (errors) *errors = viq.readAllStandardError().toStdString();
  if (ended) return true;
  viq.kill();
  viq.waitForFinished();
  return false;
}

// The processor time, in clock ticks, that a process has had together with the processes it
// started: those still running and those it has waited for. 0 once it has ended.
long long processTreeTicks(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream in(proc + "/stat");
  std::string line;
  if (pid <= 0 || !std::getline(in, line) || line.rfind(')') == std::string::npos) return 0;
  // After the name: the state, then ten fields before the user and system times of the process
  // and of the children it has waited for.
  std::istringstream fields(line.substr(line.rfind(')') + 1));
  std::string field;
  for (int i = 0; i < 11; ++i) fields >> field;
  long long ticks = 0, value = 0;
  for (int i = 0; i < 4 && fields >> value; ++i) ticks += value;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task", error)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child = 0; children >> child;) ticks += processTreeTicks(child);
  }
  return ticks;
}

// Waits for started runs to end for as long as they work, however long a busy machine (or the
// sanitizers) stretches their work: false, with the runs still open killed, once a minute has
// passed in which they all, with the programs they started, had less than a second of processor
// time between them; false too when one of them could not start. A run waits for another's folder
// or for its Viqworker by a try every half second, which takes a small part of that second; one
// that works gets many times it at any load.
bool endWhileWorking(const std::vector<QProcess*>& runs) {
  const long long enoughTicks = ::sysconf(_SC_CLK_TCK);
  std::map<QProcess*, long long> seen;
  long long worked = 0;
  auto since = std::chrono::steady_clock::now();
  auto open = [&] {
    return std::any_of(runs.begin(), runs.end(), [](QProcess* r) { return r->state() != QProcess::NotRunning; });
  };
  while (open()) {
    for (QProcess* run : runs) {
      if (run->state() == QProcess::NotRunning || run->waitForFinished(100)) continue;
      const long long ticks = processTreeTicks(static_cast<pid_t>(run->processId()));
      worked += std::max(0LL, ticks - seen[run]);
      seen[run] = ticks;
    }
    if (std::chrono::steady_clock::now() - since < std::chrono::minutes(1)) continue;
    if (worked < enoughTicks) {
      for (QProcess* run : runs) {
        run->kill();
        run->waitForFinished();
      }
      return false;
    }
    worked = 0;
    since = std::chrono::steady_clock::now();
  }
  return std::none_of(runs.begin(), runs.end(), [](QProcess* r) { return r->error() == QProcess::FailedToStart; });
}

// As startHeadless, and waits for the program while it works (endWhileWorking); false when it
// stopped working before its end (it is killed).
bool runHeadless(QProcess& viq, const std::string& program, const std::string& home, const std::string& in,
                 const std::string& out, const std::function<void(QProcessEnvironment&)>& adjust = {}) {
  startHeadless(viq, program, home, in, out, adjust);
  return endWhileWorking({&viq});
}

// Waits for a started program while it works (endWhileWorking), with what it wrote to standard
// error in `said` when given; false when it stopped working before its end (it is killed).
bool endsWhileWorking(QProcess& viq, std::string* said = nullptr) {
  const bool ended = endWhileWorking({&viq});
  if (said) *said = viq.readAllStandardError().toStdString();
  return ended;
}

// Once endWhileWorking has waited for runs started side by side: what one of them wrote to
// standard error, in `said`, and whether it ended normally; false, with a failure of the row, when
// it did not (killed as it no longer worked, or ended by a signal).
bool endedNormally(QProcess& viq, std::string& said) {
  said = viq.readAllStandardError().toStdString();
  if (viq.exitStatus() == QProcess::NormalExit && viq.error() != QProcess::FailedToStart) return true;
  ADD_FAILURE() << "it did not end normally; standard error:\n" << said;
  return false;
}

// Reads what the started program writes to standard error into `said` until it holds `line`, the
// program has ended or a minute has passed; true when it holds the line.
bool readUntilSaid(QProcess& viq, const std::string& line, std::string& said) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (said.find(line) == std::string::npos && std::chrono::steady_clock::now() < deadline &&
         viq.state() != QProcess::NotRunning) {
    viq.waitForReadyRead(100);
    said += viq.readAllStandardError().toStdString();
  }
  return said.find(line) != std::string::npos;
}

// Reads what it writes for `time` more, or until it ends.
void readFor(QProcess& viq, std::chrono::milliseconds time, std::string& said) {
  const auto end = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < end && viq.state() != QProcess::NotRunning) {
    viq.waitForReadyRead(100);
    said += viq.readAllStandardError().toStdString();
  }
}

TEST_F(FilesTest, TheProgramRunHeadlessFromTheCommandLineEnds) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  std::string program = QCoreApplication::applicationDirPath().toStdString() + "/Viqworks";
  ASSERT_TRUE(std::filesystem::exists(program));
  QProcess viq;
  ASSERT_TRUE(runHeadless(viq, program, folder.path(), folder.file("in.png"), folder.file("out.tif")))
      << "the program stayed open";
  EXPECT_EQ(viq.exitCode(), 0);
  EXPECT_TRUE(std::filesystem::exists(folder.file("out.tif")));
  EXPECT_TRUE(std::filesystem::exists(folder.file("viq.ini")));
}

// Names through a symbolic link and ".." mean the files the system resolves them to, as for cat or
// cp: started in y/ with y/lnk -> ../far/deep, "lnk/../in.png" is far/in.png and "lnk/../keep.png"
// is far/keep.png. The in.png and keep.png beside the link are neither read nor written.
TEST_F(FilesTest, AHeadlessRunReadsAndWritesTheFilesItsNamesResolveToThroughALinkAndDotDot) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  namespace fs = std::filesystem;
  fs::create_directories(folder.file("y"));
  fs::create_directories(folder.file("far/deep"));
  fs::create_directory_symlink("../far/deep", folder.file("y/lnk"));
  const layer far = sampleLayer(9, 4);
  ASSERT_EQ(WritePngImage(far, folder.file("far/in.png"), 8, 9), nullptr);
  fs::copy_file(folder.file("in.png"), folder.file("y/in.png"));
  const std::vector<unsigned char> keep{'m', 'i', 'n', 'e'};
  viqtest::writeBytes(folder.file("y/keep.png"), keep);
  QProcess viq;
  viq.setWorkingDirectory(QString::fromStdString(folder.file("y")));
  startHeadlessWith(viq, QCoreApplication::applicationDirPath().toStdString() + "/Viqworks", folder.path(),
                    {"lnk/../in.png", "lnk/../keep.png"});
  std::string errors;
  ASSERT_TRUE(endsWhileWorking(viq, &errors));
  EXPECT_EQ(viq.exitCode(), 0) << errors;
  EXPECT_EQ(viqtest::readBytes(folder.file("y/keep.png")), keep) << "the file beside the link";
  layer written;
  imagefileinfo info;
  ReadPngImage(written, folder.file("far/keep.png"), &info);
  expectSameSamples(far, written, "far/keep.png");
}

// Started from a folder that has been removed (mkdir gone; cd gone; rmdir ../gone), a relative
// name names no file, as for cp: the run is refused with one message that names it, and nothing
// is written. The names are those of the test's files taken from the root, where the start
// folder is not.
TEST_F(FilesTest, AHeadlessRunFromARemovedFolderRefusesItsRelativeNames) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  namespace fs = std::filesystem;
  const std::string program = QCoreApplication::applicationDirPath().toStdString() + "/Viqworks";
  const std::string fromRoot = folder.path().substr(1);
  struct Row {
    const char* name;
    std::vector<std::string> names;
    std::string refused;
  } rows[] = {
      {"a relative output", {folder.file("in.png"), fromRoot + "out.png"}, fromRoot + "out.png"},
      {"a relative input alone", {fromRoot + "in.png"}, fromRoot + "in.png"},
  };
  fs::create_directory(folder.file("home"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::create_directory(folder.file("gone"));
    QProcess viq;
    viq.setWorkingDirectory(QString::fromStdString(folder.path()));
    std::vector<std::string> line = {"-c", "cd gone && rmdir ../gone && exec \"$0\" \"$@\"", program};
    line.insert(line.end(), row.names.begin(), row.names.end());
    startHeadlessWith(viq, "/bin/sh", folder.file("home"), line);
    std::string said;
    ASSERT_TRUE(endsWhileWorking(viq, &said));
    EXPECT_EQ(viq.exitCode(), 1) << said;
    EXPECT_EQ(said.rfind("Viqworks\n" + row.refused + ": ", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << "one message:\n" << said;
    EXPECT_FALSE(fs::exists(folder.file("gone"))) << "the run did not start in the removed folder";
    EXPECT_FALSE(fs::exists(folder.file("out.png"))) << "written through the root";
  }
}

// The settings of a program folder whose F2 operation is a small Pseudo LAD (scale 2, two inner
// iterations, one outer) through Viqworker.
void writePseudoLadThroughViqworker(const std::filesystem::path& home) {
  settings record;
  record.recentOperations[record.recentIndex] = 4212;
  record.resizeParams.pseudoLadUseViqworker = 1;
  record.resizeParams.pseudoLadScale = 2;
  record.resizeParams.pseudoLadInnerIterations = 2;
  record.resizeParams.pseudoLadOuterIterations = 1;
  writeViqIni(home / "viq.ini", record);
}

// A headless run that finds the program folder held by another program says once on standard
// error that it waits, however many of its tries (every 500 ms) find the folder held, and once
// the folder is free does its work as a lone run does.
TEST_F(FilesTest, AHeadlessRunWaitingForTheFolderSaysSoOnceAndThenDoesItsWork) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  namespace fs = std::filesystem;
  const std::string program = QCoreApplication::applicationDirPath().toStdString() + "/Viqworks";
  const fs::path home = folder.file("home");
  fs::create_directory(home);
  {
    settings record;  // F2: Box resize by 2
    record.recentOperations[record.recentIndex] = 4118;
    record.resizeParams.precedence = 6;
    record.resizeParams.horizontalScaleFactor = record.resizeParams.verticalScaleFactor = 2;
    writeViqIni(home / "viq.ini", record);
  }
  QProcess alone;
  ASSERT_TRUE(runHeadless(alone, program, home, folder.file("in.png"), folder.file("alone.png")));
  ASSERT_EQ(alone.exitCode(), 0) << alone.readAllStandardError().toStdString();

  const std::string line =
      "Viqworks\nWaiting for another Viqworks or Viqworker using this folder (a Viqworker console window waiting "
      "for a key holds it too)\n";
  platform::FileLock other;
  ASSERT_TRUE(other.tryLock((home / ".viqworks-folder.lock").string(), platform::FileLock::Kind::Exclusive));
  QProcess viq;
  startHeadless(viq, program, home.string(), folder.file("in.png"), folder.file("waited.png"));
  std::string said;
  ASSERT_TRUE(readUntilSaid(viq, line, said)) << "nothing said of the wait: " << said;
  readFor(viq, std::chrono::seconds(2), said);  // the folder stays held across several tries
  EXPECT_FALSE(fs::exists(folder.file("waited.png"))) << "the run did not wait";
  other.release();
  std::string rest;
  ASSERT_TRUE(endsWhileWorking(viq, &rest));
  said += rest;
  EXPECT_EQ(viq.exitCode(), 0) << said;
  EXPECT_EQ(said, line) << "said more than the wait, once";
  EXPECT_EQ(viqtest::readBytes(folder.file("waited.png")), viqtest::readBytes(folder.file("alone.png")));
}

// A headless save over a file that another save has in hand (its lock held, as `flock FILE sleep
// 30` holds it) says once on standard error that it waits for another save of that file, and a
// signal to end ends the run at once with the file as it was, saying so as the writer's box
// does; once the other lets go, it saves.
TEST_F(FilesTest, AHeadlessSaveWaitingForAnotherSaveOfItsFileSaysSoAndEndsAtASignal) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  namespace fs = std::filesystem;
  const std::string program = QCoreApplication::applicationDirPath().toStdString() + "/Viqworks";
  const fs::path home = folder.file("home");
  fs::create_directory(home);
  for (const bool signalled : {true, false}) {
    SCOPED_TRACE(signalled ? "a signal to end" : "the other save ends");
    const std::string out = folder.file(signalled ? "a.png" : "b.png");
    std::vector<unsigned char> old(5000, 'o');
    viqtest::writeBytes(out, old);
    ASSERT_EQ(link(out.c_str(), (out + ".link").c_str()), 0);  // saved in place
    const int other = open(out.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    QProcess viq;
    startHeadless(viq, program, home.string(), folder.file("in.png"), out);
    const std::string line = "Viqworks\nWaiting for another save of " + out + "\n";
    std::string said;
    ASSERT_TRUE(readUntilSaid(viq, line, said)) << "nothing said of the wait: " << said;
    readFor(viq, std::chrono::seconds(1), said);
    EXPECT_TRUE(viqtest::readBytes(out) == old) << "the save did not wait";
    const auto asked = std::chrono::steady_clock::now();
    if (signalled)
      viq.terminate();
    else
      close(other);
    std::string rest;
    ASSERT_TRUE(endsWhileWorking(viq, &rest));
    said += rest;
    if (signalled) {
      close(other);
      EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5)) << "the signal did not end the wait";
      EXPECT_EQ(viq.exitCode(), 128 + SIGTERM) << said;
      EXPECT_EQ(said, line + out +
                          "\nProblem Opening File! The save was stopped while it waited for another save of the file; "
                          "this save left the file as it was.\n");
      EXPECT_TRUE(viqtest::readBytes(out + ".link") == old) << "the file changed";
    } else {
      EXPECT_EQ(viq.exitCode(), 0) << said;
      EXPECT_EQ(said, line) << "said more than the wait, once";
      EXPECT_TRUE(viqtest::readBytes(out + ".link") != old) << "the save did not go on";
    }
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n') >= 2 ? said.find(line) : 0, said.rfind(line)) << said;
  }
}

// Headless saves of one file that wait for another save of it take their turns in the order they
// were started (as `for s in s1 s2 s3; do Viqworks $s.png FILE & done` starts them), so the file
// ends as the last one wrote it. Each is started once the one before says that it waits.
TEST_F(FilesTest, HeadlessSavesWaitingForOneFileTakeTheirTurnsInTheOrderStarted) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  namespace fs = std::filesystem;
  const std::string program = QCoreApplication::applicationDirPath().toStdString() + "/Viqworks";
  const fs::path home = folder.file("home");
  fs::create_directory(home);
  constexpr int kSaves = 3;
  for (int i = 0; i < kSaves; i++)
    ASSERT_EQ(WritePngImage(sampleLayer(7 + i, 5), folder.file("s" + std::to_string(i) + ".png"), 8, 9), nullptr);
  const std::string last = folder.file("s" + std::to_string(kSaves - 1) + ".png");
  QProcess alone;  // what the last save writes
  ASSERT_TRUE(runHeadless(alone, program, home, last, folder.file("alone.png")));
  ASSERT_EQ(alone.exitCode(), 0) << alone.readAllStandardError().toStdString();

  const std::string out = folder.file("queued.png");
  viqtest::writeBytes(out, std::vector<unsigned char>(5000, 'o'));
  ASSERT_EQ(link(out.c_str(), (out + ".link").c_str()), 0);  // saved in place
  const int other = open(out.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  const std::string line = "Viqworks\nWaiting for another save of " + out + "\n";
  QProcess saves[kSaves];
  for (int i = 0; i < kSaves; i++) {
    startHeadless(saves[i], program, home.string(), folder.file("s" + std::to_string(i) + ".png"), out);
    std::string said;
    EXPECT_TRUE(readUntilSaid(saves[i], line, said)) << "save " << i << " said nothing of the wait: " << said;
  }
  close(other);
  EXPECT_TRUE(endWhileWorking({&saves[0], &saves[1], &saves[2]})) << "the saves did not end";
  for (QProcess& viq : saves) {
    std::string said;
    if (endedNormally(viq, said)) EXPECT_EQ(viq.exitCode(), 0) << said;
  }
  EXPECT_EQ(viqtest::readBytes(out + ".link"), viqtest::readBytes(folder.file("alone.png")))
      << "the file is not as the last save wrote it";
}

// In a window, a save over a file that another save has in hand shows the wait in the status bar
// ("Waiting for another save of", the file, and that Ctrl+Break stops it), the window still
// answering, and Ctrl+Break stops it: the save fails with the writer's message, which says that
// the save was stopped and left the file as it was, and the file stays as it was.
TEST_F(FilesTest, AWindowsSaveWaitingForAnotherSaveOfItsFileStopsAtCtrlBreak) {
  start();
  ScriptedUi ui;
  ui.expectFile().choose(folder.file("in.png"));
  key(Qt::Key_O);
  const std::string out = folder.file("held.png");
  const std::vector<unsigned char> old(3000, 'o');
  viqtest::writeBytes(out, old);
  ASSERT_EQ(link(out.c_str(), (out + ".link").c_str()), 0);  // saved in place
  const int other = open(out.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  std::string shown;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (shown.empty() && wnd().m_statusText.rfind("Waiting for another save of ", 0) == 0) {
      shown = wnd().m_statusText;
      platform::pressBreak();
    }
  });
  watch.start(50);
  // A wait that Ctrl+Break does not stop (nor lets the window answer) ends when the other save
  // lets go, after 30 s: the test then fails instead of hanging.
  std::mutex m;
  std::condition_variable over;
  bool done = false;
  std::thread guard([&] {
    std::unique_lock<std::mutex> lock(m);
    over.wait_for(lock, std::chrono::seconds(30), [&] { return done; });
    flock(other, LOCK_UN);
  });
  ui.expectFile().choose(out);
  ui.expectMessage(
      "Problem Opening File! The save was stopped while it waited for another save of the file; this save left "
      "the file as it was.",
      out);
  key(Qt::Key_A);
  watch.stop();
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  over.notify_all();
  guard.join();
  close(other);
  EXPECT_EQ(shown, "Waiting for another save of " + out + " (Ctrl+Break stops the wait and leaves the file as it is)");
  EXPECT_TRUE(viqtest::readBytes(out + ".link") == old) << "the file changed";
  EXPECT_TRUE(ui.done());
}

// In a window, a save whose turn at its file comes while its user has a dialog open (an event loop
// of its own, which runs inside the save's wait, as a modal dialog's does) writes the file at once
// and lets it go, and the status bar no longer says that it waits, all while the dialog stays
// open; the save then ends as any save does, and the time it shows is its own: neither the wait
// nor the time the dialog stayed open after the write counts. The other save lets go once the
// dialog is open, and the dialog stays open until that is seen (a minute at most), and 2 s more.
TEST_F(FilesTest, AWindowsSaveWritesWhenItsTurnComesWhileADialogIsOpen) {
  start();
  ScriptedUi ui;
  ui.expectFile().choose(folder.file("in.png"));
  key(Qt::Key_O);
  const std::string out = folder.file("held.png");
  const std::vector<unsigned char> old(3000, 'o');
  viqtest::writeBytes(out, old);
  ASSERT_EQ(link(out.c_str(), (out + ".link").c_str()), 0);  // saved in place
  int other = open(out.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  std::string waiting, during;
  bool opened = false, written = false, free = false;
  // The times that bound the save's own: before the save is asked for, once it waits, when the
  // other save lets go, once the file is seen written and let go, when the dialog closes, and
  // once the save has ended.
  using Clock = std::chrono::steady_clock;
  Clock::time_point asked, waits, letGo, seen, closed, ended;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (opened || wnd().m_statusText.rfind("Waiting for another save of ", 0) != 0) return;
    waits = Clock::now();
    opened = true;
    waiting = wnd().m_statusText;
    letGo = Clock::now();
    close(std::exchange(other, -1));
    QEventLoop dialog;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
      written = viqtest::readBytes(out + ".link") != old;
      const int probe = open(out.c_str(), O_RDONLY | O_CLOEXEC);
      free = probe >= 0 && flock(probe, LOCK_EX | LOCK_NB) == 0;
      if (probe >= 0) close(probe);
      during = wnd().m_statusText;
      if (written && free && during.rfind("Waiting", 0) != 0) {
        look.stop();
        seen = Clock::now();
        QTimer::singleShot(2000, &dialog, &QEventLoop::quit);
      }
    });
    look.start(20);
    QTimer::singleShot(60000, &dialog, &QEventLoop::quit);
    dialog.exec();
    closed = Clock::now();
  });
  watch.start(50);
  ui.expectFile().choose(out);
  asked = Clock::now();
  key(Qt::Key_A);
  ended = Clock::now();
  watch.stop();
  if (other >= 0) close(other);
  EXPECT_EQ(waiting, "Waiting for another save of " + out + " (Ctrl+Break stops the wait and leaves the file as it is)");
  EXPECT_TRUE(written) << "the file was not written while the dialog was open";
  EXPECT_TRUE(free) << "the save held the file while the dialog was open";
  EXPECT_NE(during.rfind("Waiting", 0), 0u) << "the status bar said \"" << during << "\" while the save wrote";
  EXPECT_EQ(QImage(QString::fromStdString(out + ".link")).size(), QSize(7, 5)) << "the file is not the picture saved";
  // The save's own time: before its wait, in its turn, and after the dialog closed.
  const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  const auto own = ms(waits - asked) + ms(seen - letGo) + ms(ended - closed);
  const std::string shown = wnd().m_timeText;
  EXPECT_LE(std::atof(shown.c_str()), own / 1000.0 + 0.015)  // rounding: of the display, and of whole ms
      << "shown \"" << shown << "\"; the save's own time is at most " << own << " ms, the dialog stayed open "
      << ms(closed - seen) << " ms after the write";
  EXPECT_TRUE(ui.done());
}

// The settings of a program folder whose F2 operation is Neural Net Enlarge with the shipped
// Box4X.net through Viqworker, asking nothing.
void writeNetEnlargeThroughViqworker(const std::filesystem::path& home) {
  settings record;
  record.recentOperations[record.recentIndex] = 4360;
  record.resizeParams.netUseViqworker = 1;
  record.resizeParams.netEnlargeSelectNeuralNetFile = 1;
  record.resizeParams.netEnlargeShowInformation = 0;
  record.resizeParams.netShowThisDialogAutomatically = 0;
  writeViqIni(home / "viq.ini", record);
}

// Every file under a folder, by its path relative to the folder, with its bytes.
std::map<std::string, std::vector<unsigned char>> filesUnder(const std::filesystem::path& dir) {
  std::map<std::string, std::vector<unsigned char>> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files[std::filesystem::relative(e.path(), dir).string()] = viqtest::readBytes(e.path());
  }
  return files;
}

// Headless command lines that meet a message box or a dialog, which nobody can answer there:
// each ends at once with status 1, the box's caption line and text (a dialog's title and that it
// waits) on standard error, the file opened or saved named once (before the text, or as the
// caption of PNG's box), and every file of its folder as it was, an earlier output included
// (a folder named as the output too). A message after the output was saved (viq.ini, whose program folder is missing) ends the run
// normally with status 2, the output kept. The runs go side by side, and a run that stops working
// before its end fails its row.
TEST_F(FilesTest, HeadlessRunsThatMeetAMessageSayItAndEndAtOnce) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  namespace fs = std::filesystem;
  const std::string program = QCoreApplication::applicationDirPath().toStdString() + "/Viqworks";
  const std::vector<unsigned char> picture = viqtest::readBytes(folder.file("in.png"));
  auto writeText = [](const fs::path& path, const std::string& text) {
    viqtest::writeBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
  };
  struct Row {
    std::string name, in, out;
    std::function<void(const fs::path& dir, settings& record)> prepare;
    std::string said;  // the caption line and the start of the text; "{out}" is the output's path
    int status = 1;
  };
  const Row rows[] = {
      {"missing input", "missing.png", "out.png", {}, "Viqworks\n{in}: File Doesn't Exist\n"},
      {"truncated png", "in.png", "out.png",
       [&](const fs::path& d, settings&) {
         const auto half = picture.begin() + static_cast<std::ptrdiff_t>(picture.size() / 2);
         viqtest::writeBytes(d / "in.png", std::vector<unsigned char>(picture.begin(), half));
       },
       "Viqworks\n{in}: Load image failed:\n"},
      {"empty png", "in.png", "out.png", [&](const fs::path& d, settings&) { viqtest::writeBytes(d / "in.png", {}); },
       "Viqworks\n{in}: Load image failed:\n"},
      {"text named png", "in.png", "out.png",
       [&](const fs::path& d, settings&) { writeText(d / "in.png", "Not a picture, only a few words.\n"); },
       "Viqworks\n{in}: Load image failed:\n"},
      {"output in a missing folder", "in.png", "missing/out.png", {},
       "{out}\nProblem Opening File! No such file or directory.\n"},
      {"JPEG output in a missing folder", "in.png", "missing/out.jpg", {},
       "Viqworks\n{out}: Problem Writing JPG File: No such file or directory.\n"},
      // A folder named as the output, empty or not, stays as it was.
      {"output an empty folder", "in.png", "out.png",
       [](const fs::path& d, settings&) {
         fs::remove(d / "out.png");
         fs::create_directory(d / "out.png");
       },
       "{out}\nProblem Opening File! Is a directory.\n"},
      {"output a folder with a file", "in.png", "out.png",
       [&](const fs::path& d, settings&) {
         fs::remove(d / "out.png");
         fs::create_directory(d / "out.png");
         writeText(d / "out.png" / "note.txt", "kept");
       },
       "{out}\nProblem Opening File! Is a directory.\n"},
      {"unknown output extension", "in.png", "out.xyz", {}, "Viqworks\n{out}: Save image failed:\n"},
      {"icon larger than 256 pixels", "wide.png", "out.ico",
       [](const fs::path& d, settings&) {
         QImage wide(257, 10, QImage::Format_RGB32);
         wide.fill(0xff3080c0u);
         ASSERT_TRUE(wide.save(QString::fromStdString((d / "wide.png").string())));
       },
       "Viqworks\n{out}: Save image failed:\n80004005 - ICO and CUR images can be at most 256 x 256 pixels.\n"},
      {"neural net information", "in.png", "out.png",
       [](const fs::path&, settings& r) {
         r.recentOperations[r.recentIndex] = 4360;  // Neural Net Enlarge
         r.resizeParams.netEnlargeShowInformation = 1;
       },
       "Neural Net Information\n\nNo. Inputs = "},
      {"IFS warning", "in.png", "out.ifs", [](const fs::path&, settings& r) { r.ifsParams.warningMessage = 1; },
       "WARNING\n{out}: Depending on image size and settings, IFS can take hours"},
      {"file dialog", "in.png", "out.png",
       [](const fs::path&, settings& r) { r.recentOperations[r.recentIndex] = 4093; },  // Stacking
       "Open\nThis dialog waits for an answer.\n"},
      // Its work goes to the worker thread (Use Multithreading): the save waits for it.
      {"batch operation's file dialog", "in.png", "out.png",
       [](const fs::path&, settings& r) { r.recentOperations[r.recentIndex] = 4026; },  // Batch Operation
       "Open\nThis dialog waits for an answer.\n"},
      {"viq.ini after the save", "in.png", "out.png", {}, "Viqworks\nProblem writing file viq.ini\n", 2},
  };

  struct Run {
    fs::path dir, out;  // the folder of the run's input and output, and the output
    std::map<std::string, std::vector<unsigned char>> before;
    bool folderOut = false;  // the output's name is that of a folder
    std::unique_ptr<QProcess> viq = std::make_unique<QProcess>();
  };
  std::vector<Run> runs;
  for (const Row& row : rows) {
    Run& run = runs.emplace_back();
    const fs::path top = folder.file("run" + std::to_string(runs.size()));
    run.dir = top / "files";
    run.out = run.dir / row.out;
    fs::create_directories(run.dir);
    viqtest::writeBytes(run.dir / "in.png", picture);
    if (row.status != 2 && fs::is_directory(run.out.parent_path())) writeText(run.out, "an earlier output");
    // The program folder: the run's own, with the record as viq.ini; missing when the record
    // cannot be written at the end.
    const fs::path home = top / "home";
    settings record;
    record.autoQuery = 0;
    if (row.prepare) row.prepare(run.dir, record);
    if (row.status != 2) {
      fs::create_directory(home);
      writeViqIni(home / "viq.ini", record);
    }
    run.before = filesUnder(run.dir);
    run.folderOut = fs::is_directory(run.out);
    startHeadless(*run.viq, program, home, run.dir / row.in, run.out);
  }

  std::vector<QProcess*> all;
  for (Run& run : runs) all.push_back(run.viq.get());
  EXPECT_TRUE(endWhileWorking(all)) << "the runs did not end";
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Row& row = rows[i];
    Run& run = runs[i];
    SCOPED_TRACE(row.name);
    std::string said;
    if (!endedNormally(*run.viq, said)) continue;
    EXPECT_EQ(run.viq->exitCode(), row.status) << said;
    std::string expected = row.said;
    for (const auto& [mark, path] : {std::pair<std::string, fs::path>{"{in}", run.dir / row.in}, {"{out}", run.out}}) {
      for (std::size_t at; (at = expected.find(mark)) != std::string::npos;) expected.replace(at, mark.size(), path.string());
    }
    EXPECT_NE(said.find(expected), std::string::npos)
        << "expected on standard error:\n" << expected << "\nbut it has:\n" << said;
    std::map<std::string, std::vector<unsigned char>> after = filesUnder(run.dir);
    if (row.status == 2) {
      // The output is written; nothing else changed.
      EXPECT_EQ(QImage(QString::fromStdString(run.out.string())).size(), QSize(7, 5));
      after.erase(row.out);
    }
    for (const auto& [name, bytes] : after) {
      const auto was = run.before.find(name);
      EXPECT_TRUE(was != run.before.end() && was->second == bytes) << name << " is new or changed";
    }
    for (const auto& [name, bytes] : run.before) EXPECT_TRUE(after.count(name)) << name << " is gone";
    if (run.folderOut) EXPECT_TRUE(fs::is_directory(run.out)) << "the folder named as the output is gone";
  }
}

// Headless command lines by their number of names: one name opens the image and ends the run
// (0), or its message names the file (1); more than two names (a name with a space left
// unquoted) end at once, before the program starts its window, with one line that says what the
// command line takes. A run that did its work writes nothing to standard error, Qt's notices
// about its platform included (XDG_RUNTIME_DIR unset). The runs go side by side, and a run that
// stops working before its end fails its row.
TEST_F(FilesTest, HeadlessCommandLinesEndByTheirNamesAndSayOnlyWhatTheProgramSays) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  namespace fs = std::filesystem;
  const std::string program = QCoreApplication::applicationDirPath().toStdString() + "/Viqworks";
  const std::string in = folder.file("in.png"), missing = folder.file("missing.png");
  struct Row {
    std::string name;
    std::vector<std::string> names;
    int status;
    std::string said;  // all of standard error, or its start when `usage`
    bool usage = false;
  };
  const Row rows[] = {
      {"one image", {in}, 0, ""},
      {"image and output", {in, folder.file("out.png")}, 0, ""},
      {"one missing image", {missing}, 1, "Viqworks\n" + missing + ": File Doesn't Exist\n"},
      {"three names", {in, folder.file("my"), folder.file("out.png")}, 1, "Viqworks takes at most two names", true},
  };
  std::vector<std::unique_ptr<QProcess>> runs;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    fs::create_directory(folder.file("home" + std::to_string(i)));
    runs.push_back(std::make_unique<QProcess>());
    startHeadlessWith(*runs.back(), program, folder.file("home" + std::to_string(i)), rows[i].names,
                      [](QProcessEnvironment& env) { env.remove("XDG_RUNTIME_DIR"); });
  }
  EXPECT_TRUE(endWhileWorking({runs[0].get(), runs[1].get(), runs[2].get(), runs[3].get()})) << "the runs did not end";
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    std::string said;
    if (!endedNormally(*runs[i], said)) continue;
    EXPECT_EQ(runs[i]->exitCode(), row.status) << said;
    if (row.usage) {
      EXPECT_EQ(said.rfind(row.said, 0), 0u) << said;
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "one line:\n" << said;
      EXPECT_FALSE(fs::exists(folder.file("home" + std::to_string(i) + "/viq.ini"))) << "the program started";
    } else {
      EXPECT_EQ(said, row.said);
    }
  }
  EXPECT_EQ(QImage(QString::fromStdString(folder.file("out.png"))).size(), QSize(7, 5));
}

// A headless run that did its work writes nothing to standard error whatever Qt finds of the
// runtime directory: XDG_RUNTIME_DIR unset, one that cannot be made, one of the wrong mode or
// owner, a file. TMPDIR, where Qt then makes a directory of its own, is a file in every row, as a
// read-only TMPDIR refuses it too.
TEST_F(FilesTest, HeadlessRunsSayNothingOfTheRuntimeDirectory) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  namespace fs = std::filesystem;
  const std::string program = QCoreApplication::applicationDirPath().toStdString() + "/Viqworks";
  const fs::path file = folder.file("a file"), open = folder.file("open"), others = folder.file("others");
  viqtest::writeBytes(file, {'x'});
  fs::create_directory(open);
  fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory(others);
  fs::permissions(others, fs::perms::owner_all);
  // Given to another user where this one may (root); else the row has a usable directory.
  if (::geteuid() == 0) EXPECT_EQ(::chown(others.c_str(), 65534, 65534), 0);
  struct Row {
    std::string name;
    std::optional<fs::path> runtime;  // XDG_RUNTIME_DIR; unset when none
  };
  const Row rows[] = {
      {"unset", std::nullopt},
      {"cannot be made", file / "runtime"},
      {"readable by others", open},
      {"of another owner", others},
      {"a file", file},
  };
  std::vector<std::unique_ptr<QProcess>> runs;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    fs::create_directory(folder.file("home" + std::to_string(i)));
    runs.push_back(std::make_unique<QProcess>());
    startHeadless(*runs.back(), program, folder.file("home" + std::to_string(i)), folder.file("in.png"),
                  folder.file("out" + std::to_string(i) + ".png"), [&](QProcessEnvironment& env) {
                    env.insert("TMPDIR", QString::fromStdString(file.string()));
                    if (rows[i].runtime) {
                      env.insert("XDG_RUNTIME_DIR", QString::fromStdString(rows[i].runtime->string()));
                    } else {
                      env.remove("XDG_RUNTIME_DIR");
                    }
                  });
  }
  std::vector<QProcess*> all;
  for (const auto& run : runs) all.push_back(run.get());
  EXPECT_TRUE(endWhileWorking(all)) << "the runs did not end";
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    std::string said;
    if (!endedNormally(*runs[i], said)) continue;
    EXPECT_EQ(runs[i]->exitCode(), 0) << said;
    EXPECT_EQ(said, "");
    EXPECT_EQ(QImage(QString::fromStdString(folder.file("out" + std::to_string(i) + ".png"))).size(), QSize(7, 5));
  }
}

// Headless runs on damaged pictures put the message that says what failed on standard error,
// and nothing of Qt's or the codecs' own: PNG files with a row of a filter type that does not
// exist, with a misspelt header chunk (its checksum right), and with image data of a deflate
// block type that does not exist; JPEG files with a Huffman table whose code counts are out of
// range and with a scrambled scan; TIFF files with their LZW strips scrambled and of a
// compression scheme that does not exist. The runs go side by side, and a run that stops working
// before its end fails its row.
TEST_F(FilesTest, HeadlessRunsOnDamagedPicturesSayOnlyTheProgramsMessage) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  namespace fs = std::filesystem;
  using viqtest::Bytes;
  const std::string program = QCoreApplication::applicationDirPath().toStdString() + "/Viqworks";
  // An 8 x 4 RGB PNG from its filtered rows (a filter byte and 24 colour bytes each).
  auto be32 = [](Bytes& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<unsigned char>(v >> shift));
  };
  auto chunk = [&](Bytes& b, const char* type, const Bytes& data) {
    be32(b, static_cast<std::uint32_t>(data.size()));
    const std::size_t from = b.size();
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    be32(b, static_cast<std::uint32_t>(crc32(0, b.data() + from, static_cast<uInt>(b.size() - from))));
  };
  Bytes filtered;
  for (int y = 0; y < 4; ++y) {
    filtered.push_back(0);
    for (int i = 0; i < 24; ++i) filtered.push_back(static_cast<unsigned char>(y * 40 + i * 9));
  }
  auto png = [&](const Bytes& data, const char* headerType, bool badBlock) {
    Bytes z(compressBound(static_cast<uLong>(data.size())));
    uLongf length = static_cast<uLongf>(z.size());
    compress(z.data(), &length, data.data(), static_cast<uLong>(data.size()));
    z.resize(length);
    if (badBlock) z[2] |= 6;  // the first block's type: 3, which deflate does not have
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    chunk(b, headerType, {0, 0, 0, 8, 0, 0, 0, 4, 8, 2, 0, 0, 0});
    chunk(b, "IDAT", z);
    chunk(b, "IEND", {});
    return b;
  };
  Bytes badFilter = filtered;
  badFilter[2 * 25] = 9;
  const QImage sample = QImage(QString::fromStdString(folder.file("in.png"))).scaled(64, 48);
  QByteArray jpegData;
  QBuffer jpegBuffer(&jpegData);
  jpegBuffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(sample.save(&jpegBuffer, "JPG", 90));
  const Bytes jpeg(jpegData.begin(), jpegData.end());
  auto marker = [&](unsigned char m) {
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
      if (jpeg[i] == 0xff && jpeg[i + 1] == m) return i;
    return jpeg.size();
  };
  Bytes badTable = jpeg, badScan = jpeg;
  const std::size_t table = marker(0xc4), scan = marker(0xda);
  ASSERT_LT(scan + 40, jpeg.size());
  std::fill(badTable.begin() + static_cast<std::ptrdiff_t>(table + 5), badTable.begin() + static_cast<std::ptrdiff_t>(table + 21), 0xff);
  for (std::size_t i = scan + 20; i + 2 < badScan.size(); i += 7) badScan[i] ^= 0x33;
  const Bytes tiff = viqtest::tiffDirectoryFirst(COMPRESSION_LZW);
  ASSERT_GT(tiff.size(), 300u);
  Bytes badStrips = tiff, badScheme = tiff;
  for (std::size_t i = 250; i < badStrips.size(); i += 3) badStrips[i] ^= 0x5a;
  badScheme[8 + 2 + 3 * 12 + 8] = 0x39;  // the Compression entry's value: 0x0539, no scheme
  badScheme[8 + 2 + 3 * 12 + 9] = 0x05;

  struct Row {
    std::string name, file;
    Bytes bytes;
    std::string words;  // what the message line must hold
  };
  const Row rows[] = {
      {"PNG with a bad filter type", "in.png", png(badFilter, "IHDR", false), "bad adaptive filter value"},
      {"PNG with a misspelt header chunk", "in.png", png(filtered, "IH\xF8R", false), "invalid chunk type"},
      {"PNG with a bad deflate block", "in.png", png(filtered, "IHDR", true), ""},
      {"JPEG with a bad Huffman table", "in.jpg", badTable, ""},
      {"JPEG with a scrambled scan", "in.jpg", badScan, ""},
      {"TIFF with scrambled strips", "in.tif", badStrips, ""},
      {"TIFF of an unknown compression", "in.tif", badScheme, ""},
  };
  std::vector<std::unique_ptr<QProcess>> runs;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const fs::path dir = folder.file("run" + std::to_string(i));
    fs::create_directories(dir / "home");
    viqtest::writeBytes(dir / rows[i].file, rows[i].bytes);
    runs.push_back(std::make_unique<QProcess>());
    startHeadless(*runs.back(), program, (dir / "home").string(), (dir / rows[i].file).string(), (dir / "out.png").string());
  }
  std::vector<QProcess*> all;
  for (const auto& run : runs) all.push_back(run.get());
  EXPECT_TRUE(endWhileWorking(all)) << "the runs did not end";
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    std::string said;
    if (!endedNormally(*runs[i], said)) continue;
    EXPECT_EQ(runs[i]->exitCode(), 1) << said;
    // The caption, the file's name and what failed, and the reason on one line after them.
    const std::string in = folder.file("run" + std::to_string(i)) + "/" + rows[i].file;
    const std::string start = "Viqworks\n" + in + ": Load image failed:\n";
    if (said.rfind(start, 0) != 0) {
      ADD_FAILURE() << "standard error does not start with the message:\n" << said;
      continue;
    }
    const std::string reason = said.substr(start.size());
    EXPECT_EQ(std::count(reason.begin(), reason.end(), '\n'), 1) << said;
    EXPECT_NE(reason.find(rows[i].words), std::string::npos) << said;
  }
}

// Headless runs that share one program folder each take their own Viqworker result: Neural Net
// Enlarge through Viqworker with a shipped net (without its information box) on four pictures
// of one size in four colours, first one after another, then all at once.
TEST_F(FilesTest, HeadlessRunsSharingAProgramFolderEachTakeTheirOwnViqworkerResult) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  const std::string program = QCoreApplication::applicationDirPath().toStdString() + "/Viqworks";
  settings record;
  record.recentOperations[record.recentIndex] = 4360;
  record.resizeParams.netUseViqworker = 1;
  record.resizeParams.netShowThisDialogAutomatically = 0;
  record.resizeParams.netEnlargeShowInformation = 0;
  record.resizeParams.netEnlargeSelectNeuralNetFile = 0;  // Box2X.net
  record.resizeParams.netEnlargeNumberOfThreads = 2;
  writeViqIni(folder.file("viq.ini"), record);

  constexpr int kRuns = 4;
  const float colours[kRuns][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {220, 220, 40}};
  std::vector<std::string> inputs;
  for (int k = 0; k < kRuns; ++k) {
    layer l(48, 40, 16 | 7);
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < l.count; ++i) l.planes[c].x[i] = colours[k][c] * (0.5f + 0.5f * ((i * 7 + c) % 13) / 12.0f);
    inputs.push_back(folder.file("in" + std::to_string(k) + ".png"));
    ASSERT_EQ(WritePngImage(l, inputs.back(), 8, 6), nullptr);
  }
  auto output = [&](const char* kind, int k) { return folder.file(std::string(kind) + std::to_string(k) + ".fdib"); };

  for (int k = 0; k < kRuns; ++k) {
    QProcess viq;
    ASSERT_TRUE(runHeadless(viq, program, folder.path(), inputs[k], output("alone", k)))
        << "run " << k << " alone did not end: " << viq.readAllStandardError().toStdString();
    ASSERT_EQ(viq.exitCode(), 0) << viq.readAllStandardError().toStdString();
  }
  std::vector<std::unique_ptr<QProcess>> runs;
  std::vector<QProcess*> together;
  for (int k = 0; k < kRuns; ++k) {
    runs.push_back(std::make_unique<QProcess>());
    together.push_back(runs.back().get());
    startHeadless(*runs.back(), program, folder.path(), inputs[k], output("together", k));
  }
  EXPECT_TRUE(endWhileWorking(together)) << "the runs did not end";
  for (int k = 0; k < kRuns; ++k) {
    SCOPED_TRACE("run " + std::to_string(k));
    const std::string said = runs[k]->readAllStandardError().toStdString();
    EXPECT_EQ(runs[k]->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(runs[k]->exitCode(), 0) << said;
    const std::vector<unsigned char> alone = viqtest::readBytes(output("alone", k));
    ASSERT_FALSE(alone.empty());
    EXPECT_TRUE(viqtest::readBytes(output("together", k)) == alone) << "another run's result";
  }
}

// A headless Neural Net Enlarge through Viqworker, whose system bus takes connections and never
// answers, ends as any run does, with the enlarged picture: the wait for Viqworker asks the system
// to stay awake, and the request holds up neither the job nor the program's end.
TEST_F(FilesTest, AHeadlessViqworkerJobEndsThoughTheSystemBusNeverAnswers) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  const std::string program = QCoreApplication::applicationDirPath().toStdString() + "/Viqworks";
  // The bus: a socket under an abstract name of this test's own, which listens and never accepts.
  const std::string bus = "viqtest-silent-bus-" + std::to_string(::getpid());
  const int listener = viqtest::listenAtAbstractName(bus);
  ASSERT_GE(listener, 0);
  writeNetEnlargeThroughViqworker(folder.path());
  QProcess viq;
  const bool ended = runHeadless(viq, program, folder.path(), folder.file("in.png"), folder.file("out.fdib"),
                                 [&](QProcessEnvironment& env) {
                                   env.insert("DBUS_SYSTEM_BUS_ADDRESS", QString::fromStdString("unix:abstract=" + bus));
                                 });
  const std::string said = viq.readAllStandardError().toStdString();
  pollfd asked{listener, POLLIN, 0};
  const bool connected = ::poll(&asked, 1, 0) == 1;
  ::close(listener);
  ASSERT_TRUE(ended) << "the run did not end: " << said;
  EXPECT_EQ(viq.exitStatus(), QProcess::NormalExit) << said;
  EXPECT_EQ(viq.exitCode(), 0) << said;
  EXPECT_TRUE(connected) << "the system was not asked to stay awake";
  layer out;
  ASSERT_FALSE(out.readFdib(folder.file("out.fdib"), false));
  EXPECT_EQ(out.width, 4 * source.width);
  EXPECT_EQ(out.height, 4 * source.height);
}

// The settings of a program folder whose F2 operation is Seam Carving of width x height
// pictures 8/7 as wide and 6/7 as high, with five blending iterations: two stages, which pass
// the energy map and the difference files through the folder.
void writeSeamCarving(const std::filesystem::path& home, int width, int height) {
  settings record;
  record.recentOperations[record.recentIndex] = 4252;
  record.resizeParams.seamCarveWidth = width * 8 / 7;
  record.resizeParams.seamCarveHeight = height * 6 / 7;
  record.resizeParams.seamCarveBlendingIterations = 5;
  writeViqIni(home / "viq.ini", record);
}

// A picture with its own shapes for each k: bands and a disc in colours of their own.
layer carvingPicture(int width, int height, int k) {
  layer l(width, height, 16 | 7);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int i = x + y * width, dx = x - width * (k + 1) / 3, dy = y - height / 2;
      const bool disc = dx * dx + dy * dy < height * height / 16;
      for (int c = 0; c < 3; ++c)
        l.planes[c].x[i] = disc ? 40.0f + 80 * c : static_cast<float>(((x / (5 + k) + y / (7 + 2 * k)) * (37 + 29 * c)) % 256);
    }
  return l;
}

// Two headless runs of the F2 operation of the folder's settings on one program folder, on
// pictures of their own (carvingPicture) started 0.3 s apart, each give the bytes they give when
// run alone. A run takes seconds on an idle machine and many times that next to other work (the
// suite's other tests, copies of this one) or under the sanitizers: each is waited for while it
// works, and only a run that stops working fails.
void expectRunsSideBySideAsAlone(const viqtest::TempProgramFolder& folder, int width, int height) {
  const std::string program = QCoreApplication::applicationDirPath().toStdString() + "/Viqworks";
  auto output = [&](const char* kind, int k) { return folder.file(std::string(kind) + std::to_string(k) + ".fdib"); };
  std::vector<std::string> inputs;
  for (int k = 0; k < 2; ++k) {
    inputs.push_back(folder.file("carve" + std::to_string(k) + ".png"));
    ASSERT_EQ(WritePngImage(carvingPicture(width, height, k), inputs.back(), 8, 6), nullptr);
    QProcess viq;
    ASSERT_TRUE(runHeadless(viq, program, folder.path(), inputs[k], output("alone", k)))
        << "run " << k << " alone did not end: " << viq.readAllStandardError().toStdString();
    ASSERT_EQ(viq.exitCode(), 0) << viq.readAllStandardError().toStdString();
  }
  std::vector<std::unique_ptr<QProcess>> runs;
  std::vector<QProcess*> together;
  for (int k = 0; k < 2; ++k) {
    if (k > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    runs.push_back(std::make_unique<QProcess>());
    together.push_back(runs.back().get());
    startHeadless(*runs.back(), program, folder.path(), inputs[k], output("together", k));
  }
  ASSERT_TRUE(endWhileWorking(together)) << "the runs did not end";
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE("run " + std::to_string(k));
    const std::string said = runs[k]->readAllStandardError().toStdString();
    EXPECT_EQ(runs[k]->exitCode(), 0) << said;
    // Each operation takes the folder anew, so either run may find it held by the other: a run
    // that waits says so, once, and nothing else.
    EXPECT_TRUE(said.empty() || said == "Viqworks\nWaiting for another Viqworks or Viqworker using this folder (a "
                                        "Viqworker console window waiting for a key holds it too)\n")
        << said;
    const std::vector<unsigned char> alone = viqtest::readBytes(output("alone", k));
    ASSERT_FALSE(alone.empty());
    EXPECT_TRUE(viqtest::readBytes(output("together", k)) == alone) << "not the picture made alone";
  }
}

// Two headless runs of a two-stage Seam Carving on one program folder each carve their own
// picture as when run alone.
TEST_F(FilesTest, HeadlessSeamCarvingsSharingAProgramFolderEachCarveTheirOwnPicture) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  constexpr int kWidth = 700, kHeight = 525;
  writeSeamCarving(folder.path(), kWidth, kHeight);
  expectRunsSideBySideAsAlone(folder, kWidth, kHeight);
}

// Two headless Pseudo-Inverse enlargements on one program folder, whose planes wait one at a
// time in the folder's numbered matrix files, each enlarge their own picture as when run alone.
TEST_F(FilesTest, HeadlessEnlargementsThroughScratchFilesSharingAProgramFolderEachEnlargeTheirOwnPicture) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  settings record;
  record.recentOperations[record.recentIndex] = 4234;
  record.resizeParams.pseudoInverseScale = 2;
  writeViqIni(std::filesystem::path(folder.path()) / "viq.ini", record);
  expectRunsSideBySideAsAlone(folder, 900, 700);
}

// Headless runs whose Viqworker ends without its result (it exits 1, it is killed by a signal,
// the real one runs out of memory under an address-space limit) each end with status 1 and the
// message on standard error, and leave the program folder without their working files; a run
// started right after on the same folder gets its own result. F2 is Pseudo LAD through
// Viqworker; the stand-in is put in the program folder, where it is found first.
// Each run is waited for until it ends: its time is that of its own work (a 1200 x 1000 picture
// read, its undo copy and Viqworker's input written and synced, the real Viqworker's work until
// an allocation fails, the waits between tries for the result), about a second, which stretches
// with the machine's load. A run that stops working before its end would never end: it fails the
// test.
TEST_F(FilesTest, HeadlessRunsWhoseViqworkerEndsWithoutItsResultSayItAndEnd) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  namespace fs = std::filesystem;
  const fs::path bin = QCoreApplication::applicationDirPath().toStdString();
  const fs::path home = folder.file("home");
  fs::create_directory(home);
  // A picture big enough that the enlargement needs far more than the limit below.
  layer big(1200, 1000, 16 | 7);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < big.count; ++i) big.planes[c].x[i] = static_cast<float>((i * 7 + c * 31) % 251);
  ASSERT_EQ(WritePngImage(big, folder.file("big.png"), 8, 6), nullptr);

  struct Row {
    std::string name, script, said;
    std::string logged;  // what the log then holds
    void (*operation)(const std::filesystem::path&) = writePseudoLadThroughViqworker;
    int scale = 2;  // of the next run's result
  };
  const std::string ended = "Viqworks\nViqworker ended without its result (";
  const std::string log = ").\nIts output is in " + (home / "Viqworker.log").string() + ".\n";
  const Row rows[] = {
      {"exits 1", "echo 'No result, on purpose.'\nexit 1\n", ended + "exit status 1" + log, "No result, on purpose."},
      {"killed by a signal", "kill -9 $$\n", ended + "signal 9 (" + strsignal(SIGKILL) + ")" + log, ""},
#ifndef VIQ_SANITIZED
      // Not under the sanitizers: their shadow memory alone does not fit under the limit, and
      // Viqworker ends at its start.
      {"out of memory", "ulimit -v 150000\nexec '" + (bin / "Viqworker").string() + "' \"$@\"\n",
       ended + "exit status 1" + log, "Out of memory!"},
#endif
      {"Neural Net Enlarge, exits 1", "echo 'No result, on purpose.'\nexit 1\n", ended + "exit status 1" + log,
       "No result, on purpose.", writeNetEnlargeThroughViqworker, 4},
  };
  auto noDisplay = [](QProcessEnvironment& env) {
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
  };
  int k = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.operation(home);
    const fs::path stand = home / "Viqworker";
    viqtest::writeBytes(stand, std::vector<unsigned char>{});
    {
      const std::string text = "#!/bin/sh\n" + row.script;
      viqtest::writeBytes(stand, std::vector<unsigned char>(text.begin(), text.end()));
    }
    fs::permissions(stand, fs::perms::owner_all);
    const fs::path out = folder.file("failed" + std::to_string(k) + ".fdib");
    fs::remove(home / "Viqworker.log");
    QProcess viq;
    startHeadless(viq, (bin / "Viqworks").string(), home, folder.file("big.png"), out, noDisplay);
    std::string said;
    ASSERT_TRUE(endsWhileWorking(viq, &said)) << "it stopped working before its end: " << said;
    EXPECT_EQ(viq.exitCode(), 1) << said;
    EXPECT_NE(said.find(row.said), std::string::npos) << said;
    const std::vector<unsigned char> logBytes = viqtest::readBytes(home / "Viqworker.log");
    EXPECT_NE(std::string(logBytes.begin(), logBytes.end()).find(row.logged), std::string::npos);
    EXPECT_FALSE(fs::exists(out));
    // The working files are gone: the undo copy and the exchange files.
    for (const auto& e : fs::directory_iterator(home)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "viq.ini" || name == "Viqworker" || name == "Viqworker.log" || name[0] == '.')
          << name << " was left";
    }
    // The next run on the folder, with the real Viqworker, gets its own result.
    fs::remove(stand);
    const fs::path next = folder.file("next" + std::to_string(k++) + ".fdib");
    QProcess after;
    startHeadless(after, (bin / "Viqworks").string(), home, folder.file("in.png"), next, noDisplay);
    ASSERT_TRUE(endsWhileWorking(after, &said)) << "the next run did not end: " << said;
    EXPECT_EQ(after.exitCode(), 0) << said;
    layer result;
    EXPECT_FALSE(result.readFdib(next.string(), false));
    EXPECT_EQ(result.width, 7 * row.scale);
    EXPECT_EQ(result.height, 5 * row.scale);
  }
}

// A headless run whose box comes while its command holds the program folder ends there at once
// with status 1 and the box on standard error: the command's next step is not taken. F2 is
// Pseudo LAD through Viqworker, whose input file cannot be written (a folder with a file in it
// has its name); the next step would start Viqworker, here a stand-in in the program folder
// that leaves a file when it starts.
TEST_F(FilesTest, AHeadlessRunWhoseBoxComesWhileTheFolderIsHeldEndsThereAtOnce) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  namespace fs = std::filesystem;
  const fs::path bin = QCoreApplication::applicationDirPath().toStdString();
  const fs::path home = folder.file("home"), out = folder.file("out.fdib");
  fs::create_directories(home / "input.fdib");
  viqtest::writeBytes(home / "input.fdib" / "kept", {'k'});
  writePseudoLadThroughViqworker(home);
  const std::string script = "#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\nexit 1\n";
  viqtest::writeBytes(home / "Viqworker", std::vector<unsigned char>(script.begin(), script.end()));
  fs::permissions(home / "Viqworker", fs::perms::owner_all);
  QProcess viq;
  startHeadless(viq, (bin / "Viqworks").string(), home, folder.file("in.png"), out, [](QProcessEnvironment& env) {
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
  });
  std::string said;
  ASSERT_TRUE(endsWhileWorking(viq, &said)) << "it stopped working before its end: " << said;
  EXPECT_EQ(viq.exitCode(), 1) << said;
  EXPECT_EQ(said, "Viqworks\nProblem writing input.fdib!\n");
  EXPECT_FALSE(fs::exists(home / "started")) << "Viqworker was started after the box";
  EXPECT_FALSE(fs::exists(out));
}

// Headless runs asked to end in the middle of their F2 operation (kill, timeout, a closed
// terminal, Ctrl+C) end with 128 + the signal's number and leave their program folder as at
// their end: the undo copy and the working files are gone, on whichever thread the operation
// runs, without its output. A Viqworker job then running keeps its files, and a signal ignored
// from the start (SIGHUP under nohup) stays ignored. The operations run
// for minutes: a data-dependent Lanczos 2^6 times larger, or Pseudo LAD through a stand-in
// Viqworker that waits until it is let go.
TEST_F(FilesTest, HeadlessRunsEndedBySignalsLeaveTheirFolderAsAtTheirEnd) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  namespace fs = std::filesystem;
  const std::string program = QCoreApplication::applicationDirPath().toStdString() + "/Viqworks";
  layer noise(320, 240, 16 | 7);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < noise.count; ++i) noise.planes[c].x[i] = static_cast<float>((i * 7919 + c * 104729) % 256);
  ASSERT_EQ(WritePngImage(noise, folder.file("noise.png"), 8, 6), nullptr);
  struct Row {
    std::string name;
    int signal;
    bool workerThread, viqworkerJob;
    int ignored = 0;  // a signal ignored from the start
  };
  const Row rows[] = {
      {"SIGTERM on the user-interface thread", SIGTERM, false, false},
      {"SIGHUP on the worker thread", SIGHUP, true, false},
      {"SIGINT on the user-interface thread", SIGINT, false, false},
      {"SIGTERM during a Viqworker job", SIGTERM, false, true},
      {"SIGTERM with SIGHUP ignored", SIGTERM, false, false, SIGHUP},
  };
  int k = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path home = folder.file("home" + std::to_string(k)), out = folder.file("out" + std::to_string(k++) + ".png");
    fs::create_directory(home);
    if (row.viqworkerJob) {
      writePseudoLadThroughViqworker(home);
      const std::string script = "#!/bin/sh\ncd \"$(dirname \"$0\")\"\ntouch started\nwhile [ ! -e release ]; do sleep 0.05; done\n";
      viqtest::writeBytes(home / "Viqworker", std::vector<unsigned char>(script.begin(), script.end()));
      fs::permissions(home / "Viqworker", fs::perms::owner_all);
    } else {
      settings record;
      record.recentOperations[record.recentIndex] = 4213;  // data-dependent Lanczos
      record.resizeParams.ddlSizeIterations = 6;
      record.useMultithreadingSetting = row.workerThread ? 1 : 0;
      writeViqIni(home / "viq.ini", record);
    }
    QProcess viq;
    // The signal at its default action whatever this test inherited (a shell ignores SIGINT in
    // the jobs it starts in the background); the ignored one ignored.
    viq.setChildProcessModifier([&row] {
      std::signal(row.signal, SIG_DFL);
      if (row.ignored) std::signal(row.ignored, SIG_IGN);
    });
    startHeadless(viq, program, home, folder.file(row.viqworkerJob ? "in.png" : "noise.png"), out,
                  [](QProcessEnvironment& env) {
                    env.remove("DISPLAY");
                    env.remove("WAYLAND_DISPLAY");
                  });
    // The operation runs once its undo copy is there (the job once the stand-in has started).
    const fs::path running = row.viqworkerJob ? home / "started" : home / "backup1.fdib";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(running) && viq.state() != QProcess::NotRunning && std::chrono::steady_clock::now() < deadline)
      viq.waitForFinished(20);
    ASSERT_TRUE(fs::exists(running)) << "the operation did not start: " << viq.readAllStandardError().toStdString();
    if (row.ignored) {
      // The kernel's account of the signals the program ignores, a mask by number from 1.
      std::ifstream status("/proc/" + std::to_string(viq.processId()) + "/status");
      std::string line;
      while (std::getline(status, line) && line.rfind("SigIgn:", 0) != 0) {
      }
      ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << "no mask of ignored signals";
      EXPECT_TRUE(std::stoull(line.substr(7), nullptr, 16) >> (row.ignored - 1) & 1) << line;
    }
    ASSERT_EQ(::kill(static_cast<pid_t>(viq.processId()), row.signal), 0);
    std::string said;
    const bool ended = endsBy(viq, std::chrono::steady_clock::now() + std::chrono::seconds(30), &said);
    if (row.viqworkerJob) viqtest::writeBytes(home / "release", {});
    ASSERT_TRUE(ended) << "still running 30 s after the signal: " << said;
    EXPECT_EQ(viq.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
    EXPECT_EQ(viq.exitCode(), 128 + row.signal) << said;
    EXPECT_FALSE(fs::exists(out));
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(home)) {
      const std::string name = e.path().filename().string();
      if (name[0] != '.' && name != "viq.ini" && name != "Viqworker" && name != "Viqworker.log" && name != "started" &&
          name != "release")
        left.insert(name);
    }
    EXPECT_EQ(left, row.viqworkerJob ? std::set<std::string>{"input.fdib"} : std::set<std::string>{});
  }
}

// A headless run asked to end while it saves its output lets the save finish first, so that the
// output is whole (and an overwritten file never half old, half new), then ends with the signal's
// status. The output is a named pipe whose reader reads only after the signal: until then the
// save waits, the pipe full.
TEST_F(FilesTest, AHeadlessRunEndedWhileItSavesLetsTheSaveFinish) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  namespace fs = std::filesystem;
  const std::string program = QCoreApplication::applicationDirPath().toStdString() + "/Viqworks";
  layer noise(640, 480, 16 | 7);
  std::uint32_t seed = 12345;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < noise.count; ++i) noise.planes[c].x[i] = static_cast<float>((seed = seed * 1664525u + 1013904223u) >> 24);
  ASSERT_EQ(WritePngImage(noise, folder.file("noise.png"), 8, 1), nullptr);
  const fs::path home = folder.file("home"), out = folder.file("out.fdib");
  fs::create_directory(home);
  ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
  const int reader = ::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  QProcess viq;
  viq.setChildProcessModifier([] { std::signal(SIGTERM, SIG_DFL); });
  startHeadless(viq, program, home.string(), folder.file("noise.png"), out.string(), [](QProcessEnvironment& env) {
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
  });
  pollfd first{reader, POLLIN, 0};
  ASSERT_EQ(::poll(&first, 1, 30000), 1) << "the save did not begin";
  ASSERT_EQ(::kill(static_cast<pid_t>(viq.processId()), SIGTERM), 0);
  ::fcntl(reader, F_SETFL, 0);
  std::vector<unsigned char> bytes;
  unsigned char buffer[1 << 16];
  for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  ::close(reader);
  std::string said;
  ASSERT_TRUE(endsBy(viq, std::chrono::steady_clock::now() + std::chrono::seconds(30), &said));
  EXPECT_EQ(viq.exitCode(), 128 + SIGTERM) << said;
  // Header, then three planes of 640 x 480 floats.
  EXPECT_EQ(bytes.size(), 16u + 640u * 480u * 3u * 4u) << "the output was cut short";
}

TEST_F(FilesTest, AHeadlessViqworkerJobWritesOnlyInTheProgramFolderAndNeedsNoLog) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  // The programs installed in a folder of their own, the program folder (VIQ_HOME) elsewhere,
  // no display and no terminal on the path: F2 is Pseudo LAD through Viqworker.
  namespace fs = std::filesystem;
  const fs::path bin = QCoreApplication::applicationDirPath().toStdString();
  const fs::path inst = folder.file("inst"), home = folder.file("home"), noPrograms = folder.file("empty");
  for (const fs::path& f : {inst, home, noPrograms}) fs::create_directory(f);
  for (const char* name : {"Viqworks", "Viqworker"}) fs::copy_file(bin / name, inst / name);
  writePseudoLadThroughViqworker(home);

  // Then again with a folder where the log would go: the job runs without its log.
  for (bool logBlocked : {false, true}) {
    SCOPED_TRACE(logBlocked ? "the log cannot be opened" : "with the log");
    if (logBlocked) {
      fs::remove(home / "Viqworker.log");
      fs::create_directory(home / "Viqworker.log");
    }
    const fs::path out = home / (logBlocked ? "second.fdib" : "first.fdib");
    QProcess viq;
    const bool ended =
        runHeadless(viq, inst / "Viqworks", home, folder.file("in.png"), out, [&](QProcessEnvironment& env) {
          env.insert("PATH", QString::fromStdString(noPrograms.string()));
          env.remove("DISPLAY");
          env.remove("WAYLAND_DISPLAY");
        });
    ASSERT_TRUE(ended) << "the program stayed open: " << viq.readAll().toStdString();
    EXPECT_EQ(viq.exitCode(), 0);
    layer result;
    EXPECT_FALSE(result.readFdib(out.string(), false)) << "no result";
    EXPECT_EQ(result.width, 14);
    EXPECT_EQ(result.height, 10);
    std::vector<std::string> installed;
    for (const auto& e : fs::directory_iterator(inst)) installed.push_back(e.path().filename().string());
    std::sort(installed.begin(), installed.end());
    EXPECT_EQ(installed, (std::vector<std::string>{"Viqworker", "Viqworks"})) << "written beside the programs";
  }
  EXPECT_TRUE(fs::is_directory(home / "Viqworker.log"));
}

TEST_F(FilesTest, RunScriptStartedElsewhereTakesNamesThereAndBuildsOnlyWhatTheProgramNeeds) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  // run.sh in a project folder of its own, started from another folder with names relative to
  // that one. Its installer does nothing, cmake records what it is asked to do, and the program
  // is the one built here.
  namespace fs = std::filesystem;
  const fs::path bin = QCoreApplication::applicationDirPath().toStdString();
  const fs::path project = folder.file("project"), caller = folder.file("caller"), tools = folder.file("tools"),
                 home = folder.file("home");
  for (const fs::path& f : {project / "scripts", project / "build" / "bin", caller, tools, home}) fs::create_directories(f);
  auto script = [](const fs::path& path, const std::string& text) {
    viqtest::writeBytes(path.string(), std::vector<unsigned char>(text.begin(), text.end()));
    fs::permissions(path, fs::perms::owner_all);
  };
  fs::copy_file(fs::path(VIQ_SOURCE_DIR) / "run.sh", project / "run.sh");
  fs::permissions(project / "run.sh", fs::perms::owner_all);
  script(project / "scripts" / "install-deps", "#!/bin/sh\necho 'All packages are installed.'\n");
  script(tools / "cmake",
         "#!/bin/sh\necho \"$*\" >> '" + (tools / "cmake.log").string() + "'\necho 'ninja: no work to do.'\n");
  fs::copy_file(bin / "Viqworks", project / "build" / "bin" / "Viqworks");
  fs::copy_file(folder.file("in.png"), caller / "in.png");

  QProcess run;
  run.setWorkingDirectory(QString::fromStdString(caller.string()));
  ASSERT_TRUE(runHeadless(run, project / "run.sh", home, "in.png", "out.png", [&](QProcessEnvironment& env) {
    env.insert("PATH", QString::fromStdString(tools.string()) + ":" + env.value("PATH"));
  })) << "the program stayed open: " << run.readAll().toStdString();
  EXPECT_EQ(run.exitCode(), 0) << run.readAll().toStdString();
  EXPECT_TRUE(fs::exists(caller / "out.png"));
  EXPECT_FALSE(fs::exists(project / "out.png"));
  // The installer's and the build's lines go to standard error: standard output is the
  // program's alone.
  const std::string output = run.readAllStandardOutput().toStdString();
  const std::string errors = run.readAllStandardError().toStdString();
  for (const char* line : {"All packages are installed.", "ninja: no work to do."}) {
    EXPECT_TRUE(output.find(line) == std::string::npos && errors.find(line) != std::string::npos)
        << line << "\nstandard output:\n" << output << "\nstandard error:\n" << errors;
  }

  // The build names its targets, and they are the programs and the files put beside them.
  const std::vector<unsigned char> log = viqtest::readBytes((tools / "cmake.log").string());
  std::istringstream lines(std::string(log.begin(), log.end()));
  std::set<std::string> targets;
  bool built = false;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word != "--build") continue;
    built = true;
    bool named = false;
    while (words >> word) {
      if (word.rfind("-", 0) == 0) named = word == "--target";
      else if (named) targets.insert(word);
    }
  }
  EXPECT_TRUE(built);
  EXPECT_EQ(targets, (std::set<std::string>{"Viqworks", "Viqworker", "kernel_set", "shipped_nets"}));
}

TEST_F(FilesTest, CommandLineFailuresShowTheWindowAndStayOpen) {
  struct Case {
    std::string in, out, message;
  } cases[] = {{folder.file("missing.png"), folder.file("out.png"), "File Doesn't Exist"},
               {folder.file("in.png"), folder.file("out.xyz"), ""}};
  for (const Case& c : cases) {
    ScriptedUi ui;
    if (c.message.empty()) {
      ui.expectMessageCaption("Viqworks");
    } else {
      ui.expectMessage(c.message);
    }
    const char* args[] = {"Viqworks", c.in.c_str(), c.out.c_str()};
    commandLineCount = 3;
    commandLineArgs = args;
    ResetCommandLine();
    // Decided as the program decides it with a display: the boxes wait for their answers.
    DecideCommandLineAnswers(true);
    start();
    QTRY_VERIFY(ui.done());
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible()) << c.in;
    EXPECT_FALSE(window->closed()) << c.in;
    EXPECT_EQ(CommandLineExitStatus(), 1) << c.in << ": the program ends with a failure status";
    window.reset();
  }
}


// Move To Recycle Bin puts the window's file in the trash where the desktop's rule has it: Trash
// in the user's data folder ($XDG_DATA_HOME, else ~/.local/share), made with mode 700 where it is
// missing, the file under files/ and its note under info/. Where that folder cannot be made, the
// file stays where it is and a box says it could not be moved. Nothing is made in the folder the
// program runs in.
TEST_F(FilesTest, MoveToRecycleBinUsesTheTrashInTheUsersDataFolderOrLeavesTheFile) {
  namespace fs = std::filesystem;
  struct Row {
    const char* name;
    std::string home, dataHome;  // $HOME, and $XDG_DATA_HOME (unset when empty)
    std::string trash;           // where the file goes; empty: it stays
  } rows[] = {
      {"a home without .local/share", folder.file("home"), "", folder.file("home/.local/share/Trash")},
      {"a data folder that is missing", folder.file("home"), folder.file("data/deep"), folder.file("data/deep/Trash")},
      {"a home below a file", folder.file("in.png/home"), "", ""},
  };
  fs::create_directory(folder.file("home"));
  fs::create_directory(folder.file("here"));
  const fs::path before = fs::current_path();
  const QByteArray home = qgetenv("HOME"), dataHome = qgetenv("XDG_DATA_HOME");
  const bool hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
  fs::current_path(folder.file("here"));
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string name = "pic" + std::to_string(++n) + ".png", pic = folder.file(name);
    fs::copy_file(folder.file("in.png"), pic);
    qputenv("HOME", QByteArray::fromStdString(row.home));
    if (row.dataHome.empty()) {
      qunsetenv("XDG_DATA_HOME");
    } else {
      qputenv("XDG_DATA_HOME", QByteArray::fromStdString(row.dataHome));
    }
    start();
    ScriptedUi ui;
    ui.expectFile().choose(pic);
    key(Qt::Key_O);
    ui.expectMessage("Are you sure you want to move '" + name + "' to the Recycle Bin?", "Delete File")
        .answer(platform::Answer::Yes);
    if (row.trash.empty()) ui.expectMessageCaption("Viqworks");
    wnd().OnMoveToRecycleBin();
    EXPECT_TRUE(ui.done());
    if (row.trash.empty()) {
      EXPECT_TRUE(fs::exists(pic)) << "the file did not stay";
      ASSERT_EQ(ui.messages().size(), 2u);
      EXPECT_EQ(ui.messages()[1].rfind(pic + " could not be moved to the Recycle Bin: ", 0), 0u) << ui.messages()[1];
    } else {
      EXPECT_FALSE(fs::exists(pic));
      EXPECT_EQ(viqtest::readBytes(row.trash + "/files/" + name), viqtest::readBytes(folder.file("in.png")));
      EXPECT_TRUE(fs::exists(row.trash + "/info/" + name + ".trashinfo"));
      for (const fs::path& made : {fs::path(row.trash).parent_path(), fs::path(row.trash), fs::path(row.trash) / "files",
                                   fs::path(row.trash) / "info"}) {
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
      }
    }
    window.reset();
  }
  fs::current_path(before);
  qputenv("HOME", home);
  if (hadDataHome) {
    qputenv("XDG_DATA_HOME", dataHome);
  } else {
    qunsetenv("XDG_DATA_HOME");
  }
  EXPECT_TRUE(fs::is_empty(folder.file("here"))) << "made in the working folder";
}

}  // namespace

namespace {

// Starts the program as a user whom a limit of processes binds: the user nobody as root (the limit
// never binds root), else this user; SIGTERM at its default action, whatever this test inherited.
// With `noThread` the limit is 0, below the count of the user's processes and threads, so that the
// program can start no thread (nor process).
void asUserOfLimits(QProcess& viq, bool noThread) {
  viq.setChildProcessModifier([noThread] {
    std::signal(SIGTERM, SIG_DFL);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(120);
    rlimit limit{};
    ::getrlimit(RLIMIT_NPROC, &limit);
    limit.rlim_cur = 0;
    if (noThread && ::setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(121);
  });
}

}  // namespace

// A headless run whose process can start no thread (its user's process limit is reached) does
// what a run with threads does: the picture's save (PNG, encoded on all threads) and an operation
// on the team's threads end with status 0 and the bytes of the run with threads; a signal to end
// still ends the run, with 128 + the signal's number, and leaves no output. As root both runs are
// the user nobody's.
TEST_F(FilesTest, HeadlessRunsThatCanStartNoThreadEndAsRunsWithThreads) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  namespace fs = std::filesystem;
  const std::string program = QCoreApplication::applicationDirPath().toStdString() + "/Viqworks";
  viqtest::SharedTmpdir tmpdir;  // reached by the user nobody too
  viqtest::TempProgramFolder here;
  fs::permissions(here.path(), fs::perms::all);
  layer noise(480, 360, 16 | 7);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < noise.count; ++i) noise.planes[c].x[i] = static_cast<float>((i * 7919 + c * 104729) % 256);
  ASSERT_EQ(WritePngImage(noise, here.file("noise.png"), 8, 6), nullptr);
  fs::permissions(here.file("noise.png"), fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
  const auto withoutDisplay = [](QProcessEnvironment& env) {
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
  };
  // A run that can start no thread, without a display. The sanitizer's leak checker needs a thread
  // of its own at the end, which no process under the limit can start: it is no part of the
  // program, and stays off for these runs.
  const auto limitedWithoutDisplay = [&](QProcessEnvironment& env) {
    withoutDisplay(env);
#ifdef VIQ_SANITIZED
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS").isEmpty() ? "detect_leaks=0"
                                                                   : env.value("ASAN_OPTIONS") + ":detect_leaks=0");
#endif
  };
  struct Row {
    std::string name;
    int operation;
  };
  const Row rows[] = {{"a save alone", 0}, {"a bilateral filter", 4060}};
  int k = 0;
  std::vector<unsigned char> saved;  // the picture saved as it was opened
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string home = here.file("home" + std::to_string(k++));
    fs::create_directory(home);
    fs::permissions(home, fs::perms::all);
    settings record;
    if (row.operation) record.recentOperations[record.recentIndex] = row.operation;
    record.conditionalOperations = 0;
    writeViqIni(fs::path(home) / "viq.ini", record);
    fs::permissions(fs::path(home) / "viq.ini", fs::perms::all);
    QProcess free, limited;
    asUserOfLimits(free, false);
    asUserOfLimits(limited, true);
    ASSERT_TRUE(runHeadless(free, program, home, here.file("noise.png"), home + "/free.png", withoutDisplay));
    const std::string freeSaid = free.readAllStandardError().toStdString();
    ASSERT_EQ(free.exitCode(), 0) << freeSaid;
    ASSERT_TRUE(
        runHeadless(limited, program, home, here.file("noise.png"), home + "/limited.png", limitedWithoutDisplay));
    const std::string said = limited.readAllStandardError().toStdString();
    EXPECT_EQ(limited.exitStatus(), QProcess::NormalExit) << said;
    EXPECT_EQ(limited.exitCode(), 0) << said;
    EXPECT_EQ(said, freeSaid);
    EXPECT_TRUE(viqtest::readBytes(home + "/limited.png") == viqtest::readBytes(home + "/free.png"))
        << "not the bytes of the run with threads";
    if (!row.operation) {
      saved = viqtest::readBytes(home + "/free.png");
    } else {
      EXPECT_FALSE(viqtest::readBytes(home + "/free.png") == saved) << "the operation changed nothing";
    }
  }

  // A data-dependent Lanczos 2^6 times larger runs for many minutes on one thread.
  const std::string home = here.file("ended");
  fs::create_directory(home);
  fs::permissions(home, fs::perms::all);
  settings record;
  record.recentOperations[record.recentIndex] = 4213;
  record.resizeParams.ddlSizeIterations = 6;
  writeViqIni(fs::path(home) / "viq.ini", record);
  fs::permissions(fs::path(home) / "viq.ini", fs::perms::all);
  QProcess viq;
  asUserOfLimits(viq, true);
  startHeadless(viq, program, home, here.file("noise.png"), home + "/out.png", limitedWithoutDisplay);
  // The operation runs once its undo copy is there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(home + "/backup1.fdib") && viq.state() != QProcess::NotRunning &&
         std::chrono::steady_clock::now() < deadline)
    viq.waitForFinished(20);
  ASSERT_TRUE(fs::exists(home + "/backup1.fdib"))
      << "the operation did not start: " << viq.readAllStandardError().toStdString();
  ASSERT_EQ(::kill(static_cast<pid_t>(viq.processId()), SIGTERM), 0);
  std::string said;
  ASSERT_TRUE(endsBy(viq, std::chrono::steady_clock::now() + std::chrono::seconds(30), &said))
      << "still running 30 s after the signal: " << said;
  EXPECT_EQ(viq.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
  EXPECT_EQ(viq.exitCode(), 128 + SIGTERM) << said;
  EXPECT_FALSE(fs::exists(home + "/out.png"));
}
