#pragma once
// The exact factors of the tridiagonal line systems (I + D' diag(w^2) D) of every row or every
// column of a plane, in double precision (an LDL' factorisation).
//
// With c_k = w_k^2 the coupling of samples k and k + 1 of a line (c = 0 after its last sample)
// and d_k the pivots, element k of a line holds p_k = 1 / d_k and q_k = c_k / d_k; a line f is
// solved by y_k = f_k + q_(k-1) y_(k-1) forwards and u_k = p_k y_k + q_k u_(k+1) backwards.
// Both planes have the layout of the image plane (row after row), so that the column systems
// are swept row by row over many columns at once.

#include "numeric/dmatrix.h"

class linefactors {
 public:
  dmatrix p;  // 1 / pivot
  dmatrix q;  // coupling / pivot
};
