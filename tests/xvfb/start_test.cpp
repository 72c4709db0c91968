// The real program's start over a work folder that a save killed in the middle of its overwrite in
// place left, while the file is out of reach (moved away): the folder, the only copy of the old
// bytes, stays, and the start says so once, in a box in a window run and on standard error, as
// written, in a run without a display; once the file is back, a start puts the old bytes back.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/core/fileio.h"
#include "platform/core/files.h"
#include "tests/support/full_disk.h"
#include "tests/support/test_hooks.h"
#include "tests/xvfb/xserver.h"

namespace {

void killAtOnce(int) { ::kill(::getpid(), SIGKILL); }

std::vector<unsigned char> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> b(n);
  for (unsigned char& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

TEST(Start, OldBytesOfAFileOutOfReachAreKeptAndTold) {
  if (!xtest::skipReason.empty()) GTEST_SKIP() << xtest::skipReason;
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  viqtest::TempProgramFolder folder;
  const std::string tmp = folder.file("tmp"), dir = folder.file("d"), file = dir + "/a.bin", away = dir + "/away.bin";
  std::filesystem::create_directories(dir);
  std::filesystem::create_directory(tmp);
  const std::vector<unsigned char> old = noise(200000, 1), fresh = noise(300000, 2);
  viqtest::writeBytes(file, old);
  ASSERT_EQ(::link(file.c_str(), (dir + "/b.bin").c_str()),
            0);  // a second name: saved in place
  // The save, killed once its overwrite reaches 96 KiB of the file: the limit is set once the note
  // of the overwrite is in place.
  const pid_t saver = ::fork();
  if (saver == 0) {
    ::setenv("TMPDIR", tmp.c_str(), 1);
    platform::fileio::observeFileCalls([](const platform::fileio::FileCall& call) {
      if (call.kind != platform::fileio::FileCall::Kind::rename || std::strcmp(call.to, "overwriting") != 0) return 0;
      std::signal(SIGXFSZ, killAtOnce);
      rlimit limit{};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = 98304;  // at a page, where a kill stops a write
      ::setrlimit(RLIMIT_FSIZE, &limit);
      return 0;
    });
    platform::writeFileAtomically(file, [&](std::FILE* f) {
      return platform::writeAll(f, fresh.data(), fresh.size()) && std::fflush(f) == 0;
    });
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(saver, &status, 0), saver);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the save was not killed in the middle";
  const std::vector<std::string> left = viqtest::folderEntries(tmp);
  ASSERT_EQ(left.size(), 1u);
  const std::string kept = tmp + "/" + left[0];
  ASSERT_EQ(::rename(file.c_str(), away.c_str()), 0);

  const std::string told = "The old bytes of " + file;
  const std::string discard = "removing " + kept + " discards them";
  {
    SCOPED_TRACE("a window run");
    xtest::Program viq(folder.path());
    viq.setEnvironment("TMPDIR", QString::fromStdString(tmp));
    ASSERT_TRUE(viq.start());
    xtest::XWindow box;
    ASSERT_TRUE(viq.waitForNewWindow({}, box)) << "no box: " << viq.output().toStdString();
    EXPECT_EQ(box.name, "Viqworks");
    ASSERT_EQ(xtest::xdotool({"key", "Return"}), 0);
    EXPECT_TRUE(viq.waitUntilGone(box.id)) << "Enter did not answer the box";
    EXPECT_TRUE(viq.quitByKeys());
    EXPECT_TRUE(std::filesystem::exists(kept)) << "the start removed the only copy of the old bytes";
  }
  // Runs without a display.
  QProcessEnvironment withoutDisplay = QProcessEnvironment::systemEnvironment();
  withoutDisplay.insert("VIQ_HOME", QString::fromStdString(folder.path()));
  withoutDisplay.insert("QT_QPA_PLATFORM", "offscreen");
  withoutDisplay.insert("TMPDIR", QString::fromStdString(tmp));
  withoutDisplay.remove("DISPLAY");
  const QString program = QCoreApplication::applicationDirPath() + "/Viqworks";
  {
    SCOPED_TRACE("a window run without a display");
    // Its box waits for an answer that never comes, and writes its text to standard error as it is
    // written.
    QProcess run;
    run.setProcessEnvironment(withoutDisplay);
    run.start(program, {});
    std::string said;
    EXPECT_TRUE(xtest::waitUntil([&] {
      said += run.readAllStandardError().toStdString();
      const std::size_t at = said.find("The old bytes of ");
      return (at != std::string::npos && said.find('\n', at) != std::string::npos) ||
             run.state() == QProcess::NotRunning;
    })) << said;
    EXPECT_NE(said.find(told), std::string::npos) << said;
    EXPECT_NE(said.find(discard), std::string::npos) << said;
    if (run.state() != QProcess::NotRunning) ::kill(static_cast<pid_t>(run.processId()), SIGTERM);
    EXPECT_TRUE(run.waitForFinished(xtest::kWaitMs)) << "a signal did not end it";
  }
  // A headless run: on standard error, once.
  const auto headless = [&] {
    QProcess run;
    run.setProcessEnvironment(withoutDisplay);
    run.start(program,
              {QString::fromStdString(folder.file("missing.png")), QString::fromStdString(folder.file("out.png"))});
    run.waitForFinished(xtest::kWaitMs);
    return run.readAllStandardError().toStdString();
  };
  const std::string said = headless();
  EXPECT_NE(said.find(told), std::string::npos) << said;
  EXPECT_NE(said.find(discard), std::string::npos) << said;
  EXPECT_EQ(said.find(told), said.rfind(told)) << "told more than once: " << said;
  EXPECT_TRUE(std::filesystem::exists(kept));

  ASSERT_EQ(::rename(away.c_str(), file.c_str()), 0);
  const std::string again = headless();
  EXPECT_EQ(again.find(told), std::string::npos) << again;
  EXPECT_TRUE(viqtest::readBytes(file) == old) << "the start did not put the old bytes back";
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
