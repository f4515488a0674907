// Arbitrary bytes as a whole raw recording, read as a replay reads it: the
// header, the check of the calibration blocks it announces, and then the
// blocks themselves into the receive chain of the input the header
// describes. The readers must neither crash nor ask for memory beyond what
// the bytes can justify.
#include <cstdint>
#include <cstdio>

#include "frame/ui_params.h"
#include "io/raw_recording.h"
#include "io/replay.h"
#include "wideband/calibration_files.h"
#include "fuzz_fft1.h"
#include "fuzz_support.h"

static bool prepare() {
  enter_scratch_dir("tamrel_fuzz_raw_recordings");
  make_fuzz_screen();
  watch_allocations();
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool prepared = prepare();
  (void)prepared;
  if (!write_input_file("recording.raw", data, size)) return 0;
  ui = UiParams{};
  fuzz_allocation_limit = FUZZ_FFT1_SLACK + FUZZ_FFT1_BYTES_FACTOR * size;
  run_with_keys("", [] {
    if (open_raw_file("recording.raw") != 0) return;
    use_fuzz_fft1();
    long calibration_start = std::ftell(replay_file);
    check_raw_calibration();
    if (calibration_start >= 0 && std::fseek(replay_file, calibration_start, SEEK_SET) == 0) {
      fuzz_allocations_watched = true;
      load_filter_corr();
      load_iq_corr();
      fuzz_allocations_watched = false;
    }
  });
  close_replay_file();
  replay_state = REPLAY_LIVE;
  return 0;
}
