#pragma once
// Printing the window's picture on one page and the page-setup dialog with its preview. The
// fitting rule is shared by the printed page and the preview; the printer and the dialog's
// widgets are the platform's (a PrintHost), so the logic here is Qt-free.

#include <memory>
#include <string>

#include "platform/api/surface24.h"

class CImageWnd;
class PaintTarget;
struct settings;

// The printer, paper and margins chosen in the page-setup dialog; sizes in thousandths of an
// inch. They carry over from one print to the next.
struct PageSetupState {
  std::string printer;     // the printer's name; empty: the system's default printer
  std::string outputFile;  // a PDF file printed into instead of a printer; empty: none
  int paperWidth = 8500, paperHeight = 11000;
  int marginLeft = 1000, marginTop = 1000, marginRight = 1000, marginBottom = 1000;
};

// The printer device context of one print. Coordinates are device pixels from the corner of
// the printable area.
class PrinterDevice {
 public:
  virtual ~PrinterDevice() = default;
  virtual int dpiX() const = 0;
  virtual int dpiY() const = 0;
  // The device's unprintable margins, thousandths of an inch.
  virtual int minMarginLeft() const = 0;
  virtual int minMarginTop() const = 0;
  virtual bool startDoc(const std::string& name) = 0;
  // Why the document cannot start, as its message, where the device knows (a PDF file whose
  // document has no place to be made); empty otherwise.
  virtual std::string startProblem() const { return {}; }
  virtual bool startPage() = 0;
  virtual void endPage() = 0;
  virtual void endDoc() = 0;
  // Abandons the document: the printer receives no page.
  virtual void abortDoc() = 0;
  // The whole surface into the rectangle: stretched smoothly (halftone) or pixel for pixel.
  virtual void draw(const platform::Surface24& image, int x, int y, int width, int height, bool halftone) = 0;
};

class CPreviewPageSetupDlg;

// The platform's printing: the modal page-setup dialog and the printer of a page setup.
class PrintHost {
 public:
  virtual ~PrintHost() = default;
  // 1 when the user confirms (the dialog's state then holds the choice).
  virtual int runPageSetup(CPreviewPageSetupDlg& dialog) = 0;
  // The printer of the chosen setup; null when there is none.
  virtual std::unique_ptr<PrinterDevice> createPrinter(const PageSetupState& setup) = 0;
};

// Installs the print host (null: none; the dialog then cancels and no printer exists).
PrintHost* SetPrintHost(PrintHost* host);

struct PrintRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PrintRect&) const = default;
};

// A w x h picture in the box (x, y, W, H), as large as the box allows with its aspect ratio
// kept (the ratios compared in single precision): height-limited it fills the box's height and
// is centred horizontally with hCenter; otherwise it fills the width and is centred vertically
// with vCenter. Sizes truncate.
PrintRect FitPicture(int x, int y, int W, int H, int w, int h, bool hCenter, bool vCenter);

// The printed picture in device pixels: the box between the margins (its corner counted from
// the device's minimum margins) at the resolution dpiX x dpiY, the picture fitted into it.
PrintRect PrintedRect(const PageSetupState& page, int minMarginLeft, int minMarginTop, int dpiX, int dpiY, int w,
                      int h, bool hCenter, bool vCenter);

// The previewed picture on a sample page drawn in the rectangle (a, b, rw, rh): the margins
// scaled with the paper, the picture fitted between them.
PrintRect PreviewRect(const PageSetupState& page, int a, int b, int rw, int rh, int w, int h, bool hCenter,
                      bool vCenter);

// The page-setup dialog with a preview of the picture on its sample page. One object lives
// for the program, so the chosen printer, paper and margins carry over.
class CPreviewPageSetupDlg {
 public:
  // Stores the window, its top display image and the settings record, then runs the dialog
  // modally; 1 when confirmed.
  int DoModalFor(CImageWnd* window);
  // Draws the preview into the sample page (a, b, rw, rh); 0 when no window is set (the
  // dialog then draws its default sample).
  int OnDrawPage(PaintTarget& dc, int a, int b, int rw, int rh) const;

  CImageWnd* m_pWnd = nullptr;
  const platform::Surface24* m_pDisplay = nullptr;
  settings* m_pSettings = nullptr;
  PageSetupState m_setup;
};

extern CPreviewPageSetupDlg thePageSetupDlg;

// While it lives, the prints of its window go into one document, a page for each print in the
// order they come, and the document ends when it goes: a batch's prints are one printer job, or
// one PDF file with a page for each file. A print that does not finish (a resize cancelled, a
// bitmap that cannot be made) adds no page. The pages printed so far make the document however
// the series ends; with none, nothing is printed and a PDF file stays as it was.
class PrintSeries {
 public:
  explicit PrintSeries(CImageWnd& window);
  ~PrintSeries();
  PrintSeries(const PrintSeries&) = delete;
  PrintSeries& operator=(const PrintSeries&) = delete;

  struct Document;

 private:
  std::unique_ptr<Document> document_;
};

inline constexpr const char* kPrintDocumentName = "CDC::StartDoc() Code Fragment";
