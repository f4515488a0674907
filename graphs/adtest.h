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

// Which samples of a frame the traces show: 8 x channel, + 4 with two RF
// channels, + 2 for I/Q input, + 1 for 16-bit samples.
int32_t adtest_pixmode(int32_t channel, int32_t rf_channels, bool iq, bool dword);

// The samples of one frame for a pixmode: the raw values (for the extremes)
// and the trace values (16-bit as read, 32-bit divided by 65536). Returns
// the number of traces, 1 or 2; a pixmode that shows nothing gives one
// trace of 0.
struct AdtestFrame {
  int32_t raw[2];
  float trace[2];
};
int32_t read_adtest_frame(const uint8_t* frame, int32_t pixmode, AdtestFrame& out);

// The row of a trace value around centre y0 with half height hh.
int32_t adtest_trace_row(float value, double scale, int32_t y0, int32_t hh);
