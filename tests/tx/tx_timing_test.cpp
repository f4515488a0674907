// The TX timing lines: their fields, sums and the figures taken from the
// rings.
#include "tx/tx_timing.h"

#include <gtest/gtest.h>

#include <vector>

#include "frame/screen_support.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "tx/speech.h"
#include "tx/tx_buffers.h"
#include "tx/tx_output.h"

namespace {

// The text of the timing lines is checked first from records filled by hand, which needs no
// running transmitter. The later tests set the ring's globals, ui and the resampling ratio
// themselves, and check the measured figures and the screen line on which the text lands.
TEST(TxTiming, KeyedLineFieldsAndTotal) {
  struct Case {
    KeyedTiming t;
    const char* line;
  };
  // The stages of 1 to 5 ms add up to 0.01500; MIN and the bracketed figure are not part of the
  // total. In the second row the 9 must vanish from both text and sum, leaving 0.002 + 0.001.
  const std::vector<Case> cases = {
      {{true, 0.001, 0.002, 0.003, 0.004, 0.005, 0.0001, 0.02},
       "AD 0.00100 m.timf 0.00200 mic_key 0.00300 txout 0.00400 DA 0.00500 MIN 0.00010 [0.02000] tot 0.01500"},
      // A Portaudio microphone: no AD field, and it adds nothing.
      {{false, 9, 0.002, 0, 0, 0.001, 0, 0}, " m.timf 0.00200 mic_key 0.00000 txout 0.00000 DA 0.00100 MIN 0.00000 "
                                             "[0.00000] tot 0.00300"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_keyed_timing(c.t), c.line);
}

TEST(TxTiming, SpeechLineFieldsAndTotal) {
  struct Case {
    SpeechTiming t;
    const char* line;
  };
  // The eight stages of 1 to 8 ms give 0.036, without the bracketed 0.100. The two ones in the
  // last row would swamp its 0.006 if they were counted.
  const std::vector<Case> cases = {
      {{true, true, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "in 0.000 m.timf 0.000 m.fft 0.000 cl.timf 0.000 cl.fft 0.000 alctimf 0.000 outbuf 0.000 out 0.000 tot 0.000 "
       "[0.000]"},
      {{true, true, 0.001, 0.002, 0.003, 0.004, 0.005, 0.006, 0.007, 0.008, 0.1},
       "in 0.001 m.timf 0.002 m.fft 0.003 cl.timf 0.004 cl.fft 0.005 alctimf 0.006 outbuf 0.007 out 0.008 tot 0.036 "
       "[0.100]"},
      // Portaudio on both sides: no "in", no "outbuf", neither counted.
      {{false, false, 1, 0.002, 0, 0, 0, 0, 1, 0.004, 0},
       " m.timf 0.002 m.fft 0.000 cl.timf 0.000 cl.fft 0.000 alctimf 0.000 out 0.004 tot 0.006 [0.000]"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_speech_timing(c.t), c.line);
}

// The ring holds two floats a frame for one output channel as for two.
TEST(TxTiming, RingFiguresCountTwoFloatsAFrame) {
  std::vector<float> ring(4096);
  tx_out_ring = ring.data();
  tx_out_size = 4096;
  tx_out_mask = 4095;
  tx_out_rd = 100;
  // 960 floats are 480 frames, or 0.01 s at 48000 a second. Dividing by the channel count instead
  // of two would give 0.02 for one channel.
  tx_out_wr = 100 + 960;
  tx_out_blockpos = 0;
  ui = {};
  ui.tx_ad_speed = ui.tx_da_speed = 48000;
  tx_resample_ratio = 1;
  for (int32_t channels : {1, 2}) {
    ui.tx_da_channels = channels;
    EXPECT_DOUBLE_EQ(measure_keyed_timing().txout, 0.01) << channels;
    EXPECT_DOUBLE_EQ(measure_speech_timing().outbuf, 0.01) << channels;
  }
  // The ring belongs to this test's vector, so the global pointer must not outlive it.
  tx_out_ring = nullptr;
  tx_out_size = tx_out_mask = 0;
  tx_out_wr = tx_out_rd = 0;
}

TEST(TxTiming, LineGoesToItsScreenLine) {
  make_test_screen(1200, 400);
  ui = {};
  ui.tx_ad_speed = ui.tx_da_speed = 48000;
  // With this flag the keyed line starts without its AD field; clearing it below brings "in" into
  // the speech line.
  ui.native_alsa = SND_PA_TXAD;
  tx_resample_ratio = 1;
  show_keyed_timing('2');
  EXPECT_TRUE(shows_at(0, 2, " m.timf 0.00000"));
  ui.native_alsa = 0;
  show_speech_timing('1');
  EXPECT_TRUE(shows_at(0, 1, "in 0.000 m.timf 0.000"));
  EXPECT_TRUE(lit_text_lines() == (std::vector<int32_t>{1, 2}));
}

}  // namespace
