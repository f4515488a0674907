// Settings files: one value a line, "key [value]", in a fixed key order and
// followed by a trailer that no reader reaches; and the per-mode parameter
// files of the graph windows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// A settings file must be shorter than this; readers take at most this many
// bytes and reject a file that fills them.
constexpr int32_t PAR_FILE_LIMIT = 4095;
constexpr const char* PAR_TOO_LONG_TEXT = "the file is 4095 bytes or longer";

// Reads an integer settings file: 0 when every key was read, -1 when the file
// cannot be opened, -2 when it is PAR_FILE_LIMIT bytes or longer, -99 without
// memory (after fatal error 1003), k + 1 when key k (from 0) failed. Values
// are stored as they are read, so the keys before a failed one hold the
// file's values and the rest are untouched.
int32_t read_par_file(const char* path, int32_t key_count, const char* const keys[],
                      int32_t values[]);

// Writes the trailer after a writer's lines and closes the file; false when
// a write or the closing failed.
bool write_par_trailer(FILE* file);

// The bytes of a settings file as read, with a read position. Every scan
// stops at the end of the data.
struct ParText {
  std::unique_ptr<char[]> data;
  int32_t size = 0;
  int32_t pos = 0;
};

// Loads at most PAR_FILE_LIMIT bytes: 0, -1 (cannot be opened or read), -2
// (too long) or -99 when the buffer cannot be had (after fatal error
// `alloc_error`).
int32_t load_par_text(const char* path, ParText& text, int32_t alloc_error);

// Why a value line could not be read, and on which line of the file (from
// 1), for the messages of the files' owners.
enum class ParFaultKind { none, ended, wrong_key, no_value, malformed, no_line_end };
struct ParFault {
  ParFaultKind kind = ParFaultKind::none;
  int32_t line = 0;
  std::string why;
};
// "line 3: <why>".
std::string par_fault_text(const ParFault& fault);
// The line (from 1) of a position of the text.
int32_t par_line_at(const ParText& text, int32_t pos);

// One "key [value]" line at the read position: blanks and line ends are
// skipped, the key must begin the line and the value is read from the next
// "[". A value without digits ("[two]") leaves the field as it was; a number
// that is not a plain integer ("[1e5]", "[12x]") is a fault.
ParFault scan_int_line(ParText& text, const char* key, int32_t& value);
// Moves to the newline that ends the line; false when there is none.
bool find_line_end(ParText& text);
// Reads the keys in order as "key [%d]" lines: 0 when all were read, else
// k + 1 for the first key k that failed, described in `fault`. `key_lines`
// receives the line of each key read.
int32_t scan_int_keys(ParText& text, int32_t key_count, const char* const keys[],
                      int32_t values[], ParFault* fault = nullptr, int32_t* key_lines = nullptr);

// The mode parameter files by `rx_mode`: "par_wcw" .. "par_radar".
extern const char* const mode_par_file_names[11];
// The alternative mode parameter file named on the chosen line of a replay
// list; empty when none.
extern std::string alt_parfile_name;

// Window parameter files, named after the mode's file (or the replay's
// alternative parameter file), "_" and the window's code.
enum WindowParKind : int32_t {
  WINPAR_AG = 0,
  WINPAR_WG = 1,
  WINPAR_BG = 2,
  WINPAR_HG = 3,
  WINPAR_PG = 4,
  WINPAR_CG = 5,
  WINPAR_EG = 6,
  WINPAR_FG = 7,
  WINPAR_MG = 8,
  WINPAR_TG = 9,
  WINPAR_RG = 10,
  WINPAR_XG = 11,
  WINPAR_GPU = 12,
};
constexpr int32_t WINPAR_COUNT = 13;

// The check values the windows expect in their "check" key.
constexpr int32_t AG_PAR_CHECK = 5550024;
constexpr int32_t WG_PAR_CHECK = 6660024;
constexpr int32_t BG_PAR_CHECK = 8880309;
constexpr int32_t HG_PAR_CHECK = 7770050;
constexpr int32_t PG_PAR_CHECK = 9990024;
constexpr int32_t MG_PAR_CHECK = 1290024;

// The longest stem a window file name may have; the replay list allows an
// alternative parameter file name of this length.
constexpr size_t PAR_STEM_MAX = 99;

// The records of the window files: the integer keys in file order, then the
// real keys, without padding.
struct AgParRecord {
  int32_t ytop, ybottom, xleft, xright;
  int32_t mode, avgnum, window, fit_points, delay, check;
  float min_sn, search_range, lock_range, freq_range;
};

struct WgParRecord {
  int32_t ytop, ybottom, xleft, xright, yborder;
  int32_t xpoints_per_pixel, pixels_per_xpoint, first_xpoint, xpoints;
  int32_t avg1num, spek_avgnum, waterfall_avgnum, spur_inhibit, check;
  float yzero, yrange, wat_db_zero, wat_db_gain;
};

struct BgParRecord {
  int32_t ytop, ybottom, xleft, xright, yborder;
  int32_t fft3_avgnum, pixels_per_point, coh_factor, delay_points;
  int32_t agc_flag, agc_attack, agc_release, agc_hang;
  int32_t waterfall_avgnum, mouse_wheel_step, oscill_on, arrow_mode;
  int32_t filter_fir_fft, filter_shift, fm_mode, fm_subtract, fm_factor, ch2_phase;
  int32_t squelch_level, squelch_time, squelch_point, check;
  float filter_flat, filter_curved, yzero, yrange, db_per_pixel, yfac_pwr, yfac_log;
  float bandwidth, first_freq, bfo_freq, output_gain, waterfall_gain, waterfall_zero;
  float oscill_gain;
};

struct HgParRecord {
  int32_t ytop, ybottom, xleft, xright;
  int32_t mode_dumb, mode_clever, timf2_display, timf2_display_lines, timf2_display_hold;
  int32_t spek_avgnum, limit_dumb, limit_clever, spek_gain, spek_zero;
  int32_t map65_gain, map65_strong;
  int32_t sellim_par[8];
  int32_t check;
  float factor_dumb, factor_clever, sellim_fft1_sn, sellim_fft2_sn;
  float timf2_display_gain_wk, timf2_display_gain_st;
};

struct PgParRecord {
  int32_t ytop, ybottom, xleft, xright;
  int32_t adapt, avg, startpol, enable_phasing, check;
  float angle, c1, c2, c3, ch2_amp, ch2_phase;
};

struct CgParRecord {
  int32_t ytop, ybottom, xleft, xright;
  int32_t meter_graph_on, oscill_on;
};

struct EgParRecord {
  int32_t ytop, ybottom, xleft, xright;
  int32_t minim;
};

struct FgParRecord {
  int32_t ytop, ybottom, xleft, xright, yborder;
  int32_t direction, gain, gain_inc;
  double fq_inc, center_freq, tune_freq;
};

struct MgParRecord {
  int32_t ytop, ybottom, xleft, xright;
  int32_t scale_type, avgnum, tracks, check;
  float ygain, yzero, cal_dbm, cal_sn, cal_sn_sigshift, cal_dbhz, cal_s_units;
};

struct TgParRecord {
  int32_t ytop, ybottom, xleft, xright;
  int32_t spproc_no, direction;
  double level_db, freq, fq_inc, band_fq;
};

struct RgParRecord {
  int32_t ytop, ybottom, xleft, xright;
  float time, zero, gain;
};

struct XgParRecord {
  int32_t ytop, ybottom, xleft, xright;
  float ampl_ratio, phase_shift, m1_ampl, m1_phase, m2_ampl, m2_phase, m3_ampl, m3_phase;
};

// Settings of the first FFT; no window.
struct GpuParRecord {
  int32_t fft1_platform, fft1_device, fft1_batch_n;
};

extern AgParRecord ag_par;
extern WgParRecord wg_par;
extern BgParRecord bg_par;
extern HgParRecord hg_par;
extern PgParRecord pg_par;
extern CgParRecord cg_par;
extern EgParRecord eg_par;
extern FgParRecord fg_par;
extern MgParRecord mg_par;
extern TgParRecord tg_par;
extern RgParRecord rg_par;
extern XgParRecord xg_par;
extern GpuParRecord gpu_par;

// What a window file holds: its code, its keys and its record.
struct WindowParLayout {
  const char* code;
  const char* const* int_keys;
  int32_t int_count;
  const char* const* real_keys;
  int32_t real_count;
  int32_t real_bytes;  // 4 floats, 8 doubles
  void* record;
};
// Null for a kind outside 0..WINPAR_COUNT - 1.
const WindowParLayout* window_par_layout(int32_t kind);

// The running mode's parameter file name (or the replay's alternative);
// empty, after a message on the console, when it is refused as below.
std::string mode_par_file_stem();
// The window file's name; empty (after a message on the console) when the
// stem is longer than PAR_STEM_MAX, `rx_mode` names no mode or the kind is
// unknown.
std::string window_par_file_name(int32_t kind);
// Null when the name is refused or the file does not open.
FILE* open_window_par_file(int32_t kind, const char* open_mode);
// 1 when every key was read into the kind's record, 0 otherwise (a missing
// file, one too long or one that does not parse). Values are stored as they
// are read; the owner checks them.
int32_t read_window_pars(int32_t kind);
// Writes the kind's record and the trailer; a file that cannot be created
// is fatal error 1164.
void save_window_pars(int32_t kind);
