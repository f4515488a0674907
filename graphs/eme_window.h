// The EME window: the moon's azimuth and elevation for the own station and
// a chosen DX station, the distance and bearing to it, and the search of
// the station file by call.
#pragma once

#include <cstdint>

#include "frame/window_rects.h"

// 1 while the full window is shown.
extern int32_t eme_window_open;

constexpr int32_t EG_BUTTON_COUNT = 7;
constexpr int32_t EG_MAX_MATCHES = 6;
extern ButtonBox eg_buttons[EG_BUTTON_COUNT];
extern int32_t eg_dx_selected;
extern char eg_dx_call[13];
extern char eg_dx_locator[7];
extern double eg_dx_latitude;
extern double eg_dx_longitude;
extern double eg_dx_distance;
extern double eg_dx_bearing;
extern int32_t eg_match_count;
extern int32_t eg_matches[EG_MAX_MATCHES];

// Reads par_<mode>_eg or sets defaults, loads the station file when the
// own station is read in full, makes the EME window.
void init_eg_window();
void make_eg_window(int32_t redraw);
void pick_eg_mouse_handler();
void eg_button_callback();
// The entry completions of the locator and the call box.
void set_eg_dx_locator();
void search_eg_calls();
// Updater of SCREQ_EG_UPDATE.
void update_eg_moon();

// The indices of the stations whose call fits `pattern` ('?' one
// character, '*' any run), at most `room` of them; the count found.
int32_t find_eg_calls(const char* pattern, int32_t* matches, int32_t room);

// Locators, longitude + for east, degrees.
void locator_from_position(double longitude, double latitude);
// Repairs locator_buf and gives the centre of its sub-square.
void position_from_locator(double& longitude, double& latitude);
void great_circle_distance_bearing(double lat1, double lon1, double lat2, double lon2, double& km,
                                   double& bearing);
double revolutions_to_radians(double revolutions);

// The moon, geocentric, at the Unix time `corrected_utc`: ecliptic
// longitude and latitude of date, radians.
void moon_ecliptic(double corrected_utc, double& longitude, double& latitude);
// Azimuth (from north, eastwards) and elevation in radians of the moon
// for a station at the Unix time `corrected_utc` (the system's UTC plus
// the own correction); `refraction` adds the low-elevation refraction.
struct MoonSight {
  double azimuth;
  double elevation;
};
MoonSight moon_sight(double corrected_utc, double latitude, double east_longitude, bool refraction);
