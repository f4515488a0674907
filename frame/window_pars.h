// The parameter files of the graph windows.
#pragma once

#include <cstdint>

enum WindowParKind : int32_t {
  WINPAR_AG = 0,
  WINPAR_WG = 1,
  WINPAR_BG = 2,
  WINPAR_HG = 3,
  WINPAR_PG = 4,
  WINPAR_CG = 5,
  WINPAR_EG = 6,
  WINPAR_FG = 7,
  WINPAR_MG = 8,
  WINPAR_TG = 9,
  WINPAR_RG = 10,
  WINPAR_XG = 11,
  WINPAR_GPU = 12,
};

// Writes the window's record and the trailer to par_<mode>_<code>.
void save_window_pars(int32_t kind);
