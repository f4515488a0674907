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
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "synthetic_input.h"

namespace {

void synthetic_sound_card() {
  SyntheticSignal signal;
  signal.tones = {{5000, 3000}};
  signal.noise_rms = 20;
  // TAMREL_SYNTHETIC_STEP_DB: the tone's level steps by that much every
  // two seconds.
  int32_t loop_blocks = 16;
  if (const char* step = std::getenv("TAMREL_SYNTHETIC_STEP_DB")) {
    signal.step_db = std::atof(step);
    const double blocks = 4.0 * ui.rx_ad_speed / std::max(1, snd[RXAD].block_frames);
    loop_blocks = 2 * static_cast<int32_t>(std::ceil(blocks / 2));
  }
  // The receive chain is sized by now: the block fits the mode's input.
  set_synthetic_input(signal, SyntheticPacing::real_time, loop_blocks);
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
