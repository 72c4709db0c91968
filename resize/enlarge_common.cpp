// The pieces the model-based enlargers share: the working colour spaces of the "Shortcut"
// option and the parking of planes in scratch files, the kernel codes, the size guard of an
// enlargement, the fourth plane of the four-channel spaces other than RGBA, the selection mask
// of an enlargement by doublings and the guide plane.

#include <algorithm>
#include <climits>

#include "image/colorspace.h"
#include "image/layer.h"
#include "resize/enlarge.h"

unsigned ShortcutSpace(int shortcut) {
  static constexpr unsigned kSpaces[] = {0, kSpaceYcbcr, kSpaceYcbcr2, kSpaceYcbcrx, kSpaceRgbx};
  return shortcut >= 1 && shortcut <= 4 ? kSpaces[shortcut] : 0;
}

bool IsKernelCode(int code) {
  return (code >= 0 && code <= 64) || (code <= -1 && code >= -5) || (code <= -11 && code >= -22);
}

int EnlargedSide(int n, long long f) {
  const long long side = static_cast<long long>(n) * f;
  if (side > INT_MAX) {
    // A plane of this side cannot exist: let the allocation report it as for any plane too large.
    matrix probe(INT_MAX, 2);
  }
  return static_cast<int>(side);
}

void EnlargeFourthPlane(layer& L, const std::function<void(matrix& out, const matrix& in)>& enlarge) {
  if (L.channels != 4 || L.planes[3].mn == L.count) return;
  matrix fourth;
  enlarge(fourth, L.planes[3]);
  L.planes[3].swapWith(fourth);
  L.syncViews();
}

workingspace EnterWorkingSpace(layer& L, int shortcut, const char* alphaFile) {
  workingspace w;
  w.remembered = L.flags;
  const unsigned enabled = L.flags & kChannelBits;
  w.alpha = L.channels == 4 && SpaceOf(L.flags) == kSpaceRgba;
  if (w.alpha) {
    L.planes[3].writeMat(alphaFile);
    L.toColorSpace(kSpaceRgb | enabled);
  }
  if (const unsigned space = ShortcutSpace(shortcut)) L.toColorSpace(space | enabled);
  return w;
}

void LeaveWorkingSpace(layer& L, const workingspace& w, const char* alphaFile) {
  L.toColorSpace(w.remembered);
  L.setColorSpace(w.remembered);
  if (w.alpha) {
    L.planes[3].readMat(alphaFile, true);
    L.syncViews();
  }
}

bool SetMaskAside(layer& L, bitmask& saved) {
  if (!L.hasMask()) return false;
  saved = L.mask;
  L.mask.release();
  return true;
}

void RestoreEnlargedMask(layer& L, bitmask& saved) {
  if (saved.width < 1 || saved.height < 1) return;
  saved.resample(L.width / saved.width, L.height / saved.height, 0.5, 0.5);
  L.mask.dim(saved.width, saved.height);
  L.mask = saved;
}

int GuidePlane(const layer& L, int dominant) {
  const int g = L.guideChannel(dominant);
  return g >= 1 && g <= std::min(L.channels, 3) ? g : L.guideChannel(0);
}

void ParkPlanes(layer& L, const char* prefix, int first, int step) {
  for (int k = 0; k < 3; k++) {
    L.planes[k].writeNumberedMat(prefix, first + k * step, "mat");
    L.views[k].detach();
    L.planes[k].clear();
  }
}

void UnparkPlanes(layer& L, const char* prefix, int first, int step) {
  for (int k = 0; k < 3; k++) L.planes[k].readNumberedMat(prefix, first + k * step, "mat", true);
  L.syncViews();
}
