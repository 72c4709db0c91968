// Isophote smoothing: every interior pixel moves by a step of the curvature of the level line
// through it, read from the plane as it was at the start of the iteration. The same flow on a
// 0/1 picture smooths the outline of a mask.

#include <cstdlib>

#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/matrix2.h"
#include "numeric/parallel_rows.h"

namespace {

// One row of an iteration: out[x] for x = 1..m-2 from the old rows below (a), at (b) and above
// (c) the pixel. Single precision throughout; 0.01 keeps flat regions from dividing by zero.
// The loop has no tests, so that the compiler runs it four pixels at a time.
template <bool Diagonal>
void IsophoteRow(const float* a, const float* b, const float* c, float* out, int m, float step) {
  for (int x = 1; x < m - 1; x++) {
    const float I = b[x];
    float Ix, Iy, Ixx, Iyy, Ixy;
    if (Diagonal) {
      // The axis formula on the grid turned by 45 degrees: u = (1, 1), v = (-1, 1).
      Ix = (c[x + 1] - a[x - 1]) * 0.5f;
      Iy = (c[x - 1] - a[x + 1]) * 0.5f;
      Ixx = c[x + 1] + a[x - 1] - 2 * I;
      Iyy = c[x - 1] + a[x + 1] - 2 * I;
      Ixy = a[x] + c[x] - b[x - 1] - b[x + 1];
    } else {
      Ix = (b[x + 1] - b[x - 1]) * 0.5f;
      Iy = (c[x] - a[x]) * 0.5f;
      Ixx = b[x + 1] + b[x - 1] - 2 * I;
      Iyy = c[x] + a[x] - 2 * I;
      Ixy = (a[x - 1] + c[x + 1] - c[x - 1] - a[x + 1]) * 0.25f;
    }
    const float num = Iyy * Ix * Ix - 2 * Ixy * Ix * Iy + Ixx * Iy * Iy;
    const float den = Ix * Ix + Iy * Iy + 0.01f;
    out[x] = I + step * num / den;
  }
}

}  // namespace

matrix& matrix::isophoteSmooth(int iterations, float step, int c, int d, int e, const bitmask* selection) {
  if (iterations <= 0 || m < 3 || n < 3) return *this;
  const bool active = e >= -1 && e <= 1;
  // The first fixed column of the grid (x >= 1 with x - d a multiple of c), and its spacing.
  const int spacing = std::abs(c);
  int firstGridColumn = 0;
  if (spacing) {
    firstGridColumn = ((d % spacing) + spacing) % spacing;
    if (firstGridColumn < 1) firstGridColumn += spacing;
  }
  // Every row of an iteration reads the rows of the plane as they were before it, from a copy:
  // rows are then independent and run on all threads.
  matrix old;
  for (int it = 0; it < iterations; it++) {
    const bool diagonal = e == -1 || (e == 0 && it % 2 == 0);
    old = *this;
    ParallelRows(
        1, n - 1, 30.0 * m,
        [&](long y0, long y1) {
          for (int y = static_cast<int>(y0); y < y1; y++) {
            const float* here = old.z[y];
            const bool rowSelected = !selection || selection->countRect(1, y, m - 1, y + 1) > 0;
            if (!active || !rowSelected) continue;
            if (diagonal)
              IsophoteRow<true>(old.z[y - 1], here, old.z[y + 1], z[y], m, step);
            else
              IsophoteRow<false>(old.z[y - 1], here, old.z[y + 1], z[y], m, step);
            // Unselected and fixed pixels take back their old values.
            if (selection)
              for (int x = 1; x < m - 1; x++)
                if (!selection->get(x, y)) z[y][x] = here[x];
            if (spacing && (y - d) % spacing == 0)
              for (int x = firstGridColumn; x < m - 1; x += spacing) z[y][x] = here[x];
          }
        },
        true);
  }
  return *this;
}

layer& layer::isophoteSmooth(int iterations, float step, int c, int d, int e, bitmask* sel, bool cond) {
  forEachChannel(sel, cond, [&](matrix& p, int, const bitmask* s) { p.isophoteSmooth(iterations, step, c, d, e, s); });
  return *this;
}

bitmask& bitmask::smooth(int iterations) {
  if (count == 0 || words == 0) return *this;
  matrix P(width, height);
  for (int i = 0; i < count; i++) P.x[i] = (bits[i >> 5] >> (i & 31)) & 1u ? 1.0f : 0.0f;
  bitmask grown(*this);
  grown.grow(1);
  P.isophoteSmooth(iterations, 0.2f, 0, 0, -1, &grown);
  for (int i = 0; i < count; i++) setAt(i, P.x[i] > 0.5f);
  return *this;
}
