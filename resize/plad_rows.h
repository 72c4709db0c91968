#pragma once
// Row kernels of the directional difference operators: one row pair (a, the row; b, the row it
// is differenced with) at a time, in an SSE form (four columns per step, under the SIMD switch)
// and a plain form that take the same float steps, so that both give the same values.

#include <vector>

#include "resize/pseudolad.h"

namespace pladrows {

// The operands of a row: orientation pairs, and optional weights and values of the along-edge
// and across-edge terms (null: the term is absent; a null along weight counts as 1).
struct DirectionalRow {
  const orientationPair* o = nullptr;
  const float* alongWeight = nullptr;
  const float* acrossWeight = nullptr;
};

// For the n cells c of the row pair, with d1 = b[c + 1] - a[c] and d2 = b[c] - a[c + 1]:
// along[c] = alongWeight[c] (si d1 - co d2) and across[c] = acrossWeight[c] (co d1 + si d2), each
// written when its output is not null.
void directionalForward(const float* a, const float* b, const DirectionalRow& r, float* along, float* across,
                        int n, bool simd);

// Adds the transpose of directionalForward applied to the values into the rows a and b (n + 1
// samples each). `buffer` is scratch space that the kernel sizes.
void directionalAdjoint(float* a, float* b, const DirectionalRow& r, const float* alongValues,
                        const float* acrossValues, int n, bool simd, std::vector<float>& buffer);

}  // namespace pladrows
