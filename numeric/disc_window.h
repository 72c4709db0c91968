#pragma once
// The values under a disc window, kept sorted while the window slides along a row.
//
// The disc of radius r (the cells within r + 0.5 of the centre, as bytematrix::makeDisk) is a
// stack of 2r + 1 centred runs. Moving the centre one column to the right drops the first cell
// of every run and adds the cell behind its last, so the sorted values are updated with 2r + 1
// removals and insertions in one merge pass instead of a new sort per pixel.
//
// Values are held as 32-bit keys whose unsigned order is the order of the floats, so equal
// values are matched exactly when they leave the window.

#include <cstdint>
#include <vector>

class bitmask;
class matrix;

// A disc of radius r as 2r + 1 centred runs (cells within r + 0.5 of the centre, as
// bytematrix::makeDisk): row j (dy = j - r) spans dx = -half[j] .. half[j].
struct DiscRuns {
  int r = 0;
  int cells = 0;
  std::vector<int> half;
  explicit DiscRuns(int radius);
};

class SortedDiscWindow {
 public:
  explicit SortedDiscWindow(int radius);

  int radius() const { return r_; }
  const DiscRuns& disc() const { return disc_; }
  // The number of cells of the disc.
  int cells() const { return static_cast<int>(sorted_.size()); }
  // Half-width of the run of disc row j (0 .. 2r): the row spans columns -w .. +w.
  int halfWidth(int j) const { return disc_.half[static_cast<std::size_t>(j)]; }

  // Loads the window centred at (cx, cy) of the padded plane P (P holds the plane with an
  // r-wide border, so the centre of pixel (x, y) is (x + r, y + r)).
  void load(const matrix& P, int cx, int cy);
  // Moves the loaded window one column to the right.
  void slideRight(const matrix& P);

  // The sorted values, smallest first, decoded into `out` (cells() floats).
  void values(float* out) const;
  // The k-th smallest value (k from 0).
  float nth(int k) const { return decode(sorted_[static_cast<std::size_t>(k)]); }
  float median() const;

  // A statistic of the sorted values: stat(sorted values, count).
  template <class Stat>
  float statistic(Stat stat) {
    values(scratch_.data());
    return stat(scratch_.data(), cells());
  }

  static std::uint32_t encode(float v);
  static float decode(std::uint32_t k);

 private:
  int r_;
  int cx_ = 0, cy_ = 0;
  DiscRuns disc_;
  std::vector<std::uint32_t> sorted_, merged_, leaving_, entering_;
  std::vector<float> scratch_;
};

// A statistic of n >= 1 values sorted ascending.
using SortedStatistic = float (*)(const float* sorted, int n);

// The frame of the disc filters (the disc median, the weighted majority): every pixel (every
// pixel whose mask bit is set) becomes the statistic of the values under the disc of radius r
// centred on it, read from a half-sample mirrored copy of the plane made before any change.
// With a mask and insideOnly, only the cells inside the plane whose bit is set contribute (the
// centre always does). Steps the progress once per row (Ctrl+Break throws the cancel value).
void FilterDisc(matrix& plane, int r, const bitmask* mask, bool insideOnly, SortedStatistic stat);
