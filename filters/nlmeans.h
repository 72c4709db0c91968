#pragma once
// Non-local means: the weight functions by type and the three-plane (colour) form. The plane
// filter is matrix::nlMeans and the layer filter layer::nlMeans.

#include "numeric/bitmask.h"
#include "numeric/matrix2.h"

// The weight of a scaled squared patch distance x >= 0 by type: 1 1/(1 + x), 2 exp(-sqrt(x)),
// 4 1 when x <= 1 else 0, any other value exp(-x).
double (*NlMeansWeight(int type))(float x);

// Non-local means of three planes of one size together: one patch distance summed over the three
// planes (scaled by 1/(3 hf^2 n^2)) weights the candidates of all three. The caller keeps 2b + 1
// and 2c + 1 within the planes' sizes; otherwise nothing happens.
void NlMeansColour(matrix& p0, matrix& p1, matrix& p2, const bitmask* selection, float hf, int b, int c,
                   bool useMedian, double (*f)(float x), bool lowSelfWeight);
