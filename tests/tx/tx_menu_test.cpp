// The TX menu: its lines, the enable question, the format question, and the
// keys that only redraw it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "frame/screen_support.h"
#include "frame/ui_params.h"
#include "support.h"
#include "tx/tx_menu.h"

namespace {

// Keys are queued with type_keys before the menu or the format question is called, and the call
// runs under a time limit, so that one still waiting for a key fails the test. The outcome is then
// read from ui and from the test screen. The fixture enters a scratch directory for the test and
// goes back to the old one afterwards.
struct TxMenu : ::testing::Test {
  std::string dir = make_test_scratch_dir();
  std::string old_dir;
  void SetUp() override {
    char here[4096];
    old_dir = getcwd(here, sizeof here);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    make_test_screen(640, 480);
    ui = {};
    ui.rx_ad_device_no = 0;
    ui.tx_ad_device_no = ui.tx_da_device_no = 0;
    ui.tx_da_channels = 1;
    ui.tx_da_bytes = ui.tx_ad_bytes = 2;
    ui.rx_min_da_speed = 48000;
  }
  void TearDown() override { ASSERT_EQ(chdir(old_dir.c_str()), 0); }
};

TEST_F(TxMenu, OtherKeysRedrawTheMenuAndEAsksForTheTransmitter) {
  // Starts away from the expected 0, so that the check proves the menu's return value arrived.
  int result = -1;
  type_keys("QZ");
  type_keys("EY");
  type_keys("?X");
  ASSERT_TRUE(returns_in_time([&] { result = setup_tx_mode(); }));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ui.tx_enable, 1);
  EXPECT_TRUE(shows_at(2, 2, "Tx enabled"));
  EXPECT_TRUE(shows_at(5, 6, "B=Hardware setup for Tx."));
  EXPECT_TRUE(shows_at(5, 11, "X=Return to main menu"));
  // N disables it; a network input cannot transmit and is not asked.
  type_keys("ENX");
  ASSERT_TRUE(returns_in_time([&] { setup_tx_mode(); }));
  EXPECT_EQ(ui.tx_enable, 0);
  // Set to 1 so that the 0 below proves that E cleared it. No Y or N is queued: the X has to reach
  // the menu.
  ui.tx_enable = 1;
  ui.rx_ad_device_no = -3;
  ui.rx_da_device_no = 9999;
  type_keys("EX");
  ASSERT_TRUE(returns_in_time([&] { setup_tx_mode(); }));
  EXPECT_EQ(ui.tx_enable, 0);
}

TEST_F(TxMenu, FormatQuestionTakesOnlyOneOrTwo) {
  int32_t line = 3;
  type_keys("x3 2");
  ASSERT_TRUE(returns_in_time([&] { select_tx_format(&line); }));
  EXPECT_EQ(ui.tx_da_channels, 2);
  EXPECT_EQ(line, 8);
  EXPECT_TRUE(shows_at(3, 4, "Select tx format"));
  EXPECT_TRUE(shows_at(7, 7, "2=Two channels (I and Q, frequency shifted)"));
}

}  // namespace
