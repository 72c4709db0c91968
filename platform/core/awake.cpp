#include "platform/core/awake.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// What a message may be at most: the replies asked for are a few dozen bytes.
constexpr std::size_t kMessageLimit = 1 << 16;
// The serials of the two calls made: Hello (which a bus takes first), then Inhibit.
constexpr std::uint32_t kHelloSerial = 1, kInhibitSerial = 2;
constexpr std::uint8_t kMethodCall = 1, kMethodReturn = 2, kError = 3;
// The header fields used.
constexpr std::uint8_t kPath = 1, kInterface = 2, kMember = 3, kReplySerial = 5, kDestination = 6, kSignature = 8,
                       kUnixFds = 9;

// Milliseconds left until `deadline`, rounded up; 0 once it has passed.
int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

// Waits until the socket is ready for `events`; false at the deadline or on a failure.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, msLeft(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// The value of a bus address's key, its %XX escapes undone.
std::string unescape(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size()) {
      out += static_cast<char>(std::strtol(value.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

// A connected, non-blocking socket to the first entry of `address` that takes one; -1 when none
// does.
int connectTo(const std::string& address) {
  std::size_t from = 0;
  while (from <= address.size()) {
    std::size_t end = address.find(';', from);
    if (end == std::string::npos) end = address.size();
    const std::string entry = address.substr(from, end - from);
    from = end + 1;
    if (entry.rfind("unix:", 0) != 0) continue;
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    socklen_t length = 0;
    std::size_t at = 5;
    while (at <= entry.size() && length == 0) {
      std::size_t next = entry.find(',', at);
      if (next == std::string::npos) next = entry.size();
      const std::string pair = entry.substr(at, next - at);
      at = next + 1;
      const bool path = pair.rfind("path=", 0) == 0, abstract = pair.rfind("abstract=", 0) == 0;
      if (!path && !abstract) continue;
      const std::string name = unescape(pair.substr(path ? 5 : 9));
      // A path ends with its 0; an abstract name starts with one and is taken at its length.
      if (name.empty() || name.size() + 1 > sizeof where.sun_path) break;
      std::memcpy(where.sun_path + (abstract ? 1 : 0), name.data(), name.size());
      length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
    }
    if (length == 0) continue;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // A local socket connects at once, or not (EAGAIN: the bus's queue of new connections is full).
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&where), length) == 0) return fd;
    ::close(fd);
  }
  return -1;
}

// A message being written: the bus's marshalling in little-endian order, aligned from its start.
class Writer {
 public:
  void pad(std::size_t to) {
    while (bytes.size() % to) bytes.push_back('\0');
  }
  void byte(std::uint8_t v) { bytes.push_back(static_cast<char>(v)); }
  void u32(std::uint32_t v) {
    pad(4);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
  }
  void string(const std::string& s) {
    u32(static_cast<std::uint32_t>(s.size()));
    bytes += s;
    bytes.push_back('\0');
  }
  void signature(const std::string& s) {
    byte(static_cast<std::uint8_t>(s.size()));
    bytes += s;
    bytes.push_back('\0');
  }
  // A header field holding a string of type `type` (s, o or g).
  void field(std::uint8_t code, char type, const std::string& value) {
    pad(8);
    byte(code);
    signature(std::string(1, type));
    if (type == 'g') {
      signature(value);
    } else {
      string(value);
    }
  }
  std::string bytes;
};

// A method call to `destination`, with a body of strings.
std::string methodCall(std::uint32_t serial, const std::string& destination, const std::string& path,
                       const std::string& interface, const std::string& member,
                       const std::vector<std::string>& arguments) {
  Writer body;
  for (const std::string& a : arguments) body.string(a);
  Writer m;
  m.byte('l');
  m.byte(kMethodCall);
  m.byte(0);  // flags: a reply is wanted
  m.byte(1);  // the protocol's version
  m.u32(static_cast<std::uint32_t>(body.bytes.size()));
  m.u32(serial);
  m.u32(0);  // the length of the header fields, set below
  const std::size_t fieldsStart = m.bytes.size();
  m.field(kPath, 'o', path);
  m.field(kInterface, 's', interface);
  m.field(kMember, 's', member);
  m.field(kDestination, 's', destination);
  if (!arguments.empty()) m.field(kSignature, 'g', std::string(arguments.size(), 's'));
  const auto fieldsLength = static_cast<std::uint32_t>(m.bytes.size() - fieldsStart);
  for (int i = 0; i < 4; ++i) m.bytes[12 + i] = static_cast<char>(fieldsLength >> (8 * i));
  m.pad(8);
  return m.bytes + body.bytes;
}

// A message read, as far as the request needs it: its bytes, and what its header says.
struct Message {
  std::string bytes;
  bool bigEndian = false;
  std::uint8_t type = 0;
  std::uint32_t replySerial = 0, unixFds = 0;
  std::string signature;
  std::size_t bodyStart = 0;
  // The 32-bit value at `at`; false past the end.
  bool u32(std::size_t at, std::uint32_t& v) const {
    if (at + 4 > bytes.size()) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      const auto b = static_cast<std::uint8_t>(bytes[at + (bigEndian ? 3 - i : i)]);
      v |= static_cast<std::uint32_t>(b) << (8 * i);
    }
    return true;
  }
};

// The connection to the bus: what has come and not yet been taken, bytes and descriptors.
class Connection {
 public:
  Connection(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}
  ~Connection() {
    for (int fd : fds_) ::close(fd);
    ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return false;
      } else if (n < 0 && errno == EAGAIN && !waitFor(fd_, POLLOUT, deadline_)) {
        return false;
      }
    }
    return true;
  }

  // The next line of the authentication, without its "\r\n"; false when none comes.
  bool line(std::string& text) {
    for (;;) {
      const std::size_t end = in_.find("\r\n");
      if (end != std::string::npos) {
        text = in_.substr(0, end);
        in_.erase(0, end + 2);
        return true;
      }
      if (in_.size() > 4096 || !receive()) return false;
    }
  }

  // The next message; false when none comes, or one that cannot be read does.
  bool message(Message& m) {
    m = Message{};
    std::uint32_t bodyLength = 0, fieldsLength = 0;
    for (;;) {
      if (in_.size() >= 16) {
        m.bigEndian = in_[0] == 'B';
        if (in_[0] != 'l' && !m.bigEndian) return false;
        m.bytes = in_.substr(0, 16);
        m.u32(4, bodyLength);
        m.u32(12, fieldsLength);
        if (bodyLength > kMessageLimit || fieldsLength > kMessageLimit) return false;
        m.bodyStart = (16 + fieldsLength + 7) / 8 * 8;
        if (in_.size() >= m.bodyStart + bodyLength) break;
      }
      if (!receive()) return false;
    }
    m.bytes = in_.substr(0, m.bodyStart + bodyLength);
    in_.erase(0, m.bytes.size());
    m.type = static_cast<std::uint8_t>(m.bytes[1]);
    // The header fields: (code, variant) structures, each at a multiple of 8; a variant's
    // signature is one type.
    const std::string& b = m.bytes;
    const std::size_t end = 16 + fieldsLength;
    std::size_t at = 16;
    while (at < end) {
      at = (at + 7) / 8 * 8;
      if (at + 4 > end || b[at + 1] != 1 || b[at + 3] != 0) return false;
      const auto code = static_cast<std::uint8_t>(b[at]);
      const char type = b[at + 2];
      at += 4;
      std::uint32_t v = 0;
      if (type == 'u') {
        at = (at + 3) / 4 * 4;
        if (at + 4 > end || !m.u32(at, v)) return false;
        if (code == kReplySerial) m.replySerial = v;
        if (code == kUnixFds) m.unixFds = v;
        at += 4;
      } else if (type == 's' || type == 'o') {
        at = (at + 3) / 4 * 4;
        if (at + 4 > end || !m.u32(at, v) || std::size_t{v} + 1 > end - at - 4) return false;
        at += 4 + v + 1;
      } else if (type == 'g') {
        if (at >= end) return false;
        const std::size_t length = static_cast<std::uint8_t>(b[at]);
        if (length + 2 > end - at) return false;
        if (code == kSignature) m.signature = b.substr(at + 1, length);
        at += 1 + length + 1;
      } else {
        return false;
      }
    }
    return true;
  }

  // The `count` descriptors that came with the message just read, in their order; those past
  // what came are -1. The caller closes them.
  std::vector<int> takeFds(std::uint32_t count) {
    std::vector<int> taken;
    for (std::uint32_t i = 0; i < count && i < 256; ++i) {
      taken.push_back(fds_.empty() ? -1 : fds_.front());
      if (!fds_.empty()) fds_.pop_front();
    }
    return taken;
  }

 private:
  // Reads what has come, waiting for it until the deadline; false at the deadline, at the end of
  // the connection or on a failure.
  bool receive() {
    for (;;) {
      char data[4096];
      iovec part{data, sizeof data};
      alignas(cmsghdr) char control[CMSG_SPACE(16 * sizeof(int))];
      msghdr header{};
      header.msg_iov = &part;
      header.msg_iovlen = 1;
      header.msg_control = control;
      header.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(fd_, &header, MSG_CMSG_CLOEXEC);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        if (!waitFor(fd_, POLLIN, deadline_)) return false;
        continue;
      }
      if (n <= 0) return false;
      for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
          int fd = -1;
          std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
          fds_.push_back(fd);
        }
      }
      in_.append(data, static_cast<std::size_t>(n));
      return true;
    }
  }

  int fd_;
  Clock::time_point deadline_;
  std::string in_;
  std::deque<int> fds_;
};

// The request's thread's limit: a reply that has not come by then does not come.
constexpr auto kRequestLimit = std::chrono::seconds(25);

}  // namespace

std::string systemBusAddress() {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return address && *address ? address : "unix:path=/var/run/dbus/system_bus_socket";
}

int requestIdleInhibitor(const std::string& address, const std::string& who, const std::string& why,
                         Clock::time_point deadline) {
  const int fd = connectTo(address);
  if (fd < 0) return -1;
  Connection bus(fd, deadline);
  // Authentication as the user this process runs as (the bus sees it on the socket), asking to be
  // sent descriptors.
  std::string uid = std::to_string(::geteuid()), hex;
  for (const char c : uid) {
    static const char digits[] = "0123456789abcdef";
    hex += digits[static_cast<unsigned char>(c) >> 4];
    hex += digits[static_cast<unsigned char>(c) & 15];
  }
  std::string reply;
  if (!bus.send(std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n") || !bus.line(reply) ||
      reply.rfind("OK ", 0) != 0)
    return -1;
  if (!bus.send("NEGOTIATE_UNIX_FD\r\n") || !bus.line(reply) || reply != "AGREE_UNIX_FD") return -1;
  const std::string calls =
      "BEGIN\r\n" +
      methodCall(kHelloSerial, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", {}) +
      methodCall(kInhibitSerial, "org.freedesktop.login1", "/org/freedesktop/login1",
                 "org.freedesktop.login1.Manager", "Inhibit", {"idle", who, why, "block"});
  if (!bus.send(calls)) return -1;
  // The bus's other messages (Hello's reply, signals) come before or among the replies: the one
  // that answers Inhibit is a descriptor's index.
  Message m;
  while (bus.message(m)) {
    std::vector<int> fds = bus.takeFds(m.unixFds);
    int held = -1;
    std::uint32_t index = 0;
    const bool answer = (m.type == kMethodReturn || m.type == kError) && m.replySerial == kInhibitSerial;
    if (answer && m.type == kMethodReturn && m.signature == "h" && m.u32(m.bodyStart, index) && index < fds.size()) {
      held = fds[index];
      fds[index] = -1;
    }
    for (int other : fds)
      if (other >= 0) ::close(other);
    if (answer) return held;
  }
  return -1;
}

struct AwakeHolds::State {
  std::mutex mutex;
  int holds = 0;
  int fd = -1;
  bool asking = false;
};

AwakeHolds::AwakeHolds() : state_(std::make_shared<State>()) {}

void AwakeHolds::hold() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->holds++ > 0 || state_->fd >= 0 || state_->asking) return;
  state_->asking = true;
  try {
    std::thread([state = state_, address = systemBusAddress()] {
      const int fd = requestIdleInhibitor(address, "Viqworks", "Waiting for Viqworker", Clock::now() + kRequestLimit);
      std::lock_guard<std::mutex> lock(state->mutex);
      state->asking = false;
      if (state->holds > 0 && state->fd < 0) {
        state->fd = fd;
      } else if (fd >= 0) {
        ::close(fd);
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread can start (the user's limit of processes is reached): the system may sleep.
    state_->asking = false;
  }
}

void AwakeHolds::release() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->holds == 0 || --state_->holds > 0) return;
  if (state_->fd >= 0) ::close(state_->fd);
  state_->fd = -1;
}

bool AwakeHolds::holdsInhibitor() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->fd >= 0;
}

}  // namespace platform
