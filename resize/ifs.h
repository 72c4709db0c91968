#pragma once
// IFS fractal models of an image: every square range block of a plane is approximated from a
// larger domain block of the same plane, reduced by box means, turned by one of eight
// isometries, scaled and offset. The model is resolution-free: decoding it with all block
// geometry multiplied by an integer K enlarges the image K times.
//
// A model holds up to four channels: 0 the luma plane (Y), 1 the luma error of channel 0's own
// decode (Ey), 2 and 3 the chroma planes (Cb, Cr). A channel whose range size is 0 is absent.
// Each channel has as many partitions as its range size; partition j was encoded from the
// plane shifted circularly by j columns and j rows, and decoding averages (or takes the median
// of) all partitions' results.
//
// The .IFS file is the header below, then for each present channel and each of its partitions
// the base term and the correction terms, each as float32 scale[N], float32 offset[N],
// uint8 isometry[N], int32 domain[N] (N = the partition's block count). No magic number.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "filters/jensen.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "numeric/programfiles.h"

// An array of float vectors {count; items}, the layout of intvectorarray.
class floatvectorarray : public countedarray<floatvector> {
 public:
  // n empty vectors in place of the current ones.
  floatvectorarray& allocate(int n);
  // n vectors of k floats each; a vector that already holds k floats keeps its block (contents
  // are not kept either way).
  floatvectorarray& resize(int k, int n);
};

// The coding parameters of one channel, in the order of the parameter pages: range block size
// (0: channel absent), error corrections, domain-to-range ratio (2 or 3), Parameter 1 (the
// fraction of domain positions kept in the pool), Parameter 2 (the half-width of the search
// window relative to the pool's key span) and the largest magnitude of a block's scale.
struct ifscoding {
  std::int32_t rangeSize = 0;
  std::int32_t corrections = 0;
  std::int32_t ratio = 2;
  float poolFraction = 0;
  float windowFraction = 0;
  float maxMultiplier = 0;
};

// The largest range block size a model may have. It bounds the pixels a model file of a given
// length can describe (a few per byte), and so the memory its decode takes.
inline constexpr int kIfsMaxRangeSize = 64;

// One partition of a channel: the block geometry of the padded plane and the parameters of
// every range block (the base term and `corrections` correction terms).
class ifspartition {
 public:
  int paddedWidth = 0, paddedHeight = 0, paddedCount = 0;  // plane rounded up to range blocks
  int width = 0, height = 0, count = 0;                    // the plane
  int domainSize = 0;                                      // rangeSize x ratio
  int rangeSize = 0;
  int domainColumns = 0, domainRows = 0, domainCount = 0;  // domain positions
  int blockColumns = 0, blockRows = 0, blockCount = 0;     // range blocks
  int ratio = 0;
  float maxMultiplier = 0;
  matrix* image = nullptr;  // the plane domains are taken from during a pass; not owned
  floatvector scale;        // base term, one value per range block
  floatvector offset;
  bytevector isometry;      // 0 to 7
  intvector domain;         // domain position index
  int corrections = 0;
  floatvectorarray scaleTerms;  // correction terms, `corrections` vectors of blockCount values
  floatvectorarray offsetTerms;
  bytevectorarray isometryTerms;
  intvectorarray domainTerms;

  // The geometry for a w x h plane with range size c, ratio d and E corrections; the parameter
  // arrays are sized to the block count (reallocated only when their size changes).
  ifspartition& setup(int w, int h, int c, float maxMultiplier, int d, int E);
  // Every size 0, every array freed.
  ifspartition& reset();

  // The term arrays of the partition as raw values, base term first. Both return false on a
  // short read or write.
  bool write(std::FILE* f) const;
  bool read(std::FILE* f);
  // True when every isometry is 0 to 7 and every domain index names a domain position (a flat
  // block, scale 0, may name position 0 of a plane that has none).
  bool parametersValid() const;

  // Sets the partition up for the plane and makes `work` its image: the plane in the top-left
  // corner of a padded-size matrix, the columns right of it repeating each row's last value and
  // the rows beyond it repeating the plane's last row.
  ifspartition& prepare(const matrix& plane, matrix& work, int c, float maxMultiplier, int d, int E);
  // Fills the parameters of every range block from `image` (steps the progress once per range
  // block per term; Ctrl+Break throws the cancel value). sharpening > 0 pre-smooths the image
  // for the choice of the domain pool, parking the original in this program's own "temp0.mat"
  // (OwnProgramFileName).
  ifspartition& encode(float poolFraction, float windowFraction, int sharpening);
  // The domainSize x domainSize block of domain position p of `image`.
  const ifspartition& getDomain(matrix& out, int p) const;
  // The same at scale K: the block of side domainSize (already scaled) whose corner is the
  // position's row and column times K.
  const ifspartition& getDomainScaled(matrix& out, int p, int K) const;
  // Writes a block with its top-left corner at range block i's place of `out`.
  const ifspartition& putBlock(const matrix& block, int i, matrix& out) const;
  // One pass of the block transform from `image` into `out` (sized paddedWidth x paddedHeight
  // of the current, possibly scaled, geometry); one progress step per range block.
  ifspartition& decode(matrix& out, int K);
};

class ifspartitionarray : public countedarray<ifspartition> {
 public:
  // n empty partitions in place of the current ones.
  ifspartitionarray& allocate(int n);
};

// One channel: its partitions, all with the same geometry.
class ifschannel {
 public:
  int paddedWidth = 0, paddedHeight = 0, paddedCount = 0;
  int width = 0, height = 0, count = 0;
  int partitionCount = 0;  // equals the range size
  int corrections = 0;
  int ratio = 0;
  ifspartitionarray partitions;

  // Resets, then (range size c above 0) sizes and sets up c partitions.
  ifschannel& setup(int w, int h, int c, float maxMultiplier, int d, int E);
  ifschannel& reset();
  bool write(std::FILE* f) const;
  bool read(std::FILE* f);

  // Sets the channel up for the plane and encodes every partition from the plane shifted
  // circularly by (j, j).
  ifschannel& encode(const matrix& plane, const ifscoding& coding, int sharpening);
  // `iterations` decoding passes at scale K into the estimate E (paddedWidth K x paddedHeight K),
  // combining the partitions by their mean, respectively their median (through one scratch
  // .mat file per partition). An empty E starts at zero.
  ifschannel& decodeAverage(matrix& E, int K, int iterations);
  ifschannel& decodeMedian(matrix& E, int K, int iterations);
  // The decode rule of a channel: mean iterations, the last two by the median when `median`.
  ifschannel& decode(matrix& E, int K, int iterations, bool median);
  // The number of progress steps of one decoding iteration at any scale.
  long long stepsPerIteration() const;
};

class ifsmodel {
 public:
  int colorSpace = 0;  // colour-space code of the planes (YCbCr from the encoder)
  int paddedWidth = 0, paddedHeight = 0, paddedCount = 0;  // channel 0's, informational
  int width = 0, height = 0, count = 0;
  int rangeSize[4] = {};
  int corrections[4] = {};
  float poolFraction[4] = {};
  float windowFraction[4] = {};
  int ratio[4] = {};
  float maxMultiplier[4] = {};
  bool valid = false;
  ifschannel channels[4];

  // The coding parameters of channels 0 to 3 and the colour-space code. `valid` is set when
  // they describe a model: channel 0 present, range sizes 0 to kIfsMaxRangeSize, corrections
  // not negative, ratios 2 or 3 for present channels.
  ifsmodel& setParameters(const ifscoding* coding, unsigned code);
  ifscoding coding(int channel) const;

  // Encodes channel 0 from plane 0, channel 1 from channel 0's decode error, channels 2 and 3
  // from planes 1 and 2. Nothing unless `valid` and all three planes hold pixels of one size.
  ifsmodel& encode(const matrix& p0, const matrix& p1, const matrix& p2, int sharpening);

  // The model file at a complete path, written under a temporary name and renamed into place.
  // Throws "PROBLEM OPENING FILE FOR WRITING!" followed by the reason (the system's text, or the
  // refusal of an in-place save) when it cannot be written.
  const ifsmodel& write(const std::string& path) const;
  // Reads a model file from a complete path. A file that cannot be opened throws
  // "PROBLEM OPENING FILE FOR WRITING!"; one whose header describes no model, whose length does
  // not match its header, or whose blocks name isometries or domain positions that do not
  // exist throws "PROBLEM OPENING FILE!". Either way this model is left as it was.
  ifsmodel& read(const std::string& path);
};

// The header of the model file: the model's fields with the ratios before the fractions.
struct ifsfileheader {
  std::int32_t colorSpace;
  std::int32_t paddedWidth;
  std::int32_t paddedHeight;
  std::int32_t paddedCount;
  std::int32_t width;
  std::int32_t height;
  std::int32_t count;
  std::int32_t rangeSize[4];
  std::int32_t corrections[4];
  std::int32_t ratio[4];
  float poolFraction[4];
  float windowFraction[4];
  float maxMultiplier[4];
};
static_assert(sizeof(ifsfileheader) == 124);
static_assert(offsetof(ifsfileheader, width) == 16);
static_assert(offsetof(ifsfileheader, rangeSize) == 28);
static_assert(offsetof(ifsfileheader, corrections) == 44);
static_assert(offsetof(ifsfileheader, ratio) == 60);
static_assert(offsetof(ifsfileheader, poolFraction) == 76);
static_assert(offsetof(ifsfileheader, windowFraction) == 92);
static_assert(offsetof(ifsfileheader, maxMultiplier) == 108);

// Decodes the model file at a complete path at scale K plane by plane (this program's own
// "temp1.mat" to "temp3.mat" in the program folder, removed afterwards) into the .bit file
// `bitName` of the program folder, taking the planes as Y, Cb and Cr; stores the image's width
// and height. Starts its own progress run. Returns false; failures are thrown.
bool DecodeIfsToBitmap(const std::string& path, const std::string& bitName, int* width, int* height, int K,
                       int iterations, int yMode, int eyMode, int cbMode, int crMode);
