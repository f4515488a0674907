// The CAT link to a K3 on a pseudo-terminal and window ug on the frame
// buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "drivers/border_drag.h"
#include "drivers/cat.h"
#include "drivers/k3_emulator.h"
#include "drivers/ports.h"
#include "graphs/graph_fixture.h"

namespace {

// Drives the CAT link and the window ug from the outside: a K3Emulator answers on the serial side,
// while calls such as cat_mode_start and cat_key_q and simulated mouse presses stand for the
// operator. Results are read back from the status lines, the ug fields, the window's rectangle and
// the saved parameter file. Most of this is global state, so the fixture resets it around its
// tests. Where the emulator is used, it is constructed before the port is opened, and cat_poll_trx
// is followed by cat_read_trx, which takes the answer.
class Cat : public GraphTest {
 protected:
  void SetUp() override {
    // The base goes first here and last in TearDown, so the values set below stand on top of
    // whatever the base prepares.
    GraphTest::SetUp();
    rx_mode = MODE_SSB;
    clear_ug();
    ug_par = UgParRecord{0, 0, 1, 0, {}, {}};
    cat_rx_last_digits = 0;
  }
  void TearDown() override {
    // The emulator is a local of the test body, so it is already destroyed when the port is closed
    // here. This also runs after a failed ASSERT.
    close_cat_port();
    clear_ug();
    GraphTest::TearDown();
  }
  // Blanks the status and zeroes the flags, so that no expectation is met by what an earlier test
  // left.
  static void clear_ug() {
    set_ug_status(0, "", "", "");
    ug.open_result = ug.polling = ug.restart_requested = ug.band = ug.window_open = 0;
  }
  // Returns the line as a string of its own, so later status changes do not alter it.
  static std::string status(int32_t i) { return copy_ug_status().lines[i]; }
  // Presses and releases the centre of box `index`.
  static void click_box(int32_t index) {
    const ButtonBox& b = ug_window.boxes[index];
    mouse_cursor_x = (b.x1 + b.x2) / 2;
    mouse_cursor_y = (b.y1 + b.y2) / 2;
    // The hit test works from the cursor position, so the cursor is placed first; mouse_handler
    // then acts on what was hit.
    ug_mouse_hit_test();
    mouse_left_state = 2;
    mouse_handler();
    mouse_left_state = 0;
  }
};

TEST_F(Cat, ModeStartOpensThePortAndDrawsTheWindow) {
  K3Emulator k3;
  ASSERT_TRUE(k3.ok());
  cat_mode_start();
  EXPECT_EQ(status(0), "SERIAL PORT OPEN OK");
  EXPECT_EQ(copy_ug_status().colour, 15);
  EXPECT_EQ(cat_port_open, 1);
  // The command may reach the emulator after cat_mode_start has returned, so the test waits for
  // it.
  EXPECT_TRUE(eventually([&] { return k3.received() == "K22;"; }));
  ASSERT_EQ(ug.window_open, 1);
  const WindowRect& r = ug_window.rect;
  EXPECT_EQ(r.xright - r.xleft, 58 * text_width);
  EXPECT_EQ(screen_window_list[ug_window.list_index].type, WINDOW_UG);
  // A missing file gave the defaults, and they were written.
  EXPECT_EQ(ug_par.serport_number, 1);
  // Names in the file are padded to 22 columns before the bracket: ug_xleft has 8 letters and 14
  // blanks.
  const std::string file = read_file("par_ssb_hwd_ug");
  EXPECT_NE(file.find("ug_xleft              [" + std::to_string(r.xleft) + "]\n"), std::string::npos) << file;
  EXPECT_NE(file.find("serport_number        [1]\n"), std::string::npos);
  EXPECT_NE(file.find("offs_khz_band_BIG     [0]\n"), std::string::npos);
  // The status is read from the pixels of text columns 31 to 58, at the middle of the second row.
  // The reader yields no blanks, hence the closed-up text.
  EXPECT_EQ(screen_text(r.xleft + text_width * 31, r.xleft + text_width * 58, r.ytop + text_height * 3 / 2),
            "SERIALPORTOPENOK");
  const std::string now = picture_text(r.xleft, r.ytop, r.xright - r.xleft + 1, r.ybottom - r.ytop + 1);
  // The comparison runs only when a golden picture is returned.
  if (const auto golden = golden_picture(std::string(TAMREL_SOURCE_DIR) + "/tests/drivers/golden/ug_window.txt", now))
    EXPECT_EQ(now, *golden) << "the ug window differs";
}

TEST_F(Cat, FailedOpensShowTheirReason) {
  struct Case {
    int32_t port;
    const char* device;
    const char* reason;
  } cases[] = {
      {1, "/nonexistent/tty%d", "OPEN FAILED (1244)"},
      {1, "/dev/null", "GET OPTIONS FAILED (1277)"},
  };
  // The first path does not exist, so the open itself fails. /dev/null opens but is no terminal,
  // so the failure comes one step later, when its options are fetched.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    setenv("TAMREL_SERIAL", c.device, 1);
    init_ug_window();
    EXPECT_EQ(status(0), "SERIAL PORT  ERROR :");
    EXPECT_EQ(status(1), c.reason);
    EXPECT_EQ(status(2), "Check COM Port");
    EXPECT_EQ(copy_ug_status().colour, 12);
    EXPECT_EQ(ug.polling, 0);
  }
  // The environment belongs to the whole process; left set, it would send later tests to
  // /dev/null.
  unsetenv("TAMREL_SERIAL");
}

TEST_F(Cat, PollFollowsTheVfoAndAShortAnswerStopsPollingUntilQ) {
  K3Emulator k3;
  cat_mode_start();
  ui.converter_mode = 1;
  // Taken after the start, which may itself have asked for updates.
  const int32_t updates = screen_request[SCREQ_FG_UPDATE];
  k3.set_vfo_hz(14074000);
  for (int i = 0; i < 3; i++) {
    cat_poll_trx();
    cat_read_trx();
    EXPECT_EQ(std::string(cat_answer, 50), K3Emulator::answer_for(14074000));
    cat_follow_trx_frequency(14.074 - 8.215);
  }
  EXPECT_DOUBLE_EQ(converter_frequency_mhz, -(14.074 - 8.215));
  EXPECT_EQ(screen_request[SCREQ_FG_UPDATE], updates + 1) << "repeated frequencies retune once";
  k3.set_answer(K3Emulator::Answer::short_by_one);
  cat_poll_trx();
  cat_read_trx();
  EXPECT_EQ(status(0), "Press Q to restart");
  EXPECT_EQ(status(1), "K3 READ FAILED:");
  EXPECT_EQ(copy_ug_status().colour, 12);
  // Counted after the failed poll, so that an unchanged number shows that the next poll sent
  // nothing. Q sends no counted poll either: the total ends one higher, for the single poll after
  // it.
  const int polls = k3.polls();
  cat_poll_trx();
  cat_read_trx();
  EXPECT_EQ(k3.polls(), polls) << "no polls until Q";
  k3.set_answer(K3Emulator::Answer::whole);
  cat_key_q();
  EXPECT_EQ(status(0), "SERIAL PORT OPEN OK");
  EXPECT_EQ(ug.polling, 1);
  cat_poll_trx();
  cat_read_trx();
  EXPECT_EQ(status(0), "SERIAL PORT OPEN OK");
  EXPECT_EQ(k3.polls(), polls + 1);
}

TEST_F(Cat, ArrowsKeepThePortNumberWithinItsRange) {
  K3Emulator k3;
  cat_mode_start();
  // Box 8 raises the number and box 9 lowers it, within 0 to 999. At a limit the number stays, yet
  // the click still asks for a restart.
  struct Case {
    int32_t start, box, expected;
  } cases[] = {{0, 9, 0}, {999, 8, 999}, {5, 8, 6}, {5, 9, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    ug_par.serport_number = c.start;
    click_box(c.box);
    EXPECT_EQ(ug_par.serport_number, c.expected);
    EXPECT_EQ(status(0), "PRESS Q TO OPEN SER. PORT");
    EXPECT_EQ(ug.restart_requested, 1);
  }
  // From the network the buttons do nothing.
  ui.network_flag = 1 << 16;
  click_box(8);
  // 4 is what the last case, 5 lowered by one, left behind.
  EXPECT_EQ(ug_par.serport_number, 4);
  ui.network_flag = 0;
}

// The border drags the window, except while the input comes from the
// network.
TEST_F(Cat, TheBorderDragsTheWindowUnlessTheInputComesFromTheNetwork) {
  K3Emulator k3;
  cat_mode_start();
  ASSERT_EQ(ug.window_open, 1);
  struct Case {
    int32_t network_flag, moved;
  } cases[] = {{1 << 16, 0}, {0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.network_flag);
    // A copy, since the drag changes the rectangle. With moved 0 the expected shift vanishes; with
    // 1 it is the whole -40 and -100.
    const WindowRect before = ug_window.rect;
    ui.network_flag = c.network_flag;
    drag_border(ug_window, ug_mouse_hit_test, -40, -100);
    ui.network_flag = 0;
    EXPECT_EQ(ug_window.rect.xleft, before.xleft - 40 * c.moved);
    EXPECT_EQ(ug_window.rect.ytop, before.ytop - 100 * c.moved);
    EXPECT_EQ(mouse_handler_installed, 0) << "the release ends the press";
  }
  EXPECT_NE(read_file("par_ssb_hwd_ug").find("ug_xleft              [" + std::to_string(ug_window.rect.xleft) + "]"),
            std::string::npos);
}

// Every retune in a receive mode asks for Q in the status line.
TEST_F(Cat, BandChangeRequestFitsTheStatusLine) {
  TmverrRecorder errors;
  K3Emulator k3;
  cat_mode_start();
  struct Case {
    double mhz;
    int32_t band;
  } cases[] = {{1.0, 0}, {2.5, 0}, {3.0, 1}, {14.2, 4}, {28.5, 8}, {144.0, 10}, {432.0, 11}};
  for (const Case& c : cases) {
    fg_par.center_freq = c.mhz;
    select_cat_band();
    EXPECT_EQ(ug.band, c.band) << c.mhz;
  }
  // The text has 27 characters, as many as the status columns 31 to 58 hold.
  EXPECT_EQ(status(0), "PRESS Q-KEY TO SET TRX FREQ");
  EXPECT_EQ(copy_ug_status().colour, 14);
  EXPECT_TRUE(recorded_errors().empty());
}

TEST_F(Cat, ModesWithoutReceiveGraphsGetNoWindow) {
  K3Emulator k3;
  for (int32_t mode : {MODE_TXTEST, MODE_TUNE, MODE_RADAR}) {
    SCOPED_TRACE(mode);
    rx_mode = mode;
    // Starting from an empty list, a window added by mistake would show in the count.
    no_of_screen_windows = 0;
    init_ug_window();
    EXPECT_EQ(ug.window_open, 0);
    EXPECT_EQ(no_of_screen_windows, 0);
    EXPECT_EQ(cat_port_open, 1) << "the port is opened all the same";
  }
}

// The sign takes no part in the grouping: -1234567 becomes -1,234,567, and numbers below 1000 get
// no comma.
TEST(HardwareWindow, HzTextGroupsThousands) {
  struct Case {
    int64_t hz;
    const char* text;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {14200000, "14,200,000"}, {-1234567, "-1,234,567"}};
  for (const Case& c : cases) EXPECT_EQ(comma_grouped_hz(c.hz), c.text);
}

}  // namespace
