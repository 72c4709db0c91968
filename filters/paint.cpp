// Paint tools: smudging along a stroke, and texture recording and synthesis by a linear
// predictor of each pixel from its window to the right and above.

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "numeric/random.h"
#include "numeric/resample.h"

// ---- Smudge -----------------------------------------------------------------------------------------------

matrix& matrix::smudge(float p, float t, int r, const pointarray& stroke, int count, const bitmask& selection) {
  if (count >= stroke.count || count <= 0 || mn == 0 || selection.words == 0) return *this;
  // Pixels outside the plane or the selection are never visited.
  const int w = std::min(m, selection.width), h = std::min(n, selection.height);
  int x0, x1, y0, y1;
  selection.extent(x0, x1, y0, y1);
  x1 = std::min(x1, w - 1);
  y1 = std::min(y1, h - 1);
  if (x1 < x0 || y1 < y0) return *this;
  const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
  std::vector<double> sums(static_cast<std::size_t>(bw) * bh, 0.0);
  std::vector<int> hits(sums.size(), 0);
  const double R2 = (r + 0.5) * (r + 0.5);
  const double e = t == 0 ? 0.0 : 1.0 / t;
  for (int dy = -r; dy <= r; dy++)
    for (int dx = -r; dx <= r; dx++) {
      const double q = static_cast<double>(dx) * dx + static_cast<double>(dy) * dy;
      if (q > R2) continue;
      const double k = e != 0 ? p * std::max(0.0, 1 - std::pow(q / R2, e)) : p;
      bool carried = false;
      double g = 0;
      for (int i = 0; i < count; i++) {
        const int px = stroke[i].x + dx, py = stroke[i].y + dy;
        if (px < 0 || py < 0 || px >= w || py >= h || !selection.get(px, py)) continue;
        const double value = z[py][px];
        g = carried ? (1 - k) * value + k * g : value;
        carried = true;
        const std::size_t b = static_cast<std::size_t>(py - y0) * bw + (px - x0);
        sums[b] += g;
        hits[b]++;
      }
    }
  // Selected pixels that no visit reached keep their values.
  for (int y = y0; y <= y1; y++)
    for (int x = x0; x <= x1; x++) {
      const std::size_t b = static_cast<std::size_t>(y - y0) * bw + (x - x0);
      if (hits[b] > 0 && selection.get(x, y)) z[y][x] = static_cast<float>(sums[b] / hits[b]);
    }
  return *this;
}

// ---- Texture model ----------------------------------------------------------------------------------------

// The window of pixel (x, y): nx x ny values from (x, y) to the right and up, row by row; the
// first is the pixel itself, the others the regressors.

const matrix& matrix::fitTextureModel(matrix& coefficients, matrix& residuals, int nx, int ny) const {
  const int d = nx * ny - 1;
  if (nx < 1 || ny < 1 || d < 1 || m - nx < 1 || n - ny < 1) {
    coefficients.clear();
    residuals.clear();
    return *this;
  }
  coefficients.dim(d, 1);
  coefficients.fill(static_cast<float>(1e-6 / d));
  residuals.dim(m - nx, n - ny);
  residuals.zero();
  // The factor starts at 1e-6 times the identity, so the fit is drawn, with a tiny weight,
  // towards equal coefficients 1/d.
  matrix factor(d, d);
  factor.zero();
  factor.setDiagonal(1e-6f);
  matrix row(d, 1);
  auto window = [&](int x, int y, float* regressors) {
    int k = 0;
    for (int j = 0; j < ny; j++)
      for (int i = 0; i < nx; i++)
        if (i || j) regressors[k++] = z[y + j][x + i];
  };
  for (int y = n - ny - 1; y >= 1; y--)
    for (int x = m - nx - 1; x >= 1; x--) {
      window(x, y, row.x);
      factor.givensAddRow(row, coefficients, z[y][x]);
    }
  // On a flat or nearly flat sample the regressors are almost equal and the fit is near singular:
  // its solution would be dominated by rounding and the synthesis, which feeds its predictions
  // back, would run away. Such a fit gets a ridge of 1e-3 times the largest pivot, again drawn
  // towards equal coefficients 1/d.
  float largest = 0, smallest = std::numeric_limits<float>::infinity();
  for (int i = 0; i < d; i++) {
    largest = std::max(largest, std::fabs(factor.z[i][i]));
    smallest = std::min(smallest, std::fabs(factor.z[i][i]));
  }
  const float ridge = 1e-3f * largest;
  if (!(smallest >= ridge)) {
    for (int i = 0; i < d; i++) {
      row.zero();
      row.x[i] = ridge;
      factor.givensAddRow(row, coefficients, ridge / static_cast<float>(d));
    }
  }
  coefficients.backSubstitute(factor);
  for (int y = n - ny - 1; y >= 1; y--)
    for (int x = m - nx - 1; x >= 1; x--) {
      window(x, y, row.x);
      residuals.z[y][x] = static_cast<float>(z[y][x] - DotProductFloat(coefficients, row));
    }
  return *this;
}

matrix& matrix::synthesizeTexture(const matrix& coefficients, const matrix& residuals, const bitmask* selection,
                                  int nx, int ny, float lo, float hi) {
  const int d = nx * ny - 1;
  if (nx < 1 || ny < 1 || d < 1 || coefficients.mn != d || residuals.mn == 0 || mn == 0) return *this;
  const int N = residuals.mn;
  matrix row(d, 1);
  for (int y = n - 1; y >= 1; y--)
    for (int x = m - 1; x >= 1; x--) {
      if (selection && (x >= selection->width || y >= selection->height || !selection->get(x, y))) continue;
      int k = 0;
      for (int j = 0; j < ny; j++) {
        const float* r = z[MirrorIndex(y + j, n)];
        for (int i = 0; i < nx; i++)
          if (i || j) row.x[k++] = r[MirrorIndex(x + i, m)];
      }
      const int pick = static_cast<int>(RandomUniform() * (N - 1));
      // Bounded, the prediction cannot run away on its own output.
      float v = static_cast<float>(DotProductFloat(coefficients, row) + residuals.x[pick]);
      if (!(v >= lo)) v = lo;
      if (v > hi) v = hi;
      z[y][x] = v;
    }
  return *this;
}

// ---- Layer drivers ----------------------------------------------------------------------------------------

layer& layer::smudge(float pressure, float taper, int radius, const pointarray& stroke, int n, bitmask* sel,
                     bool cond, int passes) {
  forEachChannel(sel, cond, [&](matrix& plane, int, const bitmask* s) {
    if (!s) return;
    for (int k = 0; k < passes; k++) plane.smudge(pressure, taper, radius, stroke, n, *s);
  });
  return *this;
}

layer& layer::recordTexture(matrix* texture, int x0, int y0, int w, int h, int nx, int ny) {
  const int xa = std::max(x0, 0), ya = std::max(y0, 0);
  const int xb = std::min(x0 + w, width), yb = std::min(y0 + h, height);
  for (int c = 0; c < 3; c++) {
    matrix sample(std::max(xb - xa, 0), std::max(yb - ya, 0));
    for (int y = 0; y < sample.n; y++) std::copy(planes[c].z[ya + y] + xa, planes[c].z[ya + y] + xb, sample.z[y]);
    sample.fitTextureModel(texture[2 * c], texture[2 * c + 1], nx, ny);
    matrix& range = texture[6 + c];
    if (texture[2 * c].empty()) {
      range.clear();
      continue;
    }
    range.dim(2, 1);
    range.x[0] = range.x[1] = sample.x[0];
    for (int i = 1; i < sample.mn; i++) {
      range.x[0] = std::min(range.x[0], sample.x[i]);
      range.x[1] = std::max(range.x[1], sample.x[i]);
    }
  }
  return *this;
}

layer& layer::textureInpaint(const matrix* texture, int nx, int ny, bitmask* sel, bool cond) {
  for (int k = 0; k < kTextureMatrices; k++)
    if (texture[k].empty()) return *this;
  const bitmask* s = channelSelection(sel, cond);
  for (int c = 0; c < std::min(channels, 3); c++)
    if (channelProcessed(c, cond)) planes[c].synthesizeTexture(texture[2 * c], texture[2 * c + 1], s, nx, ny, texture[6 + c].x[0],
                                    texture[6 + c].x[1]);
  return *this;
}
