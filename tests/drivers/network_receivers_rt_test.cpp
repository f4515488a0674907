// The network receivers against peers on 127.0.0.1 in a receive chain:
// the input thread connects, sends its settings, streams the peer's two
// carriers into the wide graph, and a retune and a gain change reach the
// peer through thread Sys as their bytes; at the stop the peer gets the
// stop state. A silent peer leaves the stop free of hangs.
#include "drivers/cloudiq.h"
#include "drivers/control_items.h"
#include "drivers/hardware.h"
#include "drivers/netafedri.h"
#include "drivers/sdrip.h"
#include "fakes/control_item_peer.h"
#include "receiver_chain_fixture.h"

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

class NetworkReceiver : public ReceiverChain {
 protected:
  void TearDown() override {
    ReceiverChain::TearDown();
    peers_.clear();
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
    peers_.clear();
    for (int32_t u = 0; u < r.units; u++)
      peers_.push_back(std::make_unique<ControlItemPeer>("PEER", r.stream_channels, r.device == RXDEV_SDRIP));
    write_settings(r);
    ASSERT_TRUE(start_chain(r.thread, r.device, r.rate, r.rf_channels, r.bits24));
    EXPECT_EQ(tmverr_code, 0);
  }

  // A retune and a gain change reach every peer as their messages.
  void expect_retune_and_gain(int32_t gain_byte) {
    retune_and_change_gain(7.1, -10);
    uint8_t m[10];
    const Bytes tuned(m, m + build_frequency(m, 1, 7100000, 0));
    const Bytes gain = {0x06, 0x00, 0x38, 0x00, 0x00, static_cast<uint8_t>(gain_byte)};
    for (auto& peer : peers_) {
      EXPECT_TRUE(eventually([&] { return peer->received(tuned); }, 5000)) << "the retune";
      EXPECT_TRUE(eventually([&] { return peer->received(gain); }, 5000)) << "the gain";
    }
  }

  std::vector<std::unique_ptr<ControlItemPeer>> peers_;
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
    expect_carriers();
    // The Afedri-NET's gain code of -10 dB is 4.
    expect_retune_and_gain(r.device == RXDEV_NETAFEDRI ? 4 : 0xF6);
    const int32_t format = r.bits24 ? 0x80 : 0x00;
    uint8_t m[10];
    const Bytes stop(m, m + build_net_receiver_state(m, CI_STATE_STOP, format));
    stop_chain();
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
    stop_chain();
    EXPECT_LT(current_time() - start, 5.0) << "the stop did not hang";
    TearDown();
    SetUp();
  }
}

// Settings whose rate is not the input's, or whose sample width is not the
// input's, end the thread: the first before the start, the second after
// it, and the peer never gets the run state.
TEST_F(NetworkReceiver, SettingsThatDoNotMatchTheInputAreFatal) {
  TmverrRecorder recorder;
  struct Case {
    Receiver receiver;
    int32_t input_rate;
    bool dword;
    int32_t error;
  };
  const Receiver sdrip{"SDR-IP", RXDEV_SDRIP, THREAD_SRIP, 200000, 1, true, 1, 1};
  const Receiver afedri{"Afedri-NET", RXDEV_NETAFEDRI, THREAD_AFED, 250000, 1, false, 1, 1};
  const Receiver cloudiq{"CloudIQ", RXDEV_CLOUDIQ, THREAD_CLIQ, 192000, 1, false, 1, 1};
  for (const Case& c : {Case{sdrip, 190000, true, 1330}, Case{sdrip, 200000, false, 1451},
                        Case{afedri, 240000, false, 1330}, Case{afedri, 250000, true, 1452},
                        Case{cloudiq, 180000, false, 1330}, Case{cloudiq, 192000, true, 1453}}) {
    SCOPED_TRACE(testing::Message() << c.receiver.name << " " << c.error);
    peers_.clear();
    peers_.push_back(std::make_unique<ControlItemPeer>("PEER", 1, c.receiver.device == RXDEV_SDRIP));
    write_settings(c.receiver);
    ASSERT_TRUE(begin_chain(c.receiver.thread, c.receiver.device, c.input_rate, 1, c.dword));
    EXPECT_TRUE(eventually([&] {
      const std::vector<int32_t> e = recorded_errors();
      return std::find(e.begin(), e.end(), c.error) != e.end();
    })) << (recorded_errors().empty() ? 0 : recorded_errors()[0]);
    uint8_t m[10];
    for (const int32_t format : {0x00, 0x80}) {
      const Bytes run(m, m + build_net_receiver_state(m, CI_STATE_RUN, format));
      EXPECT_FALSE(peers_[0]->received(run));
    }
    stop_chain();
    TearDown();
    SetUp();
  }
}

}  // namespace
