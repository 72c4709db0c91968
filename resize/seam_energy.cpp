// Seam energy and seam search: the six energy formulas, their local update after a seam has
// been removed, and the dynamic-programming search of the cheapest vertical and horizontal
// seam. Pixels of the current (carved) image are reached through the index table; energies are
// kept at the pixels' places in the uncarved planes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "image/layer.h"
#include "numeric/containers.h"
#include "numeric/resample.h"

namespace {

// The energy of the pixel at row r, column c of a W x H image whose plane values are read by
// at(plane, row, column); neighbours beyond the edges are mirrored without repeating the edge.
template <class At>
float energyAt(const At& at, int r, int c, int W, int H, int formula) {
  const int up = MirrorIndex(r + 1, H), down = MirrorIndex(r - 1, H);
  const int right = MirrorIndex(c + 1, W), left = MirrorIndex(c - 1, W);
  auto absoluteDifferences = [&](int p) {
    return std::fabs(static_cast<double>(at(p, up, c)) - at(p, down, c)) +
           std::fabs(static_cast<double>(at(p, r, right)) - at(p, r, left));
  };
  auto squares = [&](int p) {
    const double x = at(p, r, c);
    auto d2 = [&](int rr, int cc) {
      const double d = x - at(p, rr, cc);
      return d * d;
    };
    const double edges = d2(up, c) + d2(down, c) + d2(r, right) + d2(r, left);
    const double diagonals = d2(up, right) + d2(up, left) + d2(down, right) + d2(down, left);
    return edges + 0.5 * diagonals;
  };
  switch (formula) {
    case 0:
      return static_cast<float>(absoluteDifferences(0));
    case 1:
      return static_cast<float>((absoluteDifferences(0) + absoluteDifferences(1) + absoluteDifferences(2)) *
                                (1.0 / 3.0));
    case 2:
      return static_cast<float>(std::sqrt(squares(0)));
    case 3:
      return static_cast<float>(std::sqrt((squares(0) + squares(1) + squares(2)) * (1.0 / 3.0)));
    case 4:
      return static_cast<float>(squares(0));
    case 5:
      return static_cast<float>((squares(0) + squares(1) + squares(2)) * (1.0 / 3.0));
    default:
      return 0;
  }
}

bool inRegion(const bitmask& region, int index) {
  return region.words != 0 && index < region.count && ((region.bits[index >> 5] >> (index & 31)) & 1u);
}

}  // namespace

const layer& layer::seamEnergy(matrix& E, int formula) const {
  E.dim(width, height);
  E.zero();
  if (formula < 0 || formula > 5 || count == 0 || channels < 3) return *this;
  const float* p[3] = {planes[0].x, planes[1].x, planes[2].x};
  const int W = width;
  auto at = [&](int plane, int r, int c) { return p[plane][static_cast<long long>(r) * W + c]; };
  for (int r = 0; r < height; r++)
    for (int c = 0; c < width; c++) E.z[r][c] = energyAt(at, r, c, width, height, formula);
  return *this;
}

namespace {

// The energy of the two pixels before and the two after a removed seam's place along every row
// (vertical seam) or column, recomputed with the current neighbours.
void updateAroundSeam(const layer& l, matrix& E, const intvectorarray& T, const intvector& seam,
                      const bitmask& region, int W, int H, int formula, bool vertical) {
  if (formula < 0 || formula > 5 || W < 1 || H < 1) return;
  const float* p[3] = {l.planes[0].x, l.planes[1].x, l.planes[2].x};
  auto at = [&](int plane, int r, int c) { return p[plane][T[r][c]]; };
  const int lines = vertical ? H : W, across = vertical ? W : H;
  for (int a = 0; a < lines; a++) {
    const int s = seam[a];
    const int lo = std::clamp(s - 2, 0, across - 1), hi = std::clamp(s + 1, 0, across - 1);
    for (int b = lo; b <= hi; b++) {
      const int r = vertical ? a : b, c = vertical ? b : a;
      const int index = T[r][c];
      if (!inRegion(region, index)) E.x[index] = energyAt(at, r, c, W, H, formula);
    }
  }
}

}  // namespace

const layer& layer::updateSeamEnergyColumns(matrix& E, const intvectorarray& T, const intvector& seam,
                                            const bitmask& region, int W, int H, int formula) const {
  updateAroundSeam(*this, E, T, seam, region, W, H, formula, true);
  return *this;
}

const layer& layer::updateSeamEnergyRows(matrix& E, const intvectorarray& T, const intvector& seam,
                                         const bitmask& region, int W, int H, int formula) const {
  updateAroundSeam(*this, E, T, seam, region, W, H, formula, false);
  return *this;
}

// The cumulative costs are summed in double, one row (column) at a time; the back pointers keep
// the step to the predecessor of every current pixel.
const matrix& matrix::findVerticalSeam(intvector& seam, const intvectorarray& T, int W, int H) const {
  seam.resize(H);
  if (W < 1 || H < 1) return *this;
  std::vector<double> previous(static_cast<std::size_t>(W)), current(static_cast<std::size_t>(W));
  std::vector<std::int8_t> back(static_cast<std::size_t>(W) * H);
  for (int c = 0; c < W; c++) previous[c] = x[T[0][c]];
  for (int r = 1; r < H; r++) {
    const int* t = T[r].data;
    std::int8_t* b = back.data() + static_cast<std::size_t>(r) * W;
    for (int c = 0; c < W; c++) {
      // Ties prefer straight up, then up-left, then up-right.
      double best = previous[c];
      std::int8_t step = 0;
      if (c >= 1 && previous[c - 1] < best) best = previous[c - 1], step = -1;
      if (c + 1 < W && previous[c + 1] < best) best = previous[c + 1], step = 1;
      current[c] = x[t[c]] + best;
      b[c] = step;
    }
    previous.swap(current);
  }
  int column = 0;
  for (int c = 1; c < W; c++)
    if (previous[c] < previous[column]) column = c;
  seam[H - 1] = column;
  for (int r = H - 2; r >= 0; r--)
    seam[r] = seam[r + 1] + back[static_cast<std::size_t>(r + 1) * W + seam[r + 1]];
  return *this;
}

const matrix& matrix::findHorizontalSeam(intvector& seam, const intvectorarray& T, int W, int H) const {
  seam.resize(W);
  if (W < 1 || H < 1) return *this;
  std::vector<double> previous(static_cast<std::size_t>(H)), current(static_cast<std::size_t>(H));
  std::vector<std::int8_t> back(static_cast<std::size_t>(W) * H);
  for (int r = 0; r < H; r++) previous[r] = x[T[r][0]];
  for (int c = 1; c < W; c++) {
    std::int8_t* b = back.data() + static_cast<std::size_t>(c) * H;
    for (int r = 0; r < H; r++) {
      double best = previous[r];
      std::int8_t step = 0;
      if (r >= 1 && previous[r - 1] < best) best = previous[r - 1], step = -1;
      if (r + 1 < H && previous[r + 1] < best) best = previous[r + 1], step = 1;
      current[r] = x[T[r][c]] + best;
      b[r] = step;
    }
    previous.swap(current);
  }
  int row = 0;
  for (int r = 1; r < H; r++)
    if (previous[r] < previous[row]) row = r;
  seam[W - 1] = row;
  for (int c = W - 2; c >= 0; c--)
    seam[c] = seam[c + 1] + back[static_cast<std::size_t>(c + 1) * H + seam[c + 1]];
  return *this;
}
