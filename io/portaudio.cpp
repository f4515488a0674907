/*
 * Loads a Portaudio library at run time, runs the four sound streams through it and lets the user
 * choose devices and rates. All calls go through the table pa, which load_portaudio fills, and
 * init_portaudio must succeed before a stream can open. Each opener sets the stream's open flag to
 * 3, and the first callback answers with 2, or with -2 to refuse. While the flag is 1 the
 * callbacks move samples between the host and the ring buffers, publishing their positions as
 * atomics. The selection routines probe devices through the same table and leave the choices in
 * ui.
 */
#include "io/portaudio.h"

#include <portaudio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include "drivers/library_loaders.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/popups.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/wg_mouse.h"
#include "io/rx_output.h"
#include "io/rx_setup.h"
#include "io/sound_setup.h"
#include "io/sound_streams.h"
#include "narrowband/baseband_buffers.h"
#include "platform/directories.h"
#include "platform/dynlib.h"
#include "tx/tx_buffers.h"
#include "tx/tx_menu.h"
#include "wideband/block_completion.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

// ui.native_alsa holds the index plus one, so a change of order would make an existing setting
// pick another library.
const char* const pa_library_names[PA_LIBRARY_COUNT] = {"patmv-04", "patmv-03", "patmv-02", "portaudio",
                                                        "libportaudio"};
// Set by init_portaudio once Pa_Initialize has succeeded and cleared there after Pa_Terminate. The
// callbacks test it too, through refuse.
int32_t portaudio_started;
// Set only when both version entries were found. They may be null otherwise, so this is tested
// before they are called.
int32_t pa_has_version;
// The byte position in timf1_buf where the next input block goes.
std::atomic<int32_t> rxad_pa_pos;

namespace {

// The library's entry points, typed as Portaudio declares them; nothing is
// linked against it.
struct PaEntries {
  decltype(&Pa_GetErrorText) get_error_text;
  decltype(&Pa_Initialize) initialize;
  decltype(&Pa_Terminate) terminate;
  decltype(&Pa_GetHostApiInfo) get_host_api_info;
  decltype(&Pa_GetDeviceCount) get_device_count;
  decltype(&Pa_GetDeviceInfo) get_device_info;
  decltype(&Pa_IsFormatSupported) is_format_supported;
  decltype(&Pa_OpenStream) open_stream;
  decltype(&Pa_CloseStream) close_stream;
  decltype(&Pa_IsStreamStopped) is_stream_stopped;
  decltype(&Pa_AbortStream) abort_stream;
  decltype(&Pa_StartStream) start_stream;
  decltype(&Pa_GetStreamInfo) get_stream_info;
  decltype(&Pa_GetVersionText) get_version_text;
  decltype(&Pa_GetVersion) get_version;
};

platform::LibraryHandle pa_library;
// Every entry is null while no library is loaded.
PaEntries pa;
// Indexed by stream number like snd; null means there is nothing to close.
PaStream* pa_streams[4];
// Streams open, start and close one thread at a time: JACK's host API
// hangs when two threads close their streams at once. Never taken in a
// callback.
std::mutex pa_stream_lock;
// The RX output callback's copy of measure_restart_count.
std::atomic<int32_t> rxda_pa_restart_count;

// What a TX callback learns of its host: Portaudio calls it block after
// block with one current time for one host buffer. The largest buffer
// seen so far, once it has ended; -1 for a host that gives no time.
struct HostBuffer {
  double time = 0;
  // The frames of all blocks so far that carried the same time.
  int32_t frames = 0;
};
HostBuffer host_buffers[4];  // the callback's own
// Zero until a first host buffer has ended, which is what await_host_buffer waits on.
std::atomic<int32_t> host_block_frames[4];

// The rates must stay in ascending order, since test_pa_device searches up from the start for the
// lowest and down from the end for the highest.
constexpr int32_t PA_STANDARD_RATES[] = {8000,  9600,  11025, 12000, 16000, 22050, 24000,
                                         32000, 44100, 48000, 88200, 96000, 192000};
constexpr int32_t PA_RATE_COUNT = sizeof PA_STANDARD_RATES / sizeof PA_STANDARD_RATES[0];
// Sizes the result arrays of select_pa_device, which cuts a longer device list to this length.
constexpr int32_t PA_MAX_DEVICES = 160;
const char* const direction_names[4] = {"Rx input", "Rx output", "Tx output", "Tx input"};

std::string formatted(const char* format, va_list args) {
  // A longer message is cut to 399 characters.
  char text[400];
  vsnprintf(text, sizeof text, format, args);
  return text;
}

void debug_logf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_line(formatted(format, args).c_str());
  va_end(args);
}

void setup_logf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_setup_text(formatted(format, args).c_str());
  va_end(args);
}

void show_press_any_key(int32_t line) {
  write_text(0, line, "Press any key");
  refresh_wait_key();
}

template <typename F>
bool bind(const char* name, F& entry) {
  void* symbol = platform::library_symbol(pa_library, name);
  entry = reinterpret_cast<F>(symbol);
  return symbol != nullptr;
}

// A library of the name table keeps its soname; any other name is a
// library of the user's own in the library directory.
std::string library_file(int32_t index) {
  // linux_library_name giving just the name with ".so" marks a name outside its table. That file
  // is shown with the library directory in front, any other by its soname alone.
  const std::string name = pa_library_names[index];
  const std::string file = platform::linux_library_name(name + ".dll");
  return file == name + ".so" ? platform::dll_directory() + file : file;
}

platform::LibraryHandle load_library(int32_t index) {
  return platform::library_load(std::string(pa_library_names[index]) + ".dll");
}

bool direction_is_input(int32_t direction) { return direction == PA_RX_INPUT || direction == PA_TX_INPUT; }

// Any other host is offered only at operator skill 3, and then with a warning that it is slow.
bool first_class_host(const char* name) {
  return strcmp(name, "ALSA") == 0 || strcmp(name, "JACK Audio Connection Kit") == 0;
}

PaStreamParameters stream_parameters(int32_t device, int32_t channels, PaSampleFormat format,
                                     int32_t latency_factor, float interrupt_rate) {
  PaStreamParameters p{};
  p.device = device;
  p.channelCount = channels;
  p.sampleFormat = format;
  // The latency is the given number of interrupt periods: a factor of 2 at 25 interrupts per
  // second asks for 0.08 s. An interrupt rate that is not set yet gives 0 instead of a division by
  // zero.
  p.suggestedLatency = interrupt_rate > 0 ? latency_factor / interrupt_rate : 0;
  p.hostApiSpecificStreamInfo = nullptr;
  return p;
}

// The steps every opener shares, from the device test to the callback's
// first call; 0 or the open-error word.
struct PaOpen {
  int32_t stream;
  PaStreamParameters parameters;
  double rate;
  PaStreamCallback* callback;
  int32_t event;            // created before the open, or -1
  const char* format_log;  // how a refused format is logged
};

// The stream opened and started, and its latency logged; 0 or the
// open-error word.
int32_t start_pa_stream(const PaOpen& o) {
  // The lock is held until the stream runs or has been closed again. It is released before
  // open_pa_stream waits for the callback, so that wait does not hold up the other streams.
  std::lock_guard lock(pa_stream_lock);
  const bool input = o.stream == RXAD || o.stream == TXAD;
  // Every stream runs in one direction; a null parameter set tells Portaudio that the other one is
  // unused.
  const PaStreamParameters* in = input ? &o.parameters : nullptr;
  const PaStreamParameters* out = input ? nullptr : &o.parameters;
  // A device number from the settings may no longer exist, so it is tested before anything is
  // asked about it.
  if (o.parameters.device < 0 || o.parameters.device >= pa.get_device_count() ||
      !pa.get_device_info(o.parameters.device))
    return -9;
  PaError err = pa.is_format_supported(in, out, o.rate);
  if (err != paFormatIsSupported || o.stream == TXAD) debug_logf(o.format_log, pa.get_error_text(err));
  if (err != paFormatIsSupported) return -9;
  // The event must exist before the callback can run, because the callback sets it.
  if (o.event >= 0) create_event(o.event);
  // With a fixed block size each callback should bring exactly block_frames frames, which refuse
  // checks. Clipping by Portaudio is off; write_tx_frames limits its samples itself.
  err = pa.open_stream(&pa_streams[o.stream], in, out, o.rate, snd[o.stream].block_frames, paClipOff | paDitherOff,
                       o.callback, nullptr);
  if (err != paNoError) {
    debug_logf("\npa_err=%s\n", pa.get_error_text(err));
    // A null handle makes a later close_pa_stream return at once. The event goes as well, since it
    // was made for this stream.
    pa_streams[o.stream] = nullptr;
    if (o.event >= 0) close_event(o.event);
    return -10;
  }
  err = pa.start_stream(pa_streams[o.stream]);
  if (err != paNoError) {
    // No closer comes for a stream that never ran.
    debug_logf("\npa_err=%s\n", pa.get_error_text(err));
    pa.close_stream(pa_streams[o.stream]);
    pa_streams[o.stream] = nullptr;
    if (o.event >= 0) close_event(o.event);
    return -11;
  }
  const PaStreamInfo* info = pa.get_stream_info(pa_streams[o.stream]);
  // Portaudio may give no stream info, and the latency is then logged as 0.
  const double latency = info ? (input ? info->inputLatency : info->outputLatency) : 0;
  if (o.stream == RXAD) {
    debug_logf("\nLATENCY %f\n", latency);
  } else {
    debug_logf("  Actual %.1f", snd[o.stream].interrupt_rate);
    debug_logf(o.stream == TXAD ? "  Latency %.4f\n" : "  Latency %.4f", latency);
  }
  return 0;
}

int32_t open_pa_stream(const PaOpen& o) {
  if (const int32_t error = start_pa_stream(o)) return error;
  // The first callback acknowledges the stream; one that refused it has
  // aborted it and will not come again.
  while (snd_open_flag(o.stream).load() == 3 && !kill_all_flag) sleep_us(5000);
  // -11 also covers a stream that started but whose callback refused it. Its handle stays in
  // pa_streams until close_pa_stream takes it.
  return snd_open_flag(o.stream).load() == -2 ? -11 : 0;
}

// Aborts the stream, waits until it stopped and closes it; false when
// Portaudio failed.
bool close_pa_stream(int32_t stream) {
  std::lock_guard lock(pa_stream_lock);
  PaStream* s = pa_streams[stream];
  // A stream that was never opened, or is closed already, counts as closed without error.
  if (!s) return true;
  // Aborting drops the buffers still pending instead of playing them out. A stream that has
  // already stopped is no error.
  PaError err = pa.abort_stream(s);
  bool ok = err == paNoError || err == paStreamIsStopped;
  while (ok && pa.is_stream_stopped(s) == 0 && !kill_all_flag) sleep_us(1000);
  // The close stands first in the expression, so it is made even when the abort failed.
  ok = pa.close_stream(s) == paNoError && ok;
  pa_streams[stream] = nullptr;
  host_block_frames[stream] = 0;
  return ok;
}

// The callbacks' common refusal: a block of another size, or Portaudio
// ended under the stream.
bool refuse(int32_t stream, unsigned long frames) {
  // A block of another size would not match the byte counts the callbacks copy. The -2 also ends
  // the waits in open_pa_stream and await_host_buffer.
  if (static_cast<long>(frames) == snd[stream].block_frames && portaudio_started) return false;
  snd_open_flag(stream).store(-2);
  return true;
}

void show_count_message(const char* prefix, const char* what, int32_t count, int32_t line) {
  char text[48];
  snprintf(text, sizeof text, "%s%s%d", prefix, what, count);
  show_wg_message(text, line);
}

// `bytes` between a ring of `size` bytes at `at` and a flat buffer.
void copy_into_ring(uint8_t* ring, int32_t size, int32_t at, const void* source, int32_t bytes) {
  // The part up to the ring's end goes first and the rest to its start. With size 4096, at 4000
  // and 200 bytes, 96 are copied and then 104. The block must not be larger than the ring.
  const int32_t first = size - at < bytes ? size - at : bytes;
  memcpy(ring + at, source, first);
  if (first < bytes) memcpy(ring, static_cast<const uint8_t*>(source) + first, bytes - first);
}

void copy_from_ring(const uint8_t* ring, int32_t size, int32_t at, void* destination, int32_t bytes) {
  const int32_t first = size - at < bytes ? size - at : bytes;
  memcpy(destination, ring + at, first);
  if (first < bytes) memcpy(static_cast<uint8_t*>(destination) + first, ring, bytes - first);
}

// Adds up the blocks that share one current time. Four calls of 256 frames with the same time are
// one host buffer of 1024, which is stored when the fifth call brings a new time.
void note_host_buffer(int32_t stream, const PaStreamCallbackTimeInfo* time, unsigned long frames) {
  // Without a usable time the host buffer cannot be measured. The -1 lets await_host_buffer go on
  // at once.
  if (!time || time->currentTime == 0) {
    host_block_frames[stream].store(-1, std::memory_order_relaxed);
    return;
  }
  HostBuffer& b = host_buffers[stream];
  if (time->currentTime != b.time) {
    // Only a larger buffer replaces the stored size. The first call after begin_open stores
    // nothing, since its count is still 0.
    if (b.frames > host_block_frames[stream].load(std::memory_order_relaxed))
      host_block_frames[stream].store(b.frames, std::memory_order_relaxed);
    b = {time->currentTime, 0};
  }
  b.frames += static_cast<int32_t>(frames);
}

// Waits until the stream's first host buffer has ended, a second at most.
void await_host_buffer(int32_t stream) {
  // 200 rounds of 5 ms make the second. Any nonzero size ends the wait, the -1 included, and so
  // does a refusal by the callback.
  for (int32_t i = 0; i < 200 && host_block_frames[stream].load() == 0 && snd_open_flag(stream).load() != -2 &&
                      !kill_all_flag;
       i++)
    sleep_us(5000);
}

int rxad_pa_callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                     PaStreamCallbackFlags flags, void*) {
  if (refuse(RXAD, frames)) return paAbort;
  std::atomic_ref<int32_t> flag = snd_open_flag(RXAD);
  // In state 3 the callback acknowledges the stream, in state 2 it waits for 1, and both drop
  // their input. Any other state ends the stream and is answered with -1.
  switch (flag.load()) {
    case 1: {
      if (flags & paInputOverflow) show_count_message("RX", " OVERRUN_ERROR ", ++rx_overrun_count, 3);
      const int32_t at = rxad_pa_pos.load(std::memory_order_relaxed);
      copy_into_ring(timf1_buf, timf1_bytes, at, input, snd[RXAD].block_bytes);
      // The position moves after the copy and with release order, so a thread that reads it with
      // acquire also sees the samples. The event follows, so that the woken thread finds the new
      // position.
      rxad_pa_pos.store((at + snd[RXAD].block_bytes) & timf1_mask, std::memory_order_release);
      set_event(EVENT_RX_SOUND);
      return paContinue;
    }
    case 3: flag = 2; return paContinue;
    case 2: return paContinue;
    default: flag = -1; return paAbort;
  }
}

int txad_pa_callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                     PaStreamCallbackFlags flags, void*) {
  if (refuse(TXAD, frames)) return paAbort;
  // This comes before the test of the flag, because open_txad_pa waits for the host buffer size
  // while the flag is still 2.
  note_host_buffer(TXAD, time, frames);
  std::atomic_ref<int32_t> flag = snd_open_flag(TXAD);
  if (flag.load() != 1) {
    if (flag.load() == 3) flag = 2;
    return paContinue;
  }
  if (flags & paInputOverflow) show_count_message("TX", " OVERRUN_ERROR ", ++tx_overrun_count, 5);
  // Positions count samples, not bytes. The mask needs mic_raw_size to be a power of two.
  const int32_t mask = mic_raw_size - 1;
  int32_t at = mic_pa_wr.load(std::memory_order_relaxed);
  if (ui.tx_ad_bytes == 2) {
    const auto* from = static_cast<const int16_t*>(input);
    for (int32_t i = 0; i < mic_device_block; i++, at = (at + 1) & mask) static_cast<int16_t*>(mic_raw)[at] = from[i];
  } else {
    const auto* from = static_cast<const int32_t*>(input);
    for (int32_t i = 0; i < mic_device_block; i++, at = (at + 1) & mask) static_cast<int32_t*>(mic_raw)[at] = from[i];
  }
  // Stored once after the whole block, so a reader does not see a position inside a half-written
  // block.
  mic_pa_wr.store(at, std::memory_order_release);
  set_event(EVENT_TX_SOUND);
  return paContinue;
}

void rxda_silence(void* output) {
  // Silence in unsigned 8-bit samples is the midpoint 0x80; in signed 16-bit samples it is zero.
  memset(output, rx_output_bytes == 1 ? 0x80 : 0, snd[RXDA].block_bytes);
}

int rxda_pa_callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                     PaStreamCallbackFlags flags, void*) {
  if (refuse(RXDA, frames)) return paAbort;
  std::atomic_ref<int32_t> flag = snd_open_flag(RXDA);
  const int32_t block = snd[RXDA].block_bytes;
  if (flag.load() != 1) {
    if (flag.load() == 3) flag = 2;
    rxda_silence(output);
    return paContinue;
  }
  // A pause keeps the stream running on silence. The read position stays, so the queued sound is
  // not used up.
  if (thread_command[THREAD_RXDA] == THRCMD_PAUSE || thread_status[THREAD_RXDA] == THRSTAT_PAUSED ||
      realtime_checks_off) {
    rxda_silence(output);
    return paContinue;
  }
  // After a restart the lowest fill is measured anew, starting from a high value that the next
  // blocks bring down.
  if (rx_restart_count != rxda_pa_restart_count) {
    rxda_pa_restart_count = rx_restart_count.load();
    rxda_min_fill = baseb_size;
  }
  if ((flags & paOutputUnderflow) && report_underruns)
    show_count_message("RX", " UNDERRUN_ERROR ", ++underrun_count, 4);
  const int32_t queued = rxda_queued_bytes();
  // More than one block must be queued, so a block that is played leaves a fill above zero. A fill
  // of 0 in rxda_min_fill thus marks a block that had to be silent.
  if (queued > block) {
    const int32_t read = rxda_read_pos.load(std::memory_order_acquire);
    copy_from_ring(rxda_buffer, rxda_buffer_size, read, output, block);
    // The space is given back only after the copy, so the writer cannot overwrite bytes still
    // being read.
    rxda_read_pos.store((read + block) & rxda_mask, std::memory_order_release);
    if (queued - block < rxda_min_fill) rxda_min_fill = queued - block;
  } else {
    rxda_silence(output);
    rxda_min_fill = 0;
  }
  return paContinue;
}

// Takes `frames` pairs of floats from the ring, scales them to T and moves the read position once
// at the end. The caller has made sure that enough pairs are queued.
template <typename T>
void write_tx_frames(void* output, int32_t frames, double scale, bool stereo) {
  auto* to = static_cast<T*>(output);
  const int32_t mask = tx_out_size - 1;
  int32_t rd = tx_out_rd.load(std::memory_order_relaxed);
  for (int32_t i = 0; i < frames; i++, rd = (rd + 2) & mask) {
    const float first = tx_out_ring[rd];
    const float second = tx_out_ring[(rd + 1) & mask];
    // Beyond full scale the value holds its extreme: the speech output may
    // overshoot 1.0 a little after its last filter.
    constexpr double top = std::numeric_limits<T>::max();
    // In stereo the second float of each pair goes out first, and in mono only the first float is
    // used. With 16-bit samples, 1.04 * 31783.99 would be 33055 and is held at 32767.
    if (stereo) {
      *to++ = static_cast<T>(std::clamp(second * scale, -top, top));
      *to++ = static_cast<T>(std::clamp(first * scale, -top, top));
    } else {
      *to++ = static_cast<T>(std::clamp(first * scale, -top, top));
    }
  }
  tx_out_rd.store(rd, std::memory_order_release);
}

int txda_pa_callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                     PaStreamCallbackFlags flags, void*) {
  if (refuse(TXDA, frames)) return paAbort;
  // As with the TX input, the host buffer is measured in every state, since open_txda_pa waits for
  // it before the stream carries sound.
  note_host_buffer(TXDA, time, frames);
  std::atomic_ref<int32_t> flag = snd_open_flag(TXDA);
  const SndStream& s = snd[TXDA];
  switch (flag.load()) {
    case 1: break;
    // The acknowledging call falls through to the silent block, so the host gets defined samples
    // from the start.
    case 3: flag = 2; [[fallthrough]];
    case 2: memset(output, 0, s.block_bytes); return paContinue;
    default: flag = -1; memset(output, 0, s.block_bytes); return paAbort;
  }
  if ((flags & paOutputUnderflow) && report_underruns)
    show_count_message("TX", " UNDERRUN_ERROR ", ++underrun_count, 6);
  // Counts floats across the wrap: with size 4096, write position 100 and read position 4000 it
  // gives 196, which is 98 frames.
  const int32_t pending = (tx_out_wr.load(std::memory_order_acquire) - tx_out_rd.load() + tx_out_size) & (tx_out_size - 1);
  // A frame is two floats, so the limit is one block. At or below it the block is silent and the
  // read position stays, leaving what is queued for a later call.
  if (pending <= 2 * s.block_frames) {
    memset(output, 0, s.block_bytes);
    return paContinue;
  }
  // A value of 1.0 becomes 31783 in 16 bits, about 97 percent of full scale. The 32-bit factor is
  // the same number times 65536, so both formats have the same level.
  switch (txda_format) {
    case 0: write_tx_frames<int16_t>(output, s.block_frames, 31783.99, false); break;
    case 1: write_tx_frames<int16_t>(output, s.block_frames, 31783.99, true); break;
    case 2: write_tx_frames<int32_t>(output, s.block_frames, 2082995568.64, false); break;
    default: write_tx_frames<int32_t>(output, s.block_frames, 2082995568.64, true); break;
  }
  return paContinue;
}

// The stream is opening; false, with its error word -7, while Portaudio
// is not started.
bool begin_open(int32_t stream, int32_t& error_word) {
  error_word = 0;
  // The measurements and the flag are set before the stream exists, as its callback uses them from
  // the first call on.
  host_buffers[stream] = {};
  host_block_frames[stream] = 0;
  snd_open_flag(stream) = 3;
  if (portaudio_started) return true;
  error_word = -7;
  return false;
}

// The geometry of an opened stream from the ring it feeds or drains.
void set_ring_geometry(int32_t stream, int32_t ring_bytes) {
  SndStream& s = snd[stream];
  // A ring of 65536 bytes with 4-byte frames and 1024-byte blocks gives 16384 frames and 64
  // blocks. A frame or block size that is not set gives 0 instead of a division by zero.
  s.tot_bytes = ring_bytes;
  s.tot_frames = s.framesize > 0 ? ring_bytes / s.framesize : 0;
  s.no_of_blocks = s.block_bytes > 0 ? ring_bytes / s.block_bytes : 0;
}

}  // namespace

// Tries every library by loading and freeing it. Returns the index in pa_library_names, counted
// from 0, or -1 when none loads or the program stops.
int select_portaudio_library() {
  clear_screen();
  write_text(0, 0, "Select what dll file to use for Portaudio");
  write_text(0, 1, "Only high-lighted files are available on this system");
  int32_t found = 0, last = -1;
  bool loads[PA_LIBRARY_COUNT];
  for (int32_t i = 0; i < PA_LIBRARY_COUNT; i++) {
    platform::LibraryHandle h = load_library(i);
    loads[i] = h != nullptr;
    platform::library_free(h);
    char text[300];
    snprintf(text, sizeof text, "%d  %s", i, library_file(i).c_str());
    set_text_colour(loads[i] ? 15 : 22);
    write_text(0, 3 + i, text);
    if (loads[i]) {
      found++;
      last = i;
    }
  }
  set_text_colour(7);
  const int32_t line = 4 + PA_LIBRARY_COUNT;
  if (found == 0) {
    write_text(0, line, "No library for Portaudio found on this system");
    show_press_any_key(line + 1);
    return -1;
  }
  if (found == 1) {
    char text[300];
    snprintf(text, sizeof text, "Only one alternative. %s autoselected", library_file(last).c_str());
    write_text(0, line, text);
    write_text(0, line + 1, "Press any key");
    refresh_screen();
    return last;
  }
  write_text(0, line, "Select dll file by line number =>");
  for (;;) {
    const int32_t n = input_integer(34, line, 1, 0, PA_LIBRARY_COUNT - 1);
    if (kill_all_flag) return -1;
    // The number of a library that does not load is asked for again.
    if (loads[n]) return n;
  }
}

int load_portaudio() {
  // The field counts from 1, so that 0 can mean that no library is chosen.
  const int32_t number = (ui.native_alsa & SND_PA_LIBRARY) >> SND_PA_LIBRARY_SHIFT;
  if (number < 1 || number > PA_LIBRARY_COUNT) {
    show_library_load_error("for Portaudio", 0);
    return -1;
  }
  const std::string path = library_file(number - 1);
  pa_library = load_library(number - 1);
  if (!pa_library) {
    show_library_load_error(path.c_str(), 0);
    return -1;
  }
  // The chain stops at the first missing entry. All of these are called without a further test, so
  // a library lacking one is unloaded again.
  const bool all = bind("Pa_GetErrorText", pa.get_error_text) && bind("Pa_Initialize", pa.initialize) &&
                   bind("Pa_Terminate", pa.terminate) && bind("Pa_GetHostApiInfo", pa.get_host_api_info) &&
                   bind("Pa_GetDeviceCount", pa.get_device_count) && bind("Pa_GetDeviceInfo", pa.get_device_info) &&
                   bind("Pa_IsFormatSupported", pa.is_format_supported) && bind("Pa_OpenStream", pa.open_stream) &&
                   bind("Pa_CloseStream", pa.close_stream) && bind("Pa_IsStreamStopped", pa.is_stream_stopped) &&
                   bind("Pa_AbortStream", pa.abort_stream) && bind("Pa_StartStream", pa.start_stream) &&
                   bind("Pa_GetStreamInfo", pa.get_stream_info);
  if (!all) {
    unload_portaudio();
    show_library_load_error(path.c_str(), 1);
    return -1;
  }
  // The version entries are optional. Both are looked up before the results are combined, and a
  // library without them still loads.
  const bool text = bind("Pa_GetVersionText", pa.get_version_text);
  const bool number_entry = bind("Pa_GetVersion", pa.get_version);
  pa_has_version = text && number_entry;
  return 0;
}

void unload_portaudio() {
  platform::library_free(pa_library);
  pa_library = nullptr;
  // Clearing the table keeps no pointer into the library that has just been freed. A started
  // Portaudio must therefore be terminated before this is called.
  pa = PaEntries{};
  pa_has_version = 0;
}

static void log_version() {
  if (pa_has_version)
    debug_logf("\nPortAudio ver %d \n%s\n", pa.get_version(), pa.get_version_text());
  else
    debug_logf("\nOld PortAudio no support for version info\n");
}

// Brings Portaudio into the state that ui.native_alsa asks for: started when SND_PA_STREAMS is
// set, ended when it is not. Returns 1 when that state is reached or was there already, 0 on
// failure.
int init_portaudio() {
  if (ui.native_alsa & SND_PA_STREAMS) {
    if (portaudio_started) return 1;
    if (load_portaudio() != 0) return 0;
    if (pa.initialize() != paNoError) {
      unload_portaudio();
      tmverr(1415);
      return 0;
    }
    log_version();
    portaudio_started = 1;
  } else if (portaudio_started) {
    // When terminating fails, the library stays loaded and marked as started.
    if (pa.terminate() != paNoError) {
      tmverr(847298);
      return 0;
    }
    portaudio_started = 0;
    unload_portaudio();
  }
  return 1;
}

void terminate_portaudio() {
  if (!portaudio_started) {
    tmverr(711401);
    return;
  }
  // The end closes the streams still open.
  std::lock_guard lock(pa_stream_lock);
  pa.terminate();
}

void open_rxad_pa() {
  if (!begin_open(RXAD, rxad_open_error)) {
    tmverr(701402);
    return;
  }
  const PaSampleFormat format = (ui.rx_input_mode & DWORD_INPUT) ? paInt32 : paInt16;
  // The callback goes on from the present write position of timf1, set before the stream can
  // deliver a block.
  rxad_pa_pos = timf1_wr.load();
  rxad_open_error = open_pa_stream({RXAD,
                                    stream_parameters(ui.rx_ad_device_no, ui.rx_ad_channels, format,
                                                      ui.rx_ad_latency, snd[RXAD].interrupt_rate),
                                    static_cast<double>(ui.rx_ad_speed), rxad_pa_callback, EVENT_RX_SOUND,
                                    "\npa_err=%s\n"});
  // The geometry is set whether or not the open succeeded; rxad_open_error tells which.
  set_ring_geometry(RXAD, timf1_bytes);
}

void close_rxad_pa() {
  if (!close_pa_stream(RXAD)) tmverr(1229);
  // The event is closed after the stream, so that the callback can no longer set it.
  close_event(EVENT_RX_SOUND);
}

void open_rxda_pa() {
  if (!begin_open(RXDA, rxda_open_error)) {
    tmverr(721401);
    return;
  }
  const PaSampleFormat format = rx_output_bytes == 1 ? paUInt8 : paInt16;
  rxda_open_error = open_pa_stream({RXDA,
                                    stream_parameters(ui.rx_da_device_no, rx_output_channels, format,
                                                      ui.rx_da_latency, snd[RXDA].interrupt_rate),
                                    static_cast<double>(genparm[GENPARM_OUTPUT_SPEED]), rxda_pa_callback, -1,
                                    "\npa_err=%s\n"});
  if (rxda_open_error == 0) rxda_device_state = 1;
  set_ring_geometry(RXDA, rxda_buffer_size);
  // The callback compares the counts only when the flag is 1. Taking the count here keeps a
  // restart from before the open from looking like a new one.
  rxda_pa_restart_count = rx_restart_count.load();
}

void close_rxda_pa() {
  if (!close_pa_stream(RXDA)) tmverr(1168);
}

void open_txad_pa() {
  if (!begin_open(TXAD, txad_open_error)) {
    tmverr(701402);
    return;
  }
  const PaSampleFormat format = ui.tx_ad_bytes == 2 ? paInt16 : paInt32;
  // All three positions go back to the start before the stream can write.
  mic_pa_wr = 0;
  mic_raw_wr = 0;
  mic_raw_rd = 0;
  txad_open_error = open_pa_stream({TXAD,
                                    stream_parameters(ui.tx_ad_device_no, ui.tx_ad_channels, format,
                                                      ui.tx_ad_latency, snd[TXAD].interrupt_rate),
                                    static_cast<double>(ui.tx_ad_speed), txad_pa_callback, EVENT_TX_SOUND,
                                    "\nTXAD pa_err=%s\n"});
  // pa_host_block_frames has its first measured size once this returns, unless the host was too
  // slow or the program is stopping.
  if (txad_open_error == 0) await_host_buffer(TXAD);
  set_ring_geometry(TXAD, mic_raw_size * (ui.tx_ad_bytes == 2 ? 2 : 4));
}

void close_txad_pa() {
  if (!close_pa_stream(TXAD)) tmverr(1229);
  close_event(EVENT_TX_SOUND);
}

void open_txda_pa() {
  if (!begin_open(TXDA, txda_open_error)) {
    tmverr(784401);
    return;
  }
  SndStream& s = snd[TXDA];
  const PaSampleFormat format = ui.tx_da_bytes == 2 ? paInt16 : paInt32;
  txda_open_error = open_pa_stream({TXDA,
                                    stream_parameters(ui.tx_da_device_no, ui.tx_da_channels, format,
                                                      ui.tx_da_latency, s.interrupt_rate),
                                    static_cast<double>(ui.tx_da_speed), txda_pa_callback, -1, "\npa_err=%s\n"});
  // Blocks per second at the chosen speed: 48000 Hz with blocks of 480 frames gives 100. The open
  // above still used the earlier value for its latency.
  if (s.block_frames > 0) s.interrupt_rate = static_cast<float>(ui.tx_da_speed / s.block_frames);
  if (txda_open_error == 0) {
    txda_device_state = 1;
    await_host_buffer(TXDA);
  }
  // Two floats of the ring make one frame.
  set_ring_geometry(TXDA, tx_out_size / 2 * s.framesize);
}

void close_txda_pa() {
  if (!close_pa_stream(TXDA)) tmverr(1229);
}

// A host that gives no time and one not measured yet both read as 0.
int32_t pa_host_block_frames(int32_t stream) { return std::max(host_block_frames[stream].load(), 0); }

// The standard rate's test for the device: Portaudio's answer.
static PaError rate_supported(int32_t device, int32_t direction, int32_t channels, PaSampleFormat format,
                              double rate) {
  // The info is used without a test, so callers must have checked the device number and its info
  // first.
  const PaDeviceInfo* info = pa.get_device_info(device);
  const bool input = direction_is_input(direction);
  PaStreamParameters p = stream_parameters(device, channels, format, 0, 0);
  // The probe asks for the device's own low latency, replacing the 0 that the zero interrupt rate
  // gave.
  p.suggestedLatency = input ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
  return pa.is_format_supported(input ? &p : nullptr, input ? nullptr : &p, rate);
}

// Returns -1 for a device that cannot be used, 0 for a usable one and 1 for a usable one on a host
// other than ALSA or JACK. The order matters: the format and channel tests run at the highest rate
// found first.
int32_t test_pa_device(int32_t device, int32_t direction, PaDeviceRange& range) {
  if (device < 0 || device >= pa.get_device_count()) return -1;
  const PaDeviceInfo* info = pa.get_device_info(device);
  if (!info) return -1;
  const bool input = direction_is_input(direction);
  const int32_t max_channels = input ? info->maxInputChannels : info->maxOutputChannels;
  if (max_channels < 1) return -1;
  const PaHostApiInfo* host = pa.get_host_api_info(info->hostApi);
  range.device_name = info->name ? info->name : "";
  range.host_api = host && host->name ? host->name : "";
  setup_logf("\n\nTESTING PORTAUDIO DEVICE %i FOR %s\n", device, direction_names[direction]);
  setup_logf("\nid=%d device=%s hostapi=%s max_input_chan=%d max_output_chan=%d", device,
             range.device_name.c_str(), range.host_api.c_str(), info->maxInputChannels, info->maxOutputChannels);
  int32_t result = 0;
  if (!first_class_host(range.host_api.c_str())) {
    if (ui.operator_skill != 3) return -1;
    result = 1;
  }
  // The rates: the lowest standard rate upward, then the highest down to it.
  bool failed = false;
  // A device that is invalid or busy sets `failed` and ends the search, whereas a rate that is
  // merely refused lets it go on.
  auto supported = [&](int32_t rate) {
    const PaError err = rate_supported(device, direction, max_channels, paInt16, rate);
    setup_logf("\nTesting %d %f", device, static_cast<double>(rate));
    setup_logf("  err=%d  %s", err, pa.get_error_text(err));
    if (err == paInvalidDevice || err == paDeviceUnavailable) failed = true;
    return err == paFormatIsSupported;
  };
  int32_t low = -1;
  for (int32_t i = 0; i < PA_RATE_COUNT && low < 0 && !failed; i++)
    if (supported(PA_STANDARD_RATES[i])) low = i;
  if (failed) return -1;
  int32_t high = low;
  // For a device that takes 44100 to 96000 Hz, low is 8 and this search, after 192000 is refused,
  // stops at 11. If nothing above low is accepted, high stays equal to low.
  for (int32_t i = PA_RATE_COUNT - 1; low >= 0 && i > low && !failed; i--)
    if (supported(PA_STANDARD_RATES[i])) {
      high = i;
      break;
    }
  if (failed) return -1;
  if (low < 0) {
    // When no standard rate is accepted, the device's default rate serves as both ends of the
    // range.
    range.min_rate = range.max_rate = info->defaultSampleRate;
  } else {
    range.min_rate = PA_STANDARD_RATES[low];
    range.max_rate = PA_STANDARD_RATES[high];
  }
  range.min_bytes = rate_supported(device, direction, max_channels, paUInt8, range.max_rate) == paFormatIsSupported ? 1 : 2;
  setup_logf("\nminBytes=%i", range.min_bytes);
  range.max_bytes = rate_supported(device, direction, max_channels, paInt32, range.max_rate) == paFormatIsSupported ? 4 : 2;
  setup_logf("\nmaxBytes=%i", range.max_bytes);
  PaError err = paNoError;
  int32_t channels = 1;
  // Looks for the smallest channel count that works at the highest rate. If not even the maximum
  // works, the device is rejected.
  for (; channels <= max_channels; channels++) {
    err = rate_supported(device, direction, channels, paInt16, range.max_rate);
    if (err == paFormatIsSupported) break;
  }
  if (channels > max_channels) {
    setup_logf(input ? "\nminInputChannels=%i samplerate=%6.0f err=%d  %s"
                     : "\nminOutputChannels=%i samplerate=%6.0f err=%d  %s",
               max_channels, range.max_rate, err, pa.get_error_text(err));
    return -1;
  }
  range.min_channels = channels;
  range.max_channels = max_channels;
  setup_logf(input ? "\nminInputChannels=%i" : "\nminOutputChannels=%i", range.min_channels);
  setup_logf(input ? "\nmaxInputChannels=%i\n\n" : "\nmaxOutputChannels=%i\n\n", range.max_channels);
  // The RX output plays at most two channels and 16 bits, so a device with eight channels and 32
  // bits is listed as two channels and 16 bits.
  if (direction == PA_RX_OUTPUT) {
    if (range.max_bytes > 2) range.max_bytes = 2;
    range.min_channels = range.min_channels < 1 ? 1 : range.min_channels > 2 ? 2 : range.min_channels;
    range.max_channels = range.max_channels < 1 ? 1 : range.max_channels > 2 ? 2 : range.max_channels;
  }
  return result;
}

// Asks for a number until one of the accepted ones is given; -1 when the
// run stops.
static int32_t ask_number(int32_t* line, const char* prompt, int32_t width, int32_t min, int32_t max) {
  show_setup_line(0, *line, "%s", prompt);
  const int32_t column = static_cast<int32_t>(strlen(prompt)) + 1;
  const int32_t n = input_integer(column, *line, width, min, max);
  ++*line;
  return kill_all_flag ? -1 : n;
}

static int32_t ask_latency(int32_t* line) {
  // At operator skill 1 the question is skipped and the factor is 2.
  if (ui.operator_skill == 1) return 2;
  char prompt[40];
  snprintf(prompt, sizeof prompt, "Latency Factor (1 to %d)", 20);
  return ask_number(line, prompt, 2, 1, 20);
}

static int32_t ask_speed(int32_t* line, const PaDeviceRange& range) {
  return ask_number(line, "Sampling speed (Hz)>", 6, static_cast<int32_t>(range.min_rate),
                    static_cast<int32_t>(range.max_rate));
}

// 32 or 16 bits: asked only when the device runs 32-bit samples.
static bool ask_32_bits(int32_t* line, const PaDeviceRange& range) {
  if (range.max_bytes != 4) return false;
  // input_integer takes anything from 16 to 32, so the values between the two are asked for again.
  for (;;) {
    const int32_t bits = ask_number(line, "No of bits (16/32):", 2, 16, 32);
    if (bits < 0) return false;
    if (bits == 16 || bits == 32) return bits == 32;
  }
}

// The radio interfaces the RX input's channel range offers.
static void select_radio_interface(int32_t* line, const PaDeviceRange& range) {
  static const char* const interfaces[4] = {
      "One RF, one audio channel", "One RF, two audio channels (direct conversion)",
      "Two RF, two audio channels (normal audio, adaptive polarization)",
      "Two RF, four audio channels (direct conversion, adaptive polarization)"};
  // These tables run in parallel with the interface texts, all indexed by the choice, so a new
  // interface needs a row in each.
  static const int32_t audio_channels[4] = {1, 2, 2, 4};
  static const int32_t rf_channels[4] = {1, 1, 2, 2};
  static const int32_t mode_bits[4] = {0, IQ_DATA, TWO_CHANNELS, IQ_DATA | TWO_CHANNELS};
  // A device with one or two channels offers the first three interfaces, while the fourth needs a
  // range that includes four.
  auto offered = [&](int32_t i) {
    return audio_channels[i] >= range.min_channels && audio_channels[i] <= range.max_channels;
  };
  int32_t choice = -1;
  while (choice < 0) {
    show_setup_line(0, (*line)++, "Select radio interface>");
    for (int32_t i = 0; i < 4; i++)
      if (offered(i)) show_setup_line(2, (*line)++, "%d %s", i + 1, interfaces[i]);
    show_setup_line(2, (*line)++, "F1 for help/info");
    refresh_screen();
    for (;;) {
      wait_key();
      if (kill_all_flag) return;
      const int32_t key = tmv_inkey;
      if (key == KEY_F1 || key == '!') {
        show_help(ui.operator_skill == 1 ? 109 : 89);
        clear_screen();
        *line = 0;
        // Help clears the screen, so the inner loop is left and the list is drawn again from the
        // top.
        break;
      }
      if (key >= '1' && key <= '4' && offered(key - '1')) {
        choice = key - '1';
        break;
      }
    }
  }
  ui.rx_rf_channels = rf_channels[choice];
  ui.rx_ad_channels = audio_channels[choice];
  // The bits are added to the mode, which may hold DWORD_INPUT already. choose_for_direction
  // therefore clears the mode before either is set.
  ui.rx_input_mode |= mode_bits[choice];
  if (choice == 1) {
    const int32_t shift = ask_number(line, "Number of points to time shift between I and Q? (-4 to +4)", 2, -4, 4);
    if (shift >= -4) ui.sample_shift = shift;
  }
}

static void choose_for_direction(int32_t device, int32_t direction, int32_t* line, const PaDeviceRange& range) {
  switch (direction) {
    case PA_RX_INPUT: {
      ui.rx_ad_device_no = device;
      ui.rx_ad_speed = ask_speed(line, range);
      ui.rx_input_mode = 0;
      if (ask_32_bits(line, range)) ui.rx_input_mode |= DWORD_INPUT;
      select_radio_interface(line, range);
      if (kill_all_flag) return;
      ui.rx_ad_latency = ask_latency(line);
      SndStream& s = snd[RXAD];
      s.framesize = ui.rx_ad_channels * ((ui.rx_input_mode & DWORD_INPUT) ? 4 : 2);
      // A block lasts 40 ms. At 48000 Hz that is 1920 frames, and two 16-bit channels make it 7680
      // bytes.
      s.block_frames = static_cast<int32_t>(0.04 * ui.rx_ad_speed);
      s.block_bytes = s.framesize * s.block_frames;
      break;
    }
    case PA_RX_OUTPUT:
      ui.rx_da_device_no = device;
      // For the RX output no speed is asked for here; the device's limits are stored instead.
      store_rx_output_range(range);
      ui.rx_da_latency = ask_latency(line);
      break;
    case PA_TX_OUTPUT:
      ui.tx_da_device_no = device;
      ui.tx_da_speed = ask_speed(line, range);
      ui.tx_da_bytes = ask_32_bits(line, range) ? 4 : 2;
      // The format is a choice only when the device can do one channel and more. Otherwise its
      // range decides between one channel and two.
      if (range.min_channels == 1 && range.max_channels > 1)
        select_tx_format(line);
      else
        ui.tx_da_channels = range.min_channels == 1 ? 1 : 2;
      ui.tx_da_latency = ask_latency(line);
      break;
    default:
      ui.tx_ad_device_no = device;
      ui.tx_ad_speed = ask_speed(line, range);
      ui.tx_ad_bytes = ask_32_bits(line, range) ? 4 : 2;
      // The TX input takes a single channel whenever the device allows it, and two otherwise.
      ui.tx_ad_channels = range.min_channels == 1 ? 1 : 2;
      ui.tx_ad_latency = ask_latency(line);
      break;
  }
}

void select_pa_device(int32_t direction, int32_t* line) {
  const char* name = direction_names[direction];
  setup_logf("\nTESTING ALL PORTAUDIO DEVICES FOR %s\n", name);
  if (pa_has_version)
    setup_logf("\nPortAudio ver %d \n%s\n", pa.get_version(), pa.get_version_text());
  else
    setup_logf("\nOld PortAudio no support for version info\n");
  clear_screen();
  *line = 0;
  int32_t count = pa.get_device_count();
  // Portaudio reports an error as a negative count.
  if (count < 0) {
    tmverr(1166);
    return;
  }
  if (count == 0) {
    show_setup_line(0, (*line)++, "No portaudio device detected for testing.");
    show_press_any_key((*line)++);
    return;
  }
  if (count > PA_MAX_DEVICES) {
    show_setup_line(0, (*line)++, "Too many portaudio devices %i Max is %d", count, PA_MAX_DEVICES);
    show_setup_line(0, (*line)++, "The list will be truncated.");
    show_setup_line(0, (*line)++, "Disconnect/uninstall devices that you do not need.");
    show_press_any_key((*line)++);
    count = PA_MAX_DEVICES;
    clear_screen();
    *line = 0;
  }
  set_text_colour(14);
  show_setup_line(0, (*line)++, "LIST OF VALID PORTAUDIO DEVICES FOR %s :", name);
  set_text_colour(13);
  show_setup_line(0, (*line)++, "This may take a very long time.");
  set_text_colour(7);
  constexpr int32_t host_column = 36, rate_column = 64, channel_column = 80, bytes_column = 90;
  write_text(0, *line, "ID         NAME");
  write_text(host_column, *line, "HOST-API");
  write_text(rate_column, *line, "SAMPLE RATE");
  write_text(channel_column, *line, "CHANNELS");
  write_text(bytes_column, *line, "BYTES");
  ++*line;
  write_text(rate_column, *line, "MIN/MAX");
  write_text(channel_column, *line, "MIN/MAX");
  write_text(bytes_column, *line, "MIN/MAX");
  ++*line;
  // The results of the one slow test round are kept, so the choice further down needs no second
  // test.
  static PaDeviceRange ranges[PA_MAX_DEVICES];
  static int32_t results[PA_MAX_DEVICES];
  int32_t listed = 0;
  for (int32_t d = 0; d < count && !kill_all_flag; d++) {
    char text[40];
    snprintf(text, sizeof text, "--- Testing device %d ---", d);
    write_text(0, *line, text);
    refresh_screen();
    // The arrays are static and still hold the previous call's results, perhaps for another
    // direction.
    ranges[d] = PaDeviceRange{};
    results[d] = test_pa_device(d, direction, ranges[d]);
    clear_lines(*line, *line);
    if (results[d] < 0) continue;
    const PaDeviceRange& r = ranges[d];
    fit_text_line(*line);
    // The ID shown is Portaudio's device number, so the list has gaps where devices were rejected,
    // and the entry is used directly as the index.
    show_setup_line(0, *line, "%03d  %s", d, r.device_name.c_str());
    show_setup_line(host_column, *line, " %s", r.host_api.c_str());
    show_setup_line(rate_column, *line, "%6.0f/%6.0f", r.min_rate, r.max_rate);
    show_setup_line(channel_column, *line, "%2d/%2d", r.min_channels, r.max_channels);
    show_setup_line(bytes_column, *line, "%i/%i", r.min_bytes, r.max_bytes);
    ++*line;
    listed++;
  }
  if (kill_all_flag) return;
  if (listed == 0) {
    show_setup_line(0, (*line)++, "No valid portaudio device detected ");
    show_press_any_key((*line)++);
    return;
  }
  char prompt[80];
  snprintf(prompt, sizeof prompt, "Select portaudio device ID for %s from list >", name);
  const int32_t prompt_line = ++*line;
  int32_t device = -1;
  while (device < 0) {
    *line = prompt_line;
    clear_lines(*line, screen_last_line);
    const int32_t n = ask_number(line, prompt, 3, 0, count - 1);
    if (n < 0) return;
    // The entry range also covers the rejected devices, and their numbers lead back to the
    // question.
    if (results[n] < 0) continue;
    setup_logf("\nUser selected %i\n", n);
    if (results[n] == 1) {
      show_setup_line(0, (*line)++, "This is a very slow device. Really use it? (Y/N)");
      refresh_screen();
      int32_t key = 0;
      while (key != 'Y' && key != 'N' && !kill_all_flag) key = wait_key_upper();
      if (kill_all_flag) return;
      // The device is still -1 here, so any answer but Y asks for another ID.
      if (key != 'Y') continue;
    }
    device = n;
  }
  choose_for_direction(device, direction, line, ranges[device]);
}

void store_rx_output_range(const PaDeviceRange& range) {
  ui.rx_min_da_speed = static_cast<int32_t>(range.min_rate);
  ui.rx_max_da_speed = static_cast<int32_t>(range.max_rate);
  ui.rx_min_da_bytes = range.min_bytes;
  ui.rx_max_da_bytes = range.max_bytes;
  ui.rx_min_da_channels = range.min_channels;
  ui.rx_max_da_channels = range.max_channels;
}

// Writes *rate only when a listed rate is chosen. An unknown device, one without a standard rate
// or a stopping program leaves it as it was.
void select_pa_speed(int32_t device, int32_t direction, int32_t* line, int32_t* rate) {
  show_setup_line(0, (*line)++, "This is a portaudio device.");
  show_setup_line(0, (*line)++, "Select sampling rate by line number from list :");
  const PaDeviceInfo* info = device >= 0 && device < pa.get_device_count() ? pa.get_device_info(device) : nullptr;
  if (!info) return;
  const int32_t channels = direction_is_input(direction) ? info->maxInputChannels : info->maxOutputChannels;
  int32_t listed[PA_RATE_COUNT];
  int32_t n = 0;
  for (int32_t i = 0; i < PA_RATE_COUNT; i++) {
    if (rate_supported(device, direction, channels, paInt16, PA_STANDARD_RATES[i]) != paFormatIsSupported) continue;
    show_setup_line(0, (*line)++, "%2d -> %6d ", n, PA_STANDARD_RATES[i]);
    listed[n++] = PA_STANDARD_RATES[i];
  }
  if (n == 0) return;
  const int32_t choice = ask_number(line, "Enter line number >", 2, 0, n - 1);
  if (choice >= 0) *rate = listed[choice];
}
