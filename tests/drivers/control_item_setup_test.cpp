// The set-up screens of the control-item receivers answered by keys: the
// network ones against a peer on 127.0.0.1, the SDR-IQ through the fake
// FTDI library. Each shows the unit's identity and saves what was chosen;
// a refused connection keeps trying until a key; our own FTDI library
// finds no receiver here; the OpenHPSDR discovery reaches its destination.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "drivers/cloudiq.h"
#include "drivers/control_items.h"
#include "drivers/hardware.h"
#include "drivers/netafedri.h"
#include "drivers/openhpsdr.h"
#include "drivers/sdr14.h"
#include "drivers/sdrip.h"
#include "fakes/control_item_peer.h"
#include "frame/run_state.h"
#include "frame/screen_support.h"
#include "frame/threads.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"
#include "io/rx_setup.h"
#include "loopback_ports.h"
#include "test_library_dir.h"

namespace {

std::string file_text(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool screen_shows(const std::string& text) {
  for (const std::string& line : text_lines(frame_buffer_picture()))
    if (line.find(text) != std::string::npos) return true;
  return false;
}

class ReceiverSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_global_state();
    create_event(EVENT_KEYBOARD);
    make_test_screen(1024, 768);
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(make_scratch_dir(running_test_name()));
    ui.operator_skill = 2;
    ui.rx_ad_device_no = RXDEV_UNDEFINED;
  }
  void TearDown() override { std::filesystem::current_path(old_dir_); }

  // Runs the screen on a thread of its own: the keys up to the
  // identification, then, once every text of `shown` is on the screen,
  // the rest.
  void answer(void (*screen)(), const std::string& before, const std::vector<std::string>& shown,
              const std::string& after) {
    type_keys(before);
    std::atomic<bool> done{false};
    std::thread runner([&] {
      screen();
      done = true;
    });
    for (const std::string& text : shown)
      EXPECT_TRUE(eventually([&] { return screen_shows(text); }, 10000))
          << "no \"" << text << "\" on\n"
          << joined_lines(text_lines(frame_buffer_picture()));
    type_keys(after);
    if (!eventually([&] { return done.load(); }, 10000)) {
      kill_all_flag = 1;
      wake_event_waiters();
    }
    runner.join();
    kill_all_flag = 0;
  }

  std::filesystem::path old_dir_;
};

TEST_F(ReceiverSetup, NetworkUnitsAreFoundIdentifiedAndSaved) {
  struct Case {
    const char* name;
    void (*screen)();
    const char* after;  // from "Use this hardware?" on
    const char* shown;
    const char* file;
    std::vector<std::string> saved;
    int32_t device, rate;
  };
  const Case cases[] = {
      {"SDR-IP", init_sdrip, "YA40\nX" "N", "Target Name = PEER", "par_sdrip",
       {"IP1_1 [127]", "IP1_4 [1]", "Port2 [-1]", "Rate dividend [40]", "Check [409]"}, RXDEV_SDRIP, 200000},
      {"Afedri-NET", init_netafedri, "YEA260000\nX", "ADC clock        = 80000000 Hz", "par_netafedri",
       {"IP4 [1]", "Sampling rate [259740]", "Channels [1]", "Check [409352]"}, RXDEV_NETAFEDRI, 259740},
      {"CloudIQ", init_cloudiq, "YA100\nX", "Product ID [53][44][52][1]", "par_cloudiq",
       {"IP1 [127]", "Rate dividend [100]", "Check [60409]"}, RXDEV_CLOUDIQ, 307200},
      // The screen offers no dividend below the 25 that its input accepts.
      {"CloudIQ, the lowest dividend", init_cloudiq, "YA10\nX", "Product ID [53][44][52][1]", "par_cloudiq",
       {"Rate dividend [25]"}, RXDEV_CLOUDIQ, 1228800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlItemPeer peer("PEER");
    ui.rx_ad_device_no = RXDEV_UNDEFINED;
    answer(c.screen, "A127.0.0.1\nB" + std::to_string(peer.port()) + "\nC", {c.shown}, c.after);
    EXPECT_EQ(ui.rx_ad_device_no, c.device);
    EXPECT_EQ(ui.rx_ad_speed, c.rate);
    const std::string saved = file_text(c.file);
    EXPECT_NE(saved.find("Port"), std::string::npos);
    EXPECT_NE(saved.find(" [" + std::to_string(peer.port()) + "]"), std::string::npos) << saved;
    for (const std::string& line : c.saved) EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
  }
}

TEST_F(ReceiverSetup, TheRxSetUpScreensHardwareMenuLeadsToTheUnit) {
  ControlItemPeer peer("PEER");
  // A (hardware), D (SDR-IP), the unit's set-up; then Z (no output) and X.
  answer(setup_rx_io, "AD" "A127.0.0.1\nB" + std::to_string(peer.port()) + "\nC", {"Target Name = PEER"},
         "YX" "N" "ZX ");
  EXPECT_EQ(ui.rx_ad_device_no, RXDEV_SDRIP);
  EXPECT_EQ(ui.rx_ad_speed, 80000);
  EXPECT_NE(file_text("par_sdrip").find("Rate dividend [100]"), std::string::npos);
}

TEST_F(ReceiverSetup, AfedriRatesFollowTheirInterlocksAndReachTheUnit) {
  ControlItemPeer peer("PEER");
  // 2 channels switch multistream off; multistream sets 1 channel again;
  // 24 bits lower the rate to 16 x 500000 / 24.
  answer(init_netafedri, "A127.0.0.1\nB" + std::to_string(peer.port()) + "\nC", {"Max samp. rate   = 500000 Hz"},
         "YHEHBA400000\nX");
  const std::string saved = file_text("par_netafedri");
  EXPECT_NE(saved.find("Multistream [1]"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Channels [1]"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Format [24]"), std::string::npos) << saved;
  // Entered 333333 at most for 24 bits, snapped to the A/D clock.
  EXPECT_NE(saved.find("Sampling rate [333333]"), std::string::npos) << saved;
  uint8_t m[10];
  EXPECT_TRUE(peer.received(ControlItemPeer::Bytes(m, m + build_sample_rate(m, 333333))));
  EXPECT_EQ(ui.rx_input_mode, 0x25);
}

TEST_F(ReceiverSetup, ARefusingPeerIsTriedUntilAKey) {
  const int32_t port = free_loopback_port(SOCK_STREAM);  // nobody listens
  const int32_t address[4] = {127, 0, 0, 1};
  std::atomic<bool> connected{true};
  std::thread trying([&] {
    int32_t socket;
    connected = connect_control_unit(address, port, socket);
  });
  EXPECT_TRUE(eventually([] { return screen_shows("Trying to connect 5"); })) << "still trying";
  store_key('x');
  trying.join();
  EXPECT_FALSE(connected);
}

TEST_F(ReceiverSetup, AnInputThreadOnARefusingPeerLeavesTheKeysAndStops) {
  const int32_t port = free_loopback_port(SOCK_STREAM);  // nobody listens
  FILE* f = fopen("par_cloudiq", "w");
  ASSERT_NE(f, nullptr);
  const char* const keys[14] = {"IP1",    "IP2",    "IP3",       "IP4",     "Port",         "Rate dividend", "Format",
                                "UDP size", "Dither", "ADgain", "RF filter", "Connect", "Clock adjust", "Check"};
  const int32_t values[14] = {127, 0, 0, 1, port, 100, 24, 0, 0, 0, 0, 0, 0, 60409};
  for (int32_t i = 0; i < 14; i++) fprintf(f, "%s [%d]\n", keys[i], values[i]);
  ASSERT_TRUE(write_par_trailer(f));
  start_thread(THREAD_CLIQ);
  // The key is the mode's command thread's: the X that ends the mode.
  store_key('X');
  sleep_us(300000);
  EXPECT_NE(key_ring_rd, key_ring_wr) << "the key was taken";
  const double start = current_time();
  stop_thread(THREAD_CLIQ);
  EXPECT_LT(current_time() - start, 2.0);
  EXPECT_EQ(rx_device_state, -1);
}

TEST_F(ReceiverSetup, TheSdrIqIsIdentifiedAndItsDecimationsSaved) {
  TestLibraryDir dir("SdrIqSetup");
  dir.add_fake("libftd2xx");
  answer(init_sdr14, "Y", {"PIC firmware version: 1.07", "Target name: SDR-IQ", "Interface version: 2.05"},
         " 10\n10\n4\n2\n0\n20\n");
  EXPECT_EQ(ui.rx_ad_device_no, RXDEV_SDRIQ);
  EXPECT_EQ(ui.rx_ad_speed, 166666);
  EXPECT_EQ(rx_device_state, -1) << "closed again";
  const std::string saved = file_text("par_sdr14");
  for (const char* line : {"M_CIC2 [10]", "M_CIC5 [10]", "M_RCF [4]", "OL_RCF [2]", "Inp.sel [20]", "Check [3380201]"})
    EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
}

// Decimations of 2, 2 and 5 would give 3333333 Hz, beyond the USB's: the
// set-up says so and asks again.
TEST_F(ReceiverSetup, TheSdrIqSetUpRefusesARateBeyondTheUsbs) {
  TestLibraryDir dir("SdrIqSetupTooFast");
  dir.add_fake("libftd2xx");
  answer(init_sdr14, "Y 2\n2\n5\n", {"ERROR The sampling speed is far too high for USB 1.0"},
         " 10\n10\n4\n2\n0\n20\n");
  EXPECT_EQ(ui.rx_ad_device_no, RXDEV_SDRIQ);
  EXPECT_EQ(ui.rx_ad_speed, 166666);
  const std::string saved = file_text("par_sdr14");
  for (const char* line : {"M_CIC2 [10]", "M_CIC5 [10]", "M_RCF [4]"})
    EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
}

TEST_F(ReceiverSetup, OurFtdiLibraryFindsNoReceiverHere) {
  // The build's library directory, with our own libftd2xx.so.
  setenv("TAMREL_DLL_DIR", (std::string(TAMREL_BINARY_DIR) + "/lib/").c_str(), 1);
  type_keys(" ");
  bool opened = true;
  EXPECT_TRUE(returns_in_time([&] { opened = open_sdr14(); }));
  unsetenv("TAMREL_DLL_DIR");
  EXPECT_FALSE(opened);
  EXPECT_EQ(rx_device_state, -1);
}

TEST(OpenHpsdrDiscovery, SendsSixtyBytesWithByte4Two) {
  const int32_t s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t n = sizeof at;
  getsockname(s, reinterpret_cast<sockaddr*>(&at), &n);
  for (int32_t time = 0; time < 2; time++) {
    send_openhpsdr_discovery(INADDR_LOOPBACK, ntohs(at.sin_port));
    uint8_t got[100];
    const ssize_t length = recv(s, got, sizeof got, 0);
    ASSERT_EQ(length, 60);
    for (int32_t i = 0; i < 60; i++) EXPECT_EQ(got[i], i == 4 ? 2 : 0) << i;
  }
  close(s);
}

}  // namespace
