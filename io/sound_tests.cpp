#include "io/sound_tests.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/portaudio.h"
#include "io/rx_output.h"
#include "io/sound_streams.h"
#include "narrowband/baseband_buffers.h"
#include "platform/thread.h"
#include "tx/tx_buffers.h"
#include "tx/tx_output.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

using platform::WaveHeader;

std::atomic<int32_t> sound_test_command[3];
std::atomic<int32_t> sound_test_status[3] = {-1, -1, -1};
std::atomic<int32_t> sound_test_ring_failures;

static platform::ThreadHandle sound_test_threads[3];
static const char* const sound_test_names[3] = {"RX INPUT", "RX OUTPUT", "TX OUTPUT"};

static bool test_running(int32_t index) { return sound_test_command[index] == THRCMD_RUN && !kill_all_flag; }

// Ring positions are 32-bit offsets: a longer ring counts as one that
// could not be had.
constexpr int64_t LONGEST_RING = int64_t{1} << 30;
constexpr int32_t LONGEST_BLOCK_FRAMES = 1 << 24;

static int64_t power_of_two_above(int64_t n) {
  return n <= 1 ? 1 : static_cast<int64_t>(std::bit_ceil(static_cast<uint64_t>(n)));
}

// A private ring of a test in place of one of the program's rings, and what
// it stands in for.
template <class T>
struct HeldRing {
  T** buffer;
  int32_t* size;
  int32_t* mask;
  T* old_buffer;
  int32_t old_size;
  int32_t old_mask;
};

// A zeroed ring of `elements` (rounded up to a power of two) takes the
// place of the ring `buffer`; false, with the ring left alone, when there
// is no memory for it.
template <class T>
static bool hold_ring(HeldRing<T>& held, T*& buffer, int32_t& size, int32_t& mask, int64_t elements) {
  if (sound_test_ring_failures > 0 && sound_test_ring_failures-- > 0) return false;
  elements = power_of_two_above(elements);
  T* ring = elements <= LONGEST_RING ? new (std::nothrow) T[elements]() : nullptr;
  if (!ring) return false;
  held = {&buffer, &size, &mask, buffer, size, mask};
  buffer = ring;
  size = static_cast<int32_t>(elements);
  mask = size - 1;
  return true;
}

template <class T>
static void release_ring(const HeldRing<T>& held) {
  delete[] *held.buffer;
  *held.buffer = held.old_buffer;
  *held.size = held.old_size;
  *held.mask = held.old_mask;
}

// The rounds of a running test: every `rounds_per_turn` rounds the next
// spinning character behind its tag on the last screen line, then one
// `round` (told whether the spinner turned), counted in the status, until
// the test is stopped or a round fails.
template <class Round>
static void run_rounds(int32_t index, int32_t column, const char* tag, float rounds_per_turn, Round round) {
  static const char marks[] = "-/|\\";
  const int32_t turn = rounds_per_turn >= 1 && rounds_per_turn < 1e9f ? static_cast<int32_t>(rounds_per_turn) : 1;
  for (int32_t n = 0; test_running(index); n++) {
    const bool turned = n % turn == 0;
    if (turned) {
      char text[8];
      snprintf(text, sizeof text, "%s%c", tag, marks[n / turn % 4]);
      write_text(column, screen_last_line, text);
      refresh_screen();
    }
    if (!round(turned)) return;
    sound_test_status[index]++;
  }
}

// The result of a device step of the RX input: a failed give-back stops
// the run with the number the RX input thread gives it.
static bool input_step_done(int32_t device, int32_t error) {
  if (!error) return true;
  tmverr(!rxad_two_devices() ? 1226 : device ? 1233 : 1232);
  return false;
}

static int32_t input_devices() { return rxad_two_devices() ? 2 : 1; }

// The input blocks filled before the test began go back unread.
static bool skip_filled_input() {
  for (int32_t d = 0; d < input_devices(); d++)
    if (!input_step_done(d, skip_rxad_buffers(d))) return false;
  return true;
}

// The next block of each input device goes back to it unread; false when
// the test must end.
static bool pass_input_block() {
  for (int32_t d = 0; d < input_devices(); d++) {
    WaveHeader* h = take_rxad_buffer(d, 3);
    if (!h || !input_step_done(d, give_back_rxad_buffer(d, h))) return false;
  }
  return true;
}

// The Portaudio input callback writes into timf1: waits for its next block.
static bool pass_portaudio_block() {
  while (timf1_wr == rxad_pa_pos) {
    if (!test_running(SOUND_TEST_RX_INPUT)) return false;
    wait_event(EVENT_RX_SOUND);
  }
  if (!test_running(SOUND_TEST_RX_INPUT)) return false;
  timf1_wr = (timf1_wr + snd[RXAD].block_bytes) & timf1_mask;
  return true;
}

static void run_rxad_test_thread() {
  constexpr int32_t T = SOUND_TEST_RX_INPUT;
  SndStream& s = snd[RXAD];
  const int32_t speed = ui.rx_ad_speed;
  s.framesize = ui.rx_ad_channels * ((ui.rx_input_mode & DWORD_INPUT) ? 4 : 2);
  // About two seconds of input in place of the timf1 ring.
  HeldRing<uint8_t> ring;
  if (!hold_ring(ring, timf1_buf, timf1_bytes, timf1_mask, static_cast<int64_t>(s.framesize) * speed * 2)) {
    tmverr(23658);
    return;
  }
  int32_t frames = static_cast<int32_t>(power_of_two_above(speed / 10));
  if (frames < 8) frames = 8;
  float rate = static_cast<float>(speed) / static_cast<float>(frames);
  while (rate < ui.min_dma_rate && frames > 8) {
    frames /= 2;
    rate *= 2;
  }
  while (ui.max_dma_rate > 0 && rate > ui.max_dma_rate && frames < LONGEST_BLOCK_FRAMES) {
    frames *= 2;
    rate /= 2;
  }
  s.block_frames = frames;
  s.interrupt_rate = rate;
  rxad_pa_pos = 0;
  timf1_wr = 0;
  s.block_bytes = frames * s.framesize;

  open_rxad(0);
  const bool portaudio = ui.native_alsa & SND_PA_RXAD;
  const bool opened = portaudio || std::atomic_ref<uint8_t>(wavein_close_pending[0]) == 1;
  if (kill_all_flag || rxad_open_error || !opened) {
    tmverr(1418);
  } else if (portaudio || skip_filled_input()) {
    sound_test_status[T] = 0;
    snd_open_flag(RXAD) = 1;
    yield_thread();
    timf1_wr = rxad_pa_pos.load();
    run_rounds(T, 24, "RXAD", 0.5f * s.interrupt_rate,
               [portaudio](bool) { return portaudio ? pass_portaudio_block() : pass_input_block(); });
  }
  close_rxad();
  release_ring(ring);
}

// One block of silence, or of the sidetone while the key is down.
static void write_test_block() {
  const SndStream& s = snd[RXDA];
  const bool keyed = tx_keyed.load(std::memory_order_relaxed);
  const int32_t silence = rx_output_bytes == 2 ? 0 : 128;
  int32_t w = rxda_write_pos.load(std::memory_order_relaxed);
  for (int32_t i = 0; i < s.block_frames; i++) {
    const int32_t tone = next_sidetone_sample();
    const int32_t samples[2] = {keyed ? tone : silence, keyed ? tone : silence};
    put_rxda_frame(rxda_buffer + w, samples);
    w = (w + s.framesize) & rxda_mask;
  }
  rxda_write_pos.store(w, std::memory_order_release);
}

static void run_rxda_test_thread() {
  constexpr int32_t T = SOUND_TEST_RX_OUTPUT;
  const int32_t rate = ui.rx_min_da_speed > 8000 ? ui.rx_min_da_speed : 8000;
  genparm[GENPARM_OUTPUT_SPEED] = rate;
  rx_output_bytes = ui.rx_max_da_bytes;
  rx_output_channels = ui.rx_max_da_channels;
  da_block_time_floor = 1.0f;
  if (ui.rx_ad_device_no == ui.rx_da_device_no) snd[RXDA] = snd[RXAD];
  open_rxda();
  const SndStream& s = snd[RXDA];
  if (kill_all_flag || rxda_device_state == -1) {
    close_rxda();
    return;
  }
  int64_t d = rate / 2 > 8192 ? rate / 2 : 8192;
  if (d < 8 * static_cast<int64_t>(s.block_frames)) d = 8 * static_cast<int64_t>(s.block_frames);
  // Without its ring the test ends before its first round, and the screen
  // that started it reports that it failed to run.
  sound_test_status[T] = 0;
  HeldRing<uint8_t> ring;
  if (!hold_ring(ring, rxda_buffer, rxda_buffer_size, rxda_mask,
                 static_cast<int64_t>(rx_output_bytes) * rx_output_channels * d * 2)) {
    close_rxda();
    return;
  }
  rxda_read_pos = 0;
  snd_open_flag(RXDA) = 1;
  yield_thread();
  rxda_write_pos = rxda_read_pos.load();
  const bool portaudio = ui.native_alsa & SND_PA_RXDA;
  run_rounds(T, 32, "RXDA", 0.5f * s.interrupt_rate, [&](bool turned) {
    if (turned) set_up_sidetone(static_cast<float>(rate));
    write_test_block();
    if (portaudio) {
      while (rxda_queued_bytes() > 2 * s.block_bytes && test_running(T)) sleep_us(3000);
    } else {
      while (rxda_read_pos != rxda_write_pos && test_running(T)) write_rxda();
    }
    return true;
  });
  close_rxda();
  release_ring(ring);
}

static int32_t tx_out_queued() { return (tx_out_wr - tx_out_rd + tx_out_size) & tx_out_mask; }

static void run_txda_test_thread() {
  constexpr int32_t T = SOUND_TEST_TX_OUTPUT;
  SndStream& s = snd[TXDA];
  s.framesize = ui.tx_da_channels * ui.tx_da_bytes;
  s.block_frames = static_cast<int32_t>(power_of_two_above(static_cast<int64_t>(0.025 * ui.tx_da_speed)));
  da_block_time_floor = 1.0f;
  s.block_bytes = s.block_frames * s.framesize;
  s.interrupt_rate = static_cast<float>(ui.tx_da_speed) / static_cast<float>(s.block_frames);
  open_txda();
  if (txda_open_error) tmverr(1407);
  if (kill_all_flag || txda_open_error || txda_device_state == -1) {
    close_txda();
    return;
  }
  // The ring stays silent: the device plays zeros.
  HeldRing<float> ring;
  if (!hold_ring(ring, tx_out_ring, tx_out_size, tx_out_mask, 8 * static_cast<int64_t>(s.block_bytes))) {
    tmverr(1245231);
    close_txda();
    return;
  }
  tx_out_rd = 0;
  txout_fftsize = 2 * s.block_frames;
  sound_test_status[T] = 0;
  snd_open_flag(TXDA) = 1;
  yield_thread();
  tx_out_wr = tx_out_rd.load();
  const bool portaudio = ui.native_alsa & SND_PA_TXDA;
  run_rounds(T, 40, "TXDA", s.interrupt_rate, [&](bool) {
    tx_out_wr = (tx_out_wr + s.block_frames) & tx_out_mask;
    if (portaudio) {
      while (tx_out_queued() > 2 * s.block_bytes && test_running(T)) sleep_us(3000);
    } else {
      // One silent block a round: write_txda waits while the device's next
      // buffer is still queued, so the rounds keep the device's pace.
      write_txda(tx_out_ring);
    }
    return true;
  });
  close_txda();
  release_ring(ring);
}

static void (*const sound_test_bodies[3])() = {run_rxad_test_thread, run_rxda_test_thread, run_txda_test_thread};

// Polls every 10 ms, `polls` times at most, for the status to rise above
// `floor`; false when it did not, also once the thread has ended or the
// stop of everything began.
static bool status_rises_above(int32_t index, int32_t floor, int32_t polls) {
  for (int32_t i = 0;; i++) {
    const bool ended = platform::thread_finished(sound_test_threads[index]);
    if (sound_test_status[index] > floor) return true;
    if (ended || kill_all_flag || i == polls) return false;
    sleep_us(10000);
  }
}

static void show_test_failure(int32_t* line, int32_t index, const char* format) {
  char text[80];
  snprintf(text, sizeof text, format, sound_test_names[index]);
  *line += 2;
  set_text_colour(12);
  write_text(0, *line, text);
  ++*line;
  if (index == SOUND_TEST_RX_INPUT) {
    write_text(0, *line, "Set a working input or force no soundcard.");
    ++*line;
  }
  set_text_colour(7);
  write_text(0, *line, "Press any key");
  refresh_wait_key();
  *line += 2;
}

int start_sound_test_thread(int32_t* line, int32_t index) {
  sound_test_command[index] = THRCMD_RUN;
  sound_test_status[index] = -1;
  sleep_us(20000);
  sound_test_threads[index] = platform::thread_create([index] {
    device_wait_command = &sound_test_command[index];
    sound_test_bodies[index]();
    return 0;
  });
  if (!sound_test_threads[index]) return 0;
  const char* failure = nullptr;
  if (!status_rises_above(index, -1, 200))
    failure = "COULD NOT START THE %s";
  else if (!status_rises_above(index, 7, 100))
    failure = "FAILED TO RUN THE %s";
  if (kill_all_flag) return 0;
  if (!failure) {
    set_text_colour(7);
    return 1;
  }
  // A test that does not run lets its device go at once.
  stop_sound_test_thread(index);
  show_test_failure(line, index, failure);
  return 0;
}

void stop_sound_test_thread(int32_t index) {
  sound_test_command[index] = THRCMD_STOP;
  platform::ThreadHandle& thread = sound_test_threads[index];
  while (!platform::thread_finished(thread)) {
    // The Portaudio input test may wait for its callback's next block.
    if (index == SOUND_TEST_RX_INPUT && event_exists(EVENT_RX_SOUND)) set_event(EVENT_RX_SOUND);
    sleep_us(3000);
  }
  platform::thread_join(thread);
  thread.reset();
}

int32_t ask_mic_speed(int32_t* line, int32_t lowest, int32_t highest) {
  char text[80];
  snprintf(text, sizeof text, "Select microphone A/D speed %d to %d", lowest, highest);
  ++*line;
  write_text(5, *line, text);
  const int32_t speed = input_integer(5 + static_cast<int32_t>(strlen(text)) + 1, *line, 6, lowest, highest);
  ++*line;
  return speed;
}
