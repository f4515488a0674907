// The processor records of the transmitter and their files par_cwproc## and
// par_ssbproc##.

#include <algorithm>
#include <cstdio>

#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "io/rx_output.h"
#include "tx/tx_menu.h"

// Holds the CW and speech processor records and moves them to and from numbered text files.
// Reading and writing both start with select_tx_proc_file(), which derives `tx_mode` and the file
// name from the receive mode and `tg_par.spproc_no`. Each record is handled as a flat array of
// ints paired by index with its key table, so members and keys must keep the same order. A
// successful read in a keyed mode also sets the mute block counts and the sidetone.
CwProc cwproc = {10000, 0, 0, 0, 250, 10, 15, 1500, 250, 500, 5, 120, 5, 120, 5, 120, 5, 120, 5, 120, CWPROC_CHECK};
SsbProc ssbproc = {200, 2600, 6, -8, 0, 5, 100, 15, 0, 6, 25, 10, 10, 0, SSBPROC_CHECK};
int32_t rx_mute_on_blocks;
int32_t rx_mute_off_blocks;
std::complex<double> sidetone_phasor;
std::complex<double> sidetone_step{1, 0};
int32_t tx_mode;
std::string tx_proc_file_name;

namespace {

const char* const cwproc_keys[] = {
    "Rise time",     "Hand key",      "Tone key",     "ASCII input",   "Radar interval", "Radar pulse",
    "Delay margin",  "Carrier freq",  "Sidetone ampl", "Sidetone freq", "wcw mute on",    "wcw mute off",
    "ncw mute on",   "ncw mute off",  "ms mute on",   "ms mute off",   "qrss mute on",   "qrss mute off",
    "radar mute on", "radar mute off", "Check"};
const char* const ssbproc_keys[] = {"Lowest freq",     "Highest freq",    "Slope",     "Bass",     "Treble",
                                    "Mic gain",        "Mic AGC time",    "Mic F threshold",
                                    "Mic T threshold", "RF1 gain",        "ALC time",  "Block time",
                                    "Delay margin",    "Freq shift",      "Check"};
constexpr int32_t CWPROC_KEYS = 21;
constexpr int32_t SSBPROC_KEYS = 15;
// These catch a key that is added or dropped, but not two keys that are swapped: the order must be
// kept by hand.
static_assert(sizeof cwproc_keys / sizeof cwproc_keys[0] == CWPROC_KEYS);
static_assert(sizeof ssbproc_keys / sizeof ssbproc_keys[0] == SSBPROC_KEYS);

// The valid range of each speech key; "Freq shift" and "Check" are
// checked apart.
struct Range {
  int32_t low, high;
};
// Entry i belongs to key i, so "Block time" at index 11 may be 5 to 100. The last two keys have no
// entry.
const Range ssbproc_ranges[SSBPROC_KEYS - 2] = {{50, 3000}, {1000, 8000}, {-50, 50}, {-50, 50}, {-50, 50},
                                                {0, 120},   {0, 1000},    {0, 120},  {0, 120},  {-50, 120},
                                                {0, 1000},  {5, 100},     {1, 50}};

// Walking on from the first member works because every member is an int32_t and the size asserts
// exclude padding.
int32_t* fields(CwProc& p) { return &p.rise_time; }
int32_t* fields(SsbProc& p) { return &p.lowest_freq; }

bool keyed_rx_mode() {
  return rx_mode == MODE_WCW || rx_mode == MODE_CW || rx_mode == MODE_HSMS || rx_mode == MODE_QRSS ||
         rx_mode == MODE_RADAR;
}

// A mode without a processor file has no business here.
bool processor_mode() {
  // The cast makes a negative mode large, so it fails the upper limit too.
  if (static_cast<uint32_t>(rx_mode) > MODE_RADAR || (!keyed_rx_mode() && rx_mode != MODE_SSB)) {
    tmverr(918453);
    return false;
  }
  return true;
}

// A single value outside its range refuses the whole record; nothing is clamped here, unlike in
// the keyed modes.
bool ssbproc_usable() {
  if (ssbproc.check != SSBPROC_CHECK) return false;
  const int32_t* v = fields(ssbproc);
  for (int32_t i = 0; i < SSBPROC_KEYS - 2; i++)
    if (v[i] < ssbproc_ranges[i].low || v[i] > ssbproc_ranges[i].high) return false;
  return true;
}

// Radar timing is refused, not clamped, because its limits depend on each other: a rise time of
// 10000 needs a pulse of at least 1, and a pulse of 10 needs an interval of at least 40.
bool radar_cwproc_usable() {
  const CwProc& p = cwproc;
  return p.check == CWPROC_CHECK && p.rise_time >= 1000 && p.rise_time <= 100000 &&
         p.radar_pulse >= p.rise_time * 0.0001 && p.radar_pulse <= 9999 && p.radar_interval >= 4 * p.radar_pulse &&
         p.radar_interval <= 99999 && p.delay_margin >= 1 && p.delay_margin <= 25;
}

// The keyed modes take a file as read; what the keyer cannot work with (a
// rise that never lifts the carrier, a delay margin that never fills) is
// brought into the ranges of the CW set-up screen.
void clamp_cwproc() {
  CwProc& p = cwproc;
  // The carrier may lie on either side of zero, up to half the output rate: -24000 to 24000 at
  // 48000.
  const int32_t half_rate = ui.tx_da_speed / 2;
  p.rise_time = std::clamp(p.rise_time, 1000, 100000);
  p.delay_margin = std::clamp(p.delay_margin, 1, 25);
  p.carrier_freq = std::clamp(p.carrier_freq, -half_rate, half_rate);
  p.sidetone_ampl = std::clamp(p.sidetone_ampl, 0, 1000);
  p.sidetone_freq = std::clamp(p.sidetone_freq, 50, 10000);
  // Walks the ten mute members by address, so they must stay adjacent, with `wcw_mute_on` first
  // and `radar_mute_off` last.
  for (int32_t* m = &p.wcw_mute_on; m <= &p.radar_mute_off; m++) *m = std::clamp(*m, 0, 9999);
}

}  // namespace

int tx_setup_valid() {
  return ui.tx_ad_device_no >= 0 && ui.tx_ad_device_no <= 159 && ui.tx_da_device_no >= 0 &&
         ui.tx_da_device_no <= 159 && (ui.tx_da_channels == 1 || ui.tx_da_channels == 2) &&
         ui.tx_da_bytes >= 2 && ui.tx_da_bytes <= 4 && ui.tx_ad_bytes >= 2 && ui.tx_ad_bytes <= 4;
}

void select_tx_proc_file() {
  const int32_t mode = keyed_rx_mode() ? TXMODE_KEYED : rx_mode == MODE_SSB ? TXMODE_SPEECH : TXMODE_NONE;
  // The set-up screens choose files while the TX threads read the mode:
  // it is written only when it changes.
  if (tx_mode != mode) tx_mode = mode;
  // Cleared before the mode test, so that a mode without a transmitter does not keep the name of
  // an earlier one.
  tx_proc_file_name.clear();
  if (tx_mode == TXMODE_NONE) return;
  char name[32];
  // The clamp keeps the number at two digits: 7 gives par_cwproc07 and 250 gives par_cwproc99.
  std::snprintf(name, sizeof name, "%s%02d", tx_mode == TXMODE_KEYED ? "par_cwproc" : "par_ssbproc",
                std::clamp(tg_par.spproc_no, 0, 99));
  tx_proc_file_name = name;
}

// Element 0 is the "on" count and element 1 the "off" count, which relies on the two being
// neighbours in CwProc.
int32_t* cwproc_mute_pair() {
  switch (rx_mode) {
    case MODE_WCW: return &cwproc.wcw_mute_on;
    case MODE_CW: return &cwproc.ncw_mute_on;
    case MODE_HSMS: return &cwproc.ms_mute_on;
    case MODE_QRSS: return &cwproc.qrss_mute_on;
    case MODE_RADAR: return &cwproc.radar_mute_on;
    default: return nullptr;
  }
}

void set_cwproc_defaults() {
  // The check value is carried over, so loading defaults does not turn a refused record into a
  // valid one.
  const int32_t check = cwproc.check;
  cwproc = CwProc{10000, 0, 0, 0, 250, 10, 15, 1500, 250, 500, 5, 120, 5, 120, 5, 120, 5, 120, 5, 120, check};
}

void set_ssbproc_defaults() {
  // "Freq shift" also survives the defaults, along with the check value.
  const int32_t shift = ssbproc.freq_shift, check = ssbproc.check;
  ssbproc = SsbProc{200, 2600, 6, -8, 0, 5, 100, 15, 0, 6, 25, 10, 10, shift, check};
}

int read_tx_proc_file() {
  // Returns before select_tx_proc_file(), so `tx_mode` and the file name keep their old values
  // while the hardware is not set up.
  if (!tx_setup_valid()) return 0;
  select_tx_proc_file();
  if (tx_mode == TXMODE_NONE) return 0;
  ParText text;
  if (load_par_text(tx_proc_file_name.c_str(), text, 1286) != 0) return 0;
  if (!processor_mode()) return 0;
  if (tx_mode == TXMODE_SPEECH) {
    if (scan_int_keys(text, SSBPROC_KEYS, ssbproc_keys, fields(ssbproc)) != 0) return 0;
    return ssbproc_usable() ? 1 : 0;
  }
  if (scan_int_keys(text, CWPROC_KEYS, cwproc_keys, fields(cwproc)) != 0) return 0;
  if (rx_mode == MODE_RADAR) {
    if (!radar_cwproc_usable()) return 0;
  } else {
    clamp_cwproc();
  }
  // Not null here: a keyed `tx_mode` comes from the same five receive modes that
  // cwproc_mute_pair() knows.
  const int32_t* pair = cwproc_mute_pair();
  rx_mute_on_blocks = pair[0];
  rx_mute_off_blocks = pair[1];
  sidetone_phasor = {static_cast<double>(cwproc.sidetone_ampl), 0};
  // The floor of 8000 matters because the TX menu reads this file before it stores an output
  // speed.
  set_up_sidetone(static_cast<float>(std::max(genparm[GENPARM_OUTPUT_SPEED], 8000)));
  return 1;
}

void write_tx_proc_file(int show) {
  select_tx_proc_file();
  // A mode without a processor has no file name to create.
  if (!processor_mode()) return;
  // Opening with "w" empties an existing file, so the mode has to be checked before this point.
  FILE* file = std::fopen(tx_proc_file_name.c_str(), "w");
  if (file == nullptr) {
    tmverr(381164);
    return;
  }
  const bool keyed = tx_mode == TXMODE_KEYED;
  // Stamped before the loop, since the check is written as the last key and a later read in speech
  // or radar mode compares it.
  if (keyed)
    cwproc.check = CWPROC_CHECK;
  else
    ssbproc.check = SSBPROC_CHECK;
  const int32_t count = keyed ? CWPROC_KEYS : SSBPROC_KEYS;
  const char* const* keys = keyed ? cwproc_keys : ssbproc_keys;
  const int32_t* values = keyed ? fields(cwproc) : fields(ssbproc);
  char line[80];
  for (int32_t i = 0; i < count; i++) {
    std::snprintf(line, sizeof line, "%s [%d]", keys[i], values[i]);
    std::fprintf(file, "%s\n", line);
    // Keys that do not fit on the screen are left out there but still reach the file.
    if (show && 4 + i < screen_last_line) write_text(5, 4 + i, line);
  }
  write_par_trailer(file);
  if (!show) return;
  // Three rows below the last key: row 28 for the 21 CW keys, row 22 for the 15 speech keys.
  write_textf(10, 7 + count, "Parameters saved to %s.   %s", tx_proc_file_name.c_str(), "Press any key");
  refresh_wait_key();
}
