// Debian's Portaudio on a JACK server of the test's own (jackd's dummy
// backend, which keeps time): the RX input thread completes the blocks of
// the callback as they come, and the RX output takes its blocks at the
// pace of the device.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "frame/events.h"
#include "frame/sys_thread.h"
#include "input_chain.h"
#include "portaudio_fixture.h"

extern char** environ;

namespace {

class JackPortaudio : public PortaudioTest {
 protected:
  void SetUp() override {
    server = "tamrel_test_" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    const std::string dir = make_scratch_dir(running_test_name());
    setenv("HOME", dir.c_str(), 1);
    const char* argv[] = {"jackd", "-n", server.c_str(), "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "1920",
                          nullptr};
    ASSERT_EQ(posix_spawnp(&jackd, "jackd", nullptr, nullptr, const_cast<char**>(argv), environ), 0)
        << "jackd is missing: scripts/install-deps installs jackd2";
    ASSERT_TRUE(eventually(
        [this] {
          jack_client_t* client = jack_client_open("probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), nullptr,
                                                    server.c_str());
          if (client) jack_client_close(client);
          return client != nullptr;
        },
        20000))
        << "jackd did not start";
    keep_debian_portaudio_loaded();
    choose_portaudio(5, SND_PA_RXAD | SND_PA_RXDA);
    ASSERT_EQ(init_portaudio(), 1);
    device = debian_pa_device("JACK Audio Connection Kit");
    ASSERT_GE(device, 0);
  }
  void TearDown() override {
    PortaudioTest::TearDown();
    if (jackd > 0) {
      kill(jackd, SIGTERM);
      waitpid(jackd, nullptr, 0);
    }
  }
  std::string server;
  pid_t jackd = -1;
  int32_t device = -1;
};

TEST_F(JackPortaudio, TheRxInputThreadWaitsForEachBlockOfTheCallback) {
  InputChain chain;
  ChainShape shape;
  shape.processors = 2;
  shape.stored_transforms = 512;
  chain.build(shape);
  // The chain's set-up starts from fresh settings.
  choose_portaudio(5, SND_PA_RXAD);
  create_event(EVENT_SYS);
  start_thread(THREAD_SYS);
  ui.rx_ad_device_no = device;
  ui.rx_ad_speed = 48000;
  ui.rx_ad_channels = snd[RXAD].framesize / 2;
  ui.rx_ad_latency = 2;
  chain.start_wideband();
  start_thread(THREAD_RXAD);
  ASSERT_TRUE(eventually([] { return timf1_block_count >= 5; }, 20000));
  // Between the blocks the thread waits on the callback's event.
  EXPECT_TRUE(eventually([] { return event_waiters(EVENT_RX_SOUND) == 1; }));
  const int32_t before = timf1_block_count;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double blocks = timf1_block_count - before;
  const double expected = 2 * 48000.0 / snd[RXAD].block_frames;
  EXPECT_GT(blocks, 0.5 * expected) << "the device delivers its blocks in time";
  EXPECT_LT(blocks, 2 * expected) << "the device keeps its pace";
  stop_thread(THREAD_RXAD);
  EXPECT_EQ(rxad_open_error, 0);
  chain.stop({THREAD_RXAD});
  stop_thread(THREAD_SYS);
  close_event(EVENT_SYS);
}

TEST_F(JackPortaudio, TheRxOutputTakesItsBlocksAtTheDevicesPace) {
  // 16 blocks of 1024 frames, 15 of them queued: about 0.3 s of sound.
  make_rx_output(48000, 1024, 16, 15);
  ui.rx_da_device_no = device;
  ui.rx_da_latency = 2;
  open_rxda_pa();
  ASSERT_EQ(rxda_open_error, 0);
  snd_open_flag(RXDA) = 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LT(rxda_read_pos, 12 * 4096) << "the blocks are not taken at once";
  EXPECT_TRUE(eventually([] { return rxda_read_pos == 14 * 4096; }));
  close_rxda_pa();
}

}  // namespace
