#include "platform/qt/qtplatform.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QWindow>

#include "numeric/progress.h"
#include "platform/api/keys.h"
#include "platform/api/services.h"
#include "platform/api/surface24.h"
#include "platform/api/ui.h"
#include "platform/api/uithread.h"
#include "platform/core/folder.h"
#include "platform/qt/codec.h"
#include "platform/qt/filefilter.h"
#include "platform/qt/keymap.h"
#include "platform/qt/shortcutoverride.h"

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

  // A folder chosen in the list is opened by OK whatever the File name box holds.
  static bool selectsFolder(const QAbstractItemView& list) {
    const QModelIndexList rows = list.selectionModel()->selectedRows();
    return std::any_of(rows.begin(), rows.end(), [](const QModelIndex& row) {
      return QFileInfo(row.data(QFileSystemModel::FilePathRole).toString()).isDir();
    });
  }
};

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
      box.setText(q(text));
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
      FileDialog dialog(QApplication::activeWindow());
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

// The application-wide key filter: latches the cancel and Escape keys, and holds user input
// back while a command runs. While one runs on the UI thread all input is held back; while one
// runs on the worker thread only the keys typed at the program's windows wait (clicks, and the
// menus a click opens, still work). The held keys act after the command, in the order typed.
class KeyFilter : public QObject {
 public:
  int busyDepth = 0;
  // A command runs on the worker thread.
  bool workerRuns = false;

  // A held event and the object it was sent to. The event is owned here from its hold until it
  // is handed on or dropped. `released`: the command it was typed during has ended.
  struct Held {
    QPointer<QObject> receiver;
    std::unique_ptr<QEvent> event;
    bool released = false;
  };
  // In the order they came.
  std::deque<Held> held;

  bool holdsKeys() const { return busyDepth > 0 || workerRuns; }

  static bool isKey(QEvent::Type t) { return t == QEvent::KeyPress || t == QEvent::KeyRelease; }

  bool eventFilter(QObject* receiver, QEvent* e) override {
    QEvent::Type t = e->type();
    // A held event on its way, and the shortcut check of a held press, go where they are sent.
    if (passing_ && (e == passing_ || (t == QEvent::ShortcutOverride && sameKey(*e, *passing_)))) return false;
    // A dialog a command opens may take the keys that wait (those typed before it showed).
    if (t == QEvent::Show && !held.empty() && receiver->isWidgetType()) {
      auto* w = static_cast<QWidget*>(receiver);
      if (w->isWindow() && w->isModal()) postTurn();
    }
    if (t == QEvent::KeyPress) {
      auto* k = static_cast<QKeyEvent*>(e);
      if (isBreakChord(*k)) {
        pressBreak();
        if (holdsKeys()) return true;
      } else if (k->key() == Qt::Key_Escape) {
        pressEscape();
      }
    }
    // Keys typed while earlier ones still wait for their turn wait behind them.
    if (!holdsKeys() && held.empty()) return false;
    if (insideModal(receiver, t)) return false;
    if (busyDepth == 0) {
      if (!isKey(t) && t != QEvent::ShortcutOverride) return false;
      // A menu opened by a click while the worker thread runs takes the keys typed at it.
      if (workerRuns && QApplication::activePopupWidget()) return false;
    }
    switch (t) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        held.push_back({receiver, std::unique_ptr<QEvent>(e->clone()), !holdsKeys()});
        return true;
      case QEvent::ShortcutOverride:
        // Taken as the receiver's own key, so that no shortcut (a menu's Alt+letter) acts on it
        // now: the press that follows waits, and gets its shortcut check when it is handed on.
        e->accept();
        return true;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
        return true;
      case QEvent::Close:
        e->ignore();
        return true;
      default:
        if (t == commandEventType()) {
          held.push_back({receiver, std::unique_ptr<QEvent>(e->clone())});
          return true;
        }
        return false;
    }
  }

  // A pop-up (a combo box's list, a completer's list, a context menu) is a window of its own;
  // it belongs to the widget it drops from: its parent, or, for a parentless list such as a
  // completer's, the widget it stands in for or the window it is transient for.
  static QWidget* popupOwner(QWidget* popup) {
    if (QWidget* parent = popup->parentWidget()) return parent;
    if (QWidget* proxy = popup->focusProxy()) return proxy;
    QWindow* handle = popup->windowHandle();
    QWindow* transient = handle ? handle->transientParent() : nullptr;
    return transient && transient->handle() ? QWidget::find(transient->winId()) : nullptr;
  }

  // True when w lies inside the modal widget, or inside a pop-up opened from it (pop-ups of
  // pop-ups included).
  static bool belongsTo(QWidget* w, const QWidget* modal) {
    for (int depth = 0; w && depth < 8; ++depth) {
      QWidget* window = w->window();
      if (window == modal) return true;
      if (window->windowType() != Qt::Popup) return false;
      w = popupOwner(window);
    }
    return false;
  }

  static QWidget* widgetOf(QWindow* window) {
    return window->handle() ? QWidget::find(window->winId()) : nullptr;
  }

  // Events that the active modal dialog (a message box or a dialog opened in the middle of an
  // operation) and its pop-ups take while the main window's input is held back.
  static bool insideModal(QObject* receiver, QEvent::Type t) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return false;
    if (receiver->isWindowType()) {
      // The window system's events (a close among them) reach the dialog's window first.
      auto* window = static_cast<QWindow*>(receiver);
      if (window == modal->windowHandle()) return true;
      QWidget* w = widgetOf(window);
      if (w && w->isWindow() && belongsTo(w, modal)) return true;
      // While a pop-up of the dialog is open, Qt hands it every click, wherever it lands: a
      // click outside the list closes it and goes no further.
      bool mouse = t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease ||
                   t == QEvent::MouseButtonDblClick || t == QEvent::MouseMove || t == QEvent::Wheel;
      QWidget* popup = QApplication::activePopupWidget();
      return mouse && popup && belongsTo(popup, modal);
    }
    if (!receiver->isWidgetType()) return false;
    return belongsTo(static_cast<QWidget*>(receiver), modal);
  }

  // Where a key typed now goes, as Qt delivers a typed key: to a widget that grabs the
  // keyboard, an open pop-up, the active modal dialog (never to a window behind it), else the
  // widget with the keyboard focus; to the one it was typed at when no window of the program
  // has the keyboard.
  static QObject* keyTarget(QObject* typedAt) {
    if (QWidget* grabber = QWidget::keyboardGrabber()) return grabber;
    for (QWidget* top : {QApplication::activePopupWidget(), QApplication::activeModalWidget()}) {
      if (top) return top->focusWidget() ? top->focusWidget() : top;
    }
    if (QObject* focus = QGuiApplication::focusObject()) return focus;
    return typedAt;
  }

  // A command has ended, or a stretch of one on the UI thread: the keys typed so far are free to
  // go once no command runs any more, the posted commands once none runs on the UI thread.
  void endOfHold() {
    if (!holdsKeys()) {
      for (Held& h : held) h.released = true;
    }
    postTurn();
  }

  // Asks for a turn of the event loop to hand on what may go now.
  void postTurn() {
    if (turnPosted_ || held.empty()) return;
    turnPosted_ = true;
    QMetaObject::invokeMethod(this, [this] { turn(); }, Qt::QueuedConnection);
  }

  // Hands on the first held event that may go now, each in a turn of the event loop of its own,
  // so that what one of them opens (a menu, the menu bar's keyboard mode, a command and its
  // dialog) is in place when the next arrives, as for keys typed after the command. A key goes
  // to whatever has the keyboard when its turn comes: the dialog that a key before it opened
  // takes the keys typed after that one. While a command runs, the keys typed during it wait
  // for its end, and the posted commands wait while one runs on the UI thread; a key waits
  // behind the keys before it, a command behind the commands before it.
  void turn() {
    turnPosted_ = false;
    bool keyWaits = false, commandWaits = false;
    for (auto it = held.begin(); it != held.end(); ++it) {
      const bool key = isKey(it->event->type());
      if (key ? keyWaits : commandWaits) continue;
      QPointer<QObject> target = key ? keyTarget(it->receiver) : it->receiver.data();
      const bool busy = key ? holdsKeys() : busyDepth > 0;
      const bool intoDialog = key && it->released && target && insideModal(target, it->event->type());
      if (busy && !intoDialog) {
        (key ? keyWaits : commandWaits) = true;
        continue;
      }
      Held h = std::move(*it);
      held.erase(it);
      postTurn();
      handOn(h, target);
      return;
    }
  }

  // A key press first goes through the check every typed key gets before its delivery, the
  // shortcut override, where the menu bar sees Alt and its mnemonics. Once the program is asked
  // to end, the keys typed ahead are dropped: they would start work (an F2 taking its undo copy)
  // that the end only cuts short.
  void handOn(const Held& h, const QPointer<QObject>& target) {
    if (!target) return;
    const QEvent::Type t = h.event->type();
    if (isKey(t) && unattended() == Unattended::Ending) return;
    Passing pass(*this, h.event.get());
    if (t == QEvent::KeyPress && tryShortcuts(target, *static_cast<const QKeyEvent*>(h.event.get()))) return;
    if (target) QCoreApplication::sendEvent(target, h.event.get());
  }

 private:
  // The held event being handed on, while it is.
  QEvent* passing_ = nullptr;
  bool turnPosted_ = false;

  struct Passing {
    Passing(KeyFilter& f, QEvent* e) : filter(f), saved(f.passing_) { f.passing_ = e; }
    ~Passing() { filter.passing_ = saved; }
    KeyFilter& filter;
    QEvent* saved;
  };

  static bool sameKey(const QEvent& a, const QEvent& b) {
    if (!isKey(b.type())) return false;
    const auto& x = static_cast<const QKeyEvent&>(a);
    const auto& y = static_cast<const QKeyEvent&>(b);
    return x.key() == y.key() && x.timestamp() == y.timestamp();
  }
};

KeyFilter* keyFilter = nullptr;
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

void quietQtNoticesWithoutDisplay(int argc, char** argv) {
  // The first platform of the list asked for (Qt takes "name:options;fallback;...").
  std::string asked;
  if (const char* env = std::getenv("QT_QPA_PLATFORM")) asked = env;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) asked = argv[i + 1];
  }
  asked = asked.substr(0, asked.find_first_of(":;"));
  qtNoticesShown = asked != "offscreen" && asked != "minimal";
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

int commandEventType() {
  static const int type = QEvent::registerEventType();
  return type;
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
  if (!keyFilter) {
    keyFilter = new KeyFilter;
    keyFilter->setParent(qApp);
    qApp->installEventFilter(keyFilter);
  }
  setWorkerKeyHold([](bool on) {
    keyFilter->workerRuns = on;
    if (!on) keyFilter->endOfHold();
  });
  setEventPump([] {
    if (uiBusy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  });
  SetCancelTest([] { return breakPressed(); });
}

void keepQtStateIn(const std::string& folder) {
  for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, q(folder));
  }
}

bool uiBusy() { return keyFilter && keyFilter->busyDepth > 0; }

namespace {
// The busy depth at which the innermost pause was opened.
int pausedDepth = 0;
}  // namespace

bool paintsHeld() { return keyFilter && keyFilter->busyDepth > pausedDepth; }

UiBusyPause::UiBusyPause() : saved_(pausedDepth) { pausedDepth = keyFilter ? keyFilter->busyDepth : 0; }

UiBusyPause::~UiBusyPause() { pausedDepth = saved_; }

UiBusy::UiBusy(bool keepLatches) {
  if (!keyFilter) return;
  if (keyFilter->busyDepth++ == 0 && !keepLatches) clearKeyLatches();
}

UiBusy::~UiBusy() {
  if (!keyFilter) return;
  if (--keyFilter->busyDepth == 0) keyFilter->endOfHold();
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
