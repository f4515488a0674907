// Arbitrary bytes as a whole replay list, from which an entry is taken as
// the main menu takes it: the first, or the one chosen on the selection
// screen. The reader must neither crash nor read outside the list, and
// what it gives must be a path and an alternative parameter file name as
// a list line may hold them.
//
// The first byte chooses the list's name (bit 0: "adfile.txt" instead of
// "adfile"), whether the selection screen is shown (bit 1) and the number
// typed there (the other bits).
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "frame/par_files.h"
#include "frame/run_state.h"
#include "io/replay.h"
#include "fuzz_support.h"

namespace {

bool prepare() {
  enter_scratch_dir("tamrel_fuzz_replay_lists");
  make_fuzz_screen();
  return true;
}

bool holds_word_end(const char* text, size_t length) {
  for (size_t i = 0; i < length; i++)
    if (text[i] == ' ' || text[i] == '\r' || text[i] == '\n' || text[i] == 0) return true;
  return false;
}

// A call that finds no .wav list forgets the entry chosen on a list before,
// as the main menu's next choice of a recording does.
void forget_chosen_entry() {
  replay_is_wav = 1;
  run_with_keys("", [] { open_replay_file(0); });
  replay_is_wav = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool prepared = prepare();
  (void)prepared;
  if (size == 0) return 0;
  std::filesystem::remove("adfile");
  std::filesystem::remove("adfile.txt");
  if (!write_input_file((data[0] & 1) ? "adfile.txt" : "adfile", data + 1, size - 1)) return 0;
  forget_chosen_entry();
  const int32_t selection = (data[0] & 2) ? 1 : 0;
  char line[REPLAY_LINE_BYTES + 1];
  const char* path = nullptr;
  run_with_keys(std::to_string(data[0] >> 2) + "\n",
                [&] { path = choose_replay_entry("adfile", 314, selection, line); });
  if (path == nullptr) return 0;
  const size_t length = std::strlen(path);
  if (path < line || path + length > line + REPLAY_LINE_BYTES || length > REPLAY_PATH_CHARS ||
      holds_word_end(path, length))
    __builtin_trap();
  if (alt_parfile_name.size() > ALT_PARFILE_CHARS ||
      holds_word_end(alt_parfile_name.data(), alt_parfile_name.size()))
    __builtin_trap();
  return 0;
}
