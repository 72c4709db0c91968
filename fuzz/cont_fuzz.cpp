#include "filters/contourlet.h"
#include "fuzz/fuzz_input.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"

// The .cont readers: the set reader, the collapsed read into a plane, the merge into an
// accumulator (the input as accumulator and as incoming file against a copy of itself) and the
// three-file merge chosen by one plane.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = WriteFuzzInput(data, size);
  try {
    matrixarray2 set;
    set.readCont(path);
  } catch (const char*) {
  }
  try {
    matrix plane(5, 4);
    plane.zero();
    for (unsigned kind : {0u, 3u}) plane.readContCollapsed(path, 0.5f, kind);
  } catch (const char*) {
  }
  const std::string copy = path + ".copy";
  WriteFuzzFile(copy, data, size);
  try {
    MergeContMax(copy, path);
  } catch (const char*) {
  }
  const std::string second = path + ".second";
  WriteFuzzFile(second, data, size);
  try {
    MergeContMaxRgb(copy, second, path, path, second, copy);
  } catch (const char*) {
  }
  return 0;
}
