// The CW keying set-up screen: the keyed transmitter runs on its own while
// the user sets the tone key, checks the hand key, sets the rise time,
// delay margin, carrier and sidetone, and saves par_cwproc##.

#include <algorithm>
#include <cstdlib>
#include <string>

#include "drivers/hardware.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "tx/tx_buffers.h"
#include "tx/tx_menu.h"
#include "tx/tx_output.h"
#include "tx/tx_setup_screens.h"
#include "tx/tx_timing.h"
#include "wideband/buffer_status.h"

namespace {

// Runs a keying set-up screen in which the keyer works between key presses. setup_cw_keying
// prepares the buffers, starts thread TxAD and then repeats a cycle: draw the screen, key until
// something is pressed, act on the key. The keyer runs on the caller's thread, fed by tone levels
// that TxAD puts in tone_ring and announces with EVENT_TX_DATA; the screen reads the same ring
// through a position of its own. Changes go straight into cwproc and tg_par, and the next redraw
// builds what depends on them.
constexpr int32_t TONE_LEVELS_SHOWN = 4000;

struct ToneSums {
  double sum = 0;
  float largest = 0, smallest = 0;
  int32_t count = 0;
  int32_t seen = 0;
};

const char* enabled(int32_t on) { return on ? "Enabled" : "Disabled"; }

void write_coloured(int32_t column, int32_t line, int32_t colour, const char* text) {
  set_text_colour(colour);
  write_text(column, line, text);
  set_text_colour(7);
}

// A box 10 characters wide and 3 lines high with its caption.
void draw_indicator(int32_t column, int32_t caption_column, const char* caption, bool down) {
  const int32_t colour = down ? 12 : 7;
  fill_box(column * text_width, 29 * text_height, 10 * text_width, 3 * text_height, static_cast<uint8_t>(colour));
  write_text(caption_column, 30, caption);
}

void draw_cw_screen() {
  // rise_time is in microseconds, so the limits are 1 and 100 ms. The clamp comes before the table
  // is built, because a file read since the last redraw may have brought another value.
  cwproc.rise_time = std::clamp(cwproc.rise_time, 1000, 100000);
  // The envelope goes back to the foot of the table with the key up: a position kept from the
  // former table might lie beyond the end of the new one.
  rise_index = 0;
  build_rise_table();
  key_state = 0;
  clear_screen();
  write_text(20, 0, "Setup for CW keying.");
  write_text(1, 2, "There are three ways to produce Morse code in Tamrel:");
  write_text(1, 3, "Press keys to toggle/change");
  char text[256];
  std::snprintf(text, sizeof text, "'T' = Tone into the microphone input. (Fast keying)  [%s]", enabled(cwproc.tone_key));
  write_coloured(1, 5, cwproc.tone_key ? 14 : 7, text);
  std::snprintf(text, sizeof text, "'H' = Hardware Parallel port pin 13 or Si570. [%s]", enabled(cwproc.hand_key));
  write_coloured(1, 6, cwproc.hand_key ? 14 : 7, text);
  std::snprintf(text, sizeof text, "'C' = Computer generated from ascii on keyboard.  [%s]", enabled(cwproc.ascii_input));
  write_coloured(1, 7, cwproc.ascii_input ? 14 : 7, text);
  write_textf(1, 8, "'A' = Rise time = %.2f ms.", cwproc.rise_time * 0.001);
  write_textf(1, 9, "'B' = Delay margin = %d ms.", cwproc.delay_margin);
  int32_t line = 10;
  if (ui.transceiver_mode == 2) write_textf(1, line++, "'D' = Carrier frequency = %d Hz.", cwproc.carrier_freq);
  write_textf(1, line, "'E' = Sidetone level = %d.", cwproc.sidetone_ampl);
  write_textf(1, line + 1, "'F' = Sidetone frequency = %d Hz.", cwproc.sidetone_freq);
  select_tx_proc_file();
  write_textf(0, 16, "Press 'S' to save %s, 'R' to read.  '+' or '-' to change file no.", tx_proc_file_name.c_str());
  show_tx_output_switch();
  const std::string dashes(std::clamp(screen_last_col + 1, 0, 255), '-');
  write_text(0, 19, dashes.c_str());
  write_text(0, 27, dashes.c_str());
  write_text(0, 20, "Average       Max        Min");
  write_text(0, 22, "Set tone level and frequency for numbers well above 1.0 with key down.");
  write_text(0, 23, "Make sure the numbers are well below 1.0 with key up.");
  write_text(0, 24, "Typically Min(key down) > 10.0 and Max(key up) < 0.1.");
  write_textf(0, 25, "Your Nyquist frequency is %.1f kHz so you should use a keying tone", ui.tx_ad_speed * 0.0005);
  write_text(0, 26, "that is a little lower than this.");
}

// The new tone levels into the sums; after enough of them the figures and
// the TONE box, and new sums.
void add_tone_levels(ToneSums& s, int32_t& tone_shown) {
  const int32_t mask = tone_ring_size - 1;
  for (const int32_t wr = tone_ring_wr.load(); s.seen != wr; s.seen = (s.seen + 1) & mask) {
    const float level = tone_ring[s.seen];
    // With no level counted yet the first one sets both extremes; starting from the zeros of
    // ToneSums would hold the minimum at 0.
    s.largest = s.count ? std::max(s.largest, level) : level;
    s.smallest = s.count ? std::min(s.smallest, level) : level;
    s.sum += level;
    s.count++;
  }
  if (s.count <= TONE_LEVELS_SHOWN) return;
  const double average = s.sum / s.count;
  write_textf(1, 21, "%.3f", average);
  write_textf(12, 21, "%.3f", s.largest);
  write_textf(23, 21, "%.3f", s.smallest);
  // The TONE box follows the mean of more than 4000 levels, so a single odd level does not make it
  // flicker. The shared tone_key_down is set here too, and key_frame sets it again from the next
  // level it takes.
  tone_key_down = average >= 1.0;
  if (tone_key_down != tone_shown) {
    tone_shown = tone_key_down;
    draw_indicator(5, 8, "TONE", tone_key_down);
  }
  // The reading position is carried over the reset; from position 0 old levels would be counted
  // again.
  const int32_t seen = s.seen;
  s = ToneSums{};
  s.seen = seen;
}

void wait_tx_data(int32_t times) {
  for (int32_t i = 0; i < times && !kill_all_flag; i++) wait_event(EVENT_TX_DATA);
}

// Runs the keyer with its figures until a key arrives: false on kill.
bool key_until_key_press() {
  wait_tx_data(4);
  // The levels of the time the screen was drawn or an entry typed are old:
  // the keyer starts from the newest.
  tone_ring_rd = tone_ring_wr.load();
  run_keyer();
  txda_min_pending = get_txda_pending();
  delay_box_on = 1;
  ToneSums sums;
  sums.seen = tone_ring_wr.load();
  // -1 matches neither key state, so both boxes are drawn on their first comparison.
  int32_t tone_shown = -1, hand_shown = -1;
  while (true) {
    wait_event(EVENT_TX_DATA);
    // Fallen behind by half the ring (a slow screen): the older levels
    // would be overwritten while they are read.
    if (((tone_ring_wr.load() - tone_ring_rd) & (tone_ring_size - 1)) > tone_ring_size / 2) {
      // The wrapped distance still holds when the writer has passed the ring's end: with 1024
      // levels, write 10 and read 1000 give 34 waiting. Keyer and screen skip together to the
      // newest level.
      tone_ring_rd = tone_ring_wr.load();
      sums.seen = tone_ring_rd;
    }
    show_keyed_timing('0');
    add_tone_levels(sums, tone_shown);
    if (tx_hardware_key != hand_shown) {
      hand_shown = tx_hardware_key;
      draw_indicator(20, 22, "HAND", tx_hardware_key != 0);
    }
    // The keyer must get its turn in this loop: what it does not take stays in the ring, and TxAD
    // drops new levels when the ring is full.
    run_keyer();
    refresh_screen();
    poll_key();
    if (kill_all_flag) return false;
    if (tmv_inkey != 0) return true;
  }
}

void retune_carrier() {
  tx_offset_hz = cwproc.carrier_freq;
  set_tx_hardware_frequency();
}

void cw_setup_key(int32_t key) {
  // The carrier can lie on either side of zero up to half the output rate: 96000 Hz allows -48000
  // to 48000.
  const int32_t half_rate = ui.tx_da_speed / 2;
  switch (key) {
    case '+': tg_par.spproc_no = std::min(tg_par.spproc_no + 1, 10); break;
    case '-': tg_par.spproc_no = std::max(tg_par.spproc_no - 1, 0); break;
    case 'A':
      write_text(0, 33, "Rise time (ms):");
      // Typed in ms, kept in microseconds: 5.5 becomes 5500. The new table is built by the redraw
      // after this key.
      cwproc.rise_time = static_cast<int32_t>(input_float(15, 33, 6, 1, 100) * 1000);
      break;
    case 'B':
      write_text(0, 33, "Output delay margin:");
      cwproc.delay_margin = input_integer(20, 33, 6, 1, 25);
      break;
    case 'C': cwproc.ascii_input ^= 1; break;
    case 'D':
      if (ui.transceiver_mode != 2) break;
      write_text(0, 33, "Carrier frequency in Hz:");
      cwproc.carrier_freq = input_integer(24, 33, 8, -half_rate, half_rate);
      retune_carrier();
      break;
    case 'E':
      write_text(0, 33, "Sidetone level:");
      cwproc.sidetone_ampl = input_integer(16, 33, 6, 0, 1000);
      break;
    case 'F':
      write_text(0, 33, "Sidetone frequency:");
      cwproc.sidetone_freq = input_integer(20, 33, 6, 50, 10000);
      break;
    case 'H': cwproc.hand_key ^= 1; break;
    case 'R':
      clear_screen();
      read_tx_proc_file();
      retune_carrier();
      break;
    case 'S':
      clear_screen();
      write_tx_proc_file(1);
      break;
    case 'T': cwproc.tone_key ^= 1; break;
    case KEY_F3:
      tx_output_on = tx_output_on ? 0 : 1;
      show_tx_output_switch();
      break;
    default: break;
  }
}

void release_keyed_chain() {
  if (ptt_state == PTT_ON) {
    ptt_state = PTT_RX;
    set_tx_hardware_ptt(0);
  }
  tx_keyed = 0;
  close_txda();
  // The thread must end before its sound device and the event are closed, since its loop reads the
  // one and sets the other.
  stop_thread(THREAD_TXAD);
  close_txad();
  std::free(txmem_buffer);
  txmem_buffer = nullptr;
  close_event(EVENT_TX_DATA);
}

}  // namespace

void draw_tx_output_on_off(int32_t column, int32_t line) {
  write_coloured(column, line, tx_output_on ? 10 : 12, "ON");
  write_coloured(column + 2, line, 7, "/");
  write_coloured(column + 3, line, tx_output_on ? 12 : 10, "OFF");
}

void show_tx_output_switch() {
  write_text(0, 17, "F3 to toggle output");
  draw_tx_output_on_off(20, 17);
}

void setup_cw_keying() {
  rx_mode = MODE_CW;
  tg_par.spproc_no = 0;
  if (!read_tx_proc_file()) set_cwproc_defaults();
  cwproc.rise_time = std::clamp(cwproc.rise_time, 1000, 100000);
  // This refusal comes before anything is opened or started, so the plain return has nothing to
  // release.
  if (ui.tx_pilot_microsec > 100000) {
    tmverr(1070);
    return;
  }
  // Must be set before the thread starts: TxAD then leaves the choice of the file to this screen.
  tx_setup_active = 1;
  init_txmem_cw();
  if (!kill_all_flag && txmem_buffer) {
    start_thread(THREAD_TXAD);
    while (!kill_all_flag) {
      draw_cw_screen();
      if (!key_until_key_press()) break;
      const int32_t key = normalise_key();
      if (key == 'X') break;
      cw_setup_key(key);
    }
    release_keyed_chain();
  }
  tx_setup_active = 0;
  tg_par.spproc_no = 0;
}
