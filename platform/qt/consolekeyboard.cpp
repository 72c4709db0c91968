// The keyboard while a console window opens. A window manager that gives every new window the
// keyboard gives it to the terminal emulator started for a job, so that Ctrl+Break, meant for the
// window waiting for the job, and every key typed meanwhile would go to the terminal. A watch of
// its own (a thread with its own connection to the X server, so that it reacts however busy the
// user-interface thread is) sees the keyboard go to the terminal's window and hands it back to
// the program's window that had it, without raising that window: the console stays in view.
//
// Only a console that took the keyboard by itself as it appeared is handed back from: one that
// becomes the active window within half a second (by the X server's clock) of the window manager
// taking it on. Later the user chose it (a click, where the window manager gives new windows no
// keyboard), and the watch leaves it there and gives up.
//
// A console is watched for until the keyboard has been handed back from it, until its terminal
// has ended, or for 30 s. The watch gives up at once when the program does not have the keyboard
// when it starts, or when no window manager tells who has it; and it gives up when the user goes
// to another program or to the console.

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/api/launcher.h"
#include "platform/core/launch.h"
#include "platform/qt/qtplatform.h"

namespace platform {

namespace {

constexpr auto kWatchLimit = std::chrono::seconds(30);
// How often the end of the terminal and the limit are looked at; a change of the active window
// wakes the watch at once.
constexpr int kCheckMs = 50;
// How soon after a window appears the window manager's own giving of the keyboard comes, in the
// X server's milliseconds; a user's click on the new window comes later.
constexpr std::int32_t kAsItAppearsMs = 500;

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(r);
  return atom;
}

// The first 32-bit value of a window's property; 0 when it has none.
std::uint32_t property32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1), nullptr);
  std::uint32_t value = 0;
  if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4) {
    std::memcpy(&value, xcb_get_property_value(r), sizeof value);
  }
  std::free(r);
  return value;
}

// The X server's time now: that of a change to a property of a window of this connection's own.
// Called while no other event is selected.
xcb_timestamp_t serverTime(xcb_connection_t* c, xcb_window_t root) {
  const xcb_window_t probe = xcb_generate_id(c);
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, 0, probe, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                    XCB_CW_EVENT_MASK, &mask);
  xcb_change_property(c, XCB_PROP_MODE_APPEND, probe, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_flush(c);
  xcb_timestamp_t time = XCB_CURRENT_TIME;
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
    const bool found = (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && p->window == probe;
    if (found) time = p->time;
    std::free(e);
    if (found) break;
  }
  xcb_destroy_window(c, probe);
  return time;
}

// The windows a property of the root window lists (_NET_CLIENT_LIST: the windows the window
// manager manages).
std::vector<xcb_window_t> windowList(xcb_connection_t* c, xcb_window_t root, xcb_atom_t property) {
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c, xcb_get_property(c, 0, root, property, XCB_ATOM_WINDOW, 0, 4096), nullptr);
  std::vector<xcb_window_t> windows;
  if (r && r->format == 32) {
    const auto* first = static_cast<const xcb_window_t*>(xcb_get_property_value(r));
    windows.assign(first, first + xcb_get_property_value_length(r) / 4);
  }
  std::free(r);
  return windows;
}

// The console windows being watched for, and the thread that watches while there are any. One
// watch serves them all, so that consoles started together (one per level of a pyramid) each
// have the keyboard handed back, in whatever order they open.
class Watch {
 public:
  void add(std::shared_ptr<const ProgramEnd> terminal) {
    std::lock_guard<std::mutex> lock(mutex_);
    consoles_.push_back({std::move(terminal), std::chrono::steady_clock::now() + kWatchLimit});
    if (running_) return;
    running_ = true;
    try {
      std::thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
      // No thread can be started (the user's limit of processes is reached): nothing is watched
      // for, and the keyboard stays where the window manager puts it.
      consoles_.clear();
      running_ = false;
    }
  }

 private:
  struct Console {
    std::shared_ptr<const ProgramEnd> terminal;
    std::chrono::steady_clock::time_point until;
  };

  // False when no console is left to watch for (the thread then ends).
  bool pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(consoles_, [now](const Console& c) { return c.terminal->ended() || now >= c.until; });
    running_ = !consoles_.empty();
    return running_;
  }

  // Forgets the console whose terminal is this process; false when none is.
  bool takeConsole(int pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::erase_if(consoles_, [pid](const Console& c) { return c.terminal->pid() == pid; }) > 0;
  }

  void run() {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    const bool done = !xcb_connection_has_error(c) && watch(c, screenNumber);
    xcb_disconnect(c);
    if (done) return;
    // Given up: the consoles started meanwhile are not watched for either.
    std::lock_guard<std::mutex> lock(mutex_);
    consoles_.clear();
    running_ = false;
  }

  // Whether a terminal being watched for is this process.
  bool isConsole(int pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(consoles_.begin(), consoles_.end(), [pid](const Console& c) { return c.terminal->pid() == pid; });
  }

  // True when no console is left to watch for; false when the watch gives up.
  bool watch(xcb_connection_t* c, int screenNumber) {
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    const xcb_timestamp_t start = serverTime(c, root);
    // The window manager names the window that has the keyboard, and the windows it manages, on
    // the root window.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t activeAtom = internAtom(c, "_NET_ACTIVE_WINDOW");
    const xcb_atom_t clientsAtom = internAtom(c, "_NET_CLIENT_LIST");
    const xcb_atom_t pidAtom = internAtom(c, "_NET_WM_PID");
    auto active = [&] { return static_cast<xcb_window_t>(property32(c, root, activeAtom, XCB_ATOM_WINDOW)); };
    auto owner = [&](xcb_window_t w) { return static_cast<int>(property32(c, w, pidAtom, XCB_ATOM_CARDINAL)); };
    const int self = static_cast<int>(::getpid());

    // When each managed window appeared (those there already: when the watch started).
    std::map<xcb_window_t, xcb_timestamp_t> appeared;
    auto noteWindows = [&](xcb_timestamp_t time) {
      std::map<xcb_window_t, xcb_timestamp_t> now;
      for (xcb_window_t w : windowList(c, root, clientsAtom)) {
        const auto known = appeared.find(w);
        now[w] = known != appeared.end() ? known->second : time;
      }
      appeared.swap(now);
    };
    noteWindows(start);
    // When the active window last changed.
    xcb_timestamp_t activated = start;
    // Takes the root window's changes that have come. Windows that appeared in them get the time
    // of the last change of the list: where changes come together, a keyboard given with them
    // counts as given as the window appeared.
    auto takeEvents = [&] {
      xcb_timestamp_t listed = XCB_CURRENT_TIME;
      while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
        const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
        if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && p->window == root) {
          if (p->atom == activeAtom) activated = p->time;
          if (p->atom == clientsAtom) listed = p->time;
        }
        std::free(e);
      }
      if (listed != XCB_CURRENT_TIME) noteWindows(listed);
    };

    // The program's window that has the keyboard.
    xcb_window_t home = active();
    if (home == XCB_WINDOW_NONE || owner(home) != self) return false;
    // The console last handed back from, named active until the window manager has seen that.
    xcb_window_t handedBack = XCB_WINDOW_NONE;
    while (!xcb_connection_has_error(c)) {
      if (!pending()) return true;
      const xcb_window_t now = active();
      // The events of the changes before that reply came before it.
      takeEvents();
      if (now != XCB_WINDOW_NONE && now != home && now != handedBack) {
        const int pid = owner(now);
        if (pid == self) {
          // Another window of the program (a message box) has it now.
          home = now;
        } else if (isConsole(pid)) {
          const auto since = appeared.find(now);
          // A window the window manager does not list: taken as it appeared.
          const bool asItAppeared =
              since == appeared.end() || static_cast<std::int32_t>(activated - since->second) <= kAsItAppearsMs;
          if (!asItAppeared) return false;  // The user chose the console.
          takeConsole(pid);
          xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, home, XCB_CURRENT_TIME);
          xcb_flush(c);
          handedBack = now;
        } else {
          return false;  // The user went to another program.
        }
      }
      pollfd wait{xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&wait, 1, kCheckMs);
    }
    return false;
  }

  std::mutex mutex_;
  std::vector<Console> consoles_;
  bool running_ = false;
};

void keepKeyboardFromConsoleWindow(std::shared_ptr<const ProgramEnd> terminal) {
  // Never destroyed: its thread may outlive the program's static objects.
  static Watch* watch = new Watch;
  watch->add(std::move(terminal));
}

}  // namespace

void installConsoleKeyboardWatch() { setConsoleWindowStarted(keepKeyboardFromConsoleWindow); }

}  // namespace platform
