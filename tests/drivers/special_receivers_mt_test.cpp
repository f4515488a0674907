// The input threads of the Perseus, PCIe-9842 and Kestrelon and the ExtIO
// host's start on scripted fakes: every fatal code their faults give, a
// stop that closes a Perseus still inside its library, and ExtIO cycles of
// load, start, streaming, stop and unload.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "drivers/extio_host.h"
#include "drivers/extio_types.h"
#include "drivers/hardware.h"
#include "drivers/kestrelon.h"
#include "drivers/pcie9842.h"
#include "drivers/perseus.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "support.h"
#include "scripted_fakes.h"
#include "test_library_dir.h"
#include "wideband/program_chain.h"
#include "wideband/rx_buffers.h"

namespace {

// Sets up the state that the input threads need when no receive chain is built, and runs one
// thread at a time to its own end. The thread bodies are put into the shared table here, so
// start_thread finds them by thread number. A block of 8192 bytes over 1024 frames gives 8 bytes a
// frame.
class SpecialInputs : public ScriptedFakesTest {
 protected:
  void SetUp() override {
    ScriptedFakesTest::SetUp();
    snd[RXAD].block_bytes = 8192;
    snd[RXAD].block_frames = 1024;
    snd[RXAD].interrupt_rate = 100;
    thread_bodies[THREAD_PERS] = perseus_input;
    thread_bodies[THREAD_9842] = pcie9842_input;
    thread_bodies[THREAD_KEST] = kestrelon_input;
    thread_bodies[THREAD_EXIO] = extio_input;
    // With this entry a stop can call close_perseus for a Pers that does not come back by itself.
    // AStopClosesAPerseusStillInsideItsLibrary depends on it.
    stop_device_close[THREAD_PERS] = {1000, close_perseus};
  }

  // The thread runs until it returns by itself; its fatal errors.
  std::vector<int32_t> errors_of_run(int32_t thread) {
    // The recorder has to exist before the thread starts, or an early error would be missed. The
    // list is copied into the return value before the recorder goes out of scope.
    TmverrRecorder errors;
    start_thread(thread);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. After a timeout the thread is therefore still stopped and its errors are still
    // returned.
    EXPECT_TRUE(eventually([thread] { return thread_status[thread] == THRSTAT_RETURNED; }, 20000));
    stop_thread(thread);
    return recorded_errors();
  }
};

TEST_F(SpecialInputs, PerseusSettingsThatDoNotFitStopThread) {
  TestLibraryDir libraries("perseus_settings");
  libraries.add_fake("perseususb");
  struct Case {
    const char* file;
    int32_t speed;
    std::vector<int32_t> errors;
  };
  // The first four files are refused as settings with 1080: a rate number of 10, a clock shift of
  // 20000, a check of 244 where the good files have 245, and a file that ends after two lines. The
  // last file is good, but its rate 4 means 192,308 Hz and the user's settings say 250,000, which
  // gives 1091.
  const Case cases[] = {
      {"Rate no [10]\nSampl. clk adjust [0]\nPreselector [1]\nPreamp [0]\nDither [0]\nCheck [245]\n", 192308, {1080}},
      {"Rate no [4]\nSampl. clk adjust [20000]\nPreselector [1]\nPreamp [0]\nDither [0]\nCheck [245]\n", 192308, {1080}},
      {"Rate no [4]\nSampl. clk adjust [0]\nPreselector [1]\nPreamp [0]\nDither [0]\nCheck [244]\n", 192308, {1080}},
      {"Rate no [4]\nSampl. clk adjust [0]\n", 192308, {1080}},
      {"Rate no [4]\nSampl. clk adjust [0]\nPreselector [1]\nPreamp [0]\nDither [0]\nCheck [245]\n", 250000, {1091}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write_file("par_perseus", c.file);
    ui.rx_ad_speed = c.speed;
    EXPECT_EQ(errors_of_run(THREAD_PERS), c.errors);
    // The receiver has to be closed after each refusal, since the next case opens it again through
    // the same shared state.
    EXPECT_EQ(rx_device_state, -1) << "closed";
  }
  // With good settings and the matching speed the thread gets as far as starting the stream. The
  // fake answers 0 there, which counts as a refusal and gives 1098, so this error also shows that
  // the settings were accepted.
  script("FAKE_StartAsyncInput", "0");
  write_file("par_perseus", "Rate no [4]\nSampl. clk adjust [0]\nPreselector [1]\nPreamp [0]\nDither [0]\nCheck [245]\n");
  ui.rx_ad_speed = 192308;
  EXPECT_EQ(errors_of_run(THREAD_PERS), std::vector<int32_t>{1098});
}

// A stop that finds Pers inside the library closes the receiver to let it
// out; the library stays until Pers has left it.
TEST_F(SpecialInputs, AStopClosesAPerseusStillInsideItsLibrary) {
  TestLibraryDir libraries("perseus_forced_close");
  libraries.add_fake("perseususb");
  script("FAKE_HangInFirmware", "1");
  write_file("par_perseus", "Rate no [4]\nSampl. clk adjust [0]\nPreselector [1]\nPreamp [0]\nDither [0]\nCheck [245]\n");
  ui.rx_ad_speed = 192308;
  sleep_divisor = 10;
  start_thread(THREAD_PERS);
  // The stop must not come before the fake reports that it waits inside the firmware download. An
  // earlier stop could find the thread in its own code, where it leaves without the forced close.
  ASSERT_TRUE(eventually([this] { return calls().find("FirmwareDownload waits") != std::string::npos; }));
  stop_thread(THREAD_PERS);
  sleep_divisor = 1;
  EXPECT_EQ(rx_device_state, -1);
  const std::string log = calls();
  // The first and the last place of the word agree when it stands in the log once. A second close,
  // made by the thread on its way out after the forced one, would move the last place and fail
  // here.
  EXPECT_EQ(log.find("Close"), log.rfind("Close")) << "closed once: " << log;
}

TEST_F(SpecialInputs, Pcie9842SettingsOutsideTheirRangesAreRefused) {
  TestLibraryDir libraries("pcie_settings");
  libraries.add_fake("wd_dask");
  struct Case {
    const char* file;
    int32_t speed;
    int32_t error;
  };
  // The card's rate is 200,000,000 Hz over the dividend, halved once for each step of the
  // resampling factor. Dividend 200 gives 1,000,000 Hz, and factor 5 makes it 31,250: that case's
  // speed agrees, so the factor itself is what is refused. With factor 2 the rate is 250,000 Hz,
  // so a speed of 1,000,000 does not fit although each setting is within its range.
  const Case cases[] = {
      {"Rate dividend [0]\nResampling factor [0]\nFreq adjust [0]\nCheck [10350]\n", 1000000, 1359},
      {"Rate dividend [20001]\nResampling factor [0]\nFreq adjust [0]\nCheck [10350]\n", 10000, 1359},
      {"Rate dividend [200]\nResampling factor [5]\nFreq adjust [0]\nCheck [10350]\n", 31250, 1359},
      {"Rate dividend [200]\nResampling factor [-1]\nFreq adjust [0]\nCheck [10350]\n", 1000000, 1359},
      {"Rate dividend [200]\nResampling factor [0]\nFreq adjust [30001]\nCheck [10350]\n", 1000300, 1359},
      {"Rate dividend [200]\nResampling factor [0]\nFreq adjust [0]\nCheck [10351]\n", 1000000, 1359},
      {"Rate dividend [200]\nResampling factor [2]\nFreq adjust [0]\nCheck [10350]\n", 1000000, 1359},
      // 66,666,666 Hz at r 2 runs the chain at 16,666,666: the card's rate
      // is taken as it is, and the set-up goes on to the card.
      {"Rate dividend [3]\nResampling factor [2]\nFreq adjust [0]\nCheck [10350]\n", 16666666, 1361},
  };
  // Registration fails for the whole table. A file that passes the checks therefore ends with 1361
  // instead of 1359, and the two codes tell whether the settings or the card stopped the thread.
  script("FAKE_WD_Register_Card", "0x8000");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write_file("par_pcie9842", c.file);
    ui.rx_ad_speed = c.speed;
    EXPECT_EQ(errors_of_run(THREAD_9842), std::vector<int32_t>{c.error});
  }
}

TEST_F(SpecialInputs, Pcie9842CardFaultsGiveTheirErrors) {
  TestLibraryDir libraries("pcie_faults");
  libraries.add_fake("wd_dask");
  write_file("par_pcie9842", "Rate dividend [200]\nResampling factor [2]\nFreq adjust [0]\nCheck [10350]\n");
  ui.rx_ad_speed = 250000;
  struct Case {
    const char* entry;
    int32_t error;
  };
  // One entry fails in each pass, and the others work, so the error names the step that was
  // reached. The script is taken back after each run; left in place, a failing registration would
  // hide the later steps.
  for (const Case& c : {Case{"FAKE_WD_Register_Card", 1361}, Case{"FAKE_WD_AI_AsyncDblBufferMode", 1366},
                        Case{"FAKE_WD_AI_InitialMemoryAllocated", 1367}, Case{"FAKE_WD_AI_ContBufferSetup", 1363}}) {
    SCOPED_TRACE(c.entry);
    script(c.entry, "-1");
    EXPECT_EQ(errors_of_run(THREAD_9842), std::vector<int32_t>{c.error});
    unsetenv(c.entry);
    // Both sides are truth values: a release must be missing from the log just when the
    // registration itself failed with 1361. In the other three cases the card was registered and
    // has to be given back.
    EXPECT_EQ(c.error == 1361, calls().find("WD_Release_Card") == std::string::npos) << "a registered card is released";
    // A release logged by this case would otherwise satisfy the check of the next one.
    clear_calls();
  }
}

// A card that takes its buffers but refuses to start reading: the
// acquisition is undone and the card released.
TEST_F(SpecialInputs, APcie9842CardThatDoesNotStartReadingGivesItsError) {
  TestLibraryDir libraries("pcie_no_start");
  libraries.add_fake("wd_dask");
  for (const char* entry : {"FAKE_WD_AI_EventCallBack", "FAKE_WD_AI_ContReadChannel"}) {
    SCOPED_TRACE(entry);
    // The input thread writes into the receive chain's ring.
    ProgramChain program;
    // The chain has to match the card's settings: 200,000,000 / 200 is 1,000,000 Hz, and factor 2
    // divides it by four to 250,000 Hz. The card gives real samples, hence no I/Q.
    program.rate = 250000;
    program.iq = false;
    ASSERT_TRUE(make_program_chain(program));
    write_file("par_pcie9842", "Rate dividend [200]\nResampling factor [2]\nFreq adjust [0]\nCheck [10350]\n");
    script(entry, "-1");
    EXPECT_EQ(errors_of_run(THREAD_9842), std::vector<int32_t>{1364});
    unsetenv(entry);
    const std::string log = calls();
    // Whichever of the two calls fails, the same clean-up is expected: the transfer cleared, the
    // event callback called with 0, and the card released. Only their presence is checked, not
    // their order.
    for (const char* step : {"WD_AI_AsyncClear", "WD_AI_EventCallBack 0", "WD_Release_Card"})
      EXPECT_NE(log.find(step), std::string::npos) << step << " in " << log;
    EXPECT_EQ(timf1_wr, 0) << "no block handed on";
    end_program_chain();
    clear_calls();
  }
}

TEST_F(SpecialInputs, KestrelonSettingsThatDoNotFit) {
  TestLibraryDir libraries("kestrelon_settings");
  libraries.add_fake("vt84rxapi");
  write_file("par_kestrelon_sernum", "KS000101");
  struct Case {
    const char* file;
    int32_t speed;
    std::vector<int32_t> errors;
  };
  // An empty list means that the thread returns by itself without a fatal error. That is expected
  // for a check of 315 and for rate number 21, while a file that ends after two lines gives 1337.
  // In the last case the file is good, but its 200,000 Hz differs from the speed of 192,000 and
  // gives 1338.
  const Case cases[] = {
      {"Rate no [9]\nSampl. rate [200000]\nSampl. clk adjust [0]\nMW filter maxfreq [1800000]\nDither [1]\n"
       "Check [315]\n",
       200000,
       {}},
      {"Rate no [21]\nSampl. rate [200000]\nSampl. clk adjust [0]\nMW filter maxfreq [1800000]\nDither [1]\n"
       "Check [316]\n",
       200000,
       {}},
      {"Rate no [9]\nSampl. rate [200000]\n", 200000, {1337}},
      {"Rate no [9]\nSampl. rate [200000]\nSampl. clk adjust [0]\nMW filter maxfreq [1800000]\nDither [1]\n"
       "Check [316]\n",
       192000,
       {1338}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write_file("par_kestrelon", c.file);
    ui.rx_ad_speed = c.speed;
    EXPECT_EQ(errors_of_run(THREAD_KEST), c.errors);
    EXPECT_EQ(rx_device_state, -1) << "closed";
  }
  EXPECT_NE(calls().find("CloseDevice"), std::string::npos);
}

// The host's start on the main thread's behalf, with the fake's script.
class ExtioStart : public SpecialInputs {
 protected:
  // What the fake is to report at loading, such as its sample type, has to be scripted before this
  // call. The variant picks a build of the fake, for example one without StartHW.
  void load(const std::string& name, const char* variant = "full") {
    libraries_ = std::make_unique<TestLibraryDir>(name);
    libraries_->add_fake("extio", variant);
    write_file("par_extio_libname", libraries_->path() + "ExtIO_fake.so\n");
    ui.use_extio = 2;
    ASSERT_EQ(load_extio_library(), 0);
  }
  // The library is unloaded before its directory goes away. If it is still started, its start time
  // is first moved back by 5, so that it no longer counts as just started when it is stopped.
  void TearDown() override {
    if (extio_state == 2) extio_start_time = current_time() - 5;
    unload_extio_library();
    libraries_.reset();
    SpecialInputs::TearDown();
  }
  std::unique_ptr<TestLibraryDir> libraries_;
};

TEST_F(ExtioStart, TheBlockIsTheSizeRoundedUpToAPowerOfTwo) {
  ui.rx_ad_speed = 192000;
  load("extio_block");
  start_extio();
  ASSERT_EQ(extio_state, 2);
  // The fake asks for 12,288 frames of 8 bytes, which are 98,304 bytes. The next power of two is
  // 16,384 frames, so the receive side works in blocks of 131,072 bytes while the library's own
  // block keeps its size.
  EXPECT_EQ(extio_block_bytes, 12288 * 8);
  EXPECT_EQ(snd[RXAD].block_frames, 16384);
  EXPECT_EQ(snd[RXAD].block_bytes, 16384 * 8);
  EXPECT_EQ(ui.rx_input_mode, 69);
  EXPECT_EQ(extio_rate_changed, 0);
  // The whole log is compared, so an extra call or another order fails too: the hardware is
  // opened, then started, and only then given its rate.
  EXPECT_EQ(calls(), "OpenHW\nStartHW 144000000\nSetHWSR 192000\n");
}

TEST_F(ExtioStart, ASizeLeftOpenIsTakenFromTheFirstCount) {
  script("FAKE_StartHW", "0");
  script("FAKE_Count", "4096");
  script("FAKE_Type", "1");
  load("extio_count");
  start_extio();
  ASSERT_EQ(extio_state, 2);
  // Type 1 has 4 bytes a frame here, so the count of 4096 makes 16,384 bytes. As 4096 is a power
  // of two already, the receive block keeps the same number of frames.
  EXPECT_EQ(extio_block_bytes, 4096 * 4);
  EXPECT_EQ(snd[RXAD].block_frames, 4096);
  EXPECT_EQ(ui.rx_input_mode, 4);
}

TEST_F(ExtioStart, StartFaultsGiveTheirErrors) {
  struct Case {
    const char* name;
    const char* variant;
    const char* entry;
    const char* value;
    int32_t error;
  };
  const Case cases[] = {{"no callback", "full", "FAKE_Count", "0", 1344},
                        {"no StartHW", "OMIT_StartHW", "FAKE_Count", "0", 1344},
                        {"negative size", "full", "FAKE_StartHW", "-5", 1347},
                        {"no GetHWSR", "OMIT_GetHWSR", "FAKE_Type", "7", 1316},
                        {"unknown type", "full", "FAKE_Type", "9", 984546},
                        {"OpenHW fails", "full", "FAKE_OpenHW", "0", 1346}};
  sleep_divisor = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.entry, c.value);
    // Sizes left open wait for a count that never comes.
    script("FAKE_Silent", "1");
    // Only the case without a callback needs StartHW to return 0 as well, so that the size is left
    // open. The case without StartHW has no such call to script, and the remaining cases must fail
    // for their own reason.
    if (c.error == 1344 && std::string(c.variant) == "full") script("FAKE_StartHW", "0");
    // The old directory is destroyed only after the new one has been made, so neighbouring cases
    // need different names. Variant and value together give them.
    load(std::string("extio_fault_") + c.variant + c.value, c.variant);
    TmverrRecorder errors;
    start_extio();
    EXPECT_EQ(recorded_errors(), std::vector<int32_t>{c.error});
    EXPECT_NE(extio_state, 2);
    unload_extio_library();
    unsetenv(c.entry);
    unsetenv("FAKE_StartHW");
  }
  sleep_divisor = 1;
}

TEST_F(ExtioStart, TheSoundCardTypeStartsWithoutBlocks) {
  script("FAKE_Type", "2");
  load("extio_soundcard");
  // The type is already known after loading, before any start, which is why the script comes
  // before the load.
  EXPECT_EQ(ui.extio_type, 4) << "type 2 is taken as 4";
  ui.rx_input_mode = 123;
  start_extio();
  EXPECT_EQ(extio_state, 2);
  EXPECT_EQ(ui.rx_input_mode, 123) << "unchanged";
}

// Load, start, stream into timf1 with ExIO running, statuses from the
// library's thread, stop and unload, again and again.
TEST_F(ExtioStart, CyclesOfStreamingFollowTheLibrarysStatus) {
  libraries_ = std::make_unique<TestLibraryDir>("extio_cycles");
  libraries_->add_fake("extio");
  write_file("par_extio_libname", libraries_->path() + "ExtIO_fake.so\n");
  for (int32_t cycle = 0; cycle < 3; cycle++) {
    SCOPED_TRACE(cycle);
    ProgramChain program;
    // The chain comes first because the started library's samples go into its ring, timf1. For the
    // same reason it is ended last, after the thread has stopped and the library is unloaded.
    ASSERT_TRUE(make_program_chain(program));
    ui.use_extio = 2;
    // Set again in each cycle, since the rate change further down leaves 96,000 here.
    ui.rx_ad_speed = 192000;
    ASSERT_EQ(load_extio_library(), 0);
    start_extio();
    ASSERT_EQ(extio_state, 2);
    start_thread(THREAD_EXIO);
    ASSERT_TRUE(eventually([] { return timf1_wr != 0; })) << "blocks handed on";
    using Status = void (*)(int, int);
    // Looked up anew in each cycle: the unload at its end makes the addresses of the last cycle
    // invalid.
    const auto status = reinterpret_cast<Status>(platform::library_symbol(extio_library, "fake_extio_status"));
    const auto pending = reinterpret_cast<int (*)()>(platform::library_symbol(extio_library, "fake_extio_pending"));
    ASSERT_NE(status, nullptr);
    ASSERT_NE(pending, nullptr);
    status(EXTIO_STATUS_LO_CHANGED, 7100000);
    EXPECT_TRUE(eventually([this] { return calls().find("SetHWLO 7100000") != std::string::npos; }));
    // Each status has to be taken before the next is sent, so that the checks below see the effect
    // of all of them.
    ASSERT_TRUE(eventually([pending] { return pending() == 0; }));
    status(EXTIO_STATUS_GAIN_CHANGED, 50);
    ASSERT_TRUE(eventually([pending] { return pending() == 0; }));
    status(EXTIO_STATUS_RATE_CHANGED, 96000);
    // The mode ends by key X; the next start runs at the library's rate.
    ASSERT_TRUE(eventually([] { return key_ring_wr != key_ring_rd; }));
    ASSERT_TRUE(take_key());
    EXPECT_EQ(tmv_inkey, 'X');
    ASSERT_TRUE(eventually([] { return extio_rate_changed == 0; }));
    EXPECT_EQ(ui.rx_ad_speed, 96000);
    // The library's thread set the frequency box before it sent the key.
    EXPECT_EQ(fg_par.center_freq, 7.1);
    EXPECT_EQ(fg_par.gain, 44) << "50 dB is beyond the box's range";
    stop_thread(THREAD_EXIO);
    extio_start_time = current_time() - 5;
    stop_extio();
    unload_extio_library();
    EXPECT_EQ(extio_library, nullptr);
    end_program_chain();
    // Without this the SetHWLO line of one cycle would satisfy the wait in the next one before its
    // status had any effect.
    clear_calls();
  }
}

// A library that stops sending in the middle of the stream holds up no
// stop.
TEST_F(ExtioStart, AStalledLibraryHangsNothing) {
  ProgramChain program;
  ASSERT_TRUE(make_program_chain(program));
  script("FAKE_Stall", "1");
  script("FAKE_StartHW", "1024");
  ui.rx_ad_speed = 192000;
  load("extio_stall");
  start_extio();
  start_thread(THREAD_EXIO);
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_EXIO] == THRSTAT_RUNNING; }));
  // Gives the stream time to reach its stall, so that the stop meets a thread that is waiting for
  // samples which no longer come.
  sleep_us(100000);
  stop_thread(THREAD_EXIO);
  EXPECT_EQ(thread_status[THREAD_EXIO], THRSTAT_NONE);
  extio_start_time = current_time() - 5;
  stop_extio();
  end_program_chain();
}

}  // namespace
