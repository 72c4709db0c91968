#pragma once
// In-place quicksorts (plain, by index, with a payload, lexicographic on triples), duplicate
// merging of colour triples and their multivariate (spatial) median. The median and
// shortest-half statistics of a plane are members of `matrix` (numeric/matrix2.h).
//
// The sorts allocate nothing and keep their pending ranges in a fixed local stack; the smaller
// part of every partition is sorted first, so the stack stays within log2(n) ranges. Which of
// several equal keys ends where is not defined.

#include <cstdint>

#include "numeric/color.h"

class intvector;
class vec3array;

void SortFloats(float* v, int n);
// idx = 0..n-1, sorted so that key[idx[i]] ascend; key unchanged.
void SortIndexByFloat(int* idx, const float* key, int n);
// Sort the keys ascending, moving payload[i] with key[i].
void SortFloatWithPayload(float* key, std::uint32_t* payload, int n);
// The pairs (bits of key[i] << 32 | i) of n keys that are never negative (their bit patterns
// order like their values), sorted ascending into `sorted` (n elements) with `work` (n elements)
// as scratch: keys ascending, equal keys by index. Fixed blocks of the pairs are counted and
// moved on all threads; the result is the one order, on any number of threads.
void SortNonNegativeKeysWithIndex(const float* key, int n, std::uint64_t* sorted, std::uint64_t* work);
void SortIntWithPayload(std::int32_t* key, float* payload, int n);
void SortUintWithPayload(std::uint32_t* key, float* payload, int n);
// ptr[i] = &v[i], then ptr sorted ascending by color3::operator<; v unchanged.
void SortTriplesLexicographic(color3** ptr, color3* v, int n);

// Statistics of n >= 1 values already sorted ascending: the median (the mean of the two middle
// values for even n), and the shortest-half mode of matrix::shortestHalfMode.
float MedianOfSorted(const float* v, int n);
float ShortestHalfModeOfSorted(const float* v, int n);

// v replaced by its distinct triples in lexicographic order (triples within 1e-6 in every
// component of a run's first triple join that run); counts[i] = how many input triples each
// stands for.
void MergeDuplicateTriples(vec3array& v, intvector& counts);
// One Weiszfeld iteration from estimate e over the distinct points with their counts; returns
// the next estimate and passes back the step measure.
color3 WeiszfeldStep(color3 e, const vec3array& points, const intvector& counts, float& step);
// The count-weighted spatial median of the triples (at least one); v is not changed.
color3 MultivariateMedian(const vec3array& v, int maxIterations);
