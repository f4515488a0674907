// Arbitrary bytes as the parameter file of a receive mode, read as the mode
// start reads it: either par_<mode> or a replay's alternative parameter
// file with its header line, then the checks of the values. The readers
// must neither crash nor read outside the data, and what they accept must
// be written back and read again unchanged.
//
// The first byte chooses the input (bit 0 two RF channels, bit 1 I/Q, bit 2
// 32-bit samples), the file (bit 3: an alternative file with its header
// line; bit 4: of a .wav recording, with the two further flags), whether the
// replay is running out (bit 5: the speed is not compared) and the mode
// (bits 6 and 7).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/mode_parameters.h"
#include "frame/genparm.h"
#include "frame/run_state.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"
#include "io/replay.h"
#include "fuzz_support.h"

namespace {

const char* const alt_file = "par_fuzz_alt";
const char* const written_file = "par_fuzz_written";
const int32_t modes[4] = {MODE_WCW, MODE_HSMS, MODE_SSB, MODE_RADAR};

bool prepare() {
  enter_scratch_dir("tamrel_fuzz_genparm_files");
  return true;
}

void configure(uint8_t choice) {
  set_fuzz_input(choice);
  ui.rx_min_da_speed = 8000;
  ui.rx_max_da_speed = 192000;
  ui.rx_min_da_channels = 1;
  ui.rx_max_da_channels = 2;
  replay_state = (choice & 32) ? REPLAY_RUN_OUT : REPLAY_OPEN;
  rx_mode = modes[choice >> 6];
}

bool same_header(const AltParfileHeader& a, const AltParfileHeader& b) {
  return a.mode == b.mode && a.repeat == b.repeat && a.wav_iq == b.wav_iq && a.wav_invert == b.wav_invert &&
         a.freq_ppb == b.freq_ppb && a.rate_ppb == b.rate_ppb;
}

// Reads the file as the mode start does: the reason of a fault, or "".
std::string read_file(const char* path, bool with_header, bool wav, AltParfileHeader& header,
                      GenparmRecord& record, bool& header_valid) {
  ParText text;
  header_valid = false;
  if (load_par_text(path, text, 1081) != 0) return "unread";
  const char* keys = text.data.get();
  if (with_header) {
    int32_t start = parse_alt_parfile_header(text.data.get(), text.size, wav, header);
    if (start < 0) return "bad header";
    if (start > text.size) __builtin_trap();
    header_valid = true;
    keys += start;
  }
  return parse_genparm_text(keys, record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool prepared = prepare();
  (void)prepared;
  if (size == 0) return 0;
  configure(data[0]);
  const bool with_header = data[0] & 8;
  const bool wav = data[0] & 16;
  const char* path = with_header ? alt_file : mode_par_file_names[rx_mode];
  if (!write_input_file(path, data + 1, size - 1)) return 0;

  AltParfileHeader header{};
  GenparmRecord record{};
  bool header_valid;
  std::string reason = read_file(path, with_header, wav, header, record, header_valid);
  if (header_valid) {
    if (header.mode < 0 || header.mode >= MODE_COUNT || (header.repeat | header.wav_iq | header.wav_invert) > 1)
      __builtin_trap();
    rx_mode = header.mode;
  }
  if (!reason.empty()) return 0;
  genparm_fault(record);

  // What was accepted comes back unchanged from the file written of it.
  if (!write_genparm_file(written_file, record, with_header ? &header : nullptr, wav)) return 0;
  AltParfileHeader header_again{};
  GenparmRecord record_again{};
  bool valid_again;
  std::string reason_again = read_file(written_file, with_header, wav, header_again, record_again, valid_again);
  if (!reason_again.empty() || record_again != record || (with_header && !same_header(header, header_again)))
    __builtin_trap();
  return 0;
}
