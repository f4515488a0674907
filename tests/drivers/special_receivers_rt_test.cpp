// The Perseus, the Kestrelon and an ExtIO library on their fakes in a
// receive chain: both carriers stand at their frequencies, and retunes
// and gain reach the libraries as the drivers compute them.
#include <cstdlib>

#include "carrier_receiver.h"
#include "drivers/extio_host.h"
#include "drivers/kestrelon.h"
#include "drivers/pcie9842.h"
#include "drivers/perseus.h"
#include "io/sound_streams.h"
#include "scripted_fakes.h"
#include "test_library_dir.h"
#include "wideband/block_completion.h"

namespace {

// Runs a receiver's real input thread in a full chain against its fake library. A test first picks
// the fake and writes its settings file, then calls run, checks the carriers, and retunes while
// the stream goes on. What reached the library is read from the fake's log.
class SpecialReceiverChain : public CarrierReceiver {
 protected:
  void SetUp() override {
    CarrierReceiver::SetUp();
    fakes_ = std::make_unique<FakeScript>(std::filesystem::current_path().string());
    rx_device_state = -1;
  }
  // The base goes first, while the script and the library's directory still exist. The directory
  // is removed last.
  void TearDown() override {
    CarrierReceiver::TearDown();
    fakes_.reset();
    libraries_.reset();
  }
  void script(const char* name, const char* value) { fakes_->set(name, value); }
  // Looks only at lines from the library that with_fake chose, so with_fake has to come first.
  bool logged(const std::string& line) const { return fakes_->logged_by(library_, line); }
  // The fake in the test's library directory, by its name and file.
  void with_fake(const char* name, const char* file) {
    libraries_ = std::make_unique<TestLibraryDir>(std::string("chain_") + name);
    libraries_->add_fake(name);
    library_ = libraries_->path() + file;
  }
  // A retune through the frequency box's dispatch, with the screen paused
  // as the box's handlers pause it.
  static void tune(double mhz) {
    pause_screen();
    // The set call takes no argument and works from the shared value, so the value has to be
    // written before it.
    fg_par.center_freq = mhz;
    set_rx_hardware_frequency();
    resume_thread(THREAD_SCRE);
  }
  static void gain(int32_t db) {
    pause_screen();
    fg_par.gain = db;
    set_rx_hardware_gain();
    resume_thread(THREAD_SCRE);
  }

  std::unique_ptr<FakeScript> fakes_;
  std::unique_ptr<TestLibraryDir> libraries_;
  std::string library_;
};

TEST_F(SpecialReceiverChain, Perseus) {
  with_fake("perseususb", "libperseususb.so");
  script("FAKE_Overload", "1");
  write_file("par_perseus", "Rate no [4]\nSampl. clk adjust [0]\nPreselector [1]\nPreamp [1]\nDither [0]\nCheck [245]\n");
  run(THREAD_PERS, perseus_input, RXDEV_PERSEUS, 192308, true, RADIO_UNDEF, 0);
  expect_carriers(1);
  expect_click_tunes(1);
  EXPECT_TRUE(logged("SetPreselector 7")) << "14.1 MHz lies below 17 MHz";
  // The tuning word is the frequency as a share of the 80 MHz clock in units of 2^-32. For 14.1
  // MHz that is 756,987,985.92, and the cast drops the fraction to 756,987,985.
  const uint32_t nco_14 = static_cast<uint32_t>(14.1e6 * 4294967296.0 / 80e6);
  EXPECT_TRUE(logged("Sio 4 " + std::to_string(nco_14) + " 5")) << "preamplifier on, before sampling starts";
  // The expected size comes from the driver's own function and the block size the chain ended up
  // with, so the check follows a change of either.
  EXPECT_TRUE(logged("StartAsyncInput " + std::to_string(perseus_transfer_bytes(6144, snd[RXAD].block_bytes))));
  EXPECT_EQ(ad_peak[0], 32767) << "the overload mark";
  // The wait looks for the preselector call with the tuning word directly after it, so their order
  // counts. The last digit of the word is left out, which keeps the check free of rounding.
  tune(60);
  // 7.05 MHz of the 80 MHz clock: 378,493,991.6 in units of 2^-32.
  EXPECT_TRUE(eventually([this] {
    return logged("SetPreselector 10") && fakes_->calls().find("SetPreselector 10\nSio 5 37849399") != std::string::npos;
  })) << fakes_->calls();
  tune(7.05);
  EXPECT_TRUE(eventually([this] { return logged("SetPreselector 5"); }));
  // The library gets a step and not decibels: -20 dB arrives as 2.
  gain(-20);
  EXPECT_TRUE(eventually([this] { return logged("SetAttenuator 2"); }));
  EXPECT_EQ(tmverr_code, 0);
}

TEST_F(SpecialReceiverChain, Kestrelon) {
  with_fake("vt84rxapi", "libVT84RXAPI.so");
  write_file("par_kestrelon_sernum", "KS000102");
  write_file("par_kestrelon", "Rate no [9]\nSampl. rate [200000]\nSampl. clk adjust [0]\n"
                              "MW filter maxfreq [1800000]\nDither [1]\nCheck [316]\n");
  run(THREAD_KEST, kestrelon_input, RXDEV_KESTRELON, 200000, true, RADIO_UNDEF, 0);
  expect_carriers(1);
  EXPECT_TRUE(logged("OpenDevice KS000102"));
  EXPECT_TRUE(logged("SetDDC1 9"));
  tune(60);
  // The frequencies arrive one hertz above the round value, here and in the two retunes below.
  EXPECT_TRUE(eventually([this] { return logged("SetDDC1Frequency 7050001"); }));
  // Both this frequency and the next lie above the file's 1,800,000 Hz, yet the filter differs. A
  // band of 200 kHz around 1.9 MHz begins at 1.8 MHz, while around 1.85 MHz it reaches down to
  // 1.75 MHz.
  tune(1.9);
  EXPECT_TRUE(eventually([this] { return logged("SetDDC1Frequency 1900001") && logged("SetMWFilter 1"); }));
  tune(1.85);
  EXPECT_TRUE(eventually([this] { return logged("SetDDC1Frequency 1850001") && logged("SetMWFilter 0"); }));
  gain(-7);
  EXPECT_TRUE(eventually([this] { return logged("SetAttenuator 6"); }));
  EXPECT_EQ(tmverr_code, 0);
}

// Real samples at 400 kHz (a dividend of 500), taken as they come.
TEST_F(SpecialReceiverChain, Pcie9842) {
  with_fake("wd_dask", "libwd-dask.so");
  write_file("par_pcie9842", "Rate dividend [500]\nResampling factor [0]\nFreq adjust [0]\nCheck [10350]\n");
  // Has to be set before run, and goes with the false passed there for I/Q.
  real_input_ = true;
  run(THREAD_9842, pcie9842_input, RXDEV_PCIE9842, 400000, false, RADIO_UNDEF, 0);
  expect_carriers(1);
  // The last number is the dividend from the file: 200,000,000 / 500 gives the 400,000 Hz passed
  // to run.
  EXPECT_TRUE(logged("WD_AI_ContReadChannel 0 " + std::to_string(pcie9842_half_samples(snd[RXAD].block_bytes, 0, 65536)) +
                     " 500"));
  EXPECT_EQ(tmverr_code, 0);
}

class ExtioChain : public SpecialReceiverChain {
 protected:
  // Loads and starts the library as part of run, before the input thread needs its block size. It
  // uses the test's library directory, so with_fake must have been called.
  void prepare_input() override {
    write_file("par_extio_libname", libraries_->path() + "ExtIO_fake.so\n");
    ui.use_extio = 2;
    ASSERT_EQ(load_extio_library(), 0);
    start_extio();
    ASSERT_EQ(extio_state, 2);
  }
  // The mode's end: the input and the screen stop before the library does,
  // which clears the screen.
  void before_stop() override {
    // A thread without a command is passed over, so this also works when the run ended early.
    for (int32_t n : {int32_t{THREAD_EXIO}, int32_t{THREAD_SCRE}})
      if (thread_command[n] != THRCMD_NONE) stop_thread(n);
    if (extio_state == 2) extio_start_time = current_time() - 5;
    unload_extio_library();
  }
};

TEST_F(ExtioChain, FloatSamples) {
  with_fake("extio", "ExtIO_fake.so");
  run(THREAD_EXIO, extio_input, RXDEV_EXTIO, 192000, true, RADIO_UNDEF, 0);
  expect_carriers(1);
  // The fake's 12,288 frames are rounded up to the next power of two.
  EXPECT_EQ(snd[RXAD].block_frames, 16384);
  tune(7.1);
  EXPECT_TRUE(eventually([this] { return logged("SetHWLO 7100000"); }));
  EXPECT_EQ(tmverr_code, 0);
}

}  // namespace
