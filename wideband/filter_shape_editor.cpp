/*
 * Lets the user shape the desired passband with keys and turns the shape and the measured pulse
 * response into a new filter correction. edit_desired_filter_shape brings the present correction
 * to cal_size points, divides it out of the measurement to get the receiver's own response, and
 * picks an opening shape. Each key then changes the shape, after which the edges are fitted, the
 * desired amplitude and the correction preview recomputed and the traces redrawn, in that order.
 * Accepting updates cal_response and the cal_result arrays and installs the correction at fft1
 * size.
 */
#include "wideband/filter_shape_editor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/popups.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "wideband/calibration.h"
#include "wideband/calibration_menu.h"
#include "wideband/fft1_correction.h"
#include "wideband/fft1_corrections.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

// The editor's arrays, in storage the pulse collection uses otherwise.
float* raw_response() { return pulse_cut; }
// One float per point, channel after channel, while the desired amplitude below is common to both
// channels.
float* corr_preview() { return pulse_spectrum_smooth; }
float* desired_ampl() { return cal_sums; }

// State of one editing session. Several helpers keep per-channel values in arrays of two, so
// channels must not exceed 2.
struct Editor {
  int32_t size;
  int32_t channels;
  int32_t per_bin;
  bool iq;
  int32_t e;     // edge margin
  // Passband limits from the 1% weight search, each moved one point inwards but not past the
  // centre.
  int32_t l0, m0;
  int32_t q, p;  // -20 dB points
  FilterShape shape;
};

float measured_power(const Editor& ed, int32_t ch, int32_t i) { return cal_response[2 * (ch * ed.size + i)]; }
float measured_phase(const Editor& ed, int32_t ch, int32_t i) { return cal_response[2 * (ch * ed.size + i) + 1]; }
// The correction is interleaved, all channels of a point together, unlike cal_response, which
// holds one whole channel after the other.
float* correction(const Editor& ed, int32_t ch, int32_t i) { return cal_result_corr + ed.per_bin * i + 2 * ch; }
double correction_power(const Editor& ed, int32_t ch, int32_t i) {
  const float* q = correction(ed, ch, i);
  return double{q[0]} * q[0] + double{q[1]} * q[1];
}
float* raw(const Editor& ed, int32_t ch, int32_t i) { return raw_response() + 2 * (ch * ed.size + i); }
float& preview(const Editor& ed, int32_t ch, int32_t i) { return corr_preview()[ch * ed.size + i]; }

// Points too close to the middle of I/Q input, where the two halves meet.
bool near_middle(const Editor& ed, int32_t i) { return ed.iq && std::abs(i - ed.size / 2) <= ed.e; }
// With 1024 points the margin is 8: points 0 to 7 and 1016 to 1023 are out, and for I/Q input also
// 504 to 520.
bool in_band(const Editor& ed, int32_t i) { return i >= ed.e && i < ed.size - ed.e && !near_middle(ed, i); }

// The weight of a point in the passband search: measured power over the
// correction amplitude in force.
double weight(const Editor& ed, int32_t ch, int32_t i) {
  const double q2 = correction_power(ed, ch, i);
  // Points without amplitude or correction weigh nothing, which also avoids the division by zero.
  if (!(cal_result_ampl[i] > 0) || !(q2 > 0)) return 0;
  return measured_power(ed, ch, i) / std::sqrt(q2);
}

// Entry steps 2 to 7: the receiver's own response and its passband.
bool derive_raw_response(Editor& ed) {
  // The passband is searched around the weighted centre of the data. Then the correction is
  // divided out of the power and subtracted from the phase, and the result is scaled to its peak.
  const int32_t size = ed.size;
  int32_t centre = 0;
  for (int32_t ch = 0; ch < ed.channels; ch++) {
    double sum = 0;
    double weighted = 0;
    for (int32_t i = 0; i < size; i++) {
      if (!in_band(ed, i)) continue;
      const double w = weight(ed, ch, i);
      sum += w;
      weighted += w * i;
    }
    // Written as a negation so that NaN fails too; without any weight there is no centre to search
    // from.
    if (!(sum > 0) || !std::isfinite(weighted / sum)) {
      tmverr(1162);
      return false;
    }
    centre = static_cast<int32_t>(centre + weighted / sum);
  }
  // The mean of the channels' centres, so all channels share one passband.
  const int32_t a = centre / ed.channels;
  double threshold[2];
  for (int32_t ch = 0; ch < ed.channels; ch++) {
    double largest = 0;
    // The reference peak is sought only within a sixteenth of the size from the centre, so a
    // strong point far out cannot raise the threshold.
    for (int32_t i = std::max(0, a - size / 16); i <= std::min(size - 1, a + size / 16); i++)
      if (!near_middle(ed, i)) largest = std::max(largest, weight(ed, ch, i));
    threshold[ch] = 0.01 * largest;
  }
  auto all_reach = [&](int32_t i) {
    for (int32_t ch = 0; ch < ed.channels; ch++)
      if (!(weight(ed, ch, i) >= threshold[ch])) return false;
    return true;
  };
  // The search runs from the ends towards the centre, so a dip inside the passband does not cut it
  // short. Every channel has to reach its own threshold.
  int32_t i = 0;
  while (i < a && !all_reach(i)) i++;
  ed.l0 = std::min(i + 1, a);
  i = size - 1;
  while (i > a && !all_reach(i)) i--;
  ed.m0 = std::max(i - 1, a);
  // Points whose correction power is below a thousandth of the passband mean are not divided,
  // since a tiny divisor would blow up noise.
  double floor[2];
  for (int32_t ch = 0; ch < ed.channels; ch++) {
    double sum = 0;
    int32_t count = 0;
    for (int32_t j = ed.l0 + 1; j < ed.m0; j++) {
      if (near_middle(ed, j)) continue;
      sum += correction_power(ed, ch, j);
      count++;
    }
    floor[ch] = count > 0 ? 0.001 * sum / count : 0;
  }
  for (int32_t ch = 0; ch < ed.channels; ch++) {
    for (int32_t j = 0; j < size; j++) {
      float* r = raw(ed, ch, j);
      const double q2 = correction_power(ed, ch, j);
      // The comparison is strict, so a floor of 0 still keeps out points with zero correction.
      if (q2 > floor[ch] && cal_result_ampl[j] > 0) {
        const float* q = correction(ed, ch, j);
        r[0] = static_cast<float>(measured_power(ed, ch, j) / q2);
        r[1] = static_cast<float>(measured_phase(ed, ch, j) - std::atan2(q[1], q[0]));
      } else {
        r[0] = r[1] = 0;
      }
    }
    double largest = 0;
    // For I/Q input the peak is sought up to m0 and without the middle; otherwise up to the last
    // point.
    const int32_t last = ed.iq ? ed.m0 : size - 1;
    for (int32_t j = ed.l0 + 1; j <= last; j++)
      if (!near_middle(ed, j) || !ed.iq) largest = std::max(largest, double{raw(ed, ch, j)[0]});
    if (largest > 0)
      for (int32_t j = 0; j < size; j++) raw(ed, ch, j)[0] = static_cast<float>(raw(ed, ch, j)[0] / largest);
  }
  auto all_above = [&](int32_t j) {
    for (int32_t ch = 0; ch < ed.channels; ch++)
      if (!(raw(ed, ch, j)[0] > 0.1f)) return false;
    return true;
  };
  // Again from the outside inwards, now on the scaled response. When no point qualifies, p ends no
  // higher than q + 1, which the Y key checks for.
  ed.q = ed.l0 + 1;
  while (ed.q < ed.m0 && !all_above(ed.q)) ed.q++;
  ed.p = ed.m0 - 1;
  while (ed.p > ed.q && !all_above(ed.p)) ed.p--;
  return true;
}

// The shape the editor opens with.
bool initial_shape(Editor& ed) {
  FilterShape& s = ed.shape;
  const int32_t size = ed.size;
  // The bit is set by accept_shape: cal_result_ampl then holds an amplitude from which the shape
  // can be read back.
  if ((corr_flags & 1) != 0) {
    int32_t first = -1;
    int32_t last = -1;
    for (int32_t i = 0; i < size; i++) {
      if (cal_result_ampl[i] != 0) {
        if (first < 0) first = i;
        last = i;
      }
    }
    if (first < 0) {
      tmverr(1054);
      return false;
    }
    int32_t j = first;
    while (j < last && cal_result_ampl[j] < 0.99999f) j++;
    // Half the slope becomes the edge and its middle the limit. With points 100 to 900 in use and
    // full amplitude from 140, edge is 20, low 120 and high 880. The second bound keeps the two
    // edges from meeting when the slope is very long.
    s.edge = std::min((j - first) / 2, (last - first) / 4 - 1);
    s.low = first + s.edge;
    s.high = last - s.edge;
  } else {
    s.high = ed.p;
    s.low = ed.q;
    // The larger of the two distances to the ends, so that one edge width serves both sides.
    s.edge = std::max(ed.q - 1, size - ed.p - 2);
    if (s.kind == 0) {
      // Too narrow an edge is raised to a twentieth of the size. With 1024 points and edge 10,
      // edge becomes 51, q at least 52 and p at most 971. The moved q and p also bound the range
      // that accept_shape averages over.
      if (size / (s.edge + 1) > 20) {
        s.edge = size / 20;
        ed.q = std::max(ed.q, s.edge + 1);
        ed.p = std::min(ed.p, size - s.edge - 2);
      }
      // The edge grows by about half, and low and high move inwards by the same amount, so the
      // outer reach is unchanged. With q = 52 and edge 51 the edge becomes 77 and low 78: low -
      // edge is 1, as q - edge was.
      const int32_t widened = static_cast<int32_t>(s.edge * 1.5151515);
      s.low = ed.q + widened - s.edge;
      s.high = ed.p + s.edge - widened;
      s.edge = widened;
    }
  }
  // make_desired divides by the edge, so it must not be zero.
  s.edge = std::max(s.edge, 1);
  return true;
}

// The desired amplitude of every point for the shape.
void make_desired(Editor& ed) {
  FilterShape& s = ed.shape;
  const int32_t size = ed.size;
  float* d = desired_ampl();
  for (;;) {
    // The flat region excludes low and high themselves. Refilling at the start of each pass also
    // wipes slopes left by a pass that was broken off.
    for (int32_t i = 0; i < size; i++) d[i] = i > s.low && i < s.high ? 1.0f : 0.0f;
    if (s.kind == 1) {
      const double w = 0.5 / s.edge;
      // The parabola falls from the flat top to zero over 2 x edge steps and is centred near the
      // limits. With edge 4, step 4 gives 0.75 at low + 1, and the last one, step 7, gives 0.23 at
      // low - 2.
      for (int32_t k = 1; 1 - (k * w) * (k * w) > 0; k++) {
        const float v = static_cast<float>(1 - (k * w) * (k * w));
        const int32_t lo = s.low + s.edge - k + 1;
        const int32_t hi = s.high - 1 - s.edge + k - 1;
        if (lo >= 0 && lo < size) d[lo] = v;
        if (hi >= 0 && hi < size) d[hi] = v;
      }
      return;
    }
    const double step = 5.0 / s.edge;
    int32_t j = 0;
    bool moved = false;
    // x runs across the slope in about as many steps as the edge has points, starting just inside
    // the flat region. The amplitude goes from about 0.999 to below 0.0001.
    for (double x = -2.2; x < 2.8; x += step, j++) {
      const int32_t lo = s.low + 1 - j;
      const int32_t hi = s.high - 1 + j;
      // A slope that would leave the array moves its limit inwards by one point, and the whole
      // shape is made again.
      if (lo < 0) {
        s.low++;
        moved = true;
        break;
      }
      if (hi >= size) {
        s.high--;
        moved = true;
        break;
      }
      const float v = static_cast<float>(0.5 * std::erfc(x));
      d[lo] = v;
      d[hi] = v;
    }
    if (!moved) return;
    fit_shape_edges(s);
  }
}

// The raw response is a power, hence the root: where it is 0.25 and the desired amplitude is 1,
// the correction is 2. Points without a response get no correction.
void make_preview(const Editor& ed) {
  for (int32_t ch = 0; ch < ed.channels; ch++)
    for (int32_t i = 0; i < ed.size; i++) {
      const float r = raw(ed, ch, i)[0];
      preview(ed, ch, i) = r > 0 ? desired_ampl()[i] / std::sqrt(r) : 0.0f;
    }
}

// The largest correction reached from one end before `cal_size`/128
// points in a row bring no new maximum.
void end_maxima(const Editor& ed, int32_t from, int32_t direction, double* maxima) {
  const int32_t patience = std::max(1, ed.size / 128);
  std::fill(maxima, maxima + ed.channels, 0.0);
  bool started = false;
  int32_t quiet = 0;
  // The count of quiet points is shared by the channels: a new maximum in either restarts it.
  for (int32_t i = from; i >= 0 && i < ed.size && quiet < patience; i += direction) {
    bool nonzero = false;
    bool new_max = false;
    for (int32_t ch = 0; ch < ed.channels; ch++) {
      const double v = preview(ed, ch, i);
      nonzero = nonzero || v != 0;
      if (v > maxima[ch]) {
        maxima[ch] = v;
        new_max = true;
      }
    }
    started = started || nonzero;
    // Zeros before the passband slope do not use up the patience; counting starts at the first
    // nonzero correction.
    if (!started) continue;
    quiet = new_max ? 0 : quiet + 1;
  }
}

double to_db(double v) { return 20 * std::log10(v); }

void show_maxima(const Editor& ed) {
  double low[2];
  double high[2];
  end_maxima(ed, 0, 1, low);
  end_maxima(ed, ed.size - 1, -1, high);
  for (int32_t ch = 0; ch < ed.channels; ch++)
    write_textf(0, 2 + ch, "Max correction Ch %d    low=%.2fdB   high=%.2fdB     ", ch, to_db(low[ch]), to_db(high[ch]));
  // Compares the channels at the low end only. The warning comes when they differ by more than a
  // factor of two, about 6 dB.
  if (ed.channels == 2 && std::min(low[0], low[1]) < 0.5 * std::max(low[0], low[1])) {
    clear_lines(14, 15);
    write_text(0, 14, "Channel unbalance too large.");
    write_text(0, 15, "Clear old data or adjust hardware!");
  }
}

void show_keys(const Editor& ed) {
  // Stops short of rows 14 and 15, where the messages are written.
  clear_lines(5, 13);
  write_text(0, 5, "| inc | dec |      Item     |");
  write_text(0, 6, "|  A  |  B  |  Flat region  |");
  write_text(0, 7, "|  C  |  D  |  Center freq  |");
  write_text(0, 8, "|  E  |  F  |  Steepness    |");
  write_textf(0, 9, "|  I  |  K  |  Step  %4d   |", ed.shape.step);
  write_text(0, 10, "|  +  |  -  |   Y-Gain      |");
  write_text(5, 13, "Y=>Accept   X=Skip");
  // The legend colours 15, 14 and 10 must match those in draw_traces.
  set_text_colour(15);
  write_text(40, 5, "DESIRED AMPLITUDE");
  set_text_colour(14);
  write_text(40, 6, "CORR. AMPLITUDE");
  set_text_colour(10);
  write_text(40, 7, "CORR. PHASE");
  set_text_colour(7);
  write_textf(40, 9, "|  M  |  Shape  %s", ed.shape.kind == 0 ? "erfc(x)" : "Parabolic");
  write_text(40, 8, "|     |");
  write_text(40, 10, "|     |");
  set_text_colour(14);
}

void draw_pixel(int32_t row, int32_t x, double value, int32_t channel, uint8_t colour) {
  value = std::clamp(value, -double{trace_half_height}, double{trace_half_height});
  // The second channel is drawn lower by 0.29 of the screen height. The shift follows the clamp on
  // the value, so the row has to be clamped to the screen as well.
  if (channel > 0) value -= 0.29;
  const int32_t y = std::clamp(static_cast<int32_t>(screen_height * (trace_centre - value)), 0, screen_height - 1);
  // Remembers the last row drawn for each trace and column, so a trace is erased point by point
  // instead of by clearing the screen. Erasing comes first, or an unmoved point would vanish.
  int16_t& old = cal_trace_coords[row * screen_width + x];
  set_pixel(x, old, 0);
  set_pixel(x, y, colour);
  old = static_cast<int16_t>(y);
}

void draw_traces(const Editor& ed) {
  const double g = ed.shape.gain;
  for (int32_t x = 0; x < screen_width; x++) {
    // The product is formed in 64 bits to avoid overflow. The last column maps to size itself,
    // hence the limit.
    const int32_t i = std::min(static_cast<int32_t>(int64_t{x} * ed.size / (screen_width - 1)), ed.size - 1);
    for (int32_t ch = 0; ch < ed.channels; ch++) {
      draw_pixel(4 * ch, x, preview(ed, ch, i) * g * 0.1, ch, 14);
      draw_pixel(4 * ch + 1, x, desired_ampl()[i] * g * 0.1, ch, 15);
      draw_pixel(4 * ch + 2, x, raw(ed, ch, i)[1] * g * 0.03, ch, 10);
    }
    if (i == ed.size - 1) break;
  }
}

// Key Y: the new correction from the measurement and the desired shape,
// installed as the fft1 filter correction.
void accept_shape(const Editor& ed) {
  const int32_t size = ed.size;
  for (int32_t ch = 0; ch < ed.channels; ch++) {
    double sum = 0;
    // Scales the measured power to a mean of 1 between q and p. The caller must have made sure
    // that p is above q + 1, or the divisor is not positive.
    for (int32_t i = ed.q + 1; i < ed.p; i++) sum += measured_power(ed, ch, i);
    const double mean = sum / (ed.p - ed.q - 1);
    for (int32_t i = 0; i < size; i++) cal_response[2 * (ch * size + i)] = static_cast<float>(measured_power(ed, ch, i) / mean);
  }
  // Tells initial_shape to start from the accepted amplitude next time.
  corr_flags |= 1;
  const float* d = desired_ampl();
  for (int32_t k = 0; k < size; k++) {
    cal_result_ampl[k] = d[k];
    for (int32_t ch = 0; ch < ed.channels; ch++) {
      float* q = correction(ed, ch, k);
      const double m = measured_power(ed, ch, k);
      if (m > 0 && cal_result_ampl[k] > 0) {
        // The measurement was made with the old correction in force, so only the remaining error
        // is divided out. A measured power of 4 where 1 is desired halves the correction, and the
        // remaining phase is subtracted.
        const double amplitude = std::sqrt(double{q[0]} * q[0] + double{q[1]} * q[1]) * d[k] / std::sqrt(m);
        const double phase = std::atan2(q[1], q[0]) - measured_phase(ed, ch, k);
        q[0] = static_cast<float>(amplitude * std::cos(phase));
        q[1] = static_cast<float>(amplitude * std::sin(phase));
      } else {
        q[0] = q[1] = 0;
      }
    }
  }
  // The transform runs on a copy, so cal_result_corr keeps the new correction as a function of
  // frequency.
  std::memcpy(cal_work, cal_result_corr, sizeof(float) * ed.per_bin * size);
  transform_response_dbl(cal_n, size, cal_work);
  const int32_t n = fft1_size;
  begin_filter_corr_change();
  resample_response_fft(1, size, cal_work, fft1_n, n, fft1_filter_corr);
  resample_amplitude_linear(size, cal_result_ampl, n, fft1_filter_ampl);
  // Resampling can leave small values in bins where the desired amplitude is zero; these are
  // cleared from both ends up to the passband.
  auto zero_bin = [&](int32_t b) {
    for (int32_t c = 0; c < ed.per_bin; c++) fft1_filter_corr[int64_t{b} * ed.per_bin + c] = 0;
  };
  int32_t b = 0;
  while (b < n && fft1_filter_ampl[b] == 0) zero_bin(b++);
  if (b == n) {
    // The change must be closed on this path too, before the error is reported.
    end_filter_corr_change();
    tmverr(936183);
    return;
  }
  for (b = n - 1; b >= 0 && fft1_filter_ampl[b] == 0; b--) zero_bin(b);
  end_filter_corr_change();
}

bool set_up_screen(Editor& ed) {
  cal_title_index = 6;
  show_calibration_title();
  set_text_colour(14);
  if (!derive_raw_response(ed)) return false;
  // The total bandwidth spread over the editor's points: 4096 bins of 25 Hz over 1024 points give
  // 0.1 kHz each.
  const double khz_per_point = fft1_size * 0.001 / ed.size * fft1_hz_per_bin;
  write_textf(0, 1, "%.1f dB points:   %fkHz     %fkHz", 20 * std::log10(0.1), ed.q * khz_per_point,
              ed.p * khz_per_point);
  return initial_shape(ed);
}

}  // namespace

void fit_shape_edges(FilterShape& s) {
  const int32_t size = cal_size;
  // Half the excess comes off the edge and half moves the limit. Edge 50 with low 40 becomes 44
  // and 46, so the slope stays inside the array.
  if (s.edge >= s.low) {
    const int32_t d = (s.edge - s.low) / 2 + 1;
    s.edge -= d;
    s.low += d;
  }
  // The same at the upper end: with size 1024, high 1000 and edge 40 become 991 and 31.
  if (s.edge >= size - s.high - 1) {
    const int32_t d = (s.edge + s.high - size + 1) / 2 + 1;
    s.high -= d;
    s.edge -= d;
  }
  // Keeps at least one point strictly between the limits, where the amplitude is 1.
  if (s.high - s.low < 2) s.high = s.low + 2;
  // An erfc edge wider than twice the flat region has nothing to lean on.
  if (s.kind == 0) s.edge = std::min(s.edge, 2 * (s.high - 1 - (s.low + 1)) + 1);
  s.edge = std::max(s.edge, 1);
}

// Changes the shape and returns true for a shape key, false for any other, which the caller then
// handles. The limits here are coarse: fit_shape_edges has to run before the shape is used.
bool apply_shape_key(FilterShape& s, int32_t key) {
  const int32_t size = cal_size;
  const int32_t step = s.step;
  switch (key) {
    case 'A':
      s.low = std::max(s.low - step, 2);
      s.high = std::min(s.high + step, size - 3);
      return true;
    case 'B': {
      const int32_t middle = (s.low + s.high) / 2;
      s.high -= step;
      s.low += step;
      // A region too narrow for both edges falls back to one edge on each side of the old middle.
      // From 100 to 130 with edge 10 and step 8, the new limits 108 and 122 are too close and
      // become 105 and 125.
      if (s.high - 2 * s.edge < s.low) {
        s.low = middle - s.edge;
        s.high = middle + s.edge;
      }
      return true;
    }
    case 'C':
      s.low += step;
      // At the upper stop only low still moves, so the region gets narrower instead of leaving the
      // array.
      s.high = std::min(s.high + step, size - 3);
      return true;
    case 'D':
      s.low -= step;
      if (s.low <= 1) s.low = 2;
      s.high -= step;
      return true;
    case 'E': s.edge = std::max(s.edge - step, 1); return true;
    case 'F': s.edge = std::min(s.edge + step, static_cast<int32_t>(0.4 * size)); return true;
    case 'I': s.step = std::min(s.step + 1, size / 128); return true;
    case 'K': s.step = std::max(s.step - 1, 1); return true;
    case 'M': s.kind ^= 1; return true;
    // The gain scales only the drawn traces, not the correction.
    case '+': s.gain *= 2; return true;
    case '-': s.gain *= 0.5f; return true;
    default: return false;
  }
}

// Gives the editor the correction in force at cal_size points. The work is done in place, so
// cal_result_corr needs room for the larger of the two sizes.
void convert_filter_corr_to_fft2() {
  resample_amplitude_linear(fft1_size, fft1_filter_ampl, cal_size, cal_result_ampl);
  std::memcpy(cal_result_corr, fft1_filter_corr, sizeof(float) * fft1_size * floats_per_bin);
  transform_response_dbl(fft1_n, fft1_size, cal_result_corr);
  resample_response_fft(1, fft1_size, cal_result_corr, cal_n, cal_size, cal_result_corr);
}

void clear_filter_corr() {
  begin_filter_corr_change();
  set_default_filter_corr();
  end_filter_corr_change();
  // The cal_size copy has to follow, or the editor's arrays would still hold the old correction.
  convert_filter_corr_to_fft2();
}

// Returns 1 after an accepted shape and 0 after a skip, a kill or a failed set-up.
int edit_desired_filter_shape() {
  Editor ed{};
  ed.size = cal_size;
  ed.channels = ui.rx_rf_channels;
  ed.per_bin = floats_per_bin;
  ed.iq = (ui.rx_input_mode & IQ_DATA) != 0;
  ed.e = cal_size / 128;
  ed.shape = FilterShape{0, 0, 1, 10, 0, 1.0f};
  set_text_colour(14);
  convert_filter_corr_to_fft2();
  // Four rows for each of two channels; every stored point starts on the bottom line, where the
  // first erase does no harm.
  std::fill(cal_trace_coords, cal_trace_coords + 8 * screen_width, screen_height - 1);
  bool fresh = true;
  while (!kill_all_flag) {
    // Runs at the start and after the help screen. It sets the limits and edge anew, while step,
    // kind and gain carry over.
    if (fresh && !set_up_screen(ed)) return 0;
    fresh = false;
    // The order matters: the desired amplitude needs fitted edges, and the preview needs the
    // desired amplitude.
    fit_shape_edges(ed.shape);
    make_desired(ed);
    make_preview(ed);
    show_maxima(ed);
    show_keys(ed);
    draw_traces(ed);
    refresh_screen();
    const int32_t key = get_command_key();
    if (kill_all_flag) break;
    if (apply_shape_key(ed.shape, key)) continue;
    switch (key) {
      case KEY_F1:
      case '!':
        show_help(307);
        fresh = true;
        break;
      case 'X':
        set_text_colour(7);
        return 0;
      case 'Y':
        // The measurement is normalised over the passband between the
        // -20 dB points: without one there is nothing to scale by.
        if (ed.p <= ed.q + 1) {
          clear_lines(14, 15);
          write_text(0, 14, "No passband between the -20 dB points: nothing to accept.");
          write_text(0, 15, "Collect more pulses or clear old data.");
          break;
        }
        accept_shape(ed);
        set_text_colour(7);
        clear_screen();
        return 1;
      default: break;
    }
  }
  set_text_colour(7);
  return 0;
}
