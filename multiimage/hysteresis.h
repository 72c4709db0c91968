#pragma once
// Free functions of the hysteresis smoothers; the operators themselves are members of `matrix`,
// `vec3array` and `layer`.

#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"

// Where the mask bit of a frequency is set: accRe += re, accIm += im, counts += 1. Empty
// accumulators are first sized to re's size and zeroed, an empty count vector to re's count.
void AccumulateWedgeSpectrum(const matrix& re, const matrix& im, matrix& accRe, matrix& accIm, bytevector& counts,
                             const bitmask& mask);
