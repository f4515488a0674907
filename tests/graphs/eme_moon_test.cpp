// The moon's position against values of other origin: the worked example
// of Meeus' Astronomical Algorithms and Debian's libnova; the locator and
// great-circle routines against tables and a haversine of the test's own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "graphs/eme_database.h"
#include "graphs/eme_window.h"
#include "libnova_moon.h"

namespace {

// The routines for the moon's place, the locators and great circles are checked within tolerances
// against reference values. Positions go in as degrees, while the moon and bearing routines answer
// in radians, so their results are divided by DEGREE first. Locator text passes through the shared
// locator_buf, which the helpers copy before another call can change it. angle_difference compares
// across the full turn, so that 359.9 and 0.1 are 0.2 apart.
constexpr double PI = 3.14159265358979323846;
constexpr double DEGREE = PI / 180;

// -180 < a <= 180 degrees.
double angle_difference(double a, double b) { return std::remainder(a - b, 360.0); }

TEST(MoonPosition, EclipticPositionOfTheBookExample) {
  // 1992 April 12, 0h TD: 58.184 s (TAI - UTC 26 s, TT - TAI 32.184 s)
  // before that day's 0h UTC, Unix time 703036800.
  double longitude, latitude;
  moon_ecliptic(703036800 - 58.184, longitude, latitude);
  EXPECT_NEAR(angle_difference(longitude / DEGREE, 133.162655), 0, 0.02);
  EXPECT_NEAR(latitude / DEGREE, -3.229126, 0.02);
}

TEST(MoonPosition, OwnStationAgreesWithLibnovaOverAYear) {
  struct Station {
    double latitude, east_longitude;
  };
  const Station stations[] = {{59.3, 18.1}, {-33.9, 151.2}, {0.5, -78.5}, {40.7, -74.0}, {70.0, 25.0}, {-45.9, 170.5}};
  // 2025-01-01 00:00 UTC, then every 61 hours for a year.
  const double start = 1735689600;
  // Six stations at 144 times give 864 candidates; the count shows that enough of them had the
  // moon up and were really compared.
  int compared = 0;
  for (const Station& s : stations)
    for (double t = start; t < start + 365 * 86400.0; t += 61 * 3600.0) {
      const MoonSight theirs = libnova_sight(t, s.latitude, s.east_longitude);
      if (theirs.elevation < 5 * DEGREE) continue;
      const MoonSight ours = moon_sight(t, s.latitude, s.east_longitude, false);
      // Near the zenith a large azimuth error is a small one on the sky, hence the cosine: 0.8
      // degrees at an elevation of 80 counts as 0.14.
      const double az = angle_difference(ours.azimuth / DEGREE, theirs.azimuth / DEGREE) * std::cos(theirs.elevation);
      ASSERT_NEAR(az, 0, 0.15) << "azimuth at " << t << " for " << s.latitude << "," << s.east_longitude;
      ASSERT_NEAR(ours.elevation / DEGREE, theirs.elevation / DEGREE, 0.15)
          << "elevation at " << t << " for " << s.latitude << "," << s.east_longitude;
      compared++;
    }
  EXPECT_GT(compared, 300);
}

std::string locator_of(double lon, double lat) {
  locator_from_position(lon, lat);
  return locator_buf;
}

std::string repaired(const char* typed, double& lon, double& lat) {
  // The blanks stand for the characters not typed; typed may hold six at most.
  std::memset(locator_buf, ' ', 6);
  std::memcpy(locator_buf, typed, std::strlen(typed));
  position_from_locator(lon, lat);
  return locator_buf;
}

TEST(Locators, TypedLocatorsAreRepairedToTheirSubSquareCentre) {
  struct Case {
    const char* typed;
    const char* used;
    double lon, lat;
  };
  // For JO65 the longitude is 9 * 20 - 180 + 6 * 2 = 12, and the missing sub-square becomes ll,
  // whose centre lies 11.5 twelfths further on. A bad letter in the first pair is held to A or R,
  // and what follows the pair then becomes 44aa, as it does after a bad digit.
  const Case cases[] = {
      {"jo65", "JO65ll", 12 + 11.5 / 12, 55 + 11.5 / 24},
      {"ZZ99zz", "RR44aa", 168 + 0.5 / 12, 84 + 0.5 / 24},
      {"JO65MQ", "JO65mq", 12 + 12.5 / 12, 55 + 16.5 / 24},
      {"J!65mq", "JA44aa", 8 + 0.5 / 12, -86 + 0.5 / 24},
      {"JOx5mq", "JO44aa", 8 + 0.5 / 12, 54 + 0.5 / 24},
      {"", "AA44aa", -172 + 0.5 / 12, -86 + 0.5 / 24},
  };
  for (const Case& c : cases) {
    double lon, lat;
    EXPECT_EQ(repaired(c.typed, lon, lat), c.used) << c.typed;
    EXPECT_NEAR(lon, c.lon, 1e-9) << c.typed;
    EXPECT_NEAR(lat, c.lat, 1e-9) << c.typed;
  }
}

TEST(Locators, PositionsGiveTheirLocatorAndTheGridsEdgesStayInside) {
  struct Case {
    double lon, lat;
    const char* locator;
  };
  // Longitude 180 gives 360 / 20 = 18, one past R, so the eastern and northern edges have to fall
  // into the last square.
  const Case cases[] = {
      {18.1, 59.33, "JO99bh"}, {-74.0, 40.7, "FN30aq"}, {180, 90, "RR99xx"},
      {-180, -90, "AA00aa"},    {180, -90, "RA90xa"},    {-180, 90, "AR09ax"},
  };
  for (const Case& c : cases) EXPECT_EQ(locator_of(c.lon, c.lat), c.locator) << c.lon << "," << c.lat;
}

TEST(Locators, RoundTripStaysWithinHalfASubSquare) {
  for (double lon = -180; lon <= 180; lon += 7.37)
    for (double lat = -90; lat <= 90; lat += 3.19) {
      // The text is handed over in locator_buf, so nothing may write there between these two
      // calls. A sub-square is 1/12 by 1/24 degree, and its centre is at most half of that away.
      locator_from_position(lon, lat);
      double back_lon, back_lat;
      position_from_locator(back_lon, back_lat);
      ASSERT_LE(std::fabs(back_lon - lon), 1.0 / 24 + 1e-9) << lon << "," << lat;
      ASSERT_LE(std::fabs(back_lat - lat), 1.0 / 48 + 1e-9) << lon << "," << lat;
    }
}

// Distance by the haversine on the same sphere; initial bearing, degrees
// in (0, 360].
void haversine(double lat1, double lon1, double lat2, double lon2, double& km, double& bearing) {
  const double p1 = lat1 * DEGREE, p2 = lat2 * DEGREE, dl = (lon2 - lon1) * DEGREE;
  const double h = std::pow(std::sin((p2 - p1) / 2), 2) + std::cos(p1) * std::cos(p2) * std::pow(std::sin(dl / 2), 2);
  // The radius must be that of the tested routine: with 6371 km a quarter of the globe would
  // differ by 8 km, far beyond the tolerance of 0.5.
  km = 2 * 6366 * std::asin(std::sqrt(h));
  bearing = std::atan2(std::sin(dl) * std::cos(p2), std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl)) /
            DEGREE;
  if (bearing <= 0) bearing += 360;
}

TEST(GreatCircle, DistanceAndBearingAgreeWithAHaversine) {
  struct Case {
    double lat1, lon1, lat2, lon2;
  };
  // The pair from 179 to -179 crosses the date line and must come out 2 degrees apart, not 358.
  const Case cases[] = {{59.3, 18.1, 40.7, -74.0}, {40.7, -74.0, 59.3, 18.1}, {-33.9, 151.2, 51.5, -0.1},
                        {0, 0, 0, 90},             {10, 179, 10, -179},        {52, 5, 30, 5.5},
                        {-60, -20, 60, 140}};
  for (const Case& c : cases) {
    double km, bearing, their_km, their_bearing;
    great_circle_distance_bearing(c.lat1, c.lon1, c.lat2, c.lon2, km, bearing);
    haversine(c.lat1, c.lon1, c.lat2, c.lon2, their_km, their_bearing);
    EXPECT_NEAR(km, their_km, 0.5) << c.lat1 << "," << c.lon1 << " to " << c.lat2 << "," << c.lon2;
    EXPECT_NEAR(angle_difference(bearing / DEGREE, their_bearing), 0, 0.01)
        << c.lat1 << "," << c.lon1 << " to " << c.lat2 << "," << c.lon2;
  }
}

TEST(GreatCircle, CloseStationsAndDueNorth) {
  double km, bearing;
  // Stations some 3 km apart count as one place, with distance and bearing exactly 0. Farther off,
  // due north is a full turn, which keeps it distinct from this case.
  great_circle_distance_bearing(59.3, 18.1, 59.3 + 3 / 111.1, 18.1, km, bearing);
  EXPECT_EQ(km, 0);
  EXPECT_EQ(bearing, 0);
  great_circle_distance_bearing(40, 10, 50, 10, km, bearing);
  EXPECT_NEAR(km, 6366 * 10 * DEGREE, 0.01);
  EXPECT_EQ(bearing, 2 * PI);
  great_circle_distance_bearing(50, 10, 40, 10, km, bearing);
  EXPECT_EQ(bearing, PI);
}

}  // namespace
