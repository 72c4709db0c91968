// The save of a 4000 x 3000 picture over an existing file, through the one save helper: an
// uncompressed 16-bit TIFF (written by name by libtiff) and the program's own FDIB (a stream).
// The undo copy of a 12000 x 8000 picture beside a plain write of the same bytes.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// The undo copy (backup1.fdib, 1.15 GB) as the operations take it, and the same bytes written
// plainly (fopen, fwrite, fclose) in the same round, the two taking turns at going first. The
// time is the undo copy's; "copy_s" and "plain_s" are the median undo copy and plain write,
// "vs_plain" the median of the rounds' ratios (undo copy / plain write). Argument 0: the copy as
// a scratch file; 1: as a lasting file, synced to disk (how undo copies were written before).
// One round first, untimed: the first gigabyte of page cache the process takes can cost seconds
// of reclaim.
void BM_UndoCopy12000x8000(benchmark::State& state) {
  ScratchFolder folder;
  layer l(12000, 8000, 16 | 7);
  for (int c = 0; c < 3; c++) l.planes[c].fill(40.0f * (c + 1));
  const platform::Durability durability =
      state.range(0) ? platform::Durability::lasting : platform::Durability::scratch;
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
  auto copy = [&] {
    if (l.writeFdib("backup1.fdib", true, durability)) state.SkipWithError("the undo copy failed");
  };
  // Each write starts as the undo copy does (its name rotated away) with nothing left to write
  // back: removing a file whose pages are still being written back, or writing while the last
  // round's gigabytes are, would time the disk's backlog instead.
  auto settle = [&] {
    std::remove(plain.c_str());
    std::remove((folder.path + "backup1.fdib").c_str());
    ::sync();
  };
  settle();
  writePlain();
  settle();
  copy();
  std::vector<double> copies, plains, ratios;
  bool plainFirst = true;
  for (auto _ : state) {
    double copied = 0, written = 0;
    for (int turn = 0; turn < 2; turn++) {
      settle();
      if ((turn == 0) == plainFirst) {
        written = secondsOf(writePlain);
      } else {
        copied = secondsOf(copy);
      }
    }
    plainFirst = !plainFirst;
    copies.push_back(copied);
    plains.push_back(written);
    ratios.push_back(written > 0 ? copied / written : 0);
    state.SetIterationTime(copied);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  };
  state.counters["copy_s"] = median(copies);
  state.counters["plain_s"] = median(plains);
  state.counters["vs_plain"] = median(ratios);
}
BENCHMARK(BM_UndoCopy12000x8000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

}  // namespace
