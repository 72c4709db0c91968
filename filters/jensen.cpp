// Jensen edge enhancement. Around every pixel of the edge mask the guide plane's t x t window
// (t = 2d - 1) is correlated with four circular-harmonic kernels; their responses give the
// direction and offset of a straight edge. When the split along that line explains the window
// (the within-side sum of squares at most a^2 times the total), every masked pixel of the d x d
// block around the centre receives 1/d^2 of a blend of the two sides' values in each of the
// three planes. Contributions and their counts are gathered over the work area first and written
// back at the end, so every centre reads the planes as they were before the pass.

#include "filters/jensen.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/layer.h"
#include "numeric/parallel_rows.h"
#include "numeric/progress.h"

// ---- bytevectorarray ------------------------------------------------------------------------------

bytevectorarray& bytevectorarray::allocate(int n) {
  newItems(n);
  return *this;
}

bytevectorarray& bytevectorarray::resize(int bytes, int n) {
  if (count == n && items && items[0].count == bytes) return *this;
  newItems(n);
  for (int i = 0; i < n; i++) items[i].resize(bytes);
  return *this;
}

bytevectorarray& bytevectorarray::zero() {
  for (int i = 0; i < count; i++) std::fill(items[i].data, items[i].data + items[i].count, std::uint8_t{0});
  return *this;
}

// ---- The edge model -------------------------------------------------------------------------------

matrix& matrix::jensenKernel(int t, int type) {
  dim(t, t);
  zero();
  if (t <= 0) return *this;
  const float c = static_cast<float>(t - 1) / 2;
  double squares = 0;
  for (int i = 0; i < t; i++)
    for (int j = 0; j < t; j++) {
      const bool centre = i == c && j == c;
      double v = 0;
      if (type >= 1 && type <= 4 && !centre) {
        double phi = std::atan2(static_cast<double>(c - i), static_cast<double>(c - j));
        double h = type == 1 ? std::cos(phi) : type == 2 ? std::sin(phi) : type == 3 ? std::cos(2 * phi) : std::sin(2 * phi);
        v = h / 1.7724539;
      } else if (type == 0 && !centre) {
        v = 1 / std::sqrt(2 * M_PI);
      }
      z[i][j] = static_cast<float>(v);
      squares += static_cast<double>(z[i][j]) * z[i][j];
    }
  if (squares > 0)
    for (int k = 0; k < mn; k++) x[k] = static_cast<float>(x[k] / squares);
  return *this;
}

double JensenMeanRadius(int t) {
  if (t < 2) return 0;
  const float c = static_cast<float>(t - 1) / 2;
  double sum = 0;
  for (int i = 0; i < t; i++)
    for (int j = 0; j < t; j++) sum += std::hypot(static_cast<double>(i - c), static_cast<double>(j - c));
  return sum / (t % 2 ? t * t - 1.0 : static_cast<double>(t) * t);
}

double JensenEdgeOffset(double r, double theta, double S1, double S2, double S3, double S4) {
  return (std::cos(2 * theta) * S3 + std::sin(2 * theta) * S4) * r / (std::cos(theta) * S1 + std::sin(theta) * S2);
}

int JensenSide(double x, double y, double rho, double sin, double cos) { return y * sin + x * cos + rho >= 0 ? -1 : 1; }

void JensenBlendPixel(float& a1, float& a2, float& a3, int x, int y, double rho, double sin, double cos,
                      const float side1[3], const float side2[3], float k, float u) {
  const double v = y * sin + x * cos + rho;
  double own[3], other[3], wOwn, wOther;
  // The pixel's own side: side -1 (second values) for v >= 0, side 1 (first values) below.
  const float* mine = v >= 0 ? side2 : side1;
  const float* theirs = v >= 0 ? side1 : side2;
  for (int i = 0; i < 3; i++) {
    own[i] = mine[i];
    other[i] = theirs[i];
  }
  if (k != 0) {
    wOwn = u / (1 + std::exp(-k * std::fabs(v)));
    wOther = u - wOwn;
  } else if (v == 0) {
    wOwn = wOther = u / 2.0;
  } else {
    wOwn = u;
    wOther = 0;
  }
  a1 += static_cast<float>(wOther * other[0] + wOwn * own[0]);
  a2 += static_cast<float>(wOther * other[1] + wOwn * own[1]);
  a3 += static_cast<float>(wOther * other[2] + wOwn * own[2]);
}

// ---- The passes -----------------------------------------------------------------------------------

namespace {

bool IsLumaChromaSpace(unsigned flags) {
  const unsigned space = SpaceOf(flags);
  return space == kSpaceYcbcr || space == kSpaceYcbcr2 || space == kSpaceYuv;
}

constexpr const char* kNeedsLumaChroma = "Color space must be YCbCr, YCbCr2 or YUV!";

}  // namespace

layer& layer::jensenPass(float ratio, float edgeThreshold, float steepness, int d, int guide, bool robust,
                         bitmask* sel, bool useLayerMask, bool colourMode) {
  if (colourMode) {
    if (!IsLumaChromaSpace(flags)) {
      ShowMessage(kNeedsLumaChroma);
      return *this;
    }
    guide = 1;
  }
  // The counter of a pixel is one byte and counts up to d^2 contributions.
  if (d < 1 || d > 15 || count == 0 || channels < 3) return *this;
  // Plane roles: R1 the guide, R2 and R3 the others (a guide outside 1-3 counts as 1).
  static const int kRoles[3][3] = {{0, 1, 2}, {1, 0, 2}, {2, 1, 0}};
  const int* R = kRoles[guide == 2 || guide == 3 ? guide - 1 : 0];

  // The mask of the pass and its work area.
  bitmask* M = sel;
  if (useLayerMask && hasMask()) {
    if (sel) {
      sel->andWith(mask);
    } else {
      M = &mask;
    }
  }
  bitmask fresh;
  const bool hadMask = M != nullptr;
  if (!hadMask) M = &fresh;
  // The mask becomes the edge mask of the guide plane (within the old mask when there was one).
  // Every pixel the pass writes is set in it, so its bounding box is the work area: the box of
  // the old mask, or the whole image, or less.
  const matrix& G1 = planes[R[0]];
  M->fromRelativeGradient(G1, edgeThreshold, hadMask);
  if (M->width != width || M->height != height) return *this;
  int set, bx, by, bw, bh;
  M->boundingBox(set, bx, by, bw, bh);
  const int t = 2 * d - 1, G = t / 2, tt = t * t;
  if (set == 0) {
    // No centre: the rows are still counted.
    for (int y0 = G; y0 < height - G; y0++) StepProgress();
    return *this;
  }
  layer work(bw, bh, kSpaceRgb | 7);
  bytevectorarray counters;
  counters.resize(bw, bh).zero();

  matrix K[4];
  for (int k = 0; k < 4; k++) K[k].jensenKernel(t, k + 1);
  const double r = JensenMeanRadius(t);
  const float u = 1.0f / static_cast<float>(d * d);
  const double a2 = static_cast<double>(ratio) * ratio;

  // The fitted edge of one centre: whether it blends, and the line and the two sides' values.
  struct Centre {
    bool live = false;
    double rho = 0, sn = 0, cs = 0;
    float values[2][3] = {};
  };
  // Centres read only the planes: their fits are independent and run on all threads, a band of
  // rows at a time. Their blends overlap and add up, so they follow in raster order on this
  // thread, which keeps every sum in the order of a single thread.
  const int bandRows = std::max(1, std::min(64, (1 << 22) / std::max(1, width)));
  std::vector<Centre> centres;
  for (int band = G; band < height - G; band += bandRows) {
    const int bandEnd = std::min(height - G, band + bandRows);
    centres.assign(static_cast<std::size_t>(bandEnd - band) * static_cast<std::size_t>(width), Centre());
    ParallelRows(
        band, bandEnd, 8.0 * tt * width,
        [&](long r0, long r1) {
          std::vector<float> window(static_cast<std::size_t>(tt));
          std::vector<signed char> side(static_cast<std::size_t>(tt));
          matrix sideValues[2];  // robust mode: one channel's values of each side
          sideValues[0].dim(tt, 1);
          sideValues[1].dim(tt, 1);
          for (int y0 = static_cast<int>(r0); y0 < r1; y0++)
            for (int x0 = G; x0 < width - G; x0++) {
              if (!M->get(x0, y0)) continue;
              double S[4] = {0, 0, 0, 0};
              for (int i = 0; i < t; i++) {
                const float* row = G1.z[y0 - G + i] + x0 - G;
                for (int j = 0; j < t; j++) {
                  const float v = row[j];
                  window[static_cast<std::size_t>(i * t + j)] = v;
                  for (int k = 0; k < 4; k++) S[k] += static_cast<double>(v) * K[k].z[i][j];
                }
              }
              if (S[0] == 0 && S[1] == 0) continue;
              const double theta = std::atan2(S[1], S[0]);
              const double rho = JensenEdgeOffset(r, theta, S[0], S[1], S[2], S[3]);
              const double sn = std::sin(theta), cs = std::cos(theta);

              // Sides of the window pixels and the two sums of squares of the guide values.
              double total = 0, sums[2] = {0, 0};
              int counts[2] = {0, 0};
              for (int i = 0; i < t; i++)
                for (int j = 0; j < t; j++) {
                  const std::size_t at = static_cast<std::size_t>(i * t + j);
                  const int s = JensenSide(j - G, i - G, rho, sn, cs) == 1 ? 0 : 1;
                  side[at] = static_cast<signed char>(s);
                  total += window[at];
                  sums[s] += window[at];
                  counts[s]++;
                }
              const double mean = total / tt;
              const double sideMean[2] = {counts[0] ? sums[0] / counts[0] : 0, counts[1] ? sums[1] / counts[1] : 0};
              double ssTotal = 0, ssWithin = 0;
              for (int k = 0; k < tt; k++) {
                const double v = window[static_cast<std::size_t>(k)];
                ssTotal += (v - mean) * (v - mean);
                const double w = v - sideMean[side[static_cast<std::size_t>(k)]];
                ssWithin += w * w;
              }
              if (ssTotal * a2 < ssWithin) continue;

              // The side values of R1, R2 and R3 (side 1 first): the mean, or the shortest-half centre.
              Centre& c = centres[static_cast<std::size_t>(y0 - band) * static_cast<std::size_t>(width) +
                                  static_cast<std::size_t>(x0)];
              for (int ch = 0; ch < 3; ch++) {
                const matrix& P = planes[R[ch]];
                double sum[2] = {0, 0};
                int n[2] = {0, 0};
                for (int i = 0; i < t; i++) {
                  const float* row = P.z[y0 - G + i] + x0 - G;
                  for (int j = 0; j < t; j++) {
                    const int s = side[static_cast<std::size_t>(i * t + j)];
                    if (robust)
                      sideValues[s].x[n[s]] = row[j];
                    else
                      sum[s] += row[j];
                    n[s]++;
                  }
                }
                for (int s = 0; s < 2; s++)
                  c.values[s][ch] =
                      robust ? sideValues[s].shortestHalfCentre(n[s]) : n[s] ? static_cast<float>(sum[s] / n[s]) : 0.0f;
              }
              c.live = true;
              c.rho = rho;
              c.sn = sn;
              c.cs = cs;
            }
        },
        true);

    // The masked pixels of the d x d block around each centre.
    for (int y0 = band; y0 < bandEnd; y0++)
      for (int x0 = G; x0 < width - G; x0++) {
        const Centre& c =
            centres[static_cast<std::size_t>(y0 - band) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x0)];
        if (!c.live) continue;
        for (int yy = -d / 2; yy <= d - d / 2 - 1; yy++)
          for (int xx = -d / 2; xx <= d - d / 2 - 1; xx++) {
            const int px = x0 + xx, py = y0 + yy;
            if (!M->get(px, py)) continue;
            const int wx = px - bx, wy = py - by;
            JensenBlendPixel(work.planes[0].z[wy][wx], work.planes[1].z[wy][wx], work.planes[2].z[wy][wx], xx, yy,
                             c.rho, c.sn, c.cs, c.values[0], c.values[1], steepness, u);
            counters[wy].data[wx]++;
          }
      }
  }

  // Write-back: contributions plus the share of the old value that no centre took over.
  const int first = colourMode ? 1 : 0;
  for (int wy = 0; wy < bh; wy++)
    for (int wx = 0; wx < bw; wx++) {
      if (!M->get(bx + wx, by + wy)) continue;
      const double keep = 1 - counters[wy].data[wx] * static_cast<double>(u);
      for (int ch = first; ch < 3; ch++) {
        float& p = planes[R[ch]].z[by + wy][bx + wx];
        p = static_cast<float>(work.planes[ch].z[wy][wx] + keep * p);
      }
    }
  return *this;
}

layer& layer::jensenEdgeEnhance(float ratio, float edgeThreshold, float steepness, int d, int guide, bool robust,
                                bitmask* sel, bool useLayerMask, int bands, bool colourMode) {
  if (bands <= 1) return jensenPass(ratio, edgeThreshold, steepness, d, guide, robust, sel, useLayerMask, colourMode);
  // The colour-space test once for all bands, so that a wrong space gives one message.
  if (colourMode && !IsLumaChromaSpace(flags)) {
    ShowMessage(kNeedsLumaChroma);
    return *this;
  }
  const int bandHeight = std::max(1, height / bands);
  bitmask band;
  for (int y = 0; y < height; y += bandHeight) {
    StepProgress();
    band = bitmask(width, height);
    band.clearAll();
    for (int row = y; row < std::min(height, y + bandHeight); row++)
      for (int x = 0; x < width; x++) band.set(x, row, true);
    jensenPass(ratio, edgeThreshold, steepness, d, guide, robust, &band, useLayerMask, colourMode);
  }
  return *this;
}
