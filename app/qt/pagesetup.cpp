#include "app/qt/pagesetup.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QVBoxLayout>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <filesystem>
#include <memory>

#include "app/imagewnd.h"
#include "app/qt/imageview.h"
#include "numeric/programfiles.h"
#include "platform/api/ui.h"
#include "platform/api/uithread.h"
#include "platform/core/files.h"
#include "platform/qt/qtplatform.h"

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The paper sizes offered, in thousandths of an inch.
struct Paper {
  const char* name;
  QPageSize::PageSizeId id;
};
constexpr Paper kPapers[] = {
    {"Letter", QPageSize::Letter}, {"Legal", QPageSize::Legal}, {"Tabloid", QPageSize::Tabloid},
    {"Executive", QPageSize::Executive}, {"A3", QPageSize::A3}, {"A4", QPageSize::A4},
    {"A5", QPageSize::A5}, {"B5", QPageSize::B5},
};

QSize thousandths(QPageSize::PageSizeId id) {
  QSizeF s = QPageSize(id).size(QPageSize::Inch);
  return QSize(static_cast<int>(std::lround(s.width() * 1000)), static_cast<int>(std::lround(s.height() * 1000)));
}

// Whether the printer could open the named file for writing: an existing file (links followed)
// that this process may write, or a new one in a folder that takes files. The document is made
// elsewhere first, so this is asked before the print starts.
bool canWrite(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return !S_ISDIR(st.st_mode) && ::access(path.c_str(), W_OK) == 0;
  if (errno != ENOENT) return false;
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return ::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0;
}

// The message of a PDF file that could not be saved: its name and the reason (none: the name alone).
std::string problemWriting(const std::string& path, const std::string& reason) {
  return platform::withReason("Problem writing the PDF file " + path, reason) + (reason.empty() ? "." : "");
}

// The file the PDF writer makes the document in: each write goes straight to the file, and the
// first that fails (a full disk, a limit on the size of files) keeps its reason, so that a
// document cut short is never taken for a whole one.
class DocumentFile : public QIODevice {
 public:
  ~DocumentFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // Makes the file (private to this user) and opens the device for writing.
  bool create(const std::string& path) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return fd_ >= 0 && open(QIODevice::WriteOnly | QIODevice::Unbuffered);
  }
  const std::string& path() const { return path_; }
  // The errno of the first write that failed; 0 when all went to the file.
  int error() const { return error_; }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* data, qint64 size) override {
    for (qint64 done = 0; done < size;) {
      const ssize_t n = ::write(fd_, data + done, static_cast<std::size_t>(size - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (!error_) error_ = n < 0 ? errno : EIO;
        return -1;
      }
      done += n;
    }
    return size;
  }

 private:
  std::string path_;
  int fd_ = -1;
  int error_ = 0;
};

// A private folder (mode 700) in which a PDF file's document is made, removed with what is in it
// when the object goes.
class DocumentFolder {
 public:
  DocumentFolder() = default;
  DocumentFolder(const DocumentFolder&) = delete;
  DocumentFolder& operator=(const DocumentFolder&) = delete;
  ~DocumentFolder() { remove(); }
  // Makes the folder from the pattern (mkdtemp's); false with errno when it cannot be made.
  bool make(const std::string& pattern) {
    std::string folder = pattern;
    if (!::mkdtemp(folder.data())) return false;
    path_ = folder;
    return true;
  }
  void remove() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    path_.clear();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The resolution of a document printed into a PDF file, as a high-resolution printer's.
constexpr int kPdfResolution = 1200;

// A printer or a PDF file as the device of one print; every call draws on the UI thread.
class QtPrinterDevice : public PrinterDevice {
 public:
  explicit QtPrinterDevice(const PageSetupState& setup) : printer_(QPrinter::HighResolution) {
    QPagedPaintDevice* device = &printer_;
    if (!setup.outputFile.empty()) {
      // The document is made in a file of a private folder; when it is finished and whole it is
      // saved over the named file as every file of the program is, so that an existing PDF stays
      // until the new one is complete and keeps its mode, owner and links.
      outputFile_ = setup.outputFile;
      // Under the first temporary folder that takes it, in the order every save tries them
      // ($TMPDIR, then /tmp), and named as the saves' work folders, so that a later start removes
      // a killed print's. Where none takes it, the print says what stopped each.
      std::vector<std::string> stopped;
      for (const std::string& pattern : platform::workFolderPatterns()) {
        int error = 0;
        if (!scratch_.make(pattern)) {
          error = errno;
        } else if (document_.create(scratch_.path() + "/print.pdf")) {
          break;
        } else {
          error = errno;
          scratch_.remove();
        }
        stopped.push_back(platform::temporaryFolderStopped(pattern.substr(0, pattern.rfind('/')), error));
      }
      if (document_.isOpen()) {
        pdf_ = std::make_unique<QPdfWriter>(&document_);
        pdf_->setResolution(kPdfResolution);
        device = pdf_.get();
      } else {
        startProblem_ = problemWriting(outputFile_, "No place for the document while it is printed: " + platform::listOf(stopped) +
                                                        ". Set TMPDIR to a writable folder with room");
      }
    } else if (!setup.printer.empty()) {
      printer_.setPrinterName(q(setup.printer));
    }
    device_ = device;
    const QPageSize size(QSizeF(setup.paperWidth / 1000.0, setup.paperHeight / 1000.0), QPageSize::Inch);
    device_->setPageLayout(QPageLayout(size, QPageLayout::Portrait, QMarginsF(), QPageLayout::Inch));
    // The painter's origin is the corner of the printable area, as on a printer's device
    // context: the layout's margins are the device's minimum margins.
    minimum_ = device_->pageLayout().minimumMargins();
    device_->setPageMargins(minimum_, QPageLayout::Inch);
  }
  int dpiX() const override { return pdf_ ? pdf_->resolution() : printer_.resolution(); }
  int dpiY() const override { return dpiX(); }
  int minMarginLeft() const override { return static_cast<int>(std::lround(minimum_.left() * 1000)); }
  int minMarginTop() const override { return static_cast<int>(std::lround(minimum_.top() * 1000)); }
  std::string startProblem() const override { return startProblem_; }
  bool startDoc(const std::string& name) override {
    if (!outputFile_.empty() && (!pdf_ || !canWrite(outputFile_))) return false;
    return platform::onUi([&] {
      if (pdf_) {
        pdf_->setTitle(q(name));
      } else {
        printer_.setDocName(q(name));
      }
      return painter_.begin(device_);
    });
  }
  // The document begins with its first page; a later page follows one that has a picture (a
  // page left empty takes the next picture).
  bool startPage() override {
    if (!painter_.isActive()) return false;
    if (!pageDrawn_) return true;
    pageDrawn_ = false;
    return platform::onUi([&] { return device_->newPage(); });
  }
  void endPage() override {}
  void endDoc() override {
    const bool ended = platform::onUi([&] { return painter_.end(); });
    if (!ended || outputFile_.empty()) return;
    // A document cut short is not saved; the named file stays as it was.
    const int error = document_.error();
    if (error) {
      platform::messageBox(problemWriting(outputFile_, std::strerror(error)));
      return;
    }
    const platform::SaveResult saved = platform::writeFileAtomically(outputFile_, [&](std::FILE* out) {
      std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(document_.path().c_str(), "rb"), std::fclose);
      if (!in) return false;
      char buffer[1 << 16];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0;)
        if (!platform::writeAll(out, buffer, n)) return false;
      return !std::ferror(in.get());
    });
    // The print is lost: say so, with the reason.
    if (!saved) platform::messageBox(problemWriting(outputFile_, saved.reason()));
  }
  // The document is abandoned: a printer receives no page, and a named file stays as it was (the
  // document's file goes with the private folder).
  void abortDoc() override {
    platform::onUi([&] {
      if (!pdf_) printer_.abort();
      if (painter_.isActive()) painter_.end();
    });
  }
  void draw(const platform::Surface24& image, int x, int y, int width, int height, bool halftone) override {
    platform::onUi([&] { platform::drawSurface(painter_, image, QRect(x, y, width, height), halftone); });
    pageDrawn_ = true;
  }

 private:
  std::string outputFile_;  // the PDF file printed into, or empty for a printer
  std::string startProblem_;  // why a PDF file's document has no place; empty when it has one
  DocumentFolder scratch_;  // the document's file is made in it
  DocumentFile document_;
  std::unique_ptr<QPdfWriter> pdf_;  // the writer of a PDF file; null for a printer
  QPrinter printer_;
  QPagedPaintDevice* device_ = nullptr;  // the PDF writer or the printer
  QPainter painter_;
  QMarginsF minimum_;
  bool pageDrawn_ = false;  // the current page has a picture
};

class QtPrintHost : public PrintHost {
 public:
  int runPageSetup(CPreviewPageSetupDlg& logic) override {
    PageSetupDialog dialog(logic, QApplication::activeWindow());
    return platform::execDialog(dialog) == QDialog::Accepted ? 1 : 2;
  }
  std::unique_ptr<PrinterDevice> createPrinter(const PageSetupState& setup) override {
    return platform::onUi([&]() -> std::unique_ptr<PrinterDevice> {
      if (setup.outputFile.empty() && QPrinterInfo::availablePrinterNames().isEmpty()) return nullptr;
      return std::make_unique<QtPrinterDevice>(setup);
    });
  }
};

}  // namespace

PrintHost* qtPrintHost() {
  static QtPrintHost host;
  return &host;
}

// ---- preview ----

PagePreview::PagePreview(CPreviewPageSetupDlg& logic, const PageSetupState& shown, QWidget* parent)
    : QWidget(parent), logic_(logic), shown_(shown) {
  setObjectName("preview");
  setMinimumSize(170, 220);
}

QRect PagePreview::pageRect() const {
  const int pw = std::max(shown_.paperWidth, 1), ph = std::max(shown_.paperHeight, 1);
  const double scale = std::min((width() - 20) / static_cast<double>(pw), (height() - 20) / static_cast<double>(ph));
  const int w = static_cast<int>(pw * scale), h = static_cast<int>(ph * scale);
  return QRect((width() - w) / 2, (height() - h) / 2, w, h);
}

void PagePreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  const QRect page = pageRect();
  p.fillRect(page, Qt::white);
  p.setPen(Qt::black);
  p.drawRect(page.adjusted(0, 0, -1, -1));
  // The logic reads the setup as the controls show it.
  const PageSetupState kept = logic_.m_setup;
  logic_.m_setup = shown_;
  QtPaintTarget target(p);
  const int drew = logic_.OnDrawPage(target, page.x(), page.y(), page.width(), page.height());
  logic_.m_setup = kept;
  if (!drew) {
    // The default sample: grey lines of text between the margins.
    const PrintRect r = PreviewRect(shown_, page.x(), page.y(), page.width(), page.height(), 1, 1, false, false);
    p.setPen(Qt::lightGray);
    for (int y = page.y() + page.height() / 8; y < page.bottom() - page.height() / 8; y += 4)
      p.drawLine(r.x, y, r.x + r.width, y);
  }
}

// ---- dialog ----

PageSetupDialog::PageSetupDialog(CPreviewPageSetupDlg& logic, QWidget* parent)
    : QDialog(parent), logic_(logic), shown_(logic.m_setup) {
  setObjectName("dlgPageSetup");
  setWindowTitle("Page Setup");
  auto* form = new QFormLayout;

  printer_ = new QComboBox(this);
  printer_->setObjectName("printer");
  printer_->addItems(QPrinterInfo::availablePrinterNames());
  printer_->addItem(kPdfFilePrinter);
  file_ = new QLineEdit(this);
  file_->setObjectName("pdfFile");
  file_->setText(q(shown_.outputFile.empty() ? ProgramPath("Viqworks.pdf", false) : shown_.outputFile));
  if (!shown_.outputFile.empty() || printer_->count() == 1) {
    printer_->setCurrentText(kPdfFilePrinter);
  } else if (!shown_.printer.empty()) {
    printer_->setCurrentText(q(shown_.printer));
  } else {
    printer_->setCurrentText(QPrinterInfo::defaultPrinterName());
  }
  form->addRow("Printer", printer_);
  form->addRow("File", file_);

  paper_ = new QComboBox(this);
  paper_->setObjectName("paper");
  for (const Paper& p : kPapers) {
    const QSize s = thousandths(p.id);
    paper_->addItem(p.name, s);
    if (s == QSize(shown_.paperWidth, shown_.paperHeight)) paper_->setCurrentIndex(paper_->count() - 1);
  }
  if (paper_->itemData(paper_->currentIndex()).toSize() != QSize(shown_.paperWidth, shown_.paperHeight)) {
    paper_->addItem("Custom", QSize(shown_.paperWidth, shown_.paperHeight));
    paper_->setCurrentIndex(paper_->count() - 1);
  }
  form->addRow("Paper", paper_);

  // Margins in inches to the thousandth.
  const char* names[4] = {"Left", "Top", "Right", "Bottom"};
  const int values[4] = {shown_.marginLeft, shown_.marginTop, shown_.marginRight, shown_.marginBottom};
  for (int i = 0; i < 4; ++i) {
    margins_[i] = new QDoubleSpinBox(this);
    margins_[i]->setObjectName(QString("margin%1").arg(names[i]));
    margins_[i]->setDecimals(3);
    margins_[i]->setRange(0, 100);
    margins_[i]->setSingleStep(0.125);
    margins_[i]->setValue(values[i] / 1000.0);
    form->addRow(QString("%1 margin (inches)").arg(names[i]), margins_[i]);
    connect(margins_[i], &QDoubleSpinBox::valueChanged, this, [this] { readControls(); });
  }
  connect(paper_, &QComboBox::currentIndexChanged, this, [this] { readControls(); });
  connect(printer_, &QComboBox::currentTextChanged, this, [this] { readControls(); });

  preview_ = new PagePreview(logic_, shown_, this);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* top = new QHBoxLayout;
  top->addLayout(form);
  top->addWidget(preview_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(buttons);
  readControls();
}

void PageSetupDialog::readControls() {
  const bool pdf = printer_->currentText() == kPdfFilePrinter;
  file_->setEnabled(pdf);
  shown_.printer = pdf ? std::string() : printer_->currentText().toStdString();
  shown_.outputFile = pdf ? file_->text().toStdString() : std::string();
  const QSize paper = paper_->currentData().toSize();
  shown_.paperWidth = paper.width();
  shown_.paperHeight = paper.height();
  int* fields[4] = {&shown_.marginLeft, &shown_.marginTop, &shown_.marginRight, &shown_.marginBottom};
  for (int i = 0; i < 4; ++i) *fields[i] = static_cast<int>(std::lround(margins_[i]->value() * 1000));
  preview_->update();
}

void PageSetupDialog::accept() {
  readControls();
  logic_.m_setup = shown_;
  QDialog::accept();
}
