// The A/D test screen.
#pragma once

#include <atomic>
#include <cstdint>

void show_adtest_screen();

// Shared with the oscilloscope test screen: 1 while the picture is held, and
// the display bits (oscilloscope: bit 0 logarithmic, bit 1 lines, bit 2 the
// last picture drawn as lines; A/D test: bit 0 lines).
extern std::atomic<int32_t> test_screen_paused;
extern std::atomic<int32_t> test_screen_flags;
// The trace scale, the RF channel shown (0 or 1) and a count of the keys
// typed, at whose change the screen redraws its texts.
extern std::atomic<double> adtest_scale;
extern std::atomic<int32_t> adtest_channel;
extern std::atomic<int32_t> adtest_key_count;
