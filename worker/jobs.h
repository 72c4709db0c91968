#pragma once
// The jobs to which Viqworker's main routine hands its modes. Each is defined by the code of its
// job.

#include "worker/joblines.h"

class bitmap24;
class bitmask;
class layer;
class matrix;

// What the jobs that end by themselves (mode 9) take from the main routine: the steady-clock
// milliseconds at the start of the process, the console key wait, and whether it waits.
extern long long workerStartMs;
extern void (*workerWaitKeys)(int keys);
extern bool (*workerKeysAwaited)();

// The line after a failure's text that tells how its console ends, where a key is awaited.
inline constexpr const char* kPressAnyKey = "Press any key.";
// Prints "\nPress any key." where the key wait that follows a failure waits (workerKeysAwaited):
// a console window that shows a failed job stays, and may hold the program folder, until then.
void SayKeyEndsFailure();

// ---- Pseudo-LAD enlargement (modes 0 to 5) --------------------------------------------------------

// Enlarges the image in place on the calling thread by values.factor (modes 0 and 2). A factor
// below 1 leaves the images of these three drivers as they are.
layer& PseudoLadImage(layer& image, const PseudoLadValues& values);
// The same in row bands on `threads` threads (modes 1 and 3).
layer& PseudoLadParallel(layer& image, const PseudoLadValues& values, int threads);
// Enlarges a 24-bit bitmap in bands worked as layers of flag word bandCode (modes 4 and 5).
bitmap24& PseudoLadBitmap(bitmap24& bitmap, const PseudoLadValues& values, int bandCode, int threads);
// Writes the band less its margins into the target from (x0, y0) on (modes 2 and 3 turn the whole
// result into a bitmap with it).
bitmap24& LayerBandToBitmap(bitmap24& target, int x0, int y0, const layer& band, const bitmask* mask, int left,
                            int right, int top, int bottom);

// ---- Pyramid levels (modes 6 and 7) -----------------------------------------------------------------

// The per-plane path of the hysteresis level: the plane smoothed in `passes` passes along the four
// scans, merged by their wedges of orientations, refined towards their differences and fitted back
// to the plane's level and contrast.
void HysteresisLevel(matrix& plane, float tolerance, int refineIterations, int passes, int marginCap);
// The level with the twelve directional planes of the colour path parked in dr0.mat to db3.mat
// (Job) or kept in memory (Job2).
void HysteresisPyramidJob(layer& image, float tolerance, int refineIterations, int passes, bool colourMode,
                          bool conditional, int marginCap);
void HysteresisPyramidJob2(layer& image, float tolerance, int refineIterations, int passes, bool colourMode,
                           bool conditional, int marginCap);
// The colour-space rule of the channel bits, then every plane that takes part smoothed by
// matrix::farbmanSmooth, on the calling thread or shared among a team of three (useTeam).
layer& FarbmanPyramidJob(layer& image, int lineIterations, int solverIterations, float lambda, float alpha,
                         float epsilon, bool conditional, bool singleWeightMap, bool solverSwitch, bool useTeam);

// ---- Nets and training data (modes 9 to 13) ---------------------------------------------------------

// Mode 9 after its banner: trains test.net on test.dat and ends the way the training job does
// (its own texts, the time, the key waits). False when it aborted without training (a net or
// data file missing, or the two incompatible).
bool TrainNetJob(const TrainingValues& values);
// Mode 10: reads net.net and enlarges the image by it (NetEnlargeShortcut when values.Shortcut,
// else NetEnlarge).
void NetEnlargeJob(layer& image, const NetEnlargementValues& values);
// Mode 11: builds the training pairs of the plane and writes them as test.dat, replacing it.
void TrainingDataNewFile(const matrix& plane, int Nin, int Ny, int shrinkOrder);
// Mode 11: builds the training pairs of the plane with test.dat's Nin and Ny and appends them to
// test.dat, adding their count to the file's.
void TrainingDataAppend(const matrix& plane, int Nin, int Ny, int shrinkOrder);
// Mode 12: test.dat read in a random order and written back.
void ShuffleTrainingData();
// Mode 13: the mean and standard deviation of test.net's weights; false when test.net cannot
// be read.
bool TestNetStatistics(double& mean, double& deviation);
