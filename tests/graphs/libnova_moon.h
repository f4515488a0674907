// The moon as Debian's libnova sees it from a station, for the tests of the
// EME window: geocentric J2000 coordinates precessed to the date and made
// topocentric, the azimuth turned to count from north.
#pragma once

#include <libnova/julian_day.h>
#include <libnova/lunar.h>
#include <libnova/parallax.h>
#include <libnova/precession.h>
#include <libnova/transform.h>

#include <cmath>

#include "graphs/eme_window.h"

inline MoonSight libnova_sight(double unix_seconds, double latitude, double east_longitude) {
  constexpr double DEGREE = 3.14159265358979323846 / 180;
  const double jd = unix_seconds / 86400 + 2440587.5;
  ln_equ_posn j2000, of_date, shift, seen;
  ln_get_lunar_equ_coords(jd, &j2000);
  ln_get_equ_prec(&j2000, jd, &of_date);
  ln_lnlat_posn observer{east_longitude, latitude};
  ln_get_parallax(&of_date, ln_get_lunar_earth_dist(jd) / 149597870.7, &observer, 0, jd, &shift);
  seen.ra = of_date.ra + shift.ra;
  seen.dec = of_date.dec + shift.dec;
  ln_hrz_posn h;
  ln_get_hrz_from_equ(&seen, &observer, jd, &h);
  return {std::fmod(h.az + 180, 360) * DEGREE, h.alt * DEGREE};
}
