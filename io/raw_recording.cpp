/*
 * Records the input blocks in the ring buffer timf1 to a raw file, and opens such files for
 * replay. begin_raw_recording writes the header and calibration blocks in the caller's thread,
 * then hands `raw_file` to thread WRAW, which follows `timf1_wr` block by block and closes the
 * file at its end. For replay, open_raw_file turns the header into the shared input settings and
 * leaves the file at the calibration blocks. check_raw_calibration has to come next, because it
 * moves the file on to the first data block.
 */
#include "io/raw_recording.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/file_names.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/wg_mouse.h"
#include "graphs/wide_graph.h"
#include "io/file_values.h"
#include "io/net_receive.h"
#include "io/raw18.h"
#include "io/raw_header.h"
#include "io/replay.h"
#include "io/sound_streams.h"
#include "io/wav_files.h"
#include "platform/directories.h"
#include "wideband/calibration_files.h"
#include "wideband/fft1_corr_tables.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

std::atomic<int32_t> raw_recording_active;
// Set before thread WRAW starts; from then on that thread writes, closes and clears it.
static FILE* raw_file;
// Thread WRAW's read position in timf1.
static int32_t raw_rd;

// Dividing the block's bytes by 16 gives its groups of four 32-bit samples. `raw_rd` belongs to
// the recording thread, so this is for calls from there.
void pack_raw18_record() {
  raw18_pack(reinterpret_cast<const int32_t*>(timf1_buf + raw_rd), snd[RXAD].block_bytes / 16, rec_pack_buf);
}

void pack_raw18_net(int32_t offset) {
  raw18_pack(reinterpret_cast<const int32_t*>(timf1_buf + offset), snd[RXAD].block_bytes / 16, net_pack_buf);
}

// Fills the block at `timf1_wr` but does not advance it; that is left to the caller.
void unpack_raw18(const uint8_t* packed) {
  raw18_unpack(packed, snd[RXAD].block_bytes / 16, reinterpret_cast<int32_t*>(timf1_buf + timf1_wr));
}

// Copies the whole calibration file into the recording; false when it
// cannot be opened (`copied` says whether anything went wrong after that).
static bool copy_calibration_file(const char* name, FILE* out, bool& written) {
  FILE* in = fopen(name, "rb");
  if (!in) return false;
  written = true;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0)
    if (fwrite(buffer, 1, n, out) != n) written = false;
  fclose(in);
  return true;
}

static bool write_words(FILE* out, const void* words, size_t bytes) { return fwrite(words, 1, bytes, out) == bytes; }

// The filter block: the mode's calibration file, or the correction in use.
static bool write_filter_block(FILE* out) {
  char name[32];
  make_filtercorr_filename(name);
  bool written = false;
  // Once the copy has begun its result is final, as bytes may already be in the recording. Only a
  // file that does not open leads to the block built below.
  if (copy_calibration_file(name, out, written)) return written;
  FilterCorrHeader h{};
  h.size_log2 = fft1_n;
  h.points = fft1_size;
  h.mode = rx_mode;
  h.input_flags = ui.rx_input_mode;
  h.fft1_version = genparm[GENPARM_FIRST_FFT_VERSION];
  h.sample_rate = ui.rx_ad_speed;
  h.rf_channels = ui.rx_rf_channels;
  h.reduced_points = fft1_size;
  // Each point has two floats per RF channel, and then one amplitude. With 1024 points and 2
  // channels that is 4096 + 1024 = 5120 floats, the points * (2 * channels + 1) that
  // check_raw_calibration expects. The header is repeated after them as the trailer.
  size_t values = static_cast<size_t>(fft1_size) * 2 * ui.rx_rf_channels;
  return write_words(out, &h, sizeof h) && write_words(out, fft1_filter_corr, 4 * values) &&
         write_words(out, fft1_filter_ampl, 4 * static_cast<size_t>(fft1_size)) && write_words(out, &h, sizeof h);
}

// The marker a recording gets: live input, or the replayed file's.
static int32_t recording_marker() { return replay_state != REPLAY_LIVE ? replay_marker : RAWFILE_LIVE; }

// During replay the time is that of the recorded signal, not of the clock: blocks read so far,
// turned into seconds, plus the file's start time. It is folded into one day and cut to whole
// seconds: a start at 86399.5 s and 1 s of replay give 86400.5, which becomes 0.
static double recording_start_time() {
  if (replay_state == REPLAY_LIVE) return get_utc_seconds();
  double t = snd[RXAD].block_frames * replay_blocks_read / ui.rx_ad_speed + replay_start_time;
  return std::trunc(std::fmod(t, 86400.0));
}

// A recording that ended by itself leaves its thread waiting to be
// collected.
static void collect_recording_thread() {
  if (thread_command[THREAD_WRAW] != THRCMD_NONE) stop_thread(THREAD_WRAW);
  close_event(EVENT_WRAW);
}

// The thread and event of an earlier recording are collected first, since one that ended on a
// failed write still holds both. The marker is checked before the file is created, so a refusal
// leaves an existing file at `path` untouched.
int begin_raw_recording(const std::string& path, int32_t line) {
  collect_recording_thread();
  int32_t marker = recording_marker();
  if (marker < RAWFILE_AUXI || marker > RAWFILE_LIVE) {
    tmverr(3850232);
    return 1;
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    show_create_file_error(path, line);
    return 1;
  }
  RawFileHeader h{};
  h.marker = marker;
  if (marker == RAWFILE_RCVR || marker == RAWFILE_AUXI) h.kept = replay_kept_chunk;
  h.start_time = recording_start_time();
  h.centre_mhz = fg_par.center_freq;
  h.direction = fg_par.direction;
  // Keeps bits 0, 1, 2 and 5 of the input mode, so the value stays within the 0 to 255 that
  // read_raw_header accepts.
  h.format_flags = ui.rx_input_mode & 0x27;
  h.rf_channels = ui.rx_rf_channels;
  h.ad_channels = ui.rx_ad_channels;
  h.ad_rate = ui.rx_ad_speed;
  if ((corr_flags & 1) && fft1_filter_corr && fft1_filter_ampl) h.calibration_flags |= RAW_FILTER_BLOCK;
  // The I/Q block goes in only as its file holds it: the table in memory is
  // not the segment data the block is made of.
  char iq_name[32];
  make_iqcorr_filename(iq_name);
  // Opened only to learn whether it can be read: the header announces the block and is written
  // before the block itself is copied.
  FILE* iq = (ui.rx_input_mode & IQ_DATA) && (corr_flags & 2) ? fopen(iq_name, "rb") : nullptr;
  if (iq) {
    h.calibration_flags |= RAW_IQ_BLOCK;
    fclose(iq);
  }
  bool ok = write_raw_header(f, h);
  if (ok && (h.calibration_flags & RAW_FILTER_BLOCK)) ok = write_filter_block(f);
  bool written = true;
  // Here a file that no longer opens is a failure too, because the header has already announced
  // the block.
  if (ok && (h.calibration_flags & RAW_IQ_BLOCK)) ok = copy_calibration_file(iq_name, f, written) && written;
  if (!ok) {
    fclose(f);
    show_create_file_error(path, line);
    return 1;
  }
  // The file, the flag and the event must be in place before the thread starts, as it waits on the
  // event and writes to the file.
  raw_file = f;
  raw_recording_active = 1;
  create_event(EVENT_WRAW);
  start_thread(THREAD_WRAW);
  return 0;
}

// The screen thread is paused while the prompt covers part of the picture. Each way out after that
// has to resume it, including the one where memory for the saved box runs out.
void start_raw_recording() {
  if (raw_recording_active) return;
  pause_screen();
  int32_t w = 48 * text_width, h = 7 * text_height;
  std::vector<uint8_t> saved;
  try {
    saved.resize(static_cast<size_t>(w) * h);
  } catch (const std::bad_alloc&) {
    tmverr(1047);
    resume_thread(THREAD_SCRE);
    return;
  }
  get_box(0, 0, w, h, saved.data());
  fill_box(0, 0, w, h, 10);
  write_text(0, 0, "Enter file name for raw data.");
  write_text(0, 1, "ENTER to skip.");
  write_text(0, 2, "=>");
  char name[128] = {};
  if (input_filename(2, 2, name) > 0) begin_raw_recording(complete_file_name(name, ".raw", platform::data_directory()), 3);
  put_box(0, 0, w, h, saved.data());
  resume_thread(THREAD_SCRE);
}

// The flag is cleared before the thread is collected. With no recording running the call still
// serves to collect a thread that stopped by itself.
void stop_raw_recording() {
  raw_recording_active = 0;
  collect_recording_thread();
}

void run_raw_recording_thread() {
  thread_body_begin(THREAD_WRAW);
  // Recording begins at the block now being filled; older data in the ring is left out.
  raw_rd = timf1_wr;
  const int32_t bytes = snd[RXAD].block_bytes;
  const bool packed = ui.rx_input_mode & DWORD_INPUT;
  bool ok = true;
  while (ok && thread_body_running(THREAD_WRAW)) {
    wait_event(EVENT_WRAW);
    // The distance from read to write position, wrapped round the ring: with 8192 bytes, a write
    // position of 512 and a read position of 7680, it is 1024. The loop writes all full blocks, so
    // one wake-up can serve several. The mask needs a ring size that is a power of two.
    while (ok && ((timf1_wr - raw_rd + timf1_bytes) & timf1_mask) >= bytes) {
      if (packed) {
        pack_raw18_record();
        ok = write_words(raw_file, rec_pack_buf, raw18_packed_bytes(bytes));
      } else {
        ok = write_words(raw_file, timf1_buf + raw_rd, bytes);
      }
      raw_rd = (raw_rd + bytes) & timf1_mask;
    }
  }
  fclose(raw_file);
  raw_file = nullptr;
  if (!ok) {
    // The recording is over; key S or the end of the mode collects this
    // thread.
    raw_recording_active = 0;
    show_wg_message("ERROR on write. Raw recording stopped.", 1);
  }
  thread_body_end(THREAD_WRAW);
}

void show_recording_flags(int32_t colour) {
  int32_t x = wg_par.xright - 2 * text_width - 2;
  if (x < 2) x = 2;
  // Two characters are written each time, so W keeps its column whether or not S is shown.
  char flags[3] = {raw_recording_active ? 'S' : ' ', audio_recording_active == 1 ? 'W' : ' ', 0};
  set_text_colour(colour);
  write_text_px(x, wg_par.yborder + 2, flags);
  if (entry_field_kind != ENTRY_NONE && !(entry_field_kind & ENTRY_FINISHED)) {
    set_text_colour(colour == 12 ? 15 : colour);
    write_text_px(entry_field_x, entry_field_y, entry_field_text);
  }
  set_text_colour(7);
}

// One line that says why `path` would not open, then a key.
static void show_open_failure(const char* format, const char* path, const char* detail = "") {
  char text[400];
  snprintf(text, sizeof text, format, path, detail);
  write_text(5, 4, text);
  write_text(10, 5, "Press any key");
  drain_wait_key();
}

static void show_corrupted_file(const char* path, const std::string& fault) {
  char text[160];
  write_text(5, 3, "File corrupted.");
  write_text(5 + 16, 3, fault.c_str());
  snprintf(text, sizeof text, "Can not open file %s", path);
  write_text(5, 4, text);
  write_text(5, 5, "Name must be given with full path. Example:");
  set_text_colour(14);
  write_text(5, 6, (platform::data_directory() + "TEST.RAW").c_str());
  set_text_colour(7);
  drain_wait_key();
}

FILE* open_recording(const char* path) {
  std::error_code error;
  // Tested first because on Linux fopen can open a directory for reading, and the failure would
  // only show at the first read. With `error` passed, a missing path does not throw but falls
  // through to fopen, whose errno names the reason.
  if (std::filesystem::is_directory(path, error)) {
    show_open_failure("%s is a directory, not a recording.", path);
    return nullptr;
  }
  FILE* f = fopen(path, "rb");
  if (f) return f;
  switch (errno) {
    case ENOENT:
      show_open_failure("Could not find %s", path);
      break;
    case EACCES:
      show_open_failure("No permission to read %s", path);
      break;
    case EOVERFLOW:
      show_corrupted_file(path, "File too large.");
      break;
    default:
      show_open_failure("Could not open %s: %s", path, strerror(errno));
  }
  return nullptr;
}

// The position is put back, so this can be called in the middle of reading.
int64_t file_size_of(FILE* f) {
  long at = ftell(f);
  if (fseek(f, 0, SEEK_END) != 0) return -1;
  long size = ftell(f);
  fseek(f, at, SEEK_SET);
  return size;
}

// The header is read into a local and checked in full before any shared setting changes, so a bad
// file leaves the input settings as they were. The previous replay file is closed by then all the
// same.
int open_raw_file(const char* path) {
  while (*path == ' ') path++;
  if (!*path) {
    write_text(5, 4, "No file name given.");
    drain_wait_key();
    return 1;
  }
  close_replay_file();
  FILE* f = open_recording(path);
  if (!f) return 1;
  RawFileHeader h;
  std::string fault;
  if (!read_raw_header(f, file_size_of(f), h, &fault)) {
    fclose(f);
    show_corrupted_file(path, fault);
    return 1;
  }
  replay_file = f;
  replay_file_name = path;
  replay_state = REPLAY_OPEN;
  replay_settings_due = 1;
  ui.rx_input_mode = h.format_flags;
  ui.rx_rf_channels = h.rf_channels;
  ui.rx_ad_channels = h.ad_channels;
  ui.rx_ad_speed = h.ad_rate;
  replay_marker = h.marker;
  replay_kept_chunk = h.kept;
  replay_start_time = h.start_time;
  replay_center_freq = h.centre_mhz;
  replay_direction = h.direction;
  fg_par.center_freq = h.centre_mhz;
  fg_par.direction = h.direction;
  // The old layout carries no frequency; the centre frequency set above is then the 0 from the
  // cleared header.
  freq_from_input = h.old_layout ? 0 : 1;
  replay_calibration_flags = h.calibration_flags;
  return 0;
}

// Reads a calibration block whose data is `floats` floats and checks that
// its trailer equals its header.
static bool read_calibration_block(FILE* f, const int32_t (&header)[10], int64_t floats) {
  // Must be called right after the ten header words were read. The 40 bytes are the trailer, so a
  // block that would run past the end is refused before the seek, which by itself could go beyond
  // the end without an error.
  int64_t left = file_size_of(f) - ftell(f);
  if (floats < 0 || 4 * floats + 40 > left) return false;
  if (fseek(f, 4 * floats, SEEK_CUR) != 0) return false;
  int32_t trailer[10];
  return fread(trailer, 4, 10, f) == 10 && memcmp(header, trailer, sizeof trailer) == 0;
}

// Expects the file where open_raw_file left it. The flags decide which blocks are there, filter
// block first; with neither flag the file is not moved and the result is 1.
int check_raw_calibration() {
  FILE* f = replay_file;
  bool ok = f != nullptr;
  int32_t h[10];
  if (ok && (replay_calibration_flags & RAW_FILTER_BLOCK)) {
    ok = fread(h, 4, 10, f) == 10;
    // A zero in word 7 means that word 1 gives the number of points stored.
    int64_t points = h[7] != 0 ? h[7] : h[1];
    int64_t channels = h[6];
    ok = ok && channels >= 1 && channels <= 2 && read_calibration_block(f, h, points * (2 * channels + 1));
  }
  if (ok && (replay_calibration_flags & RAW_IQ_BLOCK)) {
    ok = fread(h, 4, 10, f) == 10;
    // Set before the block is checked, so it changes even when the check then fails.
    iq_corr_segments = h[0];
    int64_t channels = h[3];
    ok = ok && channels >= 1 && channels <= 2 && read_calibration_block(f, h, int64_t{h[0]} * channels * 8);
  }
  if (!ok) write_text(0, 7, "ERROR. File corrupted");
  return ok ? 1 : 0;
}
