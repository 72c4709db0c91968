#pragma once
// Row bands: a large image job spread over threads by cutting the image into horizontal bands.
// Each thread copies its band with some rows of margin out of the shared input (ExtractBand),
// works on it as a small image of its own and pastes the band's interior into the result
// (PasteBand). Neighbouring bands meet at a row boundary; the margins are context only.

class bitmask;
class layer;

// The bands of an image of `height` rows for `threads` threads: bands of ceil(height/threads)
// rows, band b starting at row b * rows; a single band of all rows (and one thread) when
// height/threads is smaller than threads. Bands starting at or past the last row are skipped.
struct BandPlan {
  int threads = 1;  // threads, and bands, of the job
  int rows = 0;     // rows of every band but the last
  int height = 0;

  BandPlan(int height, int threads);
  // First row of band b.
  int start(int b) const { return b * rows; }
  // Rows of band b inside the image: 0 for a skipped band.
  int rowsOf(int b) const;
};

// Fills every pixel (q, r) of the band, which is already sized and has its flag word, with the
// source pixel (x0 + q, y0 + r), reflected about the first and last row and column (the edge not
// repeated: row -1 reads row 1, row H reads row H - 2). Copies planes 0 to 2 of a 3-channel band,
// 0 to 3 of a 4-channel one; a band of another channel count is left unchanged. Returns the band.
layer& ExtractBand(layer& band, const layer& source, int x0, int y0);

// Copies the band less `left` and `right` columns and `top` and `bottom` rows (top counting from
// the band's row 0) into the target with the first interior pixel at (x0, y0). Pixels falling
// outside the target are skipped; with a mask (of the target's size) only those whose bit is
// set are written. Planes by the target's channel count, as ExtractBand. Returns the target.
layer& PasteBand(layer& target, int x0, int y0, const layer& band, const bitmask* mask, int left, int right, int top,
                 int bottom);
