#include "platform/qt/qtplatform.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cmath>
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
#include <QFontMetricsF>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QPointer>
#include <QScreen>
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

// How a box shows its text: every character of it shows, and a path in it stays on one line where
// the box can hold it, breaking only where it cannot.
//
// A path is a run of non-space characters with a '/' in it, taken on over spaces (a folder's name
// may have them) up to where the text goes on: the end of a line or of the text; a comma, colon,
// semicolon, full stop, question or exclamation mark followed by a space or the end; or a space
// before another run that begins with '/'. What follows a path up to there is kept with it, so a
// path is never taken for shorter than it is. Such a run is kept on one line when it fits the
// widest line the box can show; one that does not is cut into pieces that each fill a line as far
// as they can, at the places where a line may break, or anywhere where no such place is near
// enough. Any other word wider than a line is cut the same way; the rest of the text breaks as
// usual.
//
// The box's label shows the text with a no-break space in place of each space inside a piece, a
// word joiner (which shows as nothing) where a line could break inside a piece otherwise (at a
// hyphen or after a slash), and a zero width space where a piece is cut without such a place:
// Qt breaks a line at any space, and keeps no run of a line whole otherwise (its rich text breaks a
// no-wrap span at a hyphen all the same).
constexpr QChar kWordJoiner(0x2060);
constexpr QChar kZeroWidthSpace(0x200B);

struct BoxText {
  QString shown;
  // For each character shown, and for the end: its place in the text as written.
  std::vector<qsizetype> written;
};

bool isLineEnd(QChar c) {
  return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator;
}

// The end of the path whose run begins at `at`.
qsizetype pathEnd(const QString& text, qsizetype at) {
  qsizetype i = at;
  while (i < text.size()) {
    const QChar c = text[i];
    if (isLineEnd(c)) return i;
    if (c.isSpace()) {
      qsizetype next = i;
      while (next < text.size() && text[next].isSpace() && !isLineEnd(text[next])) ++next;
      if (next == text.size() || isLineEnd(text[next]) || text[next] == u'/') return i;
      i = next;
      continue;
    }
    if (QStringView(u",:;.!?").contains(c) && (i + 1 == text.size() || text[i + 1].isSpace())) return i + 1;
    ++i;
  }
  return i;
}

// The text as the box shows it, when the widest line it can show is `widest` and `width` measures a
// line as the box's label lays it out.
BoxText boxText(const QString& text, const std::function<qreal(QStringView)>& width, qreal widest) {
  const qsizetype n = text.size();
  std::vector<bool> mayBreak(n + 1, false), grapheme(n + 1, false);
  QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
  for (qsizetype p = lines.toNextBoundary(); p > 0; p = lines.toNextBoundary()) mayBreak[p] = true;
  // Qt's layout breaks after any space as well, even before a slash.
  for (qsizetype p = 1; p < n; ++p) mayBreak[p] = mayBreak[p] || (text[p - 1].isSpace() && !text[p].isSpace());
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
  for (qsizetype p = graphemes.toNextBoundary(); p > 0; p = graphemes.toNextBoundary()) grapheme[p] = true;
  std::vector<bool> joined(n + 1, false), cut(n + 1, false), noBreakSpace(n, false);
  // The width of [from, to) on a line, which ends without its spaces.
  const auto lineWidth = [&](qsizetype from, qsizetype to) {
    while (to > from && text[to - 1].isSpace()) --to;
    return width(QStringView(text).mid(from, to - from));
  };
  // The end of the longest piece from `from` within `to` that fits a line, ending where `ends` says
  // it may or at `to`; `from` when none does.
  const auto fill = [&](qsizetype from, qsizetype to, const std::vector<bool>& ends) {
    qsizetype best = from;
    for (qsizetype q = from + 1; q <= to; ++q) {
      if (!ends[q] && q != to) continue;
      if (lineWidth(from, q) > widest) break;
      best = q;
    }
    return best;
  };
  // Keeps [from, to) whole in pieces that each fit a line.
  const auto keep = [&](qsizetype from, qsizetype to) {
    while (from < to) {
      qsizetype end = fill(from, to, mayBreak);
      if (end == from) end = fill(from, to, grapheme);
      if (end == from) {
        end = from + 1;
        while (end < to && !grapheme[end]) ++end;
      }
      qsizetype last = end;  // the piece without the spaces it ends with, where a line may break
      while (last > from && text[last - 1].isSpace()) --last;
      for (qsizetype p = from + 1; p < last; ++p) {
        if (text[p - 1].isSpace())
          noBreakSpace[p - 1] = true;
        else if (mayBreak[p])
          joined[p] = true;
      }
      if (end < to && !mayBreak[end]) cut[end] = true;
      from = end;
    }
  };
  qsizetype at = 0;
  while (at < n) {
    qsizetype runEnd = at;
    while (runEnd < n && !text[runEnd].isSpace()) ++runEnd;
    const bool runStart = at == 0 || text[at - 1].isSpace();
    if (runStart && QStringView(text).mid(at, runEnd - at).contains(u'/')) {
      const qsizetype end = pathEnd(text, at);
      keep(at, end);
      at = end;
    } else {
      // A word of the rest of the text: up to where a line may break.
      qsizetype end = at + 1;
      while (end < n && !mayBreak[end]) ++end;
      keep(at, end);
      at = end;
    }
  }
  BoxText box;
  box.shown.reserve(n + n / 8);
  for (qsizetype p = 0; p <= n; ++p) {
    if (joined[p]) {
      box.shown += kWordJoiner;
      box.written.push_back(p);
    }
    if (cut[p]) {
      box.shown += kZeroWidthSpace;
      box.written.push_back(p);
    }
    if (p == n) break;
    box.shown += noBreakSpace[p] ? QChar(QChar::Nbsp) : text[p];
    box.written.push_back(p);
  }
  box.written.push_back(n);
  return box;
}

// The widest line of text a box can show: Qt's message box grows with its text up to a limit of
// its own (the width of a screen up to 1024 px wide; on a wider one 480 px less than the screen,
// and at most 1000 px), less what its icon, margins and spacing take beside the text (measured
// with the text itself in the label, on lines of their own).
qreal widestLine(QMessageBox& box, QLabel& label, const QString& text, const QFontMetricsF& metrics) {
  const QScreen* screen = box.screen();
  const int available = screen ? screen->availableGeometry().width() : 1024;
  const int limit = available <= 1024 ? available : std::min(available - 480, 1000);
  label.setWordWrap(false);
  qreal lines = 0;
  for (const QString& line : text.split(u'\n')) lines = std::max(lines, metrics.horizontalAdvance(line));
  const qreal beside = box.layout() ? box.layout()->totalMinimumSize().width() - std::ceil(lines) : 0;
  // A pixel or two for the rounding of widths.
  return limit - beside - 2;
}

// Shows the text in the box, as boxText says; what the user copies from it while it is open (its
// text can be selected) is the text as written, without the characters put in for its lines.
void showInBox(QMessageBox& box, const QString& text) {
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  // The label where Qt's message box shows its text.
  QLabel* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  if (!label) return;
  box.ensurePolished();
  const QFontMetricsF metrics(label->font());
  const qreal widest = widestLine(box, *label, text, metrics);
  const auto width = [&](QStringView line) { return metrics.horizontalAdvance(line.toString()); };
  auto shown = std::make_shared<const BoxText>(boxText(text, width, widest));
  if (shown->shown == text) return;
  box.setText(shown->shown);
  // The copy as Qt makes it from the label: its paragraph ends are line ends, its no-break spaces
  // spaces.
  const auto asCopied = [](QString s) {
    s.remove(kWordJoiner).remove(kZeroWidthSpace).replace(QChar(QChar::Nbsp), u' ');
    return s.replace(QChar(QChar::ParagraphSeparator), u'\n').replace(QChar(QChar::LineSeparator), u'\n');
  };
  QClipboard* clipboard = QGuiApplication::clipboard();
  QObject::connect(clipboard, &QClipboard::changed, label, [=](QClipboard::Mode mode) {
    const bool ours = mode == QClipboard::Selection ? clipboard->ownsSelection() : clipboard->ownsClipboard();
    if (!ours || !label->hasSelectedText()) return;
    const qsizetype start = label->selectionStart();
    const qsizetype end = start + label->selectedText().size();
    if (start < 0 || end >= static_cast<qsizetype>(shown->written.size())) return;
    const QString copied = clipboard->text(mode);
    const QString written = text.mid(shown->written[start], shown->written[end] - shown->written[start]);
    if (copied != written && asCopied(copied) == asCopied(shown->shown.mid(start, end - start)))
      clipboard->setText(written, mode);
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
      // Once the box holds all that shows beside the text.
      showInBox(box, q(text));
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
