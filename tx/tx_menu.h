// The TX menu and its processor files.
#pragma once

#include <complex>
#include <cstdint>
#include <string>

// The TX menu on thread Sys. After B, or after C, D or F while the TX
// hardware is not set up, whether it is set up now; else 0.
int setup_tx_mode();
// "Select tx format" from `*line` on: one channel or I and Q into
// `ui.tx_da_channels`; the line counter moves past the question.
void select_tx_format(int32_t* line);
// "Enable Tx while running receive modes ?" into `ui.tx_enable`.
void ask_tx_enable();
// 1 when the TX devices, channels and sample sizes are usable.
int tx_setup_valid();

// Input blocks before the receiver is muted while keyed, and before the
// muting ends after the key is up; from the processor file of the mode.
extern int32_t rx_mute_on_blocks;
extern int32_t rx_mute_off_blocks;

// The CW keying record (par_cwproc##), keys in file order.
struct CwProc {
  int32_t rise_time, hand_key, tone_key, ascii_input, radar_interval, radar_pulse, delay_margin;
  int32_t carrier_freq, sidetone_ampl, sidetone_freq;
  int32_t wcw_mute_on, wcw_mute_off, ncw_mute_on, ncw_mute_off, ms_mute_on, ms_mute_off;
  int32_t qrss_mute_on, qrss_mute_off, radar_mute_on, radar_mute_off, check;
};
static_assert(sizeof(CwProc) == 21 * 4);
extern CwProc cwproc;
constexpr int32_t CWPROC_CHECK = 3600251;

// The speech processor record (par_ssbproc##), keys in file order.
struct SsbProc {
  int32_t lowest_freq, highest_freq, slope, bass, treble, mic_gain, mic_agc_time;
  int32_t mic_f_threshold, mic_t_threshold, rf1_gain, alc_time, block_time, delay_margin;
  int32_t freq_shift, check;
};
static_assert(sizeof(SsbProc) == 15 * 4);
extern SsbProc ssbproc;
constexpr int32_t SSBPROC_CHECK = 5300125;

// The sidetone that the RX output plays while the key is down: its phasor
// (magnitude "Sidetone ampl") and the rotation per output frame.
extern std::complex<double> sidetone_phasor;
extern std::complex<double> sidetone_step;

// What the transmitter does beside the receive mode.
enum TxMode : int32_t {
  TXMODE_NONE = 0,
  TXMODE_KEYED = 1,
  TXMODE_SPEECH = 2,
};
extern int32_t tx_mode;
// Sets `tx_mode` from `rx_mode` and names the processor file of the mode
// and of `tg_par.spproc_no`; empty for no transmitter.
void select_tx_proc_file();
extern std::string tx_proc_file_name;

// Reads the processor file of the mode into `cwproc` or `ssbproc`: 1 when
// it was read and is usable, else 0 (the record may then hold part of it).
int read_tx_proc_file();
// Writes it; with `show` the lines go to the screen and a key is awaited.
void write_tx_proc_file(int show);
void set_cwproc_defaults();
void set_ssbproc_defaults();
// The mute pair of the current receive mode in `cwproc`; null outside the
// keyed modes.
int32_t* cwproc_mute_pair();
