#pragma once
// Free functions of the small dense algebra on float matrices (matrix_products.cpp).

#include "numeric/matrix2.h"

// out = the solution of x*A = b for every row b of B (an LU factorisation of a copy of A).
// Throws "Singular Matrix" for a singular A.
void SolveLinear(matrix& out, const matrix& B, const matrix& A);

// A new matrix of A's shape holding A - B, element by element.
matrix operator-(const matrix& A, const matrix& B);
// A new matrix holding -A.
matrix operator-(const matrix& A);

// The text thrown by matrix::luSolve for a singular factor.
inline constexpr const char* kSingularMatrix = "Singular Matrix";
