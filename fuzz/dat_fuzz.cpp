/*
 * Runs the input through the training set's header reader, its full read and its shuffled read,
 * each in its own try so that one rejection does not skip the next.
 */
#include "fuzz/fuzz_input.h"
#include "resize/trainingset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = WriteFuzzInput(data, size);
  try {
    int N = 0, Nin = 0, Ny = 0;
    ReadTrainingSetHeader(N, Nin, Ny, path, true);
  } catch (const char*) {
  }
  trainingset set;
  try {
    set.read(path, true);
  } catch (const char*) {
  }
  // Uses the same set again, so this read starts from whatever the previous one left, even if that
  // one threw.
  try {
    set.readShuffled(path, true);
  } catch (const char*) {
  }
  return 0;
}
