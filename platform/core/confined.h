#pragma once
// Work that a library may get wrong on hostile input (decoders of damaged files) runs in a child
// process made by fork: a crash, an endless loop or an endless allocation there ends the child
// only, and this process learns of it as a failed run. The child sends its results through a
// pipe; this process reads them as they come.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

class ConfinedProcess {
 public:
  ConfinedProcess() = default;
  ~ConfinedProcess();
  ConfinedProcess(const ConfinedProcess&) = delete;
  ConfinedProcess& operator=(const ConfinedProcess&) = delete;

  // Forks a child that runs work(fd) with fd the write end of the pipe, limited to cpuSeconds
  // of processor time, and leaves with _exit. False when no child could be made.
  bool start(unsigned cpuSeconds, const std::function<void(int fd)>& work);

  // Reads exactly `bytes` from the child; false at its end, on a failure, or when the child
  // sends nothing for silenceSeconds (it is then ended).
  bool read(void* data, std::size_t bytes, unsigned silenceSeconds = 60);

  // Ends the child (when it runs still) and waits for it; true when it had left with status 0.
  bool finish();

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::vector<unsigned char> buffer_;  // read from the pipe, not yet taken from byte begin_ on
  std::size_t begin_ = 0;
};

// In the child: lets its address space grow by at most `bytes` more from its present size; false
// when no limit could be set (always under the address sanitizer, whose shadow memory is larger
// than any such limit).
bool LimitGrowth(std::uint64_t bytes);

// In the child: writes all bytes to the pipe; false on failure.
bool SendAll(int fd, const void* data, std::size_t bytes);

}  // namespace platform
