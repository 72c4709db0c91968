#include "platform/qt/keyfilter.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "platform/api/keys.h"
#include "platform/api/ui.h"
#include "platform/qt/keymap.h"
#include "platform/qt/shortcutoverride.h"

// QtGui's queue of the events it has read from the window system and hands on in a later turn of
// the event loop. Part of Qt's private platform interface (qpa/qwindowsysteminterface.h, which the
// installed Qt headers do not include; exported under the symbol version Qt_6_PRIVATE_API), checked
// with Qt 6.4.2. The configuration checks that the Qt it builds against exports it
// (platform/qt/CMakeLists.txt).
class Q_GUI_EXPORT QWindowSystemInterface {
 public:
  static int windowSystemEventsQueued();
};

namespace platform {

namespace {

// Latches the cancel and Escape keys, and holds the user's input back while a command runs on
// the UI thread: the keys wait and are handed on after it, in the order typed; clicks and
// wheel turns are dropped, and windows refuse to close. A command on the worker thread holds
// nothing back: the keys typed meanwhile act at once, as the commands' rules let them. Nor does
// a command on the UI thread while it waits for another program with the input open.
//
// The keys typed ahead of a modal dialog go to it once it has the keyboard, in the order typed,
// whether they wait here or come from the window system meanwhile; see BlockedKeys below.
class KeyFilter : public QObject, public QAbstractNativeEventFilter {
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
    // A key from the window system reaches a window first: Qt has handed it on.
    if ((isKey(t) || t == QEvent::ShortcutOverride) && e->spontaneous() && receiver->isWindowType()) {
      blockedKeys_.delivered(*static_cast<QKeyEvent*>(e));
    }
    switch (t) {
      case QEvent::Show:
        // A modal dialog takes the keys typed before it showed: those that wait go to it, in
        // the order typed, once it has the keyboard.
        if (receiver->isWidgetType()) {
          auto* w = static_cast<QWidget*>(receiver);
          if (w->isWindow() && w->isModal()) {
            for (Held& h : held_) h.released = true;
            postTurn();
          }
        }
        break;
      case QEvent::WindowBlocked:
        blockedKeys_.windowBlocked();
        break;
      case QEvent::WindowUnblocked:
        if (receiver->isWindowType()) blockedKeys_.modalGoing();
        break;
      case QEvent::WindowActivate:
      case QEvent::WindowDeactivate:
      case QEvent::FocusIn:
      case QEvent::FocusOut:
      case QEvent::Hide:
        // The keyboard may have gone to the dialog the keys wait for, or the dialog has gone (and
        // the keyboard with it).
        postTurn();
        blockedKeys_.sendAgain();
        break;
      default:
        break;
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

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    return type == "xcb_generic_event_t" && blockedKeys_.fromServer(message);
  }

  void followKeysFrom(xcb_connection_t* connection) {
    blockedKeys_.attach(connection);
    qApp->installNativeEventFilter(this);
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

  // Whether the active modal dialog, or a pop-up of it, has the keyboard: the keys typed ahead of
  // it go to it then, not while it is still on its way to the screen.
  static bool keyboardAtModal() {
    QWindow* focus = QGuiApplication::focusWindow();
    return focus && insideModal(focus, QEvent::KeyPress);
  }

  // Whether a modal dialog blocks the window (Qt then drops the keys sent to it).
  static bool blockedByModal(QWindow* window) {
    while (window && window->parent()) window = window->parent();
    return window && QApplication::activeModalWidget() && !insideModal(window, QEvent::KeyPress);
  }

  // The keys of the X server that Qt would drop because a modal dialog blocks the window they go
  // to, or would hand on out of the order typed. Qt drops a key sent to a blocked window before
  // any filter sees it, and keys typed ahead of a dialog go to one:
  // - keys Qt has read but not yet handed on when the dialog shows (typed during a command that
  //   let no events through, read with the key that opened the dialog): they go to the window
  //   they were typed at, blocked by then;
  // - keys that the X server sends to the window that had the keyboard until the dialog takes
  //   it, a moment after it shows (longer under a window manager).
  // And Qt reads all the keys that have come in one go, each for the window that has the keyboard
  // as it reads them, but hands them on only later: a key that closes or opens a dialog would
  // leave the keys read with it going to the window it closed, and a letter composed from a dead
  // key goes ahead of the keys read before it (the composing is done as Qt reads the key).
  // So each key is followed from the X server on: one that Qt reads is noted until Qt hands it
  // on. Those it can no longer hand on, those sent to a blocked window and those that come while
  // Qt still has a key to hand on wait here, in the order typed, and every key after them waits
  // behind them. They are sent to the program again through the X server one at a time, each once
  // Qt has handed on the one before and the keyboard is where a key may go (at the dialog, or at
  // a window that no dialog blocks and that is on the screen); Qt reads each anew, as typed where
  // the keyboard then is. On the X11 platform only; elsewhere nothing is followed.
  class BlockedKeys {
   public:
    void attach(xcb_connection_t* connection) {
      x_ = connection;
      const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
      // The keys sent again are addressed to a window of the program's own that lives as long as
      // it (the X server hands such an event to the window's maker), never shown; each names the
      // window Qt is to read it at.
      mailbox_ = xcb_generate_id(x_);
      xcb_create_window(x_, XCB_COPY_FROM_PARENT, mailbox_, screen->root, -1, -1, 1, 1, 0,
                        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
      xcb_flush(x_);
    }

    // An event from the X server, before Qt reads it: true where it is taken here.
    bool fromServer(void* message) {
      auto* event = static_cast<xcb_generic_event_t*>(message);
      const int kind = event->response_type & ~kSent;
      if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) {
        if (waiting_) sendAgain();
        return false;
      }
      auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
      if ((event->response_type & kSent) && key->pad0 == kMark) return back(*key);
      const bool behind = std::any_of(keys_.begin(), keys_.end(), [](const Key& k) { return k.state != Key::Read; });
      if (behind || blockedByModal(windowOf(key->event)) || (qtHandsOnAKey() && !repeats(keys_.end(), *key))) {
        keys_.push_back({*key, Key::Waits});
        waiting_ = true;
        sendAgain();
        return true;
      }
      keys_.push_back({*key, Key::Read});
      // Keys that Qt read and never handed on (a dead key that a compose sequence took) are
      // forgotten once Qt has handed on all it read; a bound besides.
      if (keys_.size() > kReadKept) keys_.pop_front();
      return false;
    }

    // Qt hands on a key it read (its first delivery, to a window): this one and those read before
    // it need no watch any more, and the next waiting key may go.
    void delivered(const QKeyEvent& e) {
      const int kind = e.type() == QEvent::KeyRelease ? XCB_KEY_RELEASE : XCB_KEY_PRESS;
      auto it = std::find_if(keys_.begin(), keys_.end(), [&](const Key& k) {
        return k.state == Key::Read && (k.event.response_type & ~kSent) == kind &&
               k.event.detail == e.nativeScanCode() && k.event.time == e.timestamp();
      });
      if (it == keys_.end()) return;
      const auto end = std::remove_if(keys_.begin(), it + 1, [](const Key& k) { return k.state == Key::Read; });
      keys_.erase(end, it + 1);
      if (waiting_) sendAgain();
    }

    // A modal dialog has come to block a window: the keys Qt has read but not handed on that go
    // to a window now blocked will be dropped. They wait here instead, first in line.
    void windowBlocked() {
      for (Key& k : keys_) {
        if (k.state == Key::Read && blockedByModal(windowOf(k.event.event))) {
          k.state = Key::Waits;
          waiting_ = true;
        }
      }
    }

    // The modal dialog with the keyboard is about to leave the screen (the windows it blocked are
    // free again): the keyboard goes to the window it belongs to now. Left to the window
    // manager, it would be nowhere for a moment once the dialog has gone, and a key typed then
    // would be lost.
    void modalGoing() {
      QWindow* dialog = QGuiApplication::focusWindow();
      if (!x_ || !dialog || !dialog->isModal() || QGuiApplication::modalWindow() == dialog) return;
      QWindow* to = dialog->transientParent();
      while (to && !to->isVisible()) to = to->transientParent();
      if (!to) to = shownFor(0);
      if (!to || !to->handle() || blockedByModal(to)) return;
      xcb_set_input_focus(x_, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(to->winId()), XCB_CURRENT_TIME);
      xcb_flush(x_);
    }

    // Sends the first waiting key again once it may go, and none is on its way: with it, the press
    // that repeats it where it is a release of a key held down (Qt reads the two together).
    void sendAgain() {
      if (!waiting_) return;
      if (std::any_of(keys_.begin(), keys_.end(), [](const Key& k) { return k.state == Key::Sent; })) return;
      const bool qtBusy = qtHandsOnAKey();
      auto first = std::find_if(keys_.begin(), keys_.end(), [](const Key& k) { return k.state == Key::Waits; });
      if (first == keys_.end()) {
        waiting_ = false;
        return;
      }
      if (nowhere(first->event.event)) {
        // No window of the program is left to take it.
        keys_.erase(first);
        sendAgain();
        return;
      }
      if (!destination(first->event.event)) return;
      if (qtBusy) {
        retryLater();
        return;
      }
      auto last = first + 1;
      if (last != keys_.end() && last->state == Key::Waits && pairs(first->event, last->event)) ++last;
      for (auto it = first; it != last; ++it) {
        xcb_key_press_event_t again = it->event;
        again.response_type &= ~kSent;
        again.pad0 = kMark;
        xcb_send_event(x_, 0, mailbox_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&again));
        it->state = Key::Sent;
      }
      xcb_flush(x_);
    }

   private:
    struct Key {
      xcb_key_press_event_t event;
      // Read: handed to Qt, not yet on from it; Waits: waits here; Sent: sent again.
      enum State { Read, Waits, Sent } state;
    };
    static constexpr int kSent = 0x80;  // the X server's mark of an event a client sent
    static constexpr std::uint8_t kMark = 0x56;  // in the unused byte: sent again from here
    static constexpr std::size_t kReadKept = 256;

    // A key sent again is back (they come back in the order sent): Qt reads it where the
    // keyboard is now, unless it cannot go yet (another dialog showed meanwhile, or the window
    // that had the keyboard has gone) or one before it waits.
    bool back(xcb_key_press_event_t& key) {
      const bool qtBusy = qtHandsOnAKey();
      auto it = std::find_if(keys_.begin(), keys_.end(), [](const Key& k) { return k.state == Key::Sent; });
      if (it == keys_.end()) return true;
      const bool behind = std::any_of(keys_.begin(), it, [](const Key& k) { return k.state == Key::Waits; });
      if (!behind && nowhere(it->event.event)) {
        keys_.erase(it);
        sendAgain();
        return true;
      }
      QWindow* to = behind ? nullptr : destination(it->event.event);
      if (!to || (qtBusy && !repeats(it, key))) {
        it->state = Key::Waits;
        waiting_ = true;
        sendAgain();
        return true;
      }
      it->state = Key::Read;
      key.event = static_cast<xcb_window_t>(to->winId());
      return false;
    }

    // Where a key typed now goes: the window with the keyboard; where none of the program's has
    // it, the window it was typed at, or where that has gone from the screen (a dialog closed
    // meanwhile), the window it belongs to. Null while it may not go yet: a modal dialog has not
    // got the keyboard yet, or the window with the keyboard has gone from the screen (the
    // keyboard is on its way to another).
    static QWindow* destination(xcb_window_t typedAt) {
      if (QApplication::activeModalWidget() && !keyboardAtModal()) return nullptr;
      QWindow* to = QGuiApplication::focusWindow();
      if (!to) to = shownFor(typedAt);
      if (!to || !to->handle() || !to->isVisible() || blockedByModal(to)) return nullptr;
      return to;
    }

    // The window typed at, or where it has gone from the screen, the one it belongs to that is
    // still there, else a main window of the program's on the screen (the window manager gives
    // the keyboard back to one); null where there is none.
    static QWindow* shownFor(xcb_window_t typedAt) {
      QWindow* w = windowOf(typedAt);
      while (w && !w->isVisible()) w = w->transientParent();
      if (w) return w;
      for (QWindow* top : QGuiApplication::topLevelWindows()) {
        if (top->isVisible() && top->type() == Qt::Window && !blockedByModal(top)) return top;
      }
      return nullptr;
    }

    // Whether a key has nowhere to go: no window of the program has the keyboard or waits for
    // it, and none is on the screen to take it.
    static bool nowhere(xcb_window_t typedAt) {
      return !QGuiApplication::focusWindow() && !QApplication::activeModalWidget() && !shownFor(typedAt);
    }

    // Whether Qt has read a key that it has not handed on yet: a key after it waits. Once Qt has
    // handed on all it read, the keys it took without handing them on are forgotten.
    bool qtHandsOnAKey() {
      auto read = [](const Key& k) { return k.state == Key::Read; };
      if (!std::any_of(keys_.begin(), keys_.end(), read)) return false;
      if (QWindowSystemInterface::windowSystemEventsQueued() > 0) return true;
      std::erase_if(keys_, read);
      return false;
    }

    // Whether the press, followed at `at`, repeats the key whose release Qt has just read before
    // it (a key held down): Qt tells a repeat by reading the two together.
    bool repeats(std::deque<Key>::const_iterator at, const xcb_key_press_event_t& press) const {
      if (at == keys_.begin()) return false;
      const Key& before = *(at - 1);
      return before.state == Key::Read && pairs(before.event, press);
    }
    static bool pairs(const xcb_key_press_event_t& release, const xcb_key_press_event_t& press) {
      return (release.response_type & ~kSent) == XCB_KEY_RELEASE && (press.response_type & ~kSent) == XCB_KEY_PRESS &&
             release.detail == press.detail && release.time == press.time;
    }

    // Tries again in a moment: Qt hands on what it read in a turn of the event loop to come.
    void retryLater() {
      if (retryPosted_) return;
      retryPosted_ = true;
      QTimer::singleShot(kRetryMs, qApp, [this] {
        retryPosted_ = false;
        sendAgain();
      });
    }
    static constexpr int kRetryMs = 5;

    static QWindow* windowOf(xcb_window_t id) {
      for (QWindow* w : QGuiApplication::allWindows()) {
        if (w->handle() && w->winId() == id) return w;
      }
      return nullptr;
    }

    xcb_connection_t* x_ = nullptr;
    xcb_window_t mailbox_ = 0;
    // The keys followed, in the order typed.
    std::deque<Key> keys_;
    bool waiting_ = false;
    bool retryPosted_ = false;
  };
  BlockedKeys blockedKeys_;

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
      const bool goes = key ? it->released && (QApplication::activeModalWidget() ? keyboardAtModal() : !holdsInput())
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
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (QGuiApplication::platformName() == QLatin1String("xcb") && x11 && x11->connection())
    keyFilter->followKeysFrom(x11->connection());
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
