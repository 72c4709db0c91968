// The real program started with a display while its user can start no more threads: the
// windows need threads of Qt's own, so the run ends at once, saying why, instead of waiting for
// ever for a thread that never starts.

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_hooks.h"
#include "tests/xvfb/xserver.h"

namespace {

TEST(Start, AWindowRunThatCanStartNoThreadEndsSayingSo) {
  if (!xtest::skipReason.empty()) GTEST_SKIP() << xtest::skipReason;
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  viqtest::SharedTmpdir tmpdir;  // reached by the user nobody too
  viqtest::TempProgramFolder folder;
  std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
  QProcess viq;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VIQ_HOME", QString::fromStdString(folder.path()));
  env.insert("QT_QPA_PLATFORM", "xcb");
#ifdef VIQ_SANITIZED
  // The sanitizer's leak checker needs a thread of its own at the end, which no process under the
  // limit can start: it is no part of the program, and stays off for this run.
  env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS").isEmpty() ? "detect_leaks=0"
                                                                 : env.value("ASAN_OPTIONS") + ":detect_leaks=0");
#endif
  viq.setProcessEnvironment(env);
  // A user whom the limit of processes binds (as root the user nobody: it never binds root), with
  // a limit of 0, below the count of the user's processes and threads.
  viq.setChildProcessModifier([] {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(120);
    rlimit limit{};
    ::getrlimit(RLIMIT_NPROC, &limit);
    limit.rlim_cur = 0;
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(121);
  });
  viq.start(QCoreApplication::applicationDirPath() + "/Viqworks", {});
  const bool ended = viq.waitForFinished(xtest::kWaitMs);
  const std::string said = viq.readAllStandardError().toStdString();
  if (!ended) viq.kill();
  ASSERT_TRUE(ended) << "still running: " << said;
  EXPECT_EQ(viq.exitStatus(), QProcess::NormalExit) << said;
  EXPECT_EQ(viq.exitCode(), 1) << said;
  EXPECT_EQ(said,
            "Viqworks\nThe windows cannot be shown: no thread can be started for them (Resource temporarily "
            "unavailable). The limit of this user's processes (ulimit -u) may be reached.\n");
}

}  // namespace
