// Key F of a replay: where the recording starts and stops playing, typed
// as times of day.
#include "app/playback_editor.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/popups.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/graph_windows.h"
#include "io/replay.h"
#include "io/sound_streams.h"

constexpr int32_t SECONDS_PER_DAY = 86400;

// Bytes an input block takes in memory for each byte of the file: 8-bit
// samples are widened to 16 bits, packed 18-bit and 24-bit samples to 32.
static void memory_per_file_byte(int32_t& numerator, int32_t& denominator) {
  int32_t mode = ui.rx_input_mode;
  numerator = denominator = 1;
  if (!(mode & DWORD_INPUT)) {
    if (mode & BYTE_INPUT) numerator = 2;
  } else if (!(mode & (FLOAT_INPUT | QWORD_INPUT))) {
    if (mode & BYTE_INPUT) {
      numerator = 4;
      denominator = 3;
    } else {
      numerator = 32;
      denominator = 18;
    }
  }
}

// A time rounded to whole seconds; a value that is no number counts as 0.
static int64_t whole_seconds(double seconds) {
  if (!std::isfinite(seconds)) return 0;
  if (seconds > 1e15) seconds = 1e15;
  if (seconds < -1e15) seconds = -1e15;
  return std::llround(seconds);
}

// Seconds of the day a text "hh.mm.ss" names, or -1 when it is none.
static int32_t time_of_day(const char* text) {
  for (const char* p = text; *p; p++)
    if (!isdigit(static_cast<unsigned char>(*p)) && *p != '.') return -1;
  int hours, minutes, seconds;
  if (sscanf(text, "%02d.%02d.%02d", &hours, &minutes, &seconds) != 3) return -1;
  if (hours > 24 || minutes > 60 || seconds > 60) return -1;
  return hours * 3600 + minutes * 60 + seconds;
}

struct PlaybackTimes {
  int64_t start;        // time of day of the recording's start, seconds
  int64_t end;          // of its end; may pass midnight
  double bytes_per_second;  // in memory
};

// Input blocks from the recording's start to a time of day (which, before
// the start, is one on the next day); -1 when the text is no time before
// the end.
static double blocks_to(const PlaybackTimes& times, const char* text, bool& past_end) {
  past_end = false;
  int64_t t = time_of_day(text);
  if (t < 0) return -1;
  if (t < times.start) t += SECONDS_PER_DAY;
  if (t >= times.end) {
    past_end = true;
    return -1;
  }
  if (snd[RXAD].block_bytes <= 0) return 0;
  return std::round((t - times.start) * times.bytes_per_second / snd[RXAD].block_bytes);
}

static void show_time(int32_t column, int32_t line, const char* label, int64_t seconds) {
  char text[80];
  snprintf(text, sizeof text, "%s%02d.%02d.%02d", label, static_cast<int>(seconds / 3600),
           static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  write_text(column, line, text);
}

// Shows the fault of a typed time; false when the user leaves with X.
static bool wrong_time(int32_t line) {
  set_text_colour(12);
  write_text(10, line, "ERROR");
  write_text(10, line + 1, "Press any key");
  set_text_colour(7);
  refresh_wait_key();
  clear_lines(line, line + 1);
  return to_upper(tmv_inkey) != 'X' && !kill_all_flag;
}

// Asks for the start; false when the editor is to end.
static bool ask_start(const PlaybackTimes& times, int32_t numerator, int32_t denominator) {
  for (;;) {
    char text[100] = {};
    write_text(0, 12, "Start playback at (hh.mm.ss):");
    int32_t length = input_filename(31, 12, text);
    if (kill_all_flag) return false;
    if (length == 0) {
      write_text(0, 13, "Starting from beginning of file");
      replay_start_block = -1;
      replay_start_position = replay_data_start;
      if (fseek(replay_file, replay_data_start, SEEK_SET) != 0) tmverr(296143);
      return true;
    }
    bool past_end;
    double blocks = blocks_to(times, text, past_end);
    if (blocks >= 0) {
      int64_t file_block = static_cast<int64_t>(snd[RXAD].block_bytes) * denominator / numerator;
      replay_start_block = blocks;
      replay_start_position = replay_data_start + static_cast<int64_t>(blocks) * file_block;
      if (fseek(replay_file, replay_start_position, SEEK_SET) != 0) tmverr(296143);
      return true;
    }
    if (!wrong_time(14)) return false;
    clear_lines(12, 12);
  }
}

static void ask_stop(const PlaybackTimes& times) {
  for (;;) {
    char text[100] = {};
    write_text(0, 14, "Stop playback at (hh.mm.ss):");
    int32_t length = input_filename(30, 14, text);
    if (kill_all_flag) return;
    bool past_end = false;
    double blocks = length == 0 ? -1 : blocks_to(times, text, past_end);
    if (length == 0 || past_end || blocks >= 0) {
      replay_end_block = blocks;
      return;
    }
    if (!wrong_time(16)) return;
    clear_lines(14, 14);
  }
}

void edit_playback_times() {
  if (!replay_file) return;
  save_screen();
  sleep_us(50000);
  while (thread_command[THREAD_SCRE] == THRCMD_PAUSE &&
         thread_status[THREAD_SCRE] != THRSTAT_PAUSED && !kill_all_flag) {
    set_event(EVENT_SCREEN);
    sleep_us(20000);
  }
  clear_screen();
  for (int32_t i = 0; wg_waterfall && i < wg_waterfall_ring; i++) wg_waterfall[i] = WATERFALL_NO_DATA;
  set_text_colour(15);
  write_text(10, 3, "EDIT times for playback of recorded file. (X to return)");
  set_text_colour(14);
  write_text(20, 5, replay_file_name.c_str());
  set_text_colour(7);

  int64_t start = whole_seconds(replay_start_time);
  char text[80];
  snprintf(text, sizeof text, "Day since Epoch=%d", static_cast<int>(start / SECONDS_PER_DAY));
  write_text(0, 8, text);
  PlaybackTimes times;
  times.start = (start % SECONDS_PER_DAY + SECONDS_PER_DAY) % SECONDS_PER_DAY;
  show_time(0, 9, "File starts at: ", times.start);

  int64_t file_bytes = -1;
  if (fseek(replay_file, 0, SEEK_END) == 0) file_bytes = ftell(replay_file);
  if (file_bytes < 0) {
    tmverr(452975);
    restore_screen();
    return;
  }
  if (fseek(replay_file, replay_data_start, SEEK_SET) != 0) {
    tmverr(296143);
    restore_screen();
    return;
  }
  int32_t numerator, denominator;
  memory_per_file_byte(numerator, denominator);
  times.bytes_per_second = static_cast<double>(ui.rx_ad_speed) * snd[RXAD].framesize;
  double memory_bytes = static_cast<double>(file_bytes - replay_data_start) * numerator / denominator;
  double seconds = times.bytes_per_second > 0 ? memory_bytes / times.bytes_per_second : 0;
  times.end = times.start + whole_seconds(seconds);
  show_time(7, 10, "ends at: ", times.end);

  if (ask_start(times, numerator, denominator)) ask_stop(times);
  restore_screen();
  refresh_screen();
}
