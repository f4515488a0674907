// The polarization and phasing windows.
#pragma once

#include "frame/par_files.h"

// The polarization settings the running mode uses.
extern PgParRecord pg_current;

// Pick routines of the polarization graph and of the phasing window.
void pick_pg_mouse_handler();
void pick_xg_mouse_handler();
