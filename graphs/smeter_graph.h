// The S-meter window.
#pragma once

#include <cstdint>

// The record of par_<mode>_mg, in file order: ints, then floats.
struct MgParRecord {
  int32_t ytop;
  int32_t ybottom;
  int32_t xleft;
  int32_t xright;
  int32_t scale_type;
  int32_t avgnum;
  int32_t tracks;
  int32_t check;
  float ygain;
  float yzero;
  float cal_dbm;
  float cal_sn;
  float cal_sn_sigshift;
  float cal_dbhz;
  float cal_s_units;
};
static_assert(sizeof(MgParRecord) == 15 * 4);

extern MgParRecord mg_par;
