// The polarization and phasing windows.
#pragma once

#include "frame/par_files.h"

// The full-screen polarization set-up for two RF channels.
void setup_polarization();

// The gain and phase correction of RF channel 2 as h*cos q, h*sin q; (1, 0)
// means none.
extern float ch2_gain_cos;
extern float ch2_gain_sin;

// The polarization settings the running mode uses: with the bins a, b of
// the two RF channels the chosen polarization is c1 a + (c2 - j c3) b.
extern PgParRecord pg_current;

// The coefficients c1, c2, c3 of `pg_current` as one unit: Ndsp (the
// adaptive estimate, the AFC), the mouse and the screen thread change them
// while every chain thread reads them, and a half-written triple is no
// polarization at all. Write and read them only through these.
struct Polarization {
  float c1, c2, c3;
};
Polarization current_polarization();
void set_current_polarization(Polarization p);

// The last time the graph was laid out or an update was asked for; the
// adaptive estimate asks at most every 0.1 s.
extern double pg_update_time;

// Pick routines of the polarization graph and of the phasing window.
void pick_pg_mouse_handler();
void pick_xg_mouse_handler();

// Reads par_<mode>_pg or sets defaults, makes the polarization graph and
// installs its channel-2 correction.
void init_pg_window();
// Makes the phasing window.
void make_xg_window();
void draw_pg_polarization();
// Timed job of the screen thread while phasing is enabled.
void refresh_xg_values();
