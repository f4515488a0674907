// The transmitter's per-sample work: the keyer and the tone-key detector at
// a microphone and output rate of 192 kHz, and the speech processor (stages
// 1 to 10) at 48 and 96 kHz. The counters are real-time factors: processor
// time over signal time (below 1: faster than real time).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "frame/events.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "platform/wave_fake.h"
#include "tx/speech.h"
#include "tx/tx_buffers.h"
#include "tx/tx_graph.h"
#include "tx/tx_menu.h"
#include "tx/tx_output.h"

namespace {

// Microphone and output rate of the keyer and detector runs, and the divisor that turns their
// sample counts into seconds of signal.
constexpr int32_t KEYED_RATE = 192000;

// Clears the whole of ui, so a caller's own ui fields must be set after this call. It also selects
// CW mode, which BM_SpeechChain then overrides.
void keyed_ui(int32_t rate) {
  ui = {};
  ui.tx_ad_speed = ui.tx_da_speed = rate;
  ui.tx_ad_channels = 1;
  ui.tx_da_channels = 2;
  ui.tx_ad_bytes = ui.tx_da_bytes = 2;
  rx_mode = MODE_CW;
  set_cwproc_defaults();
  cwproc.tone_key = 1;
}

// A key that goes down and up every 2048 tone levels.
void BM_Keyer(benchmark::State& state) {
  keyed_ui(KEYED_RATE);
  std::vector<float> rise(static_cast<size_t>(0.22 * KEYED_RATE)), tones(1 << 16), ring(1 << 16);
  std::vector<int16_t> device(1 << 16), mic(1 << 12);
  rise_table_size = static_cast<int32_t>(rise.size());
  rise_table = rise.data();
  tone_step = 32;
  tone_ring_size = static_cast<int32_t>(tones.size());
  tone_ring = tones.data();
  // 2048 levels of 0, then 2048 of 20, and so on: the 65536 levels hold 16 key-downs.
  for (size_t k = 0; k < tones.size(); k++) tones[k] = (k / 2048) % 2 ? 20.0f : 0.0f;
  tx_out_size = static_cast<int32_t>(ring.size());
  // Masking stands in for a modulo only because the ring length, 65536, is a power of two.
  tx_out_mask = tx_out_size - 1;
  tx_out_ring = ring.data();
  tx_out16 = device.data();
  txout_fftsize = 512;
  snd[TXDA] = {};
  snd[TXDA].block_frames = 512;
  snd[TXDA].tot_frames = 1 << 20;
  mic_raw = mic.data();
  mic_raw_size = static_cast<int32_t>(mic.size());
  tx_resample_ratio = 1;
  reset_rate_control();
  tx_delay_blocks = 1000;
  tx_mixer_step = {std::cos(0.05), std::sin(0.05)};
  tx_output_gain = 1;
  tx_output_on = 1;
  build_rise_table();
  int64_t frames = 0;
  for (auto _ : state) {
    // Rewinding offers the same levels again in each iteration. The write index stops at the last
    // place, because wrapped to 0 it would equal the read index.
    tone_ring_rd = 0;
    tone_ring_wr = tone_ring_size - 1;
    const int32_t before = tx_out_wr;
    run_keyer();
    // 32 frames for each of 65534 levels: 2097088 frames, about 10.9 s of signal per iteration.
    frames += tone_step * (tone_ring_size - 2);
    benchmark::DoNotOptimize(ring[before]);
  }
  // kIsRate divides the signal seconds by the measured time and kInvert turns the quotient over,
  // which leaves time per second of signal.
  state.counters["real_time_factor"] =
      benchmark::Counter(static_cast<double>(frames) / KEYED_RATE, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  tx_output_on = 0;
}
BENCHMARK(BM_Keyer)->Unit(benchmark::kMillisecond);

void BM_ToneDetector(benchmark::State& state) {
  keyed_ui(KEYED_RATE);
  create_event(EVENT_TX_DATA);
  std::vector<int16_t> mic(1 << 16);
  // A steady tone of 0.4 radians per sample, about 12.2 kHz at this rate.
  for (size_t n = 0; n < mic.size(); n++) mic[n] = static_cast<int16_t>(20000 * std::sin(0.4 * n));
  std::vector<float> tones(1 << 12);
  mic_raw = mic.data();
  mic_raw_size = static_cast<int32_t>(mic.size());
  tone_ring = tones.data();
  tone_ring_size = static_cast<int32_t>(tones.size());
  tone_step = 32;
  txad_format = 0;
  int64_t samples = 0;
  for (auto _ : state) {
    mic_raw_rd = 0;
    // One tone step short of the full ring: 65504 samples, or 2047 steps, which fit in the 4096
    // places of the tone ring.
    mic_raw_wr = mic_raw_size - tone_step;
    detect_tone_key();
    samples += mic_raw_size - tone_step;
  }
  state.counters["real_time_factor"] =
      benchmark::Counter(static_cast<double>(samples) / KEYED_RATE, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  close_event(EVENT_TX_DATA);
}
BENCHMARK(BM_ToneDetector)->Unit(benchmark::kMillisecond);

// Speech-like sound: harmonics of 140 Hz under two formants.
int16_t voice(int64_t n, int32_t rate) {
  const double t = static_cast<double>(n) / rate;
  double v = 0;
  // 24 harmonics, the last at 3360 Hz.
  for (int32_t h = 1; h * 140 < 3400; h++) {
    const double f = h * 140.0;
    // Each formant is a resonance curve: weight 1 at 700 Hz and 0.5 at 1800 Hz, halved 150 and 250
    // Hz away. The phase growing with h * h keeps the harmonics from all peaking at the same
    // instant.
    v += (1 / (1 + std::pow((f - 700) / 150, 2)) + 0.5 / (1 + std::pow((f - 1800) / 250, 2))) *
         std::cos(2 * M_PI * f * t + 0.3 * h * h);
  }
  return static_cast<int16_t>(6000 * v);
}

// The chain set up on devices that are never started: the stages run on
// this thread, block by block, and the output ring is taken as written.
void BM_SpeechChain(benchmark::State& state) {
  const int32_t rate = static_cast<int32_t>(state.range(0));
  platform::FakeWaveDevice mic, out;
  mic.name = "mic";
  out.name = "tx";
  out.direction = platform::WaveDirection::output;
  platform::fake_wave_install({mic, out});
  // Must come before the other ui fields and the SSB mode below, which it would otherwise wipe
  // out.
  keyed_ui(rate);
  ui.max_dma_rate = 500;
  ui.min_dma_rate = 20;
  rx_mode = MODE_SSB;
  set_ssbproc_defaults();
  ssbproc.mic_gain = 40;
  tg_par.spproc_no = 0;
  tx_setup_active = 1;
  set_tg_defaults();
  save_window_pars(WINPAR_TG);
  init_txmem_ssb();
  ui.native_alsa |= SND_PA_TXDA;  // the ring is read by nobody: no device writes
  tx_output_on = 1;
  int64_t at = 0, samples = 0;
  // Read after init_txmem_ssb, as are the ring pointer and mic_hop, so that they describe the ring
  // in use.
  const int32_t mask = mic_raw_size - 1;
  auto* raw = static_cast<int16_t*>(mic_raw);
  for (auto _ : state) {
    // The voice is computed inside the timed loop, so its cost is part of the figure.
    for (int32_t k = 0; k < mic_hop; k++, at++) raw[(mic_raw_wr + k) & mask] = voice(at, rate);
    mic_raw_wr = (mic_raw_wr + mic_hop) & mask;
    // The first passes only fill the ring until 2 * micsize values wait. From then on each pass
    // adds one hop and takes one. Passes that stop here add nothing to `samples`.
    if (((mic_raw_wr - mic_raw_rd) & mask) < 2 * micsize) continue;
    transform_mic_block();
    mic_raw_rd = (mic_raw_rd + mic_hop) & mask;
    process_speech_block();
    // Declares all output read, so the next block finds the ring empty.
    tx_out_rd = tx_out_wr.load();
    samples += mic_hop;
  }
  state.counters["real_time_factor"] =
      benchmark::Counter(static_cast<double>(samples) / rate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  ui.native_alsa &= ~SND_PA_TXDA;
  tx_output_on = 0;
  close_txda();
  close_txad();
  std::free(txmem_buffer);
  // Cleared so that the next rate's run does not find a pointer to freed memory.
  txmem_buffer = nullptr;
  close_event(EVENT_TX_DATA);
  tx_setup_active = 0;
  // Last, after both close calls have finished with the fake devices.
  platform::fake_wave_remove();
}
BENCHMARK(BM_SpeechChain)->Arg(48000)->Arg(96000)->Unit(benchmark::kMicrosecond);

}  // namespace
