// The moon's position (the low-precision lunar series of van Flandern and
// Pulkkinen), Maidenhead locators and great-circle distance and bearing.
#include <algorithm>
#include <cmath>

#include "graphs/eme_database.h"
#include "graphs/eme_window.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double DEGREE = PI / 180;
// J2000.0, 2000-01-01 12:00 TT, in Unix seconds: the epoch of the series.
constexpr double J2000_UNIX_SECONDS = 946727936;

// The angles are in radians. Only d stays in days since J2000, because longitude_series also uses
// it for an amplitude that changes with the date.
struct Arguments {
  double l, F, D, N, Ms, W, d;
};

Arguments fundamental_arguments(double d) {
  Arguments a;
  a.d = d;
  a.l = revolutions_to_radians(0.374897 + 0.03629164709 * d);
  a.F = revolutions_to_radians(0.259091 + 0.0367481952 * d);
  a.D = revolutions_to_radians(0.827362 + 0.03386319198 * d);
  a.N = revolutions_to_radians(0.347343 - 0.00014709391 * d);
  const double Ls = revolutions_to_radians(0.779072 + 0.00273790931 * d);
  a.Ms = revolutions_to_radians(0.993126 + 0.0027377785 * d);
  const double Ve = revolutions_to_radians(0.505498 + 0.00445046867 * d);
  a.W = a.l + 16 * Ls - 18 * Ve;
  return a;
}

// Arc seconds.
double longitude_series(const Arguments& a) {
  using std::cos;
  using std::sin;
  const double l = a.l, F = a.F, D = a.D, N = a.N, Ms = a.Ms, W = a.W;
  // The first term dominates: 22640 arc seconds are 6.3 degrees. The sin(W) + cos(W) pair is
  // scaled by 1 + d / 36525, so a.d must be in days.
  return 22640 * sin(l) - 4586 * sin(l - 2 * D) + 2370 * sin(2 * D) + 769 * sin(2 * l) - 668 * sin(Ms) -
         412 * sin(2 * F) - 212 * sin(2 * l - 2 * D) - 206 * sin(l - 2 * D + Ms) + 192 * sin(l + 2 * D) +
         165 * sin(2 * D - Ms) + 148 * sin(l - Ms) - 125 * sin(D) - 110 * sin(l + Ms) - 55 * sin(2 * F - 2 * D) -
         45 * sin(l + 2 * F) + 40 * sin(l - 2 * F) - 38 * sin(l - 4 * D) + 36 * sin(3 * l) -
         31 * sin(2 * l - 4 * D) + 28 * sin(l - 2 * D - Ms) - 24 * sin(2 * D + Ms) + 19 * sin(l - D) +
         18 * sin(D + Ms) + 15 * sin(l + 2 * D - Ms) + 14 * (sin(4 * D) + sin(2 * l + 2 * D)) -
         13 * sin(3 * l - 2 * D) - 11 * sin(W) + 10 * sin(2 * l - Ms) +
         9 * (cos(W) + sin(l - 2 * F - 2 * D) - sin(Ms + 2 * l - 2 * D)) +
         8 * (sin(2 * D - 2 * Ms) - sin(D + l) - sin(2 * l + Ms)) +
         7 * (sin(N) - sin(2 * Ms) - sin(2 * Ms + l - 2 * D)) - 6 * (sin(l - 2 * F + 2 * D) + sin(2 * F + 2 * D)) +
         4 * (sin(W) + cos(W)) * (1 + 2.7378507871321012e-5 * a.d) -
         4 * (sin(Ms + l - 4 * D) + sin(2 * l + 2 * F)) +
         3 * (sin(l - 2 * D - 2 * Ms) + sin(l - 2 * Ms) + sin(l - 3 * D) - sin(Ms + l + 2 * D) -
              sin(Ms + 2 * l - 4 * D)) +
         2 * (sin(l + 4 * D) + sin(4 * l) + sin(4 * D - Ms) + sin(2 * l - D) - sin(2 * l - 2 * D - Ms) -
              sin(Ms + 2 * F - 2 * D));
}

// Arc seconds.
double latitude_series(const Arguments& a) {
  using std::sin;
  const double l = a.l, F = a.F, D = a.D, N = a.N, Ms = a.Ms;
  return 18461 * sin(F) + 1010 * sin(l + F) + 1000 * sin(l - F) - 624 * sin(F - 2 * D) -
         199 * sin(l - F - 2 * D) - 167 * sin(l + F - 2 * D) + 117 * sin(F + 2 * D) + 62 * sin(F + 2 * l) +
         33 * sin(2 * D + l - F) + 32 * sin(2 * l - F) - 30 * sin(F - 2 * D + Ms) - 16 * sin(F + 2 * l - 2 * D) +
         15 * sin(2 * D + l + F) + 12 * sin(F - 2 * D - Ms) - 9 * sin(Ms + l - F - 2 * D) +
         8 * (sin(F + 2 * D - Ms) - sin(F + N)) +
         7 * (sin(l + F - Ms) - sin(Ms + l + F - 2 * D) - sin(l + F - 4 * D)) +
         6 * (sin(l - F - Ms) - sin(F + Ms) - sin(3 * F)) +
         5 * (sin(F - D) + sin(F - Ms) - sin(D + F) - sin(Ms + l + F) - sin(Ms + l - F)) +
         4 * (sin(F + 3 * l) - sin(F - 4 * D)) + 3 * (sin(l - 3 * F) - sin(l - F - 4 * D)) +
         2 * (sin(2 * D + 2 * l - F) + sin(2 * D + l - F - Ms) + sin(2 * l - F - 2 * D) + sin(3 * l - F) -
              sin(2 * l - F - 4 * D) - sin(3 * F - 2 * D));
}

// The sub-square index of a coordinate part, held inside 0..last.
int32_t grid_index(double value, int32_t last) {
  // Written as a negated test so that NaN also gives 0.
  if (!(value >= 0)) return 0;
  // The limit is tested before the cast, as converting a double too large for int32_t is
  // undefined. Longitude 180 gives 18 for the field and is held at 17, the letter R.
  return value >= last ? last : static_cast<int32_t>(value);
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool sub_square(char c) { return c >= 'a' && c <= 'x'; }

}  // namespace

// Drops the whole turns towards zero: 1.25 gives pi / 2, and -1.25, from a date before the epoch,
// gives -pi / 2. The series only take sines and cosines of the result, so a negative angle does no
// harm.
double revolutions_to_radians(double x) { return (x - std::trunc(x)) * 2 * PI; }

// t is in Unix seconds, the results are in radians. Both series give arc seconds: 7.716e-7 is 1 /
// 1296000 and turns them into revolutions, 4.848e-6 turns them into radians. The longitude is not
// reduced to one turn.
void moon_ecliptic(double t, double& longitude, double& latitude) {
  const double d = (t - J2000_UNIX_SECONDS) / 86400;
  const Arguments a = fundamental_arguments(d);
  longitude = 2 * PI * (0.606434 + 0.03660110129 * d + 7.716049382716049e-7 * longitude_series(a));
  latitude = latitude_series(a) * 4.84813681109536e-6;
}

MoonSight moon_sight(double t, double latitude, double east_longitude, bool refraction) {
  const double u = t / 86400;
  // S gains 24.0657 hours a day, so each whole day needs only the surplus of 0.0657 hours and the
  // fraction of the day the full rate. D50 counts from 1950-01-01, 7305 days before 1970.
  const double D50 = std::trunc(u) + 7305, f = u - std::trunc(u);
  const double S = std::fmod(0.0657098232 * D50, 24) + 24.0657098232 * f + 6.67170278;
  double L, b;
  moon_ecliptic(t, L, b);
  const double sin_dec = 0.917463 * std::sin(b) + 0.397821 * std::cos(b) * std::sin(L);
  // Rounding can push the sum just past 1, for which asin would return NaN.
  const double dec = std::asin(std::clamp(sin_dec, -1.0, 1.0));
  double ra = std::atan2(0.917463 * std::cos(b) * std::sin(L) - 0.397821 * std::sin(b), std::cos(b) * std::cos(L));
  if (ra < 0) ra += 2 * PI;
  const double G = (S + 0.00029 * std::sin(0.211417 - 0.00092422 * (D50 + f))) * PI / 12 - ra;
  const double p = latitude * DEGREE;
  // This is the local hour angle with its sign turned, so H is positive while the moon is east of
  // the meridian and the sine of the azimuth comes out positive there.
  const double H = -east_longitude * DEGREE - G;
  const double sin_el = std::sin(p) * sin_dec + std::cos(p) * std::cos(dec) * std::cos(H);
  double el = std::asin(std::clamp(sin_el, -1.0, 1.0));
  const double s = std::cos(dec) * std::sin(H) / std::cos(el);
  double az = std::atan2(s, sin_dec / (std::cos(p) * std::cos(el)) - std::tan(el) * std::tan(p));
  if (az < 0) az += 2 * PI;
  // Moves the view from the earth's centre to its surface: at elevation 0 it takes off atan(1 /
  // 60.4), about 0.95 degrees. It must follow the azimuth, whose formula needs the elevation from
  // the centre.
  el -= std::atan2(std::cos(el), 60.4 - std::sin(el));
  if (refraction && el > 0 && el < 0.27925) {
    const double z = PI / 2 - el;
    const double z1 = std::asin(0.9986047 * std::sin(0.9967614 * z));
    el -= ((z - z1) * 196.5411 - 0.6393802 * z) * 0.00104329;
  }
  return {az, el};
}

// Takes degrees, east and north positive, and overwrites locator_buf. For longitude 5 and latitude
// 52, 185 * 0.05 gives field J with 5 degrees left and 142 * 0.1 gives O with 2 left; squares 2
// and 2 and sub-squares m and a follow: JO22ma.
void locator_from_position(double lon, double lat) {
  // Held inside the grid: the east edge and the north pole belong to the
  // last field, square and sub-square.
  lon = std::isfinite(lon) ? std::clamp(lon, -180.0, 180.0) : 0;
  lat = std::isfinite(lat) ? std::clamp(lat, -90.0, 90.0) : 0;
  const int32_t c = grid_index((lon + 180) * 0.05, 17);
  const double d = lon + 180 - 20 * c;
  const int32_t e = grid_index(d / 2, 9);
  const int32_t f = grid_index((lat + 90) * 0.1, 17);
  const double g = lat + 90 - 10 * f;
  const int32_t h = grid_index(g, 9);
  locator_buf[0] = static_cast<char>('A' + c);
  locator_buf[1] = static_cast<char>('A' + f);
  locator_buf[2] = static_cast<char>('0' + e);
  locator_buf[3] = static_cast<char>('0' + h);
  locator_buf[4] = static_cast<char>('a' + grid_index((d - 2 * e) * 12, 23));
  locator_buf[5] = static_cast<char>('a' + grid_index((g - h) * 24, 23));
  locator_buf[6] = 0;
}

// Repairs locator_buf in place, so the caller can show the locator really used, and returns the
// centre of the sub-square: JO22ma gives 5.042 east and 52.021 north.
void position_from_locator(double& lon, double& lat) {
  char* c = locator_buf;
  c[6] = 0;
  bool repaired = false;
  for (int32_t i = 0; i < 2; i++) {
    c[i] = upper(c[i]);
    if (c[i] < 'A') c[i] = 'A', repaired = true;
    if (c[i] >= 'S') c[i] = 'R', repaired = true;
  }
  c[4] = lower(c[4]);
  c[5] = lower(c[5]);
  // After a bad field letter or digit the remaining characters are not kept: the square becomes 44
  // and the sub-square aa, so six blanks end as AA44aa.
  if (repaired || !digit(c[2]) || !digit(c[3])) {
    c[2] = c[3] = '4';
    c[4] = c[5] = 'a';
  }
  // A four-character locator padded with blanks gets ll, near the middle of its square.
  if (!sub_square(c[4]) || !sub_square(c[5])) c[4] = c[5] = 'l';
  lon = 20.0 * (c[0] - 'A') + 2.0 * (c[2] - '0') + (c[4] - 'a' + 0.5) / 12 - 180;
  lat = 10.0 * (c[1] - 'A') + (c[3] - '0') + (c[5] - 'a' + 0.5) / 24 - 90;
  if (std::fabs(lon) > 180.001) lon = 0;
  if (std::fabs(lat) > 90.001) lat = 0;
}

void great_circle_distance_bearing(double lat1, double lon1, double lat2, double lon2, double& km,
                                   double& bearing) {
  const double p1 = lat1 * DEGREE, p2 = lat2 * DEGREE;
  double dl = (lon1 - lon2) * DEGREE;
  const double c = std::clamp(std::sin(p1) * std::sin(p2) + std::cos(p1) * std::cos(p2) * std::cos(dl), -1.0, 1.0);
  const double m = std::atan2(std::sqrt(1 - c * c), c);
  km = 6366 * m;
  // Points this close get no bearing, which also keeps a sin(m) of 0 out of the division below.
  if (km < 5) {
    km = 0;
    bearing = 0;
    return;
  }
  // Brings the difference into -pi..pi so that its sign tells the shorter way round: from 170 to
  // -170 degrees it is 340, becomes -20, and the bearing points east.
  dl = std::remainder(dl, 2 * PI);
  if (dl != 0) {
    const double x = std::clamp((std::sin(p2) - std::sin(p1) * std::cos(m)) / (std::cos(p1) * std::sin(m)), -1.0, 1.0);
    const double a = std::acos(x);
    bearing = dl > 0 ? 2 * PI - a : a;
  } else {
    // On one meridian the bearing is due south or due north, and north is given as 360 degrees,
    // not 0.
    bearing = p1 > p2 ? PI : 2 * PI;
  }
}
