/*
 * Holds the receive parameters of the running mode with their file keys, limits and defaults, and
 * reads and writes them as text. A parameter is known by its index, which is the same in the
 * record, the key list and the tables. A replay parameter file puts one header line before the
 * parameters: its parser returns the offset at which the parameter text starts, and the writer
 * produces the header and parameters in that same order. A separate step fits the output mode to
 * the channel limits of the sound device.
 */
#include "frame/genparm.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cmath>
#include <cstring>

#include "frame/ui_params.h"

GenparmRecord genparm;

// The order is that of the record and of the lines in the file. The last two keys, "A/D speed" and
// "Check", have file lines but no entries in the limit and default tables.
const char* const genparm_keys[GENPARM_COUNT] = {
    "First FFT bandwidth (Hz)",
    "First FFT window (power of sin)",
    "First forward FFT version",
    "First FFT no of b threads",
    "First FFT storage time (s)",
    "First FFT amplitude",
    "Main waterfall saturate limit",
    "Enable correlation spectrum",
    "Enable second FFT",
    "First backward FFT version",
    "Sellim maxlevel",
    "First backward FFT att. N",
    "Second FFT bandwidth factor in powers of 2",
    "Second FFT window (power of sin)",
    "Second forward FFT version",
    "Second forward FFT att. N",
    "Second FFT storage time (s)",
    "Enable AFC/SPUR/DECODE",
    "AFC lock range Hz",
    "AFC max drift Hz/minute",
    "Enable Morse decoding",
    "Max no of spurs to cancel",
    "Spur timeconstant (0.1sec)",
    "First mixer bandwidth reduction in powers of 2",
    "First mixer no of channels",
    "Third FFT window (power of sin)",
    "Baseband storage time (s)",
    "Output delay margin (ms)",
    "Output sampling speed (Hz)",
    "Default output mode",
    "Audio expander exponent",
    "Baseband waterfall saturate limit",
    "No of averages in meter.txt",
    "A/D speed",
    "Check",
};

const int32_t genparm_min[GENPARM_TUNABLES] = {
    0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 200, 2, 0, 0, 0, 2, 0,
    0, 0, 0, 0, 0, 1, 0, 1, 1, 2, 0, 5000, 0, 0, 0, 0,
};

// Read by column together with the minimum and default tables: index 28, the output sampling
// speed, may be 5000 to 1000000 and starts at 48000.
const int32_t genparm_max[GENPARM_TUNABLES] = {
    12000, 9, 8, 6, 2000, 1000000, 99, 1, 1, 4, 1000000, 99, 10, 4, 4, 16, 2000,
    2, 800, 5000, 1, 1000000, 200, 12, 8, 9, 2000, 10000, 1000000, 200, 9, 99, 9,
};

// One row a mode, and within a row the same order as the keys.
const int32_t genparm_defaults[MODE_COUNT][GENPARM_TUNABLES] = {
    {25, 2, 0, 0, 4, 2000, 0, 0, 0, 0, 12000, 6, 2, 2, 0, 8, 20, 1, 150, 100, 0, 0, 5, 6, 1, 2, 20, 200, 48000, 1, 3, 0, 0},
    {100, 2, 0, 0, 1, 2000, 0, 0, 0, 0, 12000, 6, 2, 2, 0, 7, 5, 0, 150, 100, 0, 0, 5, 4, 1, 2, 5, 100, 48000, 1, 3, 0, 0},
    {300, 2, 0, 0, 1, 2000, 0, 0, 0, 0, 12000, 6, 2, 2, 0, 7, 5, 0, 150, 100, 0, 0, 5, 4, 1, 2, 5, 100, 48000, 1, 3, 0, 0},
    {100, 2, 0, 0, 1, 2000, 0, 0, 0, 0, 12000, 6, 2, 2, 0, 7, 5, 0, 0, 100, 0, 0, 5, 4, 1, 2, 2, 100, 48000, 1, 3, 0, 0},
    {100, 2, 0, 0, 1, 2000, 0, 0, 0, 0, 12000, 6, 2, 2, 0, 7, 5, 0, 0, 100, 0, 0, 5, 2, 1, 2, 2, 200, 48000, 1, 3, 0, 0},
    {50, 2, 0, 0, 8, 2000, 0, 0, 0, 0, 12000, 6, 0, 2, 0, 7, 5, 0, 350, 40, 0, 0, 5, 2, 1, 2, 2, 200, 48000, 1, 3, 0, 0},
    {25, 2, 0, 0, 1, 2000, 0, 0, 0, 0, 12000, 6, 2, 2, 0, 7, 5, 0, 150, 100, 0, 0, 5, 5, 1, 2, 2, 500, 48000, 1, 3, 0, 0},
    {50, 2, 0, 0, 1, 2000, 0, 0, 0, 0, 12000, 6, 2, 2, 0, 7, 5, 0, 0, 100, 0, 0, 5, 4, 1, 2, 2, 500, 48000, 1, 3, 0, 0},
    {83, 2, 0, 0, 1, 2000, 0, 0, 0, 0, 12000, 6, 2, 2, 0, 7, 5, 0, 0, 100, 0, 0, 5, 4, 1, 2, 2, 500, 48000, 1, 3, 0, 0},
    {85, 2, 0, 0, 1, 2000, 0, 0, 0, 0, 12000, 6, 2, 2, 0, 7, 5, 0, 0, 100, 0, 0, 5, 4, 1, 2, 2, 500, 48000, 1, 3, 0, 0},
    {200, 2, 0, 0, 4, 2000, 0, 0, 0, 0, 12000, 6, 2, 2, 0, 8, 5, 0, 0, 100, 0, 0, 5, 4, 1, 2, 2, 500, 48000, 1, 3, 0, 0},
};


std::string format_reason(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  // Longer reasons are cut at 255 characters.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string parse_genparm_text(const char* data, GenparmRecord& record, ParFault* fault) {
  ParText text;
  text.size = static_cast<int32_t>(std::strlen(data));
  // The scanner gets its own copy with the closing zero, so the caller's text is left alone.
  text.data.reset(new char[text.size + 1]);
  std::memcpy(text.data.get(), data, text.size + 1);
  for (int i = 0; i < GENPARM_COUNT; i++) {
    // Values go straight into the caller's record, so after a fault the entries before it have
    // already been replaced. The limits are not checked here.
    ParFault found = scan_int_line(text, genparm_keys[i], record[i]);
    if (found.kind != ParFaultKind::none) {
      // The kind is tested before `found` is moved away. A file that stops early and a key without
      // a value give the same message.
      const bool ended = found.kind == ParFaultKind::ended || found.kind == ParFaultKind::no_value;
      if (fault) *fault = std::move(found);
      return ended ? "Premature end of file" : format_reason("Error: %s  ", genparm_keys[i]);
    }
    // The rest of the line is skipped; a last line without its newline is
    // still whole.
    find_line_end(text);
  }
  return "";
}

namespace {

// The corrections of the header line from its "[" at `p` to the line's
// `end`: at most two whole numbers before the "]", each within what the
// replay questions accept; "" or the fault.
std::string read_corrections(const char* p, const char* end, AltParfileHeader& header) {
  int32_t* const fields[2] = {&header.freq_ppb, &header.rate_ppb};
  const char* const names[2] = {"centre frequency", "sampling rate"};
  p++;
  for (int i = 0;; i++) {
    while (p < end && (*p == ' ' || *p == '\t')) p++;
    // An early bracket is accepted: "[]" leaves both corrections as they were and "[12]" sets only
    // the frequency.
    if (p < end && *p == ']') return "";
    if (i == 2) break;
    // from_chars does not take a plus sign, so it is stepped over, but only before a digit; "+-5"
    // is still refused.
    if (p + 1 < end && *p == '+' && p[1] >= '0' && p[1] <= '9') p++;
    int64_t value = 0;
    auto [next, error] = std::from_chars(p, end, value);
    // A number must be followed by a blank, the bracket or the end of the line, so "12.5" is
    // refused at its point.
    if (next == p || (next < end && *next != ' ' && *next != '\t' && *next != ']')) break;
    // A number too large for 64 bits also lands here, because from_chars still moves `next` past
    // its digits.
    if (error != std::errc() || value < -REPLAY_PPB_LIMIT || value > REPLAY_PPB_LIMIT)
      return format_reason("the %s correction %s ppb is outside %d to %d", names[i],
                           std::string(p, next).c_str(), -REPLAY_PPB_LIMIT, REPLAY_PPB_LIMIT);
    *fields[i] = static_cast<int32_t>(value);
    p = next;
  }
  return "the corrections in brackets are not two whole numbers";
}

}  // namespace

// Reads a line such as "B0 [250 -30]": mode 1, no repeat, corrections 250 and -30. With its
// newline the line is 13 characters long, and 13 is returned as the start of what follows. A fault
// returns -1 with the reason in `why`, if one was given.
int32_t parse_alt_parfile_header(const char* text, int32_t length, bool wav, AltParfileHeader& header,
                                 std::string* why) {
  auto refuse = [why](std::string reason) {
    if (why) *why = std::move(reason);
    return -1;
  };
  // For a wav file two more flags follow the repeat flag, so its line needs at least four
  // characters.
  int32_t flags = wav ? 3 : 1;
  int32_t line_end = 0;
  while (line_end < length && text[line_end] != '\n') line_end++;
  if (length == 0) return refuse("the file is empty");
  if (line_end < 1 + flags)
    return refuse("the line is too short for its mode letter and flags");
  char letter = text[0];
  if (letter >= 'a' && letter <= 'k') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'K') return refuse("it does not begin with a mode letter A to K");
  int32_t values[3] = {0, 0, 0};
  for (int i = 0; i < flags; i++) {
    char c = text[1 + i];
    if (c != '0' && c != '1') return refuse("a flag after the mode letter is not 0 or 1");
    values[i] = c - '0';
  }
  // Collected in a local header, so the caller's one is unchanged when the line is refused.
  AltParfileHeader read{letter - 'A', values[0], wav ? values[1] : 0, wav ? values[2] : 0, 0, 0};
  // Text between the flags and the bracket is passed over, and a line without a bracket keeps both
  // corrections at 0.
  const char* bracket = std::find(text + 1 + flags, text + line_end, '[');
  if (bracket != text + line_end) {
    std::string fault = read_corrections(bracket, text + line_end, read);
    if (!fault.empty()) return refuse(fault);
  }
  header = read;
  return line_end < length ? line_end + 1 : line_end;
}

void write_alt_parfile_header(std::FILE* file, bool wav, const AltParfileHeader& header) {
  // Mode and flags are written as single characters, so the mode must be 0 to 10 and the flags 0
  // or 1 to be read back.
  std::fprintf(file, "%c%c", 'A' + header.mode, '0' + header.repeat);
  if (wav) std::fprintf(file, "%c%c", '0' + header.wav_iq, '0' + header.wav_invert);
  std::fprintf(file, " [%d %d]\n", header.freq_ppb, header.rate_ppb);
}

bool write_genparm_file(const std::string& path, const GenparmRecord& record, const AltParfileHeader* header,
                        bool wav) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  // A null header gives a file that begins directly with the first parameter.
  if (header != nullptr) write_alt_parfile_header(file, wav, *header);
  for (int i = 0; i < GENPARM_COUNT; i++) std::fprintf(file, "%s [%d]\n", genparm_keys[i], record[i]);
  return write_par_trailer(file);
}

void update_output_mode() {
  // Bit 2 of the mode stands for two channels. Mode 1 on a device that needs two channels becomes
  // 3, and mode 3 on a device with one becomes 1; the other bits are kept.
  int32_t channels = (genparm[GENPARM_OUTPUT_MODE] & 2) ? 2 : 1;
  channels = std::max(channels, ui.rx_min_da_channels);
  // The maximum is applied last, so it wins if the two limits disagree.
  channels = std::min(channels, ui.rx_max_da_channels);
  if (channels == 2)
    genparm[GENPARM_OUTPUT_MODE] |= 2;
  else
    genparm[GENPARM_OUTPUT_MODE] &= ~2;
}
