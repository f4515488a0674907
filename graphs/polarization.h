// The polarization and phasing windows.
#pragma once

#include <cstdint>

// The polarization settings, in the key order of par_<mode>_pg.
struct PgParRecord {
  int32_t ytop;
  int32_t ybottom;
  int32_t xleft;
  int32_t xright;
  int32_t adapt;
  int32_t avg;
  int32_t startpol;
  int32_t enable_phasing;  // 1 shows the phasing window
  int32_t check;
  float angle;
  float c1;
  float c2;
  float c3;
  float ch2_amp;
  float ch2_phase;
};
static_assert(sizeof(PgParRecord) == 15 * 4);

// The settings the running mode uses.
extern PgParRecord pg_current;

// Pick routines of the polarization graph and of the phasing window.
void pick_pg_mouse_handler();
void pick_xg_mouse_handler();
