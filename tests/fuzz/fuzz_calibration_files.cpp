// Arbitrary bytes as the calibration files of a mode and as the calibration
// blocks of a replayed recording: the readers must neither crash nor ask for
// memory beyond what the bytes can justify.
//
// The first byte chooses the input (bit 0 two RF channels, bit 1 I/Q, bit 2
// 32-bit samples), the source (bit 3: a recording instead of the files) and
// whether the words that must match the input are made to match (bit 4), so
// that the sizes and the data behind a usable header get explored.
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "frame/ui_params.h"
#include "io/replay.h"
#include "wideband/calibration_files.h"
#include "fuzz_fft1.h"
#include "fuzz_support.h"

namespace {

bool prepare() {
  enter_scratch_dir("tamrel_fuzz_calibration_files");
  watch_allocations();
  return true;
}

void configure(uint8_t choice) {
  set_fuzz_input(choice);
  use_fuzz_fft1();
}

void put_word(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; i++) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The words of a header that the readers compare with the input.
void make_header_match(std::vector<uint8_t>& bytes, bool iq_block) {
  if (bytes.size() < 40) return;
  if (iq_block) {
    put_word(bytes, 4, static_cast<uint32_t>(ui.rx_input_mode & IQ_DATA));
    put_word(bytes, 8, static_cast<uint32_t>(ui.rx_ad_speed));
    put_word(bytes, 12, static_cast<uint32_t>(ui.rx_rf_channels));
    put_word(bytes, 16, IQCORR_MAGIC);
  } else {
    put_word(bytes, 8, static_cast<uint32_t>(rx_mode));
    put_word(bytes, 12, static_cast<uint32_t>(ui.rx_input_mode));
    put_word(bytes, 20, static_cast<uint32_t>(ui.rx_ad_speed));
    put_word(bytes, 24, static_cast<uint32_t>(ui.rx_rf_channels));
    put_word(bytes, 32, 0);
    put_word(bytes, 36, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool prepared = prepare();
  (void)prepared;
  if (size == 0) return 0;
  configure(data[0]);
  const bool matching = (data[0] & 16) != 0;
  const size_t length = size - 1;
  fuzz_allocation_limit = FUZZ_FFT1_SLACK + FUZZ_FFT1_BYTES_FACTOR * length;
  std::vector<uint8_t> filter_bytes(data + 1, data + size);
  std::vector<uint8_t> iq_bytes = filter_bytes;
  if (matching) {
    make_header_match(filter_bytes, false);
    make_header_match(iq_bytes, true);
  }
  if (data[0] & 8) {
    // fmemopen refuses an empty buffer; the byte added is never read.
    std::vector<uint8_t> copy = filter_bytes;
    copy.push_back(0);
    replay_file = fmemopen(copy.data(), length == 0 ? 1 : length, "rb");
    if (replay_file == nullptr) return 0;
    replay_state = 2;
    replay_calibration_flags = 3;
    fuzz_allocations_watched = true;
    load_filter_corr();
    load_iq_corr();
    fuzz_allocations_watched = false;
    std::fclose(replay_file);
    replay_file = nullptr;
    replay_state = 0;
  } else {
    const std::pair<const char*, const std::vector<uint8_t>*> files[] = {{"dsp_ssb_corr", &filter_bytes},
                                                                          {"dsp_ssb_iqcorr", &iq_bytes}};
    for (const auto& [name, bytes] : files) {
      std::FILE* file = std::fopen(name, "wb");
      if (file == nullptr) return 0;
      std::fwrite(bytes->data(), 1, bytes->size(), file);
      std::fclose(file);
    }
    fuzz_allocations_watched = true;
    load_filter_corr();
    load_iq_corr();
    fuzz_allocations_watched = false;
  }
  return 0;
}
