#pragma once
// Viqworker's main routine: the banner, the program folder, the mode and its values, the job of
// the mode, and the end (the elapsed time and "Done!", or the key waits of a few modes).
//
// Every console text begins with a newline and is printed as it comes. Key waits happen only
// when standard input is a terminal (platform::waitKeys).

#include <cstdint>
#include <string>

#include "platform/core/console.h"
#include "worker/jobs.h"

class matrix;

// The jobs and console services the main routine calls; tests replace some of them.
struct WorkerRoutines {
  layer& (*pseudoLadImage)(layer&, const PseudoLadValues&) = PseudoLadImage;
  layer& (*pseudoLadParallel)(layer&, const PseudoLadValues&, int) = PseudoLadParallel;
  bitmap24& (*pseudoLadBitmap)(bitmap24&, const PseudoLadValues&, int, int) = PseudoLadBitmap;
  bitmap24& (*layerBandToBitmap)(bitmap24&, int, int, const layer&, const bitmask*, int, int, int,
                                 int) = LayerBandToBitmap;
  void (*hysteresisPyramidJob)(layer&, float, int, int, bool, bool, int) = HysteresisPyramidJob;
  void (*hysteresisPyramidJob2)(layer&, float, int, int, bool, bool, int) = HysteresisPyramidJob2;
  layer& (*farbmanPyramidJob)(layer&, int, int, float, float, float, bool, bool, bool, bool) = FarbmanPyramidJob;
  bool (*trainNetJob)(const TrainingValues&) = TrainNetJob;
  void (*netEnlargeJob)(layer&, const NetEnlargementValues&) = NetEnlargeJob;
  void (*trainingDataNewFile)(const matrix&, int, int, int) = TrainingDataNewFile;
  void (*trainingDataAppend)(const matrix&, int, int, int) = TrainingDataAppend;
  void (*shuffleTrainingData)() = ShuffleTrainingData;
  bool (*testNetStatistics)(double&, double&) = TestNetStatistics;
  void (*waitKeys)(int keys) = platform::waitKeys;
  bool (*keysAwaited)() = platform::keysAwaited;
  // The dot-product repetitions of the benchmark (mode 8).
  unsigned benchmarkIterations = 1000000000u;
};

// Runs the job of the command line (argv[0] the program path) and returns the exit code: 0 when
// the mode ended as it should; 1 when the job failed (its text printed): a value of the line no
// job can use, a missing or unreadable file, a job that aborted.
int RunWorker(int argc, const char* const* argv, const WorkerRoutines& routines = WorkerRoutines());

// "\n%.2f secs, %.2f mins., %.2f hrs., %.2f days" for the milliseconds elapsed.
std::string ElapsedTimeText(std::int64_t ms);

// The thread count of modes 1, 3 and 4: a count above the processor count is replaced by it
// with a notice; with reportWithin a count within it is printed.
int ClampThreads(int requested, int processors, bool reportWithin);

// The dot-product benchmark of mode 8: `iterations` products of two vectors of 144 random
// elements on one thread, then on a team of 8, each with its result and time.
void DotBenchmark(unsigned iterations);
// The products of iterations first .. last - 1 (one thread's range); returns the last product.
double RunDotBenchmark(const matrix& a, const matrix& b, long long first, long long last);
