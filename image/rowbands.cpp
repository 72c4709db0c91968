#include "image/rowbands.h"

#include <algorithm>

#include "numeric/parallel_rows.h"

namespace {

// Bytes of packed rows in one band: enough rows for every thread to take a share, few enough
// to stay beside the caches' size.
constexpr std::size_t kBandBytes = std::size_t{16} << 20;

}  // namespace

RowBands::RowBands(int rows, std::size_t rowBytes)
    : rows_(std::max(rows, 0)),
      bandRows_(static_cast<int>(std::clamp<std::size_t>(kBandBytes / std::max<std::size_t>(rowBytes, 1), 1,
                                                        static_cast<std::size_t>(std::max(rows_, 1))))),
      rowBytes_(rowBytes),
      buffer_(new std::uint8_t[static_cast<std::size_t>(bandRows_) * rowBytes]) {}

int RowBands::pack(int first, double workPerRow, const PackRow& pack) {
  const int n = std::clamp(rows_ - first, 0, bandRows_);
  ParallelRows(0, n, workPerRow, [&](long i0, long i1) {
    for (long i = i0; i < i1; i++)
      pack(first + static_cast<int>(i), row(static_cast<int>(i)));
  });
  return n;
}

bool RowBands::writeAll(double workPerRow, const PackRow& pack,
                        const std::function<bool(int, std::uint8_t*)>& write) {
  for (int first = 0; first < rows_;) {
    const int n = this->pack(first, workPerRow, pack);
    for (int i = 0; i < n; i++)
      if (!write(first + i, row(i))) return false;
    first += n;
  }
  return true;
}
