// A real X window on a display of our own (Xvfb): its screenshot is the
// frame buffer through the palette, and keys and clicks typed with xdotool
// arrive as key codes and mouse messages.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/mouse.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "platform/window.h"
#include "support.h"
#include "xvfb_display.h"

namespace {

// Drives the window from outside, as a user would, and looks at what comes out at either end. In
// one direction the test fills the frame buffer, refreshes the window and compares a screenshot
// with the palette colours. In the other, typed keys and clicks become window messages, which
// pump_until hands to window_procedure and which end up in the key ring or the mouse queue.
// Nothing arrives unless the test thread keeps pumping.
constexpr int W = 320;
constexpr int H = 200;
constexpr const char* TITLE = "tamrel xvfb test";

// What the window's thread does with the user's messages.
void window_procedure(const platform::WindowMessage& m) {
  using namespace platform;
  if (m.kind == MSG_KEY_DOWN || m.kind == MSG_KEY_UP) translate_key_message(m);
  if (m.kind == MSG_CHAR) store_key(m.code);
  // Letters typed with Alt are folded to capitals, so alt+x gives KEY_ALT_BASE + 'X'.
  if (m.kind == MSG_SYS_CHAR) store_key(KEY_ALT_BASE + to_upper(m.code));
  if (is_mouse_message(m.kind)) post_mouse_message(m);
}

// Each test has its own display. The window is destroyed in TearDown, which runs before the
// display member is destructed, so the server is still there for it.
class XWindow : public ::testing::Test {
 protected:
  XvfbDisplay display;
  std::string window_id;

  void SetUp() override {
    ASSERT_TRUE(display.start("1024x768x24")) << "Xvfb did not start";

    clear_global_state();
    reset_keyboard();
    platform::queue_clear(mouse_queue);
    ASSERT_TRUE(platform::window_create(W, H, TITLE, window_procedure));
    // With --sync the search waits until the window exists. The anchors keep it to this exact
    // title.
    window_id = shell(std::string("xdotool search --sync --name '^") + TITLE + "$' | head -1");
    ASSERT_FALSE(window_id.empty());
  }

  void TearDown() override {
    platform::window_destroy();
  }

  // Hands the window's messages to its procedure until `done` or the limit.
  static bool pump_until(const std::function<bool()>& done, int limit_ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
      platform::WindowMessage m;
      while (platform::window_poll_message(m)) platform::window_dispatch(m);
      // The condition is tested after the queue is drained and before the clock, so a message
      // handled in the last round still counts. A condition that is never true turns the call into
      // pumping for a fixed time.
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

TEST_F(XWindow, ScreenshotIsTheFrameBufferThroughThePalette) {
  create_frame_buffer(W, H);
  // The pattern runs through colours 0 to 58 in blocks of 5 by 7 pixels, so a shifted or flipped
  // picture does not match. Pixel x 10, y 14 gets 2 + 2 = 4.
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) screen_buffer[x + (H - y) * W] = static_cast<uint8_t>((x / 5 + y / 7) % 59);
  select_font(2);
  set_text_colour(15);
  write_text(2, 3, "Tamrel 0123");
  set_text_colour(7);
  mark_screen_dirty();
  refresh_screen();
  pump_until([] { return false; }, 300);  // mapped and exposed

  std::string shot = make_scratch_dir("x11") + "shot.rgb";
  shell("import -window " + window_id + " -depth 8 rgb:" + shot);
  const std::vector<uint8_t> rgb = read_file_bytes(shot);
  // Raw rgb has no header, just three bytes a pixel, 192000 here. The loop below indexes by that
  // size, so a short file has to stop the test.
  ASSERT_EQ(rgb.size(), static_cast<size_t>(W * H * 3));
  int wrong = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const uint8_t* want = screen_palette[screen_buffer[x + (H - y) * W]];
      const uint8_t* got = &rgb[(y * W + x) * 3];
      if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) wrong++;
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(XWindow, TypedKeysAndClicksArrive) {
  create_frame_buffer(W, H);
  pump_until([] { return false; }, 300);
  // The shell commands block until xdotool is done, so they run in a second thread while this one
  // goes on pumping.
  std::thread user([this] {
    // The pointer in the window gives it the keyboard too.
    shell("xdotool mousemove --window " + window_id + " 50 60 click 1 click 3 click 4 click 5");
    shell("xdotool windowfocus " + window_id);
    shell("xdotool key --delay 30 Up F1 shift+F2 KP_Home Return a alt+x Next");
  });
  std::vector<int32_t> want = {KEY_UP, KEY_F1, KEY_SHIFT_F2, '7', 10, 'a', KEY_ALT_BASE + 'X', KEY_PAGE_DOWN};
  // Adding the ring size before the remainder keeps the count right when the write index has
  // wrapped round to below the read index.
  auto keys_waiting = [] { return (key_ring_wr - key_ring_rd + KEY_RING_SIZE) % KEY_RING_SIZE; };
  bool arrived = pump_until([&] { return keys_waiting() >= static_cast<int>(want.size()); });
  // The join has to come before the assertion below: that may return from the test, and destroying
  // a thread not yet joined ends the program.
  user.join();
  // Pumping a little longer lets surplus keys arrive, which the exact comparison would then show.
  pump_until([] { return false; }, 200);
  ASSERT_TRUE(arrived) << keys_waiting() << " keys";
  std::vector<int32_t> got;
  for (poll_key(); tmv_inkey != 0; poll_key()) got.push_back(tmv_inkey);
  EXPECT_EQ(got, want);

  // The mouse thread's queue got the clicks at the pointer and the wheel.
  std::vector<int32_t> kinds;
  platform::WindowMessage m;
  bool moved_there = false;
  for (;;) {
    {
      // Waiting on an empty queue would hang the test, so emptiness is looked at first, and the
      // lock is released before queue_wait.
      std::lock_guard lock(mouse_queue.mutex);
      if (mouse_queue.messages.empty()) break;
    }
    platform::queue_wait(mouse_queue, m);
    if (m.kind == platform::MSG_MOUSE_MOVE) {
      // How many moves are reported is not fixed, so they are not listed; the last one decides
      // whether the pointer ended at 50, 60.
      moved_there = m.x == 50 && m.y == 60;
      continue;
    }
    // Of a wheel message just the direction is kept: button 4 gives 1000, button 5 gives -1000.
    kinds.push_back(m.kind == platform::MSG_WHEEL ? (m.code > 0 ? 1000 : -1000) : m.kind);
    if (m.kind == platform::MSG_LEFT_DOWN) {
      EXPECT_EQ(m.x * 1000 + m.y, 50060);
    }
  }
  EXPECT_TRUE(moved_there);
  using namespace platform;
  EXPECT_EQ(kinds, (std::vector<int32_t>{MSG_LEFT_DOWN, MSG_LEFT_UP, MSG_RIGHT_DOWN, MSG_RIGHT_UP, 1000, -1000}));
}

}  // namespace
