#pragma once
// Jensen edge enhancement: the neighbourhood of an edge pixel is modelled as two flat regions
// split by a straight line, found from four circular-harmonic kernels on a guide plane; pixels
// near an accepted split are pulled towards the value of their own side. The passes are
// layer::jensenEdgeEnhance and layer::jensenPass; the kernels matrix::jensenKernel.

#include "numeric/containers.h"

// An array of byte vectors {count; items}, one block of `count` vectors (the layout of
// intvectorarray). A pass keeps one counter byte per pixel of its work area in it.
class bytevectorarray : public countedarray<bytevector> {
 public:
  // n empty vectors in place of the current ones.
  bytevectorarray& allocate(int n);
  // Nothing when there are n vectors and the first holds `bytes` bytes; otherwise n new vectors
  // of that many bytes (contents undefined).
  bytevectorarray& resize(int bytes, int n);
  // Every byte of every vector set to 0.
  bytevectorarray& zero();
};

// The mean distance of the t x t grid points from the centre (t - 1)/2: the sum divided by
// t^2 - 1 for odd t (the centre is not counted) and by t^2 for even t; 0 for t < 2.
double JensenMeanRadius(int t);

// The signed offset of the edge line from the centre, from the kernel responses S1 to S4 at
// angle theta = atan2(S2, S1) and the window's mean radius r.
double JensenEdgeOffset(double r, double theta, double S1, double S2, double S3, double S4);

// The side of the point (x, y) from the centre: -1 when y sin + x cos + rho >= 0, else 1.
int JensenSide(double x, double y, double rho, double sin, double cos);

// Adds one centre's contributions to the three accumulators of the pixel at (x, y) from the
// centre: side1 holds the three channel values of side 1, side2 those of side -1. With steepness
// k the pixel's own side weighs u/(1 + exp(-k |v|)) and the other side the rest of u, v being its
// signed distance from the line; k = 0 takes u of its own side (the mean of both on the line).
void JensenBlendPixel(float& a1, float& a2, float& a3, int x, int y, double rho, double sin, double cos,
                      const float side1[3], const float side2[3], float k, float u);
