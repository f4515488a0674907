// The transmitter on the fake wave backend: a microphone whose samples the
// test writes and a TX output that keeps what it played, with the set-up
// and both TX threads run as a mode runs them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "platform/wave_fake.h"
#include "support.h"
#include "tx/tx_buffers.h"
#include "tx/tx_graph.h"
#include "tx/tx_input.h"
#include "tx/tx_menu.h"
#include "tx/tx_output.h"

struct TxRun {
  // The microphone's sample n (one channel, 16-bit).
  std::function<int16_t(int64_t n)> mic;
  int32_t rx_mode = MODE_CW;
  double seconds = 4;
  int32_t rate = 48000;
  int32_t out_channels = 2;
  double level_db = 0;
  int32_t direction = 1;
  // The TX output's own clock runs this fraction fast (slow when negative).
  double out_clock_offset = 0;
  // Set-up changes after the defaults, before the chain is made.
  std::function<void()> adjust;
  // Called while the output plays, with the frames played so far; true
  // ends the run there.
  std::function<bool(size_t frames)> while_playing;
};

// What the TX output played, as I and Q per frame (full scale 1.0), and
// the key states seen while it ran.
struct TxPlayed {
  std::vector<float> i, q;
  bool keyed_seen = false, unkeyed_seen = false;
};

inline TxPlayed run_transmitter(const TxRun& run, const std::string& dir) {
  using namespace platform;
  char here[4096];
  const std::string old_dir = getcwd(here, sizeof here);
  EXPECT_EQ(chdir(dir.c_str()), 0);
  FakeWaveDevice mic;
  mic.name = "mic";
  mic.source = [f = run.mic](char* data, uint32_t bytes, uint64_t offset) {
    auto* s = reinterpret_cast<int16_t*>(data);
    for (uint32_t k = 0; k < bytes / 2; k++) s[k] = f(static_cast<int64_t>(offset / 2 + k));
  };
  FakeWaveDevice out;
  out.name = "tx";
  out.direction = WaveDirection::output;
  out.clock_offset = run.out_clock_offset;
  fake_wave_install({mic, out});
  ui = {};
  ui.tx_ad_speed = ui.tx_da_speed = run.rate;
  ui.tx_ad_channels = 1;
  ui.tx_da_channels = run.out_channels;
  ui.tx_ad_bytes = ui.tx_da_bytes = 2;
  ui.tx_pilot_tone_db = 60;
  ui.max_dma_rate = 500;
  ui.min_dma_rate = 20;
  rx_mode = run.rx_mode;
  tg_par = {};
  set_cwproc_defaults();
  set_ssbproc_defaults();
  cwproc.tone_key = 1;
  tx_setup_active = 1;
  if (run.adjust) run.adjust();
  select_tx_proc_file();
  set_tg_defaults();
  tg_par.level_db = run.level_db;
  tg_par.direction = run.direction;
  save_window_pars(WINPAR_TG);
  if (tx_mode == TXMODE_SPEECH)
    init_txmem_ssb();
  else
    init_txmem_cw();
  tx_output_on = 1;
  thread_bodies[THREAD_TXDA] = run_txda_thread;
  thread_bodies[THREAD_TXAD] = run_txad_thread;
  start_thread(THREAD_TXDA);
  EXPECT_TRUE(eventually([] { return thread_status[THREAD_TXDA] == THRSTAT_RUNNING; }));
  start_thread(THREAD_TXAD);
  TxPlayed played;
  const size_t frame_bytes = 2 * run.out_channels;
  const size_t wanted = static_cast<size_t>(run.seconds * run.rate) * frame_bytes;
  EXPECT_TRUE(eventually(
      [&] {
        (tx_keyed ? played.keyed_seen : played.unkeyed_seen) = true;
        const size_t bytes = fake_wave_played_bytes(0);
        if (run.while_playing && run.while_playing(bytes / frame_bytes)) return true;
        return bytes >= wanted;
      },
      static_cast<int>(run.seconds * 4000 + 10000)));
  stop_thread(THREAD_TXAD);
  stop_thread(THREAD_TXDA);
  close_txad();
  close_txda();
  std::free(txmem_buffer);
  txmem_buffer = nullptr;
  close_event(EVENT_TX_DATA);
  tx_setup_active = 0;
  tx_output_on = 0;
  tx_keyed = 0;
  const std::vector<char> bytes = fake_wave_played(0);
  fake_wave_remove();
  const auto* s = reinterpret_cast<const int16_t*>(bytes.data());
  const size_t frames = bytes.size() / frame_bytes;
  for (size_t f = 0; f < frames; f++) {
    // Two channels: Q first, then I.
    const int16_t* frame = s + f * run.out_channels;
    played.i.push_back((run.out_channels == 2 ? frame[1] : frame[0]) / 31783.99f);
    played.q.push_back(run.out_channels == 2 ? frame[0] / 31783.99f : 0.0f);
  }
  EXPECT_EQ(chdir(old_dir.c_str()), 0);
  return played;
}
