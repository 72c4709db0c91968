#pragma once
// The small platform services of the program, each behind one interface so that tests can
// replace it: clock, sound, shell, power, monitor and processor. The defaults are Qt-free;
// platform/qt installs its own where Qt does better (opening web pages, moving to the trash).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds of a steady clock since the program started (never CPU time).
  virtual std::int64_t ms() = 0;
  // Waits that long.
  virtual void sleepMs(int ms) = 0;
};

class Sound {
 public:
  virtual ~Sound() = default;
  // Starts playing a WAV file and returns at once; a missing file or player plays nothing.
  virtual void playAsync(const std::string& name) = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Opens a web address or a local file with the desktop's program; false on failure.
  virtual bool openUrl(const std::string& url) = 0;
  // Moves a file to the desktop's trash; false on failure.
  virtual bool moveToTrash(const std::string& path) = 0;
};

class Power {
 public:
  virtual ~Power() = default;
  // Keeps the system from idle sleep while on.
  virtual void stayAwake(bool on) = 0;
};

class Monitor {
 public:
  virtual ~Monitor() = default;
  virtual void sleep() = 0;
  virtual void wake() = 0;
};

class Cpu {
 public:
  virtual ~Cpu() = default;
  virtual bool hasSse() = 0;
  virtual bool hasSse2() = 0;
};

// An image taken from the clipboard: 0xAARRGGBB pixels, the top row first.
struct ClipboardImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The bitmap on the clipboard; nothing when it holds none.
  virtual std::optional<ClipboardImage> image() = 0;
};

struct Services {
  Clock* clock = nullptr;
  Sound* sound = nullptr;
  Shell* shell = nullptr;
  Power* power = nullptr;
  Monitor* monitor = nullptr;
  Cpu* cpu = nullptr;
  Clipboard* clipboard = nullptr;
};

// The services in use; never null members.
const Services& services();
inline Clock& clock() { return *services().clock; }
inline Sound& sound() { return *services().sound; }
inline Shell& shell() { return *services().shell; }
inline Power& power() { return *services().power; }
inline Monitor& monitor() { return *services().monitor; }
inline Cpu& cpu() { return *services().cpu; }
inline Clipboard& clipboard() { return *services().clipboard; }

// Replaces the non-null members of `s` and returns the previous set.
Services installServices(const Services& s);

// Installs services for the life of the object and puts the previous ones back.
class ScopedServices {
 public:
  explicit ScopedServices(const Services& s) : previous_(installServices(s)) {}
  ~ScopedServices() { installServices(previous_); }
  ScopedServices(const ScopedServices&) = delete;
  ScopedServices& operator=(const ScopedServices&) = delete;

 private:
  Services previous_;
};

// Where a bare sound name is looked for: the program folder, then the current folder. Empty
// when neither holds the file.
std::string resolveSoundFile(const std::string& name);

}  // namespace platform
