// Printing on the offscreen platform: the page-setup dialog's preview of the picture and its
// controls, and prints into PDF files through the real printer device.

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/qt/imageview.h"
#include "app/qt/pagesetup.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "image/imagefiles.h"
#include "image/layer.h"
#include "platform/core/files.h"
#include "platform/api/keys.h"
#include "platform/testing/scripted_ui.h"
#include "tests/support/full_disk.h"
#include "tests/support/namespaces.h"
#include "tests/support/test_hooks.h"

namespace {

class PrintWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theSettings = settings();
    theSettings.autoQuery = 0;
    previous = SetPrintHost(qtPrintHost());
    thePageSetupDlg = CPreviewPageSetupDlg();
    view = std::make_unique<ImageView>(nullptr);
    // A tall 10 x 40 picture of colour (200, 30, 60).
    w().m_topLayer = layer(10, 40, 16 | 7);
    w().m_topLayer.planes[0].fill(200);
    w().m_topLayer.planes[1].fill(30);
    w().m_topLayer.planes[2].fill(60);
    ASSERT_TRUE(w().RefreshAfterOperation(false, false, false));
  }
  void TearDown() override {
    SetPrintHost(previous);
    theSettings = settings();
  }
  CImageWnd& w() { return view->wnd(); }
  std::string pdfStart(const std::string& path) {
    std::vector<unsigned char> bytes = viqtest::readBytes(path);
    return std::string(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 5));
  }

  viqtest::TempProgramFolder folder;
  PrintHost* previous = nullptr;
  std::unique_ptr<ImageView> view;
};

TEST_F(PrintWindowTest, PageSetupPreviewsThePictureBetweenTheMargins) {
  theSettings.printParams.horizontalCentering = 1;
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<PageSetupDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    PagePreview* preview = d->preview();
    preview->resize(200, 260);
    const QRect page = preview->pageRect();
    const PrintRect r = PreviewRect(d->shown(), page.x(), page.y(), page.width(), page.height(), 10, 40, true, false);
    QImage shot = preview->grab().toImage();
    EXPECT_EQ(shot.pixelColor(r.x + r.width / 2, r.y + r.height / 2), QColor(200, 30, 60));
    // Left of the centred picture the page is white.
    EXPECT_EQ(shot.pixelColor(r.x - 2, r.y + r.height / 2), QColor(Qt::white));
    // A wider left margin moves the picture, and OK keeps the setup.
    d->findChild<QDoubleSpinBox*>("marginLeft")->setValue(2.5);
    EXPECT_EQ(d->shown().marginLeft, 2500);
    d->findChild<QComboBox*>("printer")->setCurrentText(kPdfFilePrinter);
    d->accept();
  });
  EXPECT_EQ(thePageSetupDlg.DoModalFor(&w()), 1);
  EXPECT_EQ(thePageSetupDlg.m_setup.marginLeft, 2500);
  EXPECT_FALSE(thePageSetupDlg.m_setup.outputFile.empty());
  EXPECT_EQ(thePageSetupDlg.m_pWnd, nullptr);
}

TEST_F(PrintWindowTest, PrintsIntoAPdfFileInEachMode) {
  theSettings.printParams.autoDetermineResolution = 0;
  theSettings.printParams.horizontalResolution = theSettings.printParams.verticalResolution = 20;
  w().SetCurrentOperation(4119, false);
  for (int mode : {0, 1, 2}) {
    theSettings.printParams.printInterpolationMode = mode;
    const std::string pdf = folder.file("page" + std::to_string(mode) + ".pdf");
    thePageSetupDlg.m_setup.outputFile = pdf;
    w().RunF2Operation();
    ASSERT_TRUE(std::filesystem::exists(pdf)) << mode;
    EXPECT_EQ(pdfStart(pdf), "%PDF-") << mode;
    const std::vector<unsigned char> bytes = viqtest::readBytes(pdf);
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("/Subtype /Image"), std::string::npos) << mode;
    EXPECT_EQ(w().m_topLayer.planes[0].x[7], 200.0f);
  }
  // Cancelled during the resize, nothing is printed, and an earlier PDF stays as it was.
  const std::string earlier = folder.file("earlier.pdf");
  viqtest::writeBytes(earlier, {'o', 'l', 'd'});
  for (const std::string& cancelled : {folder.file("cancelled.pdf"), earlier}) {
    viqtest::TestHooks hooks;
    hooks.pressBreak();
    theSettings.printParams.printInterpolationMode = 1;
    thePageSetupDlg.m_setup.outputFile = cancelled;
    w().RunF2Operation();
  }
  EXPECT_FALSE(std::filesystem::exists(folder.file("cancelled.pdf")));
  EXPECT_EQ(viqtest::readBytes(earlier), (std::vector<unsigned char>{'o', 'l', 'd'}));

  // A file that cannot be written (its folder is missing) is refused before the print starts.
  {
    platform::testing::ScriptedUi ui;
    ui.expectMessage("Printer wouldn't initalize");
    thePageSetupDlg.m_setup.outputFile = folder.file("missing/page.pdf");
    w().RunF2Operation();
  }
  EXPECT_FALSE(std::filesystem::exists(folder.file("missing")));
}

// Printing over an existing PDF through a link saves it as every file is saved: the link stays
// a link, and its target keeps its mode and gets the whole new document.
TEST_F(PrintWindowTest, PrintingOverAnExistingPdfKeepsTheLinkAndTheMode) {
  theSettings.printParams.printInterpolationMode = 0;
  w().SetCurrentOperation(4119, false);
  const std::string real = folder.file("real.pdf"), link = folder.file("page.pdf");
  viqtest::writeBytes(real, {'o', 'l', 'd'});
  std::filesystem::permissions(real, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::create_symlink("real.pdf", link);
  thePageSetupDlg.m_setup.outputFile = link;
  w().RunF2Operation();
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(pdfStart(real), "%PDF-");
  EXPECT_EQ(std::filesystem::status(real).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::vector<unsigned char> bytes = viqtest::readBytes(real);
  EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("%%EOF"), std::string::npos);
}

// A print into a PDF file that cannot be saved says so with the file's name and the system's
// reason, and the old PDF stays as it was with nothing left beside it: under a limit on the size
// of files one byte short of the document (the document itself is then cut short), and on a disk
// with no room left (mounted in a child process of its own, where that is permitted), the PDF
// replaced or saved in place (it has a second name).
TEST_F(PrintWindowTest, APdfThatCannotBeSavedSaysSoAndStaysAsItWas) {
  theSettings.printParams.printInterpolationMode = 0;
  w().SetCurrentOperation(4119, false);
  thePageSetupDlg.m_setup.outputFile = folder.file("fresh.pdf");
  w().RunF2Operation();
  const std::uintmax_t size = std::filesystem::file_size(folder.file("fresh.pdf"));
  std::vector<unsigned char> old = {'o', 'l', 'd'};
  // Prints over an old PDF in the folder; what went wrong, or "" when all held.
  auto printOverOld = [&](const std::string& dir, int error, const std::function<void()>& fill) -> std::string {
    const std::string pdf = dir + "/page.pdf";
    std::filesystem::create_directories(dir);
    viqtest::writeBytes(pdf, old);
    if (fill) fill();
    const std::vector<std::string> before = viqtest::folderEntries(dir);
    thePageSetupDlg.m_setup.outputFile = pdf;
    platform::testing::ScriptedUi ui;
    const std::string text = "Problem writing the PDF file " + pdf + ": " + std::strerror(error) + ".";
    ui.expectMessageCaption(platform::kProgramName);
    w().RunF2Operation();
    std::string report;
    if (!ui.done()) report += "no message; ";
    // Checked here: a check of the scripted box fails unseen in a child process.
    if (ui.messages() != std::vector<std::string>{text}) report += "a message other than \"" + text + "\"; ";
    if (viqtest::readBytes(pdf) != old) report += "the old PDF changed; ";
    if (viqtest::folderEntries(dir) != before) report += "a file was left; ";
    return report;
  };
  {
    SCOPED_TRACE("a file-size limit");
    viqtest::FileSizeLimit disk(size - 1);
    EXPECT_EQ(printOverOld(folder.file("limit"), EFBIG, {}), "");
  }
  const std::string small = folder.file("small");
  std::filesystem::create_directory(small);
  const std::optional<std::string> report = viqtest::withSmallDisk(small, 16 * 1024, [&] {
    return printOverOld(small, ENOSPC, [&] {
      // The rest of the disk is taken.
      std::FILE* f = std::fopen((small + "/filler").c_str(), "wb");
      const std::vector<char> block(4096, 'x');
      while (f && std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
      }
      if (f) std::fclose(f);
    });
  });
  if (!report) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  EXPECT_EQ(*report, "") << "a full disk";
  // A PDF with a second name is saved in place: the overwrite fails on the full disk, and the old
  // bytes are put back. The old file is empty, so that the document needs pages it does not have.
  old.clear();
  const std::optional<std::string> inPlace = viqtest::withSmallDisk(small, 16 * 1024, [&] {
    return printOverOld(small, ENOSPC, [&] {
      ::link((small + "/page.pdf").c_str(), (small + "/second.pdf").c_str());
      std::FILE* f = std::fopen((small + "/filler").c_str(), "wb");
      const std::vector<char> block(4096, 'x');
      while (f && std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
      }
      if (f) std::fclose(f);
    });
  });
  EXPECT_EQ(inPlace.value_or(""), "") << "a full disk, saved in place";
}

// A print's document is made in a work folder under $TMPDIR named as the saves' own: the folder
// that a print killed outright left, with its partial document, is removed by a later start, and
// that of a print still running stays. The killed print is a child process that made its device
// and was killed; the start is another that sweeps as the program does at its start.
TEST_F(PrintWindowTest, AStartRemovesTheFolderOfAKilledPrintAndKeepsARunningOnes) {
  const std::string tmp = folder.file("tmp");
  std::filesystem::create_directory(tmp);
  struct RestoredTmpdir {
    const char* was = std::getenv("TMPDIR");
    const std::string value = was ? was : "";
    ~RestoredTmpdir() { was ? ::setenv("TMPDIR", value.c_str(), 1) : ::unsetenv("TMPDIR"); }
  } restored;
  ::setenv("TMPDIR", tmp.c_str(), 1);
  PageSetupState setup = thePageSetupDlg.m_setup;
  setup.outputFile = folder.file("page.pdf");
  const pid_t killed = ::fork();
  if (killed == 0) {
    std::unique_ptr<PrinterDevice> device = qtPrintHost()->createPrinter(setup);
    if (!device || !device->startDoc("page")) ::_exit(1);
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the print was not killed: " << status;
  std::unique_ptr<PrinterDevice> running = qtPrintHost()->createPrinter(setup);
  ASSERT_TRUE(running && running->startDoc("page"));
  const std::vector<std::string> both = viqtest::folderEntries(tmp);
  ASSERT_EQ(both.size(), 2u);
  for (const std::string& name : both) EXPECT_EQ(viqtest::folderEntries(tmp + "/" + name), std::vector<std::string>{"print.pdf"});
  const pid_t start = ::fork();
  if (start == 0) ::_exit(platform::removeStaleWorkFolders() == 1 ? 0 : 1);
  ASSERT_EQ(::waitpid(start, &status, 0), start);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the start removed another number of folders";
  const std::vector<std::string> left = viqtest::folderEntries(tmp);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind("viqsave-" + std::to_string(::getpid()) + "-", 0), 0u) << left[0];
  running->abortDoc();
  running.reset();
  EXPECT_TRUE(viqtest::folderEntries(tmp).empty());
}

// A print into a PDF file makes its document where every save makes its work folders: under
// $TMPDIR, else under /tmp, else under /var/tmp. With $TMPDIR naming a missing folder the PDF is
// written, and nothing of its document stays under /tmp. Where no temporary folder takes the
// document (/tmp and /var/tmp made read-only in a child process of a mount namespace of its own,
// where that is permitted), the print says what stopped each, as a save's refusal does, and does
// not start.
TEST_F(PrintWindowTest, APrintMakesItsDocumentUnderTmpWhereTmpdirIsMissing) {
  struct RestoredTmpdir {
    const char* was = std::getenv("TMPDIR");
    const std::string value = was ? was : "";
    ~RestoredTmpdir() { was ? ::setenv("TMPDIR", value.c_str(), 1) : ::unsetenv("TMPDIR"); }
  } restored;
  const std::string missing = folder.file("missing");
  ::setenv("TMPDIR", missing.c_str(), 1);
  auto ownWorkFolders = [] {
    std::vector<std::string> own;
    for (const std::string& name : viqtest::folderEntries("/tmp"))
      if (name.rfind("viqsave-" + std::to_string(::getpid()) + "-", 0) == 0) own.push_back(name);
    return own;
  };
  theSettings.printParams.printInterpolationMode = 0;
  w().SetCurrentOperation(4119, false);
  const std::string pdf = folder.file("page.pdf");
  thePageSetupDlg.m_setup.outputFile = pdf;
  {
    platform::testing::ScriptedUi ui;
    w().RunF2Operation();
  }
  EXPECT_EQ(pdfStart(pdf), "%PDF-");
  const std::vector<unsigned char> bytes = viqtest::readBytes(pdf);
  EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("%%EOF"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_TRUE(ownWorkFolders().empty());

  PageSetupState setup = thePageSetupDlg.m_setup;
  setup.outputFile = folder.file("refused.pdf");
  // Root may write anywhere: both disks are read-only.
  const auto readOnlyDisks = []() -> std::string {
    if (::mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return "/tmp stays writable";
    if (::mount("tmpfs", "/var/tmp", "tmpfs", MS_RDONLY, "size=65536") != 0) return "/var/tmp stays writable";
    return "";
  };
  const std::optional<std::string> report = viqtest::withSmallDisk("/tmp", 1 << 20, [&]() -> std::string {
    std::unique_ptr<PrinterDevice> device = qtPrintHost()->createPrinter(setup);
    if (!device) return "no printer";
    std::string said;
    if (device->startDoc("page")) said += "the document started; ";
    const std::string expected = "Problem writing the PDF file " + setup.outputFile +
                                 ": No place for the document while it is printed: TMPDIR " + missing +
                                 " is missing, /tmp is not writable, and /var/tmp is not writable. Set TMPDIR to a "
                                 "writable folder with room.";
    if (device->startProblem() != expected) said += "said \"" + device->startProblem() + "\"";
    return said;
  }, readOnlyDisks);
  if (!report) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  EXPECT_EQ(*report, "");
}

// A print into a PDF file passes over a temporary folder that runs out of room while it makes
// the document ($TMPDIR a small disk, filled): the document goes on in the next place, in the
// order the saves try them, and the PDF is written whole. Where every place is full ($TMPDIR, and
// /tmp and /var/tmp as small disks too, in a mount namespace of the test's own, filled), the print
// says what stopped each, and the old PDF stays as it was.
TEST_F(PrintWindowTest, APrintPassesOverAFullTemporaryFolder) {
  struct RestoredTmpdir {
    const char* was = std::getenv("TMPDIR");
    const std::string value = was ? was : "";
    ~RestoredTmpdir() { was ? ::setenv("TMPDIR", value.c_str(), 1) : ::unsetenv("TMPDIR"); }
  } restored;
  const auto fill = [](const std::string& dir) {
    std::FILE* f = std::fopen((dir + "/filler").c_str(), "wb");
    const std::vector<char> block(4096, 'x');
    while (f && std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    if (f) std::fclose(f);
  };
  theSettings.printParams.printInterpolationMode = 0;
  w().SetCurrentOperation(4119, false);
  const std::string small = folder.file("small"), pdf = folder.file("page.pdf");
  std::filesystem::create_directory(small);
  thePageSetupDlg.m_setup.outputFile = pdf;
  // Small disks at /tmp and /var/tmp, with room for the document until they are filled, mounted
  // while the test's process may still mount. The test's folder, which may lie under /tmp, stays
  // where it is over them.
  const auto smallTmp = [&]() -> std::string {
    const std::string top = folder.path().substr(0, folder.path().size() - 1);
    const int kept = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string place : {"/tmp", "/var/tmp"}) {
      if (::mount("tmpfs", place.c_str(), "tmpfs", 0, "size=8m") != 0) return "cannot mount a disk at " + place;
      if (top.rfind(place + "/", 0) == 0) {
        std::filesystem::create_directories(top);
        if (::mount(("/proc/self/fd/" + std::to_string(kept)).c_str(), top.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
          return "cannot keep the test's folder";
      }
    }
    return "";
  };
  const std::optional<std::string> report = viqtest::withSmallDisk(small, 64 * 1024, [&]() -> std::string {
    ::setenv("TMPDIR", small.c_str(), 1);
    fill(small);
    std::string r;
    {
      platform::testing::ScriptedUi ui;
      w().RunF2Operation();
      for (const std::string& said : ui.messages()) r += "said \"" + said + "\"; ";
    }
    const std::vector<unsigned char> bytes = viqtest::readBytes(pdf);
    if (pdfStart(pdf) != "%PDF-" || std::string(bytes.begin(), bytes.end()).find("%%EOF") == std::string::npos)
      r += "no whole PDF; ";
    if (viqtest::folderEntries(small) != std::vector<std::string>{"filler"}) r += "the document stayed in $TMPDIR; ";
    for (const std::string place : {"/tmp", "/var/tmp"}) fill(place);
    const std::vector<unsigned char> old = {'o', 'l', 'd'};
    viqtest::writeBytes(pdf, old);
    {
      platform::testing::ScriptedUi ui;
      ui.expectMessageCaption(platform::kProgramName);
      w().RunF2Operation();
      const std::string expected = "Problem writing the PDF file " + pdf +
                                   ": No place for the document while it is printed: TMPDIR " + small +
                                   " is full, /tmp is full, and /var/tmp is full. Set TMPDIR to a writable folder with room.";
      if (ui.messages() != std::vector<std::string>{expected}) r += "not said: \"" + expected + "\"; ";
    }
    if (viqtest::readBytes(pdf) != old) r += "the old PDF changed; ";
    for (const std::string& place : {small, std::string("/tmp"), std::string("/var/tmp")})
      for (const std::string& name : viqtest::folderEntries(place))
        if (name.rfind("viqsave-", 0) == 0) r += "a document stayed in " + place + "; ";
    return r;
  }, smallTmp);
  if (!report) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  EXPECT_EQ(*report, "");
}

// The pages of a PDF file as poppler draws them at 20 dots per inch, in their order; none when
// pdftoppm (poppler-utils) fails or is missing.
std::vector<QImage> pagesOf(const std::string& pdf, const std::string& prefix) {
  std::vector<QImage> pages;
  if (std::system(("pdftoppm -r 20 '" + pdf + "' '" + prefix + "' 2>/dev/null").c_str()) != 0) return pages;
  for (int k = 1;; ++k) {
    QImage page(QString::fromStdString(prefix + "-" + std::to_string(k) + ".ppm"));
    if (page.isNull()) return pages;
    pages.push_back(page);
  }
}

// A batch whose F2 operation prints into a PDF file makes one document with a page for each
// file in the batch's order, each page the file's picture; a batch stopped early (Escape, a file
// that does not open) keeps the pages printed so far, and a file whose print Ctrl+Break stops
// adds no page between the others'. A print outside a batch is one page, and a batch's document
// that cannot be saved says so once and leaves the old PDF as it was.
TEST_F(PrintWindowTest, ABatchPrintedIntoAPdfFileHasAPageForEachFile) {
  if (std::system("command -v pdftoppm >/dev/null 2>&1") != 0) FAIL() << "pdftoppm is missing (scripts/install-deps installs poppler-utils)";
  runInWorker = false;
  platform::clearKeyLatches();
  theSettings.printParams.printInterpolationMode = 0;
  w().SetCurrentOperation(4119, false);
  const QColor colours[3] = {QColor(200, 30, 60), QColor(20, 170, 40), QColor(30, 60, 200)};
  std::vector<std::string> files;
  for (int k = 0; k < 3; ++k) {
    layer l(3, 2, 16 | 7);
    l.planes[0].fill(colours[k].red());
    l.planes[1].fill(colours[k].green());
    l.planes[2].fill(colours[k].blue());
    files.push_back(folder.file(std::string(1, static_cast<char>('a' + k)) + ".png"));
    ASSERT_EQ(WritePngImage(l, files.back(), 8, 6), nullptr);
  }
  // On a Letter page between margins of an inch, a 3 x 2 picture fills the 6.5 inches' width
  // from the top margin: its middle lies 4.25 inches from the left and 1 + 6.5 / 3 from the top.
  const QPoint middle(85, 63);
  // The colours of the pages' pictures, and "" when they are those expected.
  auto check = [&](const std::string& pdf, const std::vector<int>& expected) {
    const std::vector<QImage> pages = pagesOf(pdf, pdf + ".page");
    std::string report;
    if (pages.size() != expected.size()) report += std::to_string(pages.size()) + " pages; ";
    for (std::size_t k = 0; k < std::min(pages.size(), expected.size()); ++k) {
      const QColor shown = pages[k].pixelColor(middle), want = colours[expected[k]];
      if (std::abs(shown.red() - want.red()) > 3 || std::abs(shown.green() - want.green()) > 3 ||
          std::abs(shown.blue() - want.blue()) > 3) {
        report += "page " + std::to_string(k + 1) + " shows " + shown.name().toStdString() + "; ";
      }
    }
    return report;
  };
  struct Case {
    const char* what;
    bool escape;
    bool lastMissing;
    int stopped;  // the file whose print Ctrl+Break stops while it resizes; -1: none
    std::vector<int> pages;
  } cases[] = {
      {"three files", false, false, -1, {0, 1, 2}},
      {"Escape during the first file", true, false, -1, {0}},
      {"Ctrl+Break during the second print", false, false, 1, {0, 2}},
      {"the third file missing", false, true, -1, {0, 1}},
  };
  for (const Case& c : cases) {
    const std::string pdf = folder.file(std::string(c.what) + ".pdf");
    thePageSetupDlg.m_setup.outputFile = pdf;
    std::vector<std::string> chosen = files;
    if (c.lastMissing) chosen[2] = folder.file("gone.png");
    platform::testing::ScriptedUi ui;
    ui.expectFile().chooseAll(chosen);
    if (c.lastMissing) ui.expectMessage("File Doesn't Exist");
    if (c.escape) platform::pressEscape();
    // Ctrl+Break is seen once, by the resize of that file's print to the printed size.
    std::atomic<bool> broke{false};
    if (c.stopped >= 0) {
      theSettings.printParams.printInterpolationMode = 1;
      SetCancelTest([&] { return w().m_path == chosen[c.stopped] && !broke.exchange(true); });
    }
    w().OnBatchOperation();
    SetCancelTest(nullptr);
    theSettings.printParams.printInterpolationMode = 0;
    EXPECT_TRUE(ui.done()) << c.what;
    EXPECT_EQ(broke, c.stopped >= 0) << c.what;
    EXPECT_EQ(check(pdf, c.pages), "") << c.what;
    platform::clearKeyLatches();
    batchMode = false;
  }
  // A print of the window outside a batch: one page of its picture, the second file's, where
  // the last batch stopped.
  const std::string single = folder.file("single.pdf");
  thePageSetupDlg.m_setup.outputFile = single;
  w().RunF2Operation();
  EXPECT_EQ(check(single, {1}), "");

  // Under a limit on the size of files that one page's document fits, the batch's document of
  // three cannot be saved: one message, and the old PDF stays.
  const std::string pdf = folder.file("limited.pdf");
  const std::vector<unsigned char> old = {'o', 'l', 'd'};
  viqtest::writeBytes(pdf, old);
  thePageSetupDlg.m_setup.outputFile = pdf;
  {
    viqtest::FileSizeLimit disk(std::filesystem::file_size(single));
    platform::testing::ScriptedUi ui;
    ui.expectFile().chooseAll(files);
    ui.expectMessage("Problem writing the PDF file " + pdf + ": " + std::strerror(EFBIG) + ".");
    w().OnBatchOperation();
    EXPECT_TRUE(ui.done());
  }
  EXPECT_EQ(viqtest::readBytes(pdf), old);
}

}  // namespace
