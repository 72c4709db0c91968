#include <string>

#include "fuzz/fuzz_input.h"
#include "numeric/matrix2.h"
#include "resize/neuralnet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = WriteFuzzInput(data, size);
  neuralnet net;
  try {
    net.readNet(path, true);
  } catch (const char*) {
    return 0;
  }
  std::string text;
  net.describe(text);
  // A net that was read runs a forward pass on an input of its own size.
  if (net.Nin > 0 && net.Nin <= 4096 && net.outputCount() > 0) {
    matrix x(net.Nin, 1), y(net.outputCount(), 1);
    x.zero();
    net.forward(x).getOutput(y);
  }
  return 0;
}
