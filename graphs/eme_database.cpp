// The own-station file, the EME set-up screen, the compiler of the four
// station lists into tamrel_dxdata and its loader.
#include "graphs/eme_database.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/popups.h"
#include "frame/screen.h"
#include "graphs/eme_window.h"
#include "platform/directories.h"

// Turns up to four station lists of different formats into one sorted text file, loads that file
// into memory, and keeps the user's own position and settings. The set-up screen edits the own
// values and on saving starts the compiler. Each list reader passes its stations to one append
// step, which merges a repeated call at once, so that the sort can treat equal calls as an error.
// Only after all readers and the sort succeed are the station file and then the own values
// written. Longitudes of stations are positive to the west, while the own longitude and those from
// locators are positive to the east.
EmeOwnInfo eme_own_info;
// 0 when the own values are missing or faulty, 1 when reading stopped at "Auto init" 0, 2 when
// they are complete.
int32_t eme_state;
// Owned here: load_dx_stations allocates it, free_dx_stations releases it, and null means not
// loaded.
DxStation* dx_stations;
int32_t dx_station_count;
// Six characters and a closing zero. Both the set-up screen and the CALL3 reader pass locators
// through this one buffer.
char locator_buf[7];

namespace {

namespace fs = std::filesystem;

// A file that fills this limit is refused as faulty, so a valid one is shorter.
constexpr size_t OWN_INFO_READ_BYTES = 4096;
constexpr size_t OWN_INFO_BUFFER_BYTES = 131072;
constexpr size_t DXDATA_LINE_LIMIT = 79;
constexpr size_t CALL_CHARS = 11;
// Records follow one another at this distance, whatever line ends they hold.
constexpr int32_t EME_RECORD_BYTES = 277;

// Written to own_info and compared letter by letter when it is read: a changed text makes existing
// files a data error.
const char* const own_info_keys[4] = {"Auto init", "UTC correction", "Latitude (+ for N)", "Longitude (+ for E)"};

std::string eme_path(const char* name) { return platform::eme_directory() + name; }

bool read_whole_file(const std::string& path, std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  text.clear();
  char chunk[65536];
  // False means just that the file could not be opened; an empty file gives true and an empty
  // text.
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  std::fclose(f);
  return true;
}

// Either character counts alone, so files with CR, LF or both are read alike.
bool is_line_end(char c) { return c == '\r' || c == '\n'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The number at the start of text[from, to), as "%f" reads it; false when
// there is none or it is not finite.
bool number_in(const std::string& text, size_t from, size_t to, double& value, size_t* end = nullptr) {
  to = std::min(to, text.size());
  if (from >= to) return false;
  // strtod needs a closing zero and must not read on into the next field, so the field is copied,
  // cut to 255 characters.
  char field[256];
  const size_t n = std::min(to - from, sizeof field - 1);
  std::memcpy(field, text.data() + from, n);
  field[n] = 0;
  char* stop = nullptr;
  value = std::strtod(field, &stop);
  if (stop == field) return false;
  // Set before the finite check, so it is valid whenever some number was read.
  if (end) *end = from + static_cast<size_t>(stop - field);
  return std::isfinite(value);
}

// The first place in text[from, to) of a letter of `letters`, either case.
size_t find_letter(const std::string& text, size_t from, size_t to, const char* letters) {
  to = std::min(to, text.size());
  // A zero byte is passed over because strchr would match it with the zero that ends the letters.
  for (size_t i = from; i < to; i++)
    if (text[i] != 0 && std::strchr(letters, upper(text[i]))) return i;
  return std::string::npos;
}
size_t find_last_letter(const std::string& text, size_t from, size_t to, const char* letters) {
  // Counts down from one past the place looked at, so the unsigned index never goes below 0.
  // Unlike the forward search this one does not limit `to`, which must lie within the text.
  for (size_t i = to; i > from; i--)
    if (text[i - 1] != 0 && std::strchr(letters, upper(text[i - 1]))) return i - 1;
  return std::string::npos;
}

// Appends a station (east and south already negated), merges it and
// counts it.
bool append_station(StationCompilation& c, const char* call, size_t length, double west, double latitude) {
  // Written to the first free slot, which is not counted yet; merge_duplicate_station looks for it
  // there.
  DxStation& s = c.stations[c.count];
  // Filled with spaces so that calls can be compared over the full field width.
  std::memset(s.call, ' ', sizeof s.call);
  std::memcpy(s.call, call, std::min(length, sizeof s.call));
  s.west_longitude = static_cast<float>(west);
  s.latitude = static_cast<float>(latitude);
  if (!merge_duplicate_station(c)) return false;
  // For a repeated call the merge has lowered the count, and this raises it again: 50 goes to 49
  // and back to 50. The array needs a slot beyond the limit, as the station is stored before the
  // check.
  if (++c.count > DX_COMPILE_LIMIT) {
    tmverr(1123);
    return false;
  }
  return true;
}

// A position of 0,0 is taken as unknown.
bool append_unless_zero(StationCompilation& c, const char* call, size_t length, double west, double latitude) {
  // Both must be 0: a place on the equator or on the zero meridian alone is kept.
  if (west == 0 && latitude == 0) west = latitude = DX_UNKNOWN;
  return append_station(c, call, length, west, latitude);
}

// Passes a whole run of line ends, so blank lines vanish.
size_t skip_line_ends(const std::string& text, size_t i) {
  while (i < text.size() && is_line_end(text[i])) i++;
  return i;
}
// Stops on the line end, not after it; callers go on with skip_line_ends.
size_t skip_line(const std::string& text, size_t i) {
  while (i < text.size() && !is_line_end(text[i])) i++;
  return i;
}
// The end of a field: the next comma or line end at or after i.
size_t field_end(const std::string& text, size_t i) {
  while (i < text.size() && text[i] != ',' && !is_line_end(text[i])) i++;
  return i;
}

void show_call3_fault(const std::string& first, const std::string& second, const std::string& third) {
  clear_screen();
  write_text(5, 5, first.c_str());
  write_text(5, 6, second.c_str());
  write_text(5, 7, third.c_str());
  write_text(5, 9, "Press any key");
  refresh_wait_key();
  tmverr(1230);
}

int32_t compare_calls(const DxStation& a, const DxStation& b) {
  for (size_t k = 0; k < sizeof a.call; k++) {
    // Compared as signed on every platform, so the order does not depend on how plain char
    // behaves; bytes from 128 up sort before the ASCII letters.
    const auto x = static_cast<signed char>(a.call[k]), y = static_cast<signed char>(b.call[k]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool sort_stations(StationCompilation& c) {
  // After each outer round slot p holds the smallest call of the rest. C, A, B becomes A, C, B in
  // the first round and A, B, C in the second.
  for (int32_t p = 0; p < c.count; p++)
    for (int32_t q = p + 1; q < c.count; q++) {
      const int32_t order = compare_calls(c.stations[q], c.stations[p]);
      // The merge leaves no call twice, so equal calls mean that the list is damaged.
      if (order == 0) {
        tmverr(1129);
        return false;
      }
      if (order < 0) std::swap(c.stations[p], c.stations[q]);
    }
  return true;
}

bool write_dxdata(const StationCompilation& c) {
  // Opening empties the old file, which is why the caller sorts first.
  std::FILE* f = std::fopen(eme_path("tamrel_dxdata").c_str(), "wb");
  if (!f) {
    tmverr(1128);
    return false;
  }
  std::fprintf(f, "%d\n", c.count);
  for (int32_t i = 0; i < c.count; i++) {
    const DxStation& s = c.stations[i];
    // The call has its full width with spaces, so the loader finds the numbers at a fixed place.
    std::fwrite(s.call, 1, sizeof s.call, f);
    // Latitude comes first, then west longitude, both rounded to a hundredth of a degree.
    std::fprintf(f, "  %.2f %.2f\n", s.latitude, s.west_longitude);
  }
  // The count is repeated as a last line; the loader takes its number from the first one.
  std::fprintf(f, "%d\n", c.count);
  // Asked before closing, as the stream is gone afterwards. The close is checked too because it
  // writes out what is still buffered.
  const bool written = !std::ferror(f);
  if (std::fclose(f) != 0 || !written) {
    tmverr(1128);
    return false;
  }
  return true;
}

bool write_own_info() {
  std::FILE* f = std::fopen(eme_path("own_info").c_str(), "wb");
  if (!f) {
    tmverr(1121);
    return false;
  }
  const EmeOwnInfo& o = eme_own_info;
  // The square brackets matter: parse_own_info looks for the opening one to find each value.
  std::fprintf(f, "%s [%d]\n%s [%d]\n", own_info_keys[0], o.auto_init, own_info_keys[1], o.utc_correction);
  std::fprintf(f, "%s [%f]\n%s [%f]\n", own_info_keys[2], o.latitude, own_info_keys[3], o.longitude);
  const bool written = !std::ferror(f);
  if (std::fclose(f) != 0 || !written) {
    tmverr(1121);
    return false;
  }
  return true;
}

// Parses own_info's text into `info`; false for a data error. The first
// read of a file with "Auto init" 0 stops after that key.
bool parse_own_info(const char* text, bool first_read, EmeOwnInfo& info, bool& stopped_early) {
  const char* p = text;
  stopped_early = false;
  // The keys must come in this order, and a missing one is a data error.
  for (int32_t k = 0; k < 4; k++) {
    while (*p == ' ' || *p == '\n' || *p == '\r') p++;
    const size_t length = std::strlen(own_info_keys[k]);
    if (std::strncmp(p, own_info_keys[k], length) != 0) return false;
    p = std::strchr(p + length, '[');
    if (!p) return false;
    p++;
    char* stop = nullptr;
    if (k < 2) {
      const long v = std::strtol(p, &stop, 10);
      if (stop == p) return false;
      if (k == 0 && (v < 0 || v > 1)) return false;
      // Whole hours, short of a full day either way.
      if (k == 1 && (v < -23 || v > 23)) return false;
      (k == 0 ? info.auto_init : info.utc_correction) = static_cast<int32_t>(v);
    } else {
      const float v = std::strtof(p, &stop);
      const float limit = k == 2 ? 90 : 180;
      // Written as a negated comparison so that NaN, which fails every comparison, is refused too.
      if (stop == p || !(std::fabs(v) <= limit)) return false;
      (k == 2 ? info.latitude : info.longitude) = v;
    }
    p = stop;
    while (*p && *p != '\n') p++;
    // The other fields of `info` keep the values the caller put in.
    if (k == 0 && first_read && info.auto_init == 0) {
      stopped_early = true;
      return true;
    }
  }
  return true;
}

void show_data_error(const std::string& path) {
  clear_screen();
  write_textf(5, 5, "Data error in file %s", path.c_str());
  write_text(8, 8, "PRESS ANY KEY");
  refresh_wait_key();
}

// The current UTC time of the set-up screen, with the correction.
void show_utc_time() {
  // Works in whole minutes and takes off the full days. 93784 seconds without correction are 1563
  // minutes: 26 hours less 24 for one day gives 2, and 1563 % 60 gives 3, shown as 2.03.
  const int64_t m = (int64_t{get_utc_seconds()} + 3600 * int64_t{eme_own_info.utc_correction}) / 60;
  write_textf(10, 1, "UTC time is %d.%02d (set correction if needed)", static_cast<int>(m / 60 - (m / 1440) * 24),
              static_cast<int>(m % 60));
}

void show_own_values() {
  const EmeOwnInfo& o = eme_own_info;
  // The 4 here and the 0 to 3 below are the keys that setup_eme_database accepts.
  write_textf(10, 0, "Locator: %6s (%d to enter new)", locator_buf, 4);
  show_utc_time();
  write_textf(0, 2, "%d  %s  [%d]", 0, own_info_keys[0], o.auto_init);
  write_textf(0, 3, "%d  %s  [%d]", 1, own_info_keys[1], o.utc_correction);
  write_textf(0, 4, "%d  %s  [%f]", 2, own_info_keys[2], o.latitude);
  write_textf(0, 5, "%d  %s  [%f]", 3, own_info_keys[3], o.longitude);
  write_text(8, 9, "Enter line number to change.");
  write_text(8, 10, "(9 to save and exit)");
}

void apply_own_value(int32_t item, const char* typed) {
  EmeOwnInfo& o = eme_own_info;
  // Text that does not start with a number gives 0, and so does an infinite value or NaN.
  double value = std::strtod(typed, nullptr);
  if (!std::isfinite(value)) value = 0;
  switch (item) {
    case 0: o.auto_init = value != 0; break;
    // The fraction is dropped, so -3.7 becomes -3; 24 or more either way resets to 0.
    case 1: o.utc_correction = std::fabs(value) >= 24 ? 0 : static_cast<int32_t>(value); break;
    case 2:
    case 3: {
      const double limit = item == 2 ? 90 : 180;
      (item == 2 ? o.latitude : o.longitude) = std::fabs(value) > limit ? 0.0f : static_cast<float>(value);
      // Keeps the locator in step with the position; the locator entry below does the reverse.
      locator_from_position(o.longitude, o.latitude);
      break;
    }
    default: {
      // Short entries are filled up with spaces and longer ones cut to six characters.
      std::memset(locator_buf, ' ', 6);
      std::memcpy(locator_buf, typed, std::min<size_t>(std::strlen(typed), 6));
      double lon, lat;
      position_from_locator(lon, lat);
      o.longitude = static_cast<float>(lon);
      o.latitude = static_cast<float>(lat);
      break;
    }
  }
}

// Asks whether the old data are to be changed; false keeps them.
bool wants_update() {
  for (;;) {
    clear_screen();
    write_text(5, 5, "Press M to update, F1 for help.");
    write_text(5, 6, "Any other key to use old data.");
    refresh_wait_key();
    if (kill_all_flag) return false;
    // F1 and the exclamation mark show the help and ask again; any other key decides.
    if (tmv_inkey != KEY_F1 && tmv_inkey != '!') return to_upper(tmv_inkey) == 'M';
    show_help(301);
  }
}

}  // namespace

std::string eme_file_path(const char* name) {
  const std::string dir = platform::eme_directory();
  std::error_code error;
  // The exact name wins. Only without it is the folder searched for the same name in other letter
  // case.
  if (fs::exists(dir + name, error)) return dir + name;
  for (fs::directory_iterator i(dir, error), end; !error && i != end; i.increment(error)) {
    const std::string found = i->path().filename().string();
    // The lengths must agree first, because the comparison reads as many characters of `name` as
    // `found` has.
    if (found.size() == std::strlen(name) &&
        std::equal(found.begin(), found.end(), name, [](char a, char b) { return upper(a) == upper(b); }))
      return dir + found;
  }
  // Nothing matched: the plain name is returned, and the caller notices when opening it fails.
  return dir + name;
}

void read_own_info() {
  const std::string path = eme_path("own_info");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    eme_state = 0;
    return;
  }
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[OWN_INFO_BUFFER_BYTES]);
  if (!buffer) {
    std::fclose(f);
    tmverr(1075);
    return;
  }
  // One byte more than can be read is cleared, so the text always ends with a zero.
  std::memset(buffer.get(), 0, OWN_INFO_READ_BYTES + 1);
  const size_t n = std::fread(buffer.get(), 1, OWN_INFO_READ_BYTES, f);
  std::fclose(f);
  // A zero byte in the file is text like any other: only the one after the
  // text ends it.
  std::replace(buffer.get(), buffer.get() + n, '\0', '\x01');
  // Parsed into a copy, so a faulty file leaves the values in use unchanged.
  EmeOwnInfo info = eme_own_info;
  bool stopped_early = false;
  // A state of 0 marks the first read, which may stop early; from state 1 or 2 all four keys are
  // read.
  if (n >= OWN_INFO_READ_BYTES || !parse_own_info(buffer.get(), eme_state == 0, info, stopped_early)) {
    show_data_error(path);
    eme_state = 0;
    return;
  }
  eme_own_info = info;
  // The locator is not worked out here, as the position has not been read.
  if (stopped_early) {
    eme_state = 1;
    return;
  }
  locator_from_position(info.longitude, info.latitude);
  eme_state = 2;
}

void setup_eme_database() {
  clear_screen();
  // A state of 1 means the file was read only in part, so it is read again in full before the user
  // is asked.
  if (eme_state != 0) {
    read_own_info();
    if (kill_all_flag) return;
    if (eme_state == 2 && !wants_update()) return;
  }
  // No complete values: the screen starts from the defaults with an empty locator.
  if (eme_state != 2) {
    eme_own_info = EmeOwnInfo{};
    locator_buf[0] = 0;
  }
  for (;;) {
    clear_screen();
    show_own_values();
    refresh_wait_key();
    if (kill_all_flag) return;
    const int32_t key = tmv_inkey;
    if (key == '9') {
      // Saving goes through the compiler, which writes own_info last, so a failing station list
      // leaves the edited values unsaved.
      compile_eme_database();
      return;
    }
    // Other keys just draw the screen again.
    if (key < '0' || key > '4') continue;
    const int32_t item = key - '0';
    char prompt[80];
    std::snprintf(prompt, sizeof prompt, "Enter new value for %s", item == 4 ? "Locator" : own_info_keys[item]);
    write_text(8, 12, prompt);
    char typed[80];
    const int32_t length = input_text(8 + static_cast<int32_t>(std::strlen(prompt)) + 1, 12, typed);
    if (kill_all_flag) return;
    // An empty entry keeps the old value.
    if (length > 0) apply_own_value(item, typed);
  }
}

bool read_allcalls(StationCompilation& c, const std::string& text) {
  // A file that begins with a line end counts as an empty list.
  if (!text.empty() && is_line_end(text[0])) return true;
  for (size_t i = skip_line_ends(text, 0); i < text.size(); i = skip_line_ends(text, i)) {
    const size_t start = i;
    // A last line without a line end still counts as a call.
    i = skip_line(text, i);
    if (i - start > CALL_CHARS) {
      tmverr(1122);
      return false;
    }
    if (!append_station(c, text.data() + start, i - start, DX_UNKNOWN, DX_UNKNOWN)) return false;
  }
  return true;
}

bool read_eme_dta(StationCompilation& c, const std::string& text) {
  // A shorter rest at the end of the file is ignored.
  for (size_t r = 0; r + EME_RECORD_BYTES <= text.size(); r += EME_RECORD_BYTES) {
    // A backslash at the start of a record ends the list.
    if (text[r] == '\\') break;
    size_t length = 0;
    // The call ends at a space, an opening bracket or a small letter. If none comes, the length
    // reaches 277 and the check below refuses it.
    while (length < EME_RECORD_BYTES) {
      const char ch = text[r + length];
      if (ch == ' ' || ch == '(' || (ch >= 'a' && ch <= 'z')) break;
      length++;
    }
    if (length > CALL_CHARS) {
      tmverr(1125);
      return false;
    }
    double west = DX_UNKNOWN, latitude = DX_UNKNOWN, lat, lon;
    // Latitude stands before its N or S, longitude between that letter and E or W. "52.5N 13.4E"
    // from offset 166 gives latitude 52.5 and west -13.4. If one piece is missing both stay
    // unknown, so a station never gets half a position from here.
    const size_t ns = find_letter(text, r + 167, r + 175, "NS");
    if (ns != std::string::npos && number_in(text, r + 166, ns, lat)) {
      size_t end = 0;
      if (number_in(text, ns + 1, r + 181, lon, &end)) {
        const size_t ew = find_letter(text, end, r + 181, "EW");
        if (ew != std::string::npos) {
          latitude = upper(text[ns]) == 'S' ? -lat : lat;
          west = upper(text[ew]) == 'E' ? -lon : lon;
        }
      }
    }
    if (!append_station(c, text.data() + r, length, west, latitude)) return false;
  }
  return true;
}

bool read_dir_skd(StationCompilation& c, const std::string& text) {
  constexpr size_t NUMBER_CHARS = 9;
  for (size_t i = skip_line_ends(text, 0); i < text.size(); i = skip_line_ends(text, skip_line(text, i))) {
    // An empty call ends the list.
    if (text[i] == ',') break;
    const size_t call = i, call_end = field_end(text, i);
    // These starts may lie beyond the text when it ends inside a field; the lengths are therefore
    // tested only where the comma before them exists.
    const size_t lat_start = call_end + 1, lat_end = field_end(text, lat_start);
    const size_t lon_start = lat_end + 1, lon_end = field_end(text, lon_start);
    if (call_end - call > CALL_CHARS || (call_end < text.size() && lat_end - lat_start > NUMBER_CHARS) ||
        (lat_end < text.size() && lon_end - lon_start > NUMBER_CHARS)) {
      tmverr(1124);
      return false;
    }
    // The end of the file inside a field drops the station.
    if (lon_end >= text.size()) break;
    // A line without its three fields.
    if (text[call_end] != ',' || text[lat_end] != ',') {
      tmverr(1124);
      return false;
    }
    // A field without a number gives 0, so with both empty append_unless_zero takes the position
    // as unknown.
    double lat = 0, lon = 0;
    number_in(text, lat_start, lat_end, lat);
    number_in(text, lon_start, lon_end, lon);
    const size_t ns = find_last_letter(text, lat_start, lat_end, "NS");
    const size_t ew = find_last_letter(text, lon_start, lon_end, "EW");
    // "47.5N" and "8.5E" give latitude 47.5 and west -8.5; without a letter the sign stays as
    // typed.
    if (ns != std::string::npos && upper(text[ns]) == 'S') lat = -lat;
    if (ew != std::string::npos && upper(text[ew]) == 'E') lon = -lon;
    if (!append_unless_zero(c, text.data() + call, call_end - call, lon, lat)) return false;
    // The loop then skips the rest of the line, so further fields are ignored.
    i = lon_end;
  }
  return true;
}

bool read_call3(StationCompilation& c, const std::string& text) {
  constexpr size_t LOCATOR_CHARS = 6;
  size_t i = skip_line_ends(text, 0);
  while (i < text.size() && text[i] == '/') i = skip_line_ends(text, skip_line(text, i));
  for (; i < text.size(); i = skip_line_ends(text, skip_line(text, i))) {
    const size_t call_end = field_end(text, i);
    const std::string call = text.substr(i, call_end - i);
    if (call.size() > CALL_CHARS) {
      // One character more than allowed is shown, so that the excess can be seen.
      show_call3_fault("This line is in error (field too long)", call.substr(0, CALL_CHARS + 1), "");
      return false;
    }
    // An empty call or the mark ZZZZZZ ends the list, whatever follows.
    if (call.empty() || call == "ZZZZZZ") break;
    double west = DX_UNKNOWN, latitude = DX_UNKNOWN;
    // The locator is optional: without one the station is kept with an unknown position.
    if (call_end < text.size() && text[call_end] == ',') {
      const size_t loc_end = field_end(text, call_end + 1);
      const std::string locator = text.substr(call_end + 1, loc_end - call_end - 1);
      if (locator.size() > LOCATOR_CHARS) {
        show_call3_fault(call, "field too long", locator.substr(0, LOCATOR_CHARS + 1));
        return false;
      }
      if (!locator.empty()) {
        // The length was checked above, so the copy fits; shorter locators are filled with spaces.
        std::memset(locator_buf, ' ', 6);
        std::memcpy(locator_buf, locator.data(), locator.size());
        double lon, lat;
        position_from_locator(lon, lat);
        // The locator gives east as positive, the list stores west.
        west = -lon;
        latitude = lat;
      }
      i = loc_end;
    } else {
      i = call_end;
    }
    if (!append_unless_zero(c, call.data(), call.size(), west, latitude)) return false;
  }
  return true;
}

bool merge_duplicate_station(StationCompilation& c) {
  // The new station lies just past the counted ones, so the loop never compares it with itself.
  DxStation& added = c.stations[c.count];
  for (int32_t j = 0; j < c.count; j++) {
    DxStation& earlier = c.stations[j];
    if (std::memcmp(earlier.call, added.call, sizeof added.call) != 0) continue;
    // Each side fills its unknown values from the other, so a known position is not averaged with
    // the unknown mark.
    if (earlier.west_longitude == DX_UNKNOWN) earlier.west_longitude = added.west_longitude;
    if (earlier.latitude == DX_UNKNOWN) earlier.latitude = added.latitude;
    if (added.west_longitude == DX_UNKNOWN) added.west_longitude = earlier.west_longitude;
    if (added.latitude == DX_UNKNOWN) added.latitude = earlier.latitude;
    const bool known = earlier.latitude != DX_UNKNOWN && earlier.west_longitude != DX_UNKNOWN;
    // The distance is worked out only for a difference above 0.1 degree, and logged only above 200
    // km.
    if (known && (std::fabs(earlier.west_longitude - added.west_longitude) > 0.1 ||
                  std::fabs(earlier.latitude - added.latitude) > 0.1)) {
      double km, bearing;
      great_circle_distance_bearing(earlier.latitude, -earlier.west_longitude, added.latitude, -added.west_longitude,
                                    km, bearing);
      if (km > 200) {
        // Opened at the first conflict, so a clean compilation does not touch the file;
        // compile_eme_database closes it.
        if (!c.error_log) c.error_log = std::fopen(eme_path("location_errors.txt").c_str(), "wb");
        if (!c.error_log) {
          tmverr(1133);
          return false;
        }
        std::fprintf(c.error_log, "%.12s %d km   lon %.2f lat %.2f          [lon %.2f lat %.2f]\n", earlier.call,
                     static_cast<int>(km), earlier.west_longitude, earlier.latitude, added.west_longitude,
                     added.latitude);
      }
    }
    // Both entries count alike: 10.0 and 10.4 give 10.2. A third entry is averaged with that
    // result, so later ones weigh more. Two unknown values stay unknown.
    earlier.west_longitude = (earlier.west_longitude + added.west_longitude) / 2;
    earlier.latitude = (earlier.latitude + added.latitude) / 2;
    // Makes up for the increment that append_station does next.
    c.count--;
    return true;
  }
  return true;
}

void compile_eme_database() {
  std::unique_ptr<DxStation[]> stations(new (std::nothrow) DxStation[DX_COMPILE_ROOM]);
  if (!stations) {
    tmverr(1075);
    return;
  }
  StationCompilation c{stations.get(), 0, nullptr};
  clear_screen();
  // On a fresh account the folder is not there yet.
  std::error_code error;
  fs::create_directories(platform::eme_directory(), error);
  struct ListReader {
    const char* name;
    bool (*read)(StationCompilation&, const std::string&);
  };
  static const ListReader readers[] = {
      {"allcalls.dta", read_allcalls}, {"eme.dta", read_eme_dta}, {"dir.skd", read_dir_skd}, {"CALL3.TXT", read_call3}};
  bool read = true;
  for (const ListReader& r : readers) {
    std::string text;
    // A list that cannot be opened is skipped, so any of the four may be absent.
    if (!read_whole_file(eme_file_path(r.name), text)) continue;
    // The first faulty list stops the compilation.
    if (!(read = r.read(c, text))) break;
  }
  // Closed before the result is looked at, so it happens on failure as well.
  if (c.error_log) std::fclose(c.error_log);
  // Each step runs only if the one before succeeded, so a failure earlier on leaves the existing
  // files untouched.
  if (!read || !sort_stations(c) || !write_dxdata(c) || !write_own_info()) return;
  eme_state = 2;
}

bool load_dx_stations() {
  // A loaded list must be freed before it is loaded again.
  if (dx_stations) {
    tmverr(81975);
    return false;
  }
  std::string text;
  if (!read_whole_file(eme_path("tamrel_dxdata"), text)) {
    tmverr(1130);
    return false;
  }
  // A line up to its line end; false for one too long or cut by the end.
  size_t i = 0;
  std::string line;
  auto take_line = [&] {
    const size_t end = skip_line(text, i);
    // A last line without a line end is refused, which catches a file that was cut off.
    if (end >= text.size() || end - i > DXDATA_LINE_LIMIT) return false;
    line.assign(text, i, end - i);
    // Left on the line end; the loop below skips it before the next station.
    i = end;
    return true;
  };
  auto fault = [] {
    // Frees the list, so that no partly filled one stays behind.
    free_dx_stations();
    tmverr(1131);
    return false;
  };
  char* stop = nullptr;
  if (!take_line() || line.empty()) return fault();
  const long count = std::strtol(line.c_str(), &stop, 10);
  if (stop == line.c_str() || count < 0 || count > DX_LOAD_LIMIT) return fault();
  // At least one element, so that an empty list is still loaded and not null.
  dx_stations = new (std::nothrow) DxStation[std::max(count, 1L)];
  if (!dx_stations) {
    tmverr(1132);
    return false;
  }
  for (long n = 0; n < count; n++) {
    i = skip_line_ends(text, i);
    float latitude, west;
    // The length is checked first because the numbers are read from behind the call field.
    if (!take_line() || line.size() < sizeof(DxStation::call) ||
        std::sscanf(line.c_str() + sizeof(DxStation::call), "%f %f", &latitude, &west) != 2 ||
        !std::isfinite(latitude) || !std::isfinite(west))
      return fault();
    DxStation& s = dx_stations[n];
    std::memcpy(s.call, line.data(), sizeof s.call);
    s.latitude = latitude;
    s.west_longitude = west;
  }
  // Set only once every line is read; until then the count stays 0.
  dx_station_count = static_cast<int32_t>(count);
  return true;
}

void free_dx_stations() {
  // Deleting null does nothing, so this may be called with no list loaded.
  delete[] dx_stations;
  dx_stations = nullptr;
  dx_station_count = 0;
}
