/*
 * Writes the mode, input and network texts and, while the transceiver's port is open, makes the
 * receiver follow it. update_status_line first picks a place for the texts, because the K3
 * frequency text takes its line from status_place, then polls and parses the answer into k3_state.
 * Bandwidth, pitch, gain and AGC act only when they differ from their applied_ copies, so a value
 * set by hand in the receiver holds until the transceiver's own value changes. The readout updater
 * leaves its result in selected_freq_khz, whose sign the K3 text shows.
 */
#include "graphs/status_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "drivers/cat.h"
#include "drivers/elektor.h"
#include "drivers/hardware.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/mouse.h"
#include "frame/numeric.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "frame/window_rects.h"
#include "graphs/baseband_graph.h"
#include "graphs/freq_control.h"
#include "graphs/screen_thread.h"
#include "graphs/wg_mouse.h"
#include "graphs/wide_graph.h"
#include "io/network.h"
#include "io/replay.h"
#include "io/rx_input_name.h"
#include "narrowband/afc.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "tx/tx_graph.h"
#include "tx/tx_menu.h"
#include "tx/tx_output.h"
#include "wideband/block_completion.h"
#include "wideband/fft1_transform.h"

double selected_freq_khz;
float lowest_ad_margin = 3e38f;
// Mode digit 4 matches neither sideband case, and an applied gain of 0.6 and AGC code of 1 count
// as already in force until an answer brings other values.
K3FollowerState k3_state = {0, 0, 0, 0, 4, 0, 0, 0, 0, 0.6, 1};

namespace {

void write_coloured(int32_t column, int32_t line, const char* text, int32_t colour) {
  set_text_colour(colour);
  write_text(column, line, text);
  set_text_colour(7);
}

// The status texts keep their columns, but their line is the first one from
// the top whose cells no window covers: a window at the top of the screen
// (the wide graph's frequency scale) is not written over.
constexpr int32_t MODE_COLUMN = 80;
constexpr int32_t INPUT_COLUMN = 45;
constexpr int32_t INPUT_COLUMN_AIRSPYHF = 29;
constexpr int32_t K3_COLUMN = 1;
// The cells the status texts took at the last update: line, columns and the
// lines used (2 with the network output).
struct StatusPlace {
  int32_t line = 0;
  int32_t first_column = 0;
  // A last column left of the first means nothing is written yet, so the first placement blanks
  // nothing.
  int32_t last_column = -1;
  int32_t lines = 1;
};
StatusPlace status_place;

// Character cells become inclusive pixel rectangles, so a single shared edge pixel counts as
// covered. With 8-pixel characters, columns 80 to 86 span x 640 to 695.
bool cells_free(const StatusPlace& place) {
  const int32_t x1 = place.first_column * text_width;
  const int32_t x2 = (place.last_column + 1) * text_width - 1;
  const int32_t y1 = place.line * text_height;
  const int32_t y2 = (place.line + place.lines) * text_height - 1;
  for (int32_t i = 0; i < std::min(no_of_screen_windows, SCREEN_WINDOW_SLOTS); i++) {
    const ScreenWindow& w = screen_window_list[i];
    if (w.x1 <= x2 && x1 <= w.x2 && w.y1 <= y2 && y1 <= w.y2) return false;
  }
  return true;
}

// Chooses the line for the cells of `place`; the lines of the rate and
// margin boxes at the bottom are not taken. The texts of an earlier place
// are blanked where no window has come over them since.
void place_status_texts(StatusPlace place) {
  const int32_t lowest = screen_last_line - 9;
  while (place.line < lowest && !cells_free(place)) place.line++;
  if (place.line >= lowest) place.line = 0;
  const StatusPlace old = status_place;
  status_place = place;
  // On the same line the new texts overwrite the old ones. On another line the old cells are
  // blanked only if wholly uncovered, since the black box would otherwise cut into a window.
  if (old.line == place.line || old.last_column < old.first_column || !cells_free(old)) return;
  fill_box(old.first_column * text_width, old.line * text_height,
           (old.last_column - old.first_column + 1) * text_width, old.lines * text_height, 0);
}

bool afc_enabled() {
  return genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] != 0 && genparm[GENPARM_AFC_LOCK_RANGE] != 0;
}

// `count` decimal digits from `text`; false when one is not a digit.
bool read_digits(const char* text, int32_t count, double& value) {
  // A double holds the 11 digits of the VFO field exactly, where int32_t would overflow. On a
  // false return it keeps the digits read so far.
  value = 0;
  for (int32_t i = 0; i < count; i++) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = 10 * value + (text[i] - '0');
  }
  return true;
}

// The erase comes before the change and the draw after it, so each works with the frequency its
// marker belongs to.
void move_bfo_to(float hz) {
  erase_bfo_marker();
  bg_par.bfo_freq = hz;
  draw_bfo_marker();
}

void show_k3_frequency() {
  char text[64];
  if (mix1_channel_freq[0] < 0) {
    std::snprintf(text, sizeof text, "FREQ=        off         ");
  } else {
    // The kHz value is split into MHz, kHz and Hz: 8215.5 gives M = 8, K = 215 and H = 500, shown
    // as 8 215.500. The sign goes on the leading group only.
    const double f = k3_state.if_khz;
    double M = std::floor(f * 0.001);
    double K = std::floor(f - 1000 * M);
    double H = std::floor(1000 * f - 1e6 * M - 1000 * K);
    const double sign = selected_freq_khz < 0 ? -1 : 1;
    if (M != 0)
      std::snprintf(text, sizeof text, "K3 IF FREQ=%3.0f %03.0f.%03.0f kHz  ", sign * M, K, H);
    else
      std::snprintf(text, sizeof text, "FREQ= %3.0f.%03.0f kHz        ", sign * K, H);
  }
  write_coloured(K3_COLUMN, status_place.line, text, 10);
}

// Channel 0 follows the transceiver's VFO; returns the IF's distance from
// the box's centre in Hz.
double follow_vfo() {
  double offset_hz = 0;
  // An unused channel 0 is left alone, and the returned 0 then adds no mirror correction in
  // run_k3_follower.
  if (!(mix1_channel_freq[0] > 0)) return offset_hz;
  const K3FollowerState& k = k3_state;
  const double direction = fg_par.direction;
  const bool ssb = rx_mode == MODE_SSB;
  if (cat_rx_last_digits == 0) {
    if (k.if_khz == 0) return offset_hz;
    offset_hz = (k.if_khz - 1000 * fg_par.center_freq) * 1000;
    // The box's centre lies at half the sampling speed. At 96000 Hz with an IF 1000 Hz above the
    // centre, direction -1 gives 48000 - 1000 = 47000 Hz.
    double v = ui.rx_ad_speed * 0.5 + direction * offset_hz;
    // In SSB the channel sits one BFO offset away from the dial frequency; update_freq_readout
    // adds the same offset back.
    if (ssb) v -= bg_par.bfo_freq;
    // A target outside the limits leaves the channel where it was, unlike the branch below, which
    // clamps it to the nearest limit.
    if (v > mix1_lowest_freq && v < mix1_highest_freq) {
      set_mix1_frequency(0, static_cast<float>(v));
      screen_request[SCREQ_FG_UPDATE]++;
    }
    return offset_hz;
  }
  // The distance in Hz from the VFO to the frequency whose kHz within the same MHz are
  // cat_rx_last_digits: 125 with the VFO at 14100000 gives 14125000 - 14100000 = 25000.
  const double t = 1000.0 * cat_rx_last_digits + 1e6 * std::floor(k.vfo_a_hz * 1e-6) - k.vfo_a_hz;
  if (k.if_khz == 0 && t == 0) return offset_hz;
  offset_hz = (k.if_khz - 1000 * fg_par.center_freq) * 1000;
  double v = ui.rx_ad_speed * 0.5 + direction * offset_hz + t;
  if (ssb) v -= bg_par.bfo_freq;
  v = std::clamp(v, double{mix1_lowest_freq}, double{mix1_highest_freq});
  set_mix1_frequency(0, static_cast<float>(v));
  screen_request[SCREQ_FG_UPDATE]++;
  return offset_hz;
}

void follow_filters() {
  K3FollowerState& k = k3_state;
  const bool ssb = rx_mode == MODE_SSB;
  if (cat_rx_last_digits == 0) {
    if (k.bandwidth_hz != k.applied_bandwidth_hz) {
      // The answer gives the full width and the filter takes half: 2700 Hz becomes 1350. The
      // filter is made before the BFO moves, which reads baseb_filter_hz: at 2700 the BFO lands on
      // 1450 or -1450.
      bg_par.filter_flat = static_cast<float>(0.5 * k.bandwidth_hz);
      make_baseband_filter();
      k.applied_bandwidth_hz = k.bandwidth_hz;
      if (ssb && k.mode_digit == 1) move_bfo_to(0.5f * baseb_filter_hz + 100);
      if (ssb && k.mode_digit == 2) move_bfo_to(-(0.5f * baseb_filter_hz + 100));
    }
    // Checked at each call, also with an unchanged bandwidth: a sideband change flips the BFO's
    // sign and keeps its distance.
    if (ssb && ((k.mode_digit == 1 && bg_par.bfo_freq < 0) || (k.mode_digit == 2 && bg_par.bfo_freq > 0)))
      move_bfo_to(-bg_par.bfo_freq);
  }
  // The pitch is followed whatever cat_rx_last_digits is, unlike the bandwidth above.
  if ((rx_mode == MODE_CW || rx_mode == MODE_HSMS) && k.cw_pitch_hz != k.applied_cw_pitch_hz) {
    move_bfo_to(static_cast<float>(k.cw_pitch_hz));
    k.applied_cw_pitch_hz = k.cw_pitch_hz;
  }
}

void follow_gain_and_agc() {
  K3FollowerState& k = k3_state;
  if (cat_rx_last_digits != 0) return;
  if (k.rf_gain != k.applied_rf_gain) {
    const int32_t top = bg_gain_slider_top, bottom = bg_gain_slider_bottom;
    const int32_t old_y = bg_gain_slider_y;
    // The gain maps to a height above the slider's bottom: 1.0 gives 0.6 of the travel, so with
    // bottom 300 and top 100 y becomes about 180. The position is set before set_bg_output_gain is
    // called.
    bg_gain_slider_y = bottom - clamp_to_int((bottom - top) * (0.429 * k.rf_gain + 0.171), -(1 << 20), 1 << 20);
    set_bg_output_gain();
    if (bg_gain_slider_x2 >= bg_gain_slider_x1 && bg_gain_slider_x1 >= 0) {
      static uint8_t work[64 * 1024];
      const int64_t area = int64_t{bg_gain_slider_x2 - bg_gain_slider_x1 + 1} * (std::abs(bg_gain_slider_y - old_y) + 1);
      // The work buffer must hold one byte per pixel of the strip between the old and new
      // positions. A larger strip is not drawn, but the new gain still applies.
      if (area <= int64_t{sizeof work})
        update_bar(bg_gain_slider_x1, bg_gain_slider_x2, bottom, old_y, bg_gain_slider_y, 35, work);
    }
    k.applied_rf_gain = k.rf_gain;
  }
  if (k.agc_code != k.applied_agc_code) {
    if (k.agc_code == 0) {
      narrowband_setup_count++;
      bg_pending.agc_mode = 0;
    } else if (k.agc_code == 2 || k.agc_code == 4) {
      // Code 2 sets release and hang to 2, code 4 sets them to 6 and 4. A code other than 0, 2 or
      // 4 changes no setting and is merely noted as applied, so it is not looked at again.
      bg_par.agc_attack = 2;
      bg_par.agc_release = k.agc_code == 2 ? 2 : 6;
      bg_par.agc_hang = k.agc_code == 2 ? 2 : 4;
      save_window_pars(WINPAR_BG);
      // With the AGC already on, the new times are stored without asking for another narrowband
      // setup.
      if (bg_par.agc_flag == 0) {
        narrowband_setup_count++;
        bg_pending.agc_mode = 1;
      }
    }
    k.applied_agc_code = k.agc_code;
  }
}

void run_k3_follower() {
  K3Answer answer;
  // An answer that does not parse changes nothing: the receiver keeps what
  // the last good answer set.
  if (!parse_k3_answer(cat_answer, answer)) return;
  K3FollowerState& k = k3_state;
  k.if_khz = answer.if_khz;
  k.bandwidth_hz = answer.bandwidth_hz;
  k.cw_pitch_hz = answer.cw_pitch_hz;
  k.rf_gain = answer.rf_gain;
  k.agc_code = answer.agc_code;
  k.vfo_a_hz = answer.vfo_a_hz;
  k.mode_digit = answer.mode_digit;
  // The direction is 1 from 50 to 54 MHz and -1 elsewhere. Both direction variables must change
  // together and before follow_vfo, which turns the IF offset into a channel frequency with them.
  const bool six_metres = k.vfo_a_hz >= 50e6 && k.vfo_a_hz <= 54e6;
  if (six_metres && fg_par.direction == -1) {
    fg_par.direction = 1;
    fft1_direction = 1;
  } else if (!six_metres && fg_par.direction == 1) {
    fg_par.direction = -1;
    fft1_direction = -1;
  }
  show_k3_frequency();
  const double offset_hz = follow_vfo();
  follow_filters();
  follow_gain_and_agc();
  // In MHz, the VFO less the IF: 14.1 - 8.215 = 5.885. For direction -1 the IF counts as mirrored
  // about the centre, which adds twice the offset: 1000 Hz above the centre gives 5.887.
  double x = k.vfo_a_hz * 1e-6 - k.if_khz * 0.001;
  if (fft1_direction == -1) x += offset_hz * 2e-6;
  cat_follow_trx_frequency(x);
}

// The readout box of the baseband graph.
void clear_readout_box(int32_t x, int32_t width) {
  if (x < 0 || bg_readout_y < 0) return;
  fill_box(x, bg_readout_y, width, text_height + 1, 0);
}

void draw_tg_box(int32_t box, const char* text, size_t length) {
  char cut[40];
  // The precision stops the copy at `length` characters, so a piece from the middle of a longer
  // text can be passed. A length beyond the text simply takes all of it, up to 39 characters.
  std::snprintf(cut, sizeof cut, "%.*s", static_cast<int>(length), text);
  draw_button_box(tg_buttons[box], cut);
}

}  // namespace

void reset_k3_follower() { k3_state = K3FollowerState{0, 0, 0, 0, 4, 0, 0, 0, 0, 0.6, 1}; }

bool parse_k3_answer(const char* a, K3Answer& f) {
  // Fields are found by fixed position, so the buffer must be readable through index 48 even when
  // the answer is shorter.
  if (a[0] != 'F' || a[1] != 'I' || a[32] != 'F' || a[33] != 'A') return false;
  double gain, vfo, mode, agc, flag;
  double if_digits, bandwidth, pitch;
  if (!read_digits(a + 2, 4, if_digits) || !read_digits(a + 9, 4, bandwidth) || !read_digits(a + 16, 2, pitch) ||
      !read_digits(a + 21, 3, gain) || !read_digits(a + 29, 1, agc) || !read_digits(a + 30, 1, flag) ||
      !read_digits(a + 34, 11, vfo) || !read_digits(a + 48, 1, mode))
    return false;
  // The four digits are Hz above 8210 kHz: 5000 gives 8215 kHz. Bandwidth and pitch come in tens
  // of Hz, and a gain of 250 becomes 1.0.
  f.if_khz = (8210000 + if_digits) * 0.001;
  f.bandwidth_hz = 10 * bandwidth;
  f.cw_pitch_hz = 10 * pitch;
  f.rf_gain = 0.004 * gain;
  // The AGC digit counts only when the digit after it is 1; otherwise the code is 0, which
  // follow_gain_and_agc takes as off.
  f.agc_code = a[30] == '1' ? static_cast<int32_t>(agc) : 0;
  f.vfo_a_hz = vfo;
  f.mode_digit = static_cast<int32_t>(mode);
  return true;
}

const char* network_output_name(int32_t network_flag) {
  static const char* const names[8] = {"RAW16", "RAW18", "RAW24", "FFT1", "TIMF2", "FFT2", "BASEB16", "BASEB24"};
  // The highest set bit wins: bits 0 and 3 together give FFT1. Bits above 7 are ignored.
  for (int32_t bit = 7; bit >= 0; bit--)
    if (network_flag & (1 << bit)) return names[bit];
  return nullptr;
}

void update_status_line() {
  char mode[64];
  std::snprintf(mode, sizeof mode, "MODE=%s", rx_mode >= 0 && rx_mode < MODE_COUNT ? mode_names[rx_mode] : "?");
  const int32_t input_column = ui.rx_ad_device_no == RXDEV_AIRSPYHF ? INPUT_COLUMN_AIRSPYHF : INPUT_COLUMN;
  const char* output = network_output_name(ui.network_flag);
  StatusPlace place;
  // The K3 text's columns are reserved as soon as the port is open, before an answer exists, so
  // the line does not jump when the first one arrives.
  place.first_column = cat_port_open ? K3_COLUMN : input_column;
  place.last_column = MODE_COLUMN + static_cast<int32_t>(std::strlen(mode)) - 1;
  place.lines = output ? 2 : 1;
  place_status_texts(place);
  const int32_t line = status_place.line;
  write_coloured(MODE_COLUMN, line, mode, 12);
  // The poll and its answer take their pauses only while there is a port.
  if (cat_port_open) {
    sleep_us(5000);
    cat_poll_trx();
    sleep_us(5000);
    cat_read_trx();
    sleep_us(5000);
  }
  if (cat_port_open) run_k3_follower();
  char name[RX_INPUT_NAME_BYTES] = {};
  get_rx_input_name(name);
  // The input's text ends before the mode's; blanks wipe out a longer name
  // shown before.
  char text[128];
  // One blank column is kept before the mode. From column 45 the room is 34, of which INPUT= takes
  // 6 and the name 28; from column 29 the name gets 44.
  const int32_t room = MODE_COLUMN - 1 - input_column;
  std::snprintf(text, sizeof text, "INPUT=%-*.*s", room - 6, room - 6, name);
  write_coloured(input_column, line, text, 11);
  if (output) {
    std::snprintf(text, sizeof text, "NETWORK OUTPUT = %s ", output);
    write_coloured(INPUT_COLUMN, line + 1, text, 13);
  }
}

void show_ad_margin() {
  // Starting at 1 keeps the logarithm finite with silence or no channels; the margin is then about
  // 90.31 dB.
  int32_t peak = 1;
  for (int32_t c = 0; c < std::clamp(ui.rx_ad_channels, 0, 4); c++) peak = std::max<int32_t>(peak, ad_peak[c]);
  float margin = static_cast<float>(-20 * std::log10(peak / 32768.0));
  // A peak of 32768 or more would give zero or less. The floor also ends the large warnings below,
  // as no later margin can be smaller.
  if (margin < 1e-7f) margin = 1e-7f;
  char text[40];
  std::snprintf(text, sizeof text, "A/D margin %5.2f dB", margin);
  write_text(10, screen_last_line, text);
  // The large text appears only for a new smallest margin under 0.1 dB, which takes a peak of at
  // least 32393.
  if (margin < 0.1f && margin < lowest_ad_margin) {
    set_text_colour(15);
    const int32_t x = screen_width / 2 - 9 * text_width;
    // The warning repeats down the wide graph every one and a half text heights, so text_height
    // must be above zero for the loop to end.
    for (double y = wg_par.ytop + text_height / 2; y < wg_par.ybottom - text_height;
         y = std::trunc(y) + 1.5 * text_height)
      write_text_px(x, static_cast<int32_t>(y), text);
    set_text_colour(7);
    lowest_ad_margin = margin;
  }
}

void update_freq_readout() {
  if (rx_mode == MODE_TXTEST || rx_mode == MODE_RADAR) return;
  const int32_t left = bg_readout_x1, right = bg_readout_x2;
  // With the channel off the box is blanked and selected_freq_khz keeps its last value.
  if (mix1_channel_freq[0] < 0) {
    clear_readout_box(left - 1, right - left + 2);
    return;
  }
  double f = mix1_channel_freq[0];
  if (afc_enabled() && ag_par.mode != 0 && mix1_channel_afc_state[0] != 0) {
    const float a = afc_newest_freq(0);
    // A negative AFC frequency is passed over and the channel's set frequency is shown.
    if (a >= 0) f = a;
  }
  if (rx_mode == MODE_SSB) f += bg_par.bfo_freq;
  // The base counts in steps of 100 kHz: 141 with f = 25000 Hz gives 14125 kHz.
  selected_freq_khz = f * 0.001 + 100 * spectrum_base_100khz;
  if (ui.rx_soundcard_radio == RADIO_ELEKTOR && replay_state == 0) update_elektor_window();
  // The rounding error is added after the Elektor update, so during that call selected_freq_khz is
  // still without it.
  selected_freq_khz += 0.001 * hw_freq_rounding_error;
  char text[64];
  const char* format = fft3_bin_hz < 0.1f ? "%.6f     " : selected_freq_khz <= 1500 ? "%.3f     " : "%.2f     ";
  std::snprintf(text, sizeof text, format, std::clamp(selected_freq_khz, -1e12, 1e12));
  // A value that is not a number passes the clamp and prints without a point, so its whole length
  // then counts as the part before it.
  const char* point = std::strchr(text, '.');
  const int32_t before_point = point ? static_cast<int32_t>(point - text) : static_cast<int32_t>(std::strlen(text));
  const int32_t length = static_cast<int32_t>(std::strlen(text));
  if (left < 0 || right <= left || bg_readout_y < 0) return;
  const int32_t room = (right - left) / text_width;
  // Only decimals may be cut, as a number short of leading digits would mislead: 14125.00 in 7
  // cells becomes 14125.0. With less room than the whole part needs, the old readout stays.
  if (room < before_point) return;
  clear_readout_box(left - 1, right - left + 2);
  const int32_t cut = std::min(room, length);
  text[cut] = 0;
  set_text_colour(7);
  write_text_px(left + text_width * (room - cut) / 2, bg_readout_y + 2, text);
}

void update_tg_texts() {
  if (replay_state != 0 || (ui.network_flag & NET_RECEIVE_MASK)) return;
  char text[64];
  button_box_colour = 7;
  set_text_colour(7);
  // The box shows six decimals by cutting, so half a unit of the sixth is added first: 14.1234567
  // shows as 14.123457. The leading blanks make sure that four characters stand before the point.
  std::snprintf(text, sizeof text, "         %.12f", std::clamp(tg_par.freq + 5e-7, -1e9, 1e9));
  const char* point = std::strchr(text, '.');
  draw_tg_box(TG_FREQ, point - 4, 11);
  std::snprintf(text, sizeof text, "Proc %02d", tg_par.spproc_no);
  draw_tg_box(TG_PROC, text, sizeof text);
  // Trailing blanks and the cut to 7 characters keep the width constant, so a shorter number
  // covers a longer one.
  std::snprintf(text, sizeof text, "dwn %d   ", rx_mute_on_blocks);
  draw_tg_box(TG_MUTE_ON, text, 7);
  std::snprintf(text, sizeof text, "up %d    ", rx_mute_off_blocks);
  draw_tg_box(TG_MUTE_OFF, text, 7);
  std::snprintf(text, sizeof text, "Att %.1f dB   ", std::clamp(tg_par.level_db, -1e6, 1e6));
  draw_tg_box(TG_ATT, text, 12);
  const bool on = tx_output_on.load(std::memory_order_relaxed);
  set_text_colour(on ? 14 : 3);
  draw_tg_box(TG_ON_OFF, on ? "On" : "Off", 3);
  set_text_colour(7);
  if (rx_mode == MODE_RADAR) {
    std::snprintf(text, sizeof text, "%d", cwproc.radar_interval);
    draw_tg_box(TG_RADAR, text, sizeof text);
  }
}
