// A three-point parabolic peak estimate and a linear least-squares solver
// (Householder transformations with column pivoting) over shared arrays.
#pragma once

#include <cstdint>

// The parabola through a, b, c at -1, 0, +1: its peak value and the offset
// of the peak, limited to -1..+1. Without a maximum between the points, the
// larger end value and its end.
void fit_parabolic_peak(float& peak, float& offset, float a, float b, float c);

// The problem the caller fills in: `lsq_points` rows, `lsq_terms` columns
// (at most 25), the term matrix column after column (term j at j x points)
// and the right-hand side (pairs for the pair solver). The solver overwrites
// matrix and right-hand side and leaves the solution in `lsq_coef`.
extern int32_t lsq_points;
extern int32_t lsq_terms;
extern float* lsq_matrix;
extern float* lsq_rhs;
constexpr int32_t LSQ_MAX_TERMS = 25;
extern float lsq_coef[2 * LSQ_MAX_TERMS];

// 0 on success, -1 for an all-zero matrix (left unchanged) or a failure;
// more than 25 terms is fatal error 1051. One fit at a time.
int32_t solve_least_squares();
// The same for two right-hand sides at once, giving pairs of coefficients.
int32_t solve_least_squares_pair();
