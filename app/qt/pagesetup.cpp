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

// The file the PDF writer makes the document in, in a private folder (mode 700) under the first
// temporary folder that takes it, in the order every save tries them ($TMPDIR, /tmp, /var/tmp),
// named as the saves' work folders, so that a later start removes a killed print's. Each write
// goes straight to the file. A place that runs out of room is passed over: the document moves on
// to the next place with what it holds so far. The first failure that no place takes keeps its
// reason, so that a document cut short is never taken for a whole one. The folder goes with the
// object.
class DocumentFile : public QIODevice {
 public:
  ~DocumentFile() override { leave(); }
  // Makes the file in the first place that takes it and opens the device for writing; false when
  // none does (reason() says what stopped each).
  bool create() {
    patterns_ = platform::workFolderPatterns();
    return moveOn(0) && open(QIODevice::WriteOnly | QIODevice::Unbuffered);
  }
  const std::string& path() const { return path_; }
  // The errno of the first failure no place took; 0 when all went to the file.
  int error() const { return error_; }
  // Why the document has no place, or the system's text for error(); empty when all went well.
  std::string reason() const {
    if (!error_) return {};
    if (!noPlace_) return std::strerror(error_);
    return platform::noPlaceFor("the document while it is printed", stopped_);
  }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* data, qint64 size) override {
    for (qint64 done = 0; done < size;) {
      const ssize_t n = fd_ < 0 ? -1 : ::write(fd_, data + done, static_cast<std::size_t>(size - done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && fd_ >= 0 && (errno == ENOSPC || errno == EDQUOT) && moveOn(errno)) continue;
      if (n <= 0) {
        if (!error_) error_ = n < 0 ? errno : EIO;
        return -1;
      }
      done += n;
    }
    return size;
  }

 private:
  // Leaves the place in use (`error` what stopped it, 0: none yet) for the next that takes the
  // document with what it holds so far. False when no place is left.
  bool moveOn(int error) {
    const int from = fd_;
    std::string folder = folder_;
    fd_ = -1;
    path_.clear();
    folder_.clear();
    if (from >= 0) stopped_.push_back(platform::temporaryFolderStopped(rootOf(next_ - 1), error));
    bool moved = false;
    while (!moved && next_ < patterns_.size()) {
      std::string made = patterns_[next_++];
      int stop = 0;
      if (!::mkdtemp(made.data())) {
        stop = errno;
      } else {
        const std::string file = made + "/print.pdf";
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ >= 0 && (from < 0 || copyFrom(from))) {
          moved = true;
          folder_ = made;
          path_ = file;
          break;
        }
        stop = errno;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        std::error_code ignored;
        std::filesystem::remove_all(made, ignored);
      }
      stopped_.push_back(platform::temporaryFolderStopped(rootOf(next_ - 1), stop));
    }
    if (from >= 0) {
      ::close(from);
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
    if (!moved && !error_) {
      error_ = error != 0 ? error : errno;
      noPlace_ = true;
    }
    return moved;
  }
  // Copies what the document's file `from` holds so far into the new file.
  bool copyFrom(int from) {
    char buffer[1 << 16];
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(from, buffer, sizeof buffer, at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return got == 0;
      for (ssize_t put = 0; put < got;) {
        const ssize_t n = ::write(fd_, buffer + put, static_cast<std::size_t>(got - put));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        put += n;
      }
      at += got;
    }
  }
  std::string rootOf(std::size_t place) const {
    return patterns_[place].substr(0, patterns_[place].rfind('/'));
  }
  void leave() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
  }

  std::vector<std::string> patterns_;  // of the places, in their order
  std::size_t next_ = 0;               // the next place to try
  std::vector<std::string> stopped_;   // each place passed over, and what stopped it
  std::string folder_, path_;
  int fd_ = -1;
  int error_ = 0;
  bool noPlace_ = false;  // the failure is that no place took the document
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
      if (document_.create()) {
        pdf_ = std::make_unique<QPdfWriter>(&document_);
        pdf_->setResolution(kPdfResolution);
        device = pdf_.get();
      } else {
        startProblem_ = problemWriting(outputFile_, document_.reason());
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
    if (document_.error()) {
      platform::messageBox(problemWriting(outputFile_, document_.reason()));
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
