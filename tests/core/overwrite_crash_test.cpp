// The crash test of an overwrite in place and of its repair, as crash-safe storage is tested: the
// real save and the real repair run over small files while every change they make to the file is
// recorded (write, truncation, sync); then every state that a kill (between two calls, or inside a
// write at a page) or a power cut (each 512-byte part written since the last sync on disk or not,
// the size any the calls since gave it, parts past the size on disk reading as zeros) could leave
// is made on the real file, with the work folder as it was at that moment, and a start runs. It
// must leave the file whole old or whole new, and remove the folder only then, once the file is
// synced. The repair's own calls are cut the same way, and the start after that must finish.
// Changes by someone else (a byte, a truncation, an append, a zeroed part) must stay.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/core/fileio.h"
#include "platform/core/files.h"

namespace {

using Bytes = std::string;
namespace fs = std::filesystem;
constexpr std::size_t kSector = 512, kPage = 4096;

struct Call {
  platform::fileio::FileCall::Kind kind;
  std::uint64_t at;
  Bytes data;
};
using Kind = platform::fileio::FileCall::Kind;

// A folder on a memory file system where there is one (syncs cost nothing there), else in $TMPDIR.
class Scene {
 public:
  Scene() {
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    std::string pattern = base + "/viq-crash-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    dir_ = pattern;
    fs::create_directory(root());
    const char* old = std::getenv("TMPDIR");
    if (old) previous_ = old;
    had_ = old != nullptr;
    setenv("TMPDIR", root().c_str(), 1);
    // A process id that runs no more, for the work folders made here as a killed save's.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    gone_ = child;
  }
  ~Scene() {
    if (had_)
      setenv("TMPDIR", previous_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string root() const { return dir_ + "/tmp"; }
  std::string file() const { return dir_ + "/out.bin"; }
  // The work folders under $TMPDIR.
  std::vector<std::string> workFolders() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root())) names.push_back(e.path().filename());
    return names;
  }
  // Makes a work folder of a killed save holding `files`.
  void leave(const std::map<std::string, Bytes>& files) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "K%05d", ++made_ % 100000);  // six characters, as mkdtemp makes them
    const std::string folder = root() + "/viqsave-" + std::to_string(gone_) + "-" + serial;
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const auto& [name, bytes] : files) std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
  }
  void clearWorkFolders() {
    for (const std::string& name : workFolders()) fs::remove_all(root() + "/" + name);
  }

 private:
  std::string dir_, previous_;
  bool had_ = false;
  pid_t gone_ = 0;
  int made_ = 0;
};

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Sets the file's bytes in place (its inode, which the journal names, stays).
void setFile(const std::string& path, const Bytes& bytes) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
  close(fd);
}

Bytes randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n, '\0');
  for (char& c : b) c = static_cast<char>(rng());
  return b;
}

// What `run` changed in the file `path`, in order, and the work folder under `root` (the only one)
// as it was at its first change.
struct Recording {
  std::vector<Call> calls;
  std::map<std::string, Bytes> folder;
};

Recording record(const std::string& path, const std::string& root, const std::function<void()>& run) {
  struct stat target {};
  EXPECT_EQ(stat(path.c_str(), &target), 0);
  Recording r;
  bool snapped = false;
  platform::fileio::observeFileCalls([&](const platform::fileio::FileCall& c) {
    struct stat st {};
    if (fstat(c.fd, &st) != 0 || st.st_ino != target.st_ino || st.st_dev != target.st_dev) return;
    if (!snapped) {
      snapped = true;
      for (const auto& folder : fs::directory_iterator(root))
        for (const auto& e : fs::directory_iterator(folder.path()))
          if (e.is_regular_file()) r.folder[e.path().filename()] = readFile(e.path());
    }
    r.calls.push_back({c.kind, c.at, c.kind == Kind::write ? Bytes(c.data, c.bytes) : Bytes()});
  });
  run();
  platform::fileio::observeFileCalls({});
  return r;
}

Bytes apply(Bytes file, const Call& c, std::size_t bytes) {
  if (c.kind == Kind::truncate) file.resize(c.at, '\0');
  if (c.kind == Kind::write) {
    if (file.size() < c.at + bytes) file.resize(c.at + bytes, '\0');
    std::copy(c.data.begin(), c.data.begin() + static_cast<long>(bytes), file.begin() + static_cast<long>(c.at));
  }
  return file;
}

// Every state a kill or a power cut can leave of `calls` applied to `base` (on disk whole), each
// once: the state after each call, and inside each write at every page; for each, the power cut's
// mixes of the parts written since the last sync (all of them where there are few, else a seeded
// sample) at each size the calls since gave the file.
std::vector<Bytes> statesOf(const Bytes& base, const std::vector<Call>& calls, unsigned seed) {
  std::set<Bytes> states;
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i <= calls.size(); i++) {
    // The cuts of call i: none (all before it done), or at each page inside it when it writes.
    std::vector<std::size_t> cuts{0};
    if (i < calls.size() && calls[i].kind == Kind::write)
      for (std::uint64_t p = (calls[i].at / kPage + 1) * kPage; p < calls[i].at + calls[i].data.size(); p += kPage)
        cuts.push_back(static_cast<std::size_t>(p - calls[i].at));
    for (std::size_t cut : cuts) {
      // The state on disk at the last sync, and what came after it.
      std::size_t synced = 0;
      for (std::size_t k = 0; k < i; k++)
        if (calls[k].kind == Kind::sync) synced = k + 1;
      Bytes disk = base, exact;
      for (std::size_t k = 0; k < synced; k++) disk = apply(disk, calls[k], calls[k].data.size());
      exact = disk;
      std::set<std::size_t> sizes{disk.size()};
      Bytes written;
      std::vector<bool> touched;
      const auto write = [&](const Call& c, std::size_t bytes) {
        if (written.size() < c.at + bytes) {
          written.resize(c.at + bytes, '\0');
          touched.resize(c.at + bytes, false);
        }
        for (std::size_t b = 0; b < bytes; b++) {
          written[c.at + b] = c.data[b];
          touched[c.at + b] = true;
        }
      };
      for (std::size_t k = synced; k < i || (k == i && cut > 0); k++) {
        const std::size_t bytes = k < i ? calls[k].data.size() : cut;
        exact = apply(exact, calls[k], bytes);
        if (calls[k].kind == Kind::write) write(calls[k], bytes);
        sizes.insert(exact.size());
      }
      states.insert(exact);
      std::vector<std::size_t> parts;
      for (std::size_t x = 0; x < touched.size(); x += kSector)
        if (std::any_of(touched.begin() + static_cast<long>(x),
                        touched.begin() + static_cast<long>(std::min(x + kSector, touched.size())), [](bool t) { return t; }))
          parts.push_back(x / kSector);
      std::vector<std::vector<bool>> mixes;
      const std::size_t n = parts.size();
      if (n <= 6) {
        for (std::size_t m = 0; m < (std::size_t{1} << n); m++) {
          std::vector<bool> mix(n);
          for (std::size_t p = 0; p < n; p++) mix[p] = (m >> p) & 1;
          mixes.push_back(mix);
        }
      } else {
        for (int pattern = 0; pattern < 5; pattern++) {
          std::vector<bool> mix(n);
          for (std::size_t p = 0; p < n; p++)
            mix[p] = pattern == 0 ? true : pattern == 1 ? false : pattern == 2 ? p < n / 2 : pattern == 3 ? p >= n / 2 : p % 2 == 0;
          mixes.push_back(mix);
        }
        for (int sample = 0; sample < 12; sample++) {
          std::vector<bool> mix(n);
          for (std::size_t p = 0; p < n; p++) mix[p] = rng() & 1;
          mixes.push_back(mix);
        }
      }
      for (const std::vector<bool>& mix : mixes) {
        std::vector<bool> reached(touched.size(), false);
        for (std::size_t p = 0; p < n; p++)
          for (std::size_t x = parts[p] * kSector; x < std::min((parts[p] + 1) * kSector, touched.size()); x++)
            reached[x] = mix[p] && touched[x];
        for (std::size_t size : sizes) {
          Bytes state(size, '\0');
          for (std::size_t x = 0; x < size; x++)
            state[x] = x < reached.size() && reached[x] ? written[x] : x < disk.size() ? disk[x] : '\0';
          states.insert(state);
        }
      }
    }
  }
  return {states.begin(), states.end()};
}

struct Lengths {
  std::size_t oldSize, newSize, shared;  // the new content begins with `shared` old bytes
};
const Lengths kLengths[] = {
    {3000, 1700, 0},     // new smaller, both off the 512-byte grain
    {4096, 2560, 0},     // new smaller, both on it
    {3000, 3000, 0},     // equal
    {3000, 9000, 1024},  // new larger and sharing its first two parts with the old
    {2560, 6000, 0},     // new larger, the old length on the grain
    {0, 1500, 0},        // an empty file
};

// One overwrite in place of `o` by `n`, recorded.
struct Saved {
  Bytes o, n;
  Recording save;
};

Saved saveInPlace(Scene& scene, const Lengths& l, unsigned seed) {
  Saved s;
  s.o = randomBytes(l.oldSize, seed);
  s.n = randomBytes(l.newSize, seed + 1);
  std::copy(s.o.begin(), s.o.begin() + static_cast<long>(l.shared), s.n.begin());
  std::ofstream(scene.file(), std::ios::binary) << s.o;
  fs::remove(scene.file() + ".link");
  fs::create_hard_link(scene.file(), scene.file() + ".link");  // a second name: saved in place
  s.save = record(scene.file(), scene.root(), [&] {
    EXPECT_TRUE(platform::writeFileAtomically(scene.file(), [&](std::FILE* f) {
      return platform::writeAll(f, s.n.data(), s.n.size());
    }));
  });
  EXPECT_EQ(readFile(scene.file()), s.n);
  EXPECT_TRUE(scene.workFolders().empty());
  return s;
}

// A start over the file set to `state` with the work folder `folder`: what it did to the file.
struct Started {
  Recording repair;
  Bytes after;
  bool folderGone;
};

Started start(Scene& scene, const Bytes& state, const std::map<std::string, Bytes>& folder) {
  Started s;
  setFile(scene.file(), state);
  scene.leave(folder);
  s.repair = record(scene.file(), scene.root(), [] { platform::removeStaleWorkFolders(); });
  s.after = readFile(scene.file());
  s.folderGone = scene.workFolders().empty();
  scene.clearWorkFolders();
  return s;
}

std::string describe(const Bytes& state, const Saved& s) {
  return "a state of " + std::to_string(state.size()) + " bytes (old " + std::to_string(s.o.size()) + ", new " +
         std::to_string(s.n.size()) + ")";
}

// The start's own checks: the file whole old or whole new (`expected`), and the folder gone only
// once the file was synced after its last change.
void expectFinished(const Started& s, const Bytes& expected, const std::string& what) {
  EXPECT_TRUE(s.after == expected) << what << ": the start left " << s.after.size() << " bytes, not the "
                                   << expected.size() << " expected";
  EXPECT_TRUE(s.folderGone) << what << ": the work folder was kept";
  if (s.folderGone)
    EXPECT_TRUE(!s.repair.calls.empty() && s.repair.calls.back().kind == Kind::sync)
        << what << ": the copy of the old bytes went before the file was synced";
}

}  // namespace

// Every state a kill or a power cut leaves of an overwrite in place gets the old bytes back at
// the next start, where it is not the new content whole (which stays), and so does every state a
// kill or a power cut leaves of that start's put-back, at the start after it, and after a third.
TEST(OverwriteCrash, EveryStateOfTheSaveAndOfItsPutBackEndsWholeOldOrNew) {
  Scene scene;
  unsigned seed = 1;
  for (const Lengths& l : kLengths) {
    const Saved s = saveInPlace(scene, l, seed += 10);
    ASSERT_FALSE(s.save.calls.empty());
    ASSERT_TRUE(s.save.folder.count("overwriting")) << "no note at the first change of the file";
    int mixed = 0;
    for (const Bytes& state : statesOf(s.o, s.save.calls, seed)) {
      const std::string what = describe(state, s);
      const Started first = start(scene, state, s.save.folder);
      expectFinished(first, state == s.n ? s.n : s.o, what);
      if (state == s.n || state == s.o || first.repair.calls.size() < 2 || ++mixed % 2 != 0) continue;
      // The start's put-back cut short, then another start; and once more.
      int cuts = 0;
      for (const Bytes& cut : statesOf(state, first.repair.calls, seed + mixed)) {
        const Started second = start(scene, cut, first.repair.folder);
        expectFinished(second, s.o, what + ", its put-back cut to " + std::to_string(cut.size()) + " bytes");
        if (cut == s.o || second.repair.calls.size() < 2 || ++cuts % 3 != 0 || testing::Test::HasFailure()) continue;
        for (const Bytes& again : statesOf(cut, second.repair.calls, seed + 7)) {
          const Started third = start(scene, again, second.repair.folder);
          expectFinished(third, s.o, what + ", two put-backs cut short");
        }
      }
      if (testing::Test::HasFailure()) return;
    }
    // The save failed, and the mark of that is on disk before its put-back's first change: a
    // start puts the old bytes back whatever the save left, the new content whole included.
    std::map<std::string, Bytes> failed = s.save.folder;
    failed["put-back-failed"] = "viq-put-back-failed";
    const std::vector<Bytes> states = statesOf(s.o, s.save.calls, seed);
    for (std::size_t i = 0; i < states.size(); i++)
      expectFinished(start(scene, states[i], failed), s.o, describe(states[i], s) + ", the save failed");
    if (testing::Test::HasFailure()) return;
  }
}

// What someone changed after the save was killed stays as it is, and the work folder goes: one
// byte changed anywhere, a part zeroed below both lengths, a truncation to another length (one on
// the 512-byte grain between the two, where a put-back's lengthening never began, among them), an
// append of bytes or of zeros.
TEST(OverwriteCrash, AChangeAfterTheKillStays) {
  Scene scene;
  unsigned seed = 100;
  for (const Lengths& l : kLengths) {
    const Saved s = saveInPlace(scene, l, seed += 10);
    const std::size_t low = std::min(l.oldSize, l.newSize), high = std::max(l.oldSize, l.newSize);
    std::mt19937 rng(seed);
    const std::vector<Bytes> states = statesOf(s.o, s.save.calls, seed);
    for (std::size_t i = 0; i < states.size(); i += 3) {
      const Bytes& state = states[i];
      std::vector<std::pair<std::string, Bytes>> changes;
      if (!state.empty()) {
        Bytes b = state;
        b[rng() % b.size()] ^= 0x01;
        changes.push_back({"one byte changed", b});
      }
      if (low >= kSector) {
        Bytes b = state;
        const std::size_t part = rng() % (low / kSector) * kSector;
        std::fill(b.begin() + static_cast<long>(part), b.begin() + static_cast<long>(part + kSector), '\0');
        if (b != state) changes.push_back({"a part zeroed", b});
      }
      if (state.size() > 1 && (state.size() - 1) % kSector != 0 && state.size() - 1 != l.oldSize &&
          state.size() - 1 != l.newSize)
        changes.push_back({"cut by a byte", state.substr(0, state.size() - 1)});
      if (low > 100) changes.push_back({"cut short of both lengths", state.substr(0, low - 100)});
      if (l.newSize < l.oldSize && state.size() == l.oldSize)
        for (std::size_t at = (l.newSize / kSector + 1) * kSector; at < l.oldSize; at += kSector)
          changes.push_back({"cut to " + std::to_string(at), state.substr(0, at)});
      changes.push_back({"an append", state + randomBytes(700, seed)});
      changes.push_back({"zeros appended", state + Bytes(high - state.size() + kSector, '\0')});
      for (const auto& [change, bytes] : changes) {
        if (bytes == s.o || bytes == s.n) continue;
        const Started started = start(scene, bytes, s.save.folder);
        const std::string what = describe(state, s) + ", then " + change;
        EXPECT_TRUE(started.after == bytes) << what << ": the change was undone";
        EXPECT_TRUE(started.folderGone) << what << ": the work folder was kept";
      }
      if (testing::Test::HasFailure()) return;
    }
  }
}
