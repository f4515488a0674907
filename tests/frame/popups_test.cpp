// Popups: the screen copy, help pages, the error screen, the exit question
// and the window help with its blinking outlines.
#include <gtest/gtest.h>

#include <filesystem>

#include "frame/mouse.h"
#include "frame/popups.h"
#include "frame/threads.h"
#include "screen_support.h"
#include "support.h"

namespace {

constexpr int32_t W = 640;
constexpr int32_t H = 480;

// Colours run from 1 to 50 and never hit the background 0; at x = 3, y = 4 the colour is 8. They
// change along both axes, so a picture put back shifted would usually differ.
void draw_pattern() {
  for (int32_t y = 0; y < H; y++)
    for (int32_t x = 0; x < W; x += 3) set_pixel(x, y, static_cast<uint8_t>((x + y) % 50 + 1));
}

class Popups : public ::testing::Test {
 protected:
  // The help and error files are small ones in the scratch directory. An entry starts at its
  // number in brackets and takes the lines up to the next entry, so [7] has two lines.
  void SetUp() override {
    home = std::filesystem::current_path();
    std::filesystem::current_path(make_scratch_dir(running_test_name()));
    write_file(HELP_FILE, "58    \n[1] keys\nX ends\n[7] seven\nsecond line\n");
    write_file(ERROR_FILE, "76    \n[1240] guard zone\nreport it\n");
    make_test_screen(W, H);
    clear_global_state();
    no_of_screen_windows = 0;
    pending_mouse_command = -1;
    mouse_inhibit = 0;
  }
  void TearDown() override {
    // A copy left behind by a failed check would make the next test's save_screen keep the old
    // picture.
    restore_screen();
    tmverr_code = 0;
    std::filesystem::current_path(home);
  }
  std::filesystem::path home;
};

TEST_F(Popups, OneScreenCopyAtATime) {
  draw_pattern();
  std::vector<uint8_t> picture = screen_picture();
  save_screen();
  EXPECT_EQ(screen_saved, 1);
  clear_screen();
  fill_box(10, 10, 20, 20, 12);
  save_screen();  // the copy already held stays
  restore_screen();
  EXPECT_EQ(screen_saved, 0);
  // Had the second save replaced the copy, the filled box would be here instead of the pattern.
  EXPECT_EQ(screen_picture(), picture);
  clear_screen();
  restore_screen();  // nothing to put back
  EXPECT_EQ(lit_text_lines(), std::vector<int32_t>{});
  // A screen made anew at another size meanwhile keeps what it has.
  save_screen();
  make_test_screen(W * 2, H * 2);
  restore_screen();
  EXPECT_EQ(screen_saved, 0);
  EXPECT_EQ(lit_text_lines(), std::vector<int32_t>{});
}

TEST_F(Popups, HelpEntryOnTheScreenIsItsLinesFromTheTop) {
  int32_t line = 2;
  // The line number goes in as the first row to write and comes back as the next free one: 2 plus
  // two lines gives 4.
  read_help_entry(HELP_FILE, line, 7, HELP_TO_SCREEN, HELP_FILE_VERSION);
  EXPECT_EQ(line, 4);
  std::vector<uint8_t> shown = screen_picture();
  clear_screen();
  write_text(0, 2, "[7] seven");
  write_text(0, 3, "second line");
  EXPECT_EQ(shown, screen_picture());
  // With the exit hint two and three lines below.
  clear_screen();
  line = 0;
  // The file has no entry 99, so a two-line message takes rows 0 and 1. The next free row is 2,
  // which puts the hint on rows 4 and 5.
  read_help_entry(HELP_FILE, line, 99, HELP_TO_SCREEN_WITH_EXIT, HELP_FILE_VERSION);
  EXPECT_EQ(lit_text_lines(), (std::vector<int32_t>{0, 1, 4, 5}));
}

TEST_F(Popups, HelpPageWaitsForAKeyAndClears) {
  std::vector<int32_t> page;
  ASSERT_TRUE(returns_in_time([&] {
    // show_help blocks until a key comes, so a second thread looks at the page and then sends the
    // key. It must look first, as the page is cleared on the way out. The key is sent even when
    // the page never appears, which lets the call end.
    std::thread look([&] {
      eventually([] { return lit_text_lines().size() >= 3; });
      page = lit_text_lines();
      store_key('a');
    });
    show_help(7);
    look.join();
  }));
  // The entry's two lines, then the key hint two lines below them.
  EXPECT_EQ(page, (std::vector<int32_t>{0, 1, 3}));
  EXPECT_EQ(tmv_inkey, 0);
  EXPECT_EQ(text_colour, 7);
  EXPECT_EQ(lit_text_lines(), std::vector<int32_t>{});
}

TEST_F(Popups, HelpKeyOnAPageShowsTheKeyboardCommands) {
  type_keys({KEY_F1, 'q', 'z'});
  ASSERT_TRUE(returns_in_time([] { show_help(7); }));
  EXPECT_EQ(tmv_inkey, 0);
  // F1 and the key that ended the keyboard page were taken; "z" waits.
  EXPECT_EQ(key_ring[key_ring_rd], 'z');
  reset_keyboard();
  type_keys("x");
  ASSERT_TRUE(returns_in_time([] { show_help(1); }));
  // Equal read and write positions mean an empty ring: the one key typed was taken.
  EXPECT_EQ(key_ring_rd, key_ring_wr);
  show_help(-1);  // nothing
}

TEST_F(Popups, InternalErrorShowsItsText) {
  tmverr_code = 1240;
  // Argument 1 draws the error on the screen, 0 prints it to standard output; both take the
  // entry's text from the error file.
  show_internal_error(1);
  std::vector<uint8_t> shown = screen_picture();
  clear_screen();
  set_text_colour(15);
  write_text(0, 2, "INTERNAL ERROR: 1240");
  write_text(0, 3, "[1240] guard zone");
  write_text(0, 4, "report it");
  EXPECT_EQ(shown, screen_picture());

  ::testing::internal::CaptureStdout();
  show_internal_error(0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\nINTERNAL ERROR: 1240\n[1240] guard zone\nreport it");

  // An error without a text names the file it looked in.
  tmverr_code = 555;
  ::testing::internal::CaptureStdout();
  show_internal_error(0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\nINTERNAL ERROR: 555\nCould not find info no 555\nError[555] No info available in "
            "errors.tmv\n");

  tmverr_code = 0;
  show_internal_error(2);
  EXPECT_EQ(lit_text_lines(), std::vector<int32_t>{3});
}

// Argument 0 saves the screen and puts the question on it; 1 cancels and brings the picture back.
TEST_F(Popups, ExitQuestionKeepsThePictureUntilCancelled) {
  draw_pattern();
  std::vector<uint8_t> picture = screen_picture();
  confirm_exit(0);
  EXPECT_EQ(screen_saved, 1);
  EXPECT_EQ(lit_text_lines(), (std::vector<int32_t>{10, 12}));
  confirm_exit(1);
  EXPECT_EQ(screen_saved, 0);
  EXPECT_EQ(screen_picture(), picture);

  // Over another popup: a key 0 ends that popup's wait.
  save_screen();
  confirm_exit(0);
  EXPECT_EQ(key_ring[key_ring_rd], 0);
  // An unused slot of the ring may hold 0 as well, so only the differing positions prove that a
  // key was stored.
  EXPECT_NE(key_ring_rd, key_ring_wr);
  confirm_exit(1);
}

// The phase picks the one edge drawn in colour 12, the other three get 10, and the inside stays
// untouched.
TEST_F(Popups, HighlightDrawsTheEdgeOfThePhaseInRed) {
  for (int32_t phase = 0; phase < 4; phase++) {
    SCOPED_TRACE(phase);
    clear_screen();
    highlight_phase = phase;
    draw_highlight_rect(10, 20, 50, 60);
    EXPECT_EQ(pixel_at(30, 20), phase == 0 ? 12 : 10);  // top
    EXPECT_EQ(pixel_at(10, 40), phase == 1 ? 12 : 10);  // left
    EXPECT_EQ(pixel_at(30, 60), phase == 2 ? 12 : 10);  // bottom
    EXPECT_EQ(pixel_at(50, 40), phase == 3 ? 12 : 10);  // right
    EXPECT_EQ(pixel_at(30, 40), 0);
  }
  clear_screen();
  // A rectangle reaching past the screen is left out whole, not clipped: -1 is left of the first
  // column, and W is one past the last, 639.
  draw_highlight_rect(-1, 20, 50, 60);
  draw_highlight_rect(10, 20, W, 60);
  EXPECT_EQ(lit_text_lines(), std::vector<int32_t>{});
}

TEST_F(Popups, WindowHelpOutsideEveryWindowBlinksUntilAKey) {
  draw_pattern();
  std::vector<uint8_t> picture = screen_picture();
  // The numbers after the window are left, right, top and bottom.
  screen_window_list[0] = {WINDOW_WG, 100, 300, 50, 150};
  screen_window_list[1] = {WINDOW_BG, 320, 600, 200, 400};
  no_of_screen_windows = 2;
  // The pointer lies in neither window, so the help outlines both.
  mouse_cursor_x = 5;
  mouse_cursor_y = 5;
  tmv_inkey = KEY_F1;
  bool outlined = false, inhibited = false;
  ASSERT_TRUE(returns_in_time([&] {
    std::thread look([&] {
      outlined = eventually([] {
        // Blinking switches an edge between 10 and 12, so either counts. The pattern has neither
        // colour at these two points: it skips x = 200, and at (600, 300) it gives 900 % 50 + 1 =
        // 1.
        uint8_t top = pixel_at(200, 50), right = pixel_at(600, 300);
        return (top == 10 || top == 12) && (right == 10 || right == 12);
      });
      inhibited = mouse_inhibit == 1;
      store_key('k');
    });
    show_window_help();
    look.join();
  }));
  EXPECT_TRUE(outlined);
  EXPECT_TRUE(inhibited);
  EXPECT_EQ(mouse_inhibit, 0);
  EXPECT_EQ(screen_saved, 0);
  EXPECT_EQ(screen_picture(), picture);
}

TEST_F(Popups, WindowHelpWaitsForAPendingMouseCommand) {
  pending_mouse_command = WINDOW_WG;
  tmv_inkey = KEY_F1;
  // No key is sent and there is no time limit, so the call has to return by itself, with no copy
  // taken and the mouse not inhibited.
  show_window_help();
  EXPECT_EQ(screen_saved, 0);
  EXPECT_EQ(mouse_inhibit, 0);
}

}  // namespace
