// The .wav replay opener and the recording of the audio output.
#include "io/wav_files.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "frame/fatal.h"
#include "frame/file_names.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/par_files.h"
#include "frame/popups.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "io/net_receive.h"
#include "io/raw_recording.h"
#include "io/replay.h"
#include "platform/directories.h"
#include "platform/sync.h"
#include "narrowband/baseband_buffers.h"
#include "wideband/rx_sizing.h"

// Writing and toggling test for exactly 1, so the -1 of a failed start counts as off and the next
// toggle asks for a file again.
std::atomic<int32_t> audio_recording_active;
std::atomic<int32_t> audio_squelch_only;

// The file and its format. The output thread writes under the lock, and the
// stop patches and closes the file under it, so no block goes to a file
// that is being closed.
static platform::CriticalSection audio_lock;
static FILE* audio_file;
// Where the first header began, from ftell; the last pass seeks back here to patch it.
static long audio_header_position;
static int32_t audio_channels, audio_rate, audio_bytes;

static bool write_all(const void* data, size_t bytes) { return fwrite(data, 1, bytes, audio_file) == bytes; }

// start_audio_file and stop_audio_recording call this with audio_lock held, so the lock has to be
// one that its owning thread can take again.
void write_wav_header(int32_t at_start) {
  std::lock_guard lock(audio_lock);
  if (!audio_file) return;
  int32_t marker = replay_state != REPLAY_LIVE ? replay_marker : RAWFILE_LIVE;
  if (marker >= 0) {
    tmverr(5699231);
    return;
  }
  uint32_t length = WAV_OPEN_LENGTH;
  if (at_start) {
    audio_header_position = ftell(audio_file);
    if (audio_header_position < 0) {
      tmverr(1114);
      return;
    }
  } else {
    // The end position is the file length. It must be taken before the seek back to the header,
    // which loses it.
    long end = fseek(audio_file, 0, SEEK_END) == 0 ? ftell(audio_file) : -1;
    if (end < 0 || fseek(audio_file, audio_header_position, SEEK_SET) != 0) {
      tmverr(1111);
      return;
    }
    // The length fields hold 31 bits; a longer file keeps the largest.
    length = end > static_cast<long>(WAV_OPEN_LENGTH) ? WAV_OPEN_LENGTH : static_cast<uint32_t>(end);
  }
  uint8_t header[WAV_HEADER_MAX_BYTES];
  // Both passes need the same format, marker and kept chunk: a patched header of another length
  // would not end where the samples begin.
  int32_t n = make_wav_header(header, audio_channels, audio_rate, audio_bytes, marker, &replay_kept_chunk, length);
  if (!write_all(header, n)) tmverr(1112);
}

bool write_audio_recording(const void* data, int32_t bytes) {
  std::lock_guard lock(audio_lock);
  // No recording counts as success, so false is left to mean a short write.
  if (audio_recording_active != 1 || !audio_file) return true;
  return write_all(data, bytes);
}

// Needs an open file, since fclose gets the pointer as it is; toggle_audio_recording calls this in
// state 1. The header is patched before the close, and the null pointer then turns later blocks
// away.
static void stop_audio_recording() {
  std::lock_guard lock(audio_lock);
  audio_recording_active = 0;
  write_wav_header(0);
  fclose(audio_file);
  audio_file = nullptr;
}

int32_t start_audio_file(const std::string& path, int32_t line, int32_t channels, int32_t rate,
                         int32_t bytes_per_sample) {
  std::lock_guard lock(audio_lock);
  audio_file = fopen(path.c_str(), "wb");
  if (!audio_file) {
    show_create_file_error(path, line);
    audio_recording_active = -1;
    return 1;
  }
  // The format goes in before the header is written, because write_wav_header reads it from these
  // fields. State 1 comes last.
  audio_channels = channels;
  audio_rate = rate;
  audio_bytes = bytes_per_sample;
  write_wav_header(1);
  fflush(audio_file);
  audio_recording_active = 1;
  return 0;
}

int32_t ask_audio_file(int32_t line, int32_t channels, int32_t rate, int32_t bytes_per_sample) {
  pause_screen();
  int32_t w = 48 * text_width, h = 7 * text_height, y = line * text_height;
  // One byte per pixel: with text cells of 8 by 16 pixels, 384 by 112, or 43008 bytes. Without
  // this copy the screen under the prompt could not be put back.
  std::vector<uint8_t> saved;
  try {
    saved.resize(static_cast<size_t>(w) * h);
  } catch (const std::bad_alloc&) {
    tmverr(1031);
    resume_thread(THREAD_SCRE);
    return 1;
  }
  get_box(0, y, w, h, saved.data());
  fill_box(0, y, w, h, 10);
  write_text(0, line, "Enter name for audio output file");
  write_text(0, line + 1, "ENTER to skip.");
  if (audio_squelch_only) write_text(16, line + 1, "Squelch open ONLY.");
  write_text(0, line + 2, "=>");
  char name[128] = {};
  if (input_filename(2, line + 2, name) > 0)
    start_audio_file(complete_file_name(name, ".wav", platform::data_directory()), line + 2, channels, rate,
                     bytes_per_sample);
  put_box(0, y, w, h, saved.data());
  resume_thread(THREAD_SCRE);
  // The state decides, not the call: a skipped prompt and a file that could not be created both
  // give 1.
  return audio_recording_active == 1 ? 0 : 1;
}

void toggle_audio_recording(int32_t line) {
  if (audio_recording_active == 1)
    stop_audio_recording();
  else
    ask_audio_file(line, rx_output_channels, genparm[GENPARM_OUTPUT_SPEED], rx_output_bytes);
  refresh_screen();
}

// A header that failed: what is wrong, its stage number and the file.
static void show_wav_header_fault(const char* path, int32_t stage, const std::string& fault) {
  char text[160];
  write_text(5, 3, fault.c_str());
  snprintf(text, sizeof text, "Error in .wav file header [%d]", stage);
  write_text(0, 4, text);
  write_text(0, 5, path);
  write_text(10, 6, "Press any key");
  drain_wait_key();
}

int open_wav_file(int32_t selection) {
  char line[REPLAY_LINE_BYTES + 1];
  const char* path = choose_replay_entry("adwav", 313, selection, line);
  if (!path) return 1;
  // From here on a failure leaves the earlier replay closed; a null path above keeps it as it was.
  close_replay_file();
  FILE* f = open_recording(path);
  if (!f) return 1;
  WavInput in;
  int32_t stage = read_wav_header(f, file_size_of(f), in);
  if (stage) {
    fclose(f);
    show_wav_header_fault(path, stage, in.fault);
    return 1;
  }
  // The file now belongs to the replay. The settings below are taken over after the header has
  // passed, so a rejected file sets none of them.
  replay_file = f;
  replay_file_name = path;
  ui.rx_ad_channels = in.header.ad_channels;
  ui.rx_ad_speed = in.header.ad_rate;
  ui.rx_input_mode = in.header.format_flags;
  replay_marker = in.header.marker;
  replay_kept_chunk = in.header.kept;
  replay_start_time = in.header.start_time;
  replay_center_freq = in.header.centre_mhz;
  fg_par.center_freq = in.header.centre_mhz;
  freq_from_input = in.freq_from_input;
  replay_calibration_flags = 0;
  replay_direction = 0;
  fg_par.direction = 0;
  replay_state = REPLAY_OPEN;
  replay_settings_due = 1;
  return 0;
}
