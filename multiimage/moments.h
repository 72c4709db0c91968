#pragma once
// Sums of pairs of float runs for the correlation measures of the alignment (match.cpp,
// elastic.cpp). Every sum is accumulated in double precision; under `useSimd` the SSE2 kernels
// widen four floats at a time into two-lane double accumulators, otherwise plain loops add in
// order. The two forms differ only in the order of the additions.

class bitmask;

struct MomentSums {
  double a = 0, b = 0, ab = 0, aa = 0, bb = 0;
  long long k = 0;  // pairs counted
};

// sa += sum a[i], sb += sum b[i] over n pairs.
void AddPairSums(const float* a, const float* b, int n, double& sa, double& sb);
// With da = a - ma and db = b - mb: sab += sum da db, saa += sum da^2, sbb += sum db^2.
void AddCentredProducts(const float* a, const float* b, int n, float ma, float mb, double& sab, double& saa,
                        double& sbb);
// The raw sums of a, b, ab, aa, bb over the elements i < n whose bit in `exclude` is clear.
void AddMomentsUnmasked(const float* a, const float* b, int n, const bitmask& exclude, MomentSums& s);
