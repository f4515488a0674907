// The TX menu: hardware set-up, the processor set-up screens, enabling the
// transmitter and sending a file.

#include <algorithm>
#include <cstdint>

#include "drivers/hardware.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "io/sound_tests.h"
#include "io/tx_setup.h"
#include "narrowband/baseband_buffers.h"
#include "tx/tx_menu.h"
#include "tx/tx_setup_screens.h"

namespace {

// Runs the TX menu as a blocking key loop that leads to the hardware set-up, a processor screen,
// the enable question or the sending of a file. The stream and screen geometry goes into shared
// state once before the loop, because the speech and CW screens run while sound tests use it. Keys
// C, D and F first need tx_setup_valid(), and `kill_all_flag` is tested after every wait for a key
// so that a shutdown unwinds the menu.
bool rx_input_is_soundcard() {
  // The cast turns a negative device number into a huge one, so a single comparison refuses -1 as
  // well as 9999.
  return static_cast<uint32_t>(ui.rx_ad_device_no) <= 9998 && (ui.network_flag & NET_RECEIVE_MASK) == 0 &&
         ui.use_extio == 0;
}

// Doubles from 1: 48 gives 64, 64 stays 64, and zero or less gives 1. The argument must not exceed
// 2^30, the largest power of two in an int32_t.
int32_t power_of_two_at_least(int32_t n) {
  int32_t p = 1;
  while (p < n) p *= 2;
  return p;
}

// The sound tests draw in the wide graph's area: give it the screen and
// the streams their geometry from `ui`.
void prepare_sound_tests() {
  if (rx_input_is_soundcard()) {
    const int32_t bytes = (ui.rx_input_mode & DWORD_INPUT) ? 4 : 2;
    snd[RXAD].framesize = ui.rx_ad_channels * bytes;
    // About a millisecond of input rounded up: 96000 gives 96, then 128 frames. The floor of 4
    // covers very low speeds.
    snd[RXAD].block_frames = power_of_two_at_least(std::max(ui.rx_ad_speed / 1000, 4));
    snd[RXAD].block_bytes = snd[RXAD].block_frames * snd[RXAD].framesize;
  }
  genparm[GENPARM_OUTPUT_SPEED] = std::max(ui.rx_min_da_speed, 8000);
  rx_output_channels = ui.rx_max_da_channels;
  rx_output_bytes = ui.rx_max_da_bytes;
  snd[RXDA].framesize = rx_output_channels * rx_output_bytes;
  snd[TXDA].framesize = ui.tx_da_bytes * ui.tx_da_channels;
  // Bytes in one millisecond: two channels of 2 bytes at 48000 give 4 * 48000 / 1000 = 192.
  snd[TXDA].block_bytes = snd[TXDA].framesize * ui.tx_da_speed / 1000;
  wg_par.xright = screen_width - 30;
  wg_par.ybottom = screen_height - 30;
}

// Runs a set-up screen between the sound tests of the receiver: the input
// test only for a sound-card input.
void run_with_sound_tests(void (*screen)()) {
  int32_t line = 15;
  const bool input_test = rx_input_is_soundcard();
  if (input_test && !start_sound_test_thread(&line, SOUND_TEST_RX_INPUT)) return;
  if (kill_all_flag) return;
  // When the output test does not start, the screen is skipped, but the input test that already
  // runs is still stopped below.
  if (start_sound_test_thread(&line, SOUND_TEST_RX_OUTPUT)) {
    if (!kill_all_flag) screen();
    stop_sound_test_thread(SOUND_TEST_RX_OUTPUT);
  }
  if (input_test) stop_sound_test_thread(SOUND_TEST_RX_INPUT);
}

int hardware_setup() {
  setup_tx_io();
  return tx_setup_valid();
}

}  // namespace

int setup_tx_mode() {
  if (!read_tx_proc_file()) set_ssbproc_defaults();
  prepare_sound_tests();
  while (true) {
    clear_screen();
    write_textf(2, 2, "Tx %s", ui.tx_enable ? "enabled" : "disabled");
    write_text(5, 6, "B=Hardware setup for Tx.");
    write_text(5, 7, "C=Speech processor setup.");
    write_text(5, 8, "D=CW setup.");
    write_text(5, 9, "E=Enable/disable Tx.");
    write_text(5, 10, "F=Send disk file to Tx output");
    write_text(5, 11, "X=Return to main menu");
    const int32_t key = get_command_key();
    if (kill_all_flag) return 0;
    switch (key) {
      case 'B': return hardware_setup();
      case 'C':
        // Leaves the menu with the result of the set-up instead of going on to the screen that was
        // asked for.
        if (!tx_setup_valid()) return hardware_setup();
        if (ui.tx_enable) run_with_sound_tests(setup_speech_processor);
        break;
      case 'D':
        if (!tx_setup_valid()) return hardware_setup();
        run_with_sound_tests(setup_cw_keying);
        break;
      case 'E': ask_tx_enable(); break;
      case 'F':
        if (!tx_setup_valid()) return hardware_setup();
        transmit_wav_file();
        break;
      case 'X': return 0;
      default: break;
    }
    if (kill_all_flag) return 0;
  }
}

void ask_tx_enable() {
  const bool may_transmit = rx_input_is_soundcard() || ui.rx_da_device_no < 9999;
  if (!may_transmit) {
    ui.tx_enable = 0;
    return;
  }
  clear_screen();
  write_text(4, 5, "Enable Tx while running receive modes ? (Y/N) =>");
  while (true) {
    const int32_t key = get_command_key();
    // A shutdown leaves `ui.tx_enable` as it was.
    if (kill_all_flag) return;
    if (key == 'N') {
      ui.tx_enable = 0;
      return;
    }
    if (key == 'Y') break;
  }
  ui.tx_enable = 1;
  write_text(0, 7, "Parameters for speech processor, keying, etc. have to");
  write_text(0, 8, "be set up and saved before Tx becomes enabled in Rx modes.");
  refresh_screen();
}

void select_tx_format(int32_t* line) {
  const int32_t l = *line;
  write_text(3, l + 1, "Select tx format");
  write_text(7, l + 3, "1=Single channel (normal audio)");
  write_text(7, l + 4, "2=Two channels (I and Q, frequency shifted)");
  *line = l + 5;
  while (true) {
    const int32_t key = get_command_key();
    if (kill_all_flag) return;
    if (key == '1' || key == '2') {
      ui.tx_da_channels = key - '0';
      return;
    }
  }
}
