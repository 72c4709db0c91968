#pragma once
// The decoding steps that opening a model file, decoding it to a bitmap and the IFS enlargement
// share: the decoded planes of a model, in memory or through the plane files.

#include "resize/ifs.h"

class layer;
class matrix;

// The plane files of a decode that keeps one plane in memory at a time.
inline constexpr const char* kIfsPlaneFiles[3] = {"temp1.mat", "temp2.mat", "temp3.mat"};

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
