// The command lines between the two programs: what the sender formats, the receiver reads back
// from the same positions.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "worker/joblines.h"

namespace {

// The receiver's view of a sender's arguments (argv[0] the program).
struct Line {
  // Owns the text that argv points into. Adding to this vector or changing its strings after
  // construction could leave those pointers dangling.
  std::vector<std::string> args;
  std::vector<const char*> argv;
  // The argument strings move in first, and only then are their addresses taken. A copied Line
  // would get its own strings, but its argv would still point at those of the source, so the tests
  // build each Line in place.
  explicit Line(std::vector<std::string> a) : args(std::move(a)) {
    // The program name takes position 0, which puts the mode at position 1 and makes every
    // position one more than its index in args.
    argv.push_back("Viqworker");
    for (const auto& s : args) argv.push_back(s.c_str());
  }
  // The count includes the program name: two arguments give 3. No null pointer follows the last
  // argument, so a reader has to go by this count. The Line must outlive any use of the pointers
  // handed over here.
  JobLine line() const { return JobLine(static_cast<int>(argv.size()), argv.data()); }
};

// Values that differ from every default and from each other, so that a value read from a
// neighbouring position shows.
PseudoLadValues pseudoLadSample() {
  PseudoLadValues v;
  v.factor = 3;
  // Negative, so that a sign lost on the way would show.
  v.reduction = -13;
  // This and the other fractions here are sums of a few powers of two that fit in the six decimals
  // of "%f", so they come back bit for bit (2.125 travels as 2.125000) and can be compared with
  // exact equality.
  v.edgeSmoothing = 0.25f;
  v.edgeSharpening = 1.5f;
  v.huberMin = 2.125f;
  v.huberMax = 3.75f;
  v.p8 = 4.5f;
  v.p9 = 5.25f;
  v.p10 = 6.5f;
  v.p11 = 7.75f;
  v.exponentMin = 0.5f;
  v.exponentMax = 1.25f;
  v.innerIterations = 9;
  v.outerIterations = 11;
  v.tensorSigma = 1.75f;   // position 16
  v.cheapTrick = 0.125f;
  v.colourOption = 4;
  v.method = 2;
  v.keepEdgeMask = true;
  v.edgeThreshold = 12.5f;  // position 21, different from 16
  v.threads = 6;
  return v;
}

// One job's line checked from both ends: the text the sender must produce, and a check of what the
// receiver makes of the same arguments.
struct Case {
  std::string what;
  std::vector<std::string> args;  // the sender's arguments
  std::string text;               // the line as the sender's format gives it
  std::function<void(const JobLine&)> check;
};

// The attribute has the compiler check the arguments against the format string. It stands on a
// separate declaration because GCC does not accept it in this place on a definition.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  // Bounded by the buffer: a line of 1024 characters or more would be cut short, still terminated,
  // and then fail its comparison.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// Each job's values go through JobArguments to text arguments and back through JobLine to a values
// structure. The expected text is written out separately, because a round trip alone would also
// pass if sender and receiver had swapped the same two positions.
TEST(JobLines, EveryValueArrivesAtItsOwnField) {
  const PseudoLadValues p = pseudoLadSample();
  HysteresisLevelValues h;
  // Exact in binary and within six decimals, sent as 0.062500, so it too must return unchanged.
  h.tolerance = 0.0625f;
  h.refineIterations = 3;
  h.passes = 5;
  h.colourMode = true;
  h.conditional = true;
  h.marginCap = 32;
  h.variant = 7;
  h.outputName = "TEMP4.FDIB";
  h.completion = true;
  FarbmanLevelValues f;
  f.lineIterations = 2;
  f.solverIterations = 40;
  f.lambda = 0.75f;
  f.alpha = 1.25f;
  f.epsilon = 0.00001f;
  f.conditional = true;
  // The one false flag among the four in a row, so that a shift by one position would show.
  f.singleWeightMap = false;
  f.solverSwitch = true;
  f.useTeam = true;
  f.outputName = "VIQ9.FDIB";
  // False here and true in the hysteresis level, so the last position is seen both as 0 and as 1.
  f.completion = false;
  TrainingValues t;
  t.iters = 12;
  t.nu0 = 0.5f;
  t.nuf = 0.03125f;
  t.CostSelection = 2;
  t.Alternate = 3;
  t.Clip = 4.5f;
  t.Momentum = 0.875f;
  t.threads = 8;
  t.SoundNotification = true;
  NetEnlargementValues n;
  // The two flags differ and the thread count travels between them, giving "10 1 16 0"; exchanging
  // the flags would change the line.
  n.Average = true;
  n.Threads = 16;
  n.Shortcut = false;
  TrainingDataValues d;
  d.index = 4;
  d.count = 9;
  d.Nin = 48;
  d.Ny = 16;
  d.ShrinkOrder = -3;

  // The checks capture the sample values by reference, so they may run only while those locals
  // exist, as in the loop below.
  const std::vector<Case> cases = {
      {"Pseudo-LAD", JobArguments(1, p),
       format("%d %d %d %f %f %f %f %f %f %f %f %f %f %d %d %f %f %d %d %d %f %d", 1, p.factor, p.reduction,
              p.edgeSmoothing, p.edgeSharpening, p.huberMin, p.huberMax, p.p8, p.p9, p.p10, p.p11, p.exponentMin,
              p.exponentMax, p.innerIterations, p.outerIterations, p.tensorSigma, p.cheapTrick, p.colourOption,
              p.method, 1, p.edgeThreshold, p.threads),
       [&](const JobLine& l) {
         EXPECT_EQ(l.mode(), 1);
         PseudoLadValues r = l.pseudoLad();
         EXPECT_EQ(r.factor, p.factor);
         EXPECT_EQ(r.reduction, p.reduction);
         EXPECT_EQ(r.edgeSmoothing, p.edgeSmoothing);
         EXPECT_EQ(r.edgeSharpening, p.edgeSharpening);
         EXPECT_EQ(r.huberMin, p.huberMin);
         EXPECT_EQ(r.huberMax, p.huberMax);
         EXPECT_EQ(r.p8, p.p8);
         EXPECT_EQ(r.p9, p.p9);
         EXPECT_EQ(r.p10, p.p10);
         EXPECT_EQ(r.p11, p.p11);
         EXPECT_EQ(r.exponentMin, p.exponentMin);
         EXPECT_EQ(r.exponentMax, p.exponentMax);
         EXPECT_EQ(r.innerIterations, p.innerIterations);
         EXPECT_EQ(r.outerIterations, p.outerIterations);
         EXPECT_EQ(r.tensorSigma, p.tensorSigma);
         EXPECT_EQ(r.cheapTrick, p.cheapTrick);
         EXPECT_EQ(r.colourOption, p.colourOption);
         EXPECT_EQ(r.method, p.method);
         EXPECT_EQ(r.keepEdgeMask, p.keepEdgeMask);
         EXPECT_EQ(r.edgeThreshold, p.edgeThreshold);
         EXPECT_EQ(r.threads, p.threads);
       }},
      {"hysteresis level", JobArguments(h),
       format("6 %f %d %d %d %d %d %d %s 1", h.tolerance, h.refineIterations, h.passes, 1, 1, h.marginCap, h.variant,
              h.outputName.c_str()),
       [&](const JobLine& l) {
         EXPECT_EQ(l.mode(), 6);
         HysteresisLevelValues r = l.hysteresisLevel();
         EXPECT_EQ(r.tolerance, h.tolerance);
         EXPECT_EQ(r.refineIterations, h.refineIterations);
         EXPECT_EQ(r.passes, h.passes);
         EXPECT_EQ(r.colourMode, h.colourMode);
         EXPECT_EQ(r.conditional, h.conditional);
         EXPECT_EQ(r.marginCap, h.marginCap);
         EXPECT_EQ(r.variant, h.variant);
         EXPECT_EQ(r.outputName, h.outputName);
         EXPECT_EQ(r.completion, h.completion);
       }},
      {"Farbman level", JobArguments(f),
       format("7 %d %d %f %f %f %d %d %d %d %s 0", f.lineIterations, f.solverIterations, f.lambda, f.alpha,
              f.epsilon, 1, 0, 1, 1, f.outputName.c_str()),
       [&](const JobLine& l) {
         EXPECT_EQ(l.mode(), 7);
         FarbmanLevelValues r = l.farbmanLevel();
         EXPECT_EQ(r.lineIterations, f.lineIterations);
         EXPECT_EQ(r.solverIterations, f.solverIterations);
         EXPECT_EQ(r.lambda, f.lambda);
         EXPECT_EQ(r.alpha, f.alpha);
         // "%f" keeps six decimals: 0.00001 travels as 0.000010.
         EXPECT_EQ(r.epsilon, 0.00001f);
         EXPECT_EQ(r.conditional, f.conditional);
         EXPECT_EQ(r.singleWeightMap, f.singleWeightMap);
         EXPECT_EQ(r.solverSwitch, f.solverSwitch);
         EXPECT_EQ(r.useTeam, f.useTeam);
         EXPECT_EQ(r.outputName, f.outputName);
         EXPECT_EQ(r.completion, f.completion);
       }},
      {"training", JobArguments(t),
       format("9 %d %f %f %d %d %f %f %d %d", t.iters, t.nu0, t.nuf, t.CostSelection, t.Alternate, t.Clip,
              t.Momentum, t.threads, 1),
       [&](const JobLine& l) {
         EXPECT_EQ(l.mode(), 9);
         TrainingValues r = l.training();
         EXPECT_EQ(r.iters, t.iters);
         EXPECT_EQ(r.nu0, t.nu0);
         EXPECT_EQ(r.nuf, t.nuf);
         EXPECT_EQ(r.CostSelection, t.CostSelection);
         EXPECT_EQ(r.Alternate, t.Alternate);
         EXPECT_EQ(r.Clip, t.Clip);
         EXPECT_EQ(r.Momentum, t.Momentum);
         EXPECT_EQ(r.threads, t.threads);
         EXPECT_EQ(r.SoundNotification, t.SoundNotification);
       }},
      {"net enlargement", JobArguments(n), "10 1 16 0",
       [&](const JobLine& l) {
         EXPECT_EQ(l.mode(), 10);
         NetEnlargementValues r = l.netEnlargement();
         EXPECT_EQ(r.Average, n.Average);
         EXPECT_EQ(r.Threads, n.Threads);
         EXPECT_EQ(r.Shortcut, n.Shortcut);
       }},
      {"training data", JobArguments(d), "11 4 9 48 16 -3",
       [&](const JobLine& l) {
         EXPECT_EQ(l.mode(), 11);
         TrainingDataValues r = l.trainingData();
         EXPECT_EQ(r.index, d.index);
         EXPECT_EQ(r.count, d.count);
         EXPECT_EQ(r.Nin, d.Nin);
         EXPECT_EQ(r.Ny, d.Ny);
         EXPECT_EQ(r.ShrinkOrder, d.ShrinkOrder);
       }},
      {"shuffle", JobArguments(12), "12", [](const JobLine& l) { EXPECT_EQ(l.mode(), 12); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Not fatal: when the text differs, the fields are still read back, which shows whether the
    // receiver is off as well.
    EXPECT_EQ(JobLineText(c.args), c.text);
    // A named object, so that the strings stay alive for the whole of the check.
    Line received(c.args);
    c.check(received.line());
  }
}

TEST(JobLines, PositionsConvertLikeTheReceiverReadsThem) {
  // One text with what it yields at an integer position and at a real one.
  struct Conversion {
    const char* text;
    int integer;
    float real;
  };
  const Conversion table[] = {
      {"42", 42, 42.0f},     {"  -7", -7, -7.0f},          {"+3", 3, 3.0f},
      {"2.75", 2, 2.75f},    {"abc", 0, 0.0f},             {"12abc", 12, 12.0f},
      {"", 0, 0.0f},         {"0.000010", 0, 0.00001f},    {"99999999999", 2147483647, 99999999999.0f},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.text);
    // Reading takes the leading number and ignores the rest: "12abc" gives 12, "2.75" gives 2, and
    // text without a number gives 0. A value too large for an int stops at the largest one.
    EXPECT_EQ(LineInteger(c.text), c.integer);
    // Compared exactly, so the text has to give the same float as the literal in the table;
    // 99999999999 has no exact float and is rounded alike on both sides.
    EXPECT_EQ(LineReal(c.text), c.real);
  }
  // A mode that is not a number is mode 0.
  EXPECT_EQ(Line({"x"}).line().mode(), 0);
}

TEST(JobLines, ValuesNoJobCanUseAreFound) {
  // A whole Pseudo-LAD line with one position replaced.
  auto pseudoLad = [](int position, const std::string& text) {
    // The sample is usable throughout, so only the replaced position can be the one reported.
    std::vector<std::string> args = JobArguments(0, pseudoLadSample());
    // Positions count from the program name, the vector from the mode: position 21, edgeThreshold,
    // is args[20].
    args[static_cast<std::size_t>(position - 1)] = text;
    return args;
  };
  struct Unusable {
    std::vector<std::string> args;
    int position;  // 0: every value usable
  };
  // Real positions must be finite as floats, whose limit is about 3.4e38: 1e38 passes and 1e39
  // does not. The output name, position 9 in mode 6 and 11 in mode 7, is refused when it is
  // absent, is ".." or contains a path.
  const Unusable table[] = {
      {pseudoLad(21, "nan"), 21},
      {pseudoLad(4, "inf"), 4},
      {pseudoLad(12, "-INFINITY"), 12},
      {pseudoLad(17, "1e39"), 17},  // finite as a double, beyond the float range
      {pseudoLad(8, "NaN"), 8},     // a value passed along unused is refused all the same
      {pseudoLad(21, "1e38"), 0},
      {pseudoLad(2, "nan"), 0},     // an integer position reads "nan" as 0
      {{"6", "0.5", "2", "3", "1", "1", "32", "0", "TEMP1.FDIB", "1"}, 0},
      {{"6", "0.5", "2", "3", "1", "1", "32", "0", "../TEMP1.FDIB", "1"}, 9},
      {{"6", "0.5", "2", "3", "1", "1", "32", "0", "/tmp/TEMP1.FDIB", "1"}, 9},
      {{"6", "0.5", "2", "3", "1", "1", "32", "0", "..", "1"}, 9},
      {{"6", "0.5", "2", "3", "1", "1", "32", "0"}, 9},  // no name at all
      {{"6", "nan", "2", "3", "1", "1", "32", "0", "TEMP1.FDIB", "1"}, 2},
      {{"7", "2", "10", "0.5", "1", "0.000010", "1", "0", "0", "0", "VIQ2.FDIB", "0"}, 0},
      {{"7", "2", "10", "0.5", "inf", "0.000010", "1", "0", "0", "0", "VIQ2.FDIB", "0"}, 5},
      {{"7", "2", "10", "0.5", "1", "0.000010", "1", "0", "0", "0", "a/VIQ2.FDIB", "0"}, 11},
      {{"9", "20", "0.1", "-inf", "0", "0", "0", "0", "1", "0"}, 4},
      {{"9", "20", "0.1", "0.01", "0", "0", "0", "nan", "1", "0"}, 8},
      {{"9", "20", "0.1", "0.01", "0", "0", "0", "0.9", "1", "0"}, 0},
      {{"-1", "nan", "nan"}, 0},  // a mode without a job reads nothing it uses
      {{"16", "../x"}, 0},
  };
  for (const Unusable& c : table) {
    SCOPED_TRACE(JobLineText(c.args));
    // The temporary Line lasts to the end of this statement, long enough for the call. Position 0
    // is free to mean no fault, since it holds the program name.
    EXPECT_EQ(Line(c.args).line().unusableValue(), c.position);
  }
}

TEST(JobLines, PositionsBeyondTheLineReadAsZero) {
  // The line ends at position 2, the tolerance. The passes at 4, the name at 9 and the completion
  // flag at 10 are all beyond it.
  Line shortLine({"6", "0.5"});
  HysteresisLevelValues r = shortLine.line().hysteresisLevel();
  EXPECT_EQ(r.tolerance, 0.5f);
  EXPECT_EQ(r.passes, 0);
  // Reading a missing name gives an empty one without complaint; it is unusableValue that reports
  // it, as position 9 in the table above.
  EXPECT_EQ(r.outputName, "");
  EXPECT_FALSE(r.completion);
  // With the program name alone even the mode is absent, and it reads as 0 just as a mode that is
  // not a number does.
  EXPECT_EQ(Line({}).line().mode(), 0);
}

}  // namespace

