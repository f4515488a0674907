// The network receivers against peers on 127.0.0.1 in a receive chain:
// the input thread connects, sends its settings, streams the peer's two
// carriers into the wide graph, and a retune and a gain change reach the
// peer through thread Sys as their bytes; at the stop the peer gets the
// stop state. A silent peer leaves the stop free of hangs.
#include <filesystem>

#include "drivers/cloudiq.h"
#include "drivers/control_items.h"
#include "drivers/hardware.h"
#include "drivers/netafedri.h"
#include "drivers/sdrip.h"
#include "fakes/control_item_peer.h"
#include "frame/fatal.h"
#include "frame/sys_thread.h"
#include "graphs/graph_fixture.h"
#include "wideband/buffer_status.h"
#include "wideband/program_chain.h"

namespace {

using Bytes = ControlItemPeer::Bytes;

void write_par(const char* file, const std::vector<std::pair<const char*, int32_t>>& keys) {
  FILE* f = fopen(file, "w");
  ASSERT_NE(f, nullptr);
  for (const auto& [key, value] : keys) fprintf(f, "%s [%d]\n", key, value);
  ASSERT_TRUE(write_par_trailer(f));
}

Bytes message(int32_t (*build)(uint8_t*)) {
  uint8_t m[10];
  return Bytes(m, m + build(m));
}

struct Receiver {
  const char* name;
  int32_t device;
  int32_t thread;
  int32_t rate;
  int32_t rf_channels;
  bool bits24;
  int32_t units;            // SDR-IP units
  int32_t stream_channels;  // Afedri-NET channels in one stream
};

class NetworkReceiver : public ::testing::Test {
 protected:
  void SetUp() override {
    start_clock();
    reset_wg_waterfall_reader();
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(make_scratch_dir("NetworkReceiver"));
  }
  void TearDown() override {
    stop_all();
    peers_.clear();
    free_wg_waterfall();
    end_program_chain();
    std::filesystem::current_path(old_dir_);
  }

  void stop_all() {
    for (int32_t n : {thread_, int32_t{THREAD_WDSP}, int32_t{THREAD_SCRE}, int32_t{THREAD_SYS}})
      if (n >= 0 && thread_command[n] != THRCMD_NONE) stop_thread(n);
    wg_waterfall_on = 0;
  }

  void write_settings(const Receiver& r) {
    const int32_t p1 = peers_[0]->port();
    if (r.device == RXDEV_SDRIP) {
      const int32_t p2 = r.units == 2 ? peers_[1]->port() : -1;
      write_par("par_sdrip", {{"IP1_1", 127}, {"IP1_2", 0}, {"IP1_3", 0}, {"IP1_4", 1}, {"IP2_1", 127},
                              {"IP2_2", 0},   {"IP2_3", 0}, {"IP2_4", 1}, {"Port1", p1}, {"Port2", p2},
                              {"Rate dividend", 8000000 / r.rate}, {"Format", r.bits24 ? 24 : 16},
                              {"UDP size", 0}, {"Dither", 1}, {"ADgain", 0}, {"RF filter", 0}, {"Connect", 0},
                              {"Clock adjust", 0}, {"Check", 409}});
    } else if (r.device == RXDEV_CLOUDIQ) {
      write_par("par_cloudiq", {{"IP1", 127}, {"IP2", 0}, {"IP3", 0}, {"IP4", 1}, {"Port", p1},
                                {"Rate dividend", 30720000 / r.rate}, {"Format", r.bits24 ? 24 : 16},
                                {"UDP size", 1}, {"Dither", 0}, {"ADgain", 1}, {"RF filter", 1}, {"Connect", 0},
                                {"Clock adjust", 0}, {"Check", 60409}});
    } else {
      write_par("par_netafedri", {{"IP1", 127}, {"IP2", 0}, {"IP3", 0}, {"IP4", 1}, {"Port", p1},
                                  {"Sampling rate", r.rate}, {"Format", r.bits24 ? 24 : 16}, {"UDP size", 0},
                                  {"Clock adjust", 0}, {"Channels", r.rf_channels}, {"VGA type", 1},
                                  {"Multistream", 0}, {"Check", 409352}});
    }
  }

  void run(const Receiver& r) {
    thread_ = r.thread;
    peers_.clear();
    for (int32_t u = 0; u < r.units; u++)
      peers_.push_back(std::make_unique<ControlItemPeer>("PEER", r.stream_channels, r.device == RXDEV_SDRIP));
    write_settings(r);
    ProgramChain program;
    program.rate = r.rate;
    program.rf_channels = r.rf_channels;
    program.dword = r.bits24;
    ASSERT_TRUE(make_program_chain(program));
    create_event(EVENT_SYS);
    create_frame_buffer(1280, 600);
    select_font(1);
    set_text_colour(7);
    ui.rx_ad_device_no = r.device;
    ui.rx_soundcard_radio = RADIO_UNDEF;
    genparm[GENPARM_MIX1_CHANNELS] = 4;
    read_fg_parameters();
    fg_par.center_freq = 14.1;
    fg_par.gain = 0;
    no_of_screen_windows = 0;
    set_wg_defaults();
    wg_par.first_xpoint = 0;
    wg_par.xpoints_per_pixel = 4;
    wg_par.pixels_per_xpoint = 0;
    save_window_pars(WINPAR_WG);
    init_wg_window();
    ASSERT_EQ(wg_window_open, 1);
    wg_waterfall_on = 1;
    start_thread(THREAD_SYS);
    start_thread(THREAD_SCRE);
    start_thread(r.thread);
    start_thread(THREAD_WDSP);
    ASSERT_TRUE(eventually([&] { return thread_status[r.thread] == THRSTAT_RUNNING; }, 10000));
    ASSERT_TRUE(eventually([] { return screen_done[SCREQ_WG_SPECTRUM] >= 10; }, 20000));
    EXPECT_EQ(tmverr_code, 0);
  }

  double column_of_offset(double hz) const { return wg_first_px + (rate_ / 2.0 + hz - wg_first_hz) / wg_hz_per_px; }

  void expect_carriers(int32_t rate) {
    rate_ = rate;
    // Let the averages fill with the stream.
    sleep_us(1500000);
    pause_screen();
    int32_t tops[2];
    const double offsets[2] = {30000, -70000};
    for (int32_t k = 0; k < 2; k++) {
      SCOPED_TRACE(offsets[k]);
      const int32_t x = static_cast<int32_t>(std::lround(column_of_offset(offsets[k])));
      int32_t best;
      const int32_t peak_x = wg_curve_peak(x, 5, best);
      EXPECT_LE(std::abs(peak_x - x), 1) << "peaks at column " << peak_x << ", not " << x;
      EXPECT_LT(best, wg_curve_top(x + 30) - 10) << "above the noise";
      tops[k] = best;
    }
    EXPECT_LT(tops[0], tops[1]) << "the strong carrier stands higher";
    resume_thread(THREAD_SCRE);
  }

  // A retune and a gain change reach every peer as their messages.
  void expect_retune_and_gain(int32_t gain_byte) {
    pause_screen();
    fg_par.center_freq = 7.1;
    set_rx_hardware_frequency();
    fg_par.gain = -10;
    set_rx_hardware_gain();
    resume_thread(THREAD_SCRE);
    uint8_t m[10];
    const Bytes tuned(m, m + build_frequency(m, 1, 7100000, 0));
    const Bytes gain = {0x06, 0x00, 0x38, 0x00, 0x00, static_cast<uint8_t>(gain_byte)};
    for (auto& peer : peers_) {
      EXPECT_TRUE(eventually([&] { return peer->received(tuned); }, 5000)) << "the retune";
      EXPECT_TRUE(eventually([&] { return peer->received(gain); }, 5000)) << "the gain";
    }
  }

  std::vector<std::unique_ptr<ControlItemPeer>> peers_;
  int32_t thread_ = -1;
  int32_t rate_ = 0;
  std::filesystem::path old_dir_;
};

TEST_F(NetworkReceiver, EveryKindStreamsBothCarriersAndFollowsRetuneAndGain) {
  const Receiver receivers[] = {
      {"SDR-IP 24-bit", RXDEV_SDRIP, THREAD_SRIP, 200000, 1, true, 1, 1},
      {"two SDR-IP units", RXDEV_SDRIP, THREAD_SRIP, 200000, 2, true, 2, 1},
      {"Afedri-NET", RXDEV_NETAFEDRI, THREAD_AFED, 250000, 1, false, 1, 1},
      {"Afedri-NET two channels", RXDEV_NETAFEDRI, THREAD_AFED, 250000, 2, false, 1, 2},
      {"CloudIQ small 16-bit", RXDEV_CLOUDIQ, THREAD_CLIQ, 192000, 1, false, 1, 1},
  };
  for (const Receiver& r : receivers) {
    SCOPED_TRACE(r.name);
    run(r);
    if (HasFatalFailure()) return;
    expect_carriers(r.rate);
    // The Afedri-NET's gain code of -10 dB is 4.
    expect_retune_and_gain(r.device == RXDEV_NETAFEDRI ? 4 : 0xF6);
    const int32_t format = r.bits24 ? 0x80 : 0x00;
    uint8_t m[10];
    const Bytes stop(m, m + build_net_receiver_state(m, CI_STATE_STOP, format));
    stop_all();
    for (auto& peer : peers_) EXPECT_TRUE(peer->received(stop)) << "the stop state without the two-unit bits";
    if (r.units == 2) {
      const Bytes run(m, m + build_net_receiver_state(m, CI_STATE_RUN, format + 3));
      for (auto& peer : peers_) {
        EXPECT_TRUE(peer->received(message(build_dual_unit)));
        EXPECT_TRUE(peer->received(run));
      }
    }
    EXPECT_EQ(tmverr_code, 0);
    TearDown();
    SetUp();
  }
}

TEST_F(NetworkReceiver, ASilentOrVanishedPeerLetsTheModeStop) {
  // A vanished peer fails the last sends: recorded, not stopping the test.
  TmverrRecorder recorder;
  for (bool vanish : {false, true}) {
    SCOPED_TRACE(vanish ? "vanished" : "silent");
    run({"CloudIQ", RXDEV_CLOUDIQ, THREAD_CLIQ, 192000, 1, true, 1, 1});
    if (HasFatalFailure()) return;
    if (vanish)
      peers_[0]->hang_up();
    else
      peers_[0]->fall_silent();
    sleep_us(300000);
    const double start = current_time();
    stop_all();
    EXPECT_LT(current_time() - start, 5.0) << "the stop did not hang";
    TearDown();
    SetUp();
  }
}

}  // namespace
