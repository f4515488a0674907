// The program itself with the synthetic input in the slot of the sound-card
// input, for the tests that run receive modes under an X server of their
// own. It reports on the console how many blocks its input delivered.
// TAMREL_SYNTHETIC_STALL_AFTER=n stalls the input after n blocks.
#include <cstdio>
#include <cstdlib>

#include "app/install.h"
#include "app/startup.h"
#include "frame/fatal.h"
#include "frame/threads.h"
#include "synthetic_input.h"

namespace {

void synthetic_sound_card() {
  SyntheticSignal signal;
  signal.tones = {{5000, 3000}};
  signal.noise_rms = 20;
  // The receive chain is sized by now: the block fits the mode's input.
  set_synthetic_input(signal, SyntheticPacing::real_time, 16);
  std::printf("synthetic input started\n");
  std::fflush(stdout);
  if (const char* stall = std::getenv("TAMREL_SYNTHETIC_STALL_AFTER")) synthetic_stall_after = std::atoll(stall);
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
