// The disc ("lens") blur, the gradient lens blur with a radius per pixel, the motion blur along
// a line and the periodic smoothing by a statistic over an offset list. Rows are independent
// and run on all threads.
//
// Every value is read from a mirror-extended copy of the plane, never from pixels already
// changed. The unmasked disc means come from running row sums of that copy, so a pixel costs
// two reads per disc row whatever the radius; only the paths that limit the neighbours to the
// selection test positions and mask bits per cell.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "filters/window.h"
#include "numeric/bitmask.h"
#include "numeric/matrix2.h"
#include "numeric/parallel_rows.h"
#include "numeric/resample.h"

namespace {

// Radii beyond the plane's size add nothing but memory: the mirrored copy is limited to that.
int limitRadius(int r, const matrix& plane) { return std::clamp(r, 0, std::max(plane.m, plane.n)); }

// Sum of the padded plane P (border k) over the disc D centred on pixel (x, y).
double discSum(RowPrefixSums& rows, const DiscRuns& D, int k, int x, int y) {
  double s = 0;
  for (int j = 0; j <= 2 * D.r; j++) {
    int w = D.half[static_cast<std::size_t>(j)];
    s += rows.sum(y + k + j - D.r, x + k - w, x + k + w + 1);
  }
  return s;
}

// Mean of the plane values at the disc cells around (x, y) that lie inside the plane and are
// selected (read from the padded copy P, border k); the centre always counts.
float discMeanInside(const matrix& P, int k, const DiscRuns& D, const bitmask& sel, int x, int y, int width,
                     int height) {
  double s = 0;
  int count = 0;
  for (int j = -D.r; j <= D.r; j++) {
    int yy = y + j;
    if (yy < 0 || yy >= height) continue;
    int w = D.half[static_cast<std::size_t>(j + D.r)];
    const float* row = P.z[yy + k] + k;
    for (int d = std::max(-w, -x); d <= std::min(w, width - 1 - x); d++) {
      if ((j != 0 || d != 0) && !sel.get(x + d, yy)) continue;
      s += row[x + d];
      count++;
    }
  }
  return static_cast<float>(s / count);
}

}  // namespace

matrix& matrix::lensBlur(int radius, const bitmask* selection, bool maskOnly) {
  if (mn == 0) return *this;
  const int r = limitRadius(radius, *this);
  if (r == 0) return *this;
  const DiscRuns D(r);
  matrix P;
  P.padMirrored(*this, r);
  if (selection && maskOnly) {
    ParallelRows(0, n, static_cast<double>(m) * D.cells, [&](long y0, long y1) {
      for (int y = static_cast<int>(y0); y < y1; y++)
        for (int i = 0; i < m; i++)
          if (selection->get(i, y)) z[y][i] = discMeanInside(P, r, D, *selection, i, y, m, n);
    });
    return *this;
  }
  ParallelRows(0, n, static_cast<double>(m) * (4 * r + 3), [&](long y0, long y1) {
    RowPrefixSums rows(P, 2 * r + 1);
    for (int y = static_cast<int>(y0); y < y1; y++)
      for (int i = 0; i < m; i++)
        if (!selection || selection->get(i, y)) z[y][i] = static_cast<float>(discSum(rows, D, r, i, y) / D.cells);
  });
  return *this;
}

float matrix::maxAbs() const {
  float a = 0;
  for (int i = 0; i < mn; i++) a = std::max(a, std::fabs(x[i]));
  return a;
}

matrix& matrix::gradientLensBlur(const matrix& radii, const bitmask* selection) {
  if (mn == 0 || radii.m != m || radii.n != n) return *this;
  const int k = limitRadius(static_cast<int>(radii.maxAbs() + 0.5f), *this);
  std::vector<DiscRuns> discs;
  for (int t = 0; t <= k; t++) discs.emplace_back(t);
  matrix P;
  P.padMirrored(*this, k);
  ParallelRows(0, n, static_cast<double>(m) * (4 * k + 3), [&](long y0, long y1) {
    RowPrefixSums rows(P, 2 * k + 1);
    for (int y = static_cast<int>(y0); y < y1; y++) {
      for (int i = 0; i < m; i++) {
        if (selection && !selection->get(i, y)) continue;
        int t = std::min(k, static_cast<int>(std::fabs(radii.z[y][i]) + 0.5f));
        const DiscRuns& D = discs[static_cast<std::size_t>(t)];
        z[y][i] = selection ? discMeanInside(P, k, D, *selection, i, y, m, n)
                            : static_cast<float>(discSum(rows, D, k, i, y) / D.cells);
      }
    }
  });
  return *this;
}

matrix& matrix::motionBlur(float length, float angle, const bitmask* selection, bool maskOnly) {
  if (mn == 0) return *this;
  bitmask M;
  const int c = M.makeLineKernel(length, angle);
  if (c == 0) return *this;
  // The offsets of the line's pixels from the centre.
  const int t = M.width / 2;
  std::vector<int> ox, oy;
  for (int j = 0; j < M.height; j++)
    for (int i = 0; i < M.width; i++)
      if (M.get(i, j)) {
        ox.push_back(i - t);
        oy.push_back(j - t);
      }
  matrix P;
  P.padMirrored(*this, t);
  const std::size_t cells = ox.size();
  ParallelRows(0, n, static_cast<double>(m) * static_cast<double>(cells), [&](long y0, long y1) {
    for (int y = static_cast<int>(y0); y < y1; y++) {
      for (int i = 0; i < m; i++) {
        if (selection && !selection->get(i, y)) continue;
        double s = 0;
        int count = 0;
        for (std::size_t q = 0; q < cells; q++) {
          int xx = i + ox[q], yy = y + oy[q];
          if (selection && maskOnly &&
              (xx < 0 || xx >= m || yy < 0 || yy >= n || !selection->get(xx, yy)))
            continue;
          s += P.z[yy + t][xx + t];
          count++;
        }
        // With maskOnly a pixel whose line meets no selected pixel keeps its value.
        if (count) z[y][i] = static_cast<float>(s / count);
      }
    }
  });
  return *this;
}

matrix& matrix::periodicSmooth(const int* dx, const int* dy, int count, Statistic statistic, int passes) {
  if (mn == 0 || count <= 0 || !statistic) return *this;
  matrix Q;
  for (int pass = 0; pass < passes; pass++) {
    Q = *this;
    ParallelRows(0, n, static_cast<double>(m) * count * 4, [&](long y0, long y1) {
      std::vector<float> v(static_cast<std::size_t>(count));
      for (int y = static_cast<int>(y0); y < y1; y++) {
        for (int i = 0; i < m; i++) {
          for (int k = 0; k < count; k++)
            v[static_cast<std::size_t>(k)] = Q.z[MirrorIndex(y + dy[k], n)][MirrorIndex(i + dx[k], m)];
          matrixview values(v.data(), count, 1);
          z[y][i] = statistic(values);
        }
      }
    });
  }
  return *this;
}
