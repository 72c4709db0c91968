#pragma once
// The command lines with which Viqworks starts Viqworker.
//
// Position 1 is the mode; the job's values follow at positions 2, 3, ... in a fixed order, one
// argument each. The sender formats integers as "%d", reals as "%f" (six decimals, C notation)
// and names as "%s" (bare file names of the program folder, without blanks). The receiver takes
// every value from its own position: an integer as a decimal integer (leading blanks and a sign
// allowed, text that is not a number giving 0), a real as a decimal real narrowed to float, a
// switch as an integer that is true when not 0. Every mode below 6 carries the 21 Pseudo-LAD
// values; modes 8 and 12 to 15 carry none.
//
// This header and joblines.cpp use the standard library only, so that both programs build them.

#include <string>
#include <vector>

// Modes 0 to 5, positions 2 to 22.
struct PseudoLadValues {
  int factor = 1;           // 2: integer enlargement factor
  int reduction = 0;        // 3: index of the reduction to be inverted
  float edgeSmoothing = 0;  // 4
  float edgeSharpening = 0; // 5
  float huberMin = 0;       // 6
  float huberMax = 0;       // 7
  float p8 = 0;             // 8: passed along, not used
  float p9 = 0;             // 9: passed along, not used
  float p10 = 0;            // 10: passed along, not used
  float p11 = 0;            // 11: passed along, not used
  float exponentMin = 0;    // 12
  float exponentMax = 0;    // 13
  int innerIterations = 0;  // 14
  int outerIterations = 0;  // 15
  float tensorSigma = 0;    // 16
  float cheapTrick = 0;     // 17
  int colourOption = 0;     // 18: working colour space 0 to 5
  int method = 0;           // 19: iteration method
  bool keepEdgeMask = false;  // 20
  float edgeThreshold = 0;  // 21
  int threads = 1;          // 22
};

// Mode 6: one level of a hysteresis pyramid.
struct HysteresisLevelValues {
  float tolerance = 0;       // 2
  int refineIterations = 0;  // 3
  int passes = 0;            // 4
  bool colourMode = false;   // 5
  bool conditional = true;   // 6
  int marginCap = 32;        // 7
  int variant = 0;           // 8: 0 the scratch-file variant, else the in-memory one
  std::string outputName;    // 9: the level's FDIB file
  bool completion = false;   // 10: write finish.mat after the level file
};

// Mode 7: one level of a Farbman pyramid.
struct FarbmanLevelValues {
  int lineIterations = 0;        // 2
  int solverIterations = 0;      // 3
  float lambda = 0;              // 4
  float alpha = 0;               // 5
  float epsilon = 0;             // 6
  bool conditional = true;       // 7
  bool singleWeightMap = false;  // 8
  bool solverSwitch = false;     // 9
  bool useTeam = false;          // 10
  std::string outputName;        // 11: the level's FDIB file
  bool completion = false;       // 12: write finish.mat after the level file
};

// Mode 9: net training.
struct TrainingValues {
  int iters = 0;                   // 2: data passes
  float nu0 = 0;                   // 3: initial learning rate
  float nuf = 0;                   // 4: final learning rate
  int CostSelection = 0;           // 5: 0 L2, 1 L1, 2 Huber M, 3 Cauchy
  int Alternate = 0;               // 6: 0 forward, 1 alternate, 2 backward, 3 reshuffle
  float Clip = 0;                  // 7: gradient clip amount
  float Momentum = 0;              // 8
  int threads = 1;                 // 9
  bool SoundNotification = false;  // 10
};

// Mode 10: net enlargement.
struct NetEnlargementValues {
  bool Average = false;   // 2: average of the 8 orientations
  int Threads = 1;        // 3
  bool Shortcut = false;  // 4: the YCbCr shortcut
};

// Mode 11: training data from one image.
struct TrainingDataValues {
  int index = 0;        // 2: this image among the selected files, from 0
  int count = 0;        // 3: number of selected files
  int Nin = 0;          // 4: inputs per sample; 0 takes Nin and Ny from test.dat
  int Ny = 0;           // 5: targets per sample
  int ShrinkOrder = 0;  // 6: the reduction that makes the small image
};

// The sender's side: the arguments after the program path, the mode first. Modes 0 to 5 for
// the Pseudo-LAD values; the other records have their own mode.
std::vector<std::string> JobArguments(int mode, const PseudoLadValues& v);
std::vector<std::string> JobArguments(const HysteresisLevelValues& v);
std::vector<std::string> JobArguments(const FarbmanLevelValues& v);
std::vector<std::string> JobArguments(const TrainingValues& v);
std::vector<std::string> JobArguments(const NetEnlargementValues& v);
std::vector<std::string> JobArguments(const TrainingDataValues& v);
// A mode that carries no values (8, 12 to 15).
std::vector<std::string> JobArguments(int mode);

// The arguments as one line, separated by single blanks.
std::string JobLineText(const std::vector<std::string>& arguments);

// The receiver's side: the program's arguments (argv[0] the program path). A position the
// line does not reach reads as 0 (or an empty name).
class JobLine {
 public:
  JobLine(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

  int mode() const { return integer(1); }
  int integer(int position) const;
  float real(int position) const;
  bool flag(int position) const { return integer(position) != 0; }
  std::string name(int position) const;

  PseudoLadValues pseudoLad() const;
  HysteresisLevelValues hysteresisLevel() const;
  FarbmanLevelValues farbmanLevel() const;
  TrainingValues training() const;
  NetEnlargementValues netEnlargement() const;
  TrainingDataValues trainingData() const;

  // The first position of the mode's values that no job can use, or 0: a real that is not a
  // finite single-precision number (nan, inf, beyond the float range), a name that is not a plain
  // file name of the program folder (empty, ".", "..", or with a folder part). Modes 0 to 11.
  int unusableValue() const;

 private:
  const char* at(int position) const;
  int argc_;
  const char* const* argv_;
};

// A bare file name: not empty, not "." or "..", without a folder part.
bool IsPlainFileName(const std::string& name);

// The conversions of one position.
int LineInteger(const char* text);
float LineReal(const char* text);
