// The wideband thread with its workers and the correction thread, fed by
// input threads: commit order, overruns, pause and resume, the mouse, and a
// chain running for some seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "support.h"
#include "synthetic_input.h"
#include "wideband/timf2_fft2_threads.h"
#include "chain_fixture.h"
#include "program_chain.h"

namespace {

bool dword_samples() { return (ui.rx_input_mode & DWORD_INPUT) != 0; }

// Samples that tell their own position: value i of the input is i (16-bit
// samples: i & 0x7fff), so a fingerprint slot names the timf1 offset it was
// made from.
class CounterInput {
 public:
  // The ring starts empty again.
  void restart() { next_ = 0; }
  void block() {
    const int32_t size = dword_samples() ? 4 : 2;
    for (int32_t i = 0; i < snd[RXAD].block_bytes / size; i++) {
      uint8_t* at = timf1_buf + ((timf1_wr + size * i) & timf1_mask);
      if (size == 4) {
        *reinterpret_cast<int32_t*>(at) = next_++;
      } else {
        *reinterpret_cast<int16_t*>(at) = static_cast<int16_t>(next_++ & 0x7fff);
      }
    }
    finish_timf1_block();
  }
  void blocks(int32_t count, int32_t pause_us = 0) {
    for (int32_t b = 0; b < count; b++) {
      block();
      if (pause_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
    }
  }
  // Feeds blocks on a thread of its own until `stop`, keeping half the ring
  // free so that a slow test machine never overruns the reader.
  void start_stream(int32_t pause_us) {
    running_ = true;
    stream_ = std::thread([this, pause_us] {
      while (running_) {
        int32_t fill = (timf1_wr - timf1_fft1_rd + timf1_bytes) & timf1_mask;
        if (fill + snd[RXAD].block_bytes > timf1_bytes / 2) {
          std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
          continue;
        }
        blocks(1, pause_us);
      }
    });
  }
  void stop_stream() {
    running_ = false;
    if (stream_.joinable()) stream_.join();
  }

 private:
  int32_t next_ = 0;
  std::atomic<bool> running_{false};
  std::thread stream_;
};

// The timf1 offset that a fingerprint slot was made from.
int32_t source_of(const float* slot) {
  return (static_cast<int32_t>(slot[0]) * (dword_samples() ? 4 : 2)) & timf1_mask;
}

std::atomic<int32_t> last_finished{-1};
std::atomic<int32_t> finished_out_of_order{0};
std::atomic<int32_t> transform_sleep_us{0};
std::atomic<Fft1BlockTransform> inner_transform{fingerprint_fft1_transform};
// While closed the transforms wait, so that the input runs ahead.
std::atomic<bool> transforms_held{false};
// While set, every third block waits until a block handed over after it has
// been finished: the workers then finish out of order whatever the
// scheduler does. Cleared when no later block is coming.
std::atomic<bool> later_blocks_first{false};

bool later_block_finished(int32_t pos) {
  const int32_t last = last_finished;
  const int32_t ahead = (last - pos) & timf1_mask;
  return last >= 0 && ahead > 0 && ahead < timf1_bytes / 2;
}

// Every third block takes longer, so that workers finish out of order.
void uneven_transform(int32_t pos, float* slot, float* work, int32_t worker) {
  while (transforms_held) sleep_us(1000);
  if ((pos / timf1_blockbytes) % 3 == 0) {
    if (later_blocks_first) {
      while (later_blocks_first && !later_block_finished(pos)) sleep_us(1000);
    } else {
      sleep_us(10000);
    }
  }
  if (transform_sleep_us > 0) sleep_us(transform_sleep_us);
  inner_transform.load()(pos, slot, work, worker);
  int32_t previous = last_finished.exchange(pos);
  if (previous >= 0 && ((pos - previous) & timf1_mask) > timf1_bytes / 2) finished_out_of_order++;
}

class WidebandChain : public ::testing::Test {
 protected:
  ChainFixture chain;
  CounterInput input;
  void build(ChainShape shape) {
    chain.build(shape);
    input.restart();
    last_finished = -1;
    finished_out_of_order = 0;
    transform_sleep_us = 0;
    transforms_held = false;
    later_blocks_first = false;
    inner_transform = fingerprint_fft1_transform;
    fft1_block_transform = uneven_transform;
  }
  void TearDown() override {
    input.stop_stream();
    if (thread_command[THREAD_WDSP] != THRCMD_NONE) stop_thread(THREAD_WDSP);
    for (int32_t n : {THREAD_RXAD, THREAD_NDSP})
      if (thread_command[n] != THRCMD_NONE) stop_thread(n);
    thread_bodies[THREAD_RXAD] = saved_input_body;
    thread_bodies[THREAD_NDSP] = saved_ndsp_body;
    chain.release();
  }
  // Starts the wideband thread and feeds it until its first transform is
  // corrected: the start of the companions takes a while, and the input
  // before the thread's resynchronisation is dropped.
  bool start_processing() {
    start_thread(THREAD_WDSP);
    input.start_stream(1000);
    bool started = eventually([] { return fft1_corr_index >= 1; });
    input.stop_stream();
    return started;
  }
  // Every block handed over is committed and corrected, nothing waits.
  bool settled() {
    // Slot 0 is read only once it is corrected.
    if (fft1_corr_index == 0) return false;
    const int32_t start = source_of(fft1_buf);
    const int32_t dispatched = ((timf1_fft1_rd - start) & timf1_mask) / timf1_blockbytes;
    const int32_t avail = (timf1_ready - timf1_fft1_rd + timf1_bytes) & timf1_mask;
    return avail < timf1_blockbytes && dispatched * fft1_transforms_per_call == fft1_wr_index &&
           fft1_corr_index == fft1_wr_index;
  }
  ThreadBody saved_input_body = thread_bodies[THREAD_RXAD];
  ThreadBody saved_ndsp_body = thread_bodies[THREAD_NDSP];
};

struct Workers {
  int32_t workers;
  int32_t transforms_per_call;
};

class CommitOrder : public WidebandChain, public ::testing::WithParamInterface<Workers> {};

TEST_P(CommitOrder, SlotsAreThoseOfOneThreadInInputOrder) {
  ChainShape shape;
  shape.workers = GetParam().workers;
  shape.transforms_per_call = GetParam().transforms_per_call;
  shape.processors = 7;
  shape.stored_transforms = 128;
  shape.dword = true;
  build(shape);
  // A single thread has nobody to overtake it.
  later_blocks_first = shape.workers >= 2;
  ASSERT_TRUE(start_processing());
  input.blocks(std::max(40, 16 * timf1_blockbytes / snd[RXAD].block_bytes), 300);
  later_blocks_first = false;
  ASSERT_TRUE(eventually([this] { return settled(); }));
  const int32_t start = source_of(fft1_buf);
  const int32_t calls = fft1_wr_index / fft1_transforms_per_call;
  EXPECT_GT(calls, 10);
  std::vector<float> expected(fft1_call_floats);
  std::vector<float> work(fft1_work_size);
  for (int32_t c = 0; c < calls; c++) {
    fingerprint_fft1_transform((start + c * timf1_blockbytes) & timf1_mask, expected.data(), work.data(), 0);
    const float* slot = fft1_buf + static_cast<int64_t>(c) * fft1_call_floats;
    for (int32_t i = 0; i < fft1_call_floats; i++) ASSERT_EQ(slot[i], expected[i]) << "call " << c << " float " << i;
  }
  if (GetParam().workers >= 2) {
    EXPECT_GT(finished_out_of_order, 0) << "the workers finished out of order";
  }
}

INSTANTIATE_TEST_SUITE_P(WorkerCounts, CommitOrder,
                         ::testing::Values(Workers{0, 1}, Workers{1, 1}, Workers{2, 1}, Workers{6, 1}, Workers{2, 2},
                                           Workers{6, 4}));

class RealTransform : public WidebandChain, public ::testing::WithParamInterface<int32_t> {};

// The same with the program's own fft1: the chain is quiet when nothing
// has moved for a while; the first committed call began where the reader
// stands less everything committed.
TEST_P(RealTransform, SlotsAreThoseOfOneThread) {
  ChainShape shape;
  shape.workers = GetParam();
  shape.processors = 7;
  shape.stored_transforms = 512;  // every call of the run in the ring, none written over
  build(shape);
  ASSERT_TRUE(chain.use_fft1_version(0));
  inner_transform = transform_fft1_block;
  fft1_block_transform = uneven_transform;
  ASSERT_TRUE(start_processing());
  input.blocks(40, 300);
  int32_t seen_wr = -1;
  int32_t seen_rd = -1;
  ASSERT_TRUE(eventually([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int32_t wr = fft1_wr_index;
    const int32_t rd = timf1_fft1_rd;
    const bool quiet = wr == seen_wr && rd == seen_rd && fft1_corr_index == wr;
    seen_wr = wr;
    seen_rd = rd;
    return quiet;
  }));
  ASSERT_LT(fft1_filled_slots, fft1_slot_mask) << "the fft1 ring went round: its index no longer counts the calls";
  const int32_t calls = fft1_wr_index / fft1_transforms_per_call;
  const int32_t start = (timf1_fft1_rd - calls * timf1_blockbytes) & timf1_mask;
  std::vector<float> expected(fft1_call_floats);
  std::vector<float> work(2 * fft1_work_size);
  for (int32_t c = 0; c < calls; c++) {
    transform_fft1_block((start + c * timf1_blockbytes) & timf1_mask, expected.data(), work.data(), 0);
    const float* slot = fft1_buf + static_cast<int64_t>(c) * fft1_call_floats;
    for (int32_t i = 0; i < fft1_call_floats; i++) ASSERT_EQ(slot[i], expected[i]) << "call " << c << " float " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(WorkerCounts, RealTransform, ::testing::Values(0, 1, 2, 6));

std::atomic<int32_t> fft_data_wakes;
std::atomic<int32_t> corrected_seen;

void count_fft_data() {
  const int32_t me = current_thread_number();
  thread_body_begin(me);
  while (thread_body_running(me)) {
    thread_status[me] = THRSTAT_WAITING;
    wait_event(EVENT_FFT_DATA);
    thread_status[me] = THRSTAT_RUNNING;
    if (thread_command[me] != THRCMD_RUN) break;
    fft_data_wakes++;
    corrected_seen = fft1_corr_index.load();
  }
  thread_body_end(me);
}

class FftData : public WidebandChain, public ::testing::WithParamInterface<int32_t> {};

TEST_P(FftData, ComesAfterTheCorrections) {
  ChainShape shape;
  shape.processors = GetParam();
  shape.transforms_per_call = 2;
  shape.stored_transforms = 128;
  build(shape);
  fft_data_wakes = 0;
  corrected_seen = 0;
  thread_bodies[THREAD_NDSP] = count_fft_data;
  start_thread(THREAD_NDSP);
  ASSERT_TRUE(start_processing());
  input.blocks(40, 300);
  ASSERT_TRUE(eventually([this] { return settled(); }));
  ASSERT_TRUE(eventually([] { return corrected_seen == fft1_corr_index; }))
      << "the last wake-up comes after the last correction";
  EXPECT_GT(fft_data_wakes, 0);
  EXPECT_LE(fft_data_wakes, fft1_corr_index / fft1_transforms_per_call) << "at most one per corrected call";
}

INSTANTIATE_TEST_SUITE_P(Processors, FftData, ::testing::Values(1, 2));

// Counts the lines of `text` that begin with the overrun message.
std::vector<std::string> overrun_messages(const std::string& text) {
  std::vector<std::string> found;
  for (size_t at = text.find("BUFFER ERROR (timf1)"); at != std::string::npos;
       at = text.find("BUFFER ERROR (timf1)", at + 1))
    found.push_back(text.substr(at, text.find('\n', at) - at));
  return found;
}

TEST_F(WidebandChain, OverrunMessageComesOnlyAfterItsLimitAndCounts) {
  for (float rate : {4.0f, 1000.0f}) {
    ChainShape shape;
    shape.processors = 1;
    shape.stored_transforms = 128;
    build(shape);
    snd[RXAD].interrupt_rate = rate;
    transform_sleep_us = 3000;
    testing::internal::CaptureStdout();
    const bool started = start_processing();
    transforms_held = true;
    input.blocks(50);  // far ahead of the transforms
    transforms_held = false;
    const bool caught_up = eventually([this] { return settled(); }, 20000);
    stop_thread(THREAD_WDSP);
    std::vector<std::string> messages = overrun_messages(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(started);
    ASSERT_TRUE(caught_up);
    if (rate > 100) {
      EXPECT_TRUE(messages.empty()) << "the lag never lasted more than the limit";
    } else {
      ASSERT_GE(messages.size(), 2u);
      EXPECT_EQ(messages[0], "BUFFER ERROR (timf1) 1");
      EXPECT_EQ(messages[1], "BUFFER ERROR (timf1) 2");
    }
    chain.release();
  }
}

TEST_F(WidebandChain, PauseDropsInputAndResumeStartsAtTheNewestBlock) {
  ChainShape shape;
  shape.workers = 2;
  shape.processors = 3;
  shape.stored_transforms = 1024;
  build(shape);
  start_thread(THREAD_WDSP);
  input.start_stream(500);
  ASSERT_TRUE(eventually([] { return fft1_wr_index >= 3; }));
  pause_thread(THREAD_WDSP);
  EXPECT_EQ(thread_status[THREAD_WDSP], THRSTAT_PAUSED);
  const int32_t paused_at = fft1_wr_pos;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(fft1_wr_pos, paused_at) << "nothing is transformed while paused";
  EXPECT_TRUE(eventually([] {
    return ((timf1_ready - timf1_fft1_rd + timf1_bytes) & timf1_mask) < 2 * timf1_blockbytes;
  })) << "the input is consumed";
  const int32_t newest = timf1_ready;
  resume_thread(THREAD_WDSP);
  const int32_t paused_index = paused_at / fft1_transform_floats;
  ASSERT_TRUE(eventually([paused_index] { return fft1_corr_index > paused_index; }));
  const int32_t first = source_of(fft1_buf + paused_at);
  EXPECT_LT((first - newest) & timf1_mask, timf1_bytes / 2) << "no block from before the resume";
}

TEST_F(WidebandChain, MousePressesOfItsWindowsAreServed) {
  ChainShape shape;
  shape.processors = 2;
  build(shape);
  start_thread(THREAD_WDSP);
  input.start_stream(500);
  pending_mouse_command = WINDOW_WG;
  EXPECT_TRUE(eventually([] { return pending_mouse_command == -1; }));
  mouse_right_state = 2;  // already released
  pending_mouse_command = WINDOW_HG | WINDOW_RIGHT_BUTTON;
  EXPECT_TRUE(eventually([] { return pending_mouse_command == -1; }));
  EXPECT_EQ(screen_request[SCREQ_WG_REDRAW], 1);
  {
    TmverrRecorder recorder;
    pending_mouse_command = 7;
    EXPECT_TRUE(eventually([] { return !recorded_errors().empty(); }));
    EXPECT_EQ(recorded_errors()[0], 28877) << "no routine serves type 7";
    pending_mouse_command = -1;
    input.stop_stream();
    stop_thread(THREAD_WDSP);
  }
}

// FFT1 data from the network arrive in the fft1 ring: the thread only
// hands them on.
class NetworkFft1 : public WidebandChain, public ::testing::WithParamInterface<int32_t> {};

TEST_P(NetworkFft1, ReceivedTransformsAreCorrected) {
  ChainShape shape;
  shape.processors = GetParam();
  shape.stored_transforms = 64;
  build(shape);
  ui.network_flag = NET_RECEIVE_FFT1;
  start_thread(THREAD_WDSP);
  // What the network receive thread does per complete transform.
  for (int32_t t = 0; t < 20; t++) {
    for (int32_t i = 0; i < fft1_transform_floats; i++) chain.slot(t)[i] = static_cast<float>(t + 1);
    fft1_wr_pos = (fft1_wr_pos + fft1_transform_floats) & fft1_mask;
    fft1_wr_index = fft1_wr_pos / fft1_transform_floats;
    set_event(EVENT_TIMF1_DATA);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(eventually([] { return fft1_corr_index == 20; }));
  const int32_t last_row = (19 * fft1_size) & fft1_power_mask;
  EXPECT_EQ(fft1_power[last_row + 5], 2 * 20.0f * 20.0f) << "the newest row holds the last transform";
  EXPECT_EQ(timf1_fft1_rd, 0) << "timf1 is not read";
}

INSTANTIATE_TEST_SUITE_P(Processors, NetworkFft1, ::testing::Values(1, 2));

// The whole chain as the program sizes and allocates it, with six workers,
// on a realistic signal for some seconds.
TEST_F(WidebandChain, ProgramChainRunsWithSixWorkersForSomeSeconds) {
  ChainShape shape;
  build(shape);  // every stage's state back at its start
  const std::filesystem::path previous_dir = std::filesystem::current_path();
  std::filesystem::current_path(make_scratch_dir("ProgramChainRunsWithSixWorkers"));
  ProgramChain program;
  program.rf_channels = 2;
  program.rate = 192000;
  program.workers = 6;
  program.processors = 7;
  const bool made = make_program_chain(program);
  std::filesystem::current_path(previous_dir);
  ASSERT_TRUE(made);
  EXPECT_EQ(fft1_worker_count, 6);
  fft1_block_transform = transform_fft1_block;  // the program's, not the fixture's stand-in
  std::vector<int16_t> waterfall(4 * 512, -32768);
  wg_waterfall = waterfall.data();
  wg_pixels = 512;
  wg_waterfall_ring = 4 * 512;
  wg_par.xpoints_per_pixel = std::max(1, fft1_size / 512);
  wg_par.pixels_per_xpoint = 0;
  wg_waterfall_on = 1;
  SyntheticSignal signal;
  signal.tones = {{12000, 8000}, {-40000, 300}};
  signal.noise_rms = 20;
  signal.pulse_amplitude = 20000;
  signal.pulse_period = 9600;
  signal.iq_gain_error = 0.01;
  signal.iq_phase_error = 0.02;
  set_synthetic_input(signal, SyntheticPacing::real_time);
  thread_bodies[THREAD_RXAD] = run_synthetic_input_thread;
  start_thread(THREAD_RXAD);
  start_thread(THREAD_WDSP);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double blocks_per_second = snd[RXAD].interrupt_rate;
  EXPECT_GT(synthetic_blocks_done, 2 * blocks_per_second);
  EXPECT_TRUE(eventually([] { return fft1_corr_index == fft1_wr_index; }));
  stop_thread(THREAD_RXAD);
  stop_thread(THREAD_WDSP);
  wg_waterfall_on = 0;
  EXPECT_TRUE(std::any_of(waterfall.begin(), waterfall.end(), [](int16_t v) { return v != -32768; }))
      << "waterfall rows were made";
  EXPECT_GT(screen_request[SCREQ_WG_SPECTRUM], 0) << "and the screen asked to draw them";
  EXPECT_EQ(tmverr_code, 0);
  // Both tones stand at their bins in the averaged spectrum: the strong one
  // highest, the weak one highest away from it (above its image, the
  // pulses and the noise).
  auto bin_of = [](double hz) {
    return static_cast<int32_t>(std::lround(fft1_size / 2 + fft1_direction * hz / fft1_hz_per_bin));
  };
  auto strongest_away_from = [](int32_t bin, int32_t distance) {
    int32_t best = -1;
    for (int32_t k = fft1_first_bin; k <= fft1_last_bin; k++)
      if (std::abs(k - bin) > distance && (best < 0 || fft1_power_sum[k] > fft1_power_sum[best])) best = k;
    return best;
  };
  const int32_t strong = static_cast<int32_t>(
      std::max_element(fft1_power_sum + fft1_first_bin, fft1_power_sum + fft1_last_bin + 1) - fft1_power_sum);
  EXPECT_NEAR(strong, bin_of(12000), 1);
  EXPECT_NEAR(strongest_away_from(strong, 16), bin_of(-40000), 1);
  wg_waterfall = nullptr;
  end_program_chain();
}

}  // namespace

// The second FFT as a receive mode runs it, on one processor (the wideband
// thread does Tf2's work), on two and with six fft1 workers: the tones
// stand at their fft2 bins, with one RF channel and with two, in the float
// versions and in the 16-bit ones (16-bit backward and fft2 rows, and the
// portable backward transform feeding a 16-bit fft2).
struct SecondFftVersions {
  int32_t processors;
  int32_t channels;
  int32_t back_version;
  int32_t fft2_version;
};
void PrintTo(const SecondFftVersions& v, std::ostream* os) {
  *os << v.processors << " processors, " << v.channels << " ch, backward version " << v.back_version
      << ", fft2 version " << v.fft2_version;
}
class SecondFftChain : public WidebandChain, public ::testing::WithParamInterface<SecondFftVersions> {};

TEST_P(SecondFftChain, TonesReachTheirFft2Bins) {
  ChainShape shape;
  build(shape);
  const std::filesystem::path previous_dir = std::filesystem::current_path();
  std::filesystem::current_path(make_scratch_dir("SecondFftChain"));
  ProgramChain program;
  program.rate = 96000;
  const auto [processors, channels, back_version, fft2_version] = GetParam();
  program.processors = processors;
  program.back_version = back_version;
  program.fft2_version = fft2_version;
  program.workers = std::min(6, processors - 1);
  program.rf_channels = channels;
  program.second_fft = true;
  const bool made = make_program_chain(program);
  std::filesystem::current_path(previous_dir);
  ASSERT_TRUE(made);
  ASSERT_GT(fft2_size, fft1_size);
  EXPECT_EQ(fft2_slot_mask, fft2_stored_transforms - 1) << "the ring as the mode sized it";
  fft1_block_transform = transform_fft1_block;
  std::vector<int16_t> waterfall(4 * 512, -32768);
  wg_waterfall = waterfall.data();
  wg_pixels = 512;
  wg_waterfall_ring = 4 * 512;
  wg_fft2_first = 0;
  wg_fft2_per_px = std::max(1, fft2_size / 512);
  wg_px_per_fft2 = 0;
  wg_par.xpoints_per_pixel = std::max(1, fft1_size / 512);
  wg_par.pixels_per_xpoint = 0;
  wg_waterfall_on = 1;
  SyntheticSignal signal;
  signal.tones = {{12000, 8000}, {-30000, 300}};
  signal.noise_rms = 20;
  set_synthetic_input(signal, SyntheticPacing::real_time);
  thread_bodies[THREAD_RXAD] = run_synthetic_input_thread;
  start_thread(THREAD_RXAD);
  start_thread(THREAD_WDSP);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stop_thread(THREAD_RXAD);
  EXPECT_TRUE(eventually([] { return fft2_valid_count >= std::min(8, fft2_slot_mask); }));
  stop_thread(THREAD_WDSP);
  wg_waterfall_on = 0;
  EXPECT_EQ(tmverr_code, 0);
  EXPECT_GT(fft2_new_waterfall_rows, 0);
  EXPECT_TRUE(std::any_of(waterfall.begin(), waterfall.end(), [](int16_t v) { return v != -32768; }));
  // The power of channel 1 of the newest transform.
  std::vector<float> row(fft2_size);
  const int32_t per_bin = channels == 1 ? 1 : 4;
  for (int32_t m = 0; m < fft2_size; m++)
    row[m] = fft2_power[(static_cast<int64_t>(fft2_last_index) * fft2_size + m) * per_bin];
  auto bin_of = [](double hz) {
    const double hz_per_bin = fft1_bandwidth / fft2_size;
    return static_cast<int32_t>(std::lround(fft2_size / 2 + fft1_direction * hz / hz_per_bin));
  };
  const int32_t first = static_cast<int32_t>(std::max_element(row.begin(), row.end()) - row.begin());
  int32_t second = -1;
  for (int32_t m = 0; m < fft2_size; m++)
    if (std::abs(m - first) > 32 && (second < 0 || row[m] > row[second])) second = m;
  // In int16 timf2 a strong signal enters scaled by its mark, so that it
  // fits: there the strong tone need not stay the stronger.
  const bool strong_first = timf2_is_float || std::abs(first - bin_of(12000)) <= 1;
  EXPECT_NEAR(strong_first ? first : second, bin_of(12000), 1);
  EXPECT_NEAR(strong_first ? second : first, bin_of(-30000), 1);
  wg_waterfall = nullptr;
  end_program_chain();
}

INSTANTIATE_TEST_SUITE_P(Processors, SecondFftChain,
                         ::testing::Values(SecondFftVersions{1, 1, 0, 0}, SecondFftVersions{2, 1, 0, 0},
                                           SecondFftVersions{7, 1, 0, 0}, SecondFftVersions{2, 2, 0, 0},
                                           SecondFftVersions{2, 1, 1, 2}, SecondFftVersions{7, 2, 1, 2},
                                           SecondFftVersions{2, 1, 0, 2}));

// One-sample pulses lift the floor about 30 dB; each limiter, its limit
// held above the weak part's noise, takes at least 10 dB of that away
// beside a weak carrier and leaves a strong carrier as it is. The clever
// one fits the pulse of a calibrated flat filter.
class LimiterChain : public WidebandChain {
 protected:
  struct Levels {
    double floor_db;
    double strong_db;
    float median_weak_power;
  };

  Levels run(int32_t dumb_mode, int32_t limit, double pulse_amplitude = 4000, int32_t clever_mode = 0) {
    ChainShape shape;
    build(shape);
    const std::filesystem::path previous_dir = std::filesystem::current_path();
    std::filesystem::current_path(make_scratch_dir("LimiterChain"));
    ProgramChain program;
    program.rate = 96000;
    program.second_fft = true;
    const bool made = make_program_chain(program);
    std::filesystem::current_path(previous_dir);
    EXPECT_TRUE(made);
    fft1_block_transform = transform_fft1_block;
    hg_par.mode_dumb = dumb_mode;
    hg_par.limit_dumb = limit;
    hg_par.mode_clever = clever_mode;
    hg_par.limit_clever = limit;
    if (clever_mode != 0) {
      // A calibrated flat filter: the blanker tables of its pulse.
      corr_flags |= 1;
      init_blanker_tables();
    }
    SyntheticSignal signal;
    signal.tones = {{12000, 8000}, {-30000, 30}};
    signal.noise_rms = 2;
    signal.pulse_amplitude = pulse_amplitude;
    signal.pulse_period = 4800;
    set_synthetic_input(signal, SyntheticPacing::as_fast_as_taken);
    start_thread(THREAD_WDSP);
    feed_synthetic_blocks(static_cast<int64_t>(4 * snd[RXAD].interrupt_rate));
    EXPECT_TRUE(eventually([] { return fft1_corr_index == fft1_wr_index; }));
    EXPECT_TRUE(eventually([] { return timf2_unread_values() < 4 * fft2_size; }));
    stop_thread(THREAD_WDSP);
    const int32_t rows = std::min<int32_t>(fft2_valid_count, fft2_slot_mask);
    std::vector<double> average(fft2_size, 0);
    for (int32_t r = 0; r < rows; r++) {
      const float* row = fft2_power + static_cast<int64_t>((fft2_last_index - r) & fft2_slot_mask) * fft2_size;
      for (int32_t m = 0; m < fft2_size; m++) average[m] += row[m] / rows;
    }
    const double hz_per_bin = fft1_bandwidth / fft2_size;
    auto bin_of = [&](double hz) { return static_cast<int32_t>(std::lround(fft2_size / 2 + fft1_direction * hz / hz_per_bin)); };
    const int32_t weak = bin_of(-30000), strong = bin_of(12000);
    double floor = 0;
    int32_t count = 0;
    for (int32_t d = 40; d < 400; d++)
      for (int32_t m : {weak - d, weak + d}) {
        floor += average[m];
        count++;
      }
    double strong_power = 0;
    for (int32_t m = strong - 3; m <= strong + 3; m++) strong_power += average[m];
    std::vector<float> weak_power(timf2_power, timf2_power + timf2_samples);
    std::nth_element(weak_power.begin(), weak_power.begin() + weak_power.size() / 2, weak_power.end());
    Levels levels{10 * std::log10(floor / count), 10 * std::log10(strong_power), weak_power[weak_power.size() / 2]};
    EXPECT_EQ(tmverr_code, 0);
    end_program_chain();
    return levels;
  }
};

TEST_F(LimiterChain, LimitersLowerTheFloorBesideAWeakCarrier) {
  const Levels clean = run(0, 0, 0);
  const Levels off = run(0, 0);
  EXPECT_NEAR(off.floor_db - clean.floor_db, 30, 8) << "the pulses lift the floor";
  const Levels dumb = run(2, static_cast<int32_t>(std::min(2e9f, 20 * off.median_weak_power)));
  const Levels clever = run(0, static_cast<int32_t>(std::min(2e9f, 20 * off.median_weak_power)), 4000, 2);
  EXPECT_GT(off.floor_db - dumb.floor_db, 10) << off.floor_db << " " << dumb.floor_db;
  // The dumb limiter blanks the carrier with each pulse, so the carrier
  // loses the blanked share of its power: 1 to 3 per cent here, as the
  // pulses fall in the averaged rows.
  EXPECT_NEAR(dumb.strong_db, off.strong_db, 0.2);
  EXPECT_GT(off.floor_db - clever.floor_db, 10) << off.floor_db << " " << clever.floor_db;
  EXPECT_NEAR(clever.strong_db, off.strong_db, 0.1);
}

// A replay on one processor with fft2 held back fills timf2; once fft2 goes
// on, the wideband thread's own back transform frees the fft1 ring it
// waits for.
TEST_F(WidebandChain, ReplayOnOneProcessorGoesOnAfterFft2WasHeldBack) {
  ChainShape shape;
  build(shape);
  const std::filesystem::path previous_dir = std::filesystem::current_path();
  std::filesystem::current_path(make_scratch_dir("ReplayOnOneProcessor"));
  ProgramChain program;
  program.rate = 96000;
  program.processors = 1;
  program.second_fft = true;
  const bool made = make_program_chain(program);
  std::filesystem::current_path(previous_dir);
  ASSERT_TRUE(made);
  fft1_block_transform = transform_fft1_block;
  realtime_checks_off = 1;
  SyntheticSignal signal;
  signal.tones = {{12000, 8000}};
  signal.noise_rms = 20;
  set_synthetic_input(signal, SyntheticPacing::as_fast_as_taken);
  start_thread(THREAD_WDSP);
  // Wdsp starts fft2 at the first input.
  feed_synthetic_blocks(4);
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_FFT2] == THRSTAT_WAITING; }));
  const int64_t blocks = 4 + static_cast<int64_t>(8 * timf2_samples / snd[RXAD].block_frames);
  std::thread feeder([blocks] { feed_synthetic_blocks(blocks - 4); });
  // The pause is taken once fft2 wakes for new data.
  pause_thread(THREAD_FFT2);
  EXPECT_TRUE(eventually([] { return ((fft1_wr_index - fft1_corr_index + fft1_stored_transforms) & fft1_slot_mask) > 2; }))
      << "fft1 waits";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  resume_thread(THREAD_FFT2);
  const bool went_on = eventually([blocks] { return synthetic_blocks_done == blocks && fft1_corr_index == fft1_wr_index; });
  EXPECT_TRUE(went_on) << synthetic_blocks_done << " of " << blocks << " blocks fed";
  if (!went_on) kill_all_flag = 1;
  feeder.join();
  kill_all_flag = 0;
  stop_thread(THREAD_WDSP);
  EXPECT_EQ(tmverr_code, 0);
  end_program_chain();
}
