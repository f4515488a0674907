// The polarization while the screen thread draws it: the narrowband
// thread's estimate and mouse actions change the coefficients and the
// windows, and every drawing sees a whole polarization.
#include <algorithm>
#include <array>
#include <thread>
#include <vector>

#include "frame/fatal.h"
#include "graphs/polarization_fixture.h"

namespace {

void no_update() {}

class PolarizationWhileDrawn : public PolarizationTest {
 protected:
  void SetUp() override {
    start_clock();
    PolarizationTest::SetUp();
    create_mode_events();
    make_plain_wide_graph();
    std::copy(std::begin(screen_updaters), std::end(screen_updaters), saved_.begin());
    // Only the polarization graph draws; the other windows are not made.
    for (ScreenUpdater& u : screen_updaters) u = no_update;
    screen_updaters[SCREQ_PG_UPDATE] = draw_pg_polarization;
    PgParRecord p = valid_record();
    p.enable_phasing = 1;
    open_with(p);
  }
  void TearDown() override {
    if (thread_command[THREAD_SCRE] != THRCMD_NONE) stop_thread(THREAD_SCRE);
    std::copy(saved_.begin(), saved_.end(), std::begin(screen_updaters));
    close_mode_events();
    GraphTest::TearDown();
  }
  std::array<ScreenUpdater, SCREEN_REQUEST_COUNT> saved_;
};

// Two polarizations far apart: a drawing of half of one and half of the
// other would not be a unit vector and stop the run.
TEST_F(PolarizationWhileDrawn, EveryDrawingSeesAWholePolarization) {
  TmverrRecorder recorder;
  start_thread(THREAD_SCRE);
  std::thread narrowband([this] {
    const Polarization estimates[2] = {{1, 0, 0}, {0, 0.6f, 0.8f}};
    double next_click = current_time();
    for (int32_t i = 0; screen_done[SCREQ_PG_UPDATE] < 300 && recorded_errors().empty(); i++) {
      set_current_polarization(estimates[i & 1]);
      if (i % 64 == 0) {
        screen_request[SCREQ_PG_UPDATE]++;
        wake_screen_thread();
      }
      if (current_time() > next_click) {
        next_click += 0.02;
        if (i & 1)
          click_xg(i & 2 ? XG_ORTHOGONAL : XG_AMPL_FINE_UP);
        else
          click(WINDOW_PG, pg_cx + 3, pg_cy - 5);
      }
    }
  });
  narrowband.join();
  EXPECT_TRUE(eventually([] { return screen_done[SCREQ_PG_UPDATE] == screen_request[SCREQ_PG_UPDATE]; }));
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{});
  EXPECT_NEAR(norm(current_polarization()), 1, 1e-6);
  EXPECT_EQ(xg_window_open, 1);
}

}  // namespace
