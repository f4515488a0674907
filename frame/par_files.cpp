/*
 * Reads and writes parameter files made of lines with a key and a value in brackets, where the
 * keys must come in a fixed order. A file is loaded whole into a ParText, and its read position
 * moves forward through find_value, a value reader and find_line_end for each key. Window settings
 * are plain records that are walked by tables of key names, integers first and reals after them,
 * so reader and writer share one description. File names are built from the running mode or an
 * alternative name, plus the window's code. Reading stops at the first fault, and values read
 * before it stay stored.
 */
#include "frame/par_files.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>

#include "frame/fatal.h"
#include "frame/run_state.h"
#include "platform/console.h"

// Indexed by rx_mode, so the order must be that of RxMode: MODE_HSMS is 2 and finds "par_hsms".
const char* const mode_par_file_names[11] = {
    "par_wcw",    "par_cw",   "par_hsms", "par_ssb",  "par_fm",   "par_am",
    "par_qrss",   "par_txtest", "par_test", "par_tune", "par_radar",
};
std::string alt_parfile_name;

// ---- scanning -------------------------------------------------------------

int32_t load_par_text(const char* path, ParText& text, int32_t alloc_error) {
  // Cleared first, so a failed load leaves an empty text and not the size of an earlier file. The
  // result is 0, or -1 for nothing readable, -2 for too long and -99 for no memory.
  text.size = 0;
  text.pos = 0;
  FILE* file = fopen(path, "rb");
  if (!file) return -1;
  // One byte more than a file may hold, zeroed, so the data always ends in 0.
  text.data.reset(new (std::nothrow) char[PAR_FILE_LIMIT + 1]());
  if (!text.data) {
    fclose(file);
    tmverr(alloc_error);
    return -99;
  }
  size_t n = fread(text.data.get(), 1, PAR_FILE_LIMIT, file);
  bool failed = ferror(file) != 0;
  fclose(file);
  if (failed) return -1;  // a directory, say: nothing readable
  text.size = static_cast<int32_t>(n);
  // A file of exactly PAR_FILE_LIMIT bytes is refused too, since the read cannot tell it from a
  // longer one that was cut off.
  return text.size >= PAR_FILE_LIMIT ? -2 : 0;
}

static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// The wider set is what scanf skips before a number; find_value uses the narrower one between
// lines.
static bool is_space(char c) { return is_blank(c) || c == '\v' || c == '\f'; }

int32_t par_line_at(const ParText& text, int32_t pos) {
  const char* d = text.data.get();
  // Lines count from 1, and a position on a line end still belongs to the line it closes. The
  // minimum keeps the count inside the data.
  return 1 + static_cast<int32_t>(std::count(d, d + std::min(pos, text.size), '\n'));
}

std::string par_fault_text(const ParFault& fault) {
  return "line " + std::to_string(fault.line) + ": " + fault.why;
}

// At most `limit` characters from `pos` up to the end of its line.
static std::string line_piece(const ParText& text, int32_t pos, int32_t limit) {
  const char* d = text.data.get();
  int32_t end = pos;
  while (end < text.size && end - pos < limit && d[end] != '\n' && d[end] != '\r' && d[end] != 0) end++;
  return std::string(d + pos, d + end);
}

static ParFault fault_at(const ParText& text, int32_t pos, ParFaultKind kind, std::string why) {
  return ParFault{kind, par_line_at(text, pos), std::move(why)};
}

static std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Skips blanks and line ends, matches the key at the start of the line (the
// line may go on after it) and moves to the next "[".
static ParFault find_value(ParText& text, const char* key) {
  const char* d = text.data.get();
  while (text.pos < text.size && is_blank(d[text.pos])) text.pos++;
  if (text.pos >= text.size)
    return fault_at(text, text.pos, ParFaultKind::ended, "the file ends before " + quoted(key));
  size_t length = strlen(key);
  // The length is compared first, so memcmp never reads beyond the loaded text.
  if (length > static_cast<size_t>(text.size - text.pos) || memcmp(d + text.pos, key, length) != 0)
    return fault_at(text, text.pos, ParFaultKind::wrong_key,
                    quoted(key) + " expected, found " + quoted(line_piece(text, text.pos, 40)));
  // Kept for the fault below: a failed search for "[" runs to the end of the file, and its
  // position would name the wrong line.
  const int32_t key_pos = text.pos;
  text.pos += static_cast<int32_t>(length);
  while (text.pos < text.size && d[text.pos] != '[') text.pos++;
  if (text.pos >= text.size)
    return fault_at(text, key_pos, ParFaultKind::no_value, "no value in brackets after " + quoted(key));
  // The position now rests on the "[" itself. The value readers start one character later and do
  // not move it, so faults can still quote the value and find_line_end can go on from here.
  return {};
}

bool find_line_end(ParText& text) {
  const char* d = text.data.get();
  while (text.pos < text.size && d[text.pos] != '\n') text.pos++;
  // Stops on the line end, not behind it; the next find_value skips it as a blank. False means the
  // text ended first.
  return text.pos < text.size;
}

// The start of the number behind the "[" at the read position, as a scanf
// conversion sees it: leading white space skipped, a "+" allowed.
static const char* number_start(const ParText& text, const char*& end) {
  const char* d = text.data.get();
  const char* p = d + text.pos + 1;
  end = d + text.size;
  while (p < end && is_space(*p)) p++;
  // std::from_chars takes no "+", so it is stepped over here. In "+-5" it is left in place, and no
  // number is read.
  if (p < end && *p == '+' && p + 1 < end && *(p + 1) != '-') p++;
  return p;
}

// `not_whole` means something other than "]" follows the digits, as in "[3.5]"; `unclosed` means
// the line or the text ends first.
enum class IntValue { read, not_whole, unclosed };

// "[%d]", but whole: a number must be followed by nothing but blanks before
// its "]". Without digits the value is left as it was; one too large for 32
// bits is held at the nearest limit.
static IntValue read_int_value(const ParText& text, int32_t& value) {
  const char* end;
  const char* p = number_start(text, end);
  int64_t wide = 0;
  auto [next, error] = std::from_chars(p, end, wide);
  if (next == p) return IntValue::read;
  // On overflow std::from_chars leaves `wide` at 0, so the sign picks the limit. A value such as
  // 9999999999 still fits in 64 bits and is brought down to 2147483647 by the clamp below.
  if (error == std::errc::result_out_of_range) wide = *p == '-' ? INT64_MIN : INT64_MAX;
  while (next < end && (*next == ' ' || *next == '\t')) next++;
  if (next >= end || *next == '\n' || *next == '\r') return IntValue::unclosed;
  if (*next != ']') return IntValue::not_whole;
  value = static_cast<int32_t>(std::clamp<int64_t>(wide, INT32_MIN, INT32_MAX));
  return IntValue::read;
}

// "[%f]" or "[%lf]"; infinities and NaN count as malformed, since no setting
// can hold them.
template <class Real>
static void read_real_value(const ParText& text, Real& value) {
  const char* end;
  const char* p = number_start(text, end);
  Real result{};
  auto [next, error] = std::from_chars(p, end, result);
  // The old value stays when the number does not fit its type: "[1e50]" leaves a float unchanged,
  // where an integer would be held at its limit. Text behind the number is not looked at.
  if (next == p || error != std::errc() || !std::isfinite(result)) return;
  value = result;
}

// The value is written only on success; after a fault it is as the caller left it.
ParFault scan_int_line(ParText& text, const char* key, int32_t& value) {
  ParFault fault = find_value(text, key);
  if (fault.kind != ParFaultKind::none) return fault;
  switch (read_int_value(text, value)) {
    case IntValue::read:
      return {};
    case IntValue::unclosed:
      return fault_at(text, text.pos, ParFaultKind::malformed,
                      "the value of " + quoted(key) + " has no closing \"]\"");
    case IntValue::not_whole:
      break;
  }
  // Quotes the value up to its "]", so "[12.5]" is shown as 12.5. If no "]" is among the 24
  // characters, the whole piece is shown.
  std::string shown = line_piece(text, text.pos + 1, 24);
  return fault_at(text, text.pos, ParFaultKind::malformed,
                  "the value " + quoted(shown.substr(0, shown.find(']'))) + " of " + quoted(key) +
                      " is not a whole number");
}

// Returns 0, or the failing key's number counted from 1: a fault at keys[2] gives 3. The values
// before it are already stored, so a caller that needs all or nothing must pass a copy.
int32_t scan_int_keys(ParText& text, int32_t key_count, const char* const keys[],
                      int32_t values[], ParFault* fault, int32_t* key_lines) {
  for (int32_t k = 0; k < key_count; k++) {
    ParFault found = scan_int_line(text, keys[k], values[k]);
    if (found.kind == ParFaultKind::none && key_lines) key_lines[k] = par_line_at(text, text.pos);
    // The last key needs a line end as well; without one its value is stored but the scan still
    // fails.
    if (found.kind == ParFaultKind::none && !find_line_end(text))
      found = fault_at(text, text.pos, ParFaultKind::no_line_end,
                       "no line end after the value of " + quoted(keys[k]));
    if (found.kind != ParFaultKind::none) {
      if (fault) *fault = std::move(found);
      return k + 1;
    }
  }
  return 0;
}

// A negative result comes from loading, a positive one is the number of the failing key, and 0
// means that all values were read.
int32_t read_par_file(const char* path, int32_t key_count, const char* const keys[],
                      int32_t values[]) {
  ParText text;
  int32_t result = load_par_text(path, text, 1003);
  if (result != 0) return result;
  return scan_int_keys(text, key_count, keys, values);
}

bool write_par_trailer(FILE* file) {
  bool ok = fprintf(file,
                    "\nChange only between brackets."
                    "\nIf file has errors, Tamrel will ignore file and use defaults"
                    "\nor prompt for a complete set of new parameters\n"
                    "\n%s",
                    PROGRAM_VERSION) > 0;
  // The stream's error flag is tested before fclose, which ends the stream. It also holds failures
  // of earlier prints to the same file, so callers need not check each one. The file is closed
  // whatever happened before, and a failed final flush counts as a failure.
  ok = ferror(file) == 0 && ok;
  return fclose(file) == 0 && ok;
}

// ---- window parameter files -----------------------------------------------

AgParRecord ag_par;
WgParRecord wg_par;
BgParRecord bg_par;
HgParRecord hg_par;
PgParRecord pg_par;
CgParRecord cg_par;
EgParRecord eg_par;
FgParRecord fg_par;
MgParRecord mg_par;
TgParRecord tg_par;
RgParRecord rg_par;
XgParRecord xg_par;
GpuParRecord gpu_par;

// The order in the key tables is both the order of lines in the file and the order of fields in
// the record, since both are walked by position. A key added here needs its field at the same
// place, and a file saved without that key stops being read there.
#define RECT_KEYS "ytop", "ybottom", "xleft", "xright"

static const char* const ag_int_keys[] = {RECT_KEYS, "mode",       "avgnum", "window",
                                          "fit points", "delay", "check"};
// Keys are matched byte for byte, so the mixed use of blanks and underscores has to stay for saved
// files to load.
static const char* const ag_real_keys[] = {"min S/N", "search range", "lock_range",
                                           "freq range"};
static const char* const wg_int_keys[] = {
    RECT_KEYS,       "yborder",     "xpoints per pixel", "pixels per xpoint",
    "first xpoint",  "xpoints",     "avg1num",           "spek avgnum",
    "waterfall avgnum", "spur_inhibit", "check"};
static const char* const wg_real_keys[] = {"yzero", "yrange", "wat. db zero", "wat. db gain"};
static const char* const bg_int_keys[] = {
    RECT_KEYS,        "yborder",          "fft3 avgnum",  "pixels/point", "coh factor",
    "delay points",   "AGC flag",         "AGC attack",   "AGC release",  "AGC hang",
    "Waterfall avgnum", "Mouse wheel step", "Oscill ON",  "Arrow mode",   "Filter FIR/FFT",
    "Filter shift",   "FM mode",          "FM subtract",  "FM factor",    "ch2 phase",
    "Squelch level",  "Squelch time",     "Squelch point", "check"};
static const char* const bg_real_keys[] = {
    "filter flat", "filter curved", "yzero",       "yrange",         "dB/pixel",
    "yfac pwr",    "yfac log",      "bandwidth",   "first freq",     "BFO freq",
    "Output gain", "Waterfall gain", "Waterfall zero", "Oscill gain"};
static const char* const hg_int_keys[] = {
    RECT_KEYS,      "mode (dumb)",    "mode (clever)", "timf2 display", "timf2 display lines",
    "timf2 display hold", "spek avgnum", "limit (dumb)", "limit (clever)", "spek gain",
    "spek zero",    "map65 gain",     "map65 strong",  "Sellim par1",   "Sellim par2",
    "Sellim par3",  "Sellim par4",    "Sellim par5",   "Sellim par6",   "Sellim par7",
    "Sellim par8",  "check"};
static const char* const hg_real_keys[] = {"factor (dumb)",         "factor (clever)",
                                           "sellim fft1 S/N",       "sellim fft2 S/N",
                                           "timf2 display gain wk", "timf2 display gain st"};
static const char* const pg_int_keys[] = {RECT_KEYS, "adapt", "avg", "startpol", "enable phasing",
                                          "check"};
static const char* const pg_real_keys[] = {"angle", "c1", "c2", "c3", "ch2 amp", "ch2_phase"};
static const char* const cg_int_keys[] = {RECT_KEYS, "Meter graph on", "Oscill on"};
static const char* const eg_int_keys[] = {RECT_KEYS, "minim"};
static const char* const fg_int_keys[] = {RECT_KEYS, "yborder", "direction", "gain", "gain_inc"};
static const char* const fg_real_keys[] = {"fq inc", "Center freq", "Tune freq"};
static const char* const mg_int_keys[] = {RECT_KEYS, "Scale type", "Avgnum", "Tracks", "Check"};
static const char* const mg_real_keys[] = {"ygain",   "yzero",            "Cal dBm", "Cal S/N",
                                           "Cal S/N sigshift", "Cal dbhz", "Cal S-units"};
static const char* const tg_int_keys[] = {RECT_KEYS, "spproc no", "direction"};
static const char* const tg_real_keys[] = {"level dB", "freq", "fq inc", "band fq"};
static const char* const rg_int_keys[] = {RECT_KEYS};
static const char* const rg_real_keys[] = {"Time", "Zero", "Gain"};
static const char* const xg_int_keys[] = {RECT_KEYS};
static const char* const xg_real_keys[] = {"Ampl ratio", "Phase shift", "M1 ampl", "M1 phase",
                                           "M2 ampl",    "M2 phase",    "M3 ampl", "M3 phase"};
static const char* const gpu_int_keys[] = {"fft1 platform", "fft1_device", "fft1 batch N"};

#undef RECT_KEYS

// A record must be its integers followed directly by its reals, since the
// reader and the writer walk it by the key tables.
constexpr size_t MAX_WINDOW_INTS = 32;
// The size check catches a field without a key or a key without a field, but not two fields of
// equal size in the wrong order. For ag it is 10 integers and 4 floats, 56 bytes. The second check
// lets read_window_pars use an array of fixed size.
#define LAYOUT(code, record, type, real, ints, reals)                                       \
  static_assert(sizeof(type) == std::size(ints) * 4 + std::size(reals) * sizeof(real));     \
  static_assert(std::size(ints) <= MAX_WINDOW_INTS);                                        \
  static constexpr WindowParLayout layout_##code = {                                        \
      #code, ints, std::size(ints), reals, std::size(reals), sizeof(real), &record}
// A real count of 0 keeps the loops over the reals from touching the null key table.
#define INT_LAYOUT(code, record, type, ints)                                                 \
  static_assert(sizeof(type) == std::size(ints) * 4);                                       \
  static_assert(std::size(ints) <= MAX_WINDOW_INTS);                                        \
  static constexpr WindowParLayout layout_##code = {#code, ints, std::size(ints), nullptr, 0, \
                                                    0, &record}

LAYOUT(ag, ag_par, AgParRecord, float, ag_int_keys, ag_real_keys);
LAYOUT(wg, wg_par, WgParRecord, float, wg_int_keys, wg_real_keys);
LAYOUT(bg, bg_par, BgParRecord, float, bg_int_keys, bg_real_keys);
LAYOUT(hg, hg_par, HgParRecord, float, hg_int_keys, hg_real_keys);
LAYOUT(pg, pg_par, PgParRecord, float, pg_int_keys, pg_real_keys);
INT_LAYOUT(cg, cg_par, CgParRecord, cg_int_keys);
INT_LAYOUT(eg, eg_par, EgParRecord, eg_int_keys);
// The reals here are doubles, so the integers before them must come in an even number, 8 in this
// record. Where doubles are aligned to 8 bytes, an odd number would add padding and fail the size
// check.
LAYOUT(fg, fg_par, FgParRecord, double, fg_int_keys, fg_real_keys);
LAYOUT(mg, mg_par, MgParRecord, float, mg_int_keys, mg_real_keys);
LAYOUT(tg, tg_par, TgParRecord, double, tg_int_keys, tg_real_keys);
LAYOUT(rg, rg_par, RgParRecord, float, rg_int_keys, rg_real_keys);
LAYOUT(xg, xg_par, XgParRecord, float, xg_int_keys, xg_real_keys);
INT_LAYOUT(gpu, gpu_par, GpuParRecord, gpu_int_keys);

#undef LAYOUT
#undef INT_LAYOUT

// An integer and a float are the same size, so the total alone would not show one on the wrong
// side of the border. These pin the place where the reals begin.
static_assert(offsetof(AgParRecord, min_sn) == 10 * 4);
static_assert(offsetof(BgParRecord, filter_flat) == 27 * 4);
static_assert(offsetof(HgParRecord, factor_dumb) == 25 * 4);
static_assert(offsetof(FgParRecord, fq_inc) == 8 * 4);
static_assert(offsetof(TgParRecord, level_db) == 6 * 4);

// The kind is the index, so the order must be that of the kinds. A missing entry would still
// compile and leave a null at the end, which callers of window_par_layout take for an unknown
// kind.
static const WindowParLayout* const window_layouts[WINPAR_COUNT] = {
    &layout_ag, &layout_wg, &layout_bg, &layout_hg, &layout_pg, &layout_cg, &layout_eg,
    &layout_fg, &layout_mg, &layout_tg, &layout_rg, &layout_xg, &layout_gpu,
};

const WindowParLayout* window_par_layout(int32_t kind) {
  if (kind < 0 || kind >= WINPAR_COUNT) return nullptr;
  return window_layouts[kind];
}

std::string mode_par_file_stem() {
  std::string stem = alt_parfile_name;
  // The mode is looked at only without an alternative name, so with one set an rx_mode out of
  // range does no harm. An empty result means failure, already reported on the console.
  if (stem.empty()) {
    if (rx_mode < 0 || rx_mode >= MODE_COUNT) {
      platform::console_error("\nNo parameter file for mode %d", rx_mode);
      return {};
    }
    stem = mode_par_file_names[rx_mode];
  }
  if (stem.size() > PAR_STEM_MAX) {
    platform::console_error("\nParameter file name longer than %zu characters: %s", PAR_STEM_MAX,
                            stem.c_str());
    return {};
  }
  return stem;
}

std::string window_par_file_name(int32_t kind) {
  const WindowParLayout* layout = window_par_layout(kind);
  if (!layout) return {};
  const std::string stem = mode_par_file_stem();
  // Mode 1 with the ag layout gives "par_cw_ag".
  return stem.empty() ? stem : stem + "_" + layout->code;
}

// The caller closes the file. Null stands for an unknown kind, an unusable name or a failed open
// alike.
FILE* open_window_par_file(int32_t kind, const char* open_mode) {
  std::string name = window_par_file_name(kind);
  if (name.empty()) return nullptr;
  return fopen(name.c_str(), open_mode);
}

static char* record_bytes(const WindowParLayout& layout) { return static_cast<char*>(layout.record); }

// Returns 1 only when every key was read. After 0 the record may hold a mix of new and old values,
// so the caller cannot count on its former contents.
int32_t read_window_pars(int32_t kind) {
  const WindowParLayout* layout = window_par_layout(kind);
  if (!layout) return 0;
  std::string name = window_par_file_name(kind);
  if (name.empty()) return 0;
  ParText text;
  if (load_par_text(name.c_str(), text, 1082) != 0) return 0;
  char* record = record_bytes(*layout);
  int32_t ints[MAX_WINDOW_INTS];
  // Starts from the record's present values, so a key with empty brackets, and the keys behind a
  // fault, keep what they had.
  memcpy(ints, record, layout->int_count * 4);
  int32_t failed = scan_int_keys(text, layout->int_count, layout->int_keys, ints);
  // Values are kept as they were read, up to the failing key.
  memcpy(record, ints, layout->int_count * 4);
  if (failed != 0) return 0;
  char* reals = record + layout->int_count * 4;
  for (int32_t k = 0; k < layout->real_count; k++) {
    if (find_value(text, layout->real_keys[k]).kind != ParFaultKind::none) return 0;
    char* field = reals + k * layout->real_bytes;
    // The field is copied out before the read, because read_real_value leaves its argument alone
    // when the number is malformed; the copy back then changes nothing.
    if (layout->real_bytes == 8) {
      double value;
      memcpy(&value, field, 8);
      read_real_value(text, value);
      memcpy(field, &value, 8);
    } else {
      float value;
      memcpy(&value, field, 4);
      read_real_value(text, value);
      memcpy(field, &value, 4);
    }
    if (!find_line_end(text)) return 0;
  }
  return 1;
}

void save_window_pars(int32_t kind) {
  const WindowParLayout* layout = window_par_layout(kind);
  if (!layout) return;
  std::string name = window_par_file_name(kind);
  if (name.empty()) return;
  FILE* file = fopen(name.c_str(), "w");
  if (!file) {
    // Only a failed open is a fatal error; a failed write is just reported at the end.
    tmverr(1164);
    return;
  }
  const char* record = record_bytes(*layout);
  // Lines are written in table order, the only order read_window_pars accepts.
  for (int32_t k = 0; k < layout->int_count; k++) {
    int32_t value;
    memcpy(&value, record + k * 4, 4);
    fprintf(file, "%s [%d]\n", layout->int_keys[k], value);
  }
  const char* reals = record + layout->int_count * 4;
  for (int32_t k = 0; k < layout->real_count; k++) {
    if (layout->real_bytes == 8) {
      double value;
      memcpy(&value, reals + k * 8, 8);
      fprintf(file, "%s [%.30f]\n", layout->real_keys[k], value);
    } else {
      float value;
      memcpy(&value, reals + k * 4, 4);
      // 15 decimals keep more than a float holds for values of ordinary size: 0.1 is written as
      // 0.100000001490116 and reads back as the same float.
      fprintf(file, "%s [%.15f]\n", layout->real_keys[k], value);
    }
  }
  // The one check for the whole file, since the result also covers the prints in the loops above.
  // The trailer closes the file.
  if (!write_par_trailer(file)) platform::console_error("\nCould not write %s", name.c_str());
}
