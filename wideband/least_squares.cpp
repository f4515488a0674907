/*
 * Solves a linear least-squares problem in place by Householder reflections with column pivoting,
 * and estimates a peak from three equally spaced values. Both public solvers run the same routine,
 * with one or two interleaved right-hand sides. The caller sets the sizes and fills the shared
 * arrays first, and reads lsq_coef after a result of 0. Matrix and right-hand side are overwritten
 * on the way, so both must be filled again before the next fit.
 */
#include "wideband/least_squares.h"

#include <cmath>
#include <utility>

#include "frame/fatal.h"

int32_t lsq_points;
int32_t lsq_terms;
float* lsq_matrix;
float* lsq_rhs;
float lsq_coef[2 * LSQ_MAX_TERMS];

void fit_parabolic_peak(float& peak, float& offset, float a, float b, float c) {
  float f = a + c - 2 * b;
  // f is negative when b lies above the mean of a and c, so that the parabola opens downward;
  // otherwise there is no maximum to place.
  if (2 * f >= 0) {
    peak = a <= c ? c : a;
    offset = a <= c ? 1.0f : -1.0f;
    return;
  }
  float x = (a - c) / (2 * f);
  peak = b - (a - c) * x / 2;
  offset = x > 1 ? 1.0f : (x < -1 ? -1.0f : x);
}

namespace {

// `sides` right-hand sides interleaved in lsq_rhs and lsq_coef.
int32_t solve(int32_t sides) {
  const int32_t m = lsq_points, n = lsq_terms;
  if (n > LSQ_MAX_TERMS) {
    tmverr(1051);
    return -1;
  }
  if (m <= 0 || n <= 0 || !lsq_matrix || !lsq_rhs) return -1;
  auto a = [&](int32_t column, int32_t row) -> float& { return lsq_matrix[column * m + row]; };
  auto r = [&](int32_t row, int32_t side) -> float& { return lsq_rhs[row * sides + side]; };

  float s[LSQ_MAX_TERMS], alpha[LSQ_MAX_TERMS];
  int32_t pivot[LSQ_MAX_TERMS];
  int32_t d = 0;
  for (int32_t j = 0; j < n; j++) {
    float sum = 0;
    for (int32_t i = 0; i < m; i++) sum += a(j, i) * a(j, i);
    s[j] = sum;
    if (sum > s[d]) d = j;
    pivot[j] = j;
  }
  const float largest = s[d];
  if (largest == 0) return -1;

  for (int32_t k = 0; k < n; k++) {
    if (d > k) {
      std::swap(s[k], s[d]);
      for (int32_t i = k; i < m; i++) std::swap(a(k, i), a(d, i));
      pivot[k] = d;
    }
    double sigma = 0;
    if (k == 0) {
      sigma = largest;
    } else {
      for (int32_t i = k; i < m; i++) sigma += static_cast<double>(a(k, i)) * a(k, i);
    }
    // With fewer points than terms k reaches m, the sum is empty and q is 0: the result is -1,
    // with the matrix already altered.
    float q = static_cast<float>(std::sqrt(sigma));
    // A column that the previous steps made zero: no reflection exists.
    if (q == 0) return -1;
    // The sign opposite to the diagonal makes the subtraction below add magnitudes, so no digits
    // cancel.
    alpha[k] = a(k, k) >= 0 ? -q : q;
    float beta = 1.0f / (q * (std::fabs(a(k, k)) + q));
    a(k, k) -= alpha[k];
    d = k + 1;
    float best = 0;
    for (int32_t j = k + 1; j < n; j++) {
      double dot = 0;
      for (int32_t i = k; i < m; i++) dot += static_cast<double>(a(k, i)) * a(j, i);
      float y = beta * static_cast<float>(dot);
      for (int32_t i = k; i < m; i++) a(j, i) -= y * a(k, i);
      // Taking off the finished row keeps s[j] the squared length of what is left of column j,
      // which selects the next pivot without a new summation.
      s[j] -= a(j, k) * a(j, k);
      if (s[j] > best) {
        best = s[j];
        d = j;
      }
    }
    for (int32_t side = 0; side < sides; side++) {
      double dot = 0;
      for (int32_t i = k; i < m; i++) dot += static_cast<double>(a(k, i)) * r(i, side);
      float y = beta * static_cast<float>(dot);
      for (int32_t i = k; i < m; i++) r(i, side) -= y * a(k, i);
    }
  }

  // Back substitution, undoing the column interchanges one by one: after
  // row i the unknowns stand in the order the columns had before step i.
  for (int32_t side = 0; side < sides; side++) {
    auto x = [&](int32_t j) -> float& { return lsq_coef[j * sides + side]; };
    x(n - 1) = r(n - 1, side) / alpha[n - 1];
    for (int32_t i = n - 2; i >= 0; i--) {
      float e = r(i, side);
      for (int32_t j = i + 1; j < n; j++) e -= x(j) * a(j, i);
      x(i) = x(pivot[i]);
      x(pivot[i]) = e / alpha[i];
    }
  }
  return 0;
}

}  // namespace

int32_t solve_least_squares() { return solve(1); }

int32_t solve_least_squares_pair() { return solve(2); }
