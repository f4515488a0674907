// The global set-up screen (main-menu key S) driven by typed keys.
#include <gtest/gtest.h>

#include "drivers/orvel.h"
#include "frame/run_state.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "screen_support.h"

namespace {

// Types all answers into the key ring first, then runs setup_global_parms on a second thread under
// a time limit and compares the stored parameters. A question with no key left would keep the
// routine waiting, so run fails on too few keys as well as on keys left over. The stop test calls
// the routine directly, with no keys and the stop flag already set.
class SetupScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    make_test_screen(800, 600);
    clear_global_state();
    ui = UiParams{};
    ui.font_scale = 2;
    ui.screen_width_factor = 70;
    ui.screen_height_factor = 70;
    no_of_processors = 1;
  }
  void TearDown() override {
    no_of_processors = 1;
    ui = UiParams{};
    select_font(2);
  }
  void run(const std::string& keys) {
    type_keys(keys);
    ASSERT_TRUE(returns_in_time([] { setup_global_parms(SETUP_SCREEN); }));
    EXPECT_EQ(key_ring_rd, key_ring_wr) << "keys left over";
    EXPECT_EQ(text_colour, 7);
  }
};

TEST_F(SetupScreen, NewcomerWhoStaysIsAskedOnlyTheSize) {
  ui.operator_skill = 1;
  orvel_par[ORVEL_PARPORT] = 888;
  run("xny800\r300\r ");  // x is ignored; 300 pixels high is raised to 400
  EXPECT_EQ(ui.operator_skill, 1);
  EXPECT_EQ(ui.process_priority, 1);
  EXPECT_EQ(ui.font_scale, 2);
  EXPECT_EQ(ui.max_blocked_cpus, 0);
  EXPECT_EQ(orvel_par[ORVEL_PARPORT], 0);
  // After the answer y the size is in pixels and stored negative; after n, as in the other tests,
  // it is stored as the positive number typed.
  EXPECT_EQ(ui.screen_width_factor, -800);
  EXPECT_EQ(ui.screen_height_factor, -400);
  EXPECT_EQ(ui.vga_mode, 0);  // only the first start sets it
}

TEST_F(SetupScreen, NewcomerBecomesNormalAndChoosesAFont) {
  ui.operator_skill = 1;
  // 9 is passed over as a font and 3 is taken; priority 2 is first declined with n, then chosen
  // again and confirmed with y.
  run("y9" "3" "2n2y" "n50\r60\r ");
  EXPECT_EQ(ui.operator_skill, 2);
  EXPECT_EQ(ui.font_scale, 3);
  EXPECT_EQ(text_width, 9);  // the font is built at once
  EXPECT_EQ(ui.process_priority, 2);
  EXPECT_EQ(ui.screen_width_factor, 50);
  EXPECT_EQ(ui.screen_height_factor, 60);
}

TEST_F(SetupScreen, ExpertIsAskedEverythingButTheLevel) {
  ui.operator_skill = 3;
  no_of_processors = 4;
  // 9 blocked processors become 3 because there are 4; q is passed over and b is stored as a
  // capital.
  run("2" "3y" "9\r" "25\r" "qb" "n100\r100\r ");
  EXPECT_EQ(ui.operator_skill, 3);
  EXPECT_EQ(ui.font_scale, 2);
  EXPECT_EQ(ui.process_priority, 3);
  EXPECT_EQ(ui.max_blocked_cpus, 3);  // held below the processor count
  EXPECT_EQ(ui.timer_resolution, 25);
  EXPECT_EQ(ui.autostart, 'B');
  EXPECT_EQ(ui.screen_width_factor, 100);
}

TEST_F(SetupScreen, StopOfEverythingEndsTheQuestions) {
  ui.operator_skill = 2;
  kill_all_flag = 1;
  setup_global_parms(SETUP_SCREEN);
  kill_all_flag = 0;
  EXPECT_EQ(ui.operator_skill, 2);
  EXPECT_EQ(ui.font_scale, 2);
  EXPECT_EQ(ui.screen_width_factor, 70);
}

}  // namespace
