// Print Image with a recording printer: the fit-on-page geometry of the page and the preview,
// the Ctrl report, the query and page-setup dialog from the menu and none as F2, recording,
// the three interpolation modes with the parked layer, and each failure with its text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/printing.h"
#include "image/imagefiles.h"
#include "numeric/programfiles.h"
#include "platform/testing/scripted_ui.h"
#include "tests/app/child_fixture.h"
#include "tests/support/full_disk.h"

namespace {

using platform::testing::ScriptedUi;

TEST(PrintGeometry, FitsThePictureBetweenTheMargins) {
  // Letter paper, one-inch margins, a quarter inch unprintable, 100 dpi: the box is 650 x 900
  // device pixels at (75, 75).
  const PageSetupState letter;
  struct Case {
    int w, h;
    bool hCenter, vCenter;
    int dpiX, dpiY;
    PrintRect expected;
  } cases[] = {
      // A square on a portrait page fills the width; only vertical centring moves it.
      {100, 100, false, false, 100, 100, {75, 75, 650, 650}},
      {100, 100, true, false, 100, 100, {75, 75, 650, 650}},
      {100, 100, false, true, 100, 100, {75, 200, 650, 650}},
      {300, 100, false, true, 100, 100, {75, 417, 650, 216}},
      // A tall picture fills the height and is centred horizontally.
      {100, 400, true, true, 100, 100, {287, 75, 225, 900}},
      {100, 400, false, true, 100, 100, {75, 75, 225, 900}},
      // Each axis at its own resolution.
      {100, 100, true, true, 600, 300, {1050, 225, 2700, 2700}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrintedRect(letter, 250, 250, c.dpiX, c.dpiY, c.w, c.h, c.hCenter, c.vCenter), c.expected)
        << c.w << " x " << c.h << " " << c.hCenter << c.vCenter;
  }
  // Absurd resolutions stay within the int range.
  const PrintRect huge = PrintedRect(letter, 0, 0, 2000000000, 2000000000, 3, 2, true, true);
  EXPECT_GE(huge.width, 0);
  EXPECT_GE(huge.height, 0);
}

TEST(PrintGeometry, PreviewFollowsTheSameRule) {
  // Paper of 8192 x 10240 with margins of 1024 on a sample page of 128 x 160 pixels at (10, 20):
  // margins of 16 pixels, a 96 x 128 box at (26, 36).
  PageSetupState page;
  page.paperWidth = 8192;
  page.paperHeight = 10240;
  page.marginLeft = page.marginTop = page.marginRight = page.marginBottom = 1024;
  EXPECT_EQ(PreviewRect(page, 10, 20, 128, 160, 100, 400, true, false), (PrintRect{58, 36, 32, 128}));
  EXPECT_EQ(PreviewRect(page, 10, 20, 128, 160, 100, 400, false, false), (PrintRect{26, 36, 32, 128}));
  EXPECT_EQ(PreviewRect(page, 10, 20, 128, 160, 100, 100, false, true), (PrintRect{26, 52, 96, 96}));
  // Centred horizontally in the preview, centred horizontally on the printed page.
  const PrintRect printed = PrintedRect(PageSetupState(), 250, 250, 100, 100, 100, 400, true, false);
  const int left = printed.x - 75, right = 650 - printed.width - left;
  EXPECT_LE(std::abs(left - right), 1);
}

// A printer that records what it is asked to do.
class RecordingPrinter : public PrinterDevice {
 public:
  std::vector<std::string>& log;
  std::vector<int>& middle;  // the colour drawn in the middle, R, G, B
  const CImageWnd& window;
  bool docFails = false, pageFails = false;
  std::string problem;  // why the document cannot start, where the printer says
  RecordingPrinter(std::vector<std::string>& l, std::vector<int>& m, const CImageWnd& w) : log(l), middle(m), window(w) {}
  int dpiX() const override { return 100; }
  int dpiY() const override { return 100; }
  int minMarginLeft() const override { return 250; }
  int minMarginTop() const override { return 250; }
  bool startDoc(const std::string& name) override {
    log.push_back("doc " + name);
    return !docFails;
  }
  std::string startProblem() const override { return problem; }
  bool startPage() override {
    log.push_back("page");
    return !pageFails;
  }
  void endPage() override { log.push_back("end page"); }
  void endDoc() override { log.push_back("end doc"); }
  void abortDoc() override { log.push_back("abort"); }
  void draw(const platform::Surface24& s, int x, int y, int w, int h, bool halftone) override {
    log.push_back(FormatText("draw %dx%d at %d,%d %dx%d %s%s", s.width(), s.height(), x, y, w, h,
                             halftone ? "halftone" : "1:1", window.m_top->count > 0 ? "" : " (parked)"));
    // The middle pixel, B, G, R.
    const std::uint8_t* p = s.row(s.height() / 2) + 3 * (s.width() / 2);
    middle = {p[2], p[1], p[0]};
  }
};

class FakePrintHost : public PrintHost {
 public:
  std::vector<std::string> log;
  const CImageWnd* window = nullptr;
  int setupAnswer = 1;
  bool noPrinter = false, docFails = false, pageFails = false;
  std::string problem;
  int runPageSetup(CPreviewPageSetupDlg& d) override {
    log.push_back(d.m_pWnd == window && d.m_pDisplay == window->m_topDisplay ? "setup" : "setup without window");
    return setupAnswer;
  }
  std::unique_ptr<PrinterDevice> createPrinter(const PageSetupState&) override {
    if (noPrinter) return nullptr;
    auto p = std::make_unique<RecordingPrinter>(log, middle, *window);
    p->docFails = docFails;
    p->pageFails = pageFails;
    p->problem = problem;
    return p;
  }
  std::vector<int> middle;
};

class PrintTest : public viqtest::ChildFixture {
 protected:
  void SetUp() override {
    ChildFixture::SetUp();
    runInWorker = false;
    theSettings.autoQuery = 0;
    theSettings.printParams.printInterpolationMode = 0;
    thePageSetupDlg = CPreviewPageSetupDlg();
    host.window = &w();
    previous = SetPrintHost(&host);
    viqtest::SetPicture(w(), 3, 2);
    w().SetCurrentOperation(4020, false);
  }
  void TearDown() override {
    SetPrintHost(previous);
    platform::Surface24::setAllocationLimit(0);
    ChildFixture::TearDown();
  }
  // A flat 40 x 30 picture of colour (20, 120, 220).
  void flatPicture() {
    w().m_topLayer = layer(40, 30, 16 | 7);
    w().m_topLayer.planes[0].fill(20);
    w().m_topLayer.planes[1].fill(120);
    w().m_topLayer.planes[2].fill(220);
    ASSERT_TRUE(w().RefreshAfterOperation(false, false, false));
  }
  std::vector<std::string> printedAt(const std::string& draw) {
    return {"setup", "doc CDC::StartDoc() Code Fragment", "page", draw, "end page", "end doc"};
  }

  // Two prints of the 3 x 2 picture by the printer, no page setup before either.
  std::vector<std::string> printedTwiceWithoutDialog() {
    std::vector<std::string> once = printedAt("draw 3x2 at 75,75 650x433 halftone");
    once.erase(once.begin());
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    return twice;
  }

  FakePrintHost host;
  PrintHost* previous = nullptr;
};

TEST_F(PrintTest, CtrlReportsResolutionAndOptimumSizeAndLeavesPrintAsF2) {
  ctrlAssign = true;
  ScriptedUi ui;
  ui.expectMessage(
      "Horizontal Resolution = 100 dpi, Vertical Resolution = 100 dpi\n\n\tOptimum Dimensions:\n\nWidth = 650 "
      "pixels, Height = 433 pixels\n\n\tOptimum Scale:\n\nHorizontal = 216.666672, Vertical = 216.500000");
  ASSERT_TRUE(run(4119));
  EXPECT_EQ(w().m_f2Operation, 4119);
  EXPECT_EQ(host.log, std::vector<std::string>{"setup"});
  // Settings' resolutions instead of the printer's.
  theSettings.printParams.autoDetermineResolution = 0;
  theSettings.printParams.horizontalResolution = 300;
  theSettings.printParams.verticalResolution = 200;
  ui.expectMessageCaption("Viqworks");
  ctrlAssign = true;
  run(4119);
  EXPECT_EQ(ui.messages().back().substr(0, 64), "Horizontal Resolution = 300 dpi, Vertical Resolution = 200 dpi\n\n");
}

TEST_F(PrintTest, CancellingTheQueryOrTheDialogWithCtrlLeavesNoOperation) {
  theSettings.autoQuery = 1;
  ScriptedUi ui;
  ui.expectProperties(94, 1).result(2);
  ctrlAssign = true;
  run(4119);
  EXPECT_EQ(w().m_f2Operation, 4020);
  EXPECT_TRUE(host.log.empty());
  ui.expectProperties(94, 1);
  host.setupAnswer = 2;
  ctrlAssign = true;
  run(4119);
  EXPECT_EQ(w().m_f2Operation, 4020);
  EXPECT_EQ(host.log, std::vector<std::string>{"setup"});
}

TEST_F(PrintTest, MenuAsksFirstAndF2PrintsWithoutDialogs) {
  theSettings.autoQuery = 1;
  {
    ScriptedUi ui;
    ui.expectProperties(94, 1);
    ASSERT_TRUE(run(4119));
  }
  EXPECT_EQ(host.log, printedAt("draw 3x2 at 75,75 650x433 halftone"));
  // As F2, and as a step of a program, no page and no dialog.
  host.log.clear();
  w().SetCurrentOperation(4119, false);
  w().RunF2Operation();
  program& p = theSettings.prog;
  p.setDefaults();
  p.stepCount = 1;
  p.commandIds[0] = 4119;
  ASSERT_TRUE(run(4121));
  EXPECT_EQ(host.log, printedTwiceWithoutDialog());
  // Ctrl+P prints rather than assigns.
  host.log.clear();
  theSettings.autoQuery = 0;
  ctrlAssign = true;
  ASSERT_TRUE(run(4124));
  EXPECT_EQ(host.log, printedAt("draw 3x2 at 75,75 650x433 halftone"));
}

TEST_F(PrintTest, RecordingKeepsTheStepAndPrintsNothing) {
  w().SetCurrentOperation(4119, false);
  ASSERT_TRUE(run(4120));
  w().RunF2Operation();
  EXPECT_EQ(theSettings.prog.stepCount, 1);
  EXPECT_EQ(theSettings.prog.commandIds[0], 4119);
  EXPECT_TRUE(host.log.empty());
  recording = false;
}

TEST_F(PrintTest, ResizedModesPrintTheLayerParkedMeanwhile) {
  flatPicture();
  const layer before = w().m_topLayer;
  struct Case {
    int mode, dpi;
    const char* draw;
  } cases[] = {
      // Lanczos-3 when shrinking, triangulation when enlarging, Lanczos of the set order.
      {1, 5, "draw 32x24 at 3,3 32x24 1:1 (parked)"},
      {1, 50, "draw 325x243 at 37,37 325x243 1:1 (parked)"},
      {2, 50, "draw 325x243 at 37,37 325x243 1:1 (parked)"},
  };
  theSettings.printParams.autoDetermineResolution = 0;
  theSettings.printParams.printLanczosOrder = 4;
  for (const Case& c : cases) {
    theSettings.printParams.printInterpolationMode = c.mode;
    theSettings.printParams.horizontalResolution = theSettings.printParams.verticalResolution = c.dpi;
    host.log.clear();
    ASSERT_TRUE(run(4119));
    EXPECT_EQ(host.log, printedAt(c.draw)) << c.mode << " " << c.dpi;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(host.middle[k], (std::vector<int>{20, 120, 220})[k], 1);
    EXPECT_EQ(w().m_topLayer.count, before.count);
    EXPECT_EQ(w().m_topLayer.planes[2].x[17], 220.0f);
    EXPECT_EQ(viqtest::folderEntries(folder.path()), std::vector<std::string>{}) << "a parked file is left";
  }
}

// The window's own parked picture (the picture without marks while Seam Carving's regions are
// drawn on the top layer) is still there, unchanged, after the window itself is printed with its
// top layer parked meanwhile.
TEST_F(PrintTest, APrintLeavesThePictureItsWindowParked) {
  flatPicture();
  layer clean(40, 30, 16 | 7);
  for (int c = 0; c < 3; ++c) clean.planes[c].fill(50.0f + c);
  ASSERT_FALSE(clean.writeFdib(w().m_parkedName, true));
  theSettings.printParams.printInterpolationMode = 1;
  theSettings.printParams.autoDetermineResolution = 0;
  theSettings.printParams.horizontalResolution = theSettings.printParams.verticalResolution = 5;
  ASSERT_TRUE(run(4119));
  EXPECT_EQ(host.log, printedAt("draw 32x24 at 3,3 32x24 1:1 (parked)"));
  EXPECT_EQ(w().m_topLayer.planes[1].x[5], 120.0f);
  layer parked;
  ASSERT_FALSE(parked.readFdib(w().m_parkedName, true)) << "the window's parked picture is gone";
  ASSERT_EQ(parked.count, clean.count);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(parked.planes[c].x[17], 50.0f + c) << "plane " << c;
}

TEST_F(PrintTest, FailuresShowTheirTextsAndPrintNothing) {
  flatPicture();
  const layer before = w().m_topLayer;
  theSettings.printParams.printInterpolationMode = 1;
  theSettings.printParams.autoDetermineResolution = 0;
  theSettings.printParams.horizontalResolution = theSettings.printParams.verticalResolution = 5;
  const std::string doc = "doc CDC::StartDoc() Code Fragment";
  struct Case {
    const char* what;
    const char* message;
    std::vector<std::string> log;
  } cases[] = {
      {"no printer", "Printer wouldn't initalize", {"setup"}},
      {"document", "Printer wouldn't initalize", {"setup", doc}},
      // A printer that says why its document cannot start: its text in the place of the usual one.
      {"document with a reason", "Problem writing the PDF file x.pdf: no place for it.", {"setup", doc}},
      {"page", "Could not start page", {"setup", doc, "page", "abort"}},
      {"bitmap", kFailedToCreateBitmap, {"setup", doc, "page", "abort"}},
      {"parking", "Problem writing TEMP.FDIB!", printedAt("draw 32x24 at 3,3 32x24 1:1")},
      {"cancel", nullptr, {"setup", doc, "page", "abort"}},
  };
  for (const Case& c : cases) {
    const std::string what = c.what;
    host.log.clear();
    host.noPrinter = what == "no printer";
    host.docFails = what == "document" || what == "document with a reason";
    host.problem = what == "document with a reason" ? "Problem writing the PDF file x.pdf: no place for it." : "";
    host.pageFails = what == "page";
    platform::Surface24::setAllocationLimit(what == "bitmap" ? 100 : 0);
    // A disk without room for the parked file.
    std::optional<viqtest::FileSizeLimit> full;
    if (what == "parking") full.emplace(0);
    viqtest::TestHooks hooks;
    if (what == "cancel") hooks.pressBreak();
    {
      ScriptedUi ui;
      if (c.message) ui.expectMessage(c.message);
      ASSERT_TRUE(run(4119)) << what;
    }
    EXPECT_EQ(host.log, c.log) << what;
    EXPECT_EQ(w().m_topLayer.count, before.count) << what;
    EXPECT_EQ(w().m_topLayer.planes[1].x[5], 120.0f) << what;
  }
}

// The batch's prints are one document with a page for each file.
TEST_F(PrintTest, BatchWhoseF2OperationPrintsPrintsEveryFileAndSavesNone) {
  std::vector<std::string> files;
  for (const char* name : {"a.png", "b.png"}) {
    files.push_back(folder.file(name));
    ASSERT_EQ(WritePngImage(w().m_topLayer, files.back(), 8, 6), nullptr);
  }
  w().SetCurrentOperation(4119, false);
  ScriptedUi ui;
  ui.expectFile().chooseAll(files);
  ASSERT_TRUE(run(4026));
  const std::vector<std::string> page = {"page", "draw 3x2 at 75,75 650x433 halftone", "end page"};
  std::vector<std::string> document = {"doc CDC::StartDoc() Code Fragment"};
  document.insert(document.end(), page.begin(), page.end());
  document.insert(document.end(), page.begin(), page.end());
  document.push_back("end doc");
  EXPECT_EQ(host.log, document);
  EXPECT_EQ(viqtest::folderEntries(folder.path()).size(), 2u);
}

}  // namespace
