// Records of the EME station files as tests write them, and a great circle
// of the tests' own to check distances against.
#pragma once

#include <cmath>
#include <string>

constexpr double EME_TEST_DEGREE = 3.14159265358979323846 / 180;

// A record of eme.dta: the call and its text at byte 0, the position's
// text at byte 166.
inline std::string eme_record(const std::string& head, const std::string& position) {
  std::string r(277, ' ');
  r.replace(0, head.size(), head);
  r.replace(166, position.size(), position);
  return r;
}

// A station line of tamrel_dxdata.
inline std::string dx_line(const std::string& call, const char* position) {
  return call + std::string(12 - call.size(), ' ') + "  " + position + "\n";
}

// Distance in km on a sphere of the radius the program uses.
inline double haversine_km(double lat1, double lon1, double lat2, double lon2) {
  const double p1 = lat1 * EME_TEST_DEGREE, p2 = lat2 * EME_TEST_DEGREE;
  const double h = std::pow(std::sin((p2 - p1) / 2), 2) +
                   std::cos(p1) * std::cos(p2) * std::pow(std::sin((lon2 - lon1) * EME_TEST_DEGREE / 2), 2);
  return 2 * 6366 * std::asin(std::sqrt(h));
}
