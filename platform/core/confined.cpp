#include "platform/core/confined.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>

namespace platform {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

ConfinedProcess::~ConfinedProcess() { finish(); }

bool ConfinedProcess::start(unsigned cpuSeconds, const std::function<void(int fd)>& work) {
  finish();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (pid == 0) {
    // The child keeps only its end of the pipe and the standard streams: the descriptors of
    // this process (among them the pipe of a child that another thread is starting, whose end
    // would stay open) are closed.
    const unsigned keep = static_cast<unsigned>(fds[1]);
    if (keep > 3) ::close_range(3, keep - 1, 0);
    ::close_range(keep + 1, ~0u, 0);
    // A parent that stops reading ends the child at its next write.
    ::signal(SIGPIPE, SIG_DFL);
    rlimit cpu{cpuSeconds, cpuSeconds};
    ::setrlimit(RLIMIT_CPU, &cpu);
    rlimit core{0, 0};
    ::setrlimit(RLIMIT_CORE, &core);
    // Nothing of the work may return into the caller's code in the child, not even an exception.
    try {
      work(fds[1]);
    } catch (...) {
      ::_exit(1);
    }
    ::close(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  pid_ = pid;
  fd_ = fds[0];
  return true;
}

bool ConfinedProcess::read(void* data, std::size_t bytes, unsigned silenceSeconds) {
  auto* p = static_cast<unsigned char*>(data);
  while (bytes > 0) {
    if (begin_ < buffer_.size()) {
      const std::size_t n = std::min(bytes, buffer_.size() - begin_);
      std::memcpy(p, buffer_.data() + begin_, n);
      begin_ += n;
      p += n;
      bytes -= n;
      continue;
    }
    if (fd_ < 0) return false;
    pollfd pfd{fd_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(silenceSeconds) * 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ::kill(pid_, SIGKILL);
      return false;
    }
    buffer_.resize(1 << 16);
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    buffer_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    begin_ = 0;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
  }
  return true;
}

bool ConfinedProcess::finish() {
  if (pid_ < 0) return false;
  // A child that has closed its end of the pipe is leaving and is waited for; one that has not
  // within a second (or sends on) is ended.
  bool closed = false;
  char scratch[4096];
  for (int polls = 0; !closed && polls < 100; polls++) {
    pollfd pfd{fd_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, 10);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      const ssize_t n = ::read(fd_, scratch, sizeof scratch);
      if (n == 0) closed = true;
      if (n < 0 && errno != EINTR) break;
    }
  }
  ::close(fd_);
  fd_ = -1;
  if (!closed) ::kill(pid_, SIGKILL);
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  buffer_.clear();
  begin_ = 0;
  return closed && r > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool LimitGrowth(std::uint64_t bytes) {
  if (kAddressSanitizer) return false;
  unsigned long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  if (pages == 0) return false;
  const std::uint64_t now = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  rlimit as{};
  if (::getrlimit(RLIMIT_AS, &as) != 0) return false;
  const std::uint64_t wanted = now + bytes < now ? RLIM_INFINITY : now + bytes;
  if (as.rlim_max != RLIM_INFINITY && wanted > as.rlim_max) return false;
  as.rlim_cur = static_cast<rlim_t>(wanted);
  return ::setrlimit(RLIMIT_AS, &as) == 0;
}

bool SendAll(int fd, const void* data, std::size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::write(fd, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace platform
