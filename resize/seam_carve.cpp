// Seam carving: an image's width and height changed by removing or duplicating seams of lowest
// energy. Pixels are never resampled: an index table says, for every pixel of the result, which
// pixel of the uncarved image it shows, and the planes are gathered through it once (twice when
// the two directions are carved in two stages).

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "image/layer.h"
#include "numeric/containers.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"

namespace {

constexpr float kMarkBelow = -1e15f;  // a plane value below this marks a pixel
constexpr float kMark = -1e16f;
constexpr float kNoMark = -1e-16f;

// The extra copies of every label 1..L when n seams are added to a dimension of w0: every
// labelled seam once, or, when n exceeds w0 halved upwards, the first ones twice.
std::vector<int> extraCopies(int L, int w0, int n) {
  std::vector<int> extra(static_cast<std::size_t>(L) + 1, 0);
  const int half = w0 / 2 + w0 % 2;
  const int twice = n > half ? n - half : 0;
  int left = n;
  for (int k = 1; k <= L && left > 0; k++) {
    extra[k] = std::min(k <= twice ? 2 : 1, left);
    left -= extra[k];
  }
  return extra;
}

int largestLabel(const intvectorarray& labels) {
  int L = 0;
  for (int r = 0; r < labels.count; r++)
    for (int c = 0; c < labels[r].count; c++) L = std::max(L, std::abs(labels[r][c]));
  return L;
}

}  // namespace

// ---- The index table --------------------------------------------------------------------------

intvectorarray& intvectorarray::makeIdentity(int w, int h) {
  if (count != h || (h > 0 && items[0].count != w)) allocateSized(h, w);
  for (int r = 0; r < h; r++)
    for (int c = 0; c < w; c++) items[r][c] = r * w + c;
  return *this;
}

intvectorarray& intvectorarray::removeVerticalSeam(const intvector& seam, int& width, int height) {
  for (int r = 0; r < height; r++) {
    int* row = items[r].data;
    const int s = seam[r];
    std::copy(row + s + 1, row + width, row + s);
  }
  width--;
  return *this;
}

intvectorarray& intvectorarray::removeHorizontalSeam(const intvector& seam, int width, int& height) {
  // Column c loses its entry at row seam[c]; the rows are walked in storage order.
  for (int r = 0; r + 1 < height; r++) {
    int* row = items[r].data;
    const int* next = items[r + 1].data;
    for (int c = 0; c < width; c++)
      if (r >= seam[c]) row[c] = next[c];
  }
  height--;
  return *this;
}

intvectorarray& intvectorarray::labelVerticalSeam(const intvectorarray& T, const intvector& seam, int height, int k) {
  const int w0 = items[0].count;
  for (int r = 0; r < height; r++) {
    const int p = T[r][seam[r]];
    items[p / w0][p % w0] = k;
  }
  return *this;
}

intvectorarray& intvectorarray::labelHorizontalSeam(const intvectorarray& T, const intvector& seam, int width,
                                                    int k) {
  const int w0 = items[0].count;
  for (int c = 0; c < width; c++) {
    const int p = T[seam[c]][c];
    items[p / w0][p % w0] = -k;
  }
  return *this;
}

intvectorarray& intvectorarray::insertVerticalSeams(const intvectorarray& labels, int n) {
  const int h0 = labels.count, w0 = h0 > 0 ? labels[0].count : 0;
  const int L = largestLabel(labels);
  const std::vector<int> extra = extraCopies(L, w0, n);
  int added = 0;
  for (int k = 1; k <= L; k++) added += extra[k];
  // Every pixel of a labelled seam is followed by its copies; the others stand once.
  allocateSized(h0, w0 + added);
  for (int r = 0; r < h0; r++) {
    int* out = items[r].data;
    const int* label = labels[r].data;
    int o = 0;
    for (int c = 0; c < w0; c++) {
      const int k = label[c];
      const int copies = 1 + (k > 0 && k <= L ? extra[k] : 0);
      for (int i = 0; i < copies && o < w0 + added; i++) out[o++] = r * w0 + c;
    }
    for (; o < w0 + added; o++) out[o] = out[o - 1];
  }
  return *this;
}

intvectorarray& intvectorarray::insertHorizontalSeams(const intvectorarray& labels, int n) {
  const int h0 = labels.count, w0 = h0 > 0 ? labels[0].count : 0;
  const int L = largestLabel(labels);
  const std::vector<int> extra = extraCopies(L, h0, n);
  int added = 0;
  for (int k = 1; k <= L; k++) added += extra[k];
  auto copiesAt = [&](int r, int c) {
    const int k = -labels[r][c];
    return 1 + (k > 0 && k <= L ? extra[k] : 0);
  };
  // Every column is expanded downwards; the rows of the new table are written in order, each
  // column keeping its source row and the copies it still owes.
  allocateSized(h0 + added, w0);
  std::vector<int> sourceRow(static_cast<std::size_t>(w0), 0), owed(static_cast<std::size_t>(w0));
  for (int c = 0; c < w0; c++) owed[c] = copiesAt(0, c);
  for (int r = 0; r < h0 + added; r++) {
    int* out = items[r].data;
    for (int c = 0; c < w0; c++) {
      out[c] = sourceRow[c] * w0 + c;
      if (--owed[c] == 0 && sourceRow[c] + 1 < h0) owed[c] = copiesAt(++sourceRow[c], c);
    }
  }
  return *this;
}

// ---- Regions ----------------------------------------------------------------------------------

namespace {

layer& markRegion(layer& l, int markPlane, bitmask* sel, bool cond) {
  if (l.count == 0 || l.channels < 3) return l;
  const bitmask* s = l.channelSelection(sel, cond);
  float* mark = l.planes[markPlane].x;
  float* blue = l.planes[2].x;
  if (s && s->words != 0) {
    const int n = std::min(l.count, s->count);
    for (int i = 0; i < n; i++)
      if ((s->bits[i >> 5] >> (i & 31)) & 1u) mark[i] = blue[i] = kMark;
  } else {
    l.planes[markPlane].fill(kNoMark);
    l.planes[2].fill(kMark);
  }
  return l;
}

// The pixels of a plane marked by a value below kMarkBelow; an empty mask when there are none.
bitmask marksOf(const matrix& plane, int width, int height) {
  bitmask marks;
  for (int i = 0; i < plane.mn; i++) {
    if (!(plane.x[i] < kMarkBelow)) continue;
    if (marks.words == 0) {
      marks.dim(width, height);
      marks.clearAll();
    }
    marks.setAt(i, true);
  }
  return marks;
}

}  // namespace

layer& layer::markAvoidRegion(bitmask* sel, bool cond) { return markRegion(*this, 1, sel, cond); }

layer& layer::markRemoveRegion(bitmask* sel, bool cond) { return markRegion(*this, 0, sel, cond); }

// ---- Carving ------------------------------------------------------------------------------------

namespace {

const char* const kDifferencePrefix[3] = {"r", "g", "b"};

// A carving that fails part way (a scratch file that cannot be read, no memory) leaves the image
// it started from, marks included, and passes the failure on: the layer as it came is kept and
// put back unless the carving is done. The carved planes are freed before the views' row
// pointers, the only allocation, are made again. The scratch files of a two-stage carving go too.
struct keptimage {
  layer& image;
  layer kept;
  bool done = false;
  explicit keptimage(layer& l) : image(l), kept(l) { kept.mask = l.mask; }
  keptimage(const keptimage&) = delete;
  keptimage& operator=(const keptimage&) = delete;
  ~keptimage() {
    if (done) return;
    const unsigned code = kept.flags;
    for (int i = 0; i < 4; i++) image.planes[i].swapWith(kept.planes[i]);
    std::swap(image.mask, kept.mask);
    kept.clear(false);
    image.setColorSpace(code);
    try {
      image.syncViews();
      RemoveProgramFile("mag.mat");
      for (const char* prefix : kDifferencePrefix)
        for (int i = 0; i < 4; i++) RemoveProgramFile(NumberedMatName(prefix, 0, i));
    } catch (...) {
      // No memory even for that: views that point nowhere rather than at freed planes.
      for (matrixview& v : image.views) v.detach();
    }
  }
};

// The state of one carving: the energy of the uncarved image of the current stage and the index
// table into it.
struct carver {
  explicit carver(layer& l) : image(l) {}
  layer& image;
  matrix energy;
  bitmask region;
  intvectorarray T;
  intvector seam;
  int W = 0, H = 0;
  int formula = 0;
  bool update = false;

  // Takes the seam just found out of the table and patches the energy around it.
  void removeSeamFound(bool vertical) {
    if (vertical) {
      T.removeVerticalSeam(seam, W, H);
      if (update) image.updateSeamEnergyColumns(energy, T, seam, region, W, H, formula);
    } else {
      T.removeHorizontalSeam(seam, W, H);
      if (update) image.updateSeamEnergyRows(energy, T, seam, region, W, H, formula);
    }
  }
  void removeVertical() {
    energy.findVerticalSeam(seam, T, W, H);
    removeSeamFound(true);
  }
  void removeHorizontal() {
    energy.findHorizontalSeam(seam, T, W, H);
    removeSeamFound(false);
  }
  // Labels up to `limit` seams one after another, then rebuilds the table with n more columns
  // (vertical seams) or rows.
  void insertSeams(bool vertical, int n, int limit) {
    intvectorarray labels;
    labels.allocateSized(H, W).zero();
    for (int k = 1; k <= std::min(n, limit); k++) {
      if (vertical) {
        energy.findVerticalSeam(seam, T, W, H);
        labels.labelVerticalSeam(T, seam, H, k);
      } else {
        energy.findHorizontalSeam(seam, T, W, H);
        labels.labelHorizontalSeam(T, seam, W, k);
      }
      removeSeamFound(vertical);
    }
    if (vertical)
      T.insertVerticalSeams(labels, n);
    else
      T.insertHorizontalSeams(labels, n);
    H = T.count;
    W = H > 0 ? T[0].count : 0;
  }
};

}  // namespace

layer& layer::seamCarve(int a, int b, float avoidEnergy, float removeEnergy, int type, bool update,
                        int blendIterations, bool diagonal, float weight, const std::string& parkedClean) {
  const int W0 = width, H0 = height;
  if (count == 0 || channels < 3) return *this;
  if (a < W0 / 2 - 1 || a > 2 * W0 || b < H0 / 2 - 1 || b > 2 * H0 || a < 1 || b < 1) {
    ShowMessage("Width and height must be between half and twice that of original.");
    return *this;
  }
  const int dw = a - W0, dh = b - H0;
  const int MW = W0 / 2 + W0 % 2, MH = H0 / 2 + H0 % 2;

  keptimage before(*this);

  // The marks, then the clean image they were drawn on; the file goes once the carving is done.
  bitmask avoid = marksOf(planes[1], W0, H0);
  bitmask remove = marksOf(planes[0], W0, H0);
  {
    layer clean;
    // A file of another size was parked for an earlier picture: the marked layer is carved as it is.
    if (!parkedClean.empty() && !clean.readFdib(parkedClean, true) && clean.width == W0 && clean.height == H0)
      *this = clean;
  }

  // The energy works on a luma plane (formulas 0, 2, 4) or on three colour planes.
  const unsigned remembered = flags;
  matrix alpha;
  if (channels == 4) alpha = planes[3];
  unsigned space = type % 2 ? (type > 5 ? kSpaceLogRgb : kSpaceRgb) : (type > 5 ? kSpaceYcbcr2 : kSpaceYcbcr);
  toColorSpace(space | (flags & kChannelBits));
  carver cv{*this};
  cv.formula = type > 5 ? type - 6 : type;
  cv.update = update;
  seamEnergy(cv.energy, cv.formula);
  if (avoid.words) {
    for (int i = 0; i < count; i++)
      if ((avoid.bits[i >> 5] >> (i & 31)) & 1u) cv.energy.x[i] = avoidEnergy;
    cv.region = avoid;
  }
  if (remove.words) {
    for (int i = 0; i < count; i++)
      if ((remove.bits[i >> 5] >> (i & 31)) & 1u) cv.energy.x[i] = removeEnergy;
    if (cv.region.words)
      cv.region.orWith(remove);
    else
      cv.region = remove;
  }
  cv.T.makeIdentity(W0, H0);
  cv.W = W0;
  cv.H = H0;

  auto gatherPlanes = [&]() {
    if (hasMask()) mask.gatherByIndex(mask, cv.T, cv.W, cv.H);
    for (int k = 0; k < 3; k++) planes[k].gatherByIndex(planes[k], cv.T, cv.W, cv.H);
    if (alpha.mn) alpha.gatherByIndex(alpha, cv.T, cv.W, cv.H);
    syncViews();
  };

  const bool twoStages = (dw > 0 && dh != 0) || (dw < 0 && dh > 0);
  if (!twoStages) {
    if (dw <= 0 && dh <= 0) {
      while (cv.W > a) {
        cv.removeVertical();
        if (cv.H > b) cv.removeHorizontal();
      }
      while (cv.H > b) cv.removeHorizontal();
    } else if (dw > 0) {
      cv.insertSeams(true, dw, MW);
    } else {
      cv.insertSeams(false, dh, MH);
    }
  } else {
    // Stage two starts from the image carved by stage one, with the energy and the differences
    // of the uncarved image carried through stage one's table.
    cv.energy.writeMat("mag.mat");
    if (blendIterations > 0)
      for (int k = 0; k < 3; k++) {
        matrixarray d(4);
        planes[k].neighbourDifferences(d[0], d[1], d[2], d[3], diagonal);
        d.writeMats(kDifferencePrefix[k], 0);
      }
    if (dw > 0 && dh < 0) {
      while (cv.H > b) cv.removeHorizontal();
    } else if (dw < 0) {
      while (cv.W > a) cv.removeVertical();
    } else {
      cv.insertSeams(false, dh, MH);
    }
    cv.region.gatherByIndex(cv.region, cv.T, cv.W, cv.H);
    gatherPlanes();
    if (blendIterations > 0)
      for (int k = 0; k < 3; k++) {
        matrixarray d(4);
        d.readMats(kDifferencePrefix[k], 0, true);
        for (int i = 0; i < 4; i++) d[i].gatherByIndex(d[i], cv.T, cv.W, cv.H);
        d.writeMats(kDifferencePrefix[k], 0);
      }
    cv.energy.readMat("mag.mat", true);
    cv.energy.gatherByIndex(cv.energy, cv.T, cv.W, cv.H);
    cv.T.makeIdentity(cv.W, cv.H);
    if (dw > 0)
      cv.insertSeams(true, dw, MW);
    else
      cv.insertSeams(false, dh, MH);
  }

  // The result gathered once; with blending each plane is then refined towards the
  // differences of the uncarved plane carried through the same table.
  if (hasMask()) mask.gatherByIndex(mask, cv.T, cv.W, cv.H);
  if (blendIterations > 0) {
    if (weight != 0)
      cv.region.gatherByIndex(cv.region, cv.T, cv.W, cv.H);
    else
      cv.region.release();
  }
  for (int k = 0; k < 3; k++) {
    matrixarray d(4);
    if (blendIterations > 0) {
      if (twoStages)
        d.readMats(kDifferencePrefix[k], 0, true);
      else
        planes[k].neighbourDifferences(d[0], d[1], d[2], d[3], diagonal);
      for (int i = 0; i < 4; i++) d[i].gatherByIndex(d[i], cv.T, cv.W, cv.H);
    }
    planes[k].gatherByIndex(planes[k], cv.T, cv.W, cv.H);
    if (blendIterations > 0)
      planes[k].blendToDifferences(blendIterations, d[0], d[1], d[2], d[3], diagonal, cv.region, weight);
  }
  if (alpha.mn) alpha.gatherByIndex(alpha, cv.T, cv.W, cv.H);
  syncViews();
  toColorSpace(remembered);
  setColorSpace(remembered);
  if (alpha.mn && channels == 4) {
    planes[3].swapWith(alpha);
    syncViews();
  }
  before.done = true;
  if (!parkedClean.empty()) RemoveProgramFile(parkedClean);
  return *this;
}
