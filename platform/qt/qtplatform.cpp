#include "platform/qt/qtplatform.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QInputDialog>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTextBoundaryFinder>
#include <QThread>
#include <QUrl>

#include "numeric/progress.h"
#include "platform/api/keys.h"
#include "platform/api/services.h"
#include "platform/api/surface24.h"
#include "platform/api/ui.h"
#include "platform/api/uithread.h"
#include "platform/core/folder.h"
#include "platform/qt/codec.h"
#include "platform/qt/filefilter.h"
#include "platform/qt/keyfilter.h"

namespace platform {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

PropertiesDialogRunner propertiesRunner = nullptr;

class QtUiThread : public UiThread {
 public:
  bool isUiThread() const override { return QThread::currentThread() == qApp->thread(); }
  void run(const std::function<void()>& f) override {
    if (isUiThread()) {
      f();
      return;
    }
    QMetaObject::invokeMethod(qApp, [&f] { f(); }, Qt::BlockingQueuedConnection);
  }
  void post(std::function<void()> f) override {
    QMetaObject::invokeMethod(qApp, [f = std::move(f)] { f(); }, Qt::QueuedConnection);
  }
};

// The types and icons of the files a file dialog lists, told by their names alone. Qt's own
// provider reads a file whose name leaves its type open (no extension, or one that several types
// share), on the UI thread, for every such file of each folder listed or completed: a file whose
// open or read never returns (/proc/kmsg for root, a file on a hung network disk) would hang the
// program for good, past its signals. An entry that is not a file (a folder, a device, a pipe)
// keeps Qt's answer, which goes by its kind and never reads it.
class FileTypesByName : public QFileIconProvider {
 public:
  using QFileIconProvider::icon;
  QIcon icon(const QFileInfo& info) const override {
    if (!info.isFile()) return QFileIconProvider::icon(info);
    const QMimeType mime = byName(info);
    QIcon themed = QIcon::fromTheme(mime.iconName());
    if (themed.isNull()) themed = QIcon::fromTheme(mime.genericIconName());
    return themed.isNull() ? icon(File) : themed;
  }
  QString type(const QFileInfo& info) const override {
    if (!info.isFile()) return QFileIconProvider::type(info);
    const QMimeType mime = byName(info);
    return mime.comment().isEmpty() ? mime.name() : mime.comment();
  }

 private:
  static QMimeType byName(const QFileInfo& info) {
    return QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
  }
};

// Qt's file dialog, taking at OK the names in its File name box:
// - Qt takes the files selected in its list over the names typed, and a typed name does not
//   always take the selection's place (its completion selects the typed names it finds, and
//   after a box of the dialog has closed it may leave the old selection standing): a save would
//   ask about and write another file than the one named, and an open would drop a typed name that
//   exists nowhere without a word. With the selection cleared, Qt takes the typed names, and in
//   the open dialogs refuses one that does not exist with a message naming it;
// - a save name without an extension gets that of the chosen filter entry before Qt asks about
//   replacing it, by the rule the saves use (Qt's own rule takes ".h2" for an extension, which
//   the save does not), so that the name asked about is the name written.
class FileDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;
  std::function<QString(const QString& filter)> suffixFor;

  // When the file type changes, Qt puts the new type's extension in place of the typed name's
  // own, by its own rule of what is an extension: a name that has none by the saves' rule (".h2")
  // is put back as typed.
  void keepNamesWithoutExtension() {
    auto* types = findChild<QComboBox*>("fileTypeCombo");
    QLineEdit* edit = findChild<QLineEdit*>("fileNameEdit");
    if (!types || !edit) return;
    // The text as it stood before Qt changed it: the index changes first, then Qt's change.
    QObject::connect(types, &QComboBox::currentIndexChanged, this, [this, edit] { typedBefore_ = edit->text(); });
    QObject::connect(this, &QFileDialog::filterSelected, this, [this, edit] {
      if (platform::extensionOf(typedBefore_.toStdString()).empty()) edit->setText(typedBefore_);
    });
  }

  // The completer's list under the File name box holds the keyboard while it shows, and hands
  // every key it gets to the box. Keys typed right after Tab has closed it may still reach it on a
  // busy machine, sent by the window system while the list held the keyboard: they go where the
  // keyboard is now (the file type list) instead of into the name.
  void passKeysOfTheClosedList() {
    QLineEdit* edit = findChild<QLineEdit*>("fileNameEdit");
    QCompleter* completer = edit ? edit->completer() : nullptr;
    if (!completer || !completer->popup()) return;
    list_ = completer->popup();
    list_->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* e) override {
    const bool key = e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease;
    if (!key || !list_ || watched != list_ || list_->isVisible()) return QFileDialog::eventFilter(watched, e);
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus != list_) QCoreApplication::sendEvent(focus, e);
    return true;
  }

  void accept() override {
    QLineEdit* edit = findChild<QLineEdit*>("fileNameEdit");
    auto* list = findChild<QAbstractItemView*>("listView");
    const QString typed = edit ? edit->text() : QString();
    if (!typed.isEmpty() && list && list->selectionModel() && !selectsFolder(*list)) {
      if (acceptMode() == AcceptSave) {
        const QString suffix = suffixFor ? suffixFor(selectedNameFilter()) : QString();
        const QString path = directory().absoluteFilePath(typed);
        if (!suffix.isEmpty() && !QFileInfo(path).isDir() && platform::extensionOf(path.toStdString()).empty()) {
          edit->setText(typed + '.' + suffix);
        }
      }
      list->selectionModel()->clearSelection();
    }
    QFileDialog::accept();
  }

 private:
  QString typedBefore_;
  QPointer<QAbstractItemView> list_;

  // A folder chosen in the list is opened by OK whatever the File name box holds.
  static bool selectsFolder(const QAbstractItemView& list) {
    const QModelIndexList rows = list.selectionModel()->selectedRows();
    return std::any_of(rows.begin(), rows.end(), [](const QModelIndex& row) {
      return QFileInfo(row.data(QFileSystemModel::FilePathRole).toString()).isDir();
    });
  }
};

// A path in a box's text (a run of non-space characters with a '/' in it) stays on one line: a
// word joiner, which shows as nothing, goes where a line could break inside it (at a hyphen or
// after a slash: /var/tmp/viqsave-32669-UqAg8W would otherwise break at its hyphen), and the box
// widens for a long path. (Qt keeps no run of a line whole otherwise: its rich text breaks a
// no-wrap span at a hyphen all the same.) A text with joiners of its own is shown as it is, so
// that every joiner shown is one of these, which a copy from the box leaves out (boxWithPathsWhole).
constexpr QChar kWordJoiner(0x2060);

QString withPathsWhole(const QString& text) {
  if (text.contains(kWordJoiner)) return text;
  QString shown;
  qsizetype at = 0;
  while (at < text.size()) {
    qsizetype end = at;
    while (end < text.size() && !text[end].isSpace()) ++end;
    const QString run = text.mid(at, end - at);
    if (run.contains(u'/')) {
      QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, run);
      qsizetype from = 0;
      for (qsizetype to = breaks.toNextBoundary(); to > 0 && to < run.size(); to = breaks.toNextBoundary()) {
        shown += QStringView(run).mid(from, to - from);
        shown += kWordJoiner;
        from = to;
      }
      shown += QStringView(run).mid(from);
    } else {
      shown += run;
    }
    while (end < text.size() && text[end].isSpace()) shown += text[end++];
    at = end;
  }
  return shown;
}

// Shows the text in the box, its paths whole; what the user copies from it while it is open (its
// text can be selected) is the text as written, without the joiners.
void boxWithPathsWhole(QMessageBox& box, const QString& text) {
  box.setTextFormat(Qt::PlainText);
  const QString shown = withPathsWhole(text);
  box.setText(shown);
  if (shown == text) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  QObject::connect(clipboard, &QClipboard::changed, &box, [clipboard](QClipboard::Mode mode) {
    const bool ours = mode == QClipboard::Selection ? clipboard->ownsSelection() : clipboard->ownsClipboard();
    const QString copied = clipboard->text(mode);
    if (ours && copied.contains(kWordJoiner)) clipboard->setText(QString(copied).remove(kWordJoiner), mode);
  });
}

class QtUi : public Ui {
 public:
  Answer message(const std::string& text, const std::string& caption, Icon icon, Buttons buttons) override {
    const std::string title = caption.empty() ? std::string(kProgramName) : caption;
    // Decided on the calling thread: a run that ends here ends from the worker thread too,
    // without waiting for the UI thread.
    if (answerUnattended(title, text)) return dismissedAnswer(buttons);
    if (!hasDisplay()) writeToStandardError(title, text);
    return onUi([&] {
      // The program may have begun to close at a signal while the box came over from the worker
      // thread.
      if (answerUnattended(title, text)) return dismissedAnswer(buttons);
      QMessageBox box(QApplication::activeWindow());
      box.setWindowTitle(q(title));
      boxWithPathsWhole(box, q(text));
      switch (icon) {
        case Icon::Info: box.setIcon(QMessageBox::Information); break;
        case Icon::Warning: box.setIcon(QMessageBox::Warning); break;
        case Icon::Error: box.setIcon(QMessageBox::Critical); break;
        case Icon::None: break;
      }
      switch (buttons) {
        case Buttons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
        case Buttons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        case Buttons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
      }
      const int answer = box.exec();
      // Closed by the program's end rather than by the user.
      if (unattended() == Unattended::Ending) return dismissedAnswer(buttons);
      switch (answer) {
        case QMessageBox::Ok: return Answer::Ok;
        case QMessageBox::Yes: return Answer::Yes;
        case QMessageBox::No: return Answer::No;
        default: return Answer::Cancel;
      }
    });
  }

  std::optional<std::string> askText(const std::string& title, const std::string& prompt,
                                     const std::string& initial) override {
    return onUi([&]() -> std::optional<std::string> {
      // The value-entry dialog (130): the prompt above the edit control 1000, which has the focus.
      QInputDialog dialog(QApplication::activeWindow());
      dialog.setObjectName("dlg130");
      dialog.setWindowTitle(q(title));
      dialog.setLabelText(q(prompt));
      dialog.setTextValue(q(initial));
      if (auto* edit = dialog.findChild<QLineEdit*>()) edit->setObjectName("ctl1000");
      if (execDialog(dialog, prompt) != QDialog::Accepted) return std::nullopt;
      return dialog.textValue().toStdString();
    });
  }

  std::optional<FileDialogResult> fileDialog(const FileDialogSpec& spec) override {
    return onUi([&]() -> std::optional<FileDialogResult> {
      // Made before the dialog, which uses it until its end. Given before the dialog first handles
      // events: the files of the folder it opens in are told apart as those events come in.
      FileTypesByName types;
      FileDialog dialog(QApplication::activeWindow());
      dialog.setIconProvider(&types);
      dialog.setOption(QFileDialog::DontUseNativeDialog);
      QStringList filters = qtNameFilters(spec.filter);
      dialog.setNameFilters(filters);
      if (spec.filterIndex >= 1 && spec.filterIndex <= filters.size()) {
        dialog.selectNameFilter(filters[spec.filterIndex - 1]);
      }
      // The extension a bare name gets follows the chosen filter entry.
      dialog.suffixFor = [&](const QString& filter) {
        const qsizetype entry = filters.indexOf(filter);
        return q(entry >= 0 && entry < static_cast<qsizetype>(spec.filterExts.size())
                     ? spec.filterExts[static_cast<std::size_t>(entry)]
                     : spec.defaultExt);
      };
      // A folder to start in is opened; a file is selected in its folder.
      const FileDialogStart start = fileDialogStart(spec.initialPath);
      if (!start.folder.empty()) dialog.setDirectory(q(start.folder));
      if (!start.name.empty()) dialog.selectFile(q(start.name));
      switch (spec.mode) {
        case FileDialogSpec::Open: dialog.setFileMode(QFileDialog::ExistingFile); break;
        case FileDialogSpec::OpenMany: dialog.setFileMode(QFileDialog::ExistingFiles); break;
        case FileDialogSpec::Save:
          dialog.setAcceptMode(QFileDialog::AcceptSave);
          dialog.setFileMode(QFileDialog::AnyFile);
          dialog.setOption(QFileDialog::DontConfirmOverwrite, !spec.overwritePrompt);
          dialog.keepNamesWithoutExtension();
          break;
      }
      dialog.passKeysOfTheClosedList();
      if (execDialog(dialog) != QDialog::Accepted) return std::nullopt;
      FileDialogResult r;
      // A chosen name enters the program here as a command-line name does at its start, and is
      // made absolute by the same rule: "lnk/../keep.png" typed in the dialog names the file the
      // system resolves it to, shown so in the window's title and the dialogs after it.
      for (const QString& f : dialog.selectedFiles()) r.paths.push_back(absoluteName(f.toStdString()));
      r.filterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
      if (r.filterIndex < 1) r.filterIndex = 1;
      return r;
    });
  }

  int properties(int node, int row) override {
    return onUi([&] { return propertiesRunner ? propertiesRunner(node, row) : 1; });
  }
};

// Makes the folder and those of its parents that are missing, each with mode 700 (the desktop's
// rule for the folders of a user's data). False, with the folder that could not be made and why in
// `problem`, when one cannot be made.
bool makePrivateFolders(const std::filesystem::path& folder, std::string& problem) {
  std::filesystem::path made;
  for (const std::filesystem::path& part : folder) {
    made /= part;
    std::error_code ec;
    if (std::filesystem::is_directory(made, ec)) continue;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
      problem = made.string() + " cannot be made (" + std::strerror(errno) + ")";
      return false;
    }
    ::chmod(made.c_str(), 0700);
  }
  return true;
}

class QtShell : public Shell {
 public:
  bool openUrl(const std::string& url) override {
    return onUi([&] { return QDesktopServices::openUrl(QUrl::fromUserInput(q(url))); });
  }
  // The trash of the user's home is Trash in the user's data folder ($XDG_DATA_HOME, else
  // ~/.local/share, as Qt reads them), with its folders files/ and info/, made first where they
  // are missing: Qt's move, which finds it there, would otherwise take the folder the program was
  // started in for the trash. A file that cannot be moved stays where it is, and a box says so.
  bool moveToTrash(const std::string& path) override {
    const std::filesystem::path trash =
        std::filesystem::path(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString()) /
        "Trash";
    std::string problem;
    if (!trash.is_absolute()) {
      problem = "the trash folder " + trash.string() + " is not an absolute path";
    } else if (makePrivateFolders(trash / "files", problem) && makePrivateFolders(trash / "info", problem)) {
      QFile file(q(path));
      if (file.moveToTrash()) return true;
      problem = file.errorString().toStdString();
    }
    ui().message(FormatText("%s could not be moved to the Recycle Bin: %s. The file stays where it is.", path.c_str(),
                            problem.c_str()),
                 kProgramName, Icon::Warning);
    return false;
  }
};

// The clipboard's bitmap, converted to 32-bit pixels (the top row first).
class QtClipboard : public Clipboard {
 public:
  std::optional<ClipboardImage> image() override {
    return onUi([]() -> std::optional<ClipboardImage> {
      const QMimeData* data = QGuiApplication::clipboard()->mimeData();
      if (!data || !data->hasImage()) return std::nullopt;
      QImage img = qvariant_cast<QImage>(data->imageData()).convertToFormat(QImage::Format_RGB32);
      if (img.isNull()) return std::nullopt;
      ClipboardImage out;
      out.width = img.width();
      out.height = img.height();
      out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
      for (int y = 0; y < out.height; ++y) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(img.constScanLine(y));
        std::copy(line, line + out.width, out.pixels.begin() + static_cast<std::ptrdiff_t>(y) * out.width);
      }
      return out;
    });
  }
};

QtUiThread qtUiThread;
QtUi qtUi;
QtShell qtShell;
QtClipboard qtClipboard;

}  // namespace

bool hasDisplay() {
  const QString name = QGuiApplication::platformName();
  return name != "offscreen" && name != "minimal";
}

namespace {

// Whether Qt's notices go to standard error: true but on a platform without a display.
std::atomic<bool> qtNoticesShown{true};
QtMessageHandler qtNoticeHandler = nullptr;

// Qt's notices about the runtime directory (XDG_RUNTIME_DIR not set, of the wrong owner or mode,
// or one that cannot be made, as under a read-only TMPDIR): the last kinds come as critical
// messages, though the program needs no such directory.
bool runtimeDirectoryNotice(const QString& text) { return text.startsWith(QLatin1String("QStandardPaths: ")); }

void filterQtNotices(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (!qtNoticesShown && (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg ||
                          (type == QtCriticalMsg && runtimeDirectoryNotice(text))))
    return;
  if (qtNoticeHandler) qtNoticeHandler(type, context, text);
}

}  // namespace

bool displayAsked(int argc, char** argv) {
  // The first platform of the list asked for (Qt takes "name:options;fallback;...").
  std::string asked;
  if (const char* env = std::getenv("QT_QPA_PLATFORM")) asked = env;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) asked = argv[i + 1];
  }
  asked = asked.substr(0, asked.find_first_of(":;"));
  return asked != "offscreen" && asked != "minimal";
}

void quietQtNoticesWithoutDisplay(int argc, char** argv) {
  qtNoticesShown = displayAsked(argc, argv);
  qtNoticeHandler = qInstallMessageHandler(filterQtNotices);
}

int execDialog(QDialog& dialog, const std::string& detail) {
  std::string text = detail.empty() ? std::string() : detail + "\n";
  if (answerUnattended(dialog.windowTitle().toStdString(), text + kWaitsForAnswer)) return QDialog::Rejected;
  return dialog.exec();
}

void stopWaitingForAnswers(const std::string& notice) {
  if (unattended() == Unattended::Ending) return;
  setUnattended(Unattended::Ending);
  writeNoticeToStandardError(notice);
  // The innermost first: each one closed hands the top to the one it was opened from. Each
  // returns from its modal run once the event loop gets back to it; a widget that refuses to
  // close stays, and the loop ends there.
  for (int i = 0; i < 64; ++i) {
    QWidget* top = QApplication::activePopupWidget();
    if (!top) top = QApplication::activeModalWidget();
    if (!top) break;
    if (auto* dialog = qobject_cast<QDialog*>(top)) {
      dialog->reject();
    } else {
      top->close();
    }
    if (top == QApplication::activePopupWidget() || top == QApplication::activeModalWidget()) break;
  }
}

void setPropertiesDialog(PropertiesDialogRunner run) { propertiesRunner = run; }

void installQtPlatform() {
  qtNoticesShown = hasDisplay();
  // Qt has set the user's locale; numbers as text are always in the C form.
  std::setlocale(LC_NUMERIC, "C");
  QLocale::setDefault(QLocale::c());
  setUiThread(&qtUiThread);
  setUi(&qtUi);
  installQtCodec();
  installServices(Services{nullptr, nullptr, &qtShell, qtPower(), nullptr, nullptr, &qtClipboard});
  if (QGuiApplication::platformName() == QLatin1String("xcb")) installConsoleKeyboardWatch();
  installKeyFilter();
  SetCancelTest([] { return breakPressed(); });
}

void keepQtStateIn(const std::string& folder) {
  for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, q(folder));
  }
}

QImage surfaceImage(const Surface24& s) {
  if (s.isNull()) return {};
  return QImage(s.bits(), s.width(), s.height(), s.stride(), QImage::Format_BGR888);
}

void drawSurface(QPainter& p, const Surface24& s, const QRect& dst, bool smooth) {
  if (s.isNull() || dst.isEmpty()) return;
  QImage img = surfaceImage(s);
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  // The surface's rows are bottom-up; flip about the destination's middle.
  p.translate(0, dst.top() + dst.bottom() + 1);
  p.scale(1, -1);
  if (smooth && (dst.width() < s.width() || dst.height() < s.height())) {
    p.drawImage(dst, img.scaled(dst.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  } else {
    p.drawImage(dst, img);
  }
  p.restore();
}

}  // namespace platform
