// Print Image: the window's top display image on one page, fitted between the margins with its
// aspect ratio kept, stretched by the printer or first resized here to the printed size; with
// Ctrl a report of the printer's resolution and the optimum picture size. The page-setup
// dialog's preview uses the same fitting rule.

#include "app/printing.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "app/commandroad.h"
#include "app/imagewnd.h"
#include "app/mainframe.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "image/bitmap24.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "platform/api/ui.h"
#include "platform/api/uithread.h"

CPreviewPageSetupDlg thePageSetupDlg;

namespace {

constexpr int kPrintImage = 4119;
constexpr int kNoOperation = 4020;

PrintHost* printHost = nullptr;

const ViewCommand kPrintCommands[] = {
    {4119, &CImageWnd::OnPrintImage, nullptr},
    {4124, &CImageWnd::OnPrintKey, nullptr},
};

int clampToInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// Thousandths of an inch at a resolution, truncated.
int toDevice(std::int64_t thousandths, int dpi) { return clampToInt(thousandths * dpi / 1000); }

// The picture drawn on the page: the document is abandoned unless it was finished, and a top
// layer parked in a file comes back, however the print ends.
class PrintJob {
 public:
  PrintJob(CImageWnd& w, PrinterDevice& dc) : w_(w), dc_(dc) {}
  ~PrintJob() {
    if (started_ && !finished_) dc_.abortDoc();
    if (parked_) {
      w_.m_top->readFdib(parkedName_, true);
      layer::deleteFdibFile(parkedName_);
    }
  }
  PrintJob(const PrintJob&) = delete;
  PrintJob& operator=(const PrintJob&) = delete;

  void print(const PrintRect& r) {
    if (!dc_.startDoc(kPrintDocumentName)) {
      const std::string problem = dc_.startProblem();
      platform::messageBox(problem.empty() ? "Printer wouldn't initalize" : problem);
      return;
    }
    started_ = true;
    if (!dc_.startPage()) {
      platform::messageBox("Could not start page");
      return;
    }
    const printparams& pp = theSettings.printParams;
    platform::Surface24& display = *w_.m_topDisplay;
    if (pp.printInterpolationMode == 0) {
      dc_.draw(display, r.x, r.y, r.width, r.height, true);
      finish();
      return;
    }
    park();
    platform::Surface24 dib;
    if (!dib.create(r.width, r.height)) {
      platform::ui().message(kFailedToCreateBitmap, platform::kProgramName, platform::Icon::Error);
      return;
    }
    const bitmap24 source(display.topRow(), display.width(), display.height());
    bitmap24 out(dib.topRow(), r.width, r.height);
    if (resize(out, source, r)) return;
    if (theMainFrame && theMainFrame->host()) {
      platform::onUi([] { theMainFrame->host()->setPaneText(5, ""); });
    }
    dc_.draw(dib, r.x, r.y, r.width, r.height, false);
    finish();
  }

 private:
  void finish() {
    dc_.endPage();
    dc_.endDoc();
    finished_ = true;
  }

  // The float planes wait in a file while the print-size bitmap exists; when the file cannot be
  // written they stay in memory.
  void park() {
    layer& top = *w_.m_top;
    if (top.count <= 0) return;
    if (top.writeFdib(parkedName_, true, platform::Durability::scratch)) {
      platform::messageBox("Problem writing TEMP.FDIB!");
      return;
    }
    top.clear(true);
    parked_ = true;
  }

  // True when Ctrl+Break cancelled it.
  static bool resize(bitmap24& out, const bitmap24& source, const PrintRect& r) {
    const printparams& pp = theSettings.printParams;
    matrix wx, wy;
    if (pp.printInterpolationMode == 2) {
      const int order = std::clamp(pp.printLanczosOrder, 1, 64);
      wx.lanczosWeightsForSize(order, source.width, r.width, 0);
      wy.lanczosWeightsForSize(order, source.height, r.height, 0);
      return out.resampleSeparable(source, wx, wy, true, true);
    }
    if (r.width <= source.width) {
      wx.lanczosWeightsForSize(3, source.width, r.width, 0);
      wy.lanczosWeightsForSize(3, source.height, r.height, 0);
      return out.resampleSeparable(source, wx, wy, true, true);
    }
    StartProgress(static_cast<float>(r.height));
    return out.resizeTriangulation(source, 0, 0, false);
  }

  CImageWnd& w_;
  PrinterDevice& dc_;
  bool started_ = false, finished_ = false, parked_ = false;
  // The print's own file: a window's parked picture (an open curve editor's) is not touched.
  const std::string parkedName_ = NewParkedImageName();
};

}  // namespace

// The document of a print series: the printer is made at the series' first print, and its
// document starts with the first page.
struct PrintSeries::Document {
  CImageWnd* window = nullptr;
  std::unique_ptr<PrinterDevice> device;
  bool started = false;
  int pages = 0;
};

namespace {

// The series under way, if any.
PrintSeries::Document* series = nullptr;

// One print's view of the series' printer: its page goes into the series' document, which it
// starts when it is the first, and which the series ends.
class SeriesPage : public PrinterDevice {
 public:
  explicit SeriesPage(PrintSeries::Document& d) : d_(d), dc_(*d.device) {}
  int dpiX() const override { return dc_.dpiX(); }
  int dpiY() const override { return dc_.dpiY(); }
  int minMarginLeft() const override { return dc_.minMarginLeft(); }
  int minMarginTop() const override { return dc_.minMarginTop(); }
  bool startDoc(const std::string& name) override {
    if (!d_.started) d_.started = dc_.startDoc(name);
    return d_.started;
  }
  std::string startProblem() const override { return dc_.startProblem(); }
  bool startPage() override { return dc_.startPage(); }
  void endPage() override {
    dc_.endPage();
    ++d_.pages;
  }
  void endDoc() override {}
  // A page left unfinished adds nothing: the document goes on with the next print.
  void abortDoc() override {}
  void draw(const platform::Surface24& image, int x, int y, int width, int height, bool halftone) override {
    dc_.draw(image, x, y, width, height, halftone);
  }

 private:
  PrintSeries::Document& d_;
  PrinterDevice& dc_;
};

// The printer of one print of the window: a page of the series under way in that window, or a
// printer of its own.
std::unique_ptr<PrinterDevice> printerFor(const CImageWnd* window) {
  if (series && series->window == window) {
    if (!series->device && printHost) series->device = printHost->createPrinter(thePageSetupDlg.m_setup);
    return series->device ? std::make_unique<SeriesPage>(*series) : nullptr;
  }
  return printHost ? printHost->createPrinter(thePageSetupDlg.m_setup) : nullptr;
}

}  // namespace

PrintSeries::PrintSeries(CImageWnd& window) {
  if (series) return;
  document_ = std::make_unique<Document>();
  document_->window = &window;
  series = document_.get();
}

PrintSeries::~PrintSeries() {
  if (!document_) return;
  series = nullptr;
  if (!document_->device || !document_->started) return;
  if (document_->pages > 0) {
    document_->device->endDoc();
  } else {
    document_->device->abortDoc();
  }
}

std::span<const ViewCommand> PrintCommands() { return kPrintCommands; }

PrintHost* SetPrintHost(PrintHost* host) {
  PrintHost* previous = printHost;
  printHost = host;
  return previous;
}

// ---- geometry ----

PrintRect FitPicture(int x, int y, int W, int H, int w, int h, bool hCenter, bool vCenter) {
  PrintRect r{x, y, std::max(W, 0), std::max(H, 0)};
  if (w <= 0 || h <= 0) return r;
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  // The fitted side never exceeds the box's, so it stays within int.
  if (static_cast<float>(r.height) / fh < static_cast<float>(r.width) / fw) {
    const int width = std::min(r.width, static_cast<int>(std::min(static_cast<float>(r.height) * (fw / fh), 2e9f)));
    if (hCenter) r.x = clampToInt(static_cast<std::int64_t>(r.x) + (r.width - width) / 2);
    r.width = width;
  } else {
    const int height = std::min(r.height, static_cast<int>(std::min(static_cast<float>(r.width) * (fh / fw), 2e9f)));
    if (vCenter) r.y = clampToInt(static_cast<std::int64_t>(r.y) + (r.height - height) / 2);
    r.height = height;
  }
  return r;
}

PrintRect PrintedRect(const PageSetupState& page, int minMarginLeft, int minMarginTop, int dpiX, int dpiY, int w,
                      int h, bool hCenter, bool vCenter) {
  const std::int64_t printableW = static_cast<std::int64_t>(page.paperWidth) - page.marginRight - page.marginLeft;
  const std::int64_t printableH = static_cast<std::int64_t>(page.paperHeight) - page.marginBottom - page.marginTop;
  return FitPicture(toDevice(static_cast<std::int64_t>(page.marginLeft) - minMarginLeft, dpiX),
                    toDevice(static_cast<std::int64_t>(page.marginTop) - minMarginTop, dpiY),
                    toDevice(printableW, dpiX), toDevice(printableH, dpiY), w, h, hCenter, vCenter);
}

PrintRect PreviewRect(const PageSetupState& page, int a, int b, int rw, int rh, int w, int h, bool hCenter,
                      bool vCenter) {
  if (page.paperWidth <= 0 || page.paperHeight <= 0) return {a, b, 0, 0};
  const float fx = static_cast<float>(rw) / static_cast<float>(page.paperWidth);
  const float fy = static_cast<float>(rh) / static_cast<float>(page.paperHeight);
  const int g = static_cast<int>(fx * static_cast<float>(page.marginLeft));
  const int t = static_cast<int>(fy * static_cast<float>(page.marginTop));
  const int d = rw - static_cast<int>(fx * static_cast<float>(page.marginRight)) - g;
  const int m = rh - static_cast<int>(fy * static_cast<float>(page.marginBottom)) - t;
  return FitPicture(a + g, b + t, d, m, w, h, hCenter, vCenter);
}

// ---- the page-setup dialog ----

int CPreviewPageSetupDlg::DoModalFor(CImageWnd* window) {
  m_pWnd = window;
  m_pDisplay = window ? window->m_topDisplay : nullptr;
  m_pSettings = &theSettings;
  const int result = platform::onUi([this] { return printHost ? printHost->runPageSetup(*this) : 2; });
  // The window may close before the next print.
  m_pWnd = nullptr;
  m_pDisplay = nullptr;
  return result;
}

int CPreviewPageSetupDlg::OnDrawPage(PaintTarget& dc, int a, int b, int rw, int rh) const {
  if (!m_pWnd || !m_pDisplay || m_pDisplay->isNull()) return 0;
  const printparams& pp = (m_pSettings ? *m_pSettings : theSettings).printParams;
  const PrintRect r = PreviewRect(m_setup, a, b, rw, rh, m_pDisplay->width(), m_pDisplay->height(),
                                  pp.horizontalCentering != 0, pp.verticalCentering != 0);
  dc.stretch(*m_pDisplay, r.x, r.y, r.width, r.height, false);
  return 1;
}

// ---- the commands ----

void CImageWnd::OnPrintKey() {
  if (m_topDisplay->isNull()) return;
  ctrlAssign = false;
  OnPrintImage();
}

void CImageWnd::OnPrintImage() {
  if (m_topDisplay->isNull()) return;
  const bool ctrl = ctrlAssign;
  ctrlAssign = false;
  if (ctrl) SetCurrentOperation(kPrintImage, true);
  if (ctrl || !(f2Running || f3Running)) {
    if (QueryParameters(94, 1, 0) != 1 || thePageSetupDlg.DoModalFor(this) != 1) {
      if (ctrl) SetCurrentOperation(kNoOperation, true);
      return;
    }
  }
  std::unique_ptr<PrinterDevice> dc = printerFor(this);
  if (!dc) {
    platform::messageBox("Printer wouldn't initalize");
    return;
  }
  const printparams& pp = theSettings.printParams;
  const int dpiX = pp.autoDetermineResolution ? dc->dpiX() : pp.horizontalResolution;
  const int dpiY = pp.autoDetermineResolution ? dc->dpiY() : pp.verticalResolution;
  const platform::Surface24& display = *m_topDisplay;
  const int w = display.width(), h = display.height();
  const PrintRect r = PrintedRect(thePageSetupDlg.m_setup, dc->minMarginLeft(), dc->minMarginTop(), dpiX, dpiY, w, h,
                                  pp.horizontalCentering != 0, pp.verticalCentering != 0);
  if (ctrl) {
    platform::messageBox(FormatText(
        "Horizontal Resolution = %d dpi, Vertical Resolution = %d dpi\n\n\tOptimum Dimensions:\n\nWidth = %d "
        "pixels, Height = %d pixels\n\n\tOptimum Scale:\n\nHorizontal = %f, Vertical = %f",
        dpiX, dpiY, r.width, r.height, static_cast<double>(static_cast<float>(r.width) / static_cast<float>(w)),
        static_cast<double>(static_cast<float>(r.height) / static_cast<float>(h))));
    return;
  }
  // While a program is recorded the step is kept and nothing is printed.
  if (recording) return;
  busyscope scope(&m_startClock, nullptr);
  RepaintNow();
  {
    PrintJob job(*this, *dc);
    job.print(r);
  }
  ReportElapsedTime(true);
  UpdateMenuAndStatus();
}
