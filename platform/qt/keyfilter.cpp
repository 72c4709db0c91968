#include "platform/qt/keyfilter.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include "platform/api/keys.h"
#include "platform/api/ui.h"
#include "platform/qt/keymap.h"
#include "platform/qt/shortcutoverride.h"

namespace platform {

namespace {

// Latches the cancel and Escape keys, and holds the user's input back while a command runs on
// the UI thread: the keys wait and are handed on after it, in the order typed; clicks and
// wheel turns are dropped, and windows refuse to close. A command on the worker thread holds
// nothing back: the keys typed meanwhile act at once, as the commands' rules let them. Nor does
// a command on the UI thread while it waits for another program with the input open.
class KeyFilter : public QObject {
 public:
  // The busy stretches open (UiBusy).
  int busyDepth = 0;

  // A wait that lets the input through: the busy depth it was opened at (the stretches opened
  // above it, the commands the user starts meanwhile, hold the input again) and the paint
  // pause it replaced.
  struct OpenWait {
    int depth;
    int pausedDepth;
  };
  std::vector<OpenWait> openWaits;
  // The busy depth at which the innermost paint pause was opened.
  int pausedDepth = 0;

  // The depth up to which input passes: 0 (none held), or that of the innermost open wait.
  int openDepth() const { return openWaits.empty() ? 0 : openWaits.back().depth; }
  bool holdsInput() const { return busyDepth > openDepth(); }

  bool eventFilter(QObject* receiver, QEvent* e) override {
    const QEvent::Type t = e->type();
    // A held event on its way, and the shortcut check of a held press, go where they are sent.
    if (passing_ && (e == passing_ || (t == QEvent::ShortcutOverride && sameKey(*e, *passing_)))) return false;
    // A dialog a command opens may take the keys that wait (those typed before it showed).
    if (t == QEvent::Show && !held_.empty() && receiver->isWidgetType()) {
      auto* w = static_cast<QWidget*>(receiver);
      if (w->isWindow() && w->isModal()) postTurn();
    }
    if (t == QEvent::KeyPress) {
      auto* k = static_cast<QKeyEvent*>(e);
      if (isBreakChord(*k)) {
        pressBreak();
        // It stops the run under way, and the keys typed before it go with that run.
        dropKeys();
        if (holdsInput()) return true;
      } else if (k->key() == Qt::Key_Escape) {
        pressEscape();
      }
    }
    if (t == commandEventType()) {
      // The windows' own posted commands wait while a command runs on this thread, and behind
      // those that wait.
      if (busyDepth == 0 && !waits(false)) return false;
      held_.push_back({receiver, std::unique_ptr<QEvent>(e->clone())});
      return true;
    }
    if (isKey(t) || t == QEvent::ShortcutOverride) {
      // A key typed while keys before it wait for their turn waits behind them, also one typed
      // at a dialog, and goes where they go; otherwise a dialog the command opened takes the keys
      // typed at it.
      const bool atDialog = insideModal(receiver, t);
      if (!waits(true) && (!holdsInput() || atDialog)) return false;
      if (t == QEvent::ShortcutOverride) {
        // Taken as the receiver's own key, so that no shortcut (a menu's Alt+letter) acts on it
        // now: the press that follows waits, and gets its shortcut check when it is handed on.
        e->accept();
        return true;
      }
      held_.push_back({receiver, std::unique_ptr<QEvent>(e->clone()), !holdsInput() || atDialog || waits(true), openDepth()});
      return true;
    }
    if (!holdsInput() || insideModal(receiver, t)) return false;
    switch (t) {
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
        return false;
    }
  }

  // A busy stretch has ended, or a wait has opened or closed the input: the keys typed while a
  // stretch ran are free to go once no stretch above their depth runs any more (once the
  // command they were typed during has ended), the posted commands once no command runs on
  // this thread.
  void endOfHold() {
    for (Held& h : held_) {
      if (h.goesAt >= busyDepth) h.released = true;
    }
    postTurn();
  }

 private:
  // A held event and the object it was sent to. The event is owned here from its hold until it
  // is handed on or dropped. For a key, `released`: the stretch it was typed during has ended
  // (or it was typed while none held the input), so it goes once it is its turn and the input
  // is not held, or a dialog has the keyboard; `goesAt`: the busy depth at which that stretch
  // counts as ended.
  struct Held {
    QPointer<QObject> receiver;
    std::unique_ptr<QEvent> event;
    bool released = false;
    int goesAt = 0;
  };
  // In the order they came.
  std::deque<Held> held_;
  // The held event being handed on, while it is.
  QEvent* passing_ = nullptr;
  bool turnPosted_ = false;

  struct Passing {
    Passing(KeyFilter& f, QEvent* e) : filter(f), saved(f.passing_) { f.passing_ = e; }
    ~Passing() { filter.passing_ = saved; }
    KeyFilter& filter;
    QEvent* saved;
  };

  static bool isKey(QEvent::Type t) { return t == QEvent::KeyPress || t == QEvent::KeyRelease; }

  // Whether keys (or posted commands) wait for a turn that comes before the command ends: keys
  // that go once the input is let through, commands that go once no command runs.
  bool waits(bool keys) const {
    return std::any_of(held_.begin(), held_.end(), [keys](const Held& h) {
      return isKey(h.event->type()) ? keys && h.released : !keys;
    });
  }

  void dropKeys() {
    std::erase_if(held_, [](const Held& h) { return isKey(h.event->type()); });
  }

  static bool sameKey(const QEvent& a, const QEvent& b) {
    if (!isKey(b.type())) return false;
    const auto& x = static_cast<const QKeyEvent&>(a);
    const auto& y = static_cast<const QKeyEvent&>(b);
    return x.key() == y.key() && x.timestamp() == y.timestamp();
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

  // Asks for a turn of the event loop to hand on what may go now.
  void postTurn() {
    if (turnPosted_ || held_.empty()) return;
    turnPosted_ = true;
    QMetaObject::invokeMethod(this, [this] { turn(); }, Qt::QueuedConnection);
  }

  // Hands on the first held event that may go now, each in a turn of the event loop of its own,
  // so that what one of them opens (a menu, the menu bar's keyboard mode, a command and its
  // dialog) is in place when the next arrives, as for keys typed after the command. A key goes
  // to whatever has the keyboard when its turn comes: the dialog that a key before it opened
  // takes the keys typed after that one. A key waits behind the keys before it, a command
  // behind the commands before it.
  void turn() {
    turnPosted_ = false;
    bool keyWaits = false, commandWaits = false;
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      const bool key = isKey(it->event->type());
      if (key ? keyWaits : commandWaits) continue;
      QPointer<QObject> target = key ? keyTarget(it->receiver) : it->receiver.data();
      const bool goes = key ? it->released && (!holdsInput() || (target && insideModal(target, it->event->type())))
                            : busyDepth == 0;
      if (!goes) {
        (key ? keyWaits : commandWaits) = true;
        continue;
      }
      Held h = std::move(*it);
      held_.erase(it);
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
};

KeyFilter* keyFilter = nullptr;

}  // namespace

void installKeyFilter() {
  if (keyFilter) return;
  keyFilter = new KeyFilter;
  keyFilter->setParent(qApp);
  qApp->installEventFilter(keyFilter);
  // While a command runs on this thread, and while one waits here with the input open.
  setEventPump([] {
    if (keyFilter->busyDepth > 0 || !keyFilter->openWaits.empty())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  });
  // The windows paint meanwhile: the waiting command changes no picture.
  setInputDuringWait([](bool open) {
    KeyFilter& f = *keyFilter;
    if (open) {
      f.openWaits.push_back({f.busyDepth, f.pausedDepth});
      f.pausedDepth = f.busyDepth;
    } else if (!f.openWaits.empty()) {
      f.pausedDepth = f.openWaits.back().pausedDepth;
      f.openWaits.pop_back();
    }
    f.endOfHold();
  });
}

int commandEventType() {
  static const int type = QEvent::registerEventType();
  return type;
}

bool uiBusy() { return keyFilter && keyFilter->holdsInput(); }

bool paintsHeld() { return keyFilter && keyFilter->busyDepth > keyFilter->pausedDepth; }

UiBusyPause::UiBusyPause() : saved_(keyFilter ? keyFilter->pausedDepth : 0) {
  if (keyFilter) keyFilter->pausedDepth = keyFilter->busyDepth;
}

UiBusyPause::~UiBusyPause() {
  if (keyFilter) keyFilter->pausedDepth = saved_;
}

UiBusy::UiBusy(bool keepLatches) {
  if (!keyFilter) return;
  if (keyFilter->busyDepth++ == 0 && !keepLatches) clearKeyLatches();
}

UiBusy::~UiBusy() {
  if (!keyFilter) return;
  --keyFilter->busyDepth;
  if (!keyFilter->holdsInput()) keyFilter->endOfHold();
}

}  // namespace platform
