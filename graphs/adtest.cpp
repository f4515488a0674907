/*
 * Runs the A/D test screen as the body of its thread. show_adtest_screen resets the shared
 * controls, checks that the screen is tall enough and then follows its thread command, running a
 * screen pass or holding. A pass draws the texts, then waits for input and hands the new frames to
 * read_batch, which decodes them, keeps their extremes and redraws the traces when the stored
 * values fill the screen width. The shared atomics bring in the user's settings, and a changed key
 * count ends the pass so that the next one draws with them. What must last between batches is kept
 * in AdtestScreen.
 */
#include "graphs/adtest.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

std::atomic<int32_t> test_screen_paused{0};
std::atomic<int32_t> test_screen_flags{0};
std::atomic<double> adtest_scale{1};
std::atomic<int32_t> adtest_channel{0};
std::atomic<int32_t> adtest_key_count{0};

namespace {

constexpr uint8_t TRACE_BACKGROUND = 33;

// The extremes since the last print, and the frames they cover.
struct Extremes {
  int32_t max[2];
  int32_t min[2];
  // Counts the frames that arrived, also those too old to be looked at, so it measures time.
  int64_t frames;
};

// Each extreme starts at the opposite end of the range, so the first sample replaces both.
void reset(Extremes& e) {
  for (int i = 0; i < 2; i++) {
    e.max[i] = INT32_MIN;
    e.min[i] = INT32_MAX;
  }
  e.frames = 0;
}

// The screen's state between two batches.
struct AdtestScreen {
  // Half the height of the trace area in pixels; y0 is the row of value 0.
  int32_t hh;
  int32_t y0;
  int32_t pixmode;
  int32_t traces;
  int32_t fill;  // next array index
  std::vector<float> value[2];
  // The row where each column was last drawn, needed to erase it before it moves.
  std::vector<int32_t> row[2];
  Extremes extremes;
};

int32_t sample16(const uint8_t* frame, int32_t index) {
  int16_t v;
  // Copied by memcpy because a frame may start at an address not aligned for the sample type.
  std::memcpy(&v, frame + 2 * index, 2);
  return v;
}

int32_t sample32(const uint8_t* frame, int32_t index) {
  int32_t v;
  std::memcpy(&v, frame + 4 * index, 4);
  return v;
}

bool dword_input() { return (ui.rx_input_mode & DWORD_INPUT) != 0; }
bool iq_input() { return (ui.rx_input_mode & IQ_DATA) != 0; }

void write_header() {
  clear_screen();
  set_text_colour(14);
  write_text(10, 0, "TEST OF A/D INPUT for RX");
  write_text(38, 0, "Make sure frequency and gain are set.");
  set_text_colour(7);
  write_text(10, 0, "TEST OF A/D INPUT for RX");
  write_text(38, 0, "Make sure frequency and gain are set.");
  write_text(0, 1, "Press 'X' twice, on a normal receive mode before using this screen.");
}

// Every column's trace points from the stored values.
void redraw_traces(AdtestScreen& s) {
  // Read once, so a key typed during the drawing cannot give one picture two scales.
  const double scale = adtest_scale;
  const int32_t width = screen_width;
  const bool lines = (test_screen_flags & 1) != 0;
  auto new_row = [&](int t, int32_t x) { return adtest_trace_row(s.value[t][x], scale, s.y0, s.hh); };
  if (s.traces == 1) {
    for (int32_t x = 0; x < width; x++) {
      set_pixel(x, s.row[0][x], TRACE_BACKGROUND);
      s.row[0][x] = new_row(0, x);
      set_pixel(x, s.row[0][x], 15);
    }
  } else if (lines) {
    // Every old line of both traces is erased before a new one is drawn. Lines cross columns and
    // each other, so erasing later would cut pieces out of the new traces.
    for (int t = 0; t < 2; t++)
      for (int32_t x = 1; x < width; x++) draw_line(x - 1, s.row[t][x - 1], x, s.row[t][x], TRACE_BACKGROUND);
    for (int t = 0; t < 2; t++) {
      for (int32_t x = 0; x < width; x++) s.row[t][x] = new_row(t, x);
      const uint8_t colour = t == 0 ? 14 : 12;
      for (int32_t x = 1; x < width; x++) draw_line(x - 1, s.row[t][x - 1], x, s.row[t][x], colour);
    }
  } else {
    for (int32_t x = 0; x < width; x++) {
      for (int t = 0; t < 2; t++) {
        set_pixel(x, s.row[t][x], TRACE_BACKGROUND);
        s.row[t][x] = new_row(t, x);
      }
      // White marks a column where both traces fall on the same row; otherwise the second pixel
      // would hide the first.
      if (s.row[0][x] == s.row[1][x]) {
        set_pixel(x, s.row[0][x], 15);
      } else {
        set_pixel(x, s.row[0][x], 14);
        set_pixel(x, s.row[1][x], 12);
      }
    }
  }
  refresh_screen();
}

void print_extremes(AdtestScreen& s) {
  // Brings 32-bit values to at most seven digits: 2147483647 / 2048 is 1048575.
  const int32_t divisor = dword_input() ? 2048 : 1;
  Extremes& e = s.extremes;
  set_text_colour(7);
  if (e.frames > 0) {
    write_textf(1, 9, "AD max = %06d   ", e.max[0] / divisor);
    write_textf(41, 9, "AD min = %06d   ", e.min[0] / divisor);
    if (iq_input()) {
      write_textf(22, 9, "%06d   ", e.max[1] / divisor);
      write_textf(62, 9, "%06d   ", e.min[1] / divisor);
    }
  }
  reset(e);
}

// The texts and the empty trace area of one pass of the screen loop.
void draw_screen_texts(AdtestScreen& s) {
  fill_box(0, s.y0 - s.hh, screen_width - 1, screen_height - 1 - (s.y0 - s.hh), TRACE_BACKGROUND);
  set_text_colour(7);
  if (ui.rx_rf_channels == 2) write_textf(3, 3, "Channel = %d   'C' to toggle channel.", adtest_channel.load());
  write_text(3, 4, test_screen_paused ? "'R' to resume." : "'P' to pause. ");
  write_text(3, 5, "'W' to toggle line/pixels.");
  write_text(3, 6, "+/- to change scale.");
  s.pixmode = adtest_pixmode(adtest_channel, ui.rx_rf_channels, iq_input(), dword_input());
  AdtestFrame probe{};
  // A frame of zeros gives the number of traces before any input has come. 16 bytes are enough for
  // the farthest sample, the fourth 32-bit one.
  uint8_t zeros[16] = {};
  s.traces = read_adtest_frame(zeros, s.pixmode, probe);
  const double scale = adtest_scale;
  set_text_colour(15);
  write_textf(1, 8, "pixmode=%d      scale=%3.3fdB (%f) ", s.pixmode, 20 * std::log10(scale), scale);
  set_text_colour(7);
  // The area has just been blanked, so the old rows hold no trace; erasing starts from the centre
  // line.
  for (int t = 0; t < 2; t++) std::fill(s.row[t].begin(), s.row[t].end(), s.y0);
  // A paused screen gets no new frames, so a changed scale or line mode is shown on the stored
  // values.
  if (test_screen_paused) redraw_traces(s);
  refresh_screen();
}

bool leave_batch(int32_t key_count) {
  return kill_all_flag || thread_command[THREAD_ADTE] != THRCMD_RUN || adtest_key_count != key_count;
}

// The frames that came since the last batch, at most a screen of the
// newest.
void read_batch(AdtestScreen& s, int32_t& read_pos) {
  const int32_t frame = snd[RXAD].framesize;
  const int32_t wr = timf1_wr;
  if (frame <= 0 || timf1_buf == nullptr) return;
  // The added buffer length keeps the distance positive after the write position has wrapped. With
  // 4096 bytes, read_pos 4000, wr 96 and frames of 8 bytes it is 192 bytes, or 24 frames.
  const int32_t arrived = ((wr - read_pos + timf1_bytes) & timf1_mask) / frame;
  // Moved on even while paused, so that resuming starts with fresh input.
  read_pos = wr;
  if (test_screen_paused || arrived == 0) return;
  // The extremes are printed by the input's time; the picture shows the
  // newest screen of it.
  const int32_t frames = std::min(arrived, screen_width);
  const int32_t first = (wr - frames * frame + timf1_bytes) & timf1_mask;
  // Reading starts one block further back, so the last frame read ends a block before the write
  // position.
  int32_t pos = (first - snd[RXAD].block_bytes + timf1_bytes) & timf1_mask;
  bool redrawn = false;
  for (int32_t n = 0; n < frames; n++) {
    AdtestFrame values{};
    s.traces = read_adtest_frame(timf1_buf + pos, s.pixmode, values);
    for (int t = 0; t < s.traces; t++) {
      s.extremes.max[t] = std::max(s.extremes.max[t], values.raw[t]);
      s.extremes.min[t] = std::min(s.extremes.min[t], values.raw[t]);
      s.value[t][s.fill] = values.trace[t];
    }
    pos = (pos + frame) & timf1_mask;
    // A batch is at most one screen wide, so the index wraps at most once in it. Drawing at the
    // wrap puts the oldest value at the left edge.
    if (++s.fill >= screen_width) {
      s.fill = 0;
      if (!redrawn) redraw_traces(s);
      redrawn = true;
    }
  }
  s.extremes.frames += arrived;
  if (s.extremes.frames > ui.rx_ad_speed / 4) print_extremes(s);
  const int32_t sample_bytes = dword_input() ? 4 : 2;
  set_text_colour(7);
  write_textf(60, 8, "N=%d inc=%d ", frames, frame / sample_bytes);
  refresh_screen();
}

// One pass of the screen loop: until a key, a command or the stop.
void run_screen_pass(AdtestScreen& s) {
  thread_status[THREAD_ADTE] = THRSTAT_RUNNING;
  // Taken before the texts are drawn, so a key typed during the drawing ends this pass at once.
  const int32_t key_count = adtest_key_count;
  draw_screen_texts(s);
  int32_t read_pos = timf1_wr;
  int32_t restart_copy = rx_restart_count;
  while (!leave_batch(key_count)) {
    // After a restart of the input, extremes from before it no longer count.
    if (rx_restart_count != restart_copy) {
      restart_copy = rx_restart_count;
      reset(s.extremes);
    }
    wait_event(EVENT_TIMF1_DATA);
    if (leave_batch(key_count)) return;
    read_batch(s, read_pos);
    // About a second between batches, slept in steps of 10 ms so that a key or command is answered
    // quickly.
    for (int32_t waits = 0; waits < 100 && !leave_batch(key_count); waits++) sleep_us(10000);
  }
}

// Held by its command: the input keeps flowing past it.
void hold_paused() {
  thread_status[THREAD_ADTE] = THRSTAT_PAUSED;
  while (thread_command[THREAD_ADTE] == THRCMD_PAUSE && !kill_all_flag) {
    wait_event(EVENT_TIMF1_DATA);
    // Moves the read position on by one block per event while nothing here uses the data. A zero
    // mask means there is no buffer to step through.
    if (timf1_mask > 0) timf1_fft1_rd = (timf1_fft1_rd + fft1_blockbytes) & timf1_mask;
  }
}

}  // namespace

int32_t adtest_pixmode(int32_t channel, int32_t rf_channels, bool iq, bool dword) {
  // Channel 1 of two with 16-bit I/Q data gives 8 + 4 + 2 + 1 = 15, for which read_adtest_frame
  // shows samples 2 and 3.
  return 8 * channel + (rf_channels == 2 ? 4 : 0) + (iq ? 2 : 0) + (dword ? 0 : 1);
}

int32_t read_adtest_frame(const uint8_t* frame, int32_t pixmode, AdtestFrame& out) {
  // First sample and number of traces of each pixmode; -1 shows nothing.
  static const int8_t first_sample[16] = {0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, 1, 1, 2, 2};
  out = AdtestFrame{};
  if (pixmode < 0 || pixmode > 15 || first_sample[pixmode] < 0) return 1;
  const bool word16 = (pixmode & 1) != 0;
  const int32_t traces = (pixmode & 2) != 0 ? 2 : 1;
  for (int32_t t = 0; t < traces; t++) {
    const int32_t index = first_sample[pixmode] + t;
    out.raw[t] = word16 ? sample16(frame, index) : sample32(frame, index);
    out.trace[t] = word16 ? static_cast<float>(out.raw[t]) : static_cast<float>(out.raw[t] / 65536.0);
  }
  return traces;
}

int32_t adtest_trace_row(float value, double scale, int32_t y0, int32_t hh) {
  // The edge of the area is reached at 40000 for scale 1. With hh = 200 and y0 = 500, a value of
  // 20000 gives 0.5 and lands on row 400; larger values stay at the edge.
  const double v = std::clamp(value * scale * 0.000025, -1.0, 1.0);
  return y0 - static_cast<int32_t>(v * hh);
}

void show_adtest_screen() {
  const int32_t me = THREAD_ADTE;
  test_screen_paused = 0;
  adtest_channel = 0;
  test_screen_flags = 0;
  adtest_scale = 1;
  adtest_key_count = 0;
  write_header();
  refresh_screen();
  // The height left below eleven and a half text lines. With 16-pixel text and 480 rows it is 296,
  // so hh is 148 and y0 is 331; fewer than four text lines is refused.
  const int32_t d = screen_height - (11 * text_height + text_height / 2);
  if (d < 4 * text_height) {
    tmverr(1046);
    thread_body_end(me);
    return;
  }
  AdtestScreen s{};
  s.hh = d / 2;
  s.y0 = screen_height - s.hh - 1;
  for (int t = 0; t < 2; t++) {
    s.value[t].assign(static_cast<size_t>(screen_width), 0.0f);
    s.row[t].assign(static_cast<size_t>(screen_width), s.y0);
  }
  reset(s.extremes);
  while (!kill_all_flag) {
    const int32_t command = thread_command[me];
    if (command == THRCMD_RUN)
      run_screen_pass(s);
    else if (command == THRCMD_PAUSE)
      hold_paused();
    else
      break;
  }
  thread_body_end(me);
}
