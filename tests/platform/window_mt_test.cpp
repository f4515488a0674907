// Posting to the window's main thread and to a thread's message queue: the
// waiter wakes for each message, in order, and a quit ends its loop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/window.h"
#include "support.h"

namespace {

using platform::WindowMessage;

WindowMessage user_message(int32_t code) {
  WindowMessage m;
  m.kind = platform::MSG_USER;
  m.code = code;
  return m;
}

// The main thread's loop as start-up runs it, collecting the posted codes.
std::vector<int32_t> run_loop() {
  std::vector<int32_t> codes;
  WindowMessage m;
  while (platform::window_wait_message(m))
    if (m.kind == platform::MSG_USER) codes.push_back(m.code);
  return codes;
}

void post_from_a_thread() {
  std::thread poster([] {
    for (int32_t code : {10, 11, 12, 13, 98}) platform::window_post_message(user_message(code));
    platform::window_post_quit();
  });
  EXPECT_EQ(run_loop(), (std::vector<int32_t>{10, 11, 12, 13, 98}));
  poster.join();
}

TEST(WindowMessages, PostedMessagesReachTheMainThreadsLoop) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  int32_t w = 0, h = 0;
  EXPECT_TRUE(platform::desktop_size(w, h));
  EXPECT_GT(w, 0);
  ASSERT_TRUE(platform::window_create(200, 100, "messages", nullptr));
  EXPECT_TRUE(platform::window_on_main_thread());
  std::thread other([] { EXPECT_FALSE(platform::window_on_main_thread()); });
  other.join();
  post_from_a_thread();
  platform::window_destroy();
  EXPECT_FALSE(platform::window_exists());
  // Without a window the same loop runs on the posted messages alone.
  post_from_a_thread();
}

TEST(WindowMessages, AnotherThreadsQueue) {
  platform::MessageQueue queue;
  std::vector<int32_t> codes;
  std::thread reader([&] {
    WindowMessage m;
    while (platform::queue_wait(queue, m)) codes.push_back(m.code);
  });
  for (int32_t code = 1; code <= 5; code++) platform::queue_post(queue, user_message(code));
  WindowMessage quit;
  quit.kind = platform::MSG_QUIT;
  platform::queue_post(queue, quit);
  reader.join();
  EXPECT_EQ(codes, (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

}  // namespace
