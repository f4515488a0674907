#include "app/command_thread.h"

#include <algorithm>
#include <cmath>

#include "app/main_menu.h"
#include "app/playback_editor.h"
#include "drivers/cat.h"
#include "drivers/orvel_tune.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/popups.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/adtest.h"
#include "graphs/baseband_graph.h"
#include "graphs/coherent_graph.h"
#include "graphs/freq_control.h"
#include "graphs/oscilloscope.h"
#include "graphs/screen_thread.h"
#include "graphs/wide_graph.h"
#include "io/raw_recording.h"
#include "io/replay.h"
#include "io/wav_files.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "narrowband/spurs.h"
#include "tx/tx_graph.h"
#include "wideband/block_completion.h"
#include "wideband/buffer_status.h"
#include "wideband/calibration.h"
#include "wideband/calibration_files.h"
#include "wideband/fft1_correction.h"
#include "wideband/fft1_corrections.h"
#include "wideband/filter_shape_editor.h"
#include "wideband/iq_calibration.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/wideband_thread.h"

std::atomic<int32_t> cmds_key_mode{CMDS_KEYS_RX};

namespace {

constexpr int32_t me = THREAD_CMDS;
constexpr int32_t KEY_ENTER = 10;
constexpr int32_t KEY_ALT_W = KEY_ALT_BASE + 'W';
constexpr int32_t KEY_ALT_Z = KEY_ALT_BASE + 'Z';

// What a key leaves for the main loop.
enum class After { go_on, end };

bool told_to_leave() { return thread_command[me] != THRCMD_RUN; }

bool is_help_key(int32_t key) { return key == '!' || key == KEY_F1; }

void toggle(std::atomic<int32_t>& flag) { flag = flag != 0 ? 0 : 1; }

// The flag's little box in the top left corner: lit while it is set.
void show_flag_box(int32_t x, std::atomic<int32_t>& flag, uint8_t colour) {
  toggle(flag);
  fill_box(x, 0, 6, 6, flag != 0 ? colour : 0);
}

// A value the product of a key would push past the range of an integer.
int32_t truncate_to_int(double value, double limit) {
  return static_cast<int32_t>(std::clamp(std::trunc(value), -limit, limit));
}

// The screen thread draws the oscilloscope with its step: it must not draw
// meanwhile.
void step_oscilloscope(int32_t points) {
  pause_screen();
  step_cg_oscilloscope(points);
  resume_thread(THREAD_SCRE);
}

void set_oscilloscope_step(int32_t inc) {
  pause_screen();
  cg_scope_inc = inc;
  step_cg_oscilloscope(0);
  resume_thread(THREAD_SCRE);
}

void set_filter_flat(float factor, float offset) {
  bg_par.filter_flat = (flat_points * factor + offset) * fft3_bin_hz;
  bg_filter_change_count++;
}

void toggle_audio(int32_t squelch_only) {
  audio_squelch_only = squelch_only;
  toggle_audio_recording(0);
  if (audio_recording_active < 0) audio_recording_active = 0;
}

// Key set 0: the receive modes and radar.
void receive_key(int32_t key) {
  const bool morse = genparm[GENPARM_ENABLE_MORSE_DECODING] != 0;
  const bool dword = (ui.rx_input_mode & DWORD_INPUT) != 0;
  switch (key) {
    case ' ': new_tx_frequency(); break;
    case '!':
    case KEY_F1: show_window_help(); break;
    case '+': change_wheel_step(1); break;
    case '-': change_wheel_step(-1); break;
    case 'A':
      pause_screen();
      toggle(amplitude_margins_on);
      make_buffer_status_box();
      delay_box_on = 0;
      resume_thread(THREAD_SCRE);
      rx_restart_count++;
      break;
    case 'B':
    case 'N':
    case 'V': set_fg_center_frequency(); break;
    case 'C':
      if (genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] != 0) spur_clear_request++;
      break;
    case 'E':
      if (genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] == 1 && genparm[GENPARM_MAX_SPURS] != 0)
        spur_add_request++;
      break;
    case 'F':
      if (replay_state > 1 && thread_status[THREAD_RXFI] == THRSTAT_RUNNING) edit_playback_times();
      break;
    case 'M':
      bg_par.arrow_mode = bg_par.arrow_mode >= 2 ? 0 : bg_par.arrow_mode + 1;
      save_window_pars(WINPAR_BG);
      screen_request[SCREQ_BG_PARAMETERS]++;
      break;
    case 'Q': cat_key_q(); break;
    case 'R':
      fg_par.tune_freq = mix1_channel_freq[0];
      save_window_pars(WINPAR_FG);
      break;
    case 'S':
      if (fg_par.direction == 1 || fg_par.direction == -1) {
        if (raw_recording_active == 0)
          start_raw_recording();
        else
          stop_raw_recording();
      }
      break;
    case 'T':
      toggle(delay_box_on);
      // The figures are due at once.
      if (delay_box_on != 0) rate_status_due = current_time();
      pause_screen();
      make_delay_box();
      resume_thread(THREAD_SCRE);
      rx_restart_count++;
      break;
    case 'U': cat_key_u(); break;
    case 'W': toggle_audio(0); break;
    case KEY_ALT_W: toggle_audio(1); break;
    case KEY_UP:
      if (morse) {
        const int32_t old = cg_scope_inc;
        int32_t inc = truncate_to_int(std::min(old * 1.3, 8.0 * baseb_size), 2147483647.0);
        if (inc == old) inc = old + 1;
        set_oscilloscope_step(std::min(inc, 8 * baseb_size));
      } else {
        set_filter_flat(1.2f, 2);
      }
      break;
    case KEY_DOWN:
      if (morse) {
        const int32_t inc = truncate_to_int(cg_scope_inc * 0.7692308, 2147483647.0);
        set_oscilloscope_step(inc == 0 ? 1 : inc);
      } else if (flat_points > 1) {
        set_filter_flat(0.85f, -2);
      }
      break;
    case KEY_RIGHT:
      if (morse)
        step_oscilloscope(cg_scope_inc);
      else
        tune_by_wheel(1);
      break;
    case KEY_LEFT:
      if (morse)
        step_oscilloscope(-cg_scope_inc);
      else
        tune_by_wheel(-1);
      break;
    case KEY_F2:
      if (cg_average_count >= 0) {
        cg_average_count = -1;
      } else {
        cg_level_avg_sum = 0;
        cg_average_count = 0;
      }
      break;
    case KEY_F3:
      show_flag_box(0, realtime_checks_off, 12);
      refresh_screen();
      break;
    case KEY_F5: show_flag_box(16, wideband_hold, 13); break;
    case KEY_F7: {
      int32_t level = test_noise_level + 1;
      if (dword) {
        level = std::max(level, 16);
        if (level > 48) level = 0;
      } else if (level > 16) {
        level = 0;
      }
      test_noise_level = level;
      break;
    }
    case KEY_F8: test_signal_level = test_signal_level >= 12 ? 0 : test_signal_level + 1; break;
    case KEY_F9: {
      const int64_t mask = 2 * static_cast<int64_t>(truncate_mask) + 1;
      truncate_mask = mask > (dword ? 262143 : 1023) ? 0 : static_cast<int32_t>(mask);
      break;
    }
    case KEY_F11: toggle(test_signal_on); break;
    case KEY_SHIFT_F3:
      show_flag_box(8, replay_paused, 14);
      refresh_screen();
      break;
    default: break;
  }
}

// Key set 2: the oscilloscope of the TX test.
void oscilloscope_key(int32_t key) {
  const int32_t time_scale = osc_time_scale;
  const int64_t shift = static_cast<int64_t>(time_scale) * screen_width;
  switch (key) {
    case '+': osc_ampl_scale = osc_ampl_scale * 2; break;
    case '-': osc_ampl_scale = osc_ampl_scale * 0.5555556f; break;
    case 'D':
      osc_time_scale = std::max(1, time_scale > 4 ? time_scale * 2 / 3 : time_scale - 1);
      break;
    case 'I': {
      const int64_t wider = time_scale <= 4 ? time_scale + 1 : 2 * static_cast<int64_t>(time_scale);
      osc_time_scale = static_cast<int32_t>(std::min<int64_t>(wider, timf2_sample_mask / 16));
      break;
    }
    case 'L': test_screen_flags ^= 1; break;
    case 'M': osc_trigger_mode = osc_trigger_mode >= 3 ? 0 : osc_trigger_mode + 1; break;
    case 'P': test_screen_paused = 1; break;
    case 'R': test_screen_paused = 0; break;
    case 'W': test_screen_flags ^= 2; break;
    case KEY_UP: osc_freq_scale = osc_freq_scale * 2; break;
    case KEY_DOWN: osc_freq_scale = osc_freq_scale * 0.5555556f; break;
    case KEY_RIGHT:
      timf2_limited = static_cast<int32_t>((timf2_limited - shift / 4 + timf2_mask + 1) & timf2_mask);
      break;
    case KEY_LEFT:
      timf2_limited = static_cast<int32_t>((timf2_limited + shift / 5) & timf2_mask);
      break;
    default: break;
  }
  show_oscilloscope_keys();
  if (test_screen_paused != 0) redraw_oscilloscope_grid();
}

// Key set 3: the A/D test screen.
void adtest_key(int32_t key) {
  adtest_key_count++;
  switch (key) {
    // Single-precision limits: the screen scales floats by it.
    case '+':
      if (adtest_scale < 1.5e38) adtest_scale = adtest_scale * 2;
      break;
    case '-':
      if (adtest_scale > 6.666666e-39) adtest_scale = adtest_scale * 0.5;
      break;
    case 'C':
      if (ui.rx_rf_channels == 2) toggle(adtest_channel);
      break;
    case 'P': test_screen_paused = 1; break;
    case 'R': test_screen_paused = 0; break;
    case 'W': test_screen_flags ^= 1; break;
    default: break;
  }
}

// Key set 4: the I/Q calibration; keys typed while it works are dropped.
void iq_calibration_key(int32_t key) {
  pause_thread(THREAD_C_IQ);
  iq_clear_segments_flag = 1;
  switch (key) {
    case 'C': clear_iq_corr(); break;
    case 'S': save_iq_corr(); break;
    case 'U': calibrate_iq_from_spur(); break;
    case '+': iq_corr_segments *= 2; break;
    case '-': iq_corr_segments /= 2; break;
    default:
      iq_clear_segments_flag = 0;
      if (is_help_key(key)) show_help(311);
      break;
  }
  drain_keys();
  resume_thread(THREAD_C_IQ);
}

// The two scales of every calibration graph; false for another key.
bool calibration_scale_key(int32_t key) {
  switch (key) {
    case '+': cal_yscale *= 2; return true;
    case '-': cal_yscale *= 0.5f; return true;
    case 'E': cal_xscale *= 2; return true;
    case 'C': cal_xscale *= 0.5f; return true;
    default: return false;
  }
}

// Key set 5: the pulse generator adjustment. Enter goes on to the filter
// calibration with C_in still paused, for the calibration menu to stop it.
After pulse_adjust_key(int32_t key) {
  pause_thread(THREAD_C_IN);
  if (key == KEY_ENTER) {
    cmds_key_mode = CMDS_KEYS_FILTER_CALIBRATION;
    return After::end;
  }
  if (is_help_key(key))
    show_help(304);
  else
    calibration_scale_key(key);
  drain_keys();
  resume_thread(THREAD_C_IN);
  return After::go_on;
}

// Waits in `step_us` steps until the slot shows `status`; false at the stop
// of everything.
bool await_status(int32_t slot, int32_t status, int32_t step_us) {
  while (thread_status[slot] != status) {
    if (kill_all_flag) return false;
    sleep_us(step_us);
  }
  return true;
}

// Key set 6: the filter calibration. C_fi goes on with command 2, or 5 to
// start its collection again.
constexpr int32_t C_FI_RESTART = 5;
After filter_calibration_key(int32_t key) {
  pause_thread(THREAD_C_FI);
  int32_t next = THRCMD_RUN;
  if (is_help_key(key)) {
    show_help(305);
    next = C_FI_RESTART;
  } else if (!calibration_scale_key(key)) {
    switch (key) {
      case 'A':
        clear_filter_corr();
        next = C_FI_RESTART;
        break;
      case 'S': save_filter_corr(-1); break;
      case 'T': cal_display_mode = cal_display_mode >= 1 ? 0 : cal_display_mode + 1; break;
      case 'U':
        // Without a measured response there is no shape to edit.
        if (cal_response != nullptr && cal_response[0] >= 0) {
          if (edit_desired_filter_shape() == 0) {
            stop_thread(THREAD_C_FI);
            return After::end;
          }
          next = C_FI_RESTART;
        }
        break;
      case KEY_RIGHT: shift_cal_xoffset(-1); break;
      case KEY_LEFT: shift_cal_xoffset(1); break;
      default: break;
    }
  }
  thread_command[THREAD_C_FI] = next;
  await_status(THREAD_C_FI, THRSTAT_RUNNING, 2000);
  return After::go_on;
}

// Key set 7: the tune screen, held while its reference level changes.
void tune_key(int32_t key) {
  if (thread_command[THREAD_TUNE] != THRCMD_RUN) return;
  thread_command[THREAD_TUNE] = THRCMD_PAUSE;
  if (!await_status(THREAD_TUNE, THRSTAT_PAUSED, 5000)) return;
  // One step is 1 dB of the levels shown.
  if (key == '+') tune_level_reference = tune_level_reference - 100;
  if (key == '-') tune_level_reference = tune_level_reference + 100;
  thread_command[THREAD_TUNE] = THRCMD_RUN;
  await_status(THREAD_TUNE, THRSTAT_RUNNING, 5000);
}

After key_set_key(int32_t key) {
  switch (cmds_key_mode) {
    case CMDS_KEYS_RX: receive_key(key); break;
    case CMDS_KEYS_TXTEST:
      if (key == KEY_F4) {
        mode_exit_code = -6;
        return After::end;
      }
      break;
    case CMDS_KEYS_OSCILLOSCOPE: oscilloscope_key(key); break;
    case CMDS_KEYS_ADTEST: adtest_key(key); break;
    case CMDS_KEYS_IQ_CALIBRATION: iq_calibration_key(key); break;
    case CMDS_KEYS_PULSE_ADJUST: return pulse_adjust_key(key);
    case CMDS_KEYS_FILTER_CALIBRATION: return filter_calibration_key(key);
    case CMDS_KEYS_TUNE: tune_key(key); break;
    default: break;
  }
  return After::go_on;
}

// X: the mode ends once a mouse action still being served is over. This
// wait leaves the stop of everything alone: releasing the button ends it.
void wait_for_mouse_release() {
  update_mouse_buttons();
  for (int32_t passes = 1;
       mouse_right_state != 0 || mouse_left_state != 0 || pending_mouse_command != -1; passes++) {
    if (passes > 50) {
      clear_screen();
      write_text(10, 10, "WAITING FOR MOUSE BUTTON TO BE RELEASED");
    }
    sleep_us(20000);
    update_mouse_buttons();
    release_mouse();
  }
}

// The keys of every key set; Z and Alt+Z are used up here.
bool global_key(int32_t key, After& after) {
  switch (key) {
    case 'X':
      wait_for_mouse_release();
      after = After::end;
      return true;
    case 'Z': rx_restart_count++; return true;
    case KEY_ALT_Z: fft1_cross_reset_req++; return true;
    default: return false;
  }
}

After command_key(int32_t key) {
  After after = After::go_on;
  if (entry_field_kind != ENTRY_TEXT && global_key(key, after)) return after;
  if (entry_field_kind != ENTRY_NONE) {
    process_entry_key();
    return After::go_on;
  }
  return key_set_key(key);
}

// After the stop of everything the stop clears the command word once it has
// seen status 12.
void end_after_stop() {
  thread_status[me] = THRSTAT_RETURNED;
  while (thread_command[me] != THRCMD_NONE) sleep_us(1000);
}

}  // namespace

void run_command_thread() {
  thread_status[me] = THRSTAT_RUNNING;
  while (thread_command[me] == THRCMD_RUN) {
    // In the receive key set the screen thread refreshes.
    if (cmds_key_mode != CMDS_KEYS_RX) refresh_screen();
    // A wait that ends without a key leaves a stale tmv_inkey behind: back
    // to the command test, which ends the thread.
    const bool got_key = wait_key_unless(told_to_leave);
    if (kill_all_flag) return end_after_stop();
    if (!got_key) continue;
    const int32_t key = normalise_key();
    sleep_us(5000);
    if (kill_all_flag) return end_after_stop();
    const After after = command_key(key);
    if (kill_all_flag) return end_after_stop();
    if (after == After::end) break;
  }
  thread_status[me] = THRSTAT_RETURNED;
}
