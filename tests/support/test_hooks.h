#pragma once
// Test doubles for the hooks of the numeric core: a recording progress display, a scripted
// Ctrl+Break key, a message recorder, and a temporary program folder.

#include <atomic>
#include <string>
#include <vector>

#include "numeric/progress.h"

namespace viqtest {

class RecordingDisplay : public ProgressDisplay {
 public:
  int barShown = 0;
  std::vector<int> repaints;
  void showBar() override { barShown++; }
  void repaint(int percent) override { repaints.push_back(percent); }
};

// Installs a recording display, a scripted cancel key and a message recorder for the life of
// the object, and removes them afterwards.
class TestHooks {
 public:
  TestHooks();
  ~TestHooks();
  TestHooks(const TestHooks&) = delete;
  TestHooks& operator=(const TestHooks&) = delete;

  RecordingDisplay display;
  std::vector<std::string> messages;        // texts of ShowMessage
  std::vector<std::string> memoryReports;   // whole reports of ShowMemoryStatus

  // Ctrl+Break: pressed once (seen by the next test), or from the k-th test on (1-based).
  void pressBreak() { pressed_ = true; }
  void breakAtTest(int k) { breakAt_ = k; }
  int cancelTests() const { return tests_; }

 private:
  std::atomic<bool> pressed_{false};
  int breakAt_ = 0;
  int tests_ = 0;
};

// A fresh folder under $TMPDIR, by its real path, set as the program folder for the life of the
// object; removed afterwards.
class TempProgramFolder {
 public:
  TempProgramFolder();
  ~TempProgramFolder();
  TempProgramFolder(const TempProgramFolder&) = delete;
  TempProgramFolder& operator=(const TempProgramFolder&) = delete;

  const std::string& path() const { return path_; }  // ends in '/'
  std::string file(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
  std::string previous_;
};

// For tests whose child process acts as another user (nobody): a fresh folder of mode 1777 in a
// place every user can reach (the first of $TMPDIR, /tmp, /var/tmp and /dev/shm whose path
// others may search) is $TMPDIR for the life of the object, then removed. The test folders made
// meanwhile (TempProgramFolder) lie in it, and that user's saves can make their work folders
// there, also where $TMPDIR is a private folder of this user.
class SharedTmpdir {
 public:
  SharedTmpdir();
  ~SharedTmpdir();
  SharedTmpdir(const SharedTmpdir&) = delete;
  SharedTmpdir& operator=(const SharedTmpdir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// Whole-file helpers for tests.
std::vector<unsigned char> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes);
// Everything read from the descriptor `fd` (a pipe, a socket) until its end; closes it.
std::string readToEnd(int fd);
// A local socket that listens under the abstract name `name` (no file: it goes with the process),
// as a bus of the test's own does: its descriptor (close-on-exec), or -1 where it cannot be made.
// The address a client is given is "unix:abstract=" + name.
int listenAtAbstractName(const std::string& name);

}  // namespace viqtest
