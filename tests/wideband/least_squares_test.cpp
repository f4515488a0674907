// The parabolic peak and the least-squares solvers.
#include "wideband/least_squares.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support.h"

namespace {

TEST(ParabolicPeak, VertexAndEnds) {
  struct Case {
    float a, b, c, peak, offset;
  };
  // With {1, 2, 2} the slope is (2 - 1) / 2 = 0.5 and the second difference 1 - 4 + 2 = -1, which
  // puts the vertex at +0.5. Where the samples have no maximum between them, the larger end is
  // expected: {5, 1, 0} curves upwards and gives 5 at -1. Three equal samples give +1.
  for (Case c : {Case{1, 2, 1, 2, 0},
                 {1, 2, 2, 2.25f, 0.5f},
                 {3, 2, 1, 3, -1},
                 {1, 2, 3, 3, 1},
                 {2, 2, 2, 2, 1},
                 {5, 1, 0, 5, -1},
                 // the vertex at 9.5 is limited to +1; the value is taken before that
                 {0, 1, 1.9f, 10.025f, 1}}) {
    float peak = 0, offset = 0;
    fit_parabolic_peak(peak, offset, c.a, c.b, c.c);
    EXPECT_FLOAT_EQ(peak, c.peak) << c.a << " " << c.b << " " << c.c;
    EXPECT_FLOAT_EQ(offset, c.offset) << c.a << " " << c.b << " " << c.c;
  }
}

// A degree-4 polynomial sampled at 40 points.
struct PolynomialFit {
  // The solver's globals point into these vectors, so the object must stay alive until the solve
  // has returned.
  std::vector<float> matrix, rhs;
  std::vector<double> t;
  PolynomialFit(double t0, double t1, const std::vector<std::vector<double>>& coefs) {
    const int32_t m = 40, terms = 5;
    const int32_t sides = static_cast<int32_t>(coefs.size());
    matrix.resize(m * terms);
    rhs.resize(m * sides);
    for (int32_t i = 0; i < m; i++) {
      double ti = t0 + (t1 - t0) * i / (m - 1);
      // The matrix is stored column by column, t^j for all points together, while the right-hand
      // sides are interleaved point by point.
      for (int32_t j = 0; j < terms; j++) matrix[j * m + i] = static_cast<float>(std::pow(ti, j));
      for (int32_t s = 0; s < sides; s++) {
        double y = 0;
        // Horner's scheme, from the highest coefficient down.
        for (int32_t j = terms - 1; j >= 0; j--) y = y * ti + coefs[s][j];
        rhs[i * sides + s] = static_cast<float>(y);
      }
    }
    lsq_points = m;
    lsq_terms = terms;
    lsq_matrix = matrix.data();
    lsq_rhs = rhs.data();
  }
};

TEST(LeastSquares, PolynomialOfDegreeFourWhateverThePivoting) {
  const std::vector<double> coefs = {0.5, -1.25, 2.0, 0.75, -3.0};
  // On [-1, 1] the constant column is the largest, on [0, 3] the t^4 one.
  for (auto [t0, t1, tolerance] : {std::tuple{-1.0, 1.0, 2e-4}, {0.0, 3.0, 5e-3}}) {
    // On [0, 3] the t^4 column reaches 81 beside a constant column of ones, hence the wider
    // tolerance there.
    PolynomialFit fit(t0, t1, {coefs});
    ASSERT_EQ(solve_least_squares(), 0);
    for (int32_t j = 0; j < 5; j++) EXPECT_NEAR(lsq_coef[j], coefs[j], tolerance) << t0 << " " << j;
  }
}

TEST(LeastSquares, PairSolverGivesBothRightHandSides) {
  const std::vector<double> first = {1, 2, 3, 4, 5}, second = {-0.5, 0, 0.25, -2, 1.5};
  PolynomialFit fit(-1.0, 2.0, {first, second});
  ASSERT_EQ(solve_least_squares_pair(), 0);
  for (int32_t j = 0; j < 5; j++) {
    // The pair solver returns its solutions interleaved: coefficient j of the first side at 2j, of
    // the second at 2j + 1.
    EXPECT_NEAR(lsq_coef[2 * j], first[j], 2e-3) << j;
    EXPECT_NEAR(lsq_coef[2 * j + 1], second[j], 2e-3) << j;
  }
}

TEST(LeastSquares, OverdeterminedFitMinimisesTheResidual) {
  // y = 2 + 3t plus a residual orthogonal to 1 and t: the fit ignores it.
  const int32_t m = 4;
  std::vector<float> matrix = {1, 1, 1, 1, -3, -1, 1, 3};
  // The added residual is (1, -1, -1, 1). Its sum is 0, and so is its product with t, -3 + 1 - 1 +
  // 3, so the best line stays 2 + 3t.
  std::vector<float> rhs = {2 - 9 + 1, 2 - 3 - 1, 2 + 3 - 1, 2 + 9 + 1};
  lsq_points = m;
  lsq_terms = 2;
  lsq_matrix = matrix.data();
  lsq_rhs = rhs.data();
  ASSERT_EQ(solve_least_squares(), 0);
  EXPECT_NEAR(lsq_coef[0], 2, 1e-5);
  EXPECT_NEAR(lsq_coef[1], 3, 1e-5);
}

TEST(LeastSquares, RefusedProblems) {
  std::vector<float> matrix(26 * 30, 0.0f), rhs(30, 1.0f);
  lsq_points = 30;
  lsq_matrix = matrix.data();
  lsq_rhs = rhs.data();
  lsq_terms = 3;
  // A marker value that shows whether the refused solve wrote to the coefficients.
  lsq_coef[0] = 42;
  EXPECT_EQ(solve_least_squares(), -1);  // all zero: nothing changed
  EXPECT_EQ(lsq_coef[0], 42);
  for (float v : rhs) EXPECT_EQ(v, 1.0f);
  {
    TmverrRecorder recorder;
    // With 26 terms each solver must return -1 and report error 1051, so the recorder holds it
    // twice. The matrix has room for all 26 columns of 30 points.
    lsq_terms = 26;
    EXPECT_EQ(solve_least_squares(), -1);
    EXPECT_EQ(solve_least_squares_pair(), -1);
    EXPECT_EQ(recorded_errors(), (std::vector<int32_t>{1051, 1051}));
  }
}

}  // namespace
