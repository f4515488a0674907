/*
 * Feeds the receiver from a PCIe 9842 card through the WD-Dask library, using two buffer halves
 * that the card fills in turn. The set-up dialogue stores divider, clock error and resampling in
 * par_pcie9842; the input thread reads them back, checks them against the chain's rate and starts
 * the card. From then on the driver's callback converts a full half and passes it to timf1, and
 * the thread drains the blocks when EVENT_SDR_DATA wakes it. The callback takes no arguments and
 * works from file-level variables, so these must be complete before it is registered and the
 * buffers must outlive the acquisition.
 */
#include "drivers/pcie9842.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "drivers/hardware.h"
#include "drivers/library_loaders.h"
#include "drivers/sdr_input_common.h"
#include "drivers/stubs/wd_dask.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/sound_setup.h"
#include "io/sound_streams.h"
#include "wideband/block_completion.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

int32_t pcie9842_par[PCIE9842_PAR_COUNT];

namespace {

constexpr int32_t PCIE9842_CHECK = 10350;
constexpr uint16_t CARD_TYPE = 48;
const char* const par_keys[PCIE9842_PAR_COUNT] = {"Rate dividend", "Resampling factor", "Freq adjust", "Check"};

struct WdDaskEntries {
  WdRegisterCard WD_Register_Card;
  WdAiConfig WD_AI_Config;
  WdReleaseCard WD_Release_Card;
  WdAiContBufferSetup WD_AI_ContBufferSetup;
  WdAiEventCallBack WD_AI_EventCallBack;
  WdAiContReadChannel WD_AI_ContReadChannel;
  WdAiContReadMultiChannels WD_AI_ContReadMultiChannels;
  WdAiAsyncClear WD_AI_AsyncClear;
  WdAiContBufferReset WD_AI_ContBufferReset;
  WdAiSetMode WD_AI_Set_Mode;
  WdAiAsyncDblBufferMode WD_AI_AsyncDblBufferMode;
  WdAiAsyncDblBufferHandled WD_AI_AsyncDblBufferHandled;
  WdAiInitialMemoryAllocated WD_AI_InitialMemoryAllocated;
  WdAiAsyncDblBufferHalfReady WD_AI_AsyncDblBufferHalfReady;
} wd;

// Takes the exported name and the pointer it fills from one word, so the two cannot drift apart.
#define ROW(name) {#name, &wd.name}
const LibraryEntry wd_required[] = {
    ROW(WD_Register_Card),         ROW(WD_AI_Config),          ROW(WD_Release_Card),
    ROW(WD_AI_ContBufferSetup),    ROW(WD_AI_EventCallBack),   ROW(WD_AI_ContReadChannel),
    ROW(WD_AI_ContReadMultiChannels), ROW(WD_AI_AsyncClear),   ROW(WD_AI_ContBufferReset),
    ROW(WD_AI_Set_Mode),           ROW(WD_AI_AsyncDblBufferMode), ROW(WD_AI_AsyncDblBufferHandled),
    ROW(WD_AI_InitialMemoryAllocated)};
const LibraryEntry wd_optional[] = {ROW(WD_AI_AsyncDblBufferHalfReady)};
#undef ROW
RunTimeLibrary wd_library = {"WD-Dask.dll", wd_required, sizeof wd_required / sizeof wd_required[0],
                             wd_optional, 1, nullptr, 0};

// For calls that return 0 on success. WD_Register_Card returns a card number instead, so its
// result is tested for bit 15 alone: card 1 would count as a failure here.
bool failed(int32_t result) { return (result & 0x8000) != 0 || (result & 0xffff) != 0; }

// The acquisition as the callback sees it.
uint16_t card;
int32_t half_samples;
int32_t resampling;
// Point into memory owned by pcie9842_input, which frees it after the card is released.
int16_t* halves[2];
int32_t next_half;
std::vector<uint8_t> converted;

// A dividend of at least 1 keeps the rate from dividing by zero, and a resampling factor of at
// most 4 matches what the dialogue accepts. The adjustment is in units of 10 ppb, so 30000 is the
// dialogue's limit of 300000 ppb.
bool pcie9842_par_valid() {
  return pcie9842_par[PCIE9842_CHECK_KEY] == PCIE9842_CHECK && pcie9842_par[PCIE9842_DIVIDEND] >= 1 &&
         pcie9842_par[PCIE9842_DIVIDEND] <= 20000 && pcie9842_par[PCIE9842_RESAMPLING] >= 0 &&
         pcie9842_par[PCIE9842_RESAMPLING] <= 4 && std::abs(pcie9842_par[PCIE9842_FREQ_ADJUST]) <= 30000;
}

}  // namespace

// `adjust` counts parts in 1e8: dividend 200 gives 1000000 Hz with adjust 0 and 1000001 Hz with
// adjust 100 (1 ppm). The caller must rule out a dividend of 0.
int32_t pcie9842_sampling_rate(int32_t dividend, int32_t adjust) {
  return static_cast<int32_t>(std::round(2e8 / dividend * (1e8 + adjust)) * 1e-8);
}

// Chooses the half so that its converted data fills one block: 4096 bytes with r = 3 gives 2048 <<
// 3 = 16384, halved to 8192 because the output samples then take 4 bytes, and 8192 / 8 * 4 is 4096
// again. If the driver has less memory than a half needs, the half shrinks and a callback delivers
// part of a block.
int32_t pcie9842_half_samples(int32_t block_bytes, int32_t r, uint32_t driver_kilobytes) {
  int64_t h = static_cast<int64_t>(block_bytes / 2) << r;
  if (r >= 3) h /= 2;
  h = round_to_power_of_two(h);
  while (h > 1 && driver_kilobytes < h / 512) h /= 2;
  return static_cast<int32_t>(h);
}

// Averages groups of 2^r samples and returns the bytes written: 16-bit samples up to r = 2, 32-bit
// samples above. `out` needs room for 2 h bytes, the size at r = 0.
int32_t pcie9842_convert(const int16_t* p, int32_t h, int32_t r, void* out) {
  const int32_t n = h >> r;
  if (r == 0) {
    memcpy(out, p, static_cast<size_t>(h) * 2);
    return h * 2;
  }
  if (r <= 2) {
    int16_t* o = static_cast<int16_t*>(out);
    // Each sample is divided before the addition, so the sum stays within 16 bits even at full
    // scale.
    for (int32_t i = 0; i < n; i++)
      o[i] = r == 1 ? static_cast<int16_t>(p[2 * i] / 2 + p[2 * i + 1] / 2)
                    : static_cast<int16_t>((p[4 * i] >> 2) + (p[4 * i + 1] >> 2) + (p[4 * i + 2] >> 2) +
                                           (p[4 * i + 3] >> 2));
    return n * 2;
  }
  int32_t* o = static_cast<int32_t*>(out);
  const int32_t m = 1 << r;
  for (int32_t i = 0; i < n; i++) {
    int32_t sum = 0;
    for (int32_t k = 0; k < m; k++) sum += p[m * i + k];
    // Scales the mean to the top of 32 bits: with r = 3, eight samples of 1000 sum to 8000, and
    // 8000 << 13 is 1000 * 65536. The unsigned cast keeps the shift of a negative sum well
    // defined.
    o[i] = static_cast<int32_t>(static_cast<uint32_t>(sum) << (16 - r));
  }
  return n * 4;
}

int load_wddask() {
  if (!load_run_time_library(wd_library, true)) return -1;
  return 0;
}

void unload_wddask() { unload_run_time_library(wd_library); }

// Nothing tells the callback which half is full: it relies on the halves alternating from 0, one
// call per half.
void pcie9842_callback() {
  wd.WD_AI_AsyncDblBufferHandled(card);
  const int32_t bytes = pcie9842_convert(halves[next_half], half_samples, resampling, converted.data());
  store_timf1_callback_transfer(converted.data(), bytes, EVENT_SDR_DATA);
  next_half ^= 1;
}

void init_pcie9842() {
  if (load_wddask() != 0 || kill_all_flag) return;
  // Registered here just to find out whether the card is present before the questions are asked;
  // pcie9842_input registers it again.
  const int32_t registered = wd.WD_Register_Card(CARD_TYPE, 0);
  if (registered & 0x8000) {
    write_text(5, 5, "PCIe 9842 not found. (Is driver in place?)");
    write_text(5, 7, "Press any key");
    refresh_wait_key();
    unload_wddask();
    return;
  }
  const uint16_t setup_card = static_cast<uint16_t>(registered);
  // The release has to come first, because its entry point lies in the library being unloaded.
  const auto abandon = [setup_card] {
    wd.WD_Release_Card(setup_card);
    unload_wddask();
  };
  write_textf(3, 2, "Set rate dividend (%d to %d) =>", 1, 20000);
  const int32_t dividend = input_integer(36, 2, 7, 1, 20000);
  if (kill_all_flag) return abandon();
  write_text(3, 4, "Enter sampling clock error in ppb =>");
  const double ppb = input_float(40, 4, 9, -300000, 300000);
  if (kill_all_flag) return abandon();
  write_text(3, 6, "Enter resampling factor in powers of two (0-4) =>");
  const int32_t r = input_integer(53, 6, 1, 0, 4);
  if (kill_all_flag) return abandon();
  // Stored after the last question, so a dialogue cut short leaves the earlier values in place.
  pcie9842_par[PCIE9842_DIVIDEND] = dividend;
  // From ppb to units of 10 ppb, dropping the rest: 1234 ppb is stored as 123 and later shown as
  // 1230.
  pcie9842_par[PCIE9842_FREQ_ADJUST] = static_cast<int32_t>(ppb * 0.1);
  pcie9842_par[PCIE9842_RESAMPLING] = r;
  FILE* file = fopen("par_pcie9842", "w");
  if (!file) {
    abandon();
    tmverr(382268);
    return;
  }
  pcie9842_par[PCIE9842_CHECK_KEY] = PCIE9842_CHECK;
  abandon();
  for (int32_t k = 0; k < PCIE9842_PAR_COUNT; k++) fprintf(file, "%s [%d]\n", par_keys[k], pcie9842_par[k]);
  write_par_trailer(file);
  ui.rx_ad_device_no = RXDEV_PCIE9842;
  ui.rx_rf_channels = 1;
  ui.rx_ad_channels = 1;
  // pcie9842_input refuses to start unless it derives this same number from the file: dividend 200
  // without adjustment and r = 3 gives 1000000 >> 3 = 125000.
  ui.rx_ad_speed = pcie9842_sampling_rate(dividend, pcie9842_par[PCIE9842_FREQ_ADJUST]) >> r;
  // The threshold must match pcie9842_convert, which changes to 32-bit samples above r = 2.
  ui.rx_input_mode = r > 2 ? 1 : 0;
  ui.rx_ad_mode = 0;
}

int32_t show_pcie9842_parms(int32_t* line) {
  const int32_t result = read_par_file("par_pcie9842", PCIE9842_PAR_COUNT, par_keys, pcie9842_par);
  if (result != 0) return result;
  // A damaged file shows its values without dividing by zero.
  const int32_t dividend = pcie9842_par[PCIE9842_DIVIDEND];
  const int32_t rate = dividend > 0 ? pcie9842_sampling_rate(dividend, pcie9842_par[PCIE9842_FREQ_ADJUST]) : 0;
  char text[160];
  snprintf(text, sizeof text, "Rate dividend = %i, Clk adjust = %.0f ppb  sampling rate %d Resampling %d", dividend,
           pcie9842_par[PCIE9842_FREQ_ADJUST] * 10.0, rate, pcie9842_par[PCIE9842_RESAMPLING]);
  set_text_colour(7);
  write_text(24, *line, text);
  log_setup_text(text);
  log_setup_text("\n");
  return 0;
}

// The first failure sets `error` and the later steps are skipped, so all paths reach the same
// clean-up at the end.
void pcie9842_input() {
  create_event(EVENT_SDR_DATA);
  const bool loaded = load_wddask() == 0 && mode_exit_code == 0;
  bool registered = false;
  std::unique_ptr<uint8_t[]> memory;
  if (loaded) {
    int32_t error = 0;
    if (read_par_file("par_pcie9842", PCIE9842_PAR_COUNT, par_keys, pcie9842_par) != 0 || !pcie9842_par_valid()) {
      error = 1359;
    } else {
      resampling = pcie9842_par[PCIE9842_RESAMPLING];
      const int32_t rate = pcie9842_sampling_rate(pcie9842_par[PCIE9842_DIVIDEND], pcie9842_par[PCIE9842_FREQ_ADJUST]);
      // The chain's rate is the card's shifted down: shifting the chain's
      // rate up instead loses the low bits and refuses valid set-ups.
      if (ui.rx_ad_speed != rate >> resampling) error = 1359;
    }
    if (error == 0) {
      const int32_t result = wd.WD_Register_Card(CARD_TYPE, 0);
      if (result & 0x8000) {
        error = 1361;
      } else {
        card = static_cast<uint16_t>(result);
        registered = true;
      }
    }
    uint32_t kilobytes = 0;
    if (error == 0 && failed(wd.WD_AI_AsyncDblBufferMode(card, 1))) error = 1366;
    if (error == 0 && failed(wd.WD_AI_InitialMemoryAllocated(card, &kilobytes))) error = 1367;
    if (error == 0) {
      half_samples = pcie9842_half_samples(snd[RXAD].block_bytes, resampling, kilobytes);
      // Two halves of 2-byte samples, plus room to move the start up to a 256-byte boundary. The
      // nothrow form turns a failed allocation into error 1360.
      memory.reset(new (std::nothrow) uint8_t[4 * static_cast<size_t>(half_samples) + 256]);
      if (!memory) error = 1360;
    }
    uint16_t buffer_ids[2] = {};
    if (error == 0) {
      // Rounds up to a multiple of 256: 0x1010 becomes 0x1100.
      const uintptr_t at = (reinterpret_cast<uintptr_t>(memory.get()) + 255) & ~uintptr_t{255};
      halves[0] = reinterpret_cast<int16_t*>(at);
      halves[1] = halves[0] + half_samples;
      next_half = 0;
      // Sized here for the largest conversion, so the callback has no need to allocate.
      converted.assign(static_cast<size_t>(half_samples) * 2, 0);
      for (int32_t k = 0; k < 2 && error == 0; k++)
        if (failed(wd.WD_AI_ContBufferSetup(card, halves[k], half_samples, &buffer_ids[k]))) error = 1363;
    }
    if (error == 0) {
      update_fft1_rate_constants();
      // When the gate is not passed, the acquisition is skipped without an error message.
      if (pass_sdr_start_gate(THREAD_9842)) {
        bool started = !failed(wd.WD_AI_EventCallBack(card, 1, 1, pcie9842_callback));
        if (started) {
          // Must precede the read below: once the card runs, the callback may store into timf1 at
          // any time.
          memset(timf1_buf, 0, timf1_bytes);
          start_timf1_callback_input();
          started = !failed(wd.WD_AI_ContReadChannel(card, 0, buffer_ids[0], half_samples,
                                                     pcie9842_par[PCIE9842_DIVIDEND],
                                                     pcie9842_par[PCIE9842_DIVIDEND], 2));
        }
        if (!started) {
          error = 1364;
        } else {
          RateMeasure rate_measure;
          start_sdr_rate_measure(rate_measure);
          while (!kill_all_flag && thread_body_running(THREAD_9842)) {
            wait_event(EVENT_SDR_DATA);
            drain_timf1_callback_blocks(rate_measure);
          }
        }
        // Also runs after a failed start. The acquisition is stopped and given 50 ms before its
        // buffers and then the callback are taken away.
        uint32_t count = 0, position = 0;
        wd.WD_AI_AsyncClear(card, &count, &position);
        sleep_us(50000);
        wd.WD_AI_ContBufferReset(card);
        wd.WD_AI_EventCallBack(card, 0, 1, nullptr);
      }
    }
    if (error != 0) tmverr(error);
  }
  if (registered) wd.WD_Release_Card(card);
  unload_wddask();
  // Freed after the card is released, when the driver no longer writes to the halves.
  memory.reset();
  rx_device_state = -1;
  end_sdr_input(THREAD_9842);
  close_event(EVENT_SDR_DATA);
}
