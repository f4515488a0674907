// Thread Serv with scripted clients on the loopback: the replies, the users'
// frequency list and markers, and peers that misbehave.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "frame/events.h"
#include "frame/genparm.h"
#include "frame/run_state.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/screen_thread.h"
#include "graphs/wide_graph.h"
#include "io/net_control.h"
#include "io/net_send.h"
#include "io/network.h"
#include "io/sound_streams.h"
#include "narrowband/mix1.h"
#include "network_loopback.h"
#include "platform/unsynchronised_reads.h"
#include "support.h"
#include "wideband/calibration_files.h"
#include "wideband/fft1_corrections.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

// Atomic because the test thread advances it while the Serv thread may be reading it through
// net_server_clock.
std::atomic<double> test_now{0};
double test_clock() { return test_now; }

// A client of the server: requests out, replies in, each with a time limit.
class Client {
 public:
  // The result of connect is kept for connected() because a constructor cannot use ASSERT. Success
  // means that the kernel completed the connection, not that Serv has taken it up, so tests that
  // depend on the latter wait for net_client_count.
  Client() {
    socket_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(net_listen_port));
    connected_ = connect(socket_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~Client() { close(socket_); }
  bool connected() const { return connected_; }
  // The words go out in the host's byte order, four bytes apiece. MSG_NOSIGNAL matters because
  // some tests write to a connection the server may already have closed, and SIGPIPE would end the
  // whole test program.
  void send_words(std::vector<int32_t> words) { send(socket_, words.data(), 4 * words.size(), MSG_NOSIGNAL); }
  void send_bytes(const void* data, size_t n) { send(socket_, data, n, MSG_NOSIGNAL); }
  // `n` bytes of reply; fewer when the server closed or went quiet.
  std::vector<uint8_t> reply(size_t n, int limit_ms = 3000) {
    std::vector<uint8_t> got;
    uint8_t buffer[4096];
    while (got.size() < n) {
      pollfd r{socket_, POLLIN, 0};
      // The limit applies to one wait for more data, not to the whole reply, so a slow but steady
      // reply can take longer than limit_ms in total.
      if (poll(&r, 1, limit_ms) <= 0) break;
      // Asking for no more than is still wanted leaves later bytes in the socket, where the next
      // call can find them. The filter test relies on this to show that nothing follows the reply.
      ssize_t k = recv(socket_, buffer, std::min(sizeof buffer, n - got.size()), 0);
      if (k <= 0) break;
      got.insert(got.end(), buffer, buffer + k);
    }
    return got;
  }
  // The server closed this connection.
  bool closed(int limit_ms = 3000) {
    // A closed peer makes the socket readable, and recv then returns 0. Silence up to the limit,
    // waiting data or a reset connection all give false, and a waiting byte is consumed.
    pollfd r{socket_, POLLIN, 0};
    if (poll(&r, 1, limit_ms) <= 0) return false;
    uint8_t b;
    return recv(socket_, &b, 1, MSG_DONTWAIT) == 0;
  }

 private:
  int socket_;
  bool connected_ = false;
};

// Runs the real Serv thread on a private port with a clock that the test sets. Server state is
// global, so SetUp puts it in a known condition before the thread starts and TearDown stops the
// thread before taking anything away from it.
class NetServer : public ::testing::Test {
 protected:
  void SetUp() override {
    start_clock();
    create_mode_events();
    net_server_clock = test_clock;
    test_now = 100;
    // The process number spreads test programs running side by side over different ports. Process
    // 4321 gives 20000 + 10 * 321 = 23210; the range is 20000 to 39990, and processes a multiple
    // of 2000 apart collide.
    net_control_port = 20000 + 10 * (getpid() % 2000);
    ui.network_flag = 1;
    network_parms = NetworkParms{};
    network_parms.send_raw = 1;
    for (NetSocket& s : net_sockets) s = NetSocket{-1, 0};
    reset_net_server();
    ASSERT_EQ(open_net_listener(), 0);
    // These four values fix where markers fall: column = 10 + (Hz - 999000) / 1. A user at 1000020
    // Hz therefore gets column 1030.
    wg_first_px = 10;
    wg_last_px = 5000;
    wg_first_hz = 999000;
    wg_hz_per_px = 1;
    for (auto& m : mix1_channel_marker) m = -1;
    genparm[GENPARM_MIX1_CHANNELS] = 1;
    // The wide graph's spectrum request is served at once.
    serving_ = true;
    screen_ = std::thread([this] {
      while (serving_) {
        // Copying the request value to the done value marks the request as finished without
        // drawing anything, so a thread waiting for the spectrum is released within about a
        // millisecond.
        screen_done[SCREQ_WG_SPECTRUM] = screen_request[SCREQ_WG_SPECTRUM].load();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    // Started last, so that the thread finds the clock, the listener and the wide graph's scale
    // already in place.
    start_thread(THREAD_SERV);
  }
  void TearDown() override {
    // Serv goes first, while the helper thread still answers spectrum requests it might be waiting
    // for. The listening socket is closed and the clock put back after that, when Serv can no
    // longer use them.
    stop_thread(THREAD_SERV);
    serving_ = false;
    screen_.join();
    close(net_sockets[NET_LISTEN_SOCKET].socket);
    net_sockets[NET_LISTEN_SOCKET] = NetSocket{-1, 0};
    net_server_clock = current_time;
    ui.network_flag = 0;
    close_mode_events();
  }
  // Serv writes its state without a lock while the test looks at it.
  static bool server_state(bool (*condition)(), int limit_ms = 5000) {
    // The condition is a plain function pointer, so a lambda passed here cannot capture; it looks
    // at globals and is tried again until it holds or the limit passes.
    return eventually(
        [condition] {
          platform::UnsynchronisedReads reads;
          return condition();
        },
        limit_ms);
  }
  // Counts the entries before the first negative one, which ends the used part of the list. The
  // size check comes first so that a full list is not read past its end.
  static int32_t list_length() {
    platform::UnsynchronisedReads reads;
    int32_t n = 0;
    while (n < NET_FREQ_LIST_SIZE && net_freq_list[n] >= 0) n++;
    return n;
  }
  static bool has_marker(int32_t x) { return std::find(net_marker_x, net_marker_x + 32, x) != net_marker_x + 32; }
  // The server answers requests: a mode request gets its 32 bytes.
  static bool answers(Client& c) {
    // The reply also serves as a barrier: requests on one connection arrive in order, so an answer
    // to this one shows that the server has got past whatever this client sent before it.
    c.send_words({NETMSG_GET_RAW_INFO, -1});
    return c.reply(32).size() == 32;
  }

  TmverrRecorder recorder_;
  std::atomic<bool> serving_{false};
  std::thread screen_;
};

NetModeInfo info_of(const std::vector<uint8_t>& bytes) {
  NetModeInfo m{};
  // A reply of the wrong length leaves the structure zeroed, so the comparison in the test fails
  // instead of reading beyond the bytes received.
  if (bytes.size() == sizeof m) memcpy(&m, bytes.data(), sizeof m);
  return m;
}

TEST_F(NetServer, EachModeRequestGetsItsStreamsParameters) {
  ui.rx_ad_speed = 96000;
  ui.rx_ad_channels = 2;
  ui.rx_rf_channels = 1;
  ui.rx_input_mode = IQ_DATA | DWORD_INPUT;
  snd[RXAD].block_bytes = 8192;
  rx_chain_sizes.fft1_size = 4096;
  rx_chain_sizes.fft1_n = 12;
  genparm[GENPARM_FIRST_FFT_WINDOW] = 3;
  genparm[GENPARM_OUTPUT_SPEED] = 8000;
  net_baseb16_chunk = 2048;
  struct Case {
    int32_t code;
    NetModeInfo info;
  };
  const int32_t raw = IQ_DATA | DWORD_INPUT;
  // Both cases share rate, channels and block size. The raw stream reports its input mode and the
  // FFT size, order and window (4096 = 2^12), while timf2 reports 5 or 4 as the mode, depending on
  // timf2_is_float, and zeros for the FFT words.
  for (const Case& k : {Case{NETMSG_GET_RAW_INFO, {96000, 2, 1, raw, 8192, 4096, 12, 3}},
                        Case{NETMSG_GET_TIMF2_INFO, {96000, 2, 1, timf2_is_float ? 5 : 4, 8192, 0, 0, 0}}}) {
    Client c;
    ASSERT_TRUE(c.connected());
    c.send_words({k.code, -1});
    const NetModeInfo m = info_of(c.reply(32));
    EXPECT_EQ(memcmp(&m, &k.info, sizeof m), 0) << "request " << k.code << ": rate " << m.rate << " mode "
                                                << m.input_mode << " block " << m.block_bytes;
  }
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{});
}

TEST_F(NetServer, UsersWithinTenHertzShareAnEntryAndSilentOnesLoseTheirMarkerAfterFiveSeconds) {
  Client a, b, c;
  // SET_FREQ counts in thousandths of a hertz. The first two reports are 9999 units, or 9.999 Hz,
  // apart and so share an entry.
  a.send_words({NETMSG_SET_FREQ, 1000000000});
  b.send_words({NETMSG_SET_FREQ, 1000009999});
  ASSERT_TRUE(server_state([] { return list_length() == 1 && net_client_count == 3; }));
  // This is 10001 units above b's report, just over ten hertz, so it opens a second entry although
  // the shared one has moved up to b's frequency.
  c.send_words({NETMSG_SET_FREQ, 1000020000});
  ASSERT_TRUE(server_state([] { return list_length() == 2; }));
  // A column a hertz from column 10 at 999000 Hz; the shared entry holds
  // the last report merged, b's.
  ASSERT_TRUE(server_state([] { return has_marker(1020) && has_marker(1030); }));
  test_now = test_now + 4.9;
  a.send_words({NETMSG_SET_FREQ, 1000000000});
  // Waiting here makes sure that a's report is stamped at 104.9. If the clock moved on first, the
  // report could be stamped 105.1 and the intended age of 0.2 s would be lost.
  ASSERT_TRUE(server_state([] { return net_clients[0].time > 4.8; }));
  test_now = test_now + 0.2;
  // b and c fell silent more than 5 s ago; a reported 0.2 s ago.
  ASSERT_TRUE(server_state([] { return has_marker(1010) && !has_marker(1030) && !has_marker(1020); }, 8000));
  EXPECT_EQ(list_length(), 1);
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{});
}

TEST_F(NetServer, SetServerFreqRetunesTheMainChannel) {
  mix1_lowest_freq = 100;
  mix1_highest_freq = 50000;
  Client c;
  // This request carries whole hertz, unlike SET_FREQ. The first value lies inside the limits and
  // is taken as it is; the second, 90000, is above them and ends at mix1_highest_freq.
  c.send_words({NETMSG_SET_SERVER_FREQ, 12345});
  EXPECT_TRUE(server_state([] { return mix1_channel_freq[0] == 12345.0f; }));
  c.send_words({NETMSG_SET_SERVER_FREQ, 90000});
  EXPECT_TRUE(server_state([] { return mix1_channel_freq[0] == 50000.0f; }));
}

// The filter-correction file: header, then the complex response and the
// amplitudes of P points, P being word 7 or, when it is 0, word 1.
TEST_F(NetServer, TheFilterTransferCountsItsPointsByWordSevenFirst) {
  rx_mode = 0;
  ui.rx_rf_channels = 1;
  char name[80];
  make_filtercorr_filename(name);
  for (const auto& [word1, word7, points] : {std::tuple{64, 16, 16}, std::tuple{64, 0, 64}}) {
    FilterCorrHeader h{};
    h.size_log2 = 6;
    h.points = word1;
    h.reduced_points = word7;
    // A point takes three floats: two for the complex response and one for the amplitude. The
    // seven extra floats at the end of the file must not be sent. The ascending values identify
    // the last float by position: with 16 points it is 47.
    std::vector<float> data(3 * points + 7, 0.25f);
    for (int32_t i = 0; i < 3 * points; i++) data[i] = static_cast<float>(i);
    FILE* f = fopen(name, "wb");
    fwrite(&h, sizeof h, 1, f);
    fwrite(data.data(), 4, data.size(), f);
    fclose(f);
    filter_corr_file_points = word1;
    Client c;
    c.send_words({NETMSG_GET_FILTER_CORR, -1});
    // One byte says that a correction exists, three header words take 12 bytes, and three floats a
    // point take 12 * points. For 16 points that is 205 bytes, for 64 it is 781.
    const std::vector<uint8_t> got = c.reply(1 + 12 + 12 * points);
    ASSERT_EQ(got.size(), 1u + 12 + 12 * points);
    EXPECT_EQ(got[0], 1);
    int32_t words[3];
    memcpy(words, got.data() + 1, 12);
    EXPECT_EQ(words[0], 6);
    EXPECT_EQ(words[1], word1);
    EXPECT_EQ(words[2], word7);
    float last;
    memcpy(&last, got.data() + got.size() - 4, 4);
    EXPECT_EQ(last, static_cast<float>(3 * points - 1));
    // Silence is the expected result, so the short limit keeps the test from waiting the usual
    // three seconds.
    EXPECT_TRUE(c.reply(1, 200).empty()) << "nothing follows the amplitudes";
  }
  // With the point count at zero the server has no correction to offer, and its whole reply is a
  // single 0 byte.
  filter_corr_file_points = 0;
  remove(name);
  Client c;
  c.send_words({NETMSG_GET_FILTER_CORR, -1});
  EXPECT_EQ(c.reply(1), std::vector<uint8_t>{0});
}

// A peer that misbehaves loses its connection, or is ignored; the server and
// its other users go on.
TEST_F(NetServer, RequestsInSingleBytesAreServedWhole) {
  Client c;
  const NetRequest r{NETMSG_SET_FREQ, 2000000000};
  for (size_t i = 0; i < sizeof r; i++) {
    c.send_bytes(reinterpret_cast<const uint8_t*>(&r) + i, 1);
    // The pause keeps TCP from joining the bytes, so the server sees an incomplete request several
    // times and has to collect all eight bytes before acting.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(server_state([] { return list_length() == 1 && net_freq_list[0] == 2000000000; }));
  EXPECT_TRUE(answers(c));
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{});
}

TEST_F(NetServer, AListOfNoneOrMoreThanFifteenDropsItsSender) {
  // The three counts lie just outside 1 to 15 and below zero, the last catching a check that
  // treats the count as unsigned. A second client shows that dropping the sender leaves others
  // connected.
  for (int32_t n : {0, 16, -1}) {
    Client good, bad;
    bad.send_words({NETMSG_FREQ_LIST, n, 1000, 2000});
    EXPECT_TRUE(bad.closed()) << n;
    EXPECT_TRUE(answers(good)) << n;
  }
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{});
}

TEST_F(NetServer, FortyFrequenciesFillTheListAndTheRestIsIgnored) {
  Client c;
  for (int32_t list = 0; list < 3; list++) {
    std::vector<int32_t> words{NETMSG_FREQ_LIST, list == 2 ? 10 : 15};
    // Lists of 15, 15 and 10 give 40 frequencies from 100000 to 4000000. Neighbours are 100000
    // units, or 100 Hz, apart, too far to be merged into one entry.
    for (int32_t i = 0; i < words[1]; i++) words.push_back((list * 15 + i + 1) * 100000);
    c.send_words(words);
  }
  EXPECT_TRUE(server_state([] { return list_length() == NET_FREQ_LIST_SIZE; }));
  EXPECT_TRUE(answers(c));
  // The list is full here. The first request repeats its last frequency and the second brings a
  // new one; neither may lengthen the list or cost the client its connection.
  c.send_words({NETMSG_FREQ_LIST, 1, 4000000});
  c.send_words({NETMSG_SET_FREQ, 4100000});
  // The reply must come before the length is read, as it shows that both requests have been
  // handled.
  EXPECT_TRUE(answers(c));
  EXPECT_EQ(list_length(), NET_FREQ_LIST_SIZE);
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{});
}

TEST_F(NetServer, UnknownCodesAreIgnored) {
  Client c;
  // These are three pairs of words with unknown codes. The mode request that follows is answered
  // only if the server consumes them without losing its place in the stream.
  c.send_words({12345, 1, 41657, -1, 0, 0});
  EXPECT_TRUE(answers(c));
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{});
}

TEST_F(NetServer, ASeventeenthClientIsRefusedAndTheSixteenStay) {
  // Clients are held by pointer because a copied Client would share its descriptor, and the first
  // destructor to run would close the connection of the other.
  std::vector<std::unique_ptr<Client>> clients;
  for (int32_t i = 0; i < NET_MAX_CLIENTS; i++) clients.push_back(std::make_unique<Client>());
  // All sixteen must be registered before the next connection is made, or the extra one might not
  // be the one refused.
  ASSERT_TRUE(server_state([] { return net_client_count == NET_MAX_CLIENTS; }));
  Client extra;
  EXPECT_TRUE(extra.closed());
  for (auto& c : clients) EXPECT_TRUE(answers(*c));
  clients.erase(clients.begin() + 3);
  EXPECT_TRUE(server_state([] { return net_client_count == NET_MAX_CLIENTS - 1; }));
  // After the erase this is the client that was fifth. Its answer shows that dropping its
  // neighbour did not disturb it.
  EXPECT_TRUE(answers(*clients[3]));
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{});
}

TEST_F(NetServer, AClientGoneDuringAReplyIsDropped) {
  rx_mode = 0;
  ui.rx_rf_channels = 2;
  char name[80];
  make_filtercorr_filename(name);
  FilterCorrHeader h{};
  h.points = 65536;
  // Five floats for 65536 points make 1310720 bytes, a reply long enough for the client to leave
  // while it is still being sent. Word 7 is zero, so word 1 gives the count.
  std::vector<float> data(5 * 65536, 1.0f);
  FILE* f = fopen(name, "wb");
  fwrite(&h, sizeof h, 1, f);
  fwrite(data.data(), 4, data.size(), f);
  fclose(f);
  filter_corr_file_points = 65536;
  {
    Client leaving;
    leaving.send_words({NETMSG_GET_FILTER_CORR, -1});
    // Receiving the first part proves that the reply has begun. The client is then destroyed at
    // the end of the block with the rest unread.
    ASSERT_FALSE(leaving.reply(1000).empty());
  }
  EXPECT_TRUE(server_state([] { return net_client_count == 0; }));
  Client next;
  EXPECT_TRUE(answers(next));
  filter_corr_file_points = 0;
  remove(name);
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{});
}

// A chained instance passes its users on while Serv changes them: every
// list it sends upstream holds frequencies its users reported.
TEST_F(NetServer, AChainedInstanceReportsItsUsersWhileTheyRetune) {
  // One end acts as this instance's connection upstream, the other as the upstream server on which
  // the lists are collected.
  int own, sender;
  ASSERT_TRUE(connected_loopback_pair(own, sender));
  net_sockets[NET_CLIENT_SOCKET] = NetSocket{own, 1};
  std::atomic<bool> reporting{true};
  std::thread reporter([&] {
    while (reporting) {
      send_net_frequencies();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<uint8_t> stream;
  std::thread reader([&] {
    uint8_t buffer[4096];
    for (;;) {
      pollfd r{sender, POLLIN, 0};
      // A second without data ends the reader. It therefore has to be joined after the reporter
      // stops, and stream may be examined without a lock only after that join.
      if (poll(&r, 1, 1000) <= 0) return;
      const ssize_t k = recv(sender, buffer, sizeof buffer, 0);
      if (k <= 0) return;
      stream.insert(stream.end(), buffer, buffer + k);
    }
  });
  for (int32_t round = 0; round < 20; round++) {
    Client users[3];
    // The clients are new in every round, so users come and go as well as retune. The values run
    // from 1000000 to 1000201: 100 apart by user, plus 0 or 1 by round.
    for (int32_t u = 0; u < 3; u++) users[u].send_words({NETMSG_SET_FREQ, 1000000 + 100 * u + round % 2});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reporting = false;
  reporter.join();
  reader.join();
  // Cleared once the reporter has ended, since send_net_frequencies uses this socket.
  net_sockets[NET_CLIENT_SOCKET] = NetSocket{-1, 0};
  close(own);
  close(sender);
  int32_t lists = 0;
  // Steps through the stream by request. Anything but a list is two words long; a list has its
  // count in the second word and that many frequencies after it. With no more than three users
  // connected at a time, a count above three means a damaged list.
  for (size_t at_byte = 0; at_byte + 8 <= stream.size();) {
    int32_t words[2];
    memcpy(words, stream.data() + at_byte, 8);
    at_byte += 8;
    if (words[0] != NETMSG_FREQ_LIST) continue;
    ASSERT_GE(words[1], 1);
    ASSERT_LE(words[1], 3);
    ASSERT_LE(at_byte + 4 * words[1], stream.size());
    for (int32_t i = 0; i < words[1]; i++) {
      int32_t f;
      memcpy(&f, stream.data() + at_byte + 4 * i, 4);
      // A zero from a user who has not reported yet, or a value from a misread position, falls
      // outside this pattern.
      EXPECT_TRUE(f >= 1000000 && f <= 1000201 && f % 100 <= 1) << f;
    }
    at_byte += 4 * words[1];
    lists++;
  }
  EXPECT_GT(lists, 0);
}

}  // namespace

namespace {

// The client side of a receiving instance that serves users of its own:
// reports from several threads reach the sender as whole requests.
TEST(NetClientReports, ReportsFromSeveralThreadsArriveWhole) {
  start_clock();
  TmverrRecorder recorder;
  int client, sender;
  ASSERT_TRUE(connected_loopback_pair(client, sender));
  net_sockets[NET_CLIENT_SOCKET] = NetSocket{client, 1};
  ui.network_flag = NET_RECEIVE_RAW16;
  reset_net_server();
  // No Serv thread runs here, so the users are entered directly and stay fixed. Each list must
  // then be the same 16 bytes, and a difference can come only from requests mixed on the socket.
  net_client_count = 2;
  net_clients[0].freq = 1000;
  net_clients[1].freq = 2000;
  mix1_channel_freq[0] = 1500;
  constexpr int32_t THREADS = 4, ROUNDS = 300;
  std::vector<std::thread> reporters;
  for (int32_t t = 0; t < THREADS; t++)
    reporters.emplace_back([t] {
      for (int32_t i = 0; i < ROUNDS; i++) {
        // One thread sends removals while the other three send the main channel's frequency and
        // the user list, so requests of different lengths compete for the socket.
        if (t == 0)
          remove_net_user_freq(5000);
        else
          send_net_frequencies();
      }
    });
  std::vector<uint8_t> stream;
  // Reads while the reporters are running, so that they do not depend on the socket buffers
  // holding everything: 900 * (8 + 16) + 300 * 8 = 24000 bytes.
  std::thread reader([&] {
    uint8_t buffer[4096];
    for (;;) {
      pollfd r{sender, POLLIN, 0};
      if (poll(&r, 1, 2000) <= 0) return;
      ssize_t k = recv(sender, buffer, sizeof buffer, 0);
      if (k <= 0) return;
      stream.insert(stream.end(), buffer, buffer + k);
    }
  });
  for (auto& r : reporters) r.join();
  reader.join();
  int32_t set = 0, lists = 0, removes = 0;
  for (size_t at_byte = 0; at_byte + 8 <= stream.size();) {
    int32_t words[4];
    memcpy(words, stream.data() + at_byte, 8);
    // The parser never skips ahead to find its place. Every request must start exactly where the
    // last one ended, so one interleaved write fails the test. The main channel's 1500 Hz appears
    // as 1500000.
    if (words[0] == NETMSG_SET_FREQ && words[1] == 1500000) {
      set++;
      at_byte += 8;
    } else if (words[0] == NETMSG_REMOVE_FREQ && words[1] == 5000) {
      removes++;
      at_byte += 8;
    } else if (words[0] == NETMSG_FREQ_LIST && words[1] == 2 && at_byte + 16 <= stream.size()) {
      memcpy(words, stream.data() + at_byte, 16);
      ASSERT_EQ(words[2], 1000) << "at byte " << at_byte;
      ASSERT_EQ(words[3], 2000) << "at byte " << at_byte;
      lists++;
      at_byte += 16;
    } else {
      FAIL() << "no whole request at byte " << at_byte << ": " << words[0] << " " << words[1];
    }
  }
  // Three threads making 300 calls give 900 of both requests, and the removing thread gives 300.
  // The exact counts show that nothing was lost or sent twice.
  EXPECT_EQ(set, (THREADS - 1) * ROUNDS);
  EXPECT_EQ(lists, (THREADS - 1) * ROUNDS);
  EXPECT_EQ(removes, ROUNDS);
  close(client);
  close(sender);
  // These globals outlive the test, so a closed descriptor or two invented users would otherwise
  // be left for the next one.
  net_sockets[NET_CLIENT_SOCKET] = NetSocket{-1, 0};
  reset_net_server();
  ui.network_flag = 0;
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{});
}

}  // namespace
