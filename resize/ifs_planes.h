#pragma once
// The decoding steps that opening a model file, decoding it to a bitmap and the IFS enlargement
// share: the decoded planes of a model, in memory or through the plane files.

#include <string>
#include <vector>

#include "resize/ifs.h"

class layer;
class matrix;

// Plane file k (0 to 2) of a decode that keeps one plane in memory at a time: this program's own
// "temp1.mat" to "temp3.mat" (OwnProgramFileName), since a decode may run for hours while other
// programs of the folder go on with their work.
const std::string& IfsPlaneFile(int k);

// The progress count of a decode: iterations x the sum over present channels of the image's
// pixel count / range size.
long long IfsDecodeSteps(const ifsmodel& model, int iterations);

// out = decoded plane k (0 to 2) of the model at scale K: channel 0 less channel 1 for plane 0,
// channel k + 1 (zeros when absent) for the others; model width x K by model height x K.
void DecodeIfsPlane(ifsmodel& model, int plane, int K, int iterations, const bool median[4], matrix& out);

// The three planes written to the plane files in turn.
void DecodeIfsPlanesToFiles(ifsmodel& model, int K, int iterations, const bool median[4]);
void RemoveIfsPlaneFiles();

// The target becomes the decoded image in the model's colour space (decoded in memory, or with
// `scratch` plane by plane through the plane files), without a mask, and is then converted to
// the colour space `remembered` (a flag word). Starts no progress run.
layer& DecodeIfsIntoLayer(layer& target, ifsmodel& model, int K, int iterations, const bool median[4],
                          bool scratch, unsigned remembered);

// Builds the blocks of a decode or a collage: a domain block read from a plane (seen moved
// circularly by (dx, dy)), reduced by the box means of its ratio in the order of
// matrix::boxDecimate2 and boxDecimate3, turned as matrix::orient turns it, scaled and offset,
// and summed term by term into a side x side block, which is then stored or added into a plane
// at any place (wrapping around its edges).
class ifsblockrenderer {
 public:
  ifsblockrenderer(int side, int ratio);
  // The block (add: the block plus) s x the turned domain block at (domainRow, domainColumn)
  // of the moved image, + o; a scale of 0 gives the flat value o without reading the image.
  void term(const matrix& image, int dx, int dy, int domainRow, int domainColumn, float s, float o, int isometry,
            bool add);
  // Writes (add: adds) the block into out with its corner at (row, column), wrapped.
  void store(matrix& out, int row, int column, bool add) const;

 private:
  int side_, ratio_;
  std::vector<int> turn_[8];  // element of the reduced block taken by each element of a turned one
  std::vector<float> reduced_, block_;
  std::vector<const float*> rows_;
  std::vector<int> columns_;
};

// All terms of range block i of a partition into the renderer's block, the domains at scale K
// from `image` seen moved by (d, d).
void RenderIfsBlock(const ifspartition& p, ifsblockrenderer& renderer, const matrix& image, int d, int K, int i);
