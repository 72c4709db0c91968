#pragma once
// Temporary folders of the test process's own. A save looks for the work folders that killed
// saves left under $TMPDIR, /tmp and /var/tmp, puts their old bytes back and removes them, and a
// start of Viqworks tells of those it keeps. A test must not do that to the work folders of the
// machine's own programs (a crashed save of the developer's, a crash test running beside the
// suite), nor be disturbed by them: every test executable creates one of these in its main(),
// before any thread or test.
//
// It makes a fresh folder under $TMPDIR (or /tmp) with stand-ins for /tmp and /var/tmp in it.
// Where the process may have a mount namespace of its own in which it may mount (as root;
// otherwise in a user namespace of its own where the system allows one, maps the user's ids in it
// and lets it mount), the stand-ins are mounted over /tmp and /var/tmp there,
// so that the programs the tests start (Viqworks, Viqworker, by the tests or by the program under
// test) see them too, as they are; the process then keeps no capability a user would not have.
// What the tests reach by name in the real /tmp and /var/tmp (the source and build trees, the
// working folder, $HOME, $XDG_RUNTIME_DIR) is bound back into the stand-ins at the same paths, and
// the folder is removed once the process has ended, however it ends (see startRemover).
// Elsewhere only the saves in this process use them (workfolders::useSystemTemporaryFolders); the
// programs it starts would see the machine's /tmp and /var/tmp, so the tests that start one skip
// there (VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS).
//
// $TMPDIR is a folder of its own. Where it was unset: the stand-in for /tmp (left unset where that
// is mounted over /tmp). Else a folder in the stand-in for /tmp, reached through a symbolic link
// where the given $TMPDIR goes through one, so that a run under such a $TMPDIR still tests one.

#include <sys/types.h>

#include <string>

#include <gtest/gtest.h>

namespace viqtest {

class OwnTemporaryFolders {
 public:
  OwnTemporaryFolders();
  ~OwnTemporaryFolders();
  OwnTemporaryFolders(const OwnTemporaryFolders&) = delete;
  OwnTemporaryFolders& operator=(const OwnTemporaryFolders&) = delete;

  // Whether the stand-ins are mounted over /tmp and /var/tmp for this process and its children.
  bool mounted() const { return mounted_; }
  // The folders that stand for /tmp and /var/tmp.
  const std::string& tmp() const { return tmp_; }
  const std::string& varTmp() const { return varTmp_; }

 private:
  bool mountOver();
  bool startRemover();

  std::string root_, tmp_, varTmp_;
  bool mounted_ = false;
  pid_t owner_ = 0;    // the process that made them, which alone removes them
  int remover_ = -1;  // held while this process lives: its end lets the remover go to work
};

// Whether the programs that the tests start see the stand-ins: false where the test process could
// have no mount namespace of its own.
bool programsSeeOwnFolders();

}  // namespace viqtest

// At the start of a test (or its fixture's SetUp) that starts Viqworks or Viqworker, directly or
// through the code under test: skips it where that program would see the machine's /tmp and
// /var/tmp, and so tell of, or put back, the user's own kept copies there.
#define VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS()                                                 \
  if (!::viqtest::programsSeeOwnFolders())                                                         \
  GTEST_SKIP() << "no mount namespace of its own can be had here (user namespaces refused, or "    \
                  "given without a map of the user's ids or without the right to mount), so the "  \
                  "program this test starts would see the machine's /tmp and /var/tmp and the "    \
                  "saves' work folders kept there"
