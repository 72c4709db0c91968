/*
 * Turns the values of a job into the argument strings of a command line and back into a record.
 * One eachValue overload per record pairs every field with its position, and a visitor passed to
 * it does the work: Writer appends text, Reader parses into the field, Checker looks for the first
 * value that cannot be used. The field's type selects the visitor's overload, so changing a type
 * or position in eachValue changes sending, reading and checking together. Reading goes through
 * JobLine::at, which bounds the position, and then LineInteger or LineReal.
 */
#include "worker/joblines.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// Every value of a record with its position, in the order of the line: the one list from which
// the sender writes a line and the receiver reads it.
template <class F>
void eachValue(PseudoLadValues& v, F&& f) {
  f(2, v.factor);
  f(3, v.reduction);
  f(4, v.edgeSmoothing);
  f(5, v.edgeSharpening);
  f(6, v.huberMin);
  f(7, v.huberMax);
  f(8, v.p8);
  f(9, v.p9);
  f(10, v.p10);
  f(11, v.p11);
  f(12, v.exponentMin);
  f(13, v.exponentMax);
  f(14, v.innerIterations);
  f(15, v.outerIterations);
  f(16, v.tensorSigma);
  f(17, v.cheapTrick);
  f(18, v.colourOption);
  f(19, v.method);
  f(20, v.keepEdgeMask);
  f(21, v.edgeThreshold);
  f(22, v.threads);
}

template <class F>
void eachValue(HysteresisLevelValues& v, F&& f) {
  f(2, v.tolerance);
  f(3, v.refineIterations);
  f(4, v.passes);
  f(5, v.colourMode);
  f(6, v.conditional);
  f(7, v.marginCap);
  f(8, v.variant);
  f(9, v.outputName);
  f(10, v.completion);
}

template <class F>
void eachValue(FarbmanLevelValues& v, F&& f) {
  f(2, v.lineIterations);
  f(3, v.solverIterations);
  f(4, v.lambda);
  f(5, v.alpha);
  f(6, v.epsilon);
  f(7, v.conditional);
  f(8, v.singleWeightMap);
  f(9, v.solverSwitch);
  f(10, v.useTeam);
  f(11, v.outputName);
  f(12, v.completion);
}

template <class F>
void eachValue(TrainingValues& v, F&& f) {
  f(2, v.iters);
  f(3, v.nu0);
  f(4, v.nuf);
  f(5, v.CostSelection);
  f(6, v.Alternate);
  f(7, v.Clip);
  f(8, v.Momentum);
  f(9, v.threads);
  f(10, v.SoundNotification);
}

template <class F>
void eachValue(NetEnlargementValues& v, F&& f) {
  f(2, v.Average);
  f(3, v.Threads);
  f(4, v.Shortcut);
}

template <class F>
void eachValue(TrainingDataValues& v, F&& f) {
  f(2, v.index);
  f(3, v.count);
  f(4, v.Nin);
  f(5, v.Ny);
  f(6, v.ShrinkOrder);
}

// The sender: integers "%d", switches 0 or 1, reals "%f" in C notation whatever the locale,
// names as they are; position k is argument k - 1 of the list (the mode first).
struct Writer {
  // The position passed by eachValue is ignored here, so the calls there must stay ascending from
  // 2 without gaps; otherwise the text lands where Reader does not look.
  std::vector<std::string>& out;
  void operator()(int, int v) { out.push_back(std::to_string(v)); }
  void operator()(int, bool v) { out.push_back(v ? "1" : "0"); }
  void operator()(int, float v) {
    // The largest float needs 39 digits before the point, so with sign, point and six decimals 47
    // characters suffice. Magnitudes below 0.0000005 are sent as zero.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::fixed, 6);
    // to_chars writes no terminating null, so the end has to come from r.ptr.
    out.emplace_back(buf, r.ptr);
  }
  void operator()(int, const std::string& v) { out.push_back(v); }
};

template <class Values>
std::vector<std::string> argumentsOf(int mode, Values v) {
  std::vector<std::string> out{std::to_string(mode)};
  eachValue(v, Writer{out});
  return out;
}

// The receiver: every value from its own position.
struct Reader {
  const JobLine& line;
  void operator()(int position, int& v) const { v = line.integer(position); }
  void operator()(int position, bool& v) const { v = line.flag(position); }
  void operator()(int position, float& v) const { v = line.real(position); }
  void operator()(int position, std::string& v) const { v = line.name(position); }
};

template <class Values>
Values read(const JobLine& line) {
  // The record's defaults do not survive, since every field is assigned. A line that ends before
  // position 22 gives threads 0, not 1.
  Values v;
  eachValue(v, Reader{line});
  return v;
}

// The first unusable position of a record's reals and names (integers and switches always read).
struct Checker {
  const JobLine& line;
  // Refers to the caller's variable, because the Checker itself is a temporary. Once it is
  // nonzero, later positions leave it alone.
  int& bad;
  void operator()(int, int) const {}
  void operator()(int, bool) const {}
  void operator()(int position, float) const {
    // The test runs on the narrowed float, so 1e39, finite as a double, is refused as infinite. An
    // absent real reads as 0 and passes.
    if (!bad && !std::isfinite(line.real(position))) bad = position;
  }
  void operator()(int position, const std::string&) const {
    // An absent name reads as empty and is refused: a mode 6 line that stops after position 8
    // yields 9.
    if (!bad && !IsPlainFileName(line.name(position))) bad = position;
  }
};

template <class Values>
int firstUnusable(const JobLine& line) {
  // Only the field types matter here; Checker reads the values from the line.
  Values v;
  int bad = 0;
  eachValue(v, Checker{line, bad});
  return bad;
}

}  // namespace

// Six modes share this record, so the caller names the mode.
std::vector<std::string> JobArguments(int mode, const PseudoLadValues& v) { return argumentsOf(mode, v); }
std::vector<std::string> JobArguments(const HysteresisLevelValues& v) { return argumentsOf(6, v); }
std::vector<std::string> JobArguments(const FarbmanLevelValues& v) { return argumentsOf(7, v); }
std::vector<std::string> JobArguments(const TrainingValues& v) { return argumentsOf(9, v); }
std::vector<std::string> JobArguments(const NetEnlargementValues& v) { return argumentsOf(10, v); }
std::vector<std::string> JobArguments(const TrainingDataValues& v) { return argumentsOf(11, v); }
std::vector<std::string> JobArguments(int mode) { return {std::to_string(mode)}; }

std::string JobLineText(const std::vector<std::string>& arguments) {
  std::string line;
  for (const auto& a : arguments) {
    if (!line.empty()) line += ' ';
    line += a;
  }
  return line;
}

bool IsPlainFileName(const std::string& name) {
  // Only a whole name of one or two dots is refused; dots within a longer name pass.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// ---- Reading ------------------------------------------------------------------------------------

int LineInteger(const char* text) {
  if (!text) return 0;
  long v = std::strtol(text, nullptr, 10);
  // Clamping keeps a large value from wrapping where long is wider than int: 3000000000 becomes
  // 2147483647.
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

float LineReal(const char* text) {
  if (!text) return 0;
  return static_cast<float>(std::strtod(text, nullptr));
}

const char* JobLine::at(int position) const {
  return position >= 0 && position < argc_ ? argv_[position] : nullptr;
}

int JobLine::integer(int position) const { return LineInteger(at(position)); }
float JobLine::real(int position) const { return LineReal(at(position)); }

std::string JobLine::name(int position) const {
  const char* text = at(position);
  // A std::string must not be built from a null pointer, which at returns for an absent position.
  return text ? std::string(text) : std::string();
}

PseudoLadValues JobLine::pseudoLad() const { return read<PseudoLadValues>(*this); }
HysteresisLevelValues JobLine::hysteresisLevel() const { return read<HysteresisLevelValues>(*this); }
FarbmanLevelValues JobLine::farbmanLevel() const { return read<FarbmanLevelValues>(*this); }
TrainingValues JobLine::training() const { return read<TrainingValues>(*this); }
NetEnlargementValues JobLine::netEnlargement() const { return read<NetEnlargementValues>(*this); }
TrainingDataValues JobLine::trainingData() const { return read<TrainingDataValues>(*this); }

int JobLine::unusableValue() const {
  switch (mode()) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
      return firstUnusable<PseudoLadValues>(*this);
    case 6: return firstUnusable<HysteresisLevelValues>(*this);
    case 7: return firstUnusable<FarbmanLevelValues>(*this);
    case 9: return firstUnusable<TrainingValues>(*this);
    // Modes 10 and 11 carry only integers and switches, so their result is 0; the net shape of
    // mode 11 is checked in unusableJobValue.
    case 10: return firstUnusable<NetEnlargementValues>(*this);
    case 11: return firstUnusable<TrainingDataValues>(*this);
    default: return 0;
  }
}
