// The TX graph window: its boxes, what a click on each does, the entries
// with their ranges, dragging, the help entries and the texts it shows.
#include <gtest/gtest.h>

#include <string>

#include "graphs/graph_fixture.h"
#include "tx/tx_buffers.h"
#include "tx/tx_graph.h"
#include "tx/tx_menu.h"
#include "tx/tx_output.h"

namespace {

class TxGraph : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    ui.tx_ad_device_no = ui.tx_da_device_no = 0;
    ui.tx_da_channels = 2;
    ui.tx_da_bytes = ui.tx_ad_bytes = 2;
    ui.tx_da_speed = 48000;
    rx_mode = MODE_CW;
    tg_par = TgParRecord{};
    set_cwproc_defaults();
    // The file must exist before init_tg_window, which otherwise reports error 1428, as the last
    // test shows.
    write_tx_proc_file(0);
    init_tg_window();
  }
  void TearDown() override {
    // The switch is a global that outlives the fixture, so a test that turned it on would hand it
    // on to the next.
    tx_output_on = 0;
    GraphTest::TearDown();
  }
  static int32_t cx(int32_t box) { return (tg_buttons[box].x1 + tg_buttons[box].x2) / 2; }
  static int32_t cy(int32_t box) { return (tg_buttons[box].y1 + tg_buttons[box].y2) / 2; }
  void click_box(int32_t box) { click(WINDOW_TG, cx(box), cy(box)); }
  // Saves the screen as a colour picture in the test's directory.
  void save_picture(const std::string& name) const {
    std::string p = "P6\n" + std::to_string(screen_width) + " " + std::to_string(screen_height) + "\n255\n";
    // Each pixel is a palette index; the first three bytes of its palette entry become the pixel's
    // colour in the file.
    for (int32_t i = 0; i < screen_width * screen_height; i++)
      p.append(reinterpret_cast<const char*>(screen_palette[screen_buffer[i]]), 3);
    write_file(dir_ + "/" + name + ".ppm", p);
  }
};

TEST_F(TxGraph, BoxesLieInsideTheWindowAndEachPressFindsItsOwn) {
  EXPECT_EQ(tg_par.xright - tg_par.xleft, 21 * text_width);
  EXPECT_EQ(tg_par.ybottom - tg_par.ytop, 3 * text_height + 12);
  for (int32_t box = TG_FREQ_UP; box < TG_BUTTON_COUNT; box++) {
    // In CW mode this box has no place on the screen, so there is no centre to press and the
    // checks below are skipped.
    if (box == TG_RADAR) {
      EXPECT_EQ(tg_buttons[box].x1, -1) << "only in RADAR mode";
      continue;
    }
    const ButtonBox& b = tg_buttons[box];
    EXPECT_GE(b.x1, tg_par.xleft) << box;
    EXPECT_LE(b.x2, tg_par.xright) << box;
    EXPECT_GT(b.y1, tg_par.ytop) << box;
    EXPECT_LT(b.y2, tg_par.ybottom) << box;
    mouse_cursor_x = cx(box);
    mouse_cursor_y = cy(box);
    pick_tg_mouse_handler();
    // The button number is the box index plus one.
    EXPECT_EQ(mouse_button_number, box + 1) << box;
    // Ends the action just picked, so the next box starts without one pending.
    end_mouse_action();
  }
  update_tg_texts();
  save_picture("tg");
  EXPECT_EQ(screen_text(tg_buttons[TG_PROC].x1 + 3, tg_buttons[TG_PROC].x2, tg_buttons[TG_PROC].y1 + 2), "Proc00") << "the text, blanks aside";
  EXPECT_EQ(screen_text(tg_buttons[TG_ON_OFF].x1 + 3, tg_buttons[TG_ON_OFF].x2, tg_buttons[TG_ON_OFF].y1 + 2), "Off");
  EXPECT_EQ(screen_text(tg_buttons[TG_MUTE_ON].x1 + 3, tg_buttons[TG_MUTE_ON].x2, tg_buttons[TG_MUTE_ON].y1 + 2),
            "dwn5");
}

// The steps build on each other: the output switched on first is checked again at the end, and the
// last level typed sets the gain and the saved value checked later.
TEST_F(TxGraph, MouseScript) {
  click_box(TG_ON_OFF);
  EXPECT_EQ(tx_output_on, 1);
  tg_par.freq = 7.0;
  tg_par.fq_inc = 0.01;
  click_box(TG_FREQ_UP);
  click_box(TG_FREQ_UP);
  click_box(TG_FREQ_DOWN);
  // Two steps up and one down from 7.0 give 7.0 + 0.02 - 0.01; the tolerance allows for rounding
  // in the sums.
  EXPECT_NEAR(tg_par.freq, 7.01, 1e-12);
  click_box(TG_FREQ);
  finish_entry(14.06);
  EXPECT_DOUBLE_EQ(tg_par.freq, 14.06);
  struct Level {
    double typed, kept;
  } levels[] = {{-5, 0}, {150, 120}, {20, 20}};
  // Entries outside 0 to 120 are held at the limit, so -5 gives 0 and 150 gives 120. The 20 must
  // stay last, as the gain check after the loop depends on it.
  for (const Level& l : levels) {
    click_box(TG_ATT);
    ASSERT_EQ(entry_field_kind, ENTRY_DOUBLE);
    finish_entry(l.typed);
    EXPECT_DOUBLE_EQ(tg_par.level_db, l.kept) << l.typed;
  }
  // A level of 20 dB is an attenuation: 10 to the power -20/20 is 0.1.
  EXPECT_NEAR(tx_output_gain, 0.1, 1e-6);
  // A file number without its file keeps the number in use.
  click_box(TG_PROC);
  finish_entry(3);
  EXPECT_EQ(tg_par.spproc_no, 0);
  // The mute delays go into the processor file of the mode.
  click_box(TG_MUTE_ON);
  finish_entry(12);
  click_box(TG_MUTE_OFF);
  finish_entry(300);
  EXPECT_EQ(rx_mute_on_blocks, 12);
  EXPECT_EQ(rx_mute_off_blocks, 300);
  // Overwrites the delays in memory, so that 12 and 300 can only come from the file read next.
  set_cwproc_defaults();
  ASSERT_EQ(read_tx_proc_file(), 1);
  EXPECT_EQ(cwproc.ncw_mute_on, 12);
  EXPECT_EQ(cwproc.ncw_mute_off, 300);
  ASSERT_EQ(read_window_pars(WINPAR_TG), 1);
  EXPECT_DOUBLE_EQ(tg_par.level_db, 20) << "saved";
  // Nothing acts while another instance owns the hardware.
  ui.network_flag = 2;
  click_box(TG_ON_OFF);
  // The output was already on, so a click that still acted would have switched it off.
  EXPECT_EQ(tx_output_on, 1);
}

TEST_F(TxGraph, DraggingAnEdgeMovesTheWholeWindow) {
  const TgParRecord before = tg_par;
  for (int32_t edge : {TG_TOP, TG_LEFT}) {
    // The centre is worked out anew for each edge, because the first drag has moved the boxes.
    const int32_t x = cx(edge), y = cy(edge);
    mouse_cursor_x = x;
    mouse_cursor_y = y;
    pick_tg_mouse_handler();
    // State 1 is the button held and state 2 its release. The handler runs once at the starting
    // point, once after the move and once on release.
    mouse_left_state = 1;
    mouse_handler();
    mouse_cursor_x = x - 40;
    mouse_cursor_y = y - 30;
    mouse_handler();
    mouse_left_state = 2;
    mouse_handler();
  }
  // Two drags of 40 pixels left and 30 up add up to 80 and 60, whichever edge was held, while
  // width and height stay as they were.
  EXPECT_EQ(tg_par.xleft, before.xleft - 80);
  EXPECT_EQ(tg_par.ytop, before.ytop - 60);
  EXPECT_EQ(tg_par.xright - tg_par.xleft, before.xright - before.xleft);
  EXPECT_EQ(tg_par.ybottom - tg_par.ytop, before.ybottom - before.ytop);
}

TEST_F(TxGraph, HelpByBox) {
  struct Case {
    int32_t box, help;
  } cases[] = {{TG_TOP, 101}, {TG_RIGHT, 101}, {TG_FREQ_UP, 104}, {TG_FREQ_DOWN, 103},
               {TG_PROC, 106}, {TG_FREQ, 105},  {TG_ATT, 107},     {TG_ON_OFF, -1}};
  // Edges share one help number, the two frequency arrows have different ones, and -1 is expected
  // for the on/off box.
  for (const Case& c : cases) {
    mouse_cursor_x = cx(c.box);
    mouse_cursor_y = cy(c.box);
    EXPECT_EQ(tg_help_number(), c.help) << c.box;
  }
}

TEST_F(TxGraph, NoProcessorFileStopsTheMode) {
  std::remove("par_cwproc00");
  TmverrRecorder recorder;
  // SetUp has already opened the window with the file present; this second call meets its absence.
  // The recorder has to exist by then to collect the error.
  init_tg_window();
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1428});
}

}  // namespace
