// The polarization and phasing windows on the frame buffer of the graph
// tests, with two RF channels and no threads: a record that the graph
// takes, the windows made from files, and the measures of a polarization.
#pragma once

#include <cmath>
#include <complex>

#include "graphs/graph_fixture.h"
#include "graphs/polarization.h"

class PolarizationTest : public GraphTest {
 protected:
  void SetUp() override {
    setup_graphs(640, 480, GraphChain{1024, 10, 16, 2});
    pg_par = PgParRecord{};
    xg_par = XgParRecord{};
    pg_window_open = 0;
    xg_window_open = 0;
    ch2_gain_cos = 1;
    ch2_gain_sin = 0;
    ui.network_flag = 0;
  }

  // A record that init_pg_window takes as it is, fixed, phasing off.
  static PgParRecord valid_record() {
    PgParRecord p{};
    p.ytop = 300;
    p.ybottom = 400;
    p.xleft = 200;
    p.xright = 260;
    p.adapt = 1;
    p.avg = 8;
    p.check = PG_PAR_CHECK;
    p.c1 = 1;
    return p;
  }
  // The graph (and the phasing window when the record enables it) made
  // from a file that holds `p`, as a mode start makes them.
  static void open_with(const PgParRecord& p) {
    pg_par = p;
    save_window_pars(WINPAR_PG);
    pg_par = PgParRecord{};
    init_pg_window();
    make_xg_window();
  }
  static PgParRecord saved_pg() {
    const PgParRecord now = pg_par;
    EXPECT_EQ(read_window_pars(WINPAR_PG), 1);
    const PgParRecord file = pg_par;
    pg_par = now;
    return file;
  }

  static int32_t centre_x(const ButtonBox& b) { return (b.x1 + b.x2) / 2; }
  static int32_t centre_y(const ButtonBox& b) { return (b.y1 + b.y2) / 2; }
  void click_pg(int32_t box) { click(WINDOW_PG, centre_x(pg_buttons[box]), centre_y(pg_buttons[box])); }
  void click_xg(int32_t box) { click(WINDOW_XG, centre_x(xg_buttons[box]), centre_y(xg_buttons[box])); }
  // A press on a box held while the mouse moves by (dx, dy), then the
  // release there.
  static void drag_box(int32_t type, const ButtonBox& box, int32_t dx, int32_t dy) {
    mouse_cursor_x = centre_x(box);
    mouse_cursor_y = centre_y(box);
    pending_mouse_command = type;
    mouse_left_state = 1;
    (type == WINDOW_PG ? pick_pg_mouse_handler : pick_xg_mouse_handler)();
    mouse_handler();
    mouse_cursor_x = mouse_cursor_x + dx;
    mouse_cursor_y = mouse_cursor_y + dy;
    mouse_handler();
    mouse_left_state = 2;
    mouse_handler();
  }

  static double norm(const Polarization& p) {
    return double{p.c1} * p.c1 + double{p.c2} * p.c2 + double{p.c3} * p.c3;
  }
  // |<u, v>| of the two channel weightings (c1, c2 - j c3): 0 for
  // orthogonal polarizations, 1 for the same one.
  static double overlap(const Polarization& u, const Polarization& v) {
    const std::complex<double> a(u.c2, -u.c3), b(v.c2, -v.c3);
    return std::abs(double{u.c1} * v.c1 + std::conj(a) * b);
  }
  // The polarization of angle t and phase p (degrees).
  static Polarization angle_phase(double t_deg, double p_deg) {
    const double t = t_deg * M_PI / 180, p = p_deg * M_PI / 180;
    return {static_cast<float>(std::cos(t)), static_cast<float>(std::sin(t) * std::cos(p)),
            static_cast<float>(std::sin(t) * std::sin(p))};
  }
};
