// The EME station database and the own-station file, all in the EME folder:
// own_info, the four station lists of other origin, the compiled station
// file tamrel_dxdata and the log of far-apart duplicates.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The own station as own_info holds it, in the file's order.
struct EmeOwnInfo {
  int32_t auto_init;       // 1 loads the station file with the EME window
  int32_t utc_correction;  // hours added to the system's UTC, -23..23
  float latitude;          // degrees, + for north
  float longitude;         // degrees, + for east
};
extern EmeOwnInfo eme_own_info;

// 0 no own-station file (or a bad one), 1 read with "Auto init" 0 at
// start-up, 2 read in full.
extern int32_t eme_state;

// One station of the compiled file: the call padded with blanks and not
// terminated, then the position; 1000 is unknown.
struct DxStation {
  char call[12];
  float west_longitude;
  float latitude;
};
static_assert(sizeof(DxStation) == 20);
constexpr float DX_UNKNOWN = 1000;
constexpr int32_t DX_COMPILE_ROOM = 10000;
constexpr int32_t DX_COMPILE_LIMIT = 9999;
constexpr int32_t DX_LOAD_LIMIT = 10000;

// The loaded station file, while a receive mode runs.
extern DxStation* dx_stations;
extern int32_t dx_station_count;

// The Maidenhead locator being worked on, 6 characters and a terminator:
// the own one in the set-up screen, the DX one in the EME window.
extern char locator_buf[7];

// A file of the EME folder by its name in any case: the name as found, or
// the name as given when none is there.
std::string eme_file_path(const char* name);

void read_own_info();
// The set-up screen of main-menu key M; '9' compiles the station lists.
void setup_eme_database();

// The compiler's array and count. The readers append to it, each appended
// station merged by merge_duplicate_station; false after a fatal error.
struct StationCompilation {
  DxStation* stations;
  int32_t count;
  std::FILE* error_log;
};
bool read_allcalls(StationCompilation& c, const std::string& text);
bool read_eme_dta(StationCompilation& c, const std::string& text);
bool read_dir_skd(StationCompilation& c, const std::string& text);
bool read_call3(StationCompilation& c, const std::string& text);
// Merges station `count` into an equal call before it (the count then
// drops by one); false after a fatal error.
bool merge_duplicate_station(StationCompilation& c);
// Reads the lists found, sorts and writes tamrel_dxdata and own_info.
void compile_eme_database();

// Loads tamrel_dxdata into dx_stations; false after a fatal error.
bool load_dx_stations();
// The end of the mode's receive buffers.
void free_dx_stations();
