/*
 * Settles the parameters a mode runs with, in the shared `genparm`. get_genparm either edits the
 * current values or loads them from a replay's alternative file or the mode's own, and has
 * genparm_fault check what was read. A fault leads over a reason screen to the defaults and the
 * checks of the edit route, and the result is written back. Both routes finish in finish_genparm,
 * which applies a replay's corrections once. rx_mode has to be right before a file is named or
 * defaults are taken, and a replay header may change it on the way. After steps that may wait for
 * the user, kill_all_flag ends the work before anything is written.
 */
#include "app/mode_parameters.h"

#include <algorithm>
#include <cmath>

#include "app/main_menu.h"
#include "frame/fatal.h"
#include "frame/file_names.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "io/replay.h"
#include "wideband/fft_implementations.h"
#include "wideband/rx_sizing.h"

std::string genparm_fault(const GenparmRecord& g) {
  if (replay_state != 4) {
    // Doubles keep the sum from overflowing, and a sum of 0 or less is refused before it could be
    // a divisor. The limit is on difference over sum: 96000 against 96030 gives 0.00016 and
    // passes, 96000 against 96050 gives 0.00026 and is refused.
    double old_speed = g[GENPARM_AD_SPEED];
    double speed = ui.rx_ad_speed;
    double sum = old_speed + speed;
    if (sum <= 0 || std::fabs(old_speed - speed) / sum > 0.0002)
      return format_reason("Input sampling speed changed %d  (old=%d)", ui.rx_ad_speed, g[GENPARM_AD_SPEED]);
  }
  if (g[GENPARM_CHECK_INDEX] != GENPARM_CHECK) return "GENPARM version changed";
  if (rx_mode > MODE_HSMS && g[GENPARM_ENABLE_MORSE_DECODING] != 0) return "Mode not compatible with morse decode";
  // Only the fixed table limits are tested here; those that depend on the input or the FFT sizes
  // follow below, where the values they are computed from are already known to be in range.
  for (int i = 0; i < GENPARM_TUNABLES; i++) {
    if (g[i] < genparm_min[i] || g[i] > genparm_max[i])
      return format_reason("Illegal value for %s: %d (%d to %d)", genparm_keys[i], g[i], genparm_min[i],
                           genparm_max[i]);
  }
  // The mask keeps bits 1 and 2 of the input mode and the division moves them down, so an input
  // mode of 6 is looked up as 3 and one of 4 as 2.
  const char* versions =
      check_fft_versions(g, (ui.rx_input_mode & 6) / 2, ui.rx_rf_channels, mmx_present, simd_present);
  if (versions != nullptr) return versions;
  if (g[GENPARM_ENABLE_SECOND_FFT] != 0) {
    // The sizes are computed for the record under test, not for `genparm`, so the limits below
    // belong to `g` even when the two differ.
    RxSizingInput in = current_rx_sizing_input();
    in.genparm = g;
    RxSizes s = compute_rx_sizes(in);
    if (s.error_code != 0 || !s.refusal.empty()) return s.refusal.empty() ? "FFT1 version incompatible with A/D mode" : s.refusal;
    // Clearing the lowest bit rounds down to an even number: with fft1_n = 13 the limit is 9,
    // which becomes 8.
    int32_t back_att_max = (s.fft1_n - 4) & ~1;
    if (g[GENPARM_FIRST_BACKWARD_FFT_ATT] > back_att_max)
      return format_reason("Illegal value for %s: %d (%d to %d)", genparm_keys[GENPARM_FIRST_BACKWARD_FFT_ATT], g[GENPARM_FIRST_BACKWARD_FFT_ATT],
                           genparm_min[GENPARM_FIRST_BACKWARD_FFT_ATT], genparm_max[GENPARM_FIRST_BACKWARD_FFT_ATT]);
    if (g[GENPARM_SECOND_FFT_ATT] > s.fft2_n - 2)
      return format_reason("Illegal value for %s: %d (%d to %d)", genparm_keys[GENPARM_SECOND_FFT_ATT], g[GENPARM_SECOND_FFT_ATT],
                           genparm_min[GENPARM_SECOND_FFT_ATT], genparm_max[GENPARM_SECOND_FFT_ATT]);
  }
  if (g[GENPARM_OUTPUT_SPEED] < ui.rx_min_da_speed || g[GENPARM_OUTPUT_SPEED] > ui.rx_max_da_speed)
    return format_reason("Output sampling speed out of range %d  (%d to %d)", g[GENPARM_OUTPUT_SPEED], ui.rx_min_da_speed,
                         ui.rx_max_da_speed);
  return "";
}

// Starts from the table and narrows one or both ends for the parameters that depend on the input
// or on the current FFT sizes. Callers must pass `max` before `min`. The sizes are the global
// ones, so they must have been computed for the present settings.
void get_parameter_limits(int32_t& max, int32_t& min, int32_t index) {
  int32_t table_min = genparm_min[index];
  int32_t table_max = genparm_max[index];
  min = table_min;
  max = table_max;
  const bool second_fft = genparm[GENPARM_ENABLE_SECOND_FFT] != 0;
  switch (index) {
    case GENPARM_FIRST_FFT_VERSION:
      max = largest_fft1_version((ui.rx_input_mode & 6) / 2, mmx_present, simd_present);
      break;
    case GENPARM_FIRST_BACKWARD_FFT_VERSION:
      max = largest_back_fft1_version(ui.rx_rf_channels, mmx_present);
      break;
    case GENPARM_SECOND_FFT_VERSION:
      max = largest_fft2_version(ui.rx_rf_channels, mmx_present);
      break;
    case GENPARM_FIRST_BACKWARD_FFT_ATT:
      max = (fft1_n - 4) & ~1;
      break;
    case GENPARM_SECOND_FFT_ATT:
      max = fft2_n - 2;
      break;
    case GENPARM_MAX_SPURS:
      // Without AFC no spurs are allowed. Otherwise the size of the last FFT in use sets the
      // limit, in whole numbers: 16384 points give 32768 / 7 = 4681.
      max = genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] == 0 ? 0 : 2 * (second_fft ? fft2_size : fft1_size) / 7;
      break;
    case GENPARM_SPUR_TIMECONSTANT:
      max = 5 * (second_fft ? genparm[GENPARM_SECOND_FFT_STORAGE_TIME] : genparm[GENPARM_FIRST_FFT_STORAGE_TIME]);
      break;
    case GENPARM_MIX1_BANDWIDTH_REDUCTION:
      max = (second_fft ? fft2_n : fft1_n) - 3;
      break;
    case GENPARM_OUTPUT_SPEED:
      min = ui.rx_min_da_speed;
      max = ui.rx_max_da_speed;
      break;
    default:
      break;
  }
  // A derived range that is empty or reaches outside the table is dropped as a whole. With a table
  // of 3 to 20, a derived maximum of 2 gives 3 to 20 again, so `min` never exceeds `max` as long
  // as the table itself is in order.
  if (max < min || min < table_min || max > table_max) {
    min = table_min;
    max = table_max;
  }
}

// The defaults of the current mode, with the mixer reduction adapted to the
// input speed.
void set_genparm_defaults() {
  // Only the tunable entries are replaced; the input speed is set at the end of this function and
  // the check value in write_current_genparm.
  for (int i = 0; i < GENPARM_TUNABLES; i++) genparm[i] = genparm_defaults[rx_mode][i];
  int32_t& reduction = genparm[GENPARM_MIX1_BANDWIDTH_REDUCTION];
  double reference = (ui.rx_input_mode & IQ_DATA) ? 96000 : 192000;
  double r = ui.rx_ad_speed / reference;
  // An input without a speed (none or a negative one) has nothing to adapt
  // to: halving or doubling would never end.
  while (r > 1.5) {
    // Each halving of the speed ratio adds one step: I/Q input at 384000 starts with r = 4, goes
    // to 2 and 1, and ends two steps above the default.
    r /= 2;
    reduction++;
  }
  if (r > 0 && r < 1) {
    // I/Q input at 48000 has r = 0.5, is doubled once and ends two steps below the default,
    // counting the extra one below. At 80000, r is 0.83, the loop does not run and only the extra
    // step is taken.
    while (r < 0.7) {
      r *= 2;
      reduction--;
    }
    // Below the reference the mixer is narrowed once more.
    reduction--;
  }
  reduction = std::max(reduction, 0);
  int32_t max, min;
  // std::clamp is undefined for a minimum above the maximum, which the fallback to the table in
  // get_parameter_limits prevents.
  get_parameter_limits(max, min, GENPARM_MIX1_BANDWIDTH_REDUCTION);
  reduction = std::clamp(reduction, min, max);
  genparm[GENPARM_AD_SPEED] = ui.rx_ad_speed;
}

namespace {

AltParfileHeader replay_header() {
  return AltParfileHeader{rx_mode, replay_loop, replay_wav_iq, replay_wav_invert, replay_freq_ppb, replay_rate_ppb};
}

// Sets rx_mode too, so it must run before the mode's file name or its defaults are looked up.
void take_replay_header(const AltParfileHeader& header) {
  rx_mode = header.mode;
  replay_loop = header.repeat;
  replay_wav_iq = header.wav_iq;
  replay_wav_invert = header.wav_invert;
  replay_freq_ppb = header.freq_ppb;
  replay_rate_ppb = header.rate_ppb;
}

// Reads the keys into `genparm` from `text` (a status of load_par_text),
// which follows `lines_before` lines of the file; returns the reason of a
// fault, or "", with the line and what was wrong there in `detail`.
std::string read_genparm_keys(const std::string& path, const char* text, int32_t status, int32_t lines_before,
                              std::string& detail) {
  if (status == -1) return format_reason("%s file missing", path.c_str());
  if (status == -2) return "Excessive file size";
  ParFault fault;
  std::string prefix = parse_genparm_text(text, genparm, &fault);
  if (prefix.empty()) return "";
  fault.line += lines_before;
  detail = par_fault_text(fault);
  return format_reason("%s Data error in file %s", prefix.c_str(), path.c_str());
}

void write_current_genparm(bool with_header) {
  // Without this value genparm_fault would refuse the file at the next start. A failed write is
  // only shown: the mode still runs with the values in memory.
  genparm[GENPARM_CHECK_INDEX] = GENPARM_CHECK;
  if (replay_state == 0) backup_ui();
  AltParfileHeader header = replay_header();
  std::string path = with_header ? alt_parfile_name : std::string(mode_par_file_names[rx_mode]);
  if (!write_genparm_file(path, genparm, with_header ? &header : nullptr, replay_is_wav != 0)) {
    clear_screen();
    show_create_file_error(path.c_str(), 5);
  }
}

// The last steps, after a read without fault as well as after the screens.
void finish_genparm() {
  if (replay_is_wav) apply_replay_channels();
  // Morse decoding needs AFC. This comes after any write of the parameters, so the file keeps the
  // setting as it was chosen.
  if (genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] == 0) genparm[GENPARM_ENABLE_MORSE_DECODING] = 0;
  if (replay_state >= 2 && replay_settings_due) {
    // The corrections are subtracted from the current values, so the flag is cleared to keep a
    // later call from applying them twice. A speed of 2000000 with 5000 ppb loses 10 and becomes
    // 1999990; at 96000 and 1000 ppb the 0.096 rounds to 0 and the speed stays. genparm_fault has
    // compared the uncorrected speed by then.
    replay_settings_due = 0;
    double speed = ui.rx_ad_speed;
    ui.rx_ad_speed -= static_cast<int32_t>(std::rint(speed * replay_rate_ppb * 1e-9));
    replay_center_freq -= replay_center_freq * replay_freq_ppb * 1e-9;
  }
}

// A .wav recording that is not taken as I/Q is centred on a quarter of its
// sampling speed.
void centre_plain_wav() {
  // The factor also converts Hz to MHz: 48000 gives 0.012.
  if (replay_is_wav && (ui.rx_ad_channels != 2 || replay_wav_iq == 0)) replay_center_freq = ui.rx_ad_speed * 0.25e-6;
}

}  // namespace

void get_genparm(int32_t edit) {
  if (kill_all_flag) return;
  const bool alt_named = !alt_parfile_name.empty();
  if (edit) {
    if (replay_state == 4 && open_replay_file(-1) != 0) {
      tmverr(3641);
      return;
    }
    check_storage_times(mode_names[rx_mode]);
    if (kill_all_flag) return;
    write_current_genparm(alt_named);
    finish_genparm();
    return;
  }
  std::string reason, detail;
  bool alt_valid = false;
  if (alt_named) {
    ParText text;
    int32_t status = load_par_text(alt_parfile_name.c_str(), text, 1081);
    if (status == -99) return;
    AltParfileHeader header;
    std::string why = PAR_TOO_LONG_TEXT;
    int32_t start = -1;
    if (status == 0) {
      // `start` is the offset of the first key after the header line, or negative when the header
      // is refused.
      start = parse_alt_parfile_header(text.data.get(), text.size, replay_is_wav != 0, header, &why);
      why = "line 1: " + why;
    }
    if (start >= 0) {
      // A good header is enough to count the file as valid. A fault in its keys then leads to the
      // reason screen and the defaults of the header's mode, not to the mode's own file.
      alt_valid = true;
      take_replay_header(header);
      reason = read_genparm_keys(alt_parfile_name, text.data.get() + start, 0, 1, detail);
    } else if (status != -1) {
      // A file that is there but cannot be used is said so; a missing one
      // is simply made.
      show_unused_parameter_file(alt_parfile_name.c_str(), why.c_str());
      if (kill_all_flag) return;
    }
  }
  if (!alt_valid) {
    // The answers can change rx_mode, so they are taken before the file name is looked up.
    if (replay_state == 2 && replay_settings_due) {
      AltParfileHeader header = replay_header();
      if (!ask_replay_settings(header)) return;
      take_replay_header(header);
    }
    ParText text;
    std::string path = mode_par_file_names[rx_mode];
    int32_t status = load_par_text(path.c_str(), text, 1081);
    if (status == -99) return;
    reason = read_genparm_keys(path, status == 0 ? text.data.get() : "", status, 0, detail);
  }
  // Must come before finish_genparm, which clears the flag and applies the frequency correction to
  // this centre.
  if (replay_settings_due) centre_plain_wav();
  if (reason.empty()) {
    if (replay_state == 4 && open_replay_file(-1) != 0) {
      tmverr(3641);
      return;
    }
    reason = genparm_fault(genparm);
  }
  if (reason.empty()) {
    update_output_mode();
    // Makes the missing alternative file, or replaces one whose header was refused, so that the
    // next run of this replay finds its settings.
    if (alt_named && !alt_valid) write_current_genparm(true);
    finish_genparm();
    return;
  }
  show_parameter_reason(reason.c_str(), detail.empty() ? nullptr : detail.c_str());
  if (kill_all_flag) return;
  // The record may hold values from the faulty file, so the tunable entries are all reset before
  // the user sees them.
  set_genparm_defaults();
  check_storage_times(mode_names[rx_mode]);
  if (kill_all_flag) return;
  write_current_genparm(alt_named);
  finish_genparm();
}
