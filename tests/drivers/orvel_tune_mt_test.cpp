// Thread Tune before its measurement: the unit choice, the presence tests
// and the overlay of unit A's positions.
#include <gtest/gtest.h>

#include <thread>

#include "drivers/orvel_chain_fixture.h"
#include "drivers/orvel_tune.h"
#include "graphs/graph_fixture.h"

namespace {

class OrvelTune : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    ASSERT_TRUE(inpout_.ok());
    tmv_inkey = 0;
    thread_command[THREAD_TUNE] = THRCMD_RUN;
    thread_status[THREAD_TUNE] = THRSTAT_NONE;
    tune_ = std::thread(run_orvel_tune_thread);
  }
  void TearDown() override {
    thread_command[THREAD_TUNE] = THRCMD_NONE;
    if (tune_.joinable()) tune_.join();
    tmv_inkey = 0;
    GraphTest::TearDown();
  }
  static bool ended() { return thread_status[THREAD_TUNE] == THRSTAT_RETURNED; }
  FakeInpout inpout_;
  std::thread tune_;
};

TEST_F(OrvelTune, ExitBeforeAChoiceEndsAtOnce) {
  ASSERT_TRUE(eventually([] { return line_text(5, 5, 11) == "Selectunit"; }));
  tmv_inkey = 'X';
  EXPECT_TRUE(eventually(ended, 1000));
  EXPECT_EQ(inpout_.chain().writes(), "") << "no unit was touched";
}

TEST_F(OrvelTune, UnitCWithoutTheUnitBeforeItIsRefused) {
  inpout_.chain().reset(ORVEL_ORVR2);
  ASSERT_TRUE(eventually([] { return line_text(5, 5, 11) == "Selectunit"; }));
  tmv_inkey = 'C';
  ASSERT_TRUE(eventually(ended, 2000));
  EXPECT_EQ(line_text(10, 12, 30), "NoresponsefromORVR2");
  EXPECT_EQ(cell_colour(10, 12), 12);
  EXPECT_EQ(line_text(15, 15, 10), "PressX");
}

TEST(OrvelTuneOverlay, UnitAPositionsAreAveragedWhereTheyMeet) {
  const TuneUnit& a = tune_units[0];
  float sums[256] = {};
  for (int32_t k = 0; k < a.bits; k++)
    for (int32_t s = 0; s < a.segments; s++) sums[k * a.per_group + s] = 12;
  float plot[14];
  overlay_tune_cycle(a, sums, plot);
  for (float p : plot) EXPECT_FLOAT_EQ(p, 12);
  // One position alone: the counts 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 2, 2, 1, 1
  // divide what it put there.
  std::fill(sums, sums + 256, 0.0f);
  for (int32_t s = 0; s < a.segments; s++) sums[s] = 12;
  overlay_tune_cycle(a, sums, plot);
  const float expected[14] = {12, 12, 6, 6, 4, 4, 3, 3, 0, 0, 0, 0, 0, 0};
  for (int32_t p = 0; p < 14; p++) EXPECT_FLOAT_EQ(plot[p], expected[p]) << p;
}

}  // namespace
