// Times every threaded operation of the two programs on its default thread team and on one
// thread, on the machine as it is, with 1, 2, half and all processors busy with other programs,
// and confined to half the processors (as `taskset` does), and prints the tables of
// bench/README.md ("Threads under load").
//
//   build/bin/threads_under_load [--programs DIR [--programs DIR]] [--photo FILE] [--repeat N]
//                                [--only NAME,...] [--phases idle,1,2,half,all,taskset]
//                                [--limit SECONDS] [--keep]
//
// DIR holds the Viqworks and Viqworker to time (default: the folder of this program); given
// twice, the two builds are timed side by side, run for run, and a last table sets the first
// one's teams against the second's. Each run is one run of the real program: Viqworks opens an
// FDIB crop of the photo, runs its F2 operation (set in a viq.ini of its own, every other
// setting at its default) and saves the result, headless; Viqworker runs one job line. "One
// thread" sets OMP_NUM_THREADS=1 and, for jobs that take a thread count or a team switch, gives
// them 1 or off. Team and one thread alternate, the order turned round at every repetition, and
// the tables show medians. The Viqworks rows lose their crop's "no operation" time (the
// program's start, the reading and the writing; the median of all its runs). A run still going after --limit seconds
// (default 120) is stopped and counts as that long: such a median is a lower bound, marked ">=".

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/settings/settings.h"
#include "image/layer.h"
#include "numeric/bitmask.h"
#include "platform/core/files.h"
#include "platform/core/folder.h"
#include "platform/core/processors.h"
#include "resize/neuralnet.h"
#include "resize/trainingset.h"

namespace fs = std::filesystem;

namespace {

const std::string noOperation = "no operation (start, read, write) ";

struct Options {
  std::vector<std::string> programs;  // one or two program folders, timed side by side
  std::string photo = "/usr/share/backgrounds/mate/nature/Wood.jpg";
  int repeat = 3;
  double limit = 120;  // seconds a run may take
  std::vector<std::string> only;
  std::vector<std::string> phases;  // names as in phaseList(); empty: all
  bool keep = false;
};

// One condition the programs run under: other programs' busy processes, and the processors the
// timed programs may use (0: all).
struct Phase {
  std::string name;
  int busy = 0;
  int confined = 0;
};

std::vector<Phase> phaseList() {
  const int n = platform::processorCount();
  return {{"idle", 0, 0},
          {"1 busy", 1, 0},
          {"2 busy", 2, 0},
          {std::to_string(n / 2) + " busy", n / 2, 0},
          {std::to_string(n) + " busy", n, 0},
          {"taskset " + std::to_string(std::max(1, n / 2)), 0, std::max(1, n / 2)}};
}

// One program run: its arguments after the program, its folder (VIQ_HOME) and whether it is the
// one-thread variant.
struct Run {
  bool worker = false;
  std::vector<std::string> args;
};

struct Case {
  std::string name;
  std::string crop;  // Viqworks: the input, whose no-operation time is taken off
  // Fills the case's program folder (viq.ini, input files) once.
  std::function<void(const std::string& home)> prepare;
  Run team, one;
};

// Runs a program to its end, or for `limit` seconds at most (then it is killed with what it
// started), with standard input and output on /dev/null; the wall time in seconds, negative
// when it failed.
double timeRun(const std::string& program, const std::vector<std::string>& args, const std::string& home,
               bool oneThread, double limit, int confined = 0) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (confined > 0) {
      // The first `confined` processors this benchmark may use, as `taskset` would give them.
      cpu_set_t all, some;
      CPU_ZERO(&some);
      if (sched_getaffinity(0, sizeof all, &all) == 0)
        for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < confined; c++)
          if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &some);
            taken++;
          }
      sched_setaffinity(0, sizeof some, &some);
    }
    const int devNull = ::open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(devNull, 2);
    setenv("VIQ_HOME", home.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (oneThread)
      setenv("OMP_NUM_THREADS", "1", 1);
    else
      unsetenv("OMP_NUM_THREADS");
    if (chdir(home.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  double seconds = 0;
  for (;;) {
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (seconds > limit) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return limit;
    }
    usleep(2000);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -seconds;
}

// n busy processes for the life of the object.
class Load {
 public:
  explicit Load(int n) {
    for (int i = 0; i < n; i++) {
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile unsigned long k = 0;
        for (;;) k = k + 1;
      }
      pids_.push_back(pid);
    }
  }
  ~Load() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The settings record with `id` as the F2 operation, every other value at its default, changed
// by `change`, written as viq.ini of the folder.
void writeSettings(const std::string& home, int id, const std::function<void(settings&)>& change = {}) {
  settings s;
  s.recentOperations[0] = id;
  s.recentIndex = 0;
  if (change) change(s);
  platform::writeFileAtomically(platform::joinPath(home, "viq.ini"), [&](std::FILE* f) {
    return platform::writeAll(f, &s, sizeof s);
  });
}

// A w x h crop of the layer, centred.
layer crop(const layer& L, int w, int h) {
  layer out(w, h, L.flags);
  const int x0 = (L.width - w) / 2, y0 = (L.height - h) / 2;
  for (int c = 0; c < L.channels; c++)
    for (int y = 0; y < h; y++) std::copy_n(L.planes[c].z[y0 + y] + x0, w, out.planes[c].z[y]);
  return out;
}

void writeImage(const layer& L, const std::string& path) {
  if (L.writeFdib(path, false)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t j = line.find(' ', i);
    out.push_back(line.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

// The cases, with the crops they work on written into `work`.
std::vector<Case> makeCases(const Options& o, const std::string& work) {
  // The photo as an FDIB, by Viqworks itself with no F2 operation.
  const std::string convert = platform::joinPath(work, "convert");
  fs::create_directories(convert);
  writeSettings(convert, 0);
  const std::string base = platform::joinPath(work, "photo.fdib");
  if (timeRun(platform::joinPath(o.programs[0], "Viqworks"), {o.photo, base}, convert, false, o.limit) < 0) {
    std::fprintf(stderr, "Viqworks could not convert %s\n", o.photo.c_str());
    std::exit(1);
  }
  layer photo;
  if (photo.readFdib(base, false) || photo.width < 1500 || photo.height < 1000) {
    std::fprintf(stderr, "the photo must be at least 1500 x 1000\n");
    std::exit(1);
  }
  struct Crop {
    const char* name;
    int w, h;
  };
  for (Crop c : {Crop{"451x300", 451, 300}, Crop{"1500x1000", 1500, 1000}, Crop{"1024x768", 1024, 768}, Crop{"300x240", 300, 240},
                 Crop{"200x150", 200, 150}, Crop{"192x192", 192, 192}, Crop{"128x96", 128, 96}})
    writeImage(crop(photo, c.w, c.h), platform::joinPath(work, std::string(c.name) + ".fdib"));
  // Holes to inpaint in the middle of a crop: 60 x 41 in the small one, 200 x 150 in the 1.5 MP one.
  struct Hole {
    Crop crop;
    int x0, y0, w, h;
  };
  for (Hole hole : {Hole{{"451x300", 451, 300}, 195, 130, 60, 41}, Hole{{"1500x1000", 1500, 1000}, 650, 425, 200, 150}}) {
    layer L = crop(photo, hole.crop.w, hole.crop.h);
    L.mask.dim(L.width, L.height);
    L.mask.clearAll();
    for (int y = hole.y0; y < hole.y0 + hole.h; y++)
      for (int x = hole.x0; x < hole.x0 + hole.w; x++) L.mask.set(x, y, true);
    writeImage(L, platform::joinPath(work, std::string("hole") + hole.crop.name + ".fdib"));
  }

  auto input = [work](const std::string& name) { return platform::joinPath(work, name + ".fdib"); };
  // A Viqworks F2 operation on a crop; one thread by OMP_NUM_THREADS alone.
  auto f2 = [&](std::string name, int id, std::string image, std::function<void(settings&)> change = {}) {
    Case c;
    c.name = std::move(name);
    c.crop = image;
    c.prepare = [id, change](const std::string& home) { writeSettings(home, id, change); };
    c.team.args = c.one.args = {input(image), "output.fdib"};
    return c;
  };
  // A Viqworker job on a crop (input.fdib); `team` and `one` are its lines.
  auto job = [&](std::string name, std::string image, std::string team, std::string one,
                 std::function<void(const std::string&)> more = {}) {
    Case c;
    c.name = std::move(name);
    const std::string from = input(image);
    c.prepare = [from, more](const std::string& home) {
      fs::copy_file(from, platform::joinPath(home, "input.fdib"), fs::copy_options::overwrite_existing);
      if (more) more(home);
    };
    c.team = {true, words(team)};
    c.one = {true, words(one)};
    return c;
  };
  // The shipped nets, from this program's folder (the build timed may not have copied them).
  const std::string nets = platform::executableFolder();
  auto copyNet = [nets](const std::string& home, const char* as) {
    fs::copy_file(platform::joinPath(nets, "Box2X.net"), platform::joinPath(home, as),
                  fs::copy_options::overwrite_existing);
  };

  const std::string pladValues = " 2 0 0.060000 0.035000 1 1 0 0 0 0 0.800000 0.800000 17 6 0.700000 2.200000 0 5 0 25 ";
  const std::string bands = std::to_string(platform::processorCount());
  std::vector<Case> cases = {
      f2("Tschumperle regularization 4210, 451x300", 4210, "451x300"),
      f2("Tschumperle regularization 4210, 1500x1000", 4210, "1500x1000"),
      f2("Tschumperle inpainting 4208, 60x41 hole in 451x300", 4208, "hole451x300"),
      f2("Tschumperle inpainting 4208, 200x150 hole in 1500x1000", 4208, "hole1500x1000"),
      f2("Roussos-Maragos 4330, 128x96", 4330, "128x96"),
      f2("Pseudo Inverse 4234, 200x150", 4234, "200x150"),
      f2("Create PCA Matrices and denoise 4351, 451x300", 4351, "451x300",
         [](settings& s) { s.noiseParams.pcaDenoiseNow = 1; }),
      f2("Jensen 4035, 451x300", 4035, "451x300"),
      f2("hysteresis pyramid 4312, 300x240", 4312, "300x240"),
      f2("NL means 4235, 451x300", 4235, "451x300"),
      f2("bilateral 4060, 1024x768", 4060, "1024x768"),
      f2("median radius 5 4062, 1024x768", 4062, "1024x768", [](settings& s) { s.filterParams.medianRadius = 5; }),
      f2("resize Lanczos 4006, 451x300", 4006, "451x300"),
      f2("FFT 4333, 1024x768", 4333, "1024x768"),
      f2("IFS encoding 4168, 200x150", 4168, "200x150"),
      job("Viqworker Pseudo-LAD, mode 1, 300x240", "300x240", "1" + pladValues + bands, "1" + pladValues + bands),
      job("Viqworker hysteresis level, mode 6, 451x300", "451x300", "6 0.500000 2 3 1 1 32 0 TEMP1.FDIB 0",
          "6 0.500000 2 3 1 1 32 0 TEMP1.FDIB 0"),
      job("Viqworker Farbman level, mode 7 (team / none), 1024x768", "1024x768", "7 2 10 0.500000 1.000000 0.000010 1 0 0 1 TEMP1.FDIB 0",
          "7 2 10 0.500000 1.000000 0.000010 1 0 0 0 TEMP1.FDIB 0"),
      job("Viqworker net enlargement, mode 10 (8 / 1), 1024x768", "1024x768", "10 0 8 0", "10 0 1 0",
          [copyNet](const std::string& home) { copyNet(home, "net.net"); }),
      job("Viqworker net training, mode 9 (4 / 1), 192x192", "192x192", "9 1 0.050000 0.010000 0 0 0.000000 0.000000 4 0",
          "9 1 0.050000 0.010000 0 0 0.000000 0.000000 1 0", [copyNet, work](const std::string& home) {
            copyNet(home, "test.net");
            neuralnet net;
            net.readNet(platform::joinPath(home, "test.net"), true);
            layer L;
            L.readFdib(platform::joinPath(work, "192x192.fdib"), false);
            trainingset set;
            set.createFromImage(L.planes[1], net.Nin, net.outputCount(), 0);
            set.write(platform::joinPath(home, "test.dat"), true);
          }),
  };
  if (!o.only.empty())
    cases.erase(std::remove_if(cases.begin(), cases.end(),
                               [&](const Case& c) {
                                 return std::none_of(o.only.begin(), o.only.end(), [&](const std::string& w) {
                                   return c.name.find(w) != std::string::npos;
                                 });
                               }),
                cases.end());
  // The start, reading and writing of each crop the Viqworks rows use, first.
  std::vector<std::string> crops;
  for (const Case& c : cases)
    if (!c.crop.empty() && std::find(crops.begin(), crops.end(), c.crop) == crops.end()) crops.push_back(c.crop);
  std::vector<Case> all;
  for (const std::string& crop : crops) all.push_back(f2(noOperation + crop, 0, crop));
  all.insert(all.end(), cases.begin(), cases.end());
  return all;
}

struct Times {
  std::vector<double> team, one;
};
// Per program folder, per case.
using Table = std::vector<std::map<std::string, Times>>;

// Every case `repeat` times for each program folder, on the team and on one thread, the
// order of the folders and of the two variants turned round from one repetition to the next.
Table measure(const Options& o, const std::vector<Case>& cases, const std::string& work, const Phase& phase) {
  const Load load(phase.busy);
  Table times(o.programs.size());
  for (int r = 0; r < o.repeat; r++)
    for (std::size_t i = 0; i < cases.size(); i++) {
      const Case& c = cases[i];
      const std::string home = platform::joinPath(work, "case" + std::to_string(i));
      for (std::size_t n = 0; n < o.programs.size(); n++) {
        const std::size_t p = r % 2 ? o.programs.size() - 1 - n : n;
        for (int k = 0; k < 2; k++) {
          const bool oneThread = (k == 0) == (r % 2 == 1);
          const Run& run = oneThread ? c.one : c.team;
          // Viqworker jobs may rewrite their inputs (training): every run starts from fresh files.
          fs::remove_all(home);
          fs::create_directories(home);
          c.prepare(home);
          const std::string program = platform::joinPath(o.programs[p], run.worker ? "Viqworker" : "Viqworks");
          const double t = timeRun(program, run.args, home, oneThread, o.limit, phase.confined);
          if (t < 0)
            std::fprintf(stderr, "%s: %s failed (%s)\n", phase.name.c_str(), c.name.c_str(), oneThread ? "one" : "team");
          (oneThread ? times[p][c.name].one : times[p][c.name].team).push_back(std::abs(t));
          std::fprintf(stderr, "%s %d %zu %-50s %-4s %8.2f s\n", phase.name.c_str(), r, p, c.name.c_str(),
                       oneThread ? "one" : "team", std::abs(t));
        }
      }
    }
  return times;
}

// The median of a case in one phase of one folder, less its crop's no-operation median
// (Viqworks rows; the team's and the one thread's runs of it together, the steadier figure);
// `stopped` tells whether it is a lower bound (runs stopped at the limit).
double seconds(std::map<std::string, Times>& m, const Case& c, bool team, double limit, bool* stopped = nullptr) {
  const Times& t = m[c.name];
  const double raw = median(team ? t.team : t.one);
  if (stopped) *stopped = raw >= limit;
  if (c.crop.empty() || c.name.rfind(noOperation, 0) == 0) return raw;
  const Times& base = m[noOperation + c.crop];
  std::vector<double> both = base.team;
  both.insert(both.end(), base.one.begin(), base.one.end());
  return raw - median(both);
}

// "a s", or ">= a s" for a lower bound.
std::string secondsCell(double a, bool stopped) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%.2f s", stopped ? ">= " : "", a);
  return text;
}

// "a/b", with ">=" where it is a lower bound.
std::string ratioCell(double a, bool aStopped, double b, bool bStopped) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%.2f", aStopped && !bStopped ? ">= " : "", a / b);
  return text;
}

// One figure of a case: the folder and whether the team's runs or the one thread's.
struct Pick {
  std::size_t folder;
  bool team;
};

// A table of every case: figures a and b in the first phase, then a / b in every phase.
void printTable(const char* a, const char* b, const std::vector<Case>& cases, const std::vector<Phase>& phases,
                std::vector<Table>& tables, Pick pa, Pick pb, double limit) {
  std::printf("| operation | %s, %s | %s, %s |", a, phases[0].name.c_str(), b, phases[0].name.c_str());
  for (const Phase& ph : phases) std::printf(" %s |", ph.name.c_str());
  std::printf("\n|---|---|---|");
  for (std::size_t k = 0; k < phases.size(); k++) std::printf("---|");
  std::printf("\n");
  for (const Case& c : cases) {
    std::printf("| %s |", c.name.c_str());
    for (std::size_t k = 0; k < phases.size(); k++) {
      bool aStopped, bStopped;
      const double x = seconds(tables[k][pa.folder], c, pa.team, limit, &aStopped);
      const double y = seconds(tables[k][pb.folder], c, pb.team, limit, &bStopped);
      if (k == 0) std::printf(" %s | %s |", secondsCell(x, aStopped).c_str(), secondsCell(y, bStopped).c_str());
      std::printf(" %s |", ratioCell(x, aStopped, y, bStopped).c_str());
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--programs") {
      o.programs.push_back(fs::absolute(value()));
    } else if (a == "--photo") {
      o.photo = fs::absolute(value());
    } else if (a == "--repeat") {
      o.repeat = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--only") {
      std::string list = value();
      for (std::size_t p; (p = list.find(',')) != std::string::npos; list.erase(0, p + 1)) o.only.push_back(list.substr(0, p));
      o.only.push_back(list);
    } else if (a == "--phases") {
      std::string list = value();
      for (std::size_t p; (p = list.find(',')) != std::string::npos; list.erase(0, p + 1))
        o.phases.push_back(list.substr(0, p));
      o.phases.push_back(list);
    } else if (a == "--limit") {
      o.limit = std::max(1.0, std::atof(value().c_str()));
    } else if (a == "--keep") {
      o.keep = true;
    } else {
      std::fprintf(stderr, "usage: %s [--programs DIR [--programs DIR]] [--photo FILE] [--repeat N] [--only NAME,...] "
                           "[--phases idle,1,2,half,all,taskset] [--limit SECONDS] [--keep]\n", argv[0]);
      return 2;
    }
  }
  if (o.programs.empty()) o.programs.push_back(platform::executableFolder());
  if (o.programs.size() > 2) {
    std::fprintf(stderr, "at most two program folders\n");
    return 2;
  }
  char pattern[] = "/tmp/threads_under_load.XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) return 1;
  const std::string work = made;
  const std::vector<Case> cases = makeCases(o, work);

  // The phases asked for, by their names or as idle, 1, 2, half, all and taskset.
  const std::vector<Phase> every = phaseList();
  const char* const keys[] = {"idle", "1", "2", "half", "all", "taskset"};
  std::vector<Phase> phases;
  for (std::size_t k = 0; k < every.size(); k++)
    if (o.phases.empty() || std::find(o.phases.begin(), o.phases.end(), keys[k]) != o.phases.end())
      phases.push_back(every[k]);
  if (phases.empty()) {
    std::fprintf(stderr, "no such phase\n");
    return 2;
  }
  std::vector<Table> tables;
  for (const Phase& ph : phases) tables.push_back(measure(o, cases, work, ph));
  if (!o.keep) fs::remove_all(work);

  std::printf("%d processors, medians of %d; Viqworks rows without their crop's no-operation time\n",
              platform::processorCount(), o.repeat);
  // Per folder: its team against one thread.
  for (std::size_t p = 0; p < o.programs.size(); p++) {
    std::printf("\n%s: team / one thread\n\n", o.programs[p].c_str());
    printTable("team", "one thread", cases, phases, tables, {p, true}, {p, false}, o.limit);
  }
  // The two folders' teams side by side.
  if (o.programs.size() == 2) {
    std::printf("\nteams: %s / %s\n\n", o.programs[0].c_str(), o.programs[1].c_str());
    printTable("team", "team before", cases, phases, tables, {0, true}, {1, true}, o.limit);
  }
  return 0;
}
