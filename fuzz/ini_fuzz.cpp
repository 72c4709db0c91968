// viq.ini: the settings record read raw, then what start-up and the recent-operation list make
// of its values.
#include <memory>

#include "app/settings/settings.h"
#include "fuzz/fuzz_input.h"

volatile long fuzzSink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = WriteFuzzInput(data, size);
  auto record = std::make_unique<settings>();
  if (record->readFile(path)) return 0;
  if (!record->hasCurrentVersion()) record->resetToDefaults();
  const int n = record->recentCount();
  long sum = record->recentCurrent();
  for (int i = 0; i < n; i++) sum += record->recentAt(i);
  fuzzSink = sum;
  return 0;
}
