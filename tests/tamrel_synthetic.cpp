// The program itself with the synthetic input in the slot of the sound-card
// input, for the tests that run receive modes under an X server of their
// own. It reports on the console how many blocks its input delivered.
// TAMREL_SYNTHETIC_STALL_AFTER=n stalls the input after n blocks.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/install.h"
#include "app/startup.h"
#include "drivers/orvel.h"
#include "frame/fatal.h"
#include "frame/run_state.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/polarization.h"
#include "io/sound_streams.h"
#include "synthetic_input.h"

namespace {

// The signal: a tone at 5 kHz in noise, unless the environment gives
// TAMREL_SYNTHETIC_TONES ("hz:amplitude,..."), TAMREL_SYNTHETIC_NOISE (rms),
// TAMREL_SYNTHETIC_KEYING ("period:on:ramp" in frames),
// TAMREL_SYNTHETIC_LOOP (blocks), TAMREL_SYNTHETIC_STEP_DB (a level step) and
// TAMREL_SYNTHETIC_PULSES ("amplitude:period" in frames).
SyntheticSignal signal_of_environment(int32_t& loop_blocks) {
  SyntheticSignal signal;
  signal.tones = {{5000, 3000}};
  signal.noise_rms = 20;
  loop_blocks = 16;
  if (const char* tones = std::getenv("TAMREL_SYNTHETIC_TONES")) {
    signal.tones.clear();
    for (const char* at = tones; *at;) {
      char* end = nullptr;
      const double hz = std::strtod(at, &end);
      const double amplitude = *end == ':' ? std::strtod(end + 1, &end) : 0;
      signal.tones.push_back({hz, amplitude});
      at = *end == ',' ? end + 1 : end + std::strlen(end);
    }
  }
  if (const char* noise = std::getenv("TAMREL_SYNTHETIC_NOISE")) signal.noise_rms = std::atof(noise);
  if (const char* keying = std::getenv("TAMREL_SYNTHETIC_KEYING")) {
    SyntheticTone key;
    std::sscanf(keying, "%d:%d:%d", &key.key_period, &key.key_on, &key.key_ramp);
    for (SyntheticTone& tone : signal.tones) {
      tone.key_period = key.key_period;
      tone.key_on = key.key_on;
      tone.key_ramp = key.key_ramp;
    }
  }
  if (const char* pulses = std::getenv("TAMREL_SYNTHETIC_PULSES"))
    std::sscanf(pulses, "%lf:%d", &signal.pulse_amplitude, &signal.pulse_period);
  if (const char* loop = std::getenv("TAMREL_SYNTHETIC_LOOP")) loop_blocks = std::max(1, std::atoi(loop));
  // The tones' level steps by that much every two seconds.
  if (const char* step = std::getenv("TAMREL_SYNTHETIC_STEP_DB")) {
    signal.step_db = std::atof(step);
    const double blocks = 4.0 * ui.rx_ad_speed / std::max(1, snd[RXAD].block_frames);
    loop_blocks = 2 * static_cast<int32_t>(std::ceil(blocks / 2));
  }
  return signal;
}

void synthetic_sound_card() {
  int32_t loop_blocks = 16;
  const SyntheticSignal signal = signal_of_environment(loop_blocks);
  // The receive chain is sized by now: the block fits the mode's input.
  set_synthetic_input(signal, SyntheticPacing::real_time, loop_blocks);
  // Open and running, as the sound-card input says once its device runs.
  mode_exit_code = 0;
  // With TAMREL_SYNTHETIC_POLARIZATION the running polarization is the
  // signal's: channel 2 = g e^(j phase) x channel 1 in the input, which
  // the second FFT's bins hold conjugated.
  if (std::getenv("TAMREL_SYNTHETIC_POLARIZATION") != nullptr) {
    const float c1 = static_cast<float>(1 / std::hypot(1.0, signal.channel2_gain));
    const float g = static_cast<float>(signal.channel2_gain);
    const float phase = -static_cast<float>(signal.channel2_phase);
    set_current_polarization({c1, c1 * g * std::cos(phase), c1 * g * std::sin(phase)});
    const Polarization p = current_polarization();
    std::printf("polarization %.3f %.3f %.3f\n", p.c1, p.c2, p.c3);
  }
  std::printf("synthetic input started\n");
  std::fflush(stdout);
  if (const char* stall = std::getenv("TAMREL_SYNTHETIC_STALL_AFTER")) synthetic_stall_after = std::atoll(stall);
  // The Orvel units' transfer thread runs beside the input, as beside the
  // sound card's.
  const bool hwar = orvel_port_ready != 0;
  if (hwar) start_thread(THREAD_HWAR);
  run_synthetic_input_thread();
  if (hwar) stop_thread(THREAD_HWAR);
  std::printf("synthetic input stopped after %lld blocks\n", static_cast<long long>(synthetic_blocks_done.load()));
  std::fflush(stdout);
}

}  // namespace

int main() {
  install_program();
  thread_bodies[THREAD_RXAD] = synthetic_sound_card;
  return exit_status_of(WinMain(""));
}
