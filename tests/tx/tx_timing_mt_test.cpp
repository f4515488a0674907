// The timing lines while the transmitter runs with the timing display on:
// keyed on screen line 0, speech on line 1 once its output runs.
#include <gtest/gtest.h>

#include <cmath>

#include "frame/screen_support.h"
#include "support.h"
#include "tx_fixture.h"
#include "wideband/buffer_status.h"

namespace {

TEST(TxTimingLines, ShownWhileTheTransmitterRuns) {
  struct Case {
    int32_t mode;
    int32_t line;
    const char* begins;
  };
  const Case cases[] = {{MODE_CW, 0, "AD "}, {MODE_SSB, 1, "in "}};
  for (const Case& c : cases) {
    make_test_screen(1600, 400);
    delay_box_on = 1;
    TxRun run;
    run.rx_mode = c.mode;
    run.seconds = 1.5;
    run.mic = [](int64_t n) { return static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * n / 48000.0)); };
    run_transmitter(run, make_test_scratch_dir());
    delay_box_on = 0;
    EXPECT_TRUE(shows_at(0, c.line, c.begins)) << c.mode;
    EXPECT_TRUE(text_line(frame_buffer_picture(), c.line).find(" tot ") != std::string::npos) << c.mode;
  }
}

}  // namespace
