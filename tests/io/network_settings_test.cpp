// The network settings: par_network and the address files, the network flag
// word, and the set-up screen driven by typed keys.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "drivers/hardware.h"
#include "frame/screen_support.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/network.h"

namespace {

// The order matters: parms_of copies values into NetworkParms by position, so the names must
// follow the order of its fields, and default_values must follow the same order.
const char* const keys[] = {"send group",      "receive group",   "port",          "send_raw",
                            "send_fft1",       "send_fft2",       "send_timf2",    "send_baseb16",
                            "send_baseb24",    "receive_raw",     "receive_fft1",  "receive_baseb16",
                            "receive_baseb24", "receive_timf2",   "check"};
// Parallel to keys by index. Raw receive is on by default, at index 9, which is why many cases
// below turn receive_raw off before choosing another stream.
const int32_t default_values[] = {0, 0, 50000, 0, 0, 0, 0, 0, 0, 0x10000, 0, 0, 0, 0, 2231122};

using Changes = std::map<std::string, int32_t>;

// par_network with the defaults but for `changes`.
std::string network_text(const Changes& changes) {
  std::string text;
  for (int32_t k = 0; k < 15; k++) {
    // A name in changes that is not among the keys is silently ignored, so a misspelling there
    // yields plain defaults.
    auto found = changes.find(keys[k]);
    text += std::string(keys[k]) + " [" + std::to_string(found == changes.end() ? default_values[k] : found->second) + "]\n";
  }
  return text + "\nChange only between brackets.\n";
}

NetworkParms parms_of(const Changes& changes) {
  int32_t values[15];
  for (int32_t k = 0; k < 15; k++) {
    auto found = changes.find(keys[k]);
    values[k] = found == changes.end() ? default_values[k] : found->second;
  }
  NetworkParms parms;
  // Fills the structure as a run of 32-bit words, which holds as long as NetworkParms consists of
  // these fifteen fields in the order of keys.
  std::memcpy(&parms, values, sizeof parms);
  return parms;
}

bool same(const NetworkParms& a, const NetworkParms& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The settings files are opened by relative name, so each test works in its own scratch directory,
// and the starting directory is put back afterwards.
class NetworkSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    home = std::filesystem::current_path();
    std::filesystem::current_path(
        make_scratch_dir(running_test_name()));
    make_test_screen(800, 600);
    clear_global_state();
    ui = UiParams{};
    network_parms = parms_of({{"port", 60000}, {"send_fft2", 32}});  // not the defaults
  }
  void TearDown() override {
    ui = UiParams{};
    std::filesystem::current_path(home);
  }
  // The screen with the keys typed beforehand.
  void run_screen(const std::string& keys) {
    type_keys(keys);
    // The time limit turns a screen that waits for a key it was not given into a failure instead
    // of a hang. Equal ring positions afterwards show that it did not return early with keys
    // unread.
    ASSERT_TRUE(returns_in_time([] { setup_network(1); }));
    EXPECT_EQ(key_ring_rd, key_ring_wr) << "keys left over";
  }
  // The routine run while another thread waits for `text` at the cell and
  // then types `keys`.
  void run_answering(const std::function<void()>& routine, int32_t column, int32_t line,
                     const std::string& text, const std::string& keys) {
    // The keys are typed only once the text is visible. Typed sooner, they could be consumed by an
    // earlier prompt, and the message would go unnoticed.
    std::thread watcher([&] {
      EXPECT_TRUE(eventually([&] { return shows_at(column, line, text); })) << text;
      type_keys(keys);
    });
    EXPECT_TRUE(returns_in_time(routine));
    watcher.join();
    EXPECT_EQ(key_ring_rd, key_ring_wr) << "keys left over";
  }
  // What the screen left in par_network, as the reader takes it.
  NetworkParms written() {
    // Reads the file back into network_parms, replacing what the screen left in memory. Callers
    // therefore compare what was stored, and a file the reader refuses fails here.
    EXPECT_EQ(read_par_network(), 1) << read_file("par_network");
    return network_parms;
  }
  std::filesystem::path home;
};

TEST_F(NetworkSettings, ParNetworkIsTakenWholeOrNotAtAll) {
  const NetworkParms defaults = parms_of({});
  struct Case {
    const char* what;
    std::string file;  // empty: no file
    int32_t result;
  };
  // Most cases spoil one thing in an otherwise valid file. Groups are tried just outside -1 to 15
  // and ports on both sides of the permitted range. The send_raw 8 case turns raw receive off so
  // that the value alone is at fault, not the clash of raw send with receive.
  const Case cases[] = {
      {"no file", "", 0},
      {"a key misspelt", network_text({}).replace(0, 10, "sendgroup "), 0},
      {"a key missing", network_text({}).erase(0, network_text({}).find("port")), 0},
      {"4095 bytes", network_text({}) + std::string(4095, ' '), 0},
      {"send group 16", network_text({{"send group", 16}}), 0},
      {"receive group -2", network_text({{"receive group", -2}}), 0},
      {"port 49999", network_text({{"port", 49999}}), 0},
      {"port 65001", network_text({{"port", 65001}}), 0},
      {"send_raw 8", network_text({{"send_raw", 8}, {"receive_raw", 0}}), 0},
      {"send_fft1 4", network_text({{"send_fft1", 4}}), 0},
      {"send_baseb24 64", network_text({{"send_baseb24", 64}}), 0},
      {"receive_raw 0x30000", network_text({{"receive_raw", 0x30000}}), 0},
      {"receive_timf2 1", network_text({{"receive_timf2", 1}}), 0},
      {"raw send beside a baseband receive",
       network_text({{"send_raw", 2}, {"receive_raw", 0}, {"receive_baseb16", 0x100000}}), 0},
      {"FFT1 sent and received", network_text({{"send_fft1", 8}, {"receive_fft1", 524288}}), 0},
      {"wrong check", network_text({{"check", 2231123}}), 0},
      {"defaults", network_text({}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("par_network");
    if (!c.file.empty()) write_file("par_network", c.file);
    // A port that is not the default shows that a refused file really puts the defaults in place,
    // rather than leaving the old settings untouched.
    network_parms = parms_of({{"port", 60000}});
    EXPECT_EQ(read_par_network(), c.result);
    EXPECT_TRUE(same(network_parms, defaults)) << network_parms.port;
  }
  // Values at or near their limits that may stand together: all three raw send bits (1 + 2 + 4 =
  // 7) are allowed here because no receive format is on.
  const Changes good = {{"send group", -1}, {"receive group", 15}, {"port", 64990},
                        {"send_raw", 7},    {"send_fft2", 32},     {"send_timf2", 16},
                        {"send_baseb16", 64}, {"send_baseb24", 128}, {"receive_raw", 0}};
  write_file("par_network", network_text(good));
  EXPECT_EQ(read_par_network(), 1);
  EXPECT_TRUE(same(network_parms, parms_of(good)));
}

TEST_F(NetworkSettings, AddressFromGroupOrFile) {
  struct Case {
    const char* file;  // the file written, or none
    const char* bytes;
    int32_t group;
    const char* address;
  };
  // Group -1 takes the address from the file; a group from 0 up forms 239.255.0.group and
  // disregards the file. Four valid numbers are enough, so a fifth is cut off, but a missing,
  // empty or too large number gives the fallback ending in 00.
  const Case cases[] = {
      {"par_netsend_ip", "127.0.0.35\n", -1, "127.0.0.35"},
      {"par_netsend_ip", "127.0.0.35", -1, "127.0.0.35"},
      {"par_netsend_ip.txt", "127.0.0.1\r\n", -1, "127.0.0.1"},
      {"par_netsend_ip", "127.0.0.35.77\n", -1, "127.0.0.35"},
      {"par_netsend_ip", "1.2.3\n", -1, "239.255.0.00"},
      {"par_netsend_ip", "999.1.1.1\n", -1, "239.255.0.00"},
      {"par_netsend_ip", "1.2.3.256\n", -1, "239.255.0.00"},
      {"par_netsend_ip", "127..0.0.35\n", -1, "239.255.0.00"},
      {"par_netsend_ip", "host.example\n", -1, "239.255.0.00"},
      {nullptr, nullptr, -1, "239.255.0.00"},
      {"par_netsend_ip", "127.0.0.35\n", 15, "239.255.0.15"},
      {nullptr, nullptr, 5, "239.255.0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bytes ? c.bytes : "no file") + " group " + std::to_string(c.group));
    // Both names are removed because the reader also accepts the one with .txt, and a file from
    // the previous case could otherwise supply the address.
    std::filesystem::remove("par_netsend_ip");
    std::filesystem::remove("par_netsend_ip.txt");
    if (c.file) write_file(c.file, c.bytes);
    char buffer[NET_IP_BYTES];
    read_ip_file(buffer, c.group, 0, "par_netsend_ip");
    EXPECT_STREQ(buffer, c.address);
  }
}

TEST_F(NetworkSettings, AddressFileFaultIsShownWhenAsked) {
  char buffer[NET_IP_BYTES];
  // The third argument asks for the fault to be shown. The call then waits for a key, which the
  // watcher types once the message is up, and the fallback address is still delivered.
  run_answering([&] { read_ip_file(buffer, -1, 1, "par_netrec_ip"); }, 10, 11,
                "Create par_netrec_ip with a text editor.", " ");
  EXPECT_TRUE(lit_text_lines().empty()) << "the screen is cleared after the key";
  EXPECT_STREQ(buffer, "239.255.0.00");
}

TEST_F(NetworkSettings, NonInteractiveSetUpKeepsWhatTheSettingsAllow) {
  struct Case {
    const char* what;
    const char* file;  // par_network, or none
    int32_t device, flag_before, flag_after, device_after;
  };
  // The cases keep pointers into these strings, so the strings have to live until the loop below
  // is done.
  const std::string sends = network_text({{"send_raw", 2}, {"send_fft1", 8}, {"receive_raw", 0}});
  const std::string baseband = network_text({{"send_fft1", 8}, {"receive_raw", 0}, {"receive_baseb16", 0x100000}});
  const std::string no_receive = network_text({{"send_baseb24", 128}, {"receive_raw", 0}});
  const std::string defaults = network_text({});
  // Send streams occupy the low 16 bits of the flag and receive formats the bits above. Any send
  // bit at entry brings in all send streams of the file: 2 and 8 give 0x0a. The receive bit is
  // added only when the input device is the network, so 8 and 0x100000 give 0x08 or 0x100008. A
  // network device left without a format is disabled.
  const Case cases[] = {
      {"send bits on: the settings' streams", sends.c_str(), 0, 0xffff, 0x0a, 0},
      {"send off: none of them", sends.c_str(), 0, 0x10000, 0, 0},
      {"not the network: only the send half", baseband.c_str(), 0, 0x10001, 0x08, 0},
      {"the network: both halves", baseband.c_str(), RXDEV_NETWORK, 0x10001, 0x100008, RXDEV_NETWORK},
      {"the network without a receive format", no_receive.c_str(), RXDEV_NETWORK, 0x10001, 0x80,
       RXDEV_DISABLED},
      {"the network and no file", nullptr, RXDEV_NETWORK, 0x10000, 0, RXDEV_DISABLED},
      {"nothing on: the file is not read", nullptr, 0, 0, 0, 0},
      {"defaults, the network", defaults.c_str(), RXDEV_NETWORK, NET_RECEIVE_MASK, 0x10000, RXDEV_NETWORK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("par_network");
    if (c.file) write_file("par_network", c.file);
    ui.rx_ad_device_no = c.device;
    ui.network_flag = c.flag_before;
    // The call is non-interactive, and no keys are typed, so a screen appearing by mistake would
    // run into the two-second limit.
    ASSERT_TRUE(returns_in_time([] { setup_network(0); }, 2000)) << "no screen expected";
    EXPECT_EQ(ui.network_flag, c.flag_after);
    EXPECT_EQ(ui.rx_ad_device_no, c.device_after);
  }
}

TEST_F(NetworkSettings, ScreenStoresWhatIsTyped) {
  // With no send bit set, the screen can be left without a send stream; with device 0, no receive
  // format is required either.
  ui.network_flag = NET_RECEIVE_MASK;
  run_screen(
      "1\r" "50007\r"  // the base port, rounded down to ten
      "7\r" "10\r" "10\r"  // FFT1 on; baseband 16 on and off again
      "12\r" "xE"  // a key that is no format, then baseband 16
      "0\r");
  const NetworkParms p = written();
  EXPECT_EQ(p.port, 50000);
  // Item 7 switched this stream on with one press, while item 10 was pressed twice and so ended
  // where it began.
  EXPECT_EQ(p.send_fft1, 8);
  EXPECT_EQ(p.send_baseb16, 0);
  EXPECT_EQ(p.receive_baseb16, 0x100000);
  EXPECT_EQ(p.receive_raw, 0) << "one receive format at a time";
  EXPECT_EQ(ui.network_flag, 0) << "no send at entry, no network input";
}

// Every file the screen writes is one the reader takes: a raw send and any
// receive format exclude each other, as do the two FFT1 streams.
TEST_F(NetworkSettings, ScreenKeepsRawSendAndReceiveApart) {
  struct Case {
    const char* keys;
    Changes expected;
  };
  // Expected values are differences from the defaults, so a stream switched on and then cleared by
  // a later choice is simply absent. In the second case 5 and 6 turn on raw sends, and choosing
  // timf2 for receiving clears them. In the first, the later raw send clears the receive format.
  const Case cases[] = {
      {"12\rE" "4\r", {{"send_raw", 1}, {"receive_raw", 0}}},
      // G makes a screen dump first; Enter skips its file name.
      {"5\r" "6\r" "12\rG\r", {{"receive_raw", 0}, {"receive_timf2", 0x400000}}},
      {"7\r" "12\rD", {{"receive_raw", 0}, {"receive_fft1", 0x80000}}},
      {"12\rD" "7\r", {{"receive_raw", 0}, {"send_fft1", 8}}},
      {"12\rZ", {{"receive_raw", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // Without the file the screen starts from the defaults, so one case does not inherit the
    // choices of the one before.
    std::filesystem::remove("par_network");
    ui.network_flag = NET_RECEIVE_MASK;
    run_screen(std::string(c.keys) + "0\r");
    EXPECT_TRUE(same(written(), parms_of(c.expected))) << read_file("par_network");
  }
}

TEST_F(NetworkSettings, ScreenAddresses) {
  ui.network_flag = NET_RECEIVE_MASK;
  // The screen is stricter than the file reader: it refuses 127.0.0.3.5, where the reader would
  // take the first four numbers. Group -1 leads to the address prompt, while group 15 needs no
  // address.
  run_screen(
      "2\r" "-1\r" "127.0.0.3.5\r" "300.0.0.1\r" "127.0.0.9\r"  // two refused, then one taken
      "3\r" "15\r"
      "0\r");
  EXPECT_EQ(read_file("par_netsend_ip"), "127.0.0.9");
  const NetworkParms p = written();
  EXPECT_EQ(p.send_group, -1);
  EXPECT_EQ(p.receive_group, 15);
  // Runs on the settings that written() has just loaded: send group -1 takes the address from the
  // file, receive group 15 forms its own.
  read_ip_files(0);
  EXPECT_STREQ(netsend_ip, "127.0.0.9");
  EXPECT_STREQ(netrec_ip, "239.255.0.15");
}

// The screen stays until what was asked for can work; its message says why.
TEST_F(NetworkSettings, ScreenRepeatsUntilTheSettingsCanWork) {
  struct Case {
    const char* what;
    int32_t interactive, device, flag_before;
    const char* first_keys;
    const char* message;
    const char* mending_keys;
    int32_t flag_after;
  };
  // The first case has send bits on but defaults without a send stream; item 9 adds 0x20. Its
  // device is not the network, so the default raw receive stays out of the flag. In the second, Z
  // clears the format and leaving is refused until B selects 0x20000.
  const Case cases[] = {
      // T in the main menu without a par_network: the screen makes one.
      {"send without a stream", 0, 0, 0xffff, "0\r",
       "You have to enable at least one mode to start network transmit.", "9\r0\r", 0x20},
      // The RX set-up's network entry.
      {"network input without a format", 1, RXDEV_NETWORK, NET_RECEIVE_MASK, "12\rZ0\r",
       "Select what format to use for input", "12\rB0\r", 0x20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("par_network");
    ui.rx_ad_device_no = c.device;
    ui.network_flag = c.flag_before;
    // These keys lead to the refusal and may be queued in advance. The mending keys must wait for
    // the message, so run_answering types them.
    type_keys(c.first_keys);
    run_answering([&] { setup_network(c.interactive); }, 1, 0, c.message, c.mending_keys);
    EXPECT_EQ(ui.network_flag, c.flag_after);
    EXPECT_EQ(ui.rx_ad_device_no, c.device);
    written();
  }
}

}  // namespace
