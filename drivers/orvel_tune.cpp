// Thread Tune: switches an Orvel unit's LO positions one after the other
// while a pulse generator feeds the receiver, sums the signal power of each
// position in the first FFT and plots the levels.
#include "drivers/orvel_tune.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "drivers/orvel.h"
#include "drivers/ports.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "io/sound_streams.h"
#include "wideband/buffer_status.h"
#include "wideband/fft1_corrections.h"
#include "wideband/fft1_transform.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

// Added to the unit's level_offset for both the plot and the dB figure on the screen; the thread
// sets it back to 0 when it starts.
std::atomic<float> tune_level_reference{0};
std::atomic<int32_t> orvel_echo_errors;
float tune_power_sums[2][TUNE_SUMS];

// For A and D, q = s + g (r - 1) = 8 + 2 * 3 = 14, so shifting the 8 segments by 2 per position
// just fills the 14 plot places. B tests the unit at address 16 before it starts, C those at 16
// and 32; A and D start untested.
const TuneUnit tune_units[4] = {
    {'A', "ORVR2", 16, 4, 14, 8, 2, 3700, {0, 0}},
    {'B', "ORVR3", 32, 5, 4, 4, 1, 4200, {16, 0}},
    {'C', "ORVR4", 8, 4, 4, 4, 1, 5400, {16, 32}},
    {'D', "ORVR5", 2, 4, 14, 8, 2, 3700, {0, 0}},
};

namespace {

constexpr int32_t PLOT_COLUMNS = 64;
constexpr int32_t BOX = 8;
constexpr int32_t COLUMN_STEP = 12;

// Top edge of the box last drawn per channel and column, which plot_column needs to erase it
// before drawing the new one.
int32_t last_y[2][PLOT_COLUMNS];

const char* unit_name_at(int32_t address) { return orvel_unit_name(address); }

// A pause counts as running: the waits inside a position carry on through it, and the measuring
// loop acts on the pause between two positions.
bool keep_running(int32_t me) {
  const int32_t command = thread_command[me];
  return !kill_all_flag && (command == THRCMD_RUN || command == THRCMD_PAUSE);
}

// One presence test: a zero and then a one clocked through the address.
void test_presence(int32_t address) {
  // The data register is 0 while a bit is clocked, so no unit is addressed until the latch. Both
  // values are followed by a zero, which leaves a zero latched at the end. A one has to read back
  // low and a zero high.
  for (int32_t first : {0, 1}) {
    write_parport(0, orvel_par[ORVEL_PARPORT]);
    clock_orvel_bit(first);
    latch_orvel_unit(address, first);
    write_parport(0, orvel_par[ORVEL_PARPORT]);
    clock_orvel_bit(0);
    latch_orvel_unit(address, 0);
    write_parport(0, orvel_par[ORVEL_PARPORT]);
  }
}

const TuneUnit* wait_for_unit(int32_t me) {
  while (keep_running(me)) {
    const int32_t key = to_upper(tmv_inkey);
    for (const TuneUnit& u : tune_units)
      if (key == u.key) return &u;
    if (key == 'X') return nullptr;
    sleep_us(20000);
  }
  return nullptr;
}

// `level` is what shows as 0 dB, in hundredths of a dB.
void plot_column(int32_t channel, int32_t column, int32_t x, float sum, float level) {
  // 1000 log10 of a power is in hundredths of a dB, so one pixel is 0.01 dB: with level 3700 a sum
  // of 10000 lands 4000 - 3700 = 300 pixels above the bottom. The floor of 1e-30 keeps the
  // logarithm finite for an empty sum.
  int32_t y = screen_height - static_cast<int32_t>(1000 * std::log10(std::max(sum, 1e-30f)) - level);
  y = std::clamp(y, 30, screen_height - 9);
  fill_box(x, last_y[channel][column], BOX, BOX, 0);
  fill_box(x, y, BOX, BOX, channel == 0 ? 10 : 13);
  last_y[channel][column] = y;
}

void plot_sums(const TuneUnit& u) {
  if (u.key == 'D') return;
  int32_t columns = 0;
  int32_t second_x = 0;
  int32_t line_end = 0;
  float plot[2][TUNE_SUMS];
  if (u.key == 'A') {
    for (int32_t ch = 0; ch < 2; ch++) overlay_tune_cycle(u, tune_power_sums[ch], plot[ch]);
    columns = u.per_group;
    second_x = 60 + COLUMN_STEP * u.per_group;
    line_end = 24 * u.per_group + 120;
  } else {
    // 5 and 4 are the word bits of B and C, so a cycle fills 20 or 16 columns, with the segments
    // of one position side by side.
    columns = (u.key == 'B' ? 5 : 4) * u.per_group;
    for (int32_t ch = 0; ch < 2; ch++) std::copy(tune_power_sums[ch], tune_power_sums[ch] + columns, plot[ch]);
    second_x = 60 * u.per_group + 60;
    line_end = 120 * u.per_group + 120;
  }
  columns = std::min(columns, PLOT_COLUMNS);
  const float level = u.level_offset + tune_level_reference;
  for (int32_t c = 0; c < columns; c++) {
    plot_column(0, c, 30 + COLUMN_STEP * c, plot[0][c], level);
    plot_column(1, c, second_x + COLUMN_STEP * c, plot[1][c], level);
  }
  for (int32_t dy : {-100, 0, 100}) draw_hline(0, screen_height / 2 + dy, line_end, 7);
  refresh_screen();
  // Starts the next cycle from zero; the caller sets its position k back to 0 at the same time.
  std::memset(tune_power_sums, 0, sizeof tune_power_sums);
}

void wait_timf1_block() { wait_event(EVENT_TIMF1_DATA); }

// Lets the chain empty itself of data taken before the switch.
void skip_chain_delay() {
  compute_buffer_delays();
  const double d = timf1_fill_seconds + fft1_fill_seconds + 0.01;
  const int32_t frame = std::max(1, snd[RXAD].framesize);
  // Whole frames covering d, plus one block: with d = 0.1 s and 8-byte frames, 4801 frames or
  // 38408 bytes are added to the block. A wake-up counts as one block below.
  int64_t skip = timf1_blockbytes + static_cast<int64_t>(frame) * static_cast<int64_t>(d * 384000 / frame + 1);
  while (skip > 0 && keep_running(THREAD_TUNE)) {
    wait_timf1_block();
    skip -= timf1_blockbytes;
  }
}

// Sums the power of each segment of one new transform into the sums of
// position k.
void add_transform(const TuneUnit& u, int32_t k, const float* x) {
  const int32_t per_segment = fft1_size / u.segments;
  for (int32_t n = 0; n < u.segments; n++) {
    const int32_t index = n + k * u.per_group;
    if (index >= TUNE_SUMS) continue;
    for (int32_t i = n * per_segment; i < (n + 1) * per_segment; i++) {
      // The calibration arrays run the opposite way to the transform, so bin i takes its weight
      // and correction from the mirrored bin.
      const int32_t m = fft1_size - 1 - i;
      const float a = fft1_filter_ampl[m];
      // The weights are 0.001 / amplitude squared here: amplitude 1 gives 0.001 and counts, 0.05
      // gives 0.4 and is left out, as is the 1e30 of a zero amplitude.
      if (a >= 0.1f) continue;
      const float* c = fft1_filter_corr + 4 * m;
      const float* v = x + 4 * i;
      for (int32_t ch = 0; ch < 2; ch++) {
        const float re = v[2 * ch] * c[2 * ch] - v[2 * ch + 1] * c[2 * ch + 1];
        const float im = v[2 * ch] * c[2 * ch + 1] + v[2 * ch + 1] * c[2 * ch];
        tune_power_sums[ch][index] += a * (re * re + im * im);
      }
    }
  }
}

// The waits for the input end with the thread: the mode stops the input
// first, and a wait for data that no longer comes would hold the stop.
void integrate(const TuneUnit& u, int32_t k) {
  const int32_t me = THREAD_TUNE;
  // Two moves of the writer, then read from just behind it.
  const int32_t start = timf1_wr;
  while (timf1_wr == start && keep_running(me)) wait_timf1_block();
  const int32_t second = timf1_wr;
  while (timf1_wr == second && keep_running(me)) wait_timf1_block();
  // Adding timf1_bytes keeps the difference from going negative; the mask then wraps it, which
  // needs a buffer size that is a power of two.
  int32_t rd = (timf1_wr + timf1_bytes - timf1_wake_bytes - 2 * timf1_blockbytes) & timf1_mask;
  int32_t done = 0;
  while (done < tune_buffer_bytes && keep_running(me)) {
    while (((timf1_wr - rd + timf1_bytes) & timf1_mask) < timf1_blockbytes && keep_running(me)) wait_timf1_block();
    if (!keep_running(me)) return;
    transform_fft1_block(rd, fft1_buf, fft1_work_buf, THREAD_TUNE);
    add_transform(u, k, fft1_buf);
    rd = (rd + timf1_blockbytes) & timf1_mask;
    done += timf1_blockbytes;
  }
}

void run_tune_measurement(const TuneUnit& u) {
  const int32_t me = THREAD_TUNE;
  genparm[GENPARM_ENABLE_SECOND_FFT] = 0;
  genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 0;
  // The screen works with the I/Q correction in memory.
  iq_corr_ram_state = 0;
  if (mode_exit_code != 0) return;
  clear_screen();
  // The calibration's amplitudes become weights that favour the flat part.
  for (int32_t i = 0; i < fft1_size; i++) {
    // Overwritten in place: from here on the array holds the weights add_transform expects and no
    // longer the amplitudes.
    const float a = fft1_filter_ampl[i];
    fft1_filter_ampl[i] = a != 0 ? 0.001f / (a * a) : 1e30f;
  }
  fft1_direction = -1;
  write_text(1, 0, "Connect pulse generator to RX");
  write_text(30, 0, u.name);
  refresh_screen();
  // Fills the word with zeros so that the one clocked next is its only set bit. With 4 bits p
  // starts at 2, so the loop begins with p = 3 (bit 1, k = 0), then p = 0, 1, 2 (bit 0, k = 1, 2,
  // 3), and the next one plots the cycle.
  for (int32_t i = 0; i < u.bits - 1; i++) clock_orvel_bit(0);
  int32_t p = u.bits - 2;
  int32_t k = 0;
  while (keep_running(me) && thread_command[me] != THRCMD_STOP) {
    if (thread_command[me] == THRCMD_PAUSE) {
      thread_status[me] = THRSTAT_PAUSED;
      while (thread_command[me] == THRCMD_PAUSE && !kill_all_flag) wait_timf1_block();
      thread_status[me] = THRSTAT_RUNNING;
      // Back to the loop condition, so a stop given during the pause ends the loop before the unit
      // is moved; p and k keep their place.
      continue;
    }
    write_parport(0, orvel_par[ORVEL_PARPORT]);
    p = (p + 1) % u.bits;
    const int32_t bit = p == u.bits - 1 ? 1 : 0;
    if (bit) {
      plot_sums(u);
      k = 0;
    } else {
      k++;
    }
    clock_orvel_bit(bit);
    latch_orvel_unit(u.address, bit);
    skip_chain_delay();
    integrate(u, k);
    write_textf(1, 1, "%.1f dB  ", (u.level_offset + tune_level_reference) * 0.01);
    set_text_colour(12);
    // The exchange reads and clears the count in one step, so an error shows for the position it
    // occurred in; the blanks wipe an earlier message.
    write_text(20, 1, orvel_echo_errors.exchange(0) != 0 ? "No response from parallel port" : "                              ");
    set_text_colour(7);
    refresh_screen();
  }
}

}  // namespace

// With unit A, place 6 receives (k, segment) = (0,6), (1,4), (2,2) and (3,0) and is divided by 4,
// while place 0 receives one value. `plot` must not overlap `in`, as it is cleared first.
void overlay_tune_cycle(const TuneUnit& u, const float* in, float* plot) {
  int32_t count[TUNE_SUMS] = {};
  std::fill(plot, plot + u.per_group, 0.0f);
  for (int32_t k = 0; k < u.bits; k++)
    for (int32_t s = 0; s < u.segments; s++) {
      const int32_t p = s + u.groups * k;
      if (p >= u.per_group) continue;
      plot[p] += in[k * u.per_group + s];
      count[p]++;
    }
  for (int32_t p = 0; p < u.per_group; p++)
    if (count[p] > 0) plot[p] /= count[p];
}

void set_orvel_control(int32_t byte) {
  write_parport(byte, orvel_control_port);
  sleep_us(1000);
}

// Leaves the address on the data register; callers write 0 there before they clock the next bit.
void latch_orvel_unit(int32_t address, int32_t expect_low) {
  write_parport(address, orvel_par[ORVEL_PARPORT]);
  sleep_us(1000);
  const bool low = (read_parport(orvel_status_port) & orvel_read_mask) == orvel_read_invert;
  if (low != (expect_low != 0)) orvel_echo_errors++;
}

// Bit 3 of the control register carries the inverted data and bit 0 the clock. The second write
// changes bit 0 alone, so the data is steady across the edge; one call takes at least 2 ms.
void clock_orvel_bit(int32_t bit) {
  set_orvel_control(bit ? 1 : 9);
  set_orvel_control(bit ? 0 : 8);
}

void run_orvel_tune_thread() {
  const int32_t me = THREAD_TUNE;
  thread_body_begin(me);
  tune_level_reference = 0;
  std::memset(tune_power_sums, 0, sizeof tune_power_sums);
  for (auto& row : last_y) std::fill(row, row + PLOT_COLUMNS, screen_height / 2);
  clear_screen();
  write_text(5, 5, "Select unit");
  write_text(8, 7, "A=ORVR2");
  write_text(8, 8, "B=ORVR3");
  write_text(8, 9, "C=ORVR4");
  write_text(8, 10, "D=ORVR5");
  write_text(8, 11, "X=Exit (calibrate)");
  refresh_screen();
  const TuneUnit* unit = wait_for_unit(me);
  if (unit != nullptr) {
    orvel_echo_errors = 0;
    int32_t failed = 0;
    // Stops at the first unit that does not answer, so the message names that one and the
    // measurement is not started.
    for (int32_t address : unit->presence) {
      if (address == 0 || failed) continue;
      test_presence(address);
      if (orvel_echo_errors != 0) failed = address;
    }
    if (failed) {
      set_text_colour(12);
      write_textf(10, 12, "No response from %s", unit_name_at(failed));
      set_text_colour(7);
      write_text(15, 15, "Press X");
      refresh_screen();
      unit = nullptr;
    }
  }
  if (unit != nullptr) run_tune_measurement(*unit);
  thread_body_end(me);
}
