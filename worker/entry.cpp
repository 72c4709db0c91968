#include "worker/entry.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string_view>
#include <vector>

#include "image/bitmap24.h"
#include "image/layer.h"
#include "numeric/matrix2.h"
#include "numeric/parallel.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "numeric/random.h"
#include "platform/api/services.h"
#include "platform/core/clock.h"
#include "platform/core/filelock.h"
#include "platform/core/files.h"
#include "platform/core/folder.h"
#include "platform/core/processors.h"
#include "resize/nets_shared.h"

namespace {

// Console output: printed at once, so that a text before a key wait is seen.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
}

void printText(const std::string& text) { say("\n%s", text.c_str()); }

// The exchange files of the program folder. Every file Viqworks waits for is written under a
// temporary name and renamed into place (layer::writeFdib, bitmap24::writeBit,
// matrix::writeMat), so Viqworks sees no file or a whole one. The images are working files,
// written as WorkingFileDurability says.

void readJobImage(layer& image, const std::string& name) {
  if (image.readFdib(name, true)) throw kProblemOpeningFile;
}

void writeJobImage(const layer& image, const std::string& name) {
  if (image.writeFdib(name, true, WorkingFileDurability(name))) throw kProblemOpeningFileForWriting;
}

// finish.mat: an empty matrix, 12 bytes, written after the level file.
void writeFinishFile() { matrix().writeMat("finish.mat"); }

// Inputs and targets per sample that a net has and from which samples can be laid out.
bool isTrainingShape(int Nin, int Ny) { return NetWindowRadius(Nin) > 0 && ((Ny >= 1 && Ny <= 4) || Ny == 16); }

// The three int32 header words (N, Nin, Ny) of test.dat; a header without a net's shape is a
// damaged file.
void readTrainingDataHeader(std::int32_t header[3]) {
  std::FILE* f = std::fopen(ProgramPath("test.dat").c_str(), "rb");
  if (!f) throw kProblemOpeningFile;
  bool ok = platform::readAll(f, header, 3 * sizeof(std::int32_t));
  std::fclose(f);
  if (!ok || header[0] < 0 || !isTrainingShape(header[1], header[2])) throw kProblemOpeningFile;
}

// The first value of the line that the mode's job cannot use, or 0: the line's own checks, then
// the net shape of a new test.dat.
int unusableJobValue(const JobLine& line, int mode) {
  if (int position = line.unusableValue()) return position;
  if (mode == 11) {
    const TrainingDataValues v = line.trainingData();
    if (v.index == 0 && v.Nin != 0 && !isTrainingShape(v.Nin, v.Ny)) return NetWindowRadius(v.Nin) > 0 ? 5 : 4;
  }
  return 0;
}

// The end of modes 13 to 15: the text, the completion sound, three keys.
int doneAndKeys(const char* text, const WorkerRoutines& r) {
  say("%s", text);
  platform::sound().playAsync("viq.wav");
  r.waitKeys(3);
  return 0;
}

// The failures that the training-data, shuffling and statistics jobs report themselves (a
// missing or damaged test.net or test.dat) end with status 0, as those jobs always have; every
// other failure ends with 1.
constexpr int kReportedFailure = 0;

// A failure: its text, the line that says a key ends it (unless the text says so itself), one
// key, the end with the given status. A failed job writes nothing more, so the program folder
// that it holds from the Viqworks that started it is let go before the key where that Viqworks
// has ended and no other job it started still runs (platform::EndInheritedLock): a user who is
// not there keeps no later job waiting.
int failureEnd(const char* text, const WorkerRoutines& r, int status = 1) {
  say("\n%s", text);
  if (!std::string_view(text).ends_with(kPressAnyKey)) SayKeyEndsFailure();
  platform::EndInheritedLock(ProgramPath(kProgramFolderLockFile));
  r.waitKeys(1);
  return status;
}

// ---- The modes ----------------------------------------------------------------------------------

void pseudoLadImageModes(int mode, const PseudoLadValues& values, int processors, const WorkerRoutines& r) {
  layer image;
  readJobImage(image, "input.fdib");
  if (mode == 0 || mode == 2) {
    r.pseudoLadImage(image, values);
  } else {
    r.pseudoLadParallel(image, values, ClampThreads(values.threads, processors, false));
  }
  if (mode < 2) {
    writeJobImage(image, "output.fdib");
    return;
  }
  bitmap24 bitmap(image.width, image.height);
  r.layerBandToBitmap(bitmap, 0, 0, image, nullptr, 0, 0, 0, 0);
  bitmap.writeBit("output.bit", true);
}

void pseudoLadBitmapModes(int mode, const PseudoLadValues& values, int processors, const WorkerRoutines& r) {
  bitmap24 bitmap;
  bitmap.readBit("input.bit", true);
  int threads = mode == 4 ? ClampThreads(values.threads, processors, true) : 1;
  r.pseudoLadBitmap(bitmap, values, kSpaceRgb | 7, threads);
  bitmap.writeBit("output.bit", true);
}

// Modes 6 and 7: the level of input.fdib under the line's output name, then finish.mat when the
// line asks for it.
template <class Job>
void pyramidLevel(const std::string& outputName, bool completion, Job job) {
  layer image;
  readJobImage(image, "input.fdib");
  job(image);
  writeJobImage(image, outputName);
  if (completion) writeFinishFile();
}

void hysteresisLevel(const JobLine& line, const WorkerRoutines& r) {
  HysteresisLevelValues v = line.hysteresisLevel();
  auto job = v.variant == 0 ? r.hysteresisPyramidJob : r.hysteresisPyramidJob2;
  pyramidLevel(v.outputName, v.completion, [&](layer& image) {
    job(image, v.tolerance, v.refineIterations, v.passes, v.colourMode, v.conditional, v.marginCap);
  });
}

void farbmanLevel(const JobLine& line, const WorkerRoutines& r) {
  FarbmanLevelValues v = line.farbmanLevel();
  pyramidLevel(v.outputName, v.completion, [&](layer& image) {
    r.farbmanPyramidJob(image, v.lineIterations, v.solverIterations, v.lambda, v.alpha, v.epsilon, v.conditional,
                        v.singleWeightMap, v.solverSwitch, v.useTeam);
  });
}

void netEnlargement(const JobLine& line, const WorkerRoutines& r) {
  NetEnlargementValues v = line.netEnlargement();
  layer image;
  readJobImage(image, "input.fdib");
  say("\nNeural Net Enlargement\n\nShortcut = %d, Average = %d, Threads = %d", line.integer(4), line.integer(2),
      line.integer(3));
  r.netEnlargeJob(image, v);
  writeJobImage(image, "output.fdib");
}

// Mode 11. Returns false when the append failed (its text printed and a key awaited).
bool trainingData(const JobLine& line, const WorkerRoutines& r) {
  TrainingDataValues v = line.trainingData();
  say("\n%d of %d", v.index + 1, v.count);
  say("\nShrinkOrder = %d", v.ShrinkOrder);
  matrix plane;
  plane.readMat("standard.mat");
  if (v.index == 0 && v.Nin != 0) {
    r.trainingDataNewFile(plane, v.Nin, v.Ny, v.ShrinkOrder);
  } else {
    try {
      std::int32_t header[3];
      readTrainingDataHeader(header);
      r.trainingDataAppend(plane, header[1], header[2], v.ShrinkOrder);
    } catch (const char* text) {
      failureEnd(text, r, kReportedFailure);
      return false;
    }
  }
  RemoveProgramFile("standard.mat");
  return true;
}

// Mode 13. Returns the exit code.
int netStatistics(const WorkerRoutines& r) {
  double mean = 0, deviation = 0;
  if (!r.testNetStatistics(mean, deviation))
    return failureEnd("No test.net. Abort! Press any key.", r, kReportedFailure);
  say("\nMean = %f\n\nStd. Dev. = %f", mean, deviation);
  return doneAndKeys("\n\n\nDone!\nPress any key 3 times to exit.", r);
}

// Runs the mode; returns the exit code, or -1 for the common end.
int dispatch(const JobLine& line, int mode, const PseudoLadValues& values, int processors, const WorkerRoutines& r) {
  switch (mode) {
    case 0:
    case 1:
    case 2:
    case 3:
      pseudoLadImageModes(mode, values, processors, r);
      return -1;
    case 4:
    case 5:
      pseudoLadBitmapModes(mode, values, processors, r);
      return -1;
    case 6:
      hysteresisLevel(line, r);
      return -1;
    case 7:
      farbmanLevel(line, r);
      return -1;
    case 8:
      DotBenchmark(r.benchmarkIterations);
      r.waitKeys(1);
      return 0;
    case 9: {
      TrainingValues v = line.training();
      say("\niters = %d, nu0 = %f, nuf = %f, CostSelection = %d, Alternate = %d,\nClip = %f, Momentum = %f, "
          "Number of Threads = %d\nSoundNotification = %d\n",
          v.iters, v.nu0, v.nuf, v.CostSelection, v.Alternate, v.Clip, v.Momentum, v.threads,
          v.SoundNotification ? 1 : 0);
      return r.trainNetJob(v) ? 0 : kReportedFailure;
    }
    case 10:
      netEnlargement(line, r);
      return -1;
    case 11:
      return trainingData(line, r) ? -1 : kReportedFailure;
    case 12:
      say("\nShuffling Data");
      try {
        r.shuffleTrainingData();
      } catch (const char* text) {
        return failureEnd(text, r, kReportedFailure);
      }
      return -1;
    case 13:
      return netStatistics(r);
    case 14:
      return doneAndKeys("\n\n\nDone!\nPress any key 3 times to exit.", r);
    case 15:
      return doneAndKeys("\nDone!\nPress any key 3 times to exit.", r);
    default:
      return -1;
  }
}

}  // namespace

long long workerStartMs = 0;
void (*workerWaitKeys)(int keys) = platform::waitKeys;
bool (*workerKeysAwaited)() = platform::keysAwaited;

void SayKeyEndsFailure() {
  if (workerKeysAwaited()) say("\n%s", kPressAnyKey);
}

std::string ElapsedTimeText(std::int64_t ms) {
  float seconds = static_cast<float>(static_cast<float>(ms) * 0.001);
  double minutes = seconds * 0.016666666666666666;
  double hours = minutes * 0.016666666666666666;
  double days = hours * 0.041666666666666664;
  return FormatText("\n%.2f secs, %.2f mins., %.2f hrs., %.2f days", seconds, minutes, hours, days);
}

int ClampThreads(int requested, int processors, bool reportWithin) {
  if (requested > processors) {
    say("\nNumber of threads changed from %d to %d because it is the maximum for your CPU.", requested, processors);
    return processors;
  }
  if (reportWithin) say("\nNumber of threads = %d", requested);
  return requested;
}

double RunDotBenchmark(const matrix& a, const matrix& b, long long first, long long last) {
  double result = 0;
  for (long long i = first; i < last; i++) result = DotProductFloat(a, b);
  return result;
}

void DotBenchmark(unsigned iterations) {
  constexpr int kLength = 144;
  matrix a(kLength, 1), b(kLength, 1);
  for (int i = 0; i < kLength; i++) a.x[i] = static_cast<float>(RandomUniform());
  for (int i = 0; i < kLength; i++) b.x[i] = static_cast<float>(RandomUniform());

  std::int64_t start = platform::steadyMs();
  double serial = RunDotBenchmark(a, b, 0, iterations);
  say("\n\niters = %u, N = %d, matrix: %e", iterations, kLength, serial);
  say("%s", ElapsedTimeText(platform::steadyMs() - start).c_str());

  // The same products split statically over a team of 8 in contiguous ranges.
  start = platform::steadyMs();
  constexpr int kTeam = 8;
  std::vector<double> results(kTeam, 0.0);
  ParallelTeam(kTeam, kTeam, [&](long t) {
    const long long first = iterations * t / kTeam, last = iterations * (t + 1) / kTeam;
    results[static_cast<std::size_t>(t)] = RunDotBenchmark(a, b, first, last);
  });
  // Every product has the same value; the last thread's range is never empty.
  say("\n\nparallel:\niters = %u, N = %d, matrix: %e", iterations, kLength, results[kTeam - 1]);
  say("%s", ElapsedTimeText(platform::steadyMs() - start).c_str());
}

int RunWorker(int argc, const char* const* argv, const WorkerRoutines& routines) {
  say("\nBegin 64 bit Command Line Processing\nVersion 5.6");
  const std::int64_t start = platform::steadyMs();
  workerStartMs = start;
  workerWaitKeys = routines.waitKeys;
  workerKeysAwaited = routines.keysAwaited;
  programFolder = platform::findProgramFolder();
  // What Viqworks shows in a message box, Viqworker prints.
  SetMessageSinks(printText, printText);

  JobLine line(argc, argv);
  const int mode = line.mode();
  const int processors = platform::processorCount();
  PseudoLadValues values;
  if (mode < 6) values = line.pseudoLad();
  say("\nMode = %d", mode);
  if (int position = unusableJobValue(line, mode)) {
    const std::string text = "Invalid entry:\n" + line.name(position) + "\nTry again!";
    return failureEnd(text.c_str(), routines);
  }

  int code;
  try {
    code = dispatch(line, mode, values, processors, routines);
  } catch (const char* text) {
    // A failure that no mode handles: its text, one key, the end without the elapsed time.
    return failureEnd(text, routines);
  } catch (const std::exception& e) {
    return failureEnd(e.what(), routines);
  }
  if (code >= 0) return code;
  say("%s", ElapsedTimeText(platform::steadyMs() - start).c_str());
  say("\nDone!");
  return 0;
}
