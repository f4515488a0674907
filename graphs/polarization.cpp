#include "graphs/polarization.h"

#include <mutex>

float ch2_gain_cos = 1;
float ch2_gain_sin = 0;

namespace {
std::mutex polarization_lock;
}

Polarization current_polarization() {
  std::lock_guard<std::mutex> hold(polarization_lock);
  return {pg_current.c1, pg_current.c2, pg_current.c3};
}

void set_current_polarization(Polarization p) {
  std::lock_guard<std::mutex> hold(polarization_lock);
  pg_current.c1 = p.c1;
  pg_current.c2 = p.c2;
  pg_current.c3 = p.c3;
}
