#include "worker/joblines.h"

#include <charconv>
#include <climits>
#include <cstdlib>

namespace {

// Builds an argument list: integers "%d", reals "%f", names as they are.
class Arguments {
 public:
  explicit Arguments(int mode) { integer(mode); }
  Arguments& integer(int v) {
    list_.push_back(std::to_string(v));
    return *this;
  }
  Arguments& flag(bool v) { return integer(v ? 1 : 0); }
  // "%f" of the float widened to double, in C notation whatever the locale.
  Arguments& real(float v) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::fixed, 6);
    list_.emplace_back(buf, r.ptr);
    return *this;
  }
  Arguments& name(const std::string& v) {
    list_.push_back(v);
    return *this;
  }
  std::vector<std::string> take() { return std::move(list_); }

 private:
  std::vector<std::string> list_;
};

}  // namespace

std::vector<std::string> JobArguments(int mode, const PseudoLadValues& v) {
  return Arguments(mode)
      .integer(v.factor)
      .integer(v.reduction)
      .real(v.edgeSmoothing)
      .real(v.edgeSharpening)
      .real(v.huberMin)
      .real(v.huberMax)
      .real(v.p8)
      .real(v.p9)
      .real(v.p10)
      .real(v.p11)
      .real(v.exponentMin)
      .real(v.exponentMax)
      .integer(v.innerIterations)
      .integer(v.outerIterations)
      .real(v.tensorSigma)
      .real(v.cheapTrick)
      .integer(v.colourOption)
      .integer(v.method)
      .flag(v.keepEdgeMask)
      .real(v.edgeThreshold)
      .integer(v.threads)
      .take();
}

std::vector<std::string> JobArguments(const HysteresisLevelValues& v) {
  return Arguments(6)
      .real(v.tolerance)
      .integer(v.refineIterations)
      .integer(v.passes)
      .flag(v.colourMode)
      .flag(v.conditional)
      .integer(v.marginCap)
      .integer(v.variant)
      .name(v.outputName)
      .flag(v.completion)
      .take();
}

std::vector<std::string> JobArguments(const FarbmanLevelValues& v) {
  return Arguments(7)
      .integer(v.lineIterations)
      .integer(v.solverIterations)
      .real(v.lambda)
      .real(v.alpha)
      .real(v.epsilon)
      .flag(v.conditional)
      .flag(v.singleWeightMap)
      .flag(v.solverSwitch)
      .flag(v.useTeam)
      .name(v.outputName)
      .flag(v.completion)
      .take();
}

std::vector<std::string> JobArguments(const TrainingValues& v) {
  return Arguments(9)
      .integer(v.iters)
      .real(v.nu0)
      .real(v.nuf)
      .integer(v.CostSelection)
      .integer(v.Alternate)
      .real(v.Clip)
      .real(v.Momentum)
      .integer(v.threads)
      .flag(v.SoundNotification)
      .take();
}

std::vector<std::string> JobArguments(const NetEnlargementValues& v) {
  return Arguments(10).flag(v.Average).integer(v.Threads).flag(v.Shortcut).take();
}

std::vector<std::string> JobArguments(const TrainingDataValues& v) {
  return Arguments(11).integer(v.index).integer(v.count).integer(v.Nin).integer(v.Ny).integer(v.ShrinkOrder).take();
}

std::vector<std::string> JobArguments(int mode) { return Arguments(mode).take(); }

std::string JobLineText(const std::vector<std::string>& arguments) {
  std::string line;
  for (const auto& a : arguments) {
    if (!line.empty()) line += ' ';
    line += a;
  }
  return line;
}

// ---- Reading ------------------------------------------------------------------------------------

int LineInteger(const char* text) {
  if (!text) return 0;
  long v = std::strtol(text, nullptr, 10);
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
  return text ? std::string(text) : std::string();
}

PseudoLadValues JobLine::pseudoLad() const {
  PseudoLadValues v;
  v.factor = integer(2);
  v.reduction = integer(3);
  v.edgeSmoothing = real(4);
  v.edgeSharpening = real(5);
  v.huberMin = real(6);
  v.huberMax = real(7);
  v.p8 = real(8);
  v.p9 = real(9);
  v.p10 = real(10);
  v.p11 = real(11);
  v.exponentMin = real(12);
  v.exponentMax = real(13);
  v.innerIterations = integer(14);
  v.outerIterations = integer(15);
  v.tensorSigma = real(16);
  v.cheapTrick = real(17);
  v.colourOption = integer(18);
  v.method = integer(19);
  v.keepEdgeMask = flag(20);
  v.edgeThreshold = real(21);
  v.threads = integer(22);
  return v;
}

HysteresisLevelValues JobLine::hysteresisLevel() const {
  HysteresisLevelValues v;
  v.tolerance = real(2);
  v.refineIterations = integer(3);
  v.passes = integer(4);
  v.colourMode = flag(5);
  v.conditional = flag(6);
  v.marginCap = integer(7);
  v.variant = integer(8);
  v.outputName = name(9);
  v.completion = flag(10);
  return v;
}

FarbmanLevelValues JobLine::farbmanLevel() const {
  FarbmanLevelValues v;
  v.lineIterations = integer(2);
  v.solverIterations = integer(3);
  v.lambda = real(4);
  v.alpha = real(5);
  v.epsilon = real(6);
  v.conditional = flag(7);
  v.singleWeightMap = flag(8);
  v.solverSwitch = flag(9);
  v.useTeam = flag(10);
  v.outputName = name(11);
  v.completion = flag(12);
  return v;
}

TrainingValues JobLine::training() const {
  TrainingValues v;
  v.iters = integer(2);
  v.nu0 = real(3);
  v.nuf = real(4);
  v.CostSelection = integer(5);
  v.Alternate = integer(6);
  v.Clip = real(7);
  v.Momentum = real(8);
  v.threads = integer(9);
  v.SoundNotification = flag(10);
  return v;
}

NetEnlargementValues JobLine::netEnlargement() const {
  NetEnlargementValues v;
  v.Average = flag(2);
  v.Threads = integer(3);
  v.Shortcut = flag(4);
  return v;
}

TrainingDataValues JobLine::trainingData() const {
  TrainingDataValues v;
  v.index = integer(2);
  v.count = integer(3);
  v.Nin = integer(4);
  v.Ny = integer(5);
  v.ShrinkOrder = integer(6);
  return v;
}
