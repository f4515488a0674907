// Mouse dispatch over the screen window list, the button state machines
// and one pass of the serving protocol at a time.
#include <gtest/gtest.h>

#include <vector>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/keyboard.h"
#include "frame/mouse.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "frame/window_rects.h"
#include "graphs/polarization.h"
#include "graphs/screen_thread.h"
#include "io/network.h"
#include "support.h"

namespace {

// Plays both sides of the mouse protocol in one thread. press() sets the pointer and a button and
// dispatches, which picks the window and wakes the thread that serves it; the tests then call
// serve_mouse_command in that thread's place, one pass at a time.
class MouseDispatch : public ::testing::Test {
 protected:
  int32_t mg_open = 0;
  void SetUp() override {
    clear_global_state();
    reset_mouse();
    create_mode_events();
    no_of_screen_windows = 0;
    // The list points into this fixture object, so TearDown has to clear the entry before the
    // object is gone.
    graph_window_open[GRAPH_MG] = &mg_open;
    ui.network_flag = 0;
  }
  void TearDown() override {
    close_mode_events();
    graph_window_open[GRAPH_MG] = nullptr;
    entry_field_kind = ENTRY_NONE;
    pg_current.enable_phasing = 0;
  }
  // An index of -1 asks for a new place in the window list, so the order of the calls is the order
  // in the list.
  static void add_window(int32_t type, int32_t x1, int32_t x2, int32_t y1, int32_t y2) {
    int32_t index = -1;
    register_screen_window(index, type, x1, x2, y1, y2);
  }
  // The button stays down after the dispatch, as with a real press, until release_buttons is
  // called.
  static void press(int32_t x, int32_t y, bool right = false) {
    mouse_cursor_x = x;
    mouse_cursor_y = y;
    (right ? mouse_right_down : mouse_left_down) = 1;
    dispatch_mouse();
  }
  static void release_buttons() {
    mouse_left_down = 0;
    mouse_right_down = 0;
  }
};

TEST_F(MouseDispatch, TheLastWindowUnderThePointerWins) {
  add_window(WINDOW_WG, 0, 399, 0, 199);
  add_window(WINDOW_BG, 300, 599, 100, 299);
  add_window(WINDOW_MG, 350, 450, 150, 250);
  struct Case {
    const char* what;
    int32_t x, y;
    bool right, mg_open;
    int32_t pending, woken;
  };
  // The point 400,200 lies just outside the wide graph, which ends at 399,199, but inside both
  // other windows, so the S-meter's open flag decides. A right press adds 128 to the window type.
  // A press outside every window leaves -1 pending and still wakes the narrowband event.
  const Case cases[] = {
      {"wide graph alone", 10, 10, false, false, WINDOW_WG, EVENT_TIMF1_DATA},
      {"overlap: the later entry", 320, 120, false, false, WINDOW_BG, EVENT_FFT_DATA},
      {"closed S-meter falls through", 400, 200, false, false, WINDOW_BG, EVENT_FFT_DATA},
      {"open S-meter", 400, 200, false, true, WINDOW_MG, EVENT_FFT_DATA},
      {"right button", 10, 10, true, false, WINDOW_WG + 128, EVENT_TIMF1_DATA},
      {"edges included", 599, 299, false, false, WINDOW_BG, EVENT_FFT_DATA},
      {"outside every window", 700, 10, false, false, -1, EVENT_FFT_DATA},
  };
  for (const Case& c : cases) {
    reset_mouse();
    release_buttons();
    mg_open = c.mg_open;
    // Takes away signals left by the case before; otherwise the check that the other event stayed
    // quiet could fail for no reason.
    take_event(EVENT_TIMF1_DATA);
    take_event(EVENT_FFT_DATA);
    press(c.x, c.y, c.right);
    EXPECT_EQ(pending_mouse_command, c.pending) << c.what;
    EXPECT_TRUE(take_event(c.woken)) << c.what;
    EXPECT_FALSE(take_event(c.woken == EVENT_FFT_DATA ? EVENT_TIMF1_DATA : EVENT_FFT_DATA)) << c.what;
  }
  // With fft1 transforms from the network the narrowband thread serves all.
  reset_mouse();
  release_buttons();
  ui.network_flag = NET_RECEIVE_FFT1;
  press(10, 10);
  EXPECT_EQ(pending_mouse_command, WINDOW_WG);
  EXPECT_TRUE(take_event(EVENT_FFT_DATA));
}

TEST_F(MouseDispatch, PressesWhileServedOrInhibitedAreIgnored) {
  add_window(WINDOW_WG, 0, 99, 0, 99);
  add_window(WINDOW_AG, 100, 199, 0, 99);
  press(10, 10);
  ASSERT_EQ(pending_mouse_command, WINDOW_WG);
  // The pending command must not be overwritten before its thread has served it, so the right
  // press in the other window is lost.
  press(150, 10, true);
  EXPECT_EQ(pending_mouse_command, WINDOW_WG) << "a second press while one is pending";
  reset_mouse();
  release_buttons();
  mouse_inhibit = 1;
  press(150, 10);
  EXPECT_EQ(pending_mouse_command, -1);
  mouse_inhibit = 0;
  // The left button is still down from the press above. With the latch set, the same held button
  // is not taken for a new press, even though mouse_inhibit is 0 again.
  mouse_left_latched = 1;  // the handlers still see the button held
  dispatch_mouse();
  EXPECT_EQ(pending_mouse_command, -1) << "no new press";
}

TEST_F(MouseDispatch, FiftiethWindowIsFatal) {
  TmverrRecorder recorder;
  // 49 windows fill the list without an error; the one added at the end is refused with error 89.
  for (int i = 0; i < 49; i++) add_window(WINDOW_WG, i, i, 0, 0);
  EXPECT_TRUE(recorded_errors().empty());
  // An index that is already set replaces that entry in place, so a changed layout does not use up
  // the list.
  int32_t index = 3;
  register_screen_window(index, WINDOW_HG, 5, 6, 7, 8);  // a later layout
  EXPECT_EQ(no_of_screen_windows, 49);
  EXPECT_EQ(screen_window_list[3].type, WINDOW_HG);
  add_window(WINDOW_FG, 0, 0, 0, 0);
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{89});
}

TEST_F(MouseDispatch, ClickIsServedUntilTheButtonIsReleased) {
  add_window(WINDOW_BG, 0, 99, 0, 99);
  press(5, 5);
  ASSERT_EQ(pending_mouse_command, WINDOW_BG);
  // Both threads may look at the same pending command, but only the one that owns the window type
  // may act on it.
  serve_mouse_command(MOUSE_SERVER_WIDEBAND);
  EXPECT_EQ(mouse_handler_installed, 0) << "not the wideband thread's window";
  serve_mouse_command(MOUSE_SERVER_NARROWBAND);
  // The first pass latches the button and installs the handler. Later passes keep the command
  // pending while the button is down, and the first pass after the release clears the state, the
  // latch, the handler and the command together.
  EXPECT_EQ(mouse_left_state, 1);
  EXPECT_EQ(mouse_left_latched, 1);
  EXPECT_NE(mouse_handler_installed, 0);
  serve_mouse_command(MOUSE_SERVER_NARROWBAND);
  EXPECT_EQ(pending_mouse_command, WINDOW_BG) << "held";
  release_buttons();
  serve_mouse_command(MOUSE_SERVER_NARROWBAND);
  EXPECT_EQ(mouse_left_latched, 0);
  EXPECT_EQ(mouse_left_state, 0);
  EXPECT_EQ(mouse_handler_installed, 0);
  EXPECT_EQ(pending_mouse_command, -1);
  press(5, 5);
  EXPECT_EQ(pending_mouse_command, WINDOW_BG) << "the next press is served";
}

TEST_F(MouseDispatch, RightButtons) {
  add_window(WINDOW_AG, 0, 99, 0, 99);
  add_window(WINDOW_HG, 100, 199, 0, 99);
  // A right click in the AFC graph does nothing and leaves nothing pending,
  // and the next right click is seen.
  for (int click = 0; click < 2; click++) {
    // The second round would fail at the dispatch if the first had left the right button latched
    // or a command pending.
    press(5, 5, true);
    ASSERT_EQ(pending_mouse_command, WINDOW_AG + 128) << click;
    serve_mouse_command(MOUSE_SERVER_NARROWBAND);
    release_buttons();
    serve_mouse_command(MOUSE_SERVER_NARROWBAND);
    EXPECT_EQ(pending_mouse_command, -1);
    EXPECT_EQ(mouse_right_state, 0);
    EXPECT_EQ(mouse_right_latched, 0);
    EXPECT_EQ(mouse_handler_installed, 0);
  }

  // The request counter is noted before the click, so that exactly one new redraw is checked. It
  // is made once the button is released, however many passes ran while it was held.
  int32_t redraws = screen_request[SCREQ_WG_REDRAW];
  press(150, 5, true);
  ASSERT_EQ(pending_mouse_command, WINDOW_HG + 128);
  serve_mouse_command(MOUSE_SERVER_WIDEBAND);
  serve_mouse_command(MOUSE_SERVER_WIDEBAND);
  EXPECT_EQ(pending_mouse_command, WINDOW_HG + 128) << "waits for the release";
  release_buttons();
  serve_mouse_command(MOUSE_SERVER_WIDEBAND);
  EXPECT_EQ(pending_mouse_command, -1);
  EXPECT_EQ(screen_request[SCREQ_WG_REDRAW], redraws + 1);
}

TEST_F(MouseDispatch, UnservedTypesAreFatal) {
  // The recorder collects the fatal errors, so the test can go on after each of them.
  TmverrRecorder recorder;
  add_window(7, 0, 99, 0, 99);
  add_window(WINDOW_XG, 100, 199, 0, 99);
  press(5, 5);
  serve_mouse_command(MOUSE_SERVER_WIDEBAND);
  reset_mouse();
  release_buttons();
  // No pass ran after the release, so the latch is cleared by hand; left set, it would hide the
  // next press.
  mouse_left_latched = 0;
  press(150, 5);
  serve_mouse_command(MOUSE_SERVER_NARROWBAND);  // phasing off
  EXPECT_EQ(recorded_errors(), (std::vector<int32_t>{28877, 8877}));
  reset_mouse();
  mouse_left_latched = 0;
  // With phasing enabled the same press finds a handler, and the list of errors stays at two.
  pg_current.enable_phasing = 1;
  press(150, 5);
  serve_mouse_command(MOUSE_SERVER_NARROWBAND);
  EXPECT_NE(mouse_handler_installed, 0);
  EXPECT_EQ(recorded_errors().size(), 2u);
}

// The callback is a plain function without arguments, so it can report only through a variable
// outside the test.
bool entry_done;
void note_entry_done() { entry_done = true; }

TEST_F(MouseDispatch, FinishedEntryFieldRunsItsCallback) {
  add_window(WINDOW_WG, 0, 99, 0, 99);
  press(5, 5);
  serve_mouse_command(MOUSE_SERVER_WIDEBAND);
  // The handler opened an entry field: while it is open nothing else runs.
  entry_field_kind = ENTRY_INTEGER;
  entry_field_callback = note_entry_done;
  entry_done = false;
  // Normally the release would end the click, but the open field keeps the command pending and the
  // callback unused.
  release_buttons();
  serve_mouse_command(MOUSE_SERVER_WIDEBAND);
  EXPECT_FALSE(entry_done);
  EXPECT_EQ(pending_mouse_command, WINDOW_WG);
  // Sets the flag by hand, as Enter would. The next pass runs the callback, closes the field,
  // forgets the callback and ends the click that opened it, so the mouse is free again.
  entry_field_kind = ENTRY_INTEGER | ENTRY_FINISHED;
  serve_mouse_command(MOUSE_SERVER_WIDEBAND);
  EXPECT_TRUE(entry_done);
  EXPECT_EQ(entry_field_kind, ENTRY_NONE);
  EXPECT_EQ(entry_field_callback, nullptr);
  EXPECT_EQ(mouse_handler_installed, 0);
  EXPECT_EQ(mouse_left_state, 0);
  EXPECT_EQ(pending_mouse_command, -1);
}

}  // namespace
