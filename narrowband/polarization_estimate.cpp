#include "narrowband/polarization_estimate.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "frame/events.h"
#include "frame/genparm.h"
#include "graphs/polarization.h"
#include "graphs/screen_thread.h"
#include "narrowband/baseband.h"
#include "narrowband/baseband_filter.h"

int32_t pol_history_count;

namespace {

// One call's weighted sums: Sxx, Syy, Sre, Sim.
using Sums = std::array<float, 4>;
constexpr int32_t history_entries = 25;
constexpr int32_t history_dropped = 8;
Sums pol_history[history_entries];

struct Vec3 {
  float v1, v2, v3;
};

float length(const Vec3& p) { return std::sqrt(p.v1 * p.v1 + p.v2 * p.v2 + p.v3 * p.v3); }
float dot(const Vec3& p, const Vec3& q) { return p.v1 * q.v1 + p.v2 * q.v2 + p.v3 * q.v3; }

// p scaled to unit length with its second component made non-negative.
Vec3 unit_with_positive_second(const Vec3& p, float s) {
  if (p.v2 < 0) s = -s;
  return {p.v1 / s, p.v2 / s, p.v3 / s};
}

// The averaged x power of shown point `point`; points outside the shown
// range have none.
bool shown_power(int32_t point, float& power) {
  if (point < 0 || point >= bg_points_shown) return false;
  power = fft3_power_avg[2 * point];
  return true;
}

// The noise level from four groups of five points just outside the filter
// on both sides: the mean of the groups that are not far above the lowest.
float noise_level() {
  if (genparm[GENPARM_ENABLE_MORSE_DECODING] == 0) return 0;
  const int32_t z = fft3_size / 2 - bg_first_point;
  const int32_t o = flat_points + 2 + 2 * curved_points;
  const int32_t starts[4] = {z + o, z - o - 4, z + o + 7, z - o - 11};
  float sums[4];
  bool have[4];
  float lowest = 0;
  bool any = false;
  for (int32_t g = 0; g < 4; g++) {
    sums[g] = 0;
    have[g] = true;
    for (int32_t i = 0; i < 5 && have[g]; i++) {
      float p;
      have[g] = shown_power(starts[g] + i, p);
      sums[g] += p;
    }
    if (!have[g]) continue;
    lowest = any ? std::min(lowest, sums[g]) : sums[g];
    any = true;
  }
  float total = 0;
  int32_t used = 0;
  for (int32_t g = 0; g < 4; g++) {
    if (!have[g] || sums[g] >= 1.5f * lowest) continue;
    total += sums[g];
    used++;
  }
  return used == 0 ? 0 : total / (5.0f * static_cast<float>(used));
}

// The sums of this call's work points, each weighted by its averaged power
// above the noise.
Sums weighted_sums(const float* work, int32_t points) {
  const float noise = noise_level();
  Sums s{};
  for (int32_t i = 0; i < points; i++) {
    float power;
    if (!shown_power(fft3_index_of(i) - bg_first_point, power)) continue;
    const float w = (power - noise) * 1e-21f;
    if (w <= 0) continue;
    const float* p = work + 4 * static_cast<int64_t>(i);
    s[0] += (p[0] * p[0] + p[1] * p[1]) * w;
    s[1] += (p[2] * p[2] + p[3] * p[3]) * w;
    s[2] += (p[0] * p[2] + p[1] * p[3]) * w;
    s[3] += (p[1] * p[2] - p[0] * p[3]) * w;
  }
  return s;
}

// Whether every entry of the table has the cross term of the mean: with no
// cross term at all (Q = 0) R is 0 as well and the fit is good.
bool fit_is_good(float re, float im) {
  float r = 0;
  float q = 0;
  for (int32_t e = 0; e < pol_history_count; e++) {
    const Sums& h = pol_history[e];
    const float t = h[0] + h[1];
    r += (im * t - h[3]) * (im * t - h[3]) + (h[2] - re * t) * (h[2] - re * t);
    q += h[2] * h[2] + h[3] * h[3];
  }
  return q == 0 || r / q <= 0.2f;
}

// Moves the coefficients one averaging step towards the direction p seen
// in the frame of K, and asks for the window to be drawn again.
void move_towards(const Vec3& k, const Vec3& p) {
  const float v1 = k.v1 * p.v1 - k.v2 * p.v2 - k.v3 * p.v3;
  const float v2 = k.v2 * p.v3 - k.v3 * p.v2;
  const float v3 = k.v2 * p.v1 + k.v1 * p.v2;
  const float v4 = k.v3 * p.v1 + k.v1 * p.v3;
  const float m1 = std::sqrt(v1 * v1 + v2 * v2);
  const float m2 = std::sqrt(v3 * v3 + v4 * v4);
  const float phi = std::atan2(v3, v4) + std::atan2(v1, v2);
  const Vec3 n{m1, -m2 * std::cos(phi), m2 * std::sin(phi)};
  set_current_polarization({k.v1, k.v2, k.v3});
  float s = length(n);
  if (!(s > 0)) return;
  if (dot(k, n) < 0) s = -s;
  const float a = static_cast<float>(std::clamp(pg_current.avg, 1, 1000));
  const Vec3 c{(k.v1 * (a - 1) + n.v1 / s) / a, (k.v2 * (a - 1) + n.v2 / s) / a, (k.v3 * (a - 1) + n.v3 / s) / a};
  const Vec3 u = unit_with_positive_second(c, length(c));
  set_current_polarization({u.v1, u.v2, u.v3});
  if (recent_time.load(std::memory_order_relaxed) - pg_update_time > 0.1) {
    screen_request[SCREQ_PG_UPDATE]++;
    pg_update_time = current_time();
  }
}

// An estimate from the whole table; false when it does not fit.
bool try_estimate(const Sums& sums) {
  const float t = sums[0] + sums[1];
  const float a = sums[0] / t;
  const float b = sums[1] / t;
  const float re = sums[2] / t;
  const float im = sums[3] / t;
  if (!fit_is_good(re, im)) return false;
  const float q = re * re + im * im;
  const float d = a * b - q;
  if (d > 0.12f) return false;
  const Polarization c = current_polarization();
  Vec3 k{c.c1, c.c2, c.c3};
  bool counterpart = false;
  if (!(b - d > 0.0001f && q != 0) && a < b) {
    const float theta = std::atan2(k.v2, k.v3);
    k = {std::sqrt(k.v2 * k.v2 + k.v3 * k.v3), k.v1 * std::cos(theta), k.v1 * std::sin(theta)};
    counterpart = true;
  }
  Vec3 p;
  if (a - d <= 0) {
    p = a > b ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  } else {
    const float u = std::sqrt(a - d);
    const float v = std::sqrt(b - d);
    // With no cross term the direction has no phase to take.
    p = counterpart || q == 0 ? Vec3{u, 0, 0} : Vec3{u, v * re / std::sqrt(q), -v * im / std::sqrt(q)};
  }
  move_towards(k, unit_with_positive_second(p, length(p)));
  return true;
}

}  // namespace

void estimate_polarization(const float* work, int32_t points) {
  Sums sums = weighted_sums(work, points);
  const int32_t n = std::min(pol_history_count, history_entries - 1);
  pol_history[n] = sums;
  for (int32_t e = 0; e < n; e++)
    for (int32_t i = 0; i < 4; i++) sums[i] += pol_history[e][i];
  pol_history_count = n + 1;
  if (pol_history_count > 5 && sums[0] + sums[1] != 0 && try_estimate(sums)) {
    pol_history_count = 0;
    return;
  }
  if (pol_history_count >= history_entries) {
    std::copy(pol_history + history_dropped, pol_history + pol_history_count, pol_history);
    pol_history_count -= history_dropped;
  }
}
