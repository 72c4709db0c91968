#pragma once
// The stacking modes that fold the frames into pyramids: pyramid fusion (contrast, saturation and
// exposure weights in a Laplacian pyramid, with an optional Poisson phase), extended depth of
// field (the coefficients of largest magnitude, with an optional noise reduction) and its
// contourlet form (the same selection among directional bands, streamed through .cont files). The Stacking
// command loads each frame into its window's top layer, hands it to addFrame, and after the last
// frame calls finish, which writes the result into planes 0 to 2 of the top layer.
//
// Per-frame data waits in numbered .mat files of the program folder ("r", "g", "b", "C" and "W"
// with the frame number); finish removes what it reads, and the command removes every .mat file
// at its end. Scratch files that cannot be written or read throw kProblemOpeningFile.

#include <functional>
#include <string>

#include "filters/contourlet.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"

class layer;

// Shows a status text of a stacking phase.
using StackStatus = std::function<void(const std::string& text)>;

// The pyramid kinds of matrixarray::buildPyramid; a kind outside 0 to 4 counts as 0.
unsigned StackPyramidKind(int kind);

// SelectByLargerMagnitude (filters/contourlet.h) on each of the first n levels.
void SelectPyramidsByLargerMagnitude(const matrixarray& newSelector, const matrixarray& newSecond,
                                     const matrixarray& newThird, matrixarray& keptSelector, matrixarray& keptSecond,
                                     matrixarray& keptThird, int n);

// How a colour space picks the coefficients of a pixel: by its luminance plane 0 (YCbCr,
// YCbCr GammaX, YCbCr2, YUV, LogYCbCr, LogYCbCr2), by its value plane 2 (HSV, HSI, HSLogV), or
// each plane for itself.
enum class SelectorPlane { Luminance, Value, EachPlane };
SelectorPlane SelectorPlaneOf(unsigned flags);

struct fusionparameters {
  int contrastMode = 0;
  int poissonIterations = 0;
  float Wc = 1, Ws = 1, We = 1;  // exponents; Wc < 0 stands for "Infinity"
  float sigma = 0.1f;            // exposure spread, a fraction of 255
  float sharpening = 1;          // Poisson sharpening factor
  float A = 1, B = 0, C = 0, D = 0;
  int kind = 0;                  // pyramid kind
};

class pyramidfusion {
 public:
  explicit pyramidfusion(const fusionparameters& p);

  // Frame j (from 0), loaded in RGB: its planes to "r<j>.mat", "g<j>.mat", "b<j>.mat" and, when
  // the contrast term is in use, its contrast measure to "C<j>.mat".
  void addFrame(layer& frame, int j);
  // After n frames: the weights, their normalisation and the pyramid blend into planes 0 to 2 of
  // top, then the optional Poisson phase on its luminance (top is left in YCbCr2 then). A cancel
  // of the Poisson solve sets every plane to 0 and the phase goes on with the fit to the
  // luminance.
  void finish(layer& top, int n, const StackStatus& status);

  bool contrastInUse() const { return p_.Wc != 0 && (p_.A != 0 || p_.B != 0); }
  int levels() const { return levels_; }

 private:
  fusionparameters p_;
  unsigned kind_ = 0;
  int levels_ = 0;
  matrix maxContrast_;  // with Wc = "Infinity": the largest measure of all frames so far
};

struct depthparameters {
  int kind = 0;                           // pyramid kind
  float tolerance[3] = {0, 0, 0};         // per plane; 0 = no noise reduction for it
  float attenuation[3] = {0.5f, 0.5f, 0.5f};  // tolerance factor from one level to the next coarser
};

class depthoffield {
 public:
  explicit depthoffield(const depthparameters& p);

  // Frame j (from 0): its Laplacian pyramids folded into the accumulators (largest magnitude on
  // the finer levels, sums on the coarsest); the planes with a tolerance wait in "r<j>.mat",
  // "g<j>.mat", "b<j>.mat".
  void addFrame(layer& frame, int j);
  // After n frames: the optional noise reduction, the mean of the coarsest levels, the collapse
  // into planes 0 to 2 of top.
  void finish(layer& top, int n, const StackStatus& status);

  int levels() const { return levels_; }
  const matrixarray& accumulator(int c) const { return F_[c]; }

 private:
  depthparameters p_;
  unsigned kind_ = 0;
  int levels_ = 0;
  matrixarray F_[3];
};

struct contourletparameters {
  int kind = 0;                                   // pyramid kind
  float directions[5] = {8, 8, 8, 1, 1};          // directional bands of levels 1 to 5
};

// The direction counts of a contourlet stack of L levels: the first min(L, 5) from the
// parameters (truncated, limited to 1 .. 256), the others 1, and the coarsest level always 1
// (it is summed, not selected, so bands would only take away its mean).
intvector ContourletDirections(const contourletparameters& p, int levels);

class contourletstack {
 public:
  explicit contourletstack(const contourletparameters& p);

  // Frame j (from 0): the first frame's planes 0 to 2 decomposed into "maxR.cont", "maxG.cont"
  // and "maxB.cont"; every later frame's into "r.cont", "g.cont" and "b.cont", then merged into
  // them (by the luminance or value plane, or each plane for itself, as depthoffield chooses).
  void addFrame(layer& frame, int j);
  // After n frames: planes 0 to 2 of top rebuilt from the accumulators, the coarsest level the
  // mean of the frames'. No phase of its own to show.
  void finish(layer& top, int n, const StackStatus& status);

  int levels() const { return levels_; }

 private:
  contourletparameters p_;
  unsigned kind_ = 0;
  int levels_ = 0;
  intvector directions_;
};
