#pragma once
// The rows of an image file packed on all threads, a band at a time.
//
// A writer turns the float planes into file rows (8- or 16-bit integers or floats, through the
// layer's conversion to RGB) and hands the rows in order to the file's encoder. Packing a row
// needs no other row: the rows of a band are packed into one buffer on all threads
// (ParallelRows), then written one by one on the calling thread, which keeps the file's order
// and its encoder. A band holds a few MiB, little beside the planes it comes from.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class RowBands {
 public:
  // pack(r, out): file row r into the rowBytes bytes at out.
  using PackRow = std::function<void(int, std::uint8_t*)>;

  // A file of `rows` rows of rowBytes bytes each.
  RowBands(int rows, std::size_t rowBytes);

  // Packs the band that begins at file row `first` (pack on all threads, a row costing about
  // workPerRow) and returns its number of rows.
  int pack(int first, double workPerRow, const PackRow& pack);
  // Row i of the band packed last.
  std::uint8_t* row(int i) { return buffer_.get() + static_cast<std::size_t>(i) * rowBytes_; }

  // Every row in file order: each band packed, then write(r, bytes) for its rows on the calling
  // thread. Stops at the first write that returns false, and returns false then.
  bool writeAll(double workPerRow, const PackRow& pack, const std::function<bool(int, std::uint8_t*)>& write);

 private:
  int rows_;
  int bandRows_;
  std::size_t rowBytes_;
  std::unique_ptr<std::uint8_t[]> buffer_;  // not zeroed: the packers touch its pages first
};
