// Viqworker's net and training-data modes run by the program on small files: training with the
// backups of test.net (9), net enlargement (10), test.dat made, appended to and shuffled (11, 12),
// and the weight statistics (13).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "image/layer.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "platform/core/files.h"
#include "resize/neuralnet.h"
#include "resize/trainingset.h"
#include "tests/resize/nets_fixtures.h"
#include "tests/support/own_folders.h"
#include "tests/support/test_hooks.h"
#include "tests/worker/program_run.h"
#include "worker/jobs.h"
#include "worker/net_jobs.h"

namespace {

using netfixtures::makeNet;
using netfixtures::randomPlane;
using netfixtures::sameNets;

// Each test writes small input files into its own temporary program folder, starts the real
// program there with one job line, then checks its exit code, its printed text and the files left
// behind. Files are written by bare name through the program's own classes and read back through
// the folder, so this process and the started one must share that folder. Where a result is
// computed, the same job function is also called in this process and the two results must match
// exactly. Input files have to exist before the run, and bytes to be compared later are read
// before it, because the jobs rewrite or delete their inputs.
class ProgramNets : public testing::Test {
 protected:
  void SetUp() override { VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS(); }
  viqtest::TempProgramFolder folder;
  ProgramRun run(const std::vector<std::string>& args) { return RunProgram(folder.path(), args); }
  bool exists(const std::string& name) const { return platform::fileExists(folder.file(name)); }
  std::vector<unsigned char> bytes(const std::string& name) const { return viqtest::readBytes(folder.file(name)); }
  std::vector<std::string> files() const {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(folder.path())) found.push_back(e.path().filename());
    // Directory iteration has no defined order, so the names are sorted to compare with a fixed
    // list.
    std::sort(found.begin(), found.end());
    return found;
  }
  // The job's training pairs of a random plane, written as test.dat.
  trainingset writeData(int Nin, int Ny, int w, int h) {
    // The plane's size decides the number of samples: with Nin 8 and Ny 4, 16 by 14 gives 16 and
    // 10 by 10 gives none. The set is returned as well as written, so that a test can train on it
    // in this process.
    matrix plane = randomPlane(w, h, 9);
    trainingset set;
    set.createFromImage(plane, Nin, Ny, 1);
    set.write("test.dat", false);
    return set;
  }
};

const std::string kTrainingBanner =
    "\nMode = 9\niters = 2, nu0 = 0.050000, nuf = 0.010000, CostSelection = 0, Alternate = 1,\n"
    "Clip = 0.000000, Momentum = 0.000000, Number of Threads = 4\nSoundNotification = 0\n";
// The values follow the order of the banner above: mode, iters, nu0, nuf, CostSelection,
// Alternate, Clip, Momentum, threads, SoundNotification.
const std::vector<std::string> kTrainingLine{"9", "2", "0.050000", "0.010000", "0", "1", "0.000000", "0.000000",
                                             "4", "0"};

TEST_F(ProgramNets, TrainingRewritesTestNetAndKeepsTwoBackups) {
  // The two nets differ in shape, so the backups cannot be mistaken for each other.
  const neuralnet net = makeNet(8, {6, 4}, 4, 0.2f), older = makeNet(8, {3, 4}, 5, 0.1f);
  net.writeNet("test.net", false);
  older.writeNet("previoustest.net", false);
  const auto netBytes = bytes("test.net"), olderBytes = bytes("previoustest.net");
  trainingset set = writeData(8, 4, 16, 14);

  ProgramRun r = run(kTrainingLine);
  EXPECT_EQ(r.code, 0);
  // The older backup is moved on before test.net is copied; the other order would overwrite
  // previoustest.net before it was saved. The text stops before the first cost, whose value is not
  // checked here.
  const std::string head = kBanner + kTrainingBanner +
                           "\nBackup file, previousprevioustest.net, is written."
                           "\nBackup file, previoustest.net, is written."
                           "\n\n------------------------------------------- REMINDER "
                           "-------------------------------------------\n"
                           "Now, you can continue to use Viqworks.exe because it doesn't wait for this to complete.\n"
                           "\n1 of 2  (nu = 0.050000)  Cost = ";
  EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out;
  // With two iterations the rate is nu0 in the first and nuf in the last.
  EXPECT_NE(r.out.find("\n2 of 2  (nu = 0.010000)  Cost = "), std::string::npos);
  EXPECT_NE(r.out.find("\nResults were written to test.net\n\n"), std::string::npos);
  EXPECT_NE(r.out.find(" secs, "), std::string::npos);
  const std::string end = " days\nDone!\nPress any key 3 times to exit.";
  EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);

  EXPECT_EQ(bytes("previousprevioustest.net"), olderBytes);
  EXPECT_EQ(bytes("previoustest.net"), netBytes);
  // test.net is the net trained in this process with the line's values.
  neuralnet expected = net, trained;
  // TrainNet prints its progress, which is captured and dropped to keep it out of the test's own
  // output.
  testing::internal::CaptureStdout();
  TrainNet(expected, set, 2, 0.05f, 0.01f, 0, 1, 0, 0, 4);
  testing::internal::GetCapturedStdout();
  trained.readNet("test.net", false);
  EXPECT_TRUE(sameNets(trained, expected));
  // Guards against a run that writes the net back untrained.
  EXPECT_FALSE(sameNets(trained, net));
  EXPECT_EQ(files(), (std::vector<std::string>{"previousprevioustest.net", "previoustest.net", "test.dat",
                                               "test.net"}));

  // Without previoustest.net the older backup is kept as it is.
  RemoveProgramFile("previoustest.net");
  // These are still the bytes of the older net, since the first run moved them here.
  const auto kept = bytes("previousprevioustest.net");
  r = run(kTrainingLine);
  EXPECT_EQ(r.out.rfind(kBanner + kTrainingBanner + "\nNo previoustest.net\nBackup file, previoustest.net, is written.",
                        0),
            0u)
      << r.out;
  EXPECT_EQ(bytes("previousprevioustest.net"), kept);
}

TEST_F(ProgramNets, TrainingWithoutItsFilesOrWithOtherShapesWritesNothing) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string ending;
  };
  // The endings also fix the order of the checks: test.net is looked for first, then backed up,
  // and only then is test.dat opened. That is why the case without test.dat still reports a
  // backup.
  const Case cases[] = {
      {"no test.net", [] {}, "\nNo test.net. Abort! Press any key."},
      {"no test.dat", [] { makeNet(8, {4}, 4, 0.2f).writeNet("test.net", false); },
       "\nBackup file, previoustest.net, is written.\nNo test.dat. Abort! Press any key."},
      {"other shapes",
       [this] {
         // Both ends disagree here: 24 inputs against 8, and 16 outputs in the last layer against
         // 4.
         makeNet(24, {3, 16}, 4, 0.2f).writeNet("test.net", false);
         writeData(8, 4, 16, 14);
       },
       "\n\ntest.net and test.dat are incompatible.\n\nN0 = 24, Nin = 8\nLastNi = 16, Ny = 4\nN = 16"},
      {"no samples",
       [this] {
         makeNet(8, {4}, 4, 0.2f).writeNet("test.net", false);
         // The shapes agree, 8 with 8 and 4 with 4, but a set with N = 0 is refused with the same
         // text.
         writeData(8, 4, 10, 10);
       },
       "\n\ntest.net and test.dat are incompatible.\n\nN0 = 8, Nin = 8\nLastNi = 4, Ny = 4\nN = 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one folder, so files of the previous case are removed first.
    for (const char* name : {"test.net", "test.dat", "previoustest.net", "previousprevioustest.net"})
      RemoveProgramFile(name);
    c.prepare();
    const auto netBytes = exists("test.net") ? bytes("test.net") : std::vector<unsigned char>{};
    ProgramRun r = run(kTrainingLine);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.substr(r.out.size() - c.ending.size()), c.ending) << r.out;
    EXPECT_EQ(r.out.find(" secs, "), std::string::npos);
    if (!netBytes.empty()) EXPECT_EQ(bytes("test.net"), netBytes);
    // Only the older backup is ruled out, because previoustest.net may already have been written
    // when the job stops.
    EXPECT_FALSE(exists("previousprevioustest.net"));
  }
}

TEST_F(ProgramNets, EnlargementWritesTheWholeOutput) {
  const neuralnet net = makeNet(24, {5, 4}, 4, 0.3f);
  net.writeNet("net.net", false);
  layer input(9, 20, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++) input.planes[c] = randomPlane(9, 20, 20 + c, 10, 240);
  input.syncViews();
  // The file functions return true on failure.
  ASSERT_FALSE(input.writeFdib("input.fdib", true));
  struct Case {
    std::vector<std::string> line;
    // These repeat the line's second and fourth values for the call in this process; the third is
    // the thread count.
    bool average, shortcut;
  } cases[] = {{{"10", "1", "4", "0"}, true, false}, {{"10", "0", "1", "1"}, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line[1] + c.line[2] + c.line[3]);
    // Otherwise the second case could pass on the output of the first.
    RemoveProgramFile("output.fdib");
    ProgramRun r = run(c.line);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind(kBanner + "\nMode = 10\nNeural Net Enlargement\n\nShortcut = " + c.line[3] +
                              ", Average = " + c.line[1] + ", Threads = " + c.line[2],
                          0),
              0u)
        << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 6), "\nDone!");
    // The expected layer starts as a copy of the input and is enlarged in place, from 9 by 20 to
    // 18 by 40.
    layer output, expected(input);
    ASSERT_FALSE(output.readFdib("output.fdib", true));
    if (c.shortcut) {
      NetEnlargeShortcut(expected, net, c.average, 1);
    } else {
      // The last argument stays 1 even for the line with four threads, and the pixels must still
      // be equal.
      NetEnlarge(expected, net, c.average, 1);
    }
    ASSERT_EQ(output.width, 18);
    ASSERT_EQ(output.height, 40);
    for (int p = 0; p < 3; p++)
      for (int i = 0; i < output.count; i++) ASSERT_EQ(output.planes[p].x[i], expected.planes[p].x[i]);
    EXPECT_EQ(files(), (std::vector<std::string>{"input.fdib", "net.net", "output.fdib"}));
  }
}

// The samples of test.dat as byte strings, in file order.
std::vector<std::string> samplesOf(const std::vector<unsigned char>& file, int& N) {
  // The file starts with three 32-bit integers: the sample count, then the inputs and outputs of a
  // sample.
  std::int32_t header[3];
  std::memcpy(header, file.data(), sizeof header);
  N = header[0];
  // Each value takes four bytes, so 8 inputs and 4 outputs make 48 bytes a sample, and 16 samples
  // end at byte 12 + 768 = 780.
  const std::size_t size = 4 * static_cast<std::size_t>(header[1] + header[2]);
  std::vector<std::string> samples;
  // A partial sample at the end is left out, so the number returned can differ from N; callers
  // check both.
  for (std::size_t at = 12; at + size <= file.size(); at += size)
    samples.emplace_back(reinterpret_cast<const char*>(file.data() + at), size);
  return samples;
}

TEST_F(ProgramNets, TrainingDataIsMadeAppendedAndShuffled) {
  matrix plane = randomPlane(16, 14, 4);
  // The first image starts test.dat, every later one is appended; each run deletes standard.mat.
  struct Case {
    std::vector<std::string> line;
    std::string texts;
    // The total in test.dat after the run, not what the run adds. The last line counts as image 1
    // of 1 but still appends: its zero shape values leave the shape to the existing file.
    int N;
  } cases[] = {
      {{"11", "0", "3", "8", "4", "1"}, "\n1 of 3\nShrinkOrder = 1", 16},
      {{"11", "1", "3", "8", "4", "1"}, "\n2 of 3\nShrinkOrder = 1", 32},
      {{"11", "0", "1", "0", "0", "1"}, "\n1 of 1\nShrinkOrder = 1", 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(JobLineText(c.line));
    // Written anew for every case, since the run before has deleted it.
    plane.writeMat("standard.mat");
    ProgramRun r = run(c.line);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind(kBanner + "\nMode = 11" + c.texts + "\n", 0), 0u) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 6), "\nDone!");
    EXPECT_FALSE(exists("standard.mat"));
    int N = 0;
    EXPECT_EQ(samplesOf(bytes("test.dat"), N).size(), static_cast<std::size_t>(c.N));
    EXPECT_EQ(N, c.N);
  }
  // Every image gave the same samples.
  int N = 0;
  std::vector<std::string> before = samplesOf(bytes("test.dat"), N);
  // Compares the first sixteen samples with the second sixteen, in order.
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 16, before.begin() + 16));

  ProgramRun r = run({"12"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind(kBanner + "\nMode = 12\nShuffling Data\n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 6), "\nDone!");
  std::vector<std::string> after = samplesOf(bytes("test.dat"), N);
  EXPECT_EQ(N, 48);
  // The order must change, while the sorted lists below must be equal: no sample is lost, repeated
  // or altered by the shuffle.
  EXPECT_NE(after, before);
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
  EXPECT_EQ(files(), std::vector<std::string>{"test.dat"});
}

TEST_F(ProgramNets, StatisticsOfTestNet) {
  const neuralnet net = makeNet(8, {6, 4}, 4, 0.5f);
  net.writeNet("test.net", false);
  float mean = 0, deviation = 0;
  NetStatistics(net, mean, deviation);
  ProgramRun r = run({"13"});
  EXPECT_EQ(r.code, 0);
  // This mode prints no running time, so the whole output can be compared, with both values to six
  // decimals.
  EXPECT_EQ(r.out, kBanner + "\nMode = 13" + FormatText("\nMean = %f\n\nStd. Dev. = %f", mean, deviation) +
                       "\n\n\nDone!\nPress any key 3 times to exit.");
}

}  // namespace
