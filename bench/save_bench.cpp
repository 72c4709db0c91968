// The save of a 4000 x 3000 picture over an existing file, through the one save helper: an
// uncompressed 16-bit TIFF (written by name by libtiff) and the program's own FDIB (a stream).
// The undo copy of a 12000 x 8000 picture beside a plain write of the same bytes.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <string>

#include "bench/scratch_folder.h"
#include "image/imagefiles.h"
#include "image/layer.h"
#include "platform/core/files.h"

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

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The undo copy (backup1.fdib, 1.15 GB) as the operations take it, and as the same bytes written
// plainly (fopen, fwrite, fclose over the file of the last round) in the same round: the time is
// the undo copy's, "plain_s" the plain write's, "vs_plain" the ratio of the two sums. Argument 0:
// the copy as a scratch file; 1: as a lasting file, synced to disk (how undo copies were written
// before).
void BM_UndoCopy12000x8000(benchmark::State& state) {
  ScratchFolder folder;
  layer l(12000, 8000, 16 | 7);
  for (int c = 0; c < 3; c++) l.planes[c].fill(40.0f * (c + 1));
  const platform::Durability durability = state.range(0) ? platform::Durability::lasting : platform::Durability::scratch;
  const std::string plain = folder.path + "plain.fdib";
  auto writePlain = [&] {
    std::FILE* f = std::fopen(plain.c_str(), "wb");
    const std::int32_t header[4] = {l.width, l.height, static_cast<std::int32_t>(l.flags), 0};
    bool ok = f && std::fwrite(header, sizeof header, 1, f) == 1;
    for (int c = 0; ok && c < 3; c++)
      ok = std::fwrite(l.planes[c].x, sizeof(float), static_cast<std::size_t>(l.count), f) ==
           static_cast<std::size_t>(l.count);
    if (f) std::fclose(f);
    if (!ok) state.SkipWithError("the plain write failed");
  };
  double copies = 0, plains = 0;
  for (auto _ : state) {
    plains += secondsOf(writePlain);
    const double copy = secondsOf([&] {
      if (l.writeFdib("backup1.fdib", true, durability)) state.SkipWithError("the undo copy failed");
    });
    copies += copy;
    state.SetIterationTime(copy);
  }
  state.counters["plain_s"] = benchmark::Counter(plains, benchmark::Counter::kAvgIterations);
  state.counters["vs_plain"] = plains > 0 ? copies / plains : 0;
}
BENCHMARK(BM_UndoCopy12000x8000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
