/*
 * Lets a test run code against the platform services without a real clock, speaker, shell or
 * monitor, and then check what was asked of them. FakeServices owns one double of each and
 * installs them together through ScopedServices; the test sets inputs and reads records straight
 * from the public members.
 */
#pragma once
// Recording doubles of the small platform services, installed for the life of the object.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/api/services.h"

namespace platform::testing {

class FakeClock : public Clock {
 public:
  std::atomic<std::int64_t> now{1000};
  std::int64_t ms() override { return now.load(); }
  // Nothing waits: sleepMs(250) on a new clock returns at once and leaves ms() at 1250.
  void sleepMs(int ms) override { now += ms; }
  void advance(std::int64_t ms) { now += ms; }
};

class RecordingSound : public Sound {
 public:
  void playAsync(const std::string& name) override {
    std::lock_guard<std::mutex> lock(mutex);
    played.push_back(name);
  }
  // Returns a copy made under the lock, so a test can look while another thread still records.
  std::vector<std::string> plays() {
    std::lock_guard<std::mutex> lock(mutex);
    return played;
  }
  std::mutex mutex;
  std::vector<std::string> played;
};

class RecordingShell : public Shell {
 public:
  bool openUrl(const std::string& url) override { opened.push_back(url); return true; }
  bool moveToTrash(const std::string& path) override { trashed.push_back(path); return true; }
  std::vector<std::string> opened, trashed;
};

class RecordingMonitor : public Monitor {
 public:
  std::atomic<int> sleeps{0}, wakes{0};
  void sleep() override { sleeps++; }
  void wake() override { wakes++; }
};

class FakeCpu : public Cpu {
 public:
  bool sse = true, sse2 = true;
  bool hasSse() override { return sse; }
  bool hasSse2() override { return sse2; }
};

class FakePower : public Power {
 public:
  // Counts calls in either direction: on and then off gives 2.
  std::atomic<int> changes{0};
  void stayAwake(bool) override { changes++; }
};

// A clipboard holding the image a test puts there (or nothing).
class FakeClipboard : public Clipboard {
 public:
  std::optional<ClipboardImage> held;
  std::optional<ClipboardImage> image() override { return held; }
};

// All of them at once.
class FakeServices {
 public:
  FakeClock clock;
  RecordingSound sound;
  RecordingShell shell;
  FakePower power;
  RecordingMonitor monitor;
  FakeCpu cpu;
  FakeClipboard clipboard;

  FakeServices() : scope_({&clock, &sound, &shell, &power, &monitor, &cpu, &clipboard}) {}

 private:
  // Declared last, so it is built after the doubles it points to and destroyed before them.
  ScopedServices scope_;
};

}  // namespace platform::testing
