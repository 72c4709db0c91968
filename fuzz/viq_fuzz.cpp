// Program files (*.VIQ): the record and every step that a replay reads from it.
#include <memory>

#include "app/settings/program.h"
#include "fuzz/fuzz_input.h"

volatile std::size_t fuzzSink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = WriteFuzzInput(data, size);
  auto record = std::make_unique<program>();
  if (record->readFile(path)) return 0;
  std::size_t sum = 0;
  unsigned char bytes[64];
  for (int k = 0; k < record->steps(); k++) {
    sum += record->stepName(k).size();
    progstep s = record->step(k);
    (void)s;
    record->replayBytes(k, 0, bytes, sizeof bytes);
  }
  fuzzSink = sum;
  return 0;
}
