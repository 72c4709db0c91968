// The save of a 4000 x 3000 picture over an existing file, through the one save helper: an
// uncompressed 16-bit TIFF (written by name by libtiff) and the program's own FDIB (a stream).

#include <benchmark/benchmark.h>

#include <string>

#include "bench/scratch_folder.h"
#include "image/imagefiles.h"
#include "image/layer.h"

namespace {

layer picture() {
  layer l(4000, 3000, 16 | 7);
  for (int c = 0; c < 3; c++) l.planes[c].fill(40.0f * (c + 1));
  return l;
}

void BM_SaveTiff(benchmark::State& state) {
  ScratchFolder folder;
  const layer l = picture();
  const std::string path = folder.path + "out.tif";
  WriteTiffImage(l, path, 16);
  for (auto _ : state) benchmark::DoNotOptimize(WriteTiffImage(l, path, 16));
}
BENCHMARK(BM_SaveTiff)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveFdib(benchmark::State& state) {
  ScratchFolder folder;
  const layer l = picture();
  l.writeFdib("out.fdib", true);
  for (auto _ : state) benchmark::DoNotOptimize(l.writeFdib("out.fdib", true));
}
BENCHMARK(BM_SaveFdib)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
