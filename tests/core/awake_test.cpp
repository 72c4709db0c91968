// Keeping the system awake: the request for the login manager's "idle" inhibitor, made to a bus
// of the test's own that answers as a real system bus and login manager do, or otherwise; and the
// holds, which keep the inhibitor from the first hold to the last release.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/awake.h"
#include "tests/support/test_hooks.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long the fake bus waits for each step of the request.
constexpr int kStepMs = 10000;

// The bus's marshalling, little-endian: what the fake bus writes.
struct Out {
  std::string b;
  void pad(std::size_t to) {
    while (b.size() % to) b.push_back('\0');
  }
  void u32(std::uint32_t v) {
    pad(4);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
  }
  void str(const std::string& s) {
    u32(static_cast<std::uint32_t>(s.size()));
    b += s + '\0';
  }
  void sig(const std::string& s) { b += static_cast<char>(s.size()) + s + '\0'; }
};

// A header field: its code, its type (s, o, g or u) and its value.
struct Field {
  int code;
  char type;
  std::string text;
  std::uint32_t number = 0;
};

std::string marshal(int type, std::uint32_t serial, const std::vector<Field>& fields, const std::string& body) {
  Out m;
  m.b = std::string("l") + static_cast<char>(type) + '\1' + '\1';
  m.u32(static_cast<std::uint32_t>(body.size()));
  m.u32(serial);
  Out f;
  for (const Field& field : fields) {
    f.pad(8);
    f.b += static_cast<char>(field.code);
    f.sig(std::string(1, field.type));
    if (field.type == 'u') {
      f.u32(field.number);
    } else if (field.type == 'g') {
      f.sig(field.text);
    } else {
      f.str(field.text);
    }
  }
  m.u32(static_cast<std::uint32_t>(f.b.size()));
  m.b += f.b;
  m.pad(8);
  return m.b + body;
}

// A message the request sent: its type and serial, its header fields of text by code, and its
// body's strings.
struct In {
  int type = 0;
  std::uint32_t serial = 0;
  std::map<int, std::string> fields;
  std::vector<std::string> strings;
};

std::uint32_t u32At(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

// One connection to the fake bus, from its side.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  ~Peer() { ::close(fd_); }

  bool line(std::string& text) {
    std::size_t end;
    while ((end = in_.find("\r\n")) == std::string::npos)
      if (!more()) return false;
    text = in_.substr(0, end);
    in_.erase(0, end + 2);
    return true;
  }

  bool message(In& m) {
    while (in_.size() < 16)
      if (!more()) return false;
    if (in_[0] != 'l') return false;
    const std::uint32_t bodyLength = u32At(in_, 4), fieldsLength = u32At(in_, 12);
    const std::size_t bodyStart = (16 + fieldsLength + 7) / 8 * 8, total = bodyStart + bodyLength;
    while (in_.size() < total)
      if (!more()) return false;
    const std::string b = in_.substr(0, total);
    in_.erase(0, total);
    m = In{};
    m.type = b[1];
    m.serial = u32At(b, 8);
    for (std::size_t at = 16; at < 16 + fieldsLength;) {
      at = (at + 7) / 8 * 8;
      const int code = b[at];
      const char type = b[at + 2];
      at += 4;
      if (type == 'g') {
        m.fields[code] = b.substr(at + 1, static_cast<unsigned char>(b[at]));
        at += 2 + static_cast<unsigned char>(b[at]);
      } else {
        at = (at + 3) / 4 * 4;
        const std::uint32_t length = u32At(b, at);
        if (type != 'u') m.fields[code] = b.substr(at + 4, length);
        at += type == 'u' ? 4 : 4 + length + 1;
      }
    }
    for (std::size_t at = bodyStart; at < total;) {
      at = (at + 3) / 4 * 4;
      const std::uint32_t length = u32At(b, at);
      m.strings.push_back(b.substr(at + 4, length));
      at += 4 + length + 1;
    }
    return true;
  }

  // Sends `bytes`, with the descriptor `fd` when it is not -1.
  void send(const std::string& bytes, int fd = -1) {
    iovec part{const_cast<char*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    if (fd >= 0) {
      header.msg_control = control;
      header.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&header);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    EXPECT_EQ(::sendmsg(fd_, &header, MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

 private:
  bool more() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kStepMs) != 1) return false;
    char data[4096];
    const ssize_t n = ::recv(fd_, data, sizeof data, 0);
    if (n <= 0) return false;
    in_.append(data, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  std::string in_;
};

// How the fake bus answers.
enum class Answer { inhibitor, noLoginManager, refusedAuthentication, hangUp };

// What the request asked of the login manager.
struct Asked {
  std::map<int, std::string> fields;
  std::vector<std::string> arguments;
};

// A bus of the test's own, at an abstract socket name (nobody else's), that takes connections
// as a system bus does; nobody answers a connection until serve() takes it.
class FakeBus {
 public:
  FakeBus() {
    static int made = 0;
    name_ = "viqtest-bus-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
    listener_ = viqtest::listenAtAbstractName(name_);
    EXPECT_GE(listener_, 0);
  }
  ~FakeBus() { ::close(listener_); }
  FakeBus(const FakeBus&) = delete;
  FakeBus& operator=(const FakeBus&) = delete;

  const std::string& name() const { return name_; }
  std::string address() const { return "unix:abstract=" + name_; }

  // Serves the next connection as `answer` says, as dbus-daemon and logind do: it authenticates
  // this process's user, agrees to pass descriptors, takes Hello first (answering it with a name
  // and the signal that the name was given), and answers Inhibit with `inhibitor`'s descriptor.
  Asked serve(Answer answer, int inhibitor = -1) {
    Asked asked;
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, kStepMs) != 1) {
      ADD_FAILURE() << "no connection came";
      return asked;
    }
    Peer peer(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
    if (answer == Answer::hangUp) return asked;
    std::string line;
    EXPECT_TRUE(peer.line(line));
    // A 0 byte, then the user's id in hex of its decimal digits.
    std::string uid;
    for (const char c : std::to_string(::geteuid())) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
      uid += hex;
    }
    EXPECT_EQ(line, std::string(1, '\0') + "AUTH EXTERNAL " + uid);
    if (answer == Answer::refusedAuthentication) {
      peer.send("REJECTED EXTERNAL\r\n");
      peer.line(line);
      return asked;
    }
    peer.send("OK 1234567890abcdef1234567890abcdef\r\n");
    EXPECT_TRUE(peer.line(line) && line == "NEGOTIATE_UNIX_FD") << line;
    peer.send("AGREE_UNIX_FD\r\n");
    EXPECT_TRUE(peer.line(line) && line == "BEGIN") << line;
    In hello, call;
    if (!peer.message(hello) || hello.fields[3] != "Hello") {
      ADD_FAILURE() << "the first message is not Hello";
      return asked;
    }
    Out name;
    name.str(":1.42");
    peer.send(marshal(2, 1, {{5, 'u', "", hello.serial}, {6, 's', ":1.42"}, {7, 's', "org.freedesktop.DBus"},
                             {8, 'g', "s"}},
                      name.b) +
              marshal(4, 2, {{1, 'o', "/org/freedesktop/DBus"}, {2, 's', "org.freedesktop.DBus"},
                             {3, 's', "NameAcquired"}, {6, 's', ":1.42"}, {7, 's', "org.freedesktop.DBus"},
                             {8, 'g', "s"}},
                      name.b));
    if (!peer.message(call)) {
      ADD_FAILURE() << "no call came after Hello";
      return asked;
    }
    EXPECT_EQ(call.type, 1);
    asked.fields = call.fields;
    asked.arguments = call.strings;
    if (answer == Answer::noLoginManager) {
      Out text;
      text.str("The name org.freedesktop.login1 was not provided by any .service files");
      peer.send(marshal(3, 3, {{4, 's', "org.freedesktop.DBus.Error.ServiceUnknown"}, {5, 'u', "", call.serial},
                               {6, 's', ":1.42"}, {7, 's', "org.freedesktop.DBus"}, {8, 'g', "s"}},
                        text.b));
    } else {
      Out index;
      index.u32(0);
      peer.send(marshal(2, 3, {{5, 'u', "", call.serial}, {6, 's', ":1.42"}, {7, 's', ":1.1"}, {8, 'g', "h"},
                               {9, 'u', "", 1}},
                        index.b),
                inhibitor);
    }
    return asked;
  }

 private:
  std::string name_;
  int listener_ = -1;
};

// A pipe standing for an inhibitor: the login manager hands out its writing end, and the
// inhibitor is held for as long as a copy of that end is open.
struct Inhibitor {
  int ends[2] = {-1, -1};
  Inhibitor() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
  ~Inhibitor() {
    for (int fd : ends)
      if (fd >= 0) ::close(fd);
  }
  // Its end handed out; the bus keeps no copy once it has sent it.
  int handOut() {
    const int fd = ends[1];
    ends[1] = -1;
    return fd;
  }
  // Whether every copy of the end handed out is closed, waiting up to `ms` for that.
  bool released(int ms) const {
    pollfd p{ends[0], POLLIN, 0};
    return ::poll(&p, 1, ms) == 1 && (p.revents & POLLHUP);
  }
};

// Serves the next connection on a thread of its own, closing the end handed out once sent.
std::future<Asked> serveAside(FakeBus& bus, Answer answer, int inhibitor = -1) {
  return std::async(std::launch::async, [&bus, answer, inhibitor] {
    Asked asked = bus.serve(answer, inhibitor);
    if (inhibitor >= 0) ::close(inhibitor);
    return asked;
  });
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// Asked at a bus that answers, the login manager gives the inhibitor, held by the descriptor
// returned (close-on-exec, so that a Viqworker started meanwhile does not keep the system awake).
// The bus's address may list several entries, the first that connects taken, with escaped bytes.
// Anything else gives -1: no login manager, authentication refused, a bus that hangs up, none
// there, and a bus that never answers, by the deadline.
TEST(IdleInhibitor, TheLoginManagersAnswerGivesItsDescriptorAndAnythingElseNone) {
  FakeBus bus;
  std::string escaped;
  for (const char c : bus.name()) escaped += c == '-' ? std::string("%2d") : std::string(1, c);
  {
    Inhibitor inhibitor;
    std::future<Asked> served = serveAside(bus, Answer::inhibitor, inhibitor.handOut());
    const int fd = platform::requestIdleInhibitor(
        "unix:path=/nonexistent/viqtest/bus;tcp:host=localhost,port=1;unix:abstract=" + escaped, "Viqworks",
        "Waiting for Viqworker", Clock::now() + std::chrono::seconds(30));
    const Asked asked = served.get();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(inhibitor.released(0)) << "the descriptor returned is not the inhibitor";
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ::close(fd);
    EXPECT_TRUE(inhibitor.released(0)) << "another copy of the inhibitor is kept";
    EXPECT_EQ(asked.fields.at(6), "org.freedesktop.login1");
    EXPECT_EQ(asked.fields.at(1), "/org/freedesktop/login1");
    EXPECT_EQ(asked.fields.at(2), "org.freedesktop.login1.Manager");
    EXPECT_EQ(asked.fields.at(3), "Inhibit");
    EXPECT_EQ(asked.fields.at(8), "ssss");
    EXPECT_EQ(asked.arguments, (std::vector<std::string>{"idle", "Viqworks", "Waiting for Viqworker", "block"}));
  }
  for (const Answer answer : {Answer::noLoginManager, Answer::refusedAuthentication, Answer::hangUp}) {
    SCOPED_TRACE(static_cast<int>(answer));
    std::future<Asked> served = serveAside(bus, answer);
    EXPECT_EQ(platform::requestIdleInhibitor(bus.address(), "Viqworks", "Waiting for Viqworker",
                                             Clock::now() + std::chrono::seconds(30)),
              -1);
    served.get();
  }
  EXPECT_EQ(platform::requestIdleInhibitor("unix:path=/nonexistent/viqtest/bus", "Viqworks", "Waiting for Viqworker",
                                           Clock::now() + std::chrono::seconds(30)),
            -1);
  // Nobody serves the bus now: it takes the connection and never answers. The request is made
  // aside, so that one that waits on past its deadline fails here instead of hanging the test.
  std::promise<int> result;
  std::future<int> returned = result.get_future();
  const auto start = Clock::now();
  std::thread([address = bus.address(), start, result = std::move(result)]() mutable {
    result.set_value(platform::requestIdleInhibitor(address, "Viqworks", "Waiting for Viqworker",
                                                    start + std::chrono::milliseconds(300)));
  }).detach();
  ASSERT_EQ(returned.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "it waits past its deadline";
  const auto took = Clock::now() - start;
  EXPECT_EQ(returned.get(), -1);
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(3));
}

// Waits (at most ten seconds) until the holds hold the inhibitor.
bool awaitHeld(const platform::AwakeHolds& holds) {
  for (int i = 0; i < 1000 && !holds.holdsInhibitor(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return holds.holdsInhibitor();
}

// The holds nest: the inhibitor comes with the first and goes with the release of the last, and
// a later first hold asks again. One that comes after the holds were all released is let go at
// once. The bus is the system bus of $DBUS_SYSTEM_BUS_ADDRESS.
TEST(AwakeHolds, TheInhibitorIsHeldFromTheFirstHoldToTheLastRelease) {
  FakeBus bus;
  ScopedEnv address("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
  platform::AwakeHolds holds;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first" : "asked again");
    Inhibitor inhibitor;
    std::future<Asked> served = serveAside(bus, Answer::inhibitor, inhibitor.handOut());
    holds.hold();
    holds.hold();
    EXPECT_EQ(served.get().fields[3], "Inhibit");
    ASSERT_TRUE(awaitHeld(holds));
    holds.release();
    EXPECT_TRUE(holds.holdsInhibitor());
    EXPECT_FALSE(inhibitor.released(0)) << "let go with a hold left";
    holds.release();
    EXPECT_FALSE(holds.holdsInhibitor());
    EXPECT_TRUE(inhibitor.released(0)) << "kept after the last release";
  }
  holds.release();  // one release too many is ignored
  Inhibitor late;
  holds.hold();
  holds.release();
  serveAside(bus, Answer::inhibitor, late.handOut()).get();
  EXPECT_TRUE(late.released(kStepMs)) << "an inhibitor that came after the last release is kept";
  EXPECT_FALSE(holds.holdsInhibitor());
}

}  // namespace
