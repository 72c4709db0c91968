#pragma once
// The tone curves and what the tone maps share beyond their `layer` and `matrix` members
// (image/layer.h, numeric/matrix2.h).

#include "numeric/matrix2.h"

// A tone curve: maps x in 0..1 onto 0..1 (0 to 0, 1 to 1) with the parameter p.
using ToneCurve = double (*)(double x, double p);

// The curve of a preset type: 1 "Linear", 2 "X^C", 3 "X^(1/C)", 4 "1-(1-X)^(1/C)",
// 5 "1-(1-X)^C", 6 "(C+1)/(1+C/X)", 7 "CX/(C+1-X)", 8 "Sigmoid", 9 "Inverse Sigmoid"; with
// inverse the inverse of that curve. Null for type 0 ("None") and any other type.
ToneCurve ToneCurveFunction(int type, bool inverse);

// Wherever old > 0, gx and gy are multiplied by new / old.
void ScaleGradientsToMagnitude(const matrix& oldMagnitude, const matrix& newMagnitude, matrix& gx, matrix& gy);

// The flag word (colour space and channel bits) that the last Tone Map 1 found; the redo
// converts its result to it. 0 until the first Tone Map 1 of the program.
extern unsigned toneMapRedoFlags;
