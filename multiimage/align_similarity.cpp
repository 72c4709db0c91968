// Rotational, resized and translational alignment: coarse-to-fine searches for the destination
// corners of the moving image on the luminance pyramids, and the Lanczos-3 similarity warp of
// the layer with its back-projection passes.

#include <algorithm>
#include <cmath>

#include "image/layer.h"
#include "multiimage/align_common.h"
#include "multiimage/alignment.h"
#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "numeric/warp.h"

namespace {

// Starting value of every search's best error. A search that returns it accepted no candidate and
// left its parameters as they were.
constexpr float kNoResult = 1e32f;
constexpr float kSlack = 0.00001f;  // loop ends take the last grid value despite rounding

// Scores the candidate that places the source corners (0, 0) and (W, H) at (x1, y1) and (x2, y2).
struct CandidateScorer {
  // The matrices and the mask below are reused from one candidate to the next, so a scorer serves
  // one thread at a time; moving and reference must outlive it.
  const matrix& moving;
  const matrix& reference;
  float W, H;
  int mode;
  matrix transform, warped;
  bitmask mirrored;

  // Warps the moving image as the candidate asks and compares the result with the reference,
  // passing on the mask the warp filled. The searches keep the smallest value.
  float operator()(float x1, float y1, float x2, float y2) {
    transform.setSimilarityFromPoints(x1, y1, x2, y2, 0, 0, W, H);
    warped.warpSimilarityCubic(moving, transform, &mirrored);
    return MatchError(mode, warped, mirrored, reference);
  }
};

// A search step that cannot advance a loop makes no search.
bool usableStep(float s) { return s > 0 && std::isfinite(s); }

// The coarse-to-fine shape shared by the three drivers. `params` are the level-0 values; `search`
// runs one level (level k, W, H, radius, step, maximum shift) on the scaled parameters.
template <class Search>
void coarseToFine(matrixarray& moving, const matrixarray& reference, float* const* params, int count, float radius,
                  float unit, float maxShift, bool extra, Search search) {
  // Levels are paired by index, so both pyramids need the same number of them; otherwise the
  // parameters stay unchanged.
  if (reference.count != moving.count || moving.count == 0) return;
  const int levels = moving.count;
  float W = static_cast<float>(reference.items[0].m), H = static_cast<float>(reference.items[0].n);
  // Brings everything to the scale of the coarsest level. The shift limit shrinks by 2/3 a level,
  // not 1/2, so coarse levels allow more shift relative to their size: with 4 levels, 27 becomes
  // 8, which is 64 pixels at level 0.
  for (int k = 1; k < levels; k++) {
    for (int i = 0; i < count; i++) *params[i] *= 0.5f;
    radius *= 0.5f;
    W *= 0.5f;
    H *= 0.5f;
    maxShift *= 0.6666667f;
  }
  // Only this search covers the whole radius. A radius of 256 with 6 levels is 8 here, and with
  // unit 1 the step of 0.5 gives 33 values per parameter. With a single level it runs at full
  // size.
  search(levels - 1, W, H, radius, 0.5f * unit, maxShift);
  // Each finer level doubles the previous result and tries two units either way, five values per
  // parameter. After the last level the parameters are in level-0 pixels again.
  for (int k = levels - 2; k >= 0; k--) {
    for (int i = 0; i < count; i++) *params[i] *= 2;
    W *= 2;
    H *= 2;
    maxShift *= 1.5f;
    search(k, W, H, 2 * unit, unit, maxShift);
  }
  // With unit 1, two more rounds at level 0 try one pixel either way in steps of 0.5, then half a
  // pixel in steps of 0.25.
  if (extra) {
    search(0, W, H, unit, 0.5f * unit, maxShift);
    search(0, W, H, 0.5f * unit, 0.25f * unit, maxShift);
  }
}

}  // namespace

// ---- One level --------------------------------------------------------------------------------------------------------

float matrix::searchSimilarity(const matrix& Q, float W, float H, float* x1, float* y1, float* x2, float* y2, float r,
                               float s, int mode, float minScale, float maxScale, float maxShift) const {
  float best = kNoResult;
  if (!usableStep(s)) return best;
  // The centre is copied because the pointers are overwritten at every improvement while the loops
  // still run around the starting point.
  const float c1x = *x1, c1y = *y1, c2x = *x2, c2y = *y2;
  // The tests compare sums of two corners, twice their midpoint, hence twice the shift. With W =
  // 100 and maxShift = 10, corners at 15 and 105 just pass: 120 - 100 = 20.
  const float L = 2 * maxShift;
  const double D = std::sqrt(static_cast<double>(W) * W + static_cast<double>(H) * H);
  CandidateScorer score{*this, Q, W, H, mode, {}, {}, {}};
  // All four coordinates vary freely, so rotation, scale and shift are searched together and the
  // work grows with the fourth power of r / s. Five values each make up to 625 candidates. The
  // tests on shift and scale come first because they avoid a warp.
  for (float a1 = c1y - r; a1 <= c1y + r + kSlack; a1 += s)
    for (float a2 = c2y - r; a2 < c2y + r + kSlack; a2 += s) {
      if (std::fabs(a1 + a2 - H) > L) continue;
      for (float b1 = c1x - r; b1 < c1x + r + kSlack; b1 += s)
        for (float b2 = c2x - r; b2 < c2x + r + kSlack; b2 += s) {
          if (std::fabs(b1 + b2 - W) > L) continue;
          // The distance between the candidate's corners over the image diagonal: for W = 30 and H
          // = 40 the diagonal is 50, and corners 60 apart have scale 1.2.
          const double scale = std::sqrt(static_cast<double>(b2 - b1) * (b2 - b1) + static_cast<double>(a2 - a1) * (a2 - a1)) / D;
          if (scale < minScale || scale > maxScale) continue;
          const float e = score(b1, a1, b2, a2);
          // The strict comparison keeps the first of equal candidates and never accepts a NaN
          // error.
          if (e < best) {
            best = e;
            *x1 = b1;
            *y1 = a1;
            *x2 = b2;
            *y2 = a2;
          }
        }
    }
  return best;
}

float matrix::searchScaleShift(const matrix& Q, float W, float H, float* x1, float* y1, float* z, float r, float s,
                               int mode, float minScale, float maxScale, float maxShift) const {
  float best = kNoResult;
  // H divides below, so a zero height makes no search.
  if (!usableStep(s) || !(H != 0)) return best;
  const float c1x = *x1, c1y = *y1, cz = *z;
  const float L = 2 * maxShift;
  const double D = std::sqrt(static_cast<double>(W) * W + static_cast<double>(H) * H);
  CandidateScorer score{*this, Q, W, H, mode, {}, {}, {}};
  for (float a1 = c1y - r; a1 < c1y + r + kSlack; a1 += s)
    for (float az = cz - r; az < cz + r + kSlack; az += s) {
      if (std::fabs(az + a1 - H) > L) continue;
      // The width follows from the height, which keeps the aspect ratio and leaves three free
      // values. With W = 200, H = 100, a1 = 10 and az = 60, w is 100 and the scale 0.5.
      const float w = (az - a1) * W / H;
      const double scale = std::sqrt(static_cast<double>(w) * w + static_cast<double>(az - a1) * (az - a1)) / D;
      if (scale < minScale || scale > maxScale) continue;
      for (float b1 = c1x - r; b1 < c1x + r + kSlack; b1 += s) {
        const float b2 = b1 + w;
        if (std::fabs(b1 + b2 - W) > L) continue;
        const float e = score(b1, a1, b2, az);
        if (e < best) {
          best = e;
          *x1 = b1;
          *y1 = a1;
          *z = az;
        }
      }
    }
  return best;
}

float matrix::searchScale(const matrix& Q, float W, float H, float* a, float* b, float r, float s, int mode,
                          float minScale, float maxScale) const {
  float best = kNoResult;
  if (!usableStep(s) || !(W != 0)) return best;
  const float a0 = *a, b0 = *b;
  CandidateScorer score{*this, Q, W, H, mode, {}, {}, {}};
  // The two corners move apart by the same t, so their midpoint stays put and no shift test is
  // needed. With W = 200, H = 100, a0 = 0, b0 = 200 and t = 10, they are (-10, -5) and (210, 105),
  // scale 1.1. The slack sits at the start here, so the last step still falls below r.
  for (float t = -(r + kSlack); t < r; t += s) {
    const float ca = a0 - t, cb = b0 + t;
    const float scale = std::fabs(cb - ca) / W;
    if (scale < minScale || scale > maxScale) continue;
    const float e = score(ca, ca * H / W, cb, cb * H / W);
    if (e < best) {
      best = e;
      *a = ca;
      *b = cb;
    }
  }
  return best;
}

// ---- Coarse to fine ---------------------------------------------------------------------------------------------------

matrixarray& matrixarray::searchSimilarity(const matrixarray& reference, float* x1, float* y1, float* x2, float* y2,
                                           float radius, float unit, int mode, float minScale, float maxScale,
                                           float maxShift, bool extra) {
  // The search below reads and writes the same variables that coarseToFine scales through these
  // pointers, so each level starts from the one before. A level that accepts no candidate passes
  // its start on.
  float* const params[4] = {x1, y1, x2, y2};
  coarseToFine(*this, reference, params, 4, radius, unit, maxShift, extra,
               [&](int k, float W, float H, float r, float s, float shift) {
                 items[k].searchSimilarity(reference.items[k], W, H, x1, y1, x2, y2, r, s, mode, minScale, maxScale,
                                           shift);
               });
  return *this;
}

matrixarray& matrixarray::searchScaleShift(const matrixarray& reference, float* x1, float* y1, float* z, float radius,
                                           float unit, int mode, float minScale, float maxScale, float maxShift,
                                           bool extra) {
  float* const params[3] = {x1, y1, z};
  coarseToFine(*this, reference, params, 3, radius, unit, maxShift, extra,
               [&](int k, float W, float H, float r, float s, float shift) {
                 items[k].searchScaleShift(reference.items[k], W, H, x1, y1, z, r, s, mode, minScale, maxScale, shift);
               });
  return *this;
}

matrixarray& matrixarray::searchScale(const matrixarray& reference, float* a, float* b, float radius, float unit,
                                      int mode, float minScale, float maxScale, bool extra) {
  float* const params[2] = {a, b};
  // The shift limit is 0 because this search has none; the callback ignores that argument.
  coarseToFine(*this, reference, params, 2, radius, unit, 0, extra,
               [&](int k, float W, float H, float r, float s, float) {
                 items[k].searchScale(reference.items[k], W, H, a, b, r, s, mode, minScale, maxScale);
               });
  return *this;
}

// ---- The alignment -----------------------------------------------------------------------------------------------------

layer& layer::alignToTemplate(const matrixarray& alignmentTemplate, bool extraAccuracy, int mode, float minScale,
                              float maxScale, float maxShift, int passes, int type) {
  if (alignmentTemplate.count == 0 || !TemplateFits(*this, alignmentTemplate)) return *this;
  // Only these types define a transform.
  if (count == 0 || type < 0 || type > 2) return *this;
  const float W = static_cast<float>(width), H = static_cast<float>(height);
  // Search radius at level 0, half the shorter side rounded down: a side of 101 gives 50.
  const float R = static_cast<float>(std::min(width, height) / 2);
  matrixarray P;
  // Built with as many levels as the template, which coarseToFine requires.
  P.makeLuminancePyramid(*this, alignmentTemplate.count);

  // The search starts from the image's own corners, and these remain if no candidate is accepted.
  float x1 = 0, y1 = 0, x2 = W, y2 = H;
  if (type == 0) {
    P.searchSimilarity(alignmentTemplate, &x1, &y1, &x2, &y2, R, 1, mode, minScale, maxScale, maxShift,
                       extraAccuracy);
  } else if (type == 1) {
    float z = H;
    P.searchScaleShift(alignmentTemplate, &x1, &y1, &z, R, 1, mode, minScale, maxScale, maxShift, extraAccuracy);
    // Same aspect rule as in searchScaleShift, so the second corner is the one that was scored.
    x2 = x1 + (z - y1) * W / H;
    y2 = z;
  } else {
    float a = 0, b = W;
    P.searchScale(alignmentTemplate, &a, &b, R, 1, mode, minScale, maxScale, extraAccuracy);
    x1 = a;
    // Both corners lie on the line y = x * H / W, as in searchScale.
    y1 = a * H / W;
    x2 = b;
    y2 = b * H / W;
  }
  matrix T, inverse;
  // Same argument order as in CandidateScorer, so the layer gets the transform that was scored;
  // the inverse swaps the two pairs of points.
  T.setSimilarityFromPoints(x1, y1, x2, y2, 0, 0, W, H);
  inverse.setSimilarityFromPoints(0, 0, W, H, x1, y1, x2, y2);
  phasetable table;
  table.makeLanczos3(1000);

  bitmask* marks = SelectionToMark(*this);
  matrix S, B, warped;
  for (int k = 0; k < 3; k++) {
    matrix& plane = planes[k];
    // The copy is needed twice: the warp writes into the plane it would otherwise read, and the
    // passes compare against the unwarped source.
    S = plane;
    // The planes share one transform, so marking the selection once, with plane 0, is enough.
    plane.warpSimilarity(S, T, table, k == 0 ? marks : nullptr);
    // Each pass warps the result back, takes its difference from the source, warps that forward
    // and adds half of it. With passes = 0 the plain warp stands.
    for (int pass = 0; pass < passes; pass++) {
      B.warpSimilarity(plane, inverse, table, nullptr);
      B.reverseSubtract(S);
      warped.warpSimilarity(B, T, table, nullptr);
      plane.addScaled(0.5f, warped);
    }
  }
  return *this;
}
