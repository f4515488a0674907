// The polarization and phasing windows: the coefficients with which the
// chain combines two RF channels, the full-screen set-up of their defaults
// and the channel-2 correction, the polarization graph (pg) and the
// phasing window (xg) that shows the same polarization as an amplitude
// ratio and a phase.
#pragma once

#include <cstdint>

#include "frame/par_files.h"
#include "frame/window_rects.h"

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

// The same polarization as a unit vector with c2 >= 0: the triple and its
// negative combine the channels alike, and the drawing and the phasing
// window read the angle and phase of this form. A zero vector is (1, 0, 0).
Polarization unit_polarization(Polarization p);
// The phase of channel 2 against channel 1: atan2(c3, c2), 0 when c3 is 0.
float polarization_phase(Polarization p);

// What the polarization graph and the phasing window share: a window of a
// forced size with its record's rectangle, the rectangle the other windows
// keep off, where it was drawn last, its list entry, its boxes and the
// mouse position of a drag (NO_WINDOW_DRAG before its first step).
constexpr int32_t NO_WINDOW_DRAG = -10000;
struct ForcedSizeWindow {
  WindowRect (*rect_of)();
  void (*store)(const WindowRect&);
  void (*set_size)();
  int32_t type;
  ButtonBox* boxes;
  int32_t box_count;
  WindowRect placed{};
  WindowRect drawn{};
  int32_t index = -1;
  int32_t drag_x = NO_WINDOW_DRAG;
  int32_t drag_y = 0;
};
// Pauses the screen thread, clears the boxes and, with `redraw`, the
// window's old place, places the window at its size off the other windows
// and registers it. The caller lays out the rest and resumes the thread.
WindowRect place_forced_window(ForcedSizeWindow& w, int32_t redraw);
// One step of moving the window with the mouse: the frame follows the
// mouse's movement since the step before, and the moved rectangle is
// stored while the screen thread is paused.
void drag_window_step(ForcedSizeWindow& w);

// The polarization graph. Boxes 0..3 are its edges; then the circle, the
// phase bar, the Adapt/Fixed button and the averaging bar.
enum PgBox : int32_t { PG_CIRCLE = 4, PG_PHASE_BAR = 5, PG_ADAPT = 6, PG_AVERAGING = 7 };
constexpr int32_t PG_BUTTON_COUNT = 8;
extern ButtonBox pg_buttons[PG_BUTTON_COUNT];
extern int32_t pg_window_open;
// The circle's centre and radius of the last layout.
extern int32_t pg_cx;
extern int32_t pg_cy;
extern int32_t pg_radius;
// Set by every drawing: the phase (radians) and the angle shown (degrees,
// read by the EME window).
extern float pg_phase;
extern float pg_angle_shown;
// The last time the graph was laid out or an update was asked for; the
// adaptive estimate asks at most every 0.1 s.
extern double pg_update_time;

// Reads par_<mode>_pg and checks it; a missing or bad file gives the
// defaults and mode exit code -4 (the set-up screen, then the mode again).
// Then makes the graph and installs the channel-2 correction. With one RF
// channel it only closes the windows of an earlier mode.
void init_pg_window();
void make_pg_window(int32_t redraw);
// Updater of SCREQ_PG_UPDATE.
void draw_pg_polarization();
// Pick routines of the polarization graph and of the phasing window.
void pick_pg_mouse_handler();
void pick_xg_mouse_handler();
void pg_button_callback();
void show_pg_help();
// The help entry for the mouse position; -1 none.
int32_t pg_help_number();

// The polarization of an amplitude ratio of channel 2 to channel 1 (dB)
// and their phase difference (degrees); then the graph is made again.
void set_pol_from_ampl_phase(float ampl_db, float phase_deg);
Polarization polarization_from_ampl_phase(double ampl_db, double phase_deg);

// The phasing window, shown while "enable phasing" is 1. Boxes 0..3 are
// its frame lines.
enum XgBox : int32_t {
  XG_AMPL_FINE_UP = 4,
  XG_AMPL_FINE_DOWN = 5,
  XG_PHASE_FINE_UP = 6,
  XG_PHASE_FINE_DOWN = 7,
  XG_AMPL_UP = 8,
  XG_AMPL_DOWN = 9,
  XG_PHASE_UP = 10,
  XG_PHASE_DOWN = 11,
  XG_ORTHOGONAL = 12,
  XG_NEGATE_PHASE = 13,
  XG_INVERT = 14,
  XG_TEST = 15,
  XG_RECALL_1 = 16,
  XG_APPLY_TYPED = 19,
  XG_STORE_1 = 20,
};
constexpr int32_t XG_BUTTON_COUNT = 23;
extern ButtonBox xg_buttons[XG_BUTTON_COUNT];
extern int32_t xg_window_open;
// The typed amplitude (dB) and phase (degrees), applied by box 19.
extern float xg_typed_ampl;
extern float xg_typed_phase;

// The amplitude ratio (dB, within +-50, 0.1 steps) and phase (degrees,
// 0.1 steps) of a polarization.
struct AmplPhase {
  float ampl, phase;
};
AmplPhase ampl_phase_of(Polarization p);

// Makes the phasing window when the running record enables it.
void make_xg_window();
void layout_xg_window(int32_t redraw);
// Computes "Ampl ratio" and "Phase shift" from the coefficients and shows
// them with the memories.
void show_xg_values();
void show_xg_entries();
// Timed job of the screen thread while phasing is enabled.
void refresh_xg_values();
void xg_button_callback();
// Completions of the typed amplitude and phase.
void set_xg_ampl_entry();
void set_xg_phase_entry();
