// The jobs of Viqworker that are not built yet: each throws kJobNotBuilt.

#include "worker/jobs.h"

layer& PseudoLadImage(layer&, const PseudoLadValues&) { throw kJobNotBuilt; }
layer& PseudoLadParallel(layer&, const PseudoLadValues&, int) { throw kJobNotBuilt; }
bitmap24& PseudoLadBitmap(bitmap24&, const PseudoLadValues&, int, int) { throw kJobNotBuilt; }
bitmap24& LayerBandToBitmap(bitmap24&, int, int, const layer&, const bitmask*, int, int, int, int) {
  throw kJobNotBuilt;
}

void HysteresisPyramidJob(layer&, float, int, int, bool, bool, int) { throw kJobNotBuilt; }
void HysteresisPyramidJob2(layer&, float, int, int, bool, bool, int) { throw kJobNotBuilt; }
layer& FarbmanPyramidJob(layer&, int, int, float, float, float, bool, bool, bool, bool) { throw kJobNotBuilt; }

void TrainNetJob(const TrainingValues&) { throw kJobNotBuilt; }
void NetEnlargeJob(layer&, const NetEnlargementValues&) { throw kJobNotBuilt; }
void TrainingDataNewFile(const matrix&, int, int, int) { throw kJobNotBuilt; }
void TrainingDataAppend(const matrix&, int, int, int) { throw kJobNotBuilt; }
void ShuffleTrainingData() { throw kJobNotBuilt; }
bool TestNetStatistics(double&, double&) { throw kJobNotBuilt; }
