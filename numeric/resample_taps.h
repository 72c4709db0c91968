#pragma once
// The pieces of separable resampling by weight tables that the resamplers share: the window of
// taps that one output reads, with the renormalisation at the borders, and the two passes one
// line at a time (the x pass along a row, the y pass as a weighted sum of whole rows).
//
// A table row lying wholly inside the input uses its taps from the first to the last non-zero
// one; a row reaching outside uses only the taps whose input exists, divided by their weight sum
// when that sum is positive; a row whose existing inputs carry no positive weight sum copies
// the input nearest to the kernel's peak. Sums are kept in double and stored as floats.

#include <vector>

class matrix;

namespace resampletaps {

// What one output of a weight table reads: taps [first, last] (relative to the table row), and
// the divisor that renormalises a row cut at the border (1 inside).
struct TapWindow {
  int start = 0;  // input index of tap 0
  int first = 0;
  int last = -1;
  double divisor = 1;
  int copyFrom = -1;  // >= 0: the output copies this input sample
};

// The window of output i of table w over an input of `length` samples, and those of every row.
TapWindow tapWindow(const matrix& w, int i, int length);
std::vector<TapWindow> tapWindows(const matrix& w, int length);

// Whether the two passes use their AVX2 forms (the default where the processor has AVX2 and FMA
// and useSimd is on; the column pass only when it stores, not when it subtracts). They give the
// same bits as the SSE2 forms; the switch is for tests and benchmarks.
void SetWideTapKernels(bool on);
bool WideTapKernels();

// Output lines per band when the passes run on the thread team, for lines of `width` outputs:
// at least 8 lines and about 16K outputs, so that the progress bar and the cancel poll follow
// closely, and a small plane runs as one band instead of waking the team.
long ResampleBand(int width);

// The sum of w[j] * in[j] for j < count, in double.
double dotTaps(const float* w, const float* in, int count);

// x pass of one row: out[c] for every output c of wx (cols = tapWindows(wx, row length)).
void resampleRow(const float* in, const matrix& wx, const std::vector<TapWindow>& cols, float* out);
// y pass of one output row: the rows of t weighted by the table row w through its window, into
// t.m outputs. With subtract the result is subtracted from out instead of stored.
void resampleColumnsRow(const matrix& t, const float* w, const TapWindow& win, float* out, bool subtract);

}  // namespace resampletaps
