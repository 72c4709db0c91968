// The crash test of an overwrite in place and of its repair, as crash-safe storage is tested: the
// real save and the real repair run over small files while every call they make to the file, to the
// work folders and to their parents is recorded (a new file or folder, a write, a truncation, a
// sync, a rename, a removal); then every state that a kill (between two calls, or inside a write to
// the file at a page) or a power cut could leave is made on the real files, and a start runs. A
// power cut keeps what was synced: a file's bytes as at its last sync, a folder's entries as at its
// last sync, and of what came after any part (each 512-byte part written to the file since its last
// sync on disk or not, the size any the calls since gave it, parts past the size on disk, or past a
// truncation since, reading as zeros; each later call on another file or a folder kept or lost),
// and the restart after it empties /tmp and the memory file systems. The start must leave the file
// whole old or whole new, and remove the work folder only then, once the file is synced. The
// repair's own calls are cut the same way, and the start after that must finish. Changes by someone
// else (a byte, a truncation, an append, a zeroed part) must stay; a file out of reach keeps its
// folder.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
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
#include <unordered_set>
#include <vector>

#include "platform/core/fileio.h"
#include "platform/core/files.h"
#include "platform/core/journal.h"
#include "platform/core/workfolders.h"
#include "tests/support/namespaces.h"

namespace {

using Bytes = std::string;
namespace fs = std::filesystem;
constexpr std::size_t kSector = 512, kPage = 4096;
using Kind = platform::fileio::FileCall::Kind;
using Ino = std::uint64_t;

// Where $TMPDIR is: unset, a folder under /tmp (as pam_tmpdir's /tmp/user/UID), or a memory file
// system.
enum class Tmpdir { unset, underTmp, inMemory };

// Where the file is: in the scene's folder; on a disk of its own mounted under /tmp (as the test
// tells); in a folder of /tmp's own disk bound under /tmp (a real bind mount: the same device,
// another mount); or a file of a disk bound on its own name (`mount --bind` onto /tmp/out.bin, as
// the test tells: a mount of its own) in /tmp itself, or on a memory file system.
enum class FileOn { sceneFolder, diskUnderTmp, folderBoundUnderTmp, boundOnItsNameInTmp, boundOnItsNameInMemory };

// A folder on a memory file system where there is one (syncs cost nothing there), else in $TMPDIR,
// taken as a disk: the file, its second name, and stand-ins for /tmp, which a restart empties (see
// statesOf), /var/tmp, which it keeps, and a memory file system ("shm"), which it empties too. The
// file is in the scene's folder, or on a disk of its own or a folder bound at tmp/mnt, which the
// restart that empties /tmp keeps (see FileOn). A bind mount needs a mount namespace of the
// process's own (root, or a user namespace of its own where the system allows one): without one,
// bound() is false.
class Scene {
 public:
  explicit Scene(Tmpdir tmpdir = Tmpdir::unset, FileOn fileOn = FileOn::sceneFolder) {
    std::string base =
        access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    std::string pattern = base + "/viq-crash-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    dir_ = pattern;
    for (const char* place : kPlaces) fs::create_directory(dir_ + "/" + place);
    const bool boundOnItsName = fileOn == FileOn::boundOnItsNameInTmp || fileOn == FileOn::boundOnItsNameInMemory;
    if (boundOnItsName) {
      fileFolder_ = fileOn == FileOn::boundOnItsNameInTmp ? "tmp/" : "shm/";
    } else if (fileOn != FileOn::sceneFolder) {
      fileFolder_ = "tmp/mnt/";
      fs::create_directory(dir_ + "/tmp/mnt");
    }
    if (fileOn == FileOn::diskUnderTmp)
      platform::fileio::judgeFileSystemBy([mnt = dir_ + "/tmp/mnt"](const std::string& path) -> std::uint64_t {
        return path == mnt || path.starts_with(mnt + "/") ? 2 : 1;
      });
    if (boundOnItsName)
      platform::fileio::judgeFileSystemBy(
          [f = file()](const std::string& path) -> std::uint64_t { return path == f ? 2 : 1; });
    if (fileOn == FileOn::folderBoundUnderTmp) {
      fs::create_directory(dir_ + "/bound");
      // Entered by this process for good: only where a child found that it keeps the user's ids.
      bound_ = viqtest::mountNamespaceCanBeHad() && viqtest::enterOwnMountNamespaceToMountIn() &&
               mount((dir_ + "/bound").c_str(), (dir_ + "/tmp/mnt").c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    const char* old = std::getenv("TMPDIR");
    if (old) previous_ = old;
    had_ = old != nullptr;
    if (tmpdir == Tmpdir::underTmp) {
      fs::create_directories(tmp() + "/user/0");
      setenv("TMPDIR", (tmp() + "/user/0").c_str(), 1);
    } else if (tmpdir == Tmpdir::inMemory) {
      setenv("TMPDIR", (dir_ + "/shm").c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    // The memory file system, and what is on it; not a file of a disk bound there on its own name.
    platform::fileio::judgeMemoryBy([shm = dir_ + "/shm", f = boundOnItsName ? file() : ""](const std::string& path) {
      return (path == shm || path.starts_with(shm + "/")) && path != f;
    });
    systemFolders_ = platform::workfolders::useSystemTemporaryFolders({tmp(), root()});
  }
  ~Scene() {
    if (bound_) umount2((dir_ + "/tmp/mnt").c_str(), MNT_DETACH);
    platform::workfolders::useSystemTemporaryFolders(systemFolders_);
    platform::fileio::judgeMemoryBy({});
    platform::fileio::judgeFileSystemBy({});
    if (had_)
      setenv("TMPDIR", previous_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // The folders of the temporary places, in the scene's folder.
  static constexpr const char* kPlaces[] = {"tmp", "vartmp", "shm"};
  std::string dir() const { return dir_; }
  bool bound() const { return bound_; }
  // The stand-in for /tmp.
  std::string tmp() const { return dir_ + "/tmp"; }
  // The stand-in for /var/tmp, where the copy of the old bytes goes.
  std::string root() const { return dir_ + "/vartmp"; }
  // The file's folder, as a path in the scene's folder ("", "tmp/mnt/", "tmp/" or "shm/"), and
  // from the root.
  std::string fileFolderInScene() const { return fileFolder_; }
  std::string fileFolder() const { return dir_ + "/" + fileFolder_; }
  std::string file() const { return fileFolder() + "out.bin"; }
  // The work folders: under the temporary places ($TMPDIR's among them), and beside the file.
  std::vector<std::string> workFolders() const {
    std::vector<std::string> names;
    for (const char* place : kPlaces)
      for (const auto& e : fs::recursive_directory_iterator(dir_ + "/" + place))
        if (e.path().filename().string().rfind("viqsave-", 0) == 0)
          names.push_back(e.path().string().substr(dir_.size() + 1));
    for (const auto& e : fs::directory_iterator(fileFolder()))
      if (e.path().extension() == ".viqtmp") names.push_back(fileFolder_ + e.path().filename().string());
    return names;
  }
  void clearWorkFolders() {
    for (const std::string& name : workFolders()) fs::remove_all(dir_ + "/" + name);
  }

 private:
  std::string dir_, previous_, fileFolder_;
  bool had_ = false, bound_ = false;
  std::vector<std::string> systemFolders_;  // those that stood for /tmp and /var/tmp before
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

Ino inoOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// ---- The files and folders of a scene, and the calls on them ----

struct Node {
  bool folder = false;
  Bytes bytes;
  std::map<std::string, Ino> entries;
};

// The file, the folders the saves use (the temporary places, and the file's own folder with only
// its work folders), and what is in them.
struct Disk {
  std::map<Ino, Node> nodes;
  Ino top = 0, file = 0;              // top: the file's folder
  std::string topPath;                // the file's folder in the scene ("" or "tmp/mnt/")
  std::map<std::string, Ino> places;  // by their folder's name in the scene
};

struct Op {
  Kind kind;
  Ino node;  // write, truncate, sync: the file or folder; create, makeFolder,
             // rename, remove: the folder
  std::uint64_t at = 0;
  Bytes data;
  std::string name;  // create, makeFolder, rename (from), remove
  Ino toFolder = 0;  // rename
  std::string to;
  Ino made = 0;         // create, makeFolder, rename: the node the new name names
  bool failed = false;  // the call was made to fail (a failed sync syncs nothing)
};

// The calls of a run, over the disk as it was before.
struct Recording {
  Disk start;
  std::vector<Op> ops;
  // The first call that changes the file; ops.size() when none does.
  std::size_t firstChange() const {
    for (std::size_t i = 0; i < ops.size(); i++)
      if (ops[i].node == start.file && (ops[i].kind == Kind::write || ops[i].kind == Kind::truncate)) return i;
    return ops.size();
  }
};

// `skip`: the file's folder, scanned on its own (a disk mounted under the stand-in for /tmp).
void scanInto(Disk& disk, Ino folder, const std::string& path, bool workFoldersOnly, const std::string& skip = {}) {
  disk.nodes[folder].folder = true;
  for (const auto& e : fs::directory_iterator(path)) {
    const std::string name = e.path().filename();
    const Ino ino = inoOf(e.path());
    if (e.is_directory() && !e.is_symlink()) {
      if ((workFoldersOnly && e.path().extension() != ".viqtmp") || e.path().string() + "/" == skip) continue;
      disk.nodes[folder].entries[name] = ino;
      scanInto(disk, ino, e.path(), false, skip);
    } else if (!workFoldersOnly && e.is_regular_file()) {
      disk.nodes[folder].entries[name] = ino;
      disk.nodes[ino].bytes = readFile(e.path());
    }
  }
}

Disk scan(const Scene& scene) {
  Disk disk;
  disk.top = inoOf(scene.fileFolder());
  disk.topPath = scene.fileFolderInScene();
  disk.file = inoOf(scene.file());
  scanInto(disk, disk.top, scene.fileFolder(), true);
  for (const char* place : Scene::kPlaces) {
    const std::string path = scene.dir() + "/" + place;
    scanInto(disk, disk.places[place] = inoOf(path), path, false, scene.fileFolder());
  }
  // The file (and its second name) where it lies in a temporary place itself: not a work folder's.
  for (auto& [ino, node] : disk.nodes) std::erase_if(node.entries, [&](const auto& e) { return e.second == disk.file; });
  disk.nodes[disk.file].bytes = readFile(scene.file());
  return disk;
}

// Applies op to the node `n` only (the first `bytes` of a write); every node when n is 0.
void apply(Disk& disk, const Op& op, Ino n = 0, std::size_t bytes = SIZE_MAX) {
  const auto on = [&](Ino x) { return n == 0 || n == x; };
  switch (op.kind) {
    case Kind::write:
      if (on(op.node)) {
        Bytes& b = disk.nodes[op.node].bytes;
        const std::size_t k = std::min(bytes, op.data.size());
        if (b.size() < op.at + k) b.resize(op.at + k, '\0');
        std::copy(op.data.begin(), op.data.begin() + static_cast<long>(k), b.begin() + static_cast<long>(op.at));
      }
      break;
    case Kind::truncate:
      if (on(op.node)) disk.nodes[op.node].bytes.resize(op.at, '\0');
      break;
    case Kind::sync:
      break;
    case Kind::create:
    case Kind::makeFolder:
      if (!disk.nodes.count(op.made)) disk.nodes[op.made].folder = op.kind == Kind::makeFolder;
      if (on(op.node) && !disk.nodes[op.node].entries.count(op.name)) disk.nodes[op.node].entries[op.name] = op.made;
      break;
    case Kind::rename:
      if (on(op.node)) disk.nodes[op.node].entries.erase(op.name);
      if (on(op.toFolder)) disk.nodes[op.toFolder].entries[op.to] = op.made;
      break;
    case Kind::remove:
      if (on(op.node)) disk.nodes[op.node].entries.erase(op.name);
      break;
  }
}

// The nodes an op changes.
std::vector<Ino> changed(const Op& op) {
  if (op.kind == Kind::sync) return {};
  if (op.kind == Kind::rename && op.toFolder != op.node) return {op.node, op.toFolder};
  return {op.node};
}

// The work folders as a start finds them: each path from the scene's folder ("tmp/viqsave-1-x/", a
// folder, with a final slash) with its bytes.
using Tree = std::map<std::string, Bytes>;

void walk(const Disk& disk, Ino folder, const std::string& path, Tree& tree) {
  const auto it = disk.nodes.find(folder);
  if (it == disk.nodes.end()) return;
  for (const auto& [name, ino] : it->second.entries) {
    const auto node = disk.nodes.find(ino);
    if (node == disk.nodes.end()) continue;
    if (node->second.folder) {
      tree[path + name + "/"];
      walk(disk, ino, path + name + "/", tree);
    } else {
      tree[path + name] = node->second.bytes;
    }
  }
}

Tree treeOf(const Disk& disk) {
  Tree tree;
  walk(disk, disk.top, disk.topPath, tree);
  for (const auto& [name, ino] : disk.places) walk(disk, ino, name + "/", tree);
  return tree;
}

// What a restart leaves of the work folders: nothing under /tmp ($TMPDIR's folder under it made
// again at the next login; a disk mounted at tmp/mnt keeps what is on it) nor on the memory file
// system, which it empties.
Tree restarted(Tree tree) {
  std::erase_if(tree, [](const auto& e) {
    return e.first.rfind("shm/", 0) == 0 || (e.first.rfind("tmp/", 0) == 0 && e.first != "tmp/user/" &&
                                             e.first != "tmp/user/0/" && e.first.rfind("tmp/mnt/", 0) != 0);
  });
  return tree;
}

// The disk after a power cut once the first `i` calls were made: each node as at its last sync
// among them, with each later call on it kept where `keep` says.
Disk afterPowerCut(const Recording& r, std::size_t i, const std::function<bool(std::size_t)>& keep) {
  std::map<Ino, std::size_t> synced;
  for (std::size_t k = 0; k < i; k++)
    if (r.ops[k].kind == Kind::sync && !r.ops[k].failed) synced[r.ops[k].node] = k + 1;
  Disk disk = r.start;
  for (std::size_t k = 0; k < i; k++)
    for (Ino n : changed(r.ops[k]))
      if (k < synced[n] || keep(k)) apply(disk, r.ops[k], n);
  return disk;
}

// What a run's observer makes of the calls on the scene's files and folders. `fail` may make a call
// fail (its errno; 0: none).
class Recorder {
 public:
  Recorder(const Scene& scene, std::function<int(const Op&, const Recording&)> fail) : fail_(std::move(fail)) {
    r_.start = scan(scene);
    for (const auto& [ino, node] : r_.start.nodes) known_.insert(ino);
    platform::fileio::observeFileCalls([this](const platform::fileio::FileCall& c) { return observe(c); });
  }
  ~Recorder() { platform::fileio::observeFileCalls({}); }
  Recording take() {
    platform::fileio::observeFileCalls({});
    return std::move(r_);
  }

 private:
  static Ino folderOf(int fd, const char* name, std::string& base) {
    base = name;
    if (fd != AT_FDCWD) {
      struct stat st {};
      return fstat(fd, &st) == 0 ? st.st_ino : 0;
    }
    const std::string path = name;
    base = path.substr(path.rfind('/') + 1);
    return inoOf(path.substr(0, path.rfind('/')));
  }
  int observe(const platform::fileio::FileCall& c) {
    Op op{c.kind, 0, 0, {}, {}, 0, {}, 0, false};
    if (c.kind == Kind::write || c.kind == Kind::truncate || c.kind == Kind::sync) {
      struct stat st {};
      if (fstat(c.fd, &st) != 0 || !known_.count(st.st_ino)) return 0;
      op.node = st.st_ino;
      op.at = c.at;
      if (c.kind == Kind::write) op.data.assign(c.data, c.bytes);
    } else {
      op.node = folderOf(c.fd, c.name, op.name);
      if (!known_.count(op.node)) return 0;
      std::string base = op.name;
      if (c.kind == Kind::rename) {
        op.toFolder = folderOf(c.toFd, c.to, op.to);
        base = op.to;
      }
      if (c.kind != Kind::remove) {
        // The node the name names now.
        const int fd = c.kind == Kind::rename ? c.toFd : c.fd;
        const char* name = c.kind == Kind::rename ? c.to : c.name;
        op.made = inoOf(fd == AT_FDCWD ? std::string(name)
                                       : fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string() + "/" + base);
        known_.insert(op.made);
      }
      op.at = c.at;
    }
    const int error = fail_ ? fail_(op, r_) : 0;
    op.failed = error != 0;
    r_.ops.push_back(op);
    return error;
  }

  std::function<int(const Op&, const Recording&)> fail_;
  std::set<Ino> known_;
  Recording r_;
};

Recording record(const Scene& scene, const std::function<void()>& run,
                 std::function<int(const Op&, const Recording&)> fail = {}) {
  Recorder recorder(scene, std::move(fail));
  run();
  return recorder.take();
}

// ---- The states a kill or a power cut leaves ----

struct State {
  Bytes file;
  Tree tree;
};

bool hasName(const Tree& tree, const std::string& name) {
  return std::any_of(tree.begin(), tree.end(), [&](const auto& e) {
    return e.first.size() > name.size() &&
           e.first.compare(e.first.size() - name.size() - 1, Bytes::npos, "/" + name) == 0;
  });
}

// How many states to make: the cuts inside a write of the file (at every page where there are few,
// else a seeded sample), and the power cut's mixes of the parts written since the file's last sync
// (all where there are few, else a sample).
struct Budget {
  std::size_t cutsPerWrite = SIZE_MAX;
  int sampledMixes = 12;
};

// Every state a kill or a power cut can leave of the recorded calls, each once: after each call,
// and inside each write to the file at every page; for each, the power cut's mixes of the file's
// parts written since its last sync at each size the calls since gave it, each with the folders as
// a power cut leaves them (what was not synced lost, kept, or a seeded mix).
std::vector<State> statesOf(const Recording& r, unsigned seed, Budget budget = {}) {
  std::vector<State> states;
  std::unordered_set<std::string> seen;
  std::mt19937 rng(seed);
  const auto add = [&](State s) {
    std::string key = s.file;
    for (const auto& [path, bytes] : s.tree)
      key += '\0' + path + '\0' + std::to_string(std::hash<std::string>()(bytes));
    if (seen.insert(key).second) states.push_back(std::move(s));
  };
  const Ino file = r.start.file;
  int variant = 0;
  for (std::size_t i = 0; i <= r.ops.size(); i++) {
    const Op* call = i < r.ops.size() ? &r.ops[i] : nullptr;
    std::vector<std::size_t> cuts{0};
    if (call && call->node == file && call->kind == Kind::write) {
      for (std::uint64_t p = (call->at / kPage + 1) * kPage; p < call->at + call->data.size(); p += kPage)
        cuts.push_back(static_cast<std::size_t>(p - call->at));
      if (cuts.size() > budget.cutsPerWrite + 1) {
        std::shuffle(cuts.begin() + 1, cuts.end(), rng);
        cuts.resize(budget.cutsPerWrite + 1);
      }
    }
    for (std::size_t cut : cuts) {
      // The kill: every call before on the page cache, the write cut at a page.
      Disk exact = r.start;
      for (std::size_t k = 0; k < i; k++) apply(exact, r.ops[k]);
      if (cut > 0) apply(exact, *call, 0, cut);
      add({exact.nodes[file].bytes, treeOf(exact)});
      // The power cut: the file as at its last sync, and what came after.
      std::size_t synced = 0;
      for (std::size_t k = 0; k < i; k++)
        if (r.ops[k].node == file && r.ops[k].kind == Kind::sync && !r.ops[k].failed) synced = k + 1;
      Disk disk = r.start;
      for (std::size_t k = 0; k < synced; k++) apply(disk, r.ops[k], file);
      const Bytes durable = disk.nodes[file].bytes;
      // The sizes the calls since gave the file, in their order, each with where the bytes on disk
      // end then: at the durable size, or at a truncation since, past which what was not written
      // again reads as zeros.
      std::set<std::pair<std::size_t, std::size_t>> sizes{{durable.size(), durable.size()}};
      std::size_t end = durable.size();
      Bytes written;
      std::vector<bool> touched;
      Bytes now = durable;
      for (std::size_t k = synced; k < i || (k == i && cut > 0); k++) {
        const Op& c = r.ops[k];
        if (c.node != file) continue;
        const std::size_t bytes = k < i ? c.data.size() : cut;
        Disk one;
        one.nodes[file].bytes = now;
        apply(one, c, file, bytes);
        now = one.nodes[file].bytes;
        if (c.kind == Kind::truncate) end = std::min<std::size_t>(end, c.at);
        sizes.insert({now.size(), end});
        if (c.kind == Kind::write) {
          if (written.size() < c.at + bytes) {
            written.resize(c.at + bytes, '\0');
            touched.resize(c.at + bytes, false);
          }
          for (std::size_t b = 0; b < bytes; b++) {
            written[c.at + b] = c.data[b];
            touched[c.at + b] = true;
          }
        }
      }
      std::vector<std::size_t> parts;
      for (std::size_t x = 0; x < touched.size(); x += kSector)
        if (std::any_of(touched.begin() + static_cast<long>(x),
                        touched.begin() + static_cast<long>(std::min(x + kSector, touched.size())),
                        [](bool t) { return t; }))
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
            mix[p] = pattern == 0   ? true
                     : pattern == 1 ? false
                     : pattern == 2 ? p < n / 2
                     : pattern == 3 ? p >= n / 2
                                    : p % 2 == 0;
          mixes.push_back(mix);
        }
        for (int sample = 0; sample < budget.sampledMixes; sample++) {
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
        for (const auto& [size, ending] : sizes) {
            Bytes state(size, '\0');
            for (std::size_t x = 0; x < size; x++)
              state[x] = x < reached.size() && reached[x] ? written[x] : x < ending ? durable[x] : '\0';
            // The folders: what was not synced lost, kept, or each call kept or lost.
            const int v = variant++ % 3;
            const Disk folders = afterPowerCut(r, i, [&](std::size_t) { return v == 1 || (v == 2 && (rng() & 1)); });
            add({state, restarted(treeOf(folders))});
          }
      }
    }
  }
  return states;
}

// ---- Starts ----

// Makes the state on the real files: the file's bytes, the work folders as the state has them. A
// failed save's note of the file's change time after its failed put-back gets the time of the file
// as made here, which stands for the file as the failure left it; or, where the file has changed
// since (`changedSince`: a start's put-back cut short), a second earlier.
void make(Scene& scene, const State& state, bool changedSince = false) {
  setFile(scene.file(), state.file);
  scene.clearWorkFolders();
  struct stat st {};
  ASSERT_EQ(stat(scene.file().c_str(), &st), 0);
  for (const auto& [path, bytes] : state.tree) {
    const std::string at = scene.dir() + "/" + path;
    if (path.back() == '/')
      ASSERT_TRUE(mkdir(at.c_str(), 0700) == 0 || errno == EEXIST) << at;  // $TMPDIR's folders stay
    else if (path.ends_with("/failed-at"))
      std::ofstream(at, std::ios::binary) << "viq-failed-at" << '\0' << st.st_ctim.tv_sec - (changedSince ? 1 : 0)
                                          << '\0' << st.st_ctim.tv_nsec;
    else
      std::ofstream(at, std::ios::binary) << bytes;
  }
}

// A start over a state: what it did, and what it left.
struct Started {
  Recording repair;
  Bytes after;
  bool folderGone;
  std::vector<platform::OldBytesKept> outOfReach;
};

Started start(Scene& scene, const State& state, bool changedSince = false,
              std::function<int(const Op&, const Recording&)> fail = {}) {
  Started s;
  make(scene, state, changedSince);
  s.repair = record(scene, [&] { platform::removeStaleWorkFolders(&s.outOfReach); }, std::move(fail));
  s.after = readFile(scene.file());
  s.folderGone = scene.workFolders().empty();
  scene.clearWorkFolders();
  return s;
}

// The start's state after its own calls were cut (by `statesOf(s.repair, ...)`) is made anew.
std::string describe(const State& state, const Bytes& o, const Bytes& n) {
  return "a state of " + std::to_string(state.file.size()) + " bytes (old " + std::to_string(o.size()) + ", new " +
         std::to_string(n.size()) + ") with " + std::to_string(state.tree.size()) + " entries in the work folders" +
         (hasName(state.tree, "overwriting") ? "" : ", no note") +
         (hasName(state.tree, "put-back-failed") ? ", the save failed" : "") +
         (hasName(state.tree, "putting-back") ? ", a put-back begun" : "");
}

// Whether the start synced the file after its last change to it and before it removed the copy of
// the old bytes (a name ending in ".old").
bool syncedBeforeRemoval(const Recording& repair) {
  const Ino file = repair.start.file;
  bool synced = false;
  for (const Op& op : repair.ops) {
    if (op.node == file && (op.kind == Kind::write || op.kind == Kind::truncate)) synced = false;
    if (op.node == file && op.kind == Kind::sync && !op.failed) synced = true;
    if (op.kind == Kind::remove && op.name.size() > 4 && op.name.compare(op.name.size() - 4, 4, ".old") == 0)
      return synced;
  }
  return true;
}

// The start's own checks: the file whole old or whole new (`expected`), and the folder gone, its
// copy of the old bytes only once the file was synced after its last change (where a note says the
// file was overwritten).
void expectFinished(const Started& s, const State& state, const Bytes& expected, const std::string& what) {
  EXPECT_TRUE(s.after == expected) << what << ": the start left " << s.after.size() << " bytes, not the "
                                   << expected.size() << " expected";
  EXPECT_TRUE(s.folderGone) << what << ": the work folder was kept";
  if (hasName(state.tree, "overwriting")) {
    EXPECT_TRUE(syncedBeforeRemoval(s.repair)) << what << ": the copy of the old bytes went before the file was synced";
  }
}

struct Lengths {
  std::size_t oldSize, newSize,
      shared;  // the new content begins with `shared` old bytes
};
const Lengths kLengths[] = {
    {3000, 1700, 0},     // new smaller, both off the 512-byte grain
    {4096, 2560, 0},     // new smaller, both on it
    {3000, 3000, 0},     // equal
    {3000, 9000, 1024},  // new larger and sharing its first two parts with the old
    {2560, 6000, 0},     // new larger, the old length on the grain
    {0, 1500, 0},        // an empty file
};
// Above the put-back's chunk of 1 MiB, sharing the first one: its chunks and its skip of an equal
// one.
constexpr Lengths kLarge{1300000, 1250000, 1 << 20};

// One overwrite in place of `o` by `n`, recorded; `fail` may make calls fail.
struct Saved {
  Bytes o, n;
  Recording save;
  platform::SaveResult result{false};
};

Saved saveInPlace(Scene& scene, const Lengths& l, unsigned seed,
                  std::function<int(const Op&, const Recording&)> fail = {}) {
  Saved s;
  s.o = randomBytes(l.oldSize, seed);
  s.n = randomBytes(l.newSize, seed + 1);
  std::copy(s.o.begin(), s.o.begin() + static_cast<long>(l.shared), s.n.begin());
  const bool failing = static_cast<bool>(fail);
  std::ofstream(scene.file(), std::ios::binary) << s.o;
  fs::remove(scene.file() + ".link");
  fs::create_hard_link(scene.file(),
                       scene.file() + ".link");  // a second name: saved in place
  s.save = record(
      scene,
      [&] {
        s.result = platform::writeFileAtomically(
            scene.file(), [&](std::FILE* f) { return platform::writeAll(f, s.n.data(), s.n.size()); });
      },
      std::move(fail));
  if (!failing) {
    EXPECT_TRUE(s.result);
    EXPECT_TRUE(readFile(scene.file()) == s.n);
    EXPECT_TRUE(scene.workFolders().empty());
  }
  return s;
}

// Whether the call is on a folder: one there before the run, or one it made.
bool onFolder(const Op& op, const Recording& r) {
  if (r.start.nodes.count(op.node)) return r.start.nodes.at(op.node).folder;
  return std::any_of(r.ops.begin(), r.ops.end(), [&](const Op& o) { return o.kind == Kind::makeFolder && o.made == op.node; });
}

// The file's Nth call of a kind after its first change (1: the first), made to fail with EIO.
std::function<int(const Op&, const Recording&)> failOnFile(Kind kind, int nth, bool andAfter = false) {
  return [kind, nth, andAfter, seen = 0](const Op& op, const Recording& r) mutable {
    if (op.node != r.start.file || op.kind != kind) return 0;
    ++seen;
    return seen == nth || (andAfter && seen > nth) ? EIO : 0;
  };
}

}  // namespace

// Every state a kill or a power cut leaves of an overwrite in place gets the old bytes back at the
// next start, where it is not the new content whole (which stays), and so does every state a kill
// or a power cut leaves of that start's put-back, at the start after it, and after a third. Before
// the file's first change, everything the repair needs is on disk: a power cut then loses nothing
// of the work folders.
TEST(OverwriteCrash, EveryStateOfTheSaveAndOfItsPutBackEndsWholeOldOrNew) {
  Scene scene;
  unsigned seed = 1;
  std::vector<Lengths> lengths(std::begin(kLengths), std::end(kLengths));
  lengths.push_back(kLarge);
  for (const Lengths& l : lengths) {
    const bool large = l.oldSize == kLarge.oldSize;
    const Saved s = saveInPlace(scene, l, seed += 10);
    const std::size_t first = s.save.firstChange();
    ASSERT_LT(first, s.save.ops.size()) << "the save did not change the file";
    // At the first change, a power cut that loses all not synced keeps every name and byte of the
    // work folders that a restart keeps (the new content's, under /tmp, the repair does not need).
    Tree lost = treeOf(afterPowerCut(s.save, first, [](std::size_t) { return false; }));
    Disk all = s.save.start;
    for (std::size_t k = 0; k < first; k++) apply(all, s.save.ops[k]);
    Tree kept = treeOf(all);
    ASSERT_TRUE(hasName(kept, "overwriting")) << "no note at the first change of the file";
    ASSERT_TRUE(restarted(lost) == restarted(kept)) << "a power cut at the file's first change loses "
                                                     "some of what the repair needs";
    int mixed = 0;
    const Budget budget = large ? Budget{2, 1} : Budget{};
    for (const State& state : statesOf(s.save, seed, budget)) {
      const std::string what = describe(state, s.o, s.n);
      const Started firstStart = start(scene, state);
      expectFinished(firstStart, state, state.file == s.n ? s.n : s.o, what);
      if (state.file == s.n || state.file == s.o || firstStart.repair.ops.size() < 2 || ++mixed % (large ? 16 : 3) != 0)
        continue;
      // The start's put-back cut short, then another start; and once more.
      int cuts = 0;
      for (const State& cut : statesOf(firstStart.repair, seed + mixed, budget)) {
        const Started second = start(scene, cut);
        expectFinished(second, cut, s.o, what + ", its put-back cut to " + std::to_string(cut.file.size()) + " bytes");
        if (cut.file == s.o || second.repair.ops.size() < 2 || ++cuts % (large ? 24 : 4) != 0 ||
            testing::Test::HasFailure())
          continue;
        for (const State& again : statesOf(second.repair, seed + 7, budget))
          expectFinished(start(scene, again), again, s.o, what + ", two put-backs cut short");
      }
      if (testing::Test::HasFailure()) return;
    }
  }
}

// A failed step of the overwrite: the old bytes go back at once, after a mark that the save failed,
// and every state a kill or a power cut leaves of that ends whole old at the next start (or whole
// new, where the mark is not there: the save had not failed yet). Where the put-back fails too, the
// message says where the old bytes are kept until the next start, which puts them back, also after
// that start's put-back is cut short; where even the mark or the sync that puts it on disk fails,
// it does not promise that start. A failed sync of
// a work folder before the file's first change fails the save with the file untouched and no folder
// left; EINVAL from a folder sync (a file system whose folders cannot be synced) counts as done.
TEST(OverwriteCrash, AFailedSaveEndsWholeOldAndItsFolderStaysUntilThen) {
  Scene scene;
  unsigned seed = 300;
  for (const Lengths& l : {kLengths[0], kLengths[3], kLengths[5]}) {
    struct Case {
      const char* what;
      std::function<int(const Op&, const Recording&)> fail;
      bool putBackFails, markFails, markSyncFails = false;
    } cases[] = {
        {"the file's sync fails", failOnFile(Kind::sync, 1), false, false},
        {"the truncation fails", failOnFile(Kind::truncate, 1), false, false},
        {"the sync fails, and every write after", failOnFile(Kind::sync, 1), true, false},
        {"the sync fails, then the mark", failOnFile(Kind::sync, 1), true, true},
        {"the sync fails, then the sync of the mark's folder", failOnFile(Kind::sync, 1), true, false, true},
    };
    for (Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::function<int(const Op&, const Recording&)> fail = c.fail;
      if (c.putBackFails) {
        // After the failed sync every write and truncation of the file fails too, and the mark's
        // rename where asked.
        fail = [base = c.fail, c](const Op& op, const Recording& r) mutable {
          const bool after = std::any_of(r.ops.begin(), r.ops.end(), [&](const Op& o) { return o.failed; });
          if (after && op.node == r.start.file && (op.kind == Kind::write || op.kind == Kind::truncate)) return EIO;
          if (after && c.markFails && op.kind == Kind::rename && op.to == "put-back-failed") return EIO;
          const bool markPlaced = std::any_of(r.ops.begin(), r.ops.end(), [&](const Op& o) {
            return o.kind == Kind::rename && o.to == "put-back-failed" && o.toFolder == op.node;
          });
          if (c.markSyncFails && op.kind == Kind::sync && markPlaced) return EIO;
          return base(op, r);
        };
      }
      const Saved s = saveInPlace(scene, l, seed += 10, fail);
      if (s.save.firstChange() == s.save.ops.size()) continue;  // an empty file: no second write
      ASSERT_FALSE(s.result);
      scene.clearWorkFolders();
      if (!c.putBackFails) {
        EXPECT_EQ(readFile(scene.file()), s.o) << "the failed save did not put the old bytes back";
      } else {
        const std::string reason = s.result.reason();
        const bool promised = !c.markFails && !c.markSyncFails;
        EXPECT_NE(reason.find(promised ? "until the next start puts them back" : "which the next start may remove"),
                  std::string::npos)
            << reason;
      }
      int cutShort = 0;
      for (const State& state : statesOf(s.save, seed)) {
        const bool marked = hasName(state.tree, "put-back-failed");
        if (c.markFails && state.file == s.n) continue;  // unmarked: the start may keep the new content
        const Started first = start(scene, state);
        expectFinished(first, state, state.file == s.n && !marked ? s.n : s.o, describe(state, s.o, s.n));
        // The start's put-back cut short, then another start: the file changed since the failure,
        // but by that put-back.
        if (marked && hasName(state.tree, "failed-at") && first.repair.ops.size() > 1 && ++cutShort % 3 == 0)
          for (const State& cut : statesOf(first.repair, seed + cutShort))
            expectFinished(start(scene, cut, cut.file != state.file), cut, s.o,
                           describe(state, s.o, s.n) + ", its put-back cut to " + std::to_string(cut.file.size()) +
                               " bytes");
        if (testing::Test::HasFailure()) return;
      }
    }
  }
  // Each sync of a folder before the file's first change, made to fail.
  const Lengths l = kLengths[3];
  for (int nth = 1;; nth++) {
    SCOPED_TRACE("the folder sync #" + std::to_string(nth) + " fails");
    int seen = 0;
    Ino folder = 0;
    const Saved s = saveInPlace(scene, l, seed += 10, [&](const Op& op, const Recording& r) {
      if (op.kind != Kind::sync || !onFolder(op, r) || r.firstChange() < r.ops.size()) return 0;
      if (++seen != nth) return 0;
      folder = op.node;
      return EIO;
    });
    if (folder == 0) {
      EXPECT_GT(nth, 2) << "fewer folder syncs than a folder and its parent";
      break;
    }
    EXPECT_FALSE(s.result);
    EXPECT_EQ(s.save.firstChange(), s.save.ops.size()) << "the file was changed";
    EXPECT_EQ(readFile(scene.file()), s.o);
    EXPECT_TRUE(scene.workFolders().empty());
    scene.clearWorkFolders();
  }
  // A file system whose folders cannot be synced answers EINVAL: that counts as done.
  const Saved s = saveInPlace(scene, l, seed += 10, [](const Op& op, const Recording& r) {
    return op.kind == Kind::sync && onFolder(op, r) ? EINVAL : 0;
  });
  EXPECT_TRUE(s.result) << "a save where every folder sync answers EINVAL: " << s.result.reason();
  EXPECT_TRUE(readFile(scene.file()) == s.n);
  EXPECT_TRUE(scene.workFolders().empty());
}

// The note of the overwrite as a restart that brought the file's disk back under another device
// number leaves it: its device field is not the file's.
State onAnotherDevice(State state) {
  for (auto& [path, bytes] : state.tree) {
    if (!path.ends_with("/overwriting")) continue;
    const std::size_t from = bytes.find('\0') + 1, to = bytes.find('\0', from);
    if (from == 0 || to == Bytes::npos) continue;
    bytes.replace(from, to - from, std::to_string(std::stoull(bytes.substr(from, to - from)) + 1));
  }
  return state;
}

// The copy of the old bytes, and the note that names a copy beside the file, go only where a
// restart keeps them: never under /tmp, which a restart may empty, $TMPDIR there included, nor on
// a memory file system; for a file on a disk mounted under /tmp neither (the restart keeps that
// disk), nor for a file in a folder of /tmp's own disk bound under /tmp (another mount, which the
// restart keeps too), nor for a file of a disk bound on its own name in /tmp or on a memory file
// system (a mount of its own, which outlives the restart that empties its folder). So a start
// after the restart (every power cut's state has those emptied) still gives the old bytes. A
// start's own repair of a copy beside the file, cut by a kill or a power cut, leaves that folder
// only with the note through which the start after it finds it; where its sync of the file's
// folder fails, that note stays too.
// The file is known by its name and its bytes: after a restart that brought its disk back under
// another device number, a start puts the old bytes back all the same.
TEST(OverwriteCrash, TheCopyOutlivesARestartThatEmptiesTmpOrRenumbersTheDisk) {
  struct Case {
    const char* what;
    Tmpdir tmpdir;
    bool copyBeside, anotherDevice;
    FileOn fileOn = FileOn::sceneFolder;
  } cases[] = {
      {"$TMPDIR under /tmp", Tmpdir::underTmp, false, false},
      {"$TMPDIR held in memory", Tmpdir::inMemory, false, false},
      {"no room for the copy under /var/tmp: it goes beside the file, named by a note there", Tmpdir::unset, true,
       false},
      {"the disk back under another device number", Tmpdir::unset, false, true},
      {"the file on a disk mounted under /tmp", Tmpdir::unset, false, false, FileOn::diskUnderTmp},
      {"the file on a disk mounted under /tmp, $TMPDIR under /tmp", Tmpdir::underTmp, false, false,
       FileOn::diskUnderTmp},
      {"the file in a folder of /tmp's disk bound under /tmp, $TMPDIR under /tmp", Tmpdir::underTmp, false, false,
       FileOn::folderBoundUnderTmp},
      {"a disk's file bound on its own name in /tmp", Tmpdir::unset, false, false, FileOn::boundOnItsNameInTmp},
      {"a disk's file bound on its own name on a memory file system, $TMPDIR there", Tmpdir::inMemory, false, false,
       FileOn::boundOnItsNameInMemory},
  };
  unsigned seed = 900;
  std::string notTried;  // the cases that need a mount namespace, where none can be had
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene(c.tmpdir, c.fileOn);
    if (c.fileOn == FileOn::folderBoundUnderTmp && !scene.bound()) {
      notTried += std::string(notTried.empty() ? "" : "; ") + c.what;
      continue;
    }
    for (const Lengths& l : {kLengths[0], kLengths[3]}) {
      const Saved s = saveInPlace(scene, l, seed += 10, [&](const Op& op, const Recording& r) {
        // The copy's file made in a work folder under /var/tmp: no room.
        const bool copyUnderVarTmp =
            op.kind == Kind::create && op.name.ends_with(".old") &&
            std::any_of(r.ops.begin(), r.ops.end(), [&](const Op& o) {
              return o.kind == Kind::makeFolder && o.made == op.node && o.node == r.start.places.at("vartmp");
            });
        return c.copyBeside && copyUnderVarTmp ? ENOSPC : 0;
      });
      ASSERT_TRUE(s.result) << s.result.reason();
      EXPECT_TRUE(readFile(scene.file()) == s.n);
      EXPECT_TRUE(scene.workFolders().empty());
      // Where the save kept what a start needs, at the file's first change.
      Disk atFirst = s.save.start;
      for (std::size_t k = 0; k < s.save.firstChange(); k++) apply(atFirst, s.save.ops[k]);
      for (const auto& [path, bytes] : treeOf(atFirst)) {
        const bool needed = path.ends_with("/overwriting") || path.ends_with(".old") || path.ends_with("/beside");
        EXPECT_FALSE(needed && restarted({{path, bytes}}).empty()) << path << " is where a restart empties it";
        if (path.ends_with("/overwriting"))
          EXPECT_EQ(path.rfind("vartmp/", 0) == 0, !c.copyBeside) << path;
      }
      int repairs = 0;
      for (State state : statesOf(s.save, seed)) {
        if (c.anotherDevice) state = onAnotherDevice(state);
        const Bytes& expected = state.file == s.n ? s.n : s.o;
        const Started started = start(scene, state);
        expectFinished(started, state, expected, describe(state, s.o, s.n));
        // The start's repair of the copy beside the file cut short, then another start.
        if (c.copyBeside && hasName(state.tree, "overwriting") && ++repairs % 3 == 0)
          for (const State& cut : statesOf(started.repair, seed + repairs))
            expectFinished(start(scene, cut), cut, expected, describe(state, s.o, s.n) + ", its repair cut short");
        // A start whose sync of the file's folder fails, the folder beside the file removed from it:
        // the note naming that folder stays, and whatever a kill or a power cut leaves of that start,
        // the start after it finishes.
        if (c.copyBeside && hasName(state.tree, "overwriting") && repairs % 3 == 1) {
          const Started unsynced = start(scene, state, false, [](const Op& op, const Recording& r) {
            return op.kind == Kind::sync && op.node == r.start.top ? EIO : 0;
          });
          EXPECT_FALSE(unsynced.folderGone) << describe(state, s.o, s.n)
                                            << ": the note naming the folder beside the file went, its removal not on disk";
          for (const State& cut : statesOf(unsynced.repair, seed + repairs))
            expectFinished(start(scene, cut), cut, expected,
                           describe(state, s.o, s.n) + ", after a start whose sync of the file's folder failed");
        }
        if (testing::Test::HasFailure()) return;
      }
      EXPECT_TRUE(!c.copyBeside || repairs > 0) << "no repair of a copy beside the file";
    }
  }
  if (!notTried.empty())
    GTEST_SKIP() << "no mount namespace of the process's own, in which it may mount, can be had here: not tried: "
                 << notTried;
}

// What someone changed after the save was killed stays as it is, and the work folder goes once the
// file is synced: one byte changed anywhere, a part zeroed below both lengths, the part past the
// new length zeroed (no put-back began), a truncation to another length (one on the 512-byte grain
// between the two, where a put-back's lengthening never began, among them), an append of bytes or
// of zeros. A file that a running save holds (its lock) is left alone with its folder.
TEST(OverwriteCrash, AChangeAfterTheKillStays) {
  Scene scene;
  unsigned seed = 100;
  for (const Lengths& l : kLengths) {
    const Saved s = saveInPlace(scene, l, seed += 10);
    const std::size_t low = std::min(l.oldSize, l.newSize), high = std::max(l.oldSize, l.newSize);
    std::mt19937 rng(seed);
    std::vector<State> states;
    for (const State& state : statesOf(s.save, seed))
      if (hasName(state.tree, "overwriting") && !hasName(state.tree, "putting-back")) states.push_back(state);
    for (std::size_t i = 0; i < states.size(); i += 3) {
      const State& state = states[i];
      std::vector<std::pair<std::string, Bytes>> changes;
      const Bytes& b0 = state.file;
      if (!b0.empty()) {
        Bytes b = b0;
        b[rng() % b.size()] ^= 0x01;
        changes.push_back({"one byte changed", b});
      }
      if (low >= kSector) {
        Bytes b = b0;
        const std::size_t part = rng() % (low / kSector) * kSector;
        std::fill(b.begin() + static_cast<long>(part), b.begin() + static_cast<long>(part + kSector), '\0');
        if (b != b0) changes.push_back({"a part zeroed", b});
      }
      if (l.newSize < l.oldSize && b0.size() == l.oldSize) {
        Bytes b = b0;
        std::fill(b.begin() + static_cast<long>(l.newSize), b.end(), '\0');
        changes.push_back({"zeros past the new length", b});
      }
      if (b0.size() > 1 && (b0.size() - 1) % kSector != 0 && b0.size() - 1 != l.oldSize && b0.size() - 1 != l.newSize)
        changes.push_back({"cut by a byte", b0.substr(0, b0.size() - 1)});
      if (low > 100) changes.push_back({"cut short of both lengths", b0.substr(0, low - 100)});
      if (l.newSize < l.oldSize && b0.size() == l.oldSize)
        for (std::size_t at = (l.newSize / kSector + 1) * kSector; at < l.oldSize; at += kSector)
          changes.push_back({"cut to " + std::to_string(at), b0.substr(0, at)});
      changes.push_back({"an append", b0 + randomBytes(700, seed)});
      changes.push_back({"zeros appended", b0 + Bytes(high - b0.size() + kSector, '\0')});
      for (const auto& [change, bytes] : changes) {
        if (bytes == s.o || bytes == s.n) continue;
        const Started started = start(scene, {bytes, state.tree});
        const std::string what = describe(state, s.o, s.n) + ", then " + change;
        EXPECT_TRUE(started.after == bytes) << what << ": the change was undone";
        EXPECT_TRUE(started.folderGone) << what << ": the work folder was kept";
        EXPECT_TRUE(syncedBeforeRemoval(started.repair)) << what << ": the folder went before the file was synced";
      }
      // A save of the file runs now (under another $TMPDIR): it holds the file's lock.
      if (state.file != s.n && state.file != s.o) {
        const int held = open(scene.file().c_str(), O_RDONLY);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        const Started started = start(scene, state);
        close(held);
        EXPECT_TRUE(started.after == state.file) << describe(state, s.o, s.n) << ": a file a save holds was changed";
        EXPECT_FALSE(started.folderGone) << describe(state, s.o, s.n) << ": the folder of a file a save holds went";
      }
      if (testing::Test::HasFailure()) return;
    }
  }
}

// A start that cannot reach the file keeps the folder, whatever state the file is in, and says
// which file it is, where its old bytes are, what a later start does with them and what the user
// can do: nothing under its name (moved away, or gone for good with the memory file system or the
// /tmp that a restart emptied), a link in its place, a file it may not write, a file whose writes
// fail (a failing disk). Once the file is back, a start puts the old bytes back; where the user
// copied them back instead, the folder goes. Another file under its name is someone's change: the
// folder goes.
TEST(OverwriteCrash, AFileOutOfReachKeepsItsFolderUntilAStartCanJudgeIt) {
  Scene scene;
  const Saved s = saveInPlace(scene, kLengths[0], 500);
  const std::string away = scene.dir() + "/away.bin";
  const auto immutable = [&](bool on) {
    const int fd = open(scene.file().c_str(), O_RDONLY);
    int flags = 0;
    const bool done =
        fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
        ioctl(fd, FS_IOC_SETFLAGS, (flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL, &flags)) == 0;
    if (fd >= 0) close(fd);
    return done;
  };
  struct Case {
    const char* what;
    std::function<bool()> away;  // false: not possible here
    std::function<bool(const platform::OldBytesKept&)> back;
    bool copiedBack = false;  // the user copied the old bytes back to the name
  } cases[] = {
      {"moved away", [&] { return rename(scene.file().c_str(), away.c_str()) == 0; },
       [&](const platform::OldBytesKept&) { return rename(away.c_str(), scene.file().c_str()) == 0; }},
      {"gone, then the old bytes copied back by the user", [&] { return unlink(scene.file().c_str()) == 0; },
       [&](const platform::OldBytesKept& kept) { return fs::copy_file(kept.copy, scene.file()); }, true},
      {"a link in its place",
       [&] {
         return rename(scene.file().c_str(), away.c_str()) == 0 && symlink(away.c_str(), scene.file().c_str()) == 0;
       },
       [&](const platform::OldBytesKept&) {
         return unlink(scene.file().c_str()) == 0 && rename(away.c_str(), scene.file().c_str()) == 0;
       }},
      {"not writable", [&] { return immutable(true); }, [&](const platform::OldBytesKept&) { return immutable(false); }},
  };
  int tried = 0;
  for (const State& state : statesOf(s.save, 500)) {
    if (state.file == s.o || state.file == s.n || !hasName(state.tree, "overwriting") || ++tried % 5 != 0) continue;
    for (const Case& c : cases) {
      const std::string what = describe(state, s.o, s.n) + ", the file " + c.what;
      make(scene, state);
      if (!c.away()) {
        std::printf("%s: not possible here\n", what.c_str());
        continue;
      }
      std::vector<platform::OldBytesKept> kept;
      platform::removeStaleWorkFolders(&kept);
      ASSERT_EQ(kept.size(), 1u) << what << ": not told";
      ASSERT_TRUE(c.back(kept[0]));
      EXPECT_TRUE(readFile(scene.file()) == (c.copiedBack ? s.o : state.file))
          << what << ": the file changed while out of reach";
      EXPECT_EQ(kept[0].file, scene.file());
      EXPECT_EQ(fs::path(kept[0].folder).parent_path(), scene.root());
      const std::string notice = platform::oldBytesKeptNotice(kept);
      for (const std::string& part :
           {scene.file(), kept[0].folder,
            std::string("A start puts them back only into the file as that save left it, once it is under its name "
                        "again and writable; a start that finds another file there leaves it and removes them."),
            "To have them back, copy " + kept[0].copy + " to " + scene.file(),
            std::string("removing ") + kept[0].folder + " discards them"})
        EXPECT_NE(notice.find(part), std::string::npos) << notice;
      const Started back = start(scene, {readFile(scene.file()), treeOf(scan(scene))});
      expectFinished(back, state, s.o, what + ", then back");
    }
    if (testing::Test::HasFailure()) return;
  }
  EXPECT_GT(tried, 5);
  // Every write of the file fails while a start puts the old bytes back.
  int failing = 0;
  for (const State& state : statesOf(s.save, 502)) {
    if (state.file == s.o || state.file == s.n || !hasName(state.tree, "overwriting") || ++failing % 7 != 0) continue;
    const std::string what = describe(state, s.o, s.n) + ", every write of the file failing";
    make(scene, state);
    std::vector<platform::OldBytesKept> kept;
    const auto failWrites = [](const Op& op, const Recording& r) {
      return op.node == r.start.file && op.kind == Kind::write ? EIO : 0;
    };
    record(scene, [&] { platform::removeStaleWorkFolders(&kept); }, failWrites);
    EXPECT_FALSE(scene.workFolders().empty()) << what << ": the folder went";
    ASSERT_EQ(kept.size(), 1u) << what << ": not told";
    EXPECT_EQ(kept[0].file, scene.file());
    const std::string notice = platform::oldBytesKeptNotice(kept);
    for (const std::string& part : {kept[0].folder, std::string("putting them back gave \"") + std::strerror(EIO)})
      EXPECT_NE(notice.find(part), std::string::npos) << notice;
    const Started back = start(scene, {readFile(scene.file()), treeOf(scan(scene))});
    expectFinished(back, state, s.o, what + ", then writable again");
    if (testing::Test::HasFailure()) return;
  }
  EXPECT_GT(failing, 7);
  // Another file under the name.
  for (const State& state : statesOf(s.save, 501)) {
    if (state.file == s.o || state.file == s.n || !hasName(state.tree, "overwriting")) continue;
    make(scene, state);
    ASSERT_EQ(rename(scene.file().c_str(), away.c_str()), 0);
    std::ofstream(scene.file(), std::ios::binary) << "another";
    std::vector<platform::OldBytesKept> kept;
    platform::removeStaleWorkFolders(&kept);
    EXPECT_TRUE(kept.empty());
    EXPECT_TRUE(scene.workFolders().empty()) << "the folder of a file replaced by another stays";
    ASSERT_EQ(rename(away.c_str(), scene.file().c_str()), 0);
    break;
  }
}

// An earlier build's note of 512-byte parts (without the cut at the old length) is read as that
// build's: a start puts the old bytes back where its parts tell the file, and keeps the folder with
// the file as it is where they cannot; it never removes the folder over a mixed file.
TEST(OverwriteCrash, AnEarlierBuildsNoteOfPartsIsReadAsItsOwn) {
  Scene scene;
  const Lengths l = kLengths[3];  // the old length inside a part of the larger new content
  const Saved s = saveInPlace(scene, l, 700);
  std::string parts;
  for (std::size_t x = 0; x < s.n.size(); x += kSector) {
    const std::uint64_t h = platform::journal::partHash(s.n.data() + x, std::min(kSector, s.n.size() - x));
    for (int b = 0; b < 8; b++) parts += static_cast<char>((h >> (8 * b)) & 0xff);
  }
  int kept = 0;
  for (State state : statesOf(s.save, 700)) {
    for (auto& [path, bytes] : state.tree) {
      if (path.size() < 12 || path.compare(path.size() - 12, 12, "/overwriting") != 0) continue;
      // The mark and six fields as this build writes them, then the hashes of the parts.
      std::size_t at = 0;
      for (int field = 0; field < 7; field++) at = bytes.find('\0', at) + 1;
      bytes = "viq-overwrite-parts" + bytes.substr(bytes.find('\0'), at - bytes.find('\0')) + parts;
    }
    const Started started = start(scene, state);
    const std::string what = describe(state, s.o, s.n);
    if (started.folderGone) {
      EXPECT_TRUE(started.after == s.o || started.after == s.n) << what << ": the folder went over a mixed file";
    } else {
      kept++;
      EXPECT_TRUE(started.after == state.file) << what << ": the file changed, and the folder stays";
    }
    if (testing::Test::HasFailure()) return;
  }
  EXPECT_GT(kept, 0) << "no state that the parts cannot tell";
}
