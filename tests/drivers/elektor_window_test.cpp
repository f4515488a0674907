// Window egr on the frame buffer: drawn at mode start from its file, its
// arrows, entries and border with the mouse, and what reaches the board.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/border_drag.h"
#include "drivers/elektor_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

class ElektorWindow : public ElektorTest {
 protected:
  // The box's centre pressed and released.
  void click_box(int32_t box) {
    const ButtonBox& b = egr_window.boxes[box];
    click_at((b.x1 + b.x2) / 2, (b.y1 + b.y2) / 2);
  }
  // A press and release at cell (x, y) of the window.
  void click_cell(double x, double y) {
    click_at(egr_window.rect.xleft + static_cast<int32_t>(x * text_width),
             egr_window.rect.ytop + static_cast<int32_t>(y * text_height));
  }
  void click_at(int32_t x, int32_t y) {
    mouse_cursor_x = x;
    mouse_cursor_y = y;
    mouse_left_state = 1;
    egr_mouse_hit_test();
    if (mouse_handler_installed && mouse_handler) mouse_handler();
    mouse_left_state = 2;
    if (mouse_handler_installed && mouse_handler) mouse_handler();
    mouse_left_state = 0;
  }
  // The clock generator's trim in the transactions since the last look.
  std::vector<int32_t> trims_sent() {
    std::vector<int32_t> trims;
    for (const ElektorTransaction& t : transactions())
      for (const Bytes& m : bus_messages(0x03, t.bytes))
        if (m.size() == 3 && m[0] == 0xD2 && m[1] == 0x13) trims.push_back(m[2]);
    return trims;
  }
  std::vector<int32_t> preselector_sent() {
    std::vector<int32_t> values;
    for (const ElektorTransaction& t : transactions())
      for (const Bytes& m : bus_messages(0x03, t.bytes))
        if (m.size() == 3 && m[0] == 0x90) values.push_back(m[2]);
    return values;
  }
  // The status line's characters; the preselector's arrows end line 3.5.
  std::string status_line(double line) {
    const WindowRect& r = egr_window.rect;
    return screen_text(r.xleft + 31 * text_width, r.xleft + (line > 3 ? 53 : 60) * text_width,
                       r.ytop + static_cast<int32_t>(line * text_height));
  }
};

TEST_F(ElektorWindow, ModeStartDrawsTheWindowFromItsFile) {
  fg_par.center_freq = 20;
  write_file(PRESELECTOR_FILE, "In4\n19000 100\n22000 160\n");
  start_board(3);
  ASSERT_EQ(egr_par.window_active, 1);
  const WindowRect& r = egr_window.rect;
  EXPECT_EQ(r.xright - r.xleft, 60 * text_width);
  EXPECT_EQ(r.xleft, 80);
  EXPECT_EQ(screen_window_list[egr_window.list_index].type, WINDOW_EGR);
  EXPECT_EQ(status_line(1.5), "ElektorFreq:20,000,000Hz");
  // 20 MHz on the curve of input 3: 100 + 60 x 1000 / 3000.
  EXPECT_EQ(status_line(3.5), "Preselect:1120");
  const std::string now = picture_text(r.xleft, r.ytop, r.xright - r.xleft + 1, r.ybottom - r.ytop + 1);
  if (const auto golden = golden_picture(std::string(TAMREL_SOURCE_DIR) + "/tests/drivers/golden/egr_window.txt", now))
    EXPECT_EQ(now, *golden) << "the egr window differs";
  write_screen_ppm(dir_ + "/egr.ppm");
  // A missing file gives the defaults, written padded to 21 characters.
  std::remove("par_ssb_hwd_egr");
  ASSERT_EQ(init_egr_window(), 0);
  EXPECT_EQ(egr_par.mux_number, 1);
  const std::string file = read_file("par_ssb_hwd_egr");
  EXPECT_NE(file.find("mux_number            [1]\n"), std::string::npos) << file;
  EXPECT_NE(file.find("xtal_fine_0.1-0.8     [127]\n"), std::string::npos);
  EXPECT_NE(file.find("freq_incr_10-30       [20]\n"), std::string::npos);
  EXPECT_NE(file.find("offs_khz_band_BIG     [1]\n"), std::string::npos);
  EXPECT_EQ(status_line(3.5), "Preselect:none");
}

TEST_F(ElektorWindow, ArrowsChangeTrimStepAndInputWithinTheirRanges) {
  fg_par.center_freq = 7.05;  // band 2
  start_board(7);
  click_box(4);
  EXPECT_EQ(egr_par.xtal_fine[2], 128);
  EXPECT_EQ(trims_sent(), (std::vector<int32_t>{128})) << "the new trim goes to the board";
  click_box(5);
  click_box(5);
  EXPECT_EQ(trims_sent(), (std::vector<int32_t>{127, 126}));
  egr_par.xtal_fine[2] = 255;
  click_box(4);
  EXPECT_EQ(egr_par.xtal_fine[2], 255);
  click_box(6);
  EXPECT_EQ(egr_par.freq_incr[2], 21);
  EXPECT_DOUBLE_EQ(fg_par.fq_inc, 0.021);
  egr_par.freq_incr[2] = 1;
  click_box(7);
  EXPECT_EQ(egr_par.freq_incr[2], 1);
  transactions();
  // 7 up to automatic, which takes input 2 at 7 MHz; down from 0 stays.
  click_box(8);
  EXPECT_EQ(egr_par.mux_number, ELEKTOR_MUX_AUTOMATIC);
  EXPECT_EQ(elektor.input, 2);
  click_box(8);
  EXPECT_EQ(egr_par.mux_number, ELEKTOR_MUX_AUTOMATIC);
  click_box(9);
  EXPECT_EQ(elektor.input, 7);
  egr_par.mux_number = 0;
  click_box(9);
  EXPECT_EQ(elektor.input, 0);
  const auto all = transactions();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().bytes, (Bytes{0x03})) << "input 0 on the lines";
  EXPECT_NE(read_file("par_ssb_hwd_egr").find("mux_number            [0]\n"), std::string::npos);
  // From the network the buttons do nothing.
  ui.network_flag = 1 << 16;
  click_box(8);
  EXPECT_EQ(egr_par.mux_number, 0);
  ui.network_flag = 0;
}

TEST_F(ElektorWindow, PreselectorButtonsLearnTheCurveOfTheInput) {
  fg_par.center_freq = 3.5;
  start_board(4);
  selected_freq_khz = 3520.7;
  update_elektor_window();
  EXPECT_TRUE(preselector_sent().empty()) << "input 4 has no curve yet";
  click_box(10);
  click_box(10);
  click_box(12);
  click_box(13);
  click_box(11);
  EXPECT_EQ(preselector_sent(), (std::vector<int32_t>{10, 20, 21, 20, 10}));
  const PreselectorCurve& curve = preselector_curves[1];
  EXPECT_EQ(curve.points[0].khz, 3520);
  EXPECT_EQ(curve.points[0].value, 10);
  EXPECT_EQ(curve.points[1].khz, -1) << "one point at one frequency";
  EXPECT_EQ(read_file(PRESELECTOR_FILE), "In4\nIn5\n3520 10\nIn6\nIn7\n");
  // The readout moves: the preselector follows the curve, one point
  // (3520, 10) and its ends at 1760 and 7040 kHz, then a second point.
  selected_freq_khz = 4000;
  update_elektor_window();
  click_box(10);
  selected_freq_khz = 3800;
  update_elektor_window();
  EXPECT_EQ(preselector_sent(), (std::vector<int32_t>{43, 53, 35}));
  EXPECT_EQ(status_line(3.5), "Preselect:235");
  // Inputs without a curve: the buttons send nothing.
  egr_par.mux_number = 1;
  click_box(9);
  transactions();
  click_box(10);
  EXPECT_TRUE(preselector_sent().empty());
}

TEST_F(ElektorWindow, EntriesSetTrimStepInputAndPreselector) {
  fg_par.center_freq = 14.2;  // band 1
  start_board(3);
  struct Case {
    double x, y;
  };
  click_cell(20, 3.8);
  finish_entry(300);
  EXPECT_EQ(egr_par.xtal_fine[1], 255);
  EXPECT_EQ(trims_sent(), (std::vector<int32_t>{255}));
  click_cell(20, 3);
  finish_entry(5000);
  EXPECT_EQ(egr_par.freq_incr[1], 1000);
  EXPECT_DOUBLE_EQ(fg_par.fq_inc, 1.0);
  click_cell(20, 2);
  finish_entry(5);
  EXPECT_EQ(elektor.input, 5);
  EXPECT_EQ(transactions().back().bytes, (Bytes{static_cast<uint8_t>(0x03 | 4 * 5)}));
  click_cell(52, 4);
  finish_entry(77);
  EXPECT_EQ(preselector_sent(), (std::vector<int32_t>{77}));
  // Above the texts and left of them nothing opens.
  for (const Case& c : {Case{20, 1}, Case{10, 3}, Case{26, 3}}) {
    SCOPED_TRACE(c.x);
    click_cell(c.x, c.y);
    EXPECT_EQ(entry_field_kind, ENTRY_NONE);
  }
}

TEST_F(ElektorWindow, ARetuneShowsTheNewLoFrequency) {
  start_board();
  fg_par.center_freq = 3.3;
  ASSERT_EQ(set_elektor_frequency(), 0);
  // 3.3 MHz on the 5 kHz grid of band 2.
  EXPECT_EQ(status_line(1.5), "ElektorFreq:3,300,000Hz");
  fg_par.center_freq = 3.3012;
  ASSERT_EQ(set_elektor_frequency(), 0);
  EXPECT_EQ(status_line(1.5), "ElektorFreq:3,300,000Hz");
  fg_par.center_freq = 3.3026;
  ASSERT_EQ(set_elektor_frequency(), 0);
  EXPECT_EQ(status_line(1.5), "ElektorFreq:3,305,000Hz");
  // The next mode's windows are not up yet: the last mode's place stays clear.
  no_of_screen_windows = 0;
  clear_screen();
  fg_par.center_freq = 5;
  ASSERT_EQ(set_elektor_frequency(), 0);
  EXPECT_EQ(status_line(1.5), "");
}

TEST_F(ElektorWindow, BorderDragMovesTheWindowAndItsFile) {
  start_board();
  const WindowRect before = egr_window.rect;
  drag_border(egr_window, egr_mouse_hit_test, 40, -100);
  EXPECT_EQ(egr_window.rect.xleft, before.xleft + 40);
  EXPECT_EQ(egr_window.rect.ytop, before.ytop - 100);
  EXPECT_EQ(status_line(1.5), "ElektorFreq:7,050,000Hz") << "drawn at its new place";
  EXPECT_NE(read_file("par_ssb_hwd_egr").find("egr_ytop              [" + std::to_string(before.ytop - 100) + "]"),
            std::string::npos);
}

// From the network the border holds the window as the buttons do.
TEST_F(ElektorWindow, FromTheNetworkTheBorderHoldsTheWindow) {
  start_board();
  const WindowRect before = egr_window.rect;
  ui.network_flag = 1 << 16;
  drag_border(egr_window, egr_mouse_hit_test, 40, -100);
  ui.network_flag = 0;
  EXPECT_EQ(egr_window.rect.xleft, before.xleft);
  EXPECT_EQ(egr_window.rect.ytop, before.ytop);
  EXPECT_EQ(mouse_handler_installed, 0) << "the release ends the press";
}

}  // namespace
