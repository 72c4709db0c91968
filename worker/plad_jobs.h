#pragma once
// The Pseudo-LAD job drivers of modes 0 to 5 (declared in worker/jobs.h) and their helpers: the
// edge mask, and the rows between a 24-bit bitmap and a band layer.

class bitmap24;
class bitmask;
class layer;
class matrix;

// Adds to the mask (sized to the plane and cleared when it holds no bits) every interior pixel of
// the plane where the mean differences across its 3 x 3 block (horizontal and vertical, or the two
// diagonals) reach the threshold in length. The outermost ring is never set.
bitmask& EdgeMaskFromMean(bitmask& mask, const matrix& plane, float threshold);

// `passes` times: every interior pixel set before the pass sets its eight neighbours.
bitmask& DilateMask(bitmask& mask, int passes);

// Fills the band (sized, with its flag word) from the bitmap window whose first pixel is (x0, y0),
// rows in the bitmap's own order, reflected beyond its edges (the edge not repeated): each pixel's
// R, G, B through the band's conversion from RGB into planes 0 to 2.
layer& BitmapBandToLayer(layer& band, const bitmap24& source, int x0, int y0);
