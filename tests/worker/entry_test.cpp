// Viqworker's main routine in this process, with stand-in jobs: what it reads, what it writes
// and prints, and how it ends. The program itself runs in program_test.cpp.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "image/bitmap24.h"
#include "image/layer.h"
#include "numeric/matrix2.h"
#include "numeric/programfiles.h"
#include "platform/core/filelock.h"
#include "platform/core/files.h"
#include "tests/support/test_hooks.h"
#include "worker/entry.h"

namespace {

// A fresh program folder, named to the main routine through VIQ_HOME.
class EntryTest : public testing::Test {
 protected:
  viqtest::TempProgramFolder folder;
  std::string previousHome;
  bool hadHome = false;

  void SetUp() override {
    if (const char* h = std::getenv("VIQ_HOME")) {
      hadHome = true;
      previousHome = h;
    }
    setenv("VIQ_HOME", folder.path().c_str(), 1);
    calls.clear();
    keys = 0;
  }
  void TearDown() override {
    if (hadHome)
      setenv("VIQ_HOME", previousHome.c_str(), 1);
    else
      unsetenv("VIQ_HOME");
  }

  // Runs the main routine on the arguments (the program path added) and returns its console text.
  std::string run(const std::vector<std::string>& args, const WorkerRoutines& r, int* code = nullptr) {
    std::vector<const char*> argv{"Viqworker"};
    for (const auto& a : args) argv.push_back(a.c_str());
    testing::internal::CaptureStdout();
    int rc = RunWorker(static_cast<int>(argv.size()), argv.data(), r);
    std::string out = testing::internal::GetCapturedStdout();
    if (code) *code = rc;
    return out;
  }

  bool exists(const std::string& name) const { return platform::fileExists(folder.file(name)); }

  void writeInput(int w, int h) {
    layer image(w, h, kSpaceRgb | 7);
    for (int p = 0; p < 3; p++) image.planes[p].fill(static_cast<float>(10 * (p + 1)));
    ASSERT_FALSE(image.writeFdib(folder.file("input.fdib"), false));
  }

 public:
  static inline std::vector<std::string> calls;
  static inline int keys = 0;
};

// Stand-in routines: record what they were given. Keys are counted, as where standard input is
// not a terminal: no line asks for them.
WorkerRoutines quietRoutines() {
  WorkerRoutines r;
  r.waitKeys = [](int n) { EntryTest::keys += n; };
  r.keysAwaited = [] { return false; };
  return r;
}

void doubleEveryPlane(layer& image) {
  for (int p = 0; p < image.channels; p++) image.planes[p].scale(2);
}

TEST_F(EntryTest, LevelJobsWriteTheLevelFileThenFinishWhenAsked) {
  WorkerRoutines r = quietRoutines();
  r.hysteresisPyramidJob = [](layer& image, float tolerance, int, int passes, bool, bool, int) {
    calls.push_back("hysteresis " + std::to_string(tolerance) + " " + std::to_string(passes));
    doubleEveryPlane(image);
  };
  r.hysteresisPyramidJob2 = [](layer& image, float, int, int, bool, bool, int) {
    calls.push_back("hysteresis2");
    doubleEveryPlane(image);
  };
  r.farbmanPyramidJob = [](layer& image, int, int, float lambda, float, float, bool, bool, bool, bool) -> layer& {
    calls.push_back("farbman " + std::to_string(lambda));
    doubleEveryPlane(image);
    return image;
  };
  writeInput(5, 4);

  struct Case {
    std::vector<std::string> args;
    std::string level;
    bool finish;
    std::string call;
  };
  const Case table[] = {
      {{"6", "0.5", "1", "3", "1", "1", "32", "0", "TEMP1.FDIB", "1"}, "TEMP1.FDIB", true, "hysteresis 0.500000 3"},
      {{"6", "0.5", "1", "3", "1", "1", "32", "1", "TEMP2.FDIB", "0"}, "TEMP2.FDIB", false, "hysteresis2"},
      {{"7", "2", "10", "0.25", "1", "0.000010", "1", "0", "0", "1", "VIQ3.FDIB", "1"}, "VIQ3.FDIB", true,
       "farbman 0.250000"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.call);
    RemoveProgramFile("finish.mat");
    calls.clear();
    int code = -1;
    std::string out = run(c.args, r, &code);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(calls, std::vector<std::string>{c.call});
    layer level;
    ASSERT_FALSE(level.readFdib(folder.file(c.level), false));
    EXPECT_EQ(level.width, 5);
    EXPECT_EQ(level.planes[2].x[7], 60.0f);
    EXPECT_EQ(exists("finish.mat"), c.finish);
    if (c.finish) EXPECT_EQ(viqtest::readBytes(folder.file("finish.mat")), std::vector<unsigned char>(12, 0));
    EXPECT_NE(out.find("\nDone!"), std::string::npos);
  }
}

// A level written under a scratch slot's name is a slot, which stays from one run to the next: it
// is synced to disk as the slots are. Other level files are working files and are not.
TEST_F(EntryTest, ALevelUnderAScratchSlotsNameIsSyncedToDiskOthersAreNot) {
  WorkerRoutines r = quietRoutines();
  r.farbmanPyramidJob = [](layer& image, int, int, float, float, float, bool, bool, bool, bool) -> layer& {
    return image;
  };
  writeInput(5, 4);
  for (const auto& [name, synced] : {std::pair{"TEMP4.FDIB", false}, std::pair{"VIQ4.FDIB", true}}) {
    SCOPED_TRACE(name);
    const std::uint64_t before = platform::syncsToDisk();
    int code = -1;
    run({"7", "2", "10", "0.25", "1", "0.000010", "1", "0", "0", "1", name, "0"}, r, &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(exists(name));
    EXPECT_EQ(platform::syncsToDisk() > before, synced);
  }
}

// Viqworks polls for these files: they must never be seen half written. Each appears by a rename
// (never created, written or closed under its own name), the level file before finish.mat.
// A job that cannot open its input lets the program folder go, which it holds from the Viqworks
// that started it, before it waits for its key: a later job in the folder does not wait for a
// user who may not be there.
// While the Viqworks that started it still runs, the folder stays held: that Viqworks holds it
// for its own work through the same lock.
TEST_F(EntryTest, AJobThatCannotOpenItsInputLetsTheFolderGoBeforeItsKey) {
  for (const bool starterRuns : {false, true}) {
    SCOPED_TRACE(starterRuns ? "its Viqworks runs" : "its Viqworks has ended");
    const int inherited = ::open(folder.file(kProgramFolderLockFile).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(inherited, 0);
    ASSERT_EQ(::flock(inherited, LOCK_EX | LOCK_NB), 0);
    if (starterRuns)
      ::setenv(platform::kStarterVariable, std::to_string(::getpid()).c_str(), 1);
    else
      ::unsetenv(platform::kStarterVariable);
    static int keys;
    static bool freeAtKey;
    keys = 0;
    freeAtKey = false;
    WorkerRoutines r;
    r.keysAwaited = [] { return false; };
    r.waitKeys = [](int n) {
      keys += n;
      platform::FileLock other;
      freeAtKey = other.tryLock(ProgramPath(kProgramFolderLockFile), platform::FileLock::Kind::Exclusive);
    };
    const std::string out = run({"6", "0.5", "1", "3", "1", "1", "32", "0", "TEMP1.FDIB", "1"}, r);
    ::unsetenv(platform::kStarterVariable);
    EXPECT_TRUE(out.ends_with("\nPROBLEM OPENING FILE!")) << out;
    EXPECT_EQ(keys, 1);
    EXPECT_EQ(freeAtKey, !starterRuns) << "the folder was held, or let go, at the key";
    if (starterRuns) ::close(inherited);  // else the job has closed it
  }
}

// A failed job whose console waits for a key says so on the line after its failure's text,
// "Press any key.", unless the text asks for the key itself; where no key is awaited (standard
// input not a terminal, as in Viqworker.log) the failure's text ends the output. Either way the
// job takes one key and ends.
TEST_F(EntryTest, AFailedJobSaysThatAKeyEndsIt) {
  WorkerRoutines r = quietRoutines();
  r.hysteresisPyramidJob = [](layer&, float, int, int, bool, bool, int) {};
  r.farbmanPyramidJob = [](layer&, int, int, float, float, float, bool, bool, bool, bool) -> layer& {
    throw std::runtime_error("A stand-in job failed");
  };
  r.shuffleTrainingData = [] { throw "PROBLEM OPENING FILE!"; };
  r.testNetStatistics = [](double&, double&) { return false; };
  writeInput(4, 4);
  matrix(7, 3).zero().writeMat("standard.mat");
  // The level file cannot be written where a folder has its name.
  ASSERT_TRUE(std::filesystem::create_directory(folder.file("TEMP1.FDIB")));
  struct Case {
    std::vector<std::string> args;
    std::string failure;  // the end of the output where no key is awaited
    bool asksForKey;      // the failure's text asks for the key itself
    int code;
  };
  const Case table[] = {
      {{"6", "0.5", "1", "3", "1", "1", "32", "0", "TEMP1.FDIB", "1"}, "\nPROBLEM OPENING FILE FOR WRITING!", false, 1},
      {{"7", "2", "10", "0.25", "1", "0.000010", "1", "0", "0", "1", "TEMP2.FDIB", "1"}, "\nA stand-in job failed",
       false, 1},
      {{"9", "1", "nan", "0.01", "0", "0", "0", "0", "1", "0"}, "\nInvalid entry:\nnan\nTry again!", false, 1},
      {{"11", "1", "3", "0", "0", "2"}, "\nPROBLEM OPENING FILE!", false, 0},  // appending without test.dat
      {{"12"}, "\nShuffling Data\nPROBLEM OPENING FILE!", false, 0},
      {{"13"}, "\nNo test.net. Abort! Press any key.", true, 0},
  };
  for (const bool awaited : {false, true}) {
    static bool keysAwaited;
    keysAwaited = awaited;
    r.keysAwaited = [] { return keysAwaited; };
    for (const Case& c : table) {
      SCOPED_TRACE(c.args[0] + (awaited ? ", a key awaited" : ", no key awaited"));
      keys = 0;
      int code = -1;
      const std::string out = run(c.args, r, &code);
      const std::string end = c.failure + (awaited && !c.asksForKey ? "\nPress any key." : "");
      EXPECT_TRUE(out.ends_with(end)) << out;
      EXPECT_EQ(keys, 1);
      EXPECT_EQ(code, c.code);
    }
  }
}

TEST_F(EntryTest, ExchangeFilesAppearWhole) {
  WorkerRoutines r = quietRoutines();
  r.hysteresisPyramidJob = [](layer& image, float, int, int, bool, bool, int) { doubleEveryPlane(image); };
  r.pseudoLadImage = [](layer& image, const PseudoLadValues&) -> layer& { return image; };
  writeInput(64, 48);
  int fd = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_GE(inotify_add_watch(fd, folder.path().c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO), 0);
  run({"6", "0.5", "1", "3", "1", "1", "32", "0", "TEMP5.FDIB", "1"}, r);
  std::vector<std::string> args(22, "1");
  args[0] = "0";
  run(args, r);

  std::vector<std::pair<std::string, std::uint32_t>> events;
  alignas(inotify_event) char buf[65536];
  for (;;) {
    ssize_t len = read(fd, buf, sizeof buf);
    if (len <= 0) break;
    for (char* p = buf; p < buf + len;) {
      auto* e = reinterpret_cast<inotify_event*>(p);
      if (e->len) events.emplace_back(e->name, e->mask);
      p += sizeof(inotify_event) + e->len;
    }
  }
  close(fd);
  int levelAt = -1, finishAt = -1, outputAt = -1;
  for (int i = 0; i < static_cast<int>(events.size()); i++) {
    const auto& [name, mask] = events[static_cast<std::size_t>(i)];
    if (name == "TEMP5.FDIB" || name == "finish.mat" || name == "output.fdib") {
      EXPECT_EQ(mask, static_cast<std::uint32_t>(IN_MOVED_TO)) << name;
      (name == "TEMP5.FDIB" ? levelAt : name == "finish.mat" ? finishAt : outputAt) = i;
    }
  }
  EXPECT_GE(levelAt, 0);
  EXPECT_GT(finishAt, levelAt);
  EXPECT_GE(outputAt, 0);
}

TEST_F(EntryTest, PseudoLadModesReadTheirInputAndWriteTheirOutput) {
  WorkerRoutines r = quietRoutines();
  r.pseudoLadImage = [](layer& image, const PseudoLadValues& v) -> layer& {
    calls.push_back("image " + std::to_string(v.factor));
    layer big(image.width * v.factor, image.height * v.factor, image.flags);
    image = big;
    return image;
  };
  r.pseudoLadParallel = [](layer& image, const PseudoLadValues& v, int threads) -> layer& {
    calls.push_back("parallel " + std::to_string(threads));
    return image;
  };
  r.layerBandToBitmap = [](bitmap24& target, int, int, const layer& band, const bitmask*, int, int, int,
                           int) -> bitmap24& {
    calls.push_back("bitmap " + std::to_string(band.width) + "x" + std::to_string(band.height) + " into " +
                    std::to_string(target.width) + "x" + std::to_string(target.height));
    target.fill(0x102030);
    return target;
  };
  r.pseudoLadBitmap = [](bitmap24& bitmap, const PseudoLadValues&, int code, int threads) -> bitmap24& {
    calls.push_back("bitmap job " + std::to_string(code) + " " + std::to_string(threads));
    return bitmap;
  };
  writeInput(3, 2);
  std::vector<std::string> line(22, "0");
  line[1] = "2";  // factor
  line[21] = "1";  // threads

  line[0] = "0";
  run(line, r);
  layer out;
  ASSERT_FALSE(out.readFdib(folder.file("output.fdib"), false));
  EXPECT_EQ(out.width, 6);

  // Mode 2: the result as a bitmap, output.bit alone.
  RemoveProgramFile("output.fdib");
  calls.clear();
  line[0] = "2";
  run(line, r);
  EXPECT_EQ(calls, (std::vector<std::string>{"image 2", "bitmap 6x4 into 6x4"}));
  EXPECT_FALSE(exists("output.fdib"));
  bitmap24 bits;
  bits.readBit(folder.file("output.bit"), false);
  EXPECT_EQ(bits.width, 6);
  EXPECT_EQ(bits.rows[3][2], 0x10);

  // Mode 5: input.bit, one thread, the RGB band code.
  calls.clear();
  bitmap24(4, 4).writeBit(folder.file("input.bit"), false);
  line[0] = "5";
  line[21] = "6";
  run(line, r);
  EXPECT_EQ(calls, (std::vector<std::string>{"bitmap job 23 1"}));
}

TEST_F(EntryTest, ThreadCountsAboveTheProcessorsAreClamped) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(ClampThreads(64, 8, false), 8);
  EXPECT_EQ(ClampThreads(4, 8, false), 4);
  EXPECT_EQ(ClampThreads(4, 8, true), 4);
  EXPECT_EQ(ClampThreads(9, 8, true), 8);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nNumber of threads changed from 64 to 8 because it is the maximum for your CPU."
            "\nNumber of threads = 4"
            "\nNumber of threads changed from 9 to 8 because it is the maximum for your CPU.");
}

TEST_F(EntryTest, TrainingDataIsCreatedOrAppendedAndStandardMatGoes) {
  WorkerRoutines r = quietRoutines();
  r.trainingDataNewFile = [](const matrix& plane, int nin, int ny, int order) {
    calls.push_back("new " + std::to_string(plane.m) + " " + std::to_string(nin) + " " + std::to_string(ny) + " " +
                    std::to_string(order));
  };
  r.trainingDataAppend = [](const matrix& plane, int nin, int ny, int order) {
    calls.push_back("append " + std::to_string(nin) + " " + std::to_string(ny) + " " + std::to_string(order));
  };
  // test.dat's header: N = 5, Nin = 24, Ny = 16.
  auto writeHeader = [&] {
    std::int32_t header[3] = {5, 24, 16};
    std::vector<unsigned char> bytes(reinterpret_cast<unsigned char*>(header),
                                     reinterpret_cast<unsigned char*>(header) + sizeof header);
    viqtest::writeBytes(folder.file("test.dat"), bytes);
  };
  struct Case {
    std::vector<std::string> args;
    std::string call;
  };
  const Case table[] = {
      {{"11", "0", "3", "48", "4", "2"}, "new 7 48 4 2"},
      {{"11", "0", "3", "0", "0", "-1"}, "append 24 16 -1"},  // index 0 with Nin 0 appends
      {{"11", "2", "3", "48", "4", "5"}, "append 24 16 5"},   // the line's Nin and Ny are not used
  };
  writeHeader();
  for (const Case& c : table) {
    SCOPED_TRACE(c.call);
    matrix(7, 3).zero().writeMat("standard.mat");
    calls.clear();
    int code = -1;
    std::string out = run(c.args, r, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(calls, std::vector<std::string>{c.call});
    EXPECT_FALSE(exists("standard.mat"));
    EXPECT_NE(out.find("\nShrinkOrder = "), std::string::npos);
    EXPECT_NE(out.find("\nDone!"), std::string::npos);
  }

  // Appending without test.dat: the text, one key, standard.mat stays, no elapsed time.
  RemoveProgramFile("test.dat");
  matrix(7, 3).zero().writeMat("standard.mat");
  calls.clear();
  int code = -1;
  std::string out = run({"11", "1", "3", "0", "0", "2"}, r, &code);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(exists("standard.mat"));
  EXPECT_EQ(keys, 1);
  EXPECT_EQ(out, "\nBegin 64 bit Command Line Processing\nVersion 5.6\nMode = 11\n2 of 3\nShrinkOrder = 2"
                 "\nPROBLEM OPENING FILE!");
}

TEST_F(EntryTest, NetModesPrintTheirTexts) {
  WorkerRoutines r = quietRoutines();
  r.trainNetJob = [](const TrainingValues& v) {
    calls.push_back("train " + std::to_string(v.iters));
    return true;
  };
  r.netEnlargeJob = [](layer& image, const NetEnlargementValues& v) {
    calls.push_back("enlarge " + std::to_string(v.Threads));
  };
  r.testNetStatistics = [](double& mean, double& deviation) {
    mean = 0.25;
    deviation = 1.5;
    return true;
  };
  int code = -1;
  std::string out = run({"9", "20", "0.1", "0.01", "2", "3", "5.5", "0.9", "8", "1"}, r, &code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("\nMode = 9\niters = 20, nu0 = 0.100000, nuf = 0.010000, CostSelection = 2, Alternate = 3,\n"
                     "Clip = 5.500000, Momentum = 0.900000, Number of Threads = 8\nSoundNotification = 1\n"),
            std::string::npos);
  EXPECT_EQ(out.find("Done!"), std::string::npos);
  // A training job that aborted has reported why; it ends with 0 as well.
  r.trainNetJob = [](const TrainingValues&) { return false; };
  run({"9", "20", "0.1", "0.01", "2", "3", "5.5", "0.9", "8", "1"}, r, &code);
  EXPECT_EQ(code, 0);

  writeInput(4, 4);
  out = run({"10", "1", "4", "0"}, r);
  EXPECT_NE(out.find("\nNeural Net Enlargement\n\nShortcut = 0, Average = 1, Threads = 4"), std::string::npos);
  EXPECT_TRUE(exists("output.fdib"));

  keys = 0;
  out = run({"13"}, r);
  EXPECT_NE(out.find("\nMean = 0.250000\n\nStd. Dev. = 1.500000\n\n\nDone!\nPress any key 3 times to exit."),
            std::string::npos);
  EXPECT_EQ(keys, 3);
  r.testNetStatistics = [](double&, double&) { return false; };
  keys = 0;
  out = run({"13"}, r, &code);
  EXPECT_NE(out.find("\nNo test.net. Abort! Press any key."), std::string::npos);
  EXPECT_EQ(keys, 1);
  EXPECT_EQ(code, 0);

  r.shuffleTrainingData = [] { throw "PROBLEM OPENING FILE!"; };
  keys = 0;
  out = run({"12"}, r, &code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("\nShuffling Data\nPROBLEM OPENING FILE!"), std::string::npos);
  EXPECT_EQ(out.find("Done!"), std::string::npos);
  EXPECT_EQ(keys, 1);
}

TEST(WorkerTexts, ElapsedTimeInEveryUnit) {
  EXPECT_EQ(ElapsedTimeText(0), "\n0.00 secs, 0.00 mins., 0.00 hrs., 0.00 days");
  EXPECT_EQ(ElapsedTimeText(90000), "\n90.00 secs, 1.50 mins., 0.03 hrs., 0.00 days");
  EXPECT_EQ(ElapsedTimeText(172800000), "\n172800.00 secs, 2880.00 mins., 48.00 hrs., 2.00 days");
}

TEST(WorkerTexts, BenchmarkReportsBothRunsWithTheSameProduct) {
  testing::internal::CaptureStdout();
  DotBenchmark(100);
  std::string out = testing::internal::GetCapturedStdout();
  const std::string serial = "\n\niters = 100, N = 144, matrix: ";
  const std::string parallel = "\n\nparallel:\niters = 100, N = 144, matrix: ";
  auto s = out.find(serial), p = out.find(parallel);
  ASSERT_NE(s, std::string::npos);
  ASSERT_NE(p, std::string::npos);
  std::string a = out.substr(s + serial.size(), out.find('\n', s + serial.size()) - s - serial.size());
  std::string b = out.substr(p + parallel.size(), out.find('\n', p + parallel.size()) - p - parallel.size());
  EXPECT_EQ(a, b);
  EXPECT_GT(std::stod(a), 0.0);
  EXPECT_NE(out.find(" secs, "), std::string::npos);
}

}  // namespace
