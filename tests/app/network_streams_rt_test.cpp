// Network streams of the whole program: the demo replayed with network
// output on, caught by the test on the loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "demo_on_display.h"
#include "drivers/hardware.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/events.h"
#include "frame/threads.h"
#include "io/net_receive.h"
#include "io/network.h"
#include "io/raw18.h"
#include "io/sound_streams.h"
#include "played_sound.h"
#include "screen_reading.h"
#include "support.h"
#include "synthetic_input.h"
#include "wideband/block_completion.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

// A base port of the test's own.
const int32_t base_port = 50000 + 10 * (getpid() % 1500);

// par_network with these send and receive values, the other keys at their
// defaults, and addresses from the files (group -1).
std::string network_file(const std::map<std::string, int32_t>& values) {
  const char* keys[] = {"send group",   "receive group", "port",          "send_raw",        "send_fft1",
                        "send_fft2",    "send_timf2",    "send_baseb16",  "send_baseb24",    "receive_raw",
                        "receive_fft1", "receive_baseb16", "receive_baseb24", "receive_timf2", "check"};
  const int32_t defaults[] = {-1, -1, base_port, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, NETWORK_CHECK_VALUE};
  std::string text;
  for (int32_t k = 0; k < 15; k++) {
    auto found = values.find(keys[k]);
    text += std::string(keys[k]) + " [" + std::to_string(found == values.end() ? defaults[k] : found->second) + "]\n";
  }
  return text + "\nChange only between brackets.\n";
}

// A UDP socket on the loopback at `port`.
int udp_listener(int32_t port) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Packets that came within the time limit.
std::vector<NetPacket> packets_from(int s, size_t wanted, int limit_ms) {
  std::vector<NetPacket> got;
  NetPacket p;
  while (got.size() < wanted) {
    pollfd r{s, POLLIN, 0};
    if (poll(&r, 1, limit_ms) <= 0) break;
    if (recv(s, &p, sizeof p, 0) == NET_PACKET_BYTES) got.push_back(p);
  }
  return got;
}

class NetworkStreams : public DemoOnDisplay {
 protected:
  void TearDown() override {
    if (thread_command[THREAD_RXRN] != THRCMD_NONE) stop_own_receiver();
    for (int s : sockets) close(s);
    DemoOnDisplay::TearDown();
  }
  // This process as the receiver of `format` from socket `s`, with the
  // input blocks of the sender that `m` describes, in a ring of 64.
  void start_own_receiver(const NetModeInfo& m, int s, int32_t format) {
    start_clock();
    create_mode_events();
    ring.assign(64 * static_cast<size_t>(m.block_bytes), 0);
    packed.assign(static_cast<size_t>(m.block_bytes), 0);
    timf1_buf = ring.data();
    net_pack_buf = packed.data();
    timf1_bytes = static_cast<int32_t>(ring.size());
    timf1_mask = timf1_bytes - 1;
    timf1_wake_bytes = m.block_bytes;
    timf1_wr = 0;
    timf1_ready = 0;
    timf1_block_count = 0;
    fft1_bytes = 4 * m.block_bytes;
    snd[RXAD].block_bytes = m.block_bytes;
    snd[RXAD].framesize = ((m.input_mode & DWORD_INPUT) ? 4 : 2) * m.ad_channels;
    snd[RXAD].block_frames = m.block_bytes / snd[RXAD].framesize;
    snd[RXAD].interrupt_rate = static_cast<float>(m.rate) / snd[RXAD].block_frames;
    ui.network_flag = format;
    net_error_count = 0;
    net_sockets[NET_RECEIVE_SOCKET] = NetSocket{s, 1};
    start_thread(THREAD_RXRN);
  }
  // The thread closes its socket.
  void stop_own_receiver() {
    stop_thread(THREAD_RXRN);
    close_mode_events();
    timf1_buf = nullptr;
    net_pack_buf = nullptr;
    ui.network_flag = 0;
  }
  std::vector<int> sockets;
  std::vector<uint8_t> ring, packed;
};

TEST_F(NetworkStreams, TAndThenOneReplaysTheDemoSendingWhatTheSettingsAsk) {
  make_demo_settings({});
  write_file(run_dir + "par_network", network_file({{"send_raw", 1}, {"send_fft1", 8}, {"send_baseb16", 64}}));
  write_file(run_dir + "par_netsend_ip", "127.0.0.1");
  for (int32_t f : {RAW16, FFT1, BASEBAND16}) {
    sockets.push_back(udp_listener(base_port + f));
    ASSERT_GE(sockets.back(), 0) << "port " << base_port + f;
  }
  start_demo_program();
  keys("t 1");
  // The baseband stream carries the pick.
  pick_drifting_carrier();
  for (size_t k = 0; k < sockets.size(); k++) {
    const std::vector<NetPacket> got = packets_from(sockets[k], 20, 20000);
    ASSERT_EQ(got.size(), 20u) << "stream " << k << "\n" << log();
    for (size_t i = 1; i < got.size(); i++)
      EXPECT_EQ(static_cast<uint16_t>(got[i].header.packet_no - got[i - 1].header.packet_no), 1) << "stream " << k;
  }
  EXPECT_TRUE(running(tamrel)) << log();
}

}  // namespace

namespace {

TEST_F(NetworkStreams, NOpensTheSetUpAndNoNetworkInputBringsBackTheReplayKeys) {
  make_demo_settings({});
  start_demo_program();
  EXPECT_TRUE(shows("1=Process first file named in 'adfile'"));
  keys("n");
  EXPECT_TRUE(shows("CURRENT NETWORK SETTINGS ARE:"));
  keys("1 2 Return");
  EXPECT_TRUE(shows("Z=None"));
  keys("z 0 Return");
  EXPECT_TRUE(shows("5=File converter .raw to .wav"));
  EXPECT_TRUE(shows("1=Process first file named in 'adfile'"));
  EXPECT_TRUE(running(tamrel)) << log();
}

}  // namespace

namespace {

// A second program on the display that takes its input from the network:
// the demo's settings with the network as RX device and `format` as the
// receive format, in a directory of its own, playing into a file of its
// own.
class TwoInstances : public NetworkStreams {
 protected:
  std::string receiver_dir;
  std::string receiver_window;
  pid_t receiver = -1;
  // Both programs run in a network namespace of the test's own where one
  // can be made: its loopback carries the multicast groups, and its port
  // 49812 is theirs alone, whatever else runs on the machine.
  const std::string ns = "tamrel" + std::to_string(getpid());
  bool in_namespace = false;
  std::vector<std::string> launcher;
  // The address the streams go to.
  std::string address = "127.0.0.1";

  void SetUp() override {
    NetworkStreams::SetUp();
    if (std::system(("ip netns add " + ns + " 2>/dev/null").c_str()) != 0) return;
    in_namespace = true;
    for (const char* command : {"ip link set lo up", "ip link set lo multicast on",
                                "ip route add 224.0.0.0/4 dev lo src 127.0.0.1"})
      ASSERT_EQ(std::system(("ip netns exec " + ns + " " + command).c_str()), 0) << command;
    launcher = {"ip", "netns", "exec", ns};
  }
  void TearDown() override {
    if (receiver > 0) exit_status(receiver, 1);
    NetworkStreams::TearDown();
    if (in_namespace) std::system(("ip netns delete " + ns).c_str());
  }
  void start_sender(const std::map<std::string, int32_t>& streams) {
    make_demo_settings({});
    write_file(run_dir + "par_network", network_file(streams));
    write_file(run_dir + "par_netsend_ip", address);
    start_demo_program(launcher);
    keys("t 1");
  }
  void start_receiver(const char* format_key, int32_t format) {
    receiver_dir = dir + "receiver/";
    fs::create_directories(receiver_dir);
    for (const char* name : {"help.tmv", "errors.tmv"}) fs::copy_file(run_dir + name, receiver_dir + name);
    for (const char* window : {"wg", "bg", "cg", "fg", "mg"})
      fs::copy_file(run_dir + "par_demo_" + window, receiver_dir + "par_cw_" + window);
    const std::string demo = read_file(run_dir + "par_demo");
    write_file(receiver_dir + "par_cw", demo.substr(demo.find('\n') + 1));
    write_file(receiver_dir + "par_network", network_file({{format_key, format}}));
    write_file(receiver_dir + "par_netrec_ip", address);
    const UiParams sending = ui;
    ui.rx_ad_device_no = RXDEV_NETWORK;
    ui.network_flag = format;
    const fs::path here = fs::current_path();
    fs::current_path(receiver_dir);
    write_par_userint();
    fs::current_path(here);
    ui = sending;
    std::ofstream(receiver_dir + "asound.conf") << "pcm.!default {\n type file\n slave.pcm \"null\"\n file \""
                                                 << receiver_dir << "out.wav\"\n format \"wav\"\n}\n";
    const Environment own_sound = {
        {"ALSA_CONFIG_PATH", std::string(snd_config_topdir()) + "/alsa.conf:" + receiver_dir + "asound.conf"}};
    std::vector<std::string> program = launcher;
    program.push_back(build_dir + "tamrel");
    receiver = spawn(program, receiver_dir, receiver_dir + "tamrel.log", own_sound);
    // The receiver's window is the one that is not the sender's.
    ASSERT_TRUE(eventually(
        [&] {
          std::istringstream ids(x("xdotool search --onlyvisible --name Tamrel"));
          for (std::string id; std::getline(ids, id);)
            if (!id.empty() && id != window) receiver_window = id;
          return !receiver_window.empty();
        },
        20000))
        << read_file(receiver_dir + "tamrel.log");
    usleep(500000);
    x("xdotool windowfocus --sync " + receiver_window);
    keys("b");
  }
  ScreenPicture receiver_shot(const std::string& name) { return screenshot(receiver_window, dir + name + ".ppm"); }

  // The receiver's wide graph as the window files place it, read from the
  // receiver's directory.
  void read_receiver_graphs() {
    fs::current_path(receiver_dir);
    rx_mode = MODE_CW;
    alt_parfile_name.clear();
    ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_WG) == 1; }, 20000));
  }
  // A carrier, the drifting one unless told, as the receiver's wide graph
  // shows it.
  GraphSignal carrier_on_receiver(double mhz = DRIFTING_CARRIER_MHZ) {
    GraphSignal carrier;
    const bool seen = eventually(
        [&] {
          carrier = find_on_wide_graph(receiver_shot("receiver"), mhz);
          return carrier.stands_out;
        },
        30000);
    EXPECT_TRUE(seen) << read_file(receiver_dir + "tamrel.log");
    return carrier;
  }
  // A click on the carrier's peak on the receiver's wide graph; the BFO
  // frequency its baseband graph shows.
  double pick_on_receiver(const GraphSignal& carrier) {
    const std::string sender_window = window;
    window = receiver_window;
    const double bfo_hz = pick_signal(carrier, carrier.scale.value_at(carrier.peak));
    window = sender_window;
    return bfo_hz;
  }
};

// The columns of the wide graph that colour `colour` fills from its top
// to its bottom row.
std::vector<int32_t> marker_lines(const ScreenPicture& picture, int32_t colour) {
  std::vector<int32_t> columns;
  for (int32_t x = wg_par.xleft + 1; x < wg_par.xright; x++) {
    int32_t rows = 0;
    for (int32_t y = wg_par.yborder + 1; y < wg_par.ybottom; y++) rows += picture.at(x, y) == colour;
    if (rows > (wg_par.ybottom - wg_par.yborder) * 3 / 4) columns.push_back(x);
  }
  return columns;
}

TEST_F(TwoInstances, TheSenderMarksTheReceiversPickUntilTheReceiverLeaves) {
  start_sender({{"send_raw", 1}});
  start_receiver("receive_raw", NET_RECEIVE_RAW16);
  read_receiver_graphs();
  const GraphSignal carrier = carrier_on_receiver();
  ASSERT_TRUE(shown_at_its_column(carrier, 3));
  pick_on_receiver(carrier);
  const double picked_mhz = carrier.scale.value_at(carrier.peak);
  // The sender's window over the receiver's, for its pictures; its graph
  // has the same place on it as the receiver's.
  usleep(500000);
  x("xdotool windowraise " + window);
  const int32_t marker_colour = 6;
  std::vector<int32_t> lines;
  FrequencyScale scale;
  const bool marked = eventually(
      [&] {
        const ScreenPicture picture = shot("sender");
        scale = wide_graph_scale(picture);
        lines = marker_lines(picture, marker_colour);
        return scale.read() && lines.size() == 1;
      },
      20000);
  ASSERT_TRUE(marked) << lines.size() << " marker lines\n" << log();
  EXPECT_NEAR(lines[0], scale.column_of(picked_mhz), 1.5) << "the receiver picked " << picked_mhz << " MHz";
  exit_status(receiver, 1);
  receiver = -1;
  EXPECT_TRUE(eventually(
      [&] {
        const ScreenPicture picture = shot("sender_alone");
        return wide_graph_scale(picture).read() && marker_lines(picture, marker_colour).empty();
      },
      15000))
      << "the marker stays after the receiver left";
  EXPECT_TRUE(running(tamrel)) << log();
}

struct Stream {
  const char* name;
  const char* send_key;
  int32_t send_value;
  const char* receive_key;
  int32_t receive_value;
};

void PrintTo(const Stream& s, std::ostream* out) { *out << s.name; }

class StreamBetweenInstances : public TwoInstances, public ::testing::WithParamInterface<Stream> {};

// The demo's AM carrier, 15 kHz below the centre. It stands still, so the
// tone of a pick does not hang on the moment of the pick as the drifting
// carrier's does (a column of the wide graph every 1.25 s); its sidebands
// 600 Hz away lie outside the CW filter.
constexpr double AM_CARRIER_MHZ = 7.035;

TEST_P(StreamBetweenInstances, ACwPickOnTheReceiverPlaysItsBfoTone) {
  const Stream& s = GetParam();
  start_sender({{s.send_key, s.send_value}});
  start_receiver(s.receive_key, s.receive_value);
  read_receiver_graphs();
  const GraphSignal carrier = carrier_on_receiver(AM_CARRIER_MHZ);
  ASSERT_TRUE(shown_at_its_column(carrier, 3));
  const double bfo_hz = pick_on_receiver(carrier);
  ASSERT_FALSE(std::isnan(bfo_hz)) << "no BFO frequency below the receiver's baseband graph";
  // A second of the receiver's sound after its pick.
  const std::string sound_file = receiver_dir + "out.wav";
  const auto [from, to] = played_from_now(sound_file, 2 * 48000);
  EXPECT_TRUE(plays_tone_at(read_wav(sound_file, from, to), bfo_hz));
  EXPECT_TRUE(running(receiver)) << read_file(receiver_dir + "tamrel.log");
}

TEST_P(StreamBetweenInstances, TheReceiverTakesTheCentreFromThePacketsAndShowsTheCarriers) {
  const Stream& s = GetParam();
  start_sender({{s.send_key, s.send_value}});
  start_receiver(s.receive_key, s.receive_value);
  read_receiver_graphs();
  const GraphSignal carrier = carrier_on_receiver();
  EXPECT_TRUE(shown_at_its_column(carrier, 3)) << "the carrier on the receiver's wide graph";
  EXPECT_TRUE(running(tamrel)) << log();
  EXPECT_TRUE(running(receiver)) << read_file(receiver_dir + "tamrel.log");
}

TEST_F(TwoInstances, AMulticastStreamReachesTheReceiverInANetworkNamespace) {
  if (!in_namespace) GTEST_SKIP() << "no network namespace can be made here";
  address = "239.255.18.12";
  start_sender({{"send_raw", 1}});
  start_receiver("receive_raw", NET_RECEIVE_RAW16);
  read_receiver_graphs();
  const GraphSignal carrier = carrier_on_receiver(AM_CARRIER_MHZ);
  EXPECT_TRUE(shown_at_its_column(carrier, 3)) << "the carrier on the receiver's wide graph";
  EXPECT_TRUE(running(tamrel)) << log();
  EXPECT_TRUE(running(receiver)) << read_file(receiver_dir + "tamrel.log");
}

INSTANTIATE_TEST_SUITE_P(Demo, StreamBetweenInstances,
                         ::testing::Values(Stream{"raw16", "send_raw", 1, "receive_raw", NET_RECEIVE_RAW16},
                                           Stream{"fft1", "send_fft1", 8, "receive_fft1", NET_RECEIVE_FFT1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The sender's I/Q baseband, at the output rate, as the receiver's input:
// its zero lies in the middle of the receiver's wide graph.
constexpr double BASEBAND_ZERO_MHZ = 0.024;

// The sender picks the AM carrier, then a column above it: the receiver's
// line moves from its zero by the column, and a pick of it on the receiver
// plays its BFO tone.
TEST_F(TwoInstances, ABaseband16ReceiverFollowsTheSendersPickAndPlaysItsOwn) {
  start_sender({{"send_baseb16", 64}});
  fs::current_path(run_dir);
  rx_mode = MODE_CW;
  alt_parfile_name = "par_demo";
  ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_WG) == 1; }, 20000)) << log();
  GraphSignal on_sender;
  ASSERT_TRUE(eventually(
      [&] {
        on_sender = find_on_wide_graph(shot("sender"), AM_CARRIER_MHZ);
        return on_sender.stands_out;
      },
      30000))
      << log();
  const double bfo_hz = pick_signal(on_sender, on_sender.scale.value_at(on_sender.peak));
  ASSERT_FALSE(std::isnan(bfo_hz)) << log();
  start_receiver("receive_baseb16", NET_RECEIVE_BASEB16);
  read_receiver_graphs();
  const GraphSignal carrier = carrier_on_receiver(BASEBAND_ZERO_MHZ);
  ASSERT_TRUE(shown_at_its_column(carrier, 3));
  // One column of the sender's graph, in the receiver's megahertz.
  const double step_mhz = on_sender.scale.per_column;
  x("xdotool windowraise " + window);
  usleep(300000);
  click(on_sender.peak + 1, (wg_par.yborder + wg_par.ybottom) / 2);
  x("xdotool windowraise " + receiver_window);
  GraphSignal moved;
  EXPECT_TRUE(eventually(
      [&] {
        moved = find_on_wide_graph(receiver_shot("receiver_moved"), carrier.scale.value_at(carrier.peak) - step_mhz);
        return moved.stands_out && std::abs(moved.peak - (carrier.peak - 1)) <= 0.5;
      },
      20000))
      << "the receiver's line at column " << moved.peak << ", before at " << carrier.peak;
  // A pick of the line on the receiver plays it at the BFO, the sender's,
  // as the receiver's settings are the sender's.
  const std::string sender_window = window;
  window = receiver_window;
  click(moved.peak, (wg_par.yborder + wg_par.ybottom) / 2);
  window = sender_window;
  const std::string sound_file = receiver_dir + "out.wav";
  const auto [from, to] = played_from_now(sound_file, 2 * 48000);
  EXPECT_TRUE(plays_tone_at(read_wav(sound_file, from, to), bfo_hz));
  EXPECT_TRUE(running(tamrel)) << log();
  EXPECT_TRUE(running(receiver)) << read_file(receiver_dir + "tamrel.log");
}

}  // namespace

namespace {

// The port of the control channel that program `pid` listens on, 0 before
// it listens: the first free one from 49812, as other programs on the
// machine may hold that.
int32_t control_port_of(pid_t pid) {
  std::istringstream lines(output_of("ss -ltnpH 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("pid=" + std::to_string(pid) + ",") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string state, received, sent, local;
    fields >> state >> received >> sent >> local;
    const int32_t port = std::atoi(local.substr(local.rfind(':') + 1).c_str());
    if (port >= NET_CONTROL_PORT && port < NET_CONTROL_PORT + NET_CONTROL_PORTS) return port;
  }
  return 0;
}

// The parameters of sender `pid` from its control channel.
NetModeInfo mode_info_of_sender(pid_t pid) {
  NetModeInfo m{};
  const int32_t port = control_port_of(pid);
  if (port == 0) return m;
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  const NetRequest request{NETMSG_GET_RAW_INFO, -1};
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      send(s, &request, sizeof request, MSG_NOSIGNAL) == sizeof request) {
    auto* bytes = reinterpret_cast<uint8_t*>(&m);
    for (size_t got = 0; got < sizeof m;) {
      pollfd r{s, POLLIN, 0};
      if (poll(&r, 1, 5000) <= 0) break;
      const ssize_t k = recv(s, bytes + got, sizeof m - got, 0);
      if (k <= 0) break;
      got += static_cast<size_t>(k);
    }
  }
  close(s);
  return m;
}

// A minute of the demo's RAW16 stream into this process's own receiving
// thread: not one packet is missing, late or out of place.
TEST_F(NetworkStreams, NoPacketIsLostInAMinute) {
  make_demo_settings({});
  write_file(run_dir + "par_network", network_file({{"send_raw", 1}}));
  write_file(run_dir + "par_netsend_ip", "127.0.0.1");
  const int s = udp_listener(base_port + RAW16);
  ASSERT_GE(s, 0);
  int size = 1 << 20;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  start_demo_program();
  keys("t 1");
  NetModeInfo m{};
  ASSERT_TRUE(eventually(
      [&] {
        m = mode_info_of_sender(tamrel);
        return m.block_bytes > 0;
      },
      20000))
      << log();
  start_own_receiver(m, s, NET_RECEIVE_RAW16);
  sleep(60);
  const int64_t blocks = timf1_block_count;
  stop_own_receiver();
  EXPECT_EQ(net_error_count, 0) << blocks << " blocks of " << m.block_bytes << " bytes";
  EXPECT_GT(blocks, 0);
  EXPECT_TRUE(running(tamrel)) << log();
}

// 32-bit I/Q of the synthetic input, strong enough to fill the upper bits,
// as the sender's own input loop makes it: one loop of its blocks.
std::vector<int32_t> synthetic_loop(const NetModeInfo& m) {
  ui.rx_input_mode = m.input_mode;
  ui.rx_rf_channels = m.rf_channels;
  ui.rx_ad_speed = m.rate;
  snd[RXAD].block_bytes = m.block_bytes;
  snd[RXAD].framesize = 4 * m.ad_channels;
  snd[RXAD].block_frames = m.block_bytes / snd[RXAD].framesize;
  SyntheticSignal signal;
  signal.tones = {{5000, 1e9}};
  signal.noise_rms = 1e6;
  constexpr int32_t LOOP_BLOCKS = 16;
  set_synthetic_input(signal, SyntheticPacing::real_time, LOOP_BLOCKS);
  std::vector<uint8_t> bytes(LOOP_BLOCKS * static_cast<size_t>(m.block_bytes));
  timf1_buf = bytes.data();
  timf1_bytes = static_cast<int32_t>(bytes.size());
  timf1_mask = timf1_bytes - 1;
  timf1_wr = 0;
  for (int32_t b = 0; b < LOOP_BLOCKS; b++) {
    write_synthetic_block();
    timf1_wr = (timf1_wr + m.block_bytes) & timf1_mask;
  }
  timf1_buf = nullptr;
  std::vector<int32_t> samples(bytes.size() / 4);
  memcpy(samples.data(), bytes.data(), bytes.size());
  return samples;
}

// The third block this process received is one of the loop's blocks, sample
// for sample as the stream's conversion leaves it.
::testing::AssertionResult received_a_loop_block(const std::vector<uint8_t>& ring, const std::vector<int32_t>& loop,
                                                  int32_t block_bytes, int32_t (*as_sent)(const int32_t*, int32_t)) {
  const int32_t per_block = block_bytes / 4;
  std::vector<int32_t> got(per_block);
  memcpy(got.data(), ring.data() + 2 * static_cast<size_t>(block_bytes), block_bytes);
  for (size_t first = 0; first < loop.size(); first += per_block) {
    int32_t i = 0;
    while (i < per_block && got[i] == as_sent(loop.data() + first, i)) i++;
    if (i == per_block) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no block of the input's loop matches; first samples " << got[0] << " "
                                       << got[1];
}

int32_t upper_24_bits(const int32_t* block, int32_t i) {
  return static_cast<int32_t>(static_cast<uint32_t>(block[i]) & 0xFFFFFF00u);
}

int32_t through_18_bits(const int32_t* block, int32_t i) {
  const int32_t group = i / 4 * 4;
  uint8_t packed[RAW18_GROUP_BYTES];
  int32_t unpacked[4];
  raw18_pack(block + group, 1, packed);
  raw18_unpack(packed, 1, unpacked);
  return unpacked[i - group];
}

TEST_F(NetworkStreams, RawEighteenAndTwentyFourFromThirtyTwoBitInputArriveSampleForSample) {
  // The synthetic input in place of the demo's replay.
  run_dir = dir;
  use_program_settings();
  use_sound_card(IQ_DATA | DWORD_INPUT);
  use_mode_defaults(MODE_CW);
  ASSERT_TRUE(write_genparm_file(dir + "par_cw", genparm, nullptr, false));
  write_par_userint();
  write_file(dir + "par_network", network_file({{"send_raw", (1 << RAW18) | (1 << RAW24)}}));
  write_file(dir + "par_netsend_ip", "127.0.0.1");
  const int raw18 = udp_listener(base_port + RAW18), raw24 = udp_listener(base_port + RAW24);
  ASSERT_GE(raw18, 0);
  ASSERT_GE(raw24, 0);
  for (int s : {raw18, raw24}) {
    int size = 1 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  run_program({build_dir + "tamrel_synthetic"}, {{"TAMREL_SYNTHETIC_TONES", "5000:1e9"},
                                                  {"TAMREL_SYNTHETIC_NOISE", "1e6"}});
  await_window();
  keys("t b");
  NetModeInfo m{};
  ASSERT_TRUE(eventually(
      [&] {
        m = mode_info_of_sender(tamrel);
        return m.block_bytes > 0;
      },
      20000))
      << joined_lines(text_lines(shot("no_mode_info"))) << log();
  ASSERT_TRUE(m.input_mode & DWORD_INPUT);
  const std::vector<int32_t> loop = synthetic_loop(m);
  struct Case {
    int socket;
    int32_t format;
    int32_t (*as_sent)(const int32_t*, int32_t);
  };
  for (const Case& c : {Case{raw24, NET_RECEIVE_RAW24, upper_24_bits}, Case{raw18, NET_RECEIVE_RAW18, through_18_bits}}) {
    start_own_receiver(m, c.socket, c.format);
    EXPECT_TRUE(eventually([] { return timf1_block_count >= 3; }, 10000)) << "format " << c.format;
    EXPECT_TRUE(received_a_loop_block(ring, loop, m.block_bytes, c.as_sent)) << "format " << c.format;
    EXPECT_EQ(net_error_count, 0) << "format " << c.format;
    stop_own_receiver();
  }
  EXPECT_TRUE(running(tamrel)) << log();
}

}  // namespace
