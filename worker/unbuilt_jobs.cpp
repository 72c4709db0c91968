// The jobs of Viqworker that are not built yet: each throws kJobNotBuilt.

#include "worker/jobs.h"

void TrainNetJob(const TrainingValues&) { throw kJobNotBuilt; }
void NetEnlargeJob(layer&, const NetEnlargementValues&) { throw kJobNotBuilt; }
void TrainingDataNewFile(const matrix&, int, int, int) { throw kJobNotBuilt; }
void TrainingDataAppend(const matrix&, int, int, int) { throw kJobNotBuilt; }
void ShuffleTrainingData() { throw kJobNotBuilt; }
bool TestNetStatistics(double&, double&) { throw kJobNotBuilt; }
