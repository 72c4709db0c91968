// Viqworker's command line: the input split at blanks and line ends into the arguments after
// the program path, then every record read from it and its values checked.
#include <cstdint>
#include <string>
#include <vector>

#include "worker/joblines.h"

volatile unsigned fuzzSink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"Viqworker"};
  std::string current;
  for (std::size_t i = 0; i < size; i++) {
    const char c = static_cast<char>(data[i]);
    if (c == ' ' || c == '\n' || c == '\0') {
      if (!current.empty()) args.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) args.push_back(current);
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  const JobLine line(static_cast<int>(argv.size()), argv.data());
  unsigned sum = static_cast<unsigned>(line.mode()) + static_cast<unsigned>(line.unusableValue());
  sum += static_cast<unsigned>(line.pseudoLad().factor) + static_cast<unsigned>(line.hysteresisLevel().passes) +
         static_cast<unsigned>(line.farbmanLevel().useTeam) + static_cast<unsigned>(line.training().iters) +
         static_cast<unsigned>(line.netEnlargement().Threads) + static_cast<unsigned>(line.trainingData().Ny);
  // What the sender would make of the values read back.
  const std::string text = JobLineText(JobArguments(line.mode(), line.pseudoLad()));
  sum += static_cast<unsigned>(text.size()) + static_cast<unsigned>(IsPlainFileName(line.name(2)));
  fuzzSink = sum;
  return 0;
}
