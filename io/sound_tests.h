// The sound test threads: a chosen device is proven by running it, with no
// processing chain, while the set-up screens wait for a few rounds.
#pragma once

#include <atomic>
#include <cstdint>

enum SoundTest : int32_t {
  SOUND_TEST_RX_INPUT = 0,
  SOUND_TEST_RX_OUTPUT = 1,
  SOUND_TEST_TX_OUTPUT = 2,
};
// 2 run, -1 stop.
extern std::atomic<int32_t> sound_test_command[3];
// -1 not started, then the rounds made.
extern std::atomic<int32_t> sound_test_status[3];

// Tests set this to make that many of the next private rings of the tests
// fail to allocate.
extern std::atomic<int32_t> sound_test_ring_failures;

// 1 when the test runs, 0 after its message has been shown.
int start_sound_test_thread(int32_t* line, int32_t index);
// Returns once the test's thread has ended.
void stop_sound_test_thread(int32_t index);
// The microphone rate, asked from `*line` + 1 on.
int32_t ask_mic_speed(int32_t* line, int32_t lowest, int32_t highest);
