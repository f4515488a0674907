// The program itself with the synthetic input in the slot of the sound-card
// input, for the tests that run receive modes under an X server of their
// own. It reports on the console how many blocks its input delivered.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/install.h"
#include "app/startup.h"
#include "frame/fatal.h"
#include "frame/threads.h"
#include "graphs/polarization.h"
#include "synthetic_input.h"

namespace {

void synthetic_sound_card() {
  SyntheticSignal signal;
  signal.tones = {{5000, 3000}};
  signal.noise_rms = 20;
  // The receive chain is sized by now: the block fits the mode's input.
  set_synthetic_input(signal, SyntheticPacing::real_time, 16);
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
  run_synthetic_input_thread();
  std::printf("synthetic input stopped after %lld blocks\n", static_cast<long long>(synthetic_blocks_done.load()));
  std::fflush(stdout);
}

}  // namespace

int main() {
  install_program();
  thread_bodies[THREAD_RXAD] = synthetic_sound_card;
  return exit_status_of(WinMain(""));
}
