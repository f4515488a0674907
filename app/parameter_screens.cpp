// The parameter screens of the mode parameters: the reason screen, one
// screen per group of keys with mouse line picks and help, the sequence with
// its trial allocations, and the questions of a replay without a header.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frame/fatal.h"
#include "app/mode_parameters.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "app/main_menu.h"
#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/popups.h"
#include "frame/screen.h"
#include "frame/fonts.h"
#include "frame/events.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/portaudio.h"
#include "io/replay.h"
#include "wideband/fft_implementations.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

// Portaudio carries the RX output (a bit of `ui.native_alsa`).
constexpr int32_t SOUND_PA_RXDA = 4;
constexpr int32_t HELP_SCREEN_ENTRY = 200;
// A key's help entry is this number plus its index, so key 5 has entry 206; entry 200 serves the
// screen as a whole.
constexpr int32_t HELP_KEY_ENTRY = 201;

bool is_help_key(int32_t key) { return key == KEY_F1 || key == '!'; }

// The keys a newcomer is expected to change.
bool newcomer_key(int32_t index) {
  // These are positions in `genparm_keys`. The first three lie on the first screen of
  // `check_storage_times` and the last three on its final one, so the screens between hold none of
  // them.
  return index == 0 || index == 4 || index == 5 || index == 23 || index == 26 || index == 28;
}

bool is_gpu_version(int32_t version) {
  // Bits 1 and 2 of the input mode, moved down by one, give the FFT mode: an input mode of 4 gives
  // 2. A negative implementation number means there is none for this version, which counts as no
  // GPU version.
  int32_t number = fft1_implementation_of((ui.rx_input_mode & 6) / 2, version);
  return number >= 0 && fft_implementations[number].gpu != 0;
}

// Asks the new value of one key on a screen of its own.
void edit_one_parameter(const char* title, int32_t index) {
  // Each pass draws the screen afresh and reads the limits again. Help and a refused value go
  // round once more; only a stop or an accepted value leaves.
  for (;;) {
    int32_t max, min;
    get_parameter_limits(max, min, index);
    clear_screen();
    set_text_colour(14);
    write_text(5, 1, title);
    set_text_colour(15);
    write_textf(5, 3, "Old value = %d", genparm[index]);
    write_text(5, 4, "Enter new value for:");
    write_textf(5, 5, " %s (%d to %d)", genparm_keys[index], min, max);
    int32_t line = 9;
    read_help_entry(HELP_FILE, line, HELP_KEY_ENTRY + index, HELP_TO_SCREEN, HELP_FILE_VERSION);
    set_text_colour(15);
    write_text(7, 6, "=>");
    int32_t value;
    if (index == GENPARM_OUTPUT_SPEED && (ui.native_alsa & SOUND_PA_RXDA) && ui.rx_da_device_no != -2) {
      int32_t list_line = 7;
      value = genparm[index];
      select_pa_speed(ui.rx_da_device_no, 1, &list_line, &value);
    } else {
      // Cleared because the help test below reads `tmv_inkey` after the entry; a help key left
      // from earlier would otherwise be taken as a new request.
      tmv_inkey = 0;
      value = input_integer(10, 6, 8, min, max);
    }
    set_text_colour(7);
    // Tested before the value is stored, so an entry cut short by a stop leaves the old setting in
    // place.
    if (kill_all_flag) return;
    if (is_help_key(tmv_inkey)) {
      show_help(HELP_KEY_ENTRY + index);
      continue;
    }
    // A GPU version is refused without a message: the question simply comes up again, still
    // showing the old value.
    if (index == GENPARM_FIRST_FFT_VERSION && is_gpu_version(value)) continue;
    genparm[index] = value;
    if (index == GENPARM_OUTPUT_MODE) update_output_mode();
    return;
  }
}

// Holds the keys of the range within what the chain allows before they
// are listed.
void adjust_listed_keys(int32_t first, int32_t last) {
  // The caller's range decides which rules apply, so a key that is not on the screen about to be
  // drawn keeps its value.
  auto in_range = [&](int32_t index) { return index >= first && index <= last; };
  // `std::clamp` needs a lower bound that does not exceed the upper one, hence the `std::max`:
  // with a least speed of 48000 and a greatest of 0, both bounds become 48000.
  if (in_range(GENPARM_OUTPUT_SPEED))
    genparm[GENPARM_OUTPUT_SPEED] = std::clamp(genparm[GENPARM_OUTPUT_SPEED], ui.rx_min_da_speed,
                                               std::max(ui.rx_min_da_speed, ui.rx_max_da_speed));
  if (in_range(GENPARM_ENABLE_MORSE_DECODING)) {
    // Modes past MODE_HSMS lose the decoder here, and since the next test reads the changed value,
    // they get no warning either.
    if (rx_mode > MODE_HSMS) genparm[GENPARM_ENABLE_MORSE_DECODING] = 0;
    if (genparm[GENPARM_ENABLE_MORSE_DECODING] != 0) {
      static const char* const warning[] = {
          "WARNING: The Morse decode routines are incomplete.",
          "They are meant for tests and development only.",
          "The decoded text may be wrong; compare it",
          "with what you hear and with the keying seen",
          "with the coherent graph oscilloscope.",
      };
      set_text_colour(12);
      for (int32_t i = 0; i < 5; i++) write_text(1, 14 + i, warning[i]);
      set_text_colour(7);
    }
  }
  if (in_range(GENPARM_FIRST_BACKWARD_FFT_ATT)) {
    // The limit is rounded down to an even number: an `fft1_n` of 15 gives 11 and then 10. Below 4
    // the result is negative and 2 is used instead.
    int32_t limit = (fft1_n - 4) & ~1;
    if (limit < 0) limit = 2;
    genparm[GENPARM_FIRST_BACKWARD_FFT_ATT] = std::min(genparm[GENPARM_FIRST_BACKWARD_FFT_ATT], limit);
  }
  if (in_range(GENPARM_SECOND_FFT_ATT))
    genparm[GENPARM_SECOND_FFT_ATT] = std::min(genparm[GENPARM_SECOND_FFT_ATT], fft2_n - 2);
}

// Sizes are computed on every draw because an edit may just have changed a key they depend on, and
// the heading prints them. Drawing can also change settings, through `adjust_listed_keys`.
void draw_parameter_screen(const char* title, int32_t first, int32_t last) {
  clear_screen();
  set_text_colour(14);
  write_text(5, 1, title);
  set_text_colour(7);
  compute_rx_buffer_sizes();
  // The title starts in column 5, so this leaves three blanks after it: a title of 20 characters
  // ends in column 24 and the sizes start in column 28.
  const int32_t column = static_cast<int32_t>(std::strlen(title)) + 8;
  // An overlap test: the heading appears when the screen's range touches the keys from the first
  // FFT bandwidth to its window.
  if (first <= GENPARM_FIRST_FFT_WINDOW && last >= GENPARM_FIRST_FFT_BANDWIDTH) {
    int32_t number = fft1_implementation_of(fft1mode, genparm[GENPARM_FIRST_FFT_VERSION]);
    write_textf(column, 1, "fft1 size=%d (Bw=%fHz) %s", fft1_size, fft1_hz_per_bin,
                number >= 0 ? fft_implementations[number].name : "");
  }
  if (first <= GENPARM_SECOND_FFT_WINDOW && last >= GENPARM_SECOND_FFT_WINDOW)
    write_textf(column, 1, "fft2 size=%d (Bw=%fHz)", fft2_size,
                fft2_size > 0 ? fft1_bandwidth / static_cast<float>(fft2_size) : 0.0f);
  adjust_listed_keys(first, last);
  const int32_t count = last - first + 1;
  for (int32_t i = 0; i < count; i++) {
    // For a newcomer the other keys only change colour; `edit_parameters` still lets them be
    // picked.
    set_text_colour(ui.operator_skill == 1 && !newcomer_key(first + i) ? 8 : 7);
    write_textf(1, 3 + i, "%s [%d] ", genparm_keys[first + i], genparm[first + i]);
  }
  set_text_colour(7);
  write_text(1, count + 3, "CONTINUE");
  write_text(1, count + 5, "Use left mouse button to select line");
}

// The screen line under the mouse, or -1 when no line is.
int32_t mouse_line() { return text_height > 0 ? mouse_y / text_height : -1; }

// Shows why the last trial failed before the next screen; true when there
// was a problem.
bool show_allocation_problem() {
  // Codes -2 and 2 are repaired by changing settings and then cleared, because `trial_allocation`
  // does nothing while a code is set.
  const int32_t code = mode_exit_code;
  if (code == 0 || code == -1) return false;
  clear_screen();
  if (code == -2) {
    write_text(7, 7,
               genparm[GENPARM_ENABLE_SECOND_FFT] ? "fft2 storage time too short for spur removal"
                                                  : "fft1 storage time too short for spur removal");
    write_text(7, 8, "Spur removal disabled");
    genparm[GENPARM_MAX_SPURS] = 0;
    mode_exit_code = 0;
  } else if (code == 2) {
    write_text(5, 5, "Out of memory !!!");
    write_text(10, 10, "Storage times are set to minimum.");
    set_text_colour(14);
    write_text(5, 13, "Check memory allocations in waterfall window");
    write_text(5, 14, "to decide how much you may increase storage times.");
    set_text_colour(7);
    for (int32_t index : {GENPARM_FIRST_FFT_STORAGE_TIME, GENPARM_SECOND_FFT_STORAGE_TIME,
                          GENPARM_BASEBAND_STORAGE_TIME})
      genparm[index] = genparm_min[index];
    mode_exit_code = 0;
  }
  write_text(10, 17, "Press ESC to quit, any other key to continue");
  drain_wait_key();
  return true;
}

// Sizes the chain and allocates it once, to see whether the settings fit;
// the chain is freed again.
void trial_allocation() {
  // Success or failure is reported only through `mode_exit_code`, which the caller tests
  // afterwards. A code set while sizing skips the allocation.
  compute_rx_buffer_sizes();
  if (mode_exit_code != 0 || kill_all_flag) return;
  allocate_rx_buffers(0);
  free_rx_buffers();
}

// One screen of the sequence; false when the user ended the sequence.
bool sequence_screen(const char* title, int32_t first, int32_t last) {
  edit_parameters(title, first, last);
  // `edit_parameters` leaves the leaving key in `tmv_inkey`: 10 for Enter, X to end, or 0 after a
  // click on CONTINUE.
  return !kill_all_flag && tmv_inkey != 'X';
}

// Other keys are ignored. A stop gives 0, the same as No, so callers must look at `kill_all_flag`
// before they use the answer.
int32_t ask_yes_no(int32_t line, const char* question) {
  write_text(5, line, question);
  for (;;) {
    int32_t key = wait_key_upper();
    if (kill_all_flag) return 0;
    if (key == 'Y' || key == 'N') {
      write_text(5 + static_cast<int32_t>(std::strlen(question)) + 1, line, key == 'Y' ? "Y" : "N");
      return key == 'Y';
    }
  }
}

}  // namespace

// `detail` may be null; its line is then left out.
void show_parameter_reason(const char* text, const char* detail) {
  clear_screen();
  write_text(5, 8, "You are prompted to the parameter selection screens");
  write_text(15, 10, "for the following reason:");
  write_text(5, 13, text);
  if (detail) write_text(5, 14, detail);
  write_text(20, 16, "Press any key");
  drain_wait_key();
}

// Without an open replay, `rx_mode` picks the file name shown, so it must hold a valid mode by
// then.
void show_unused_parameter_file(const char* path, const char* why) {
  clear_screen();
  write_textf(5, 8, "The parameter file %s is not used:", path);
  write_text(5, 10, why);
  if (replay_state == REPLAY_OPEN)
    write_text(5, 12, "Its settings are asked for now and written to it anew.");
  else
    write_textf(5, 12, "Its settings come from %s and are written to it anew.", mode_par_file_names[rx_mode]);
  write_text(20, 16, "Press any key");
  drain_wait_key();
}

void edit_parameters(const char* title, int32_t first, int32_t last) {
  const int32_t count = last - first + 1;
  draw_parameter_screen(title, first, last);
  bool was_down = mouse_left_down != 0;
  for (;;) {
    if (kill_all_flag) return;
    refresh_screen();
    bool down = mouse_left_down != 0;
    // A line is picked when the button is released, at the place where the mouse is then, and not
    // when it is pressed.
    if (was_down && !down) {
      int32_t line = mouse_line();
      if (line == count + 3) {
        // Cleared so that `sequence_screen` does not take an older X for the end of the sequence.
        tmv_inkey = 0;
        return;
      }
      if (line - 3 >= 0 && line - 3 < count) {
        edit_one_parameter(title, first + line - 3);
        draw_parameter_screen(title, first, last);
      }
    }
    was_down = down;
    poll_key();
    if (tmv_inkey != 0) {
      int32_t key = normalise_key();
      if (is_help_key(key)) {
        int32_t line = mouse_line() - 3;
        // With the mouse on a key's line its own help is shown, otherwise that of the screen. No
        // line at all gives -4 here and so also the screen's help.
        show_help(line >= 0 && line < count ? HELP_KEY_ENTRY + first + line : HELP_SCREEN_ENTRY);
        draw_parameter_screen(title, first, last);
      } else if (key == 10 || key == 'X') {
        tmv_inkey = key;
        return;
      }
    }
    sleep_us(10000);
  }
}

// Groups of settings are edited and tried in turn. A trial that fails goes back to the first
// screen, after `show_allocation_problem` has explained it and perhaps lowered settings. X ends
// the sequence at once, and values entered until then stay in `genparm`.
void check_storage_times(const char* mode_name) {
  char title[128];
  std::snprintf(title, sizeof title, "%s: Rx channels=%d", mode_name, ui.rx_rf_channels);
  for (;;) {
    show_allocation_problem();
    if (kill_all_flag) return;
    // The ranges are plain positions in `genparm_keys`, so inserting a key means moving the ranges
    // here and the list in `newcomer_key`.
    if (!sequence_screen(title, 0, 8)) return;
    trial_allocation();
    if (mode_exit_code != 0) continue;
    if (genparm[GENPARM_ENABLE_SECOND_FFT]) {
      if (!sequence_screen(title, 9, 16)) return;
      trial_allocation();
      if (mode_exit_code != 0) continue;
    }
    if (ui.operator_skill != 1) {
      if (!sequence_screen(title, 17, 17)) return;
      // Keys 18 to 22 are asked only when the key before them has switched their functions on.
      if (genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] != 0 && !sequence_screen(title, 18, 22)) return;
    }
    sequence_screen(title, 23, 32);
    return;
  }
}

bool ask_replay_settings(AltParfileHeader& header) {
  clear_screen();
  for (int32_t m = 0; m < MODE_COUNT; m++) write_textf(5, 2 + m, "%c=%s", 'A' + m, mode_names[m]);
  write_text(5, 14, "Select Rx mode");
  int32_t key;
  do {
    key = wait_key_upper();
    if (kill_all_flag) return false;
  } while (key < 'A' || key > 'K');
  // The letters follow the mode numbers from A, so C gives mode 2.
  header.mode = key - 'A';
  header.repeat = ask_yes_no(16, "Repeat recording endlessly (Y/N)?");
  // Both are set to 0 first, so a recording that is not a two-channel wav file, or a No to I/Q,
  // does not keep what the caller's header held.
  header.wav_iq = 0;
  header.wav_invert = 0;
  if (replay_is_wav && ui.rx_ad_channels == 2) {
    header.wav_iq = ask_yes_no(17, "Stereo recording. Interpret as I/Q data (Y/N) ?");
    if (header.wav_iq) header.wav_invert = ask_yes_no(18, "Invert frequency scale (Y/N) ?");
  }
  write_text(5, 20, "Set center frequency correction in ppb:");
  header.freq_ppb = input_integer(45, 20, 7, -REPLAY_PPB_LIMIT, REPLAY_PPB_LIMIT);
  write_text(5, 22, "Set sampling rate correction in ppb:");
  header.rate_ppb = input_integer(45, 22, 7, -REPLAY_PPB_LIMIT, REPLAY_PPB_LIMIT);
  // A stop during the last entries must also give false, since the numbers read then are not
  // answers.
  return !kill_all_flag;
}
