// Portaudio through the tests' own fake library: loading and its failure
// screen, the start and end of Portaudio, the device screens and the
// streams with their callbacks.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "frame/fatal.h"
#include "frame/run_state.h"
#include "frame/screen_support.h"
#include "io/rx_input.h"
#include "io/rx_setup.h"
#include "tx/tx_buffers.h"
#include "input_chain.h"
#include "io/sound_setup.h"
#include "portaudio_fixture.h"

namespace {

// Checks the Portaudio code against a fake library whose failures are chosen through the
// environment. A typical stream test starts the fake, fills the global settings and a ring, opens
// the stream, sets its open flag to 1 so that the callback moves data, polls the ring position and
// closes again. The screen tests queue their keys first and then read the text back from the frame
// buffer. The settings, rings and error words are globals shared with the callback's thread, so a
// stream must be closed before its ring goes away, and the tear-down puts the settings back for
// the next test.
class FakePortaudio : public PortaudioTest {
 protected:
  void SetUp() override { make_test_screen(1280, 800); }
  // Portaudio is ended and unloaded first, then the log and the keyboard are reset. One test calls
  // this by hand between its cases, so it must stand being run twice: the second time
  // portaudio_started is already 0 and the ending is skipped.
  void TearDown() override {
    PortaudioTest::TearDown();
    close_setup_log();
    reset_keyboard();
  }
  static std::string line(int32_t n, int32_t column = 0) { return text_line(frame_buffer_picture(), n, column); }
  // The set-up log while the screens run, read back afterwards.
  void open_log() {
    log_path = make_test_scratch_dir() + "setup.log";
    ASSERT_TRUE(open_setup_log(log_path.c_str()));
  }
  // Closes the log before reading it, so nothing the screens wrote is still on its way to the
  // file. Screens run after this call are no longer logged.
  std::string setup_log_text() {
    close_setup_log();
    return read_file(log_path);
  }
  std::string log_path;
};

TEST_F(FakePortaudio, LoadingAndItsFailureScreen) {
  const std::string not_a_library = make_scratch_dir("not_a_library");
  // The file exists under the right name but holds 200 letters, so the loader finds it and rejects
  // its format. That is a different failure from the missing file of library 2.
  write_file(not_a_library + "patmv-04.so", std::string(200, 'x'));
  struct Case {
    const char* variant;
    int32_t number;
    int result;
    std::string first_line, reason;
    int32_t has_version;
  };
  // Number 1 stands for patmv-04.so and number 2 for patmv-03.so, which the folder of the full
  // build lacks. Number 0 names no library, so its first line ends without a path.
  const Case cases[] = {
      {"full", 0, -1, "Could not load library for Portaudio", "Module not found.", 0},
      {"full", 2, -1, "Could not load library " + fake_portaudio_dir("full") + "patmv-03.so", "Module not found.", 0},
      {"broken", 1, -1, "Could not load library " + fake_portaudio_dir("broken") + "patmv-04.so",
       "Library not compatible with Tamrel. Maybe too old?", 0},
      {"full", 1, 0, "", "", 1},
      {"old", 1, 0, "", "", 0},
      // Not a library at all: the two lines of a bad format.
      {"", 1, -1, "Could not load library " + not_a_library + "patmv-04.so",
       "Not a valid Win32 application or the module tries to", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variant) + " " + std::to_string(c.number));
    // An empty variant selects the folder with the invalid file. setenv copies the text, so the
    // temporary string has to live only as long as this call.
    setenv("TAMREL_DLL_DIR", *c.variant ? fake_portaudio_dir(c.variant).c_str() : not_a_library.c_str(), 1);
    choose_portaudio(c.number, SND_PA_RXDA);
    mode_exit_code = 0;
    clear_screen();
    tmv_inkey = 'q';
    int result = 1;
    // A failing load blocks in its screen until a key comes, so it runs on a thread of its own
    // while this one reads the screen. The result starts at 1, which no case expects, and is read
    // only after the join.
    std::thread loader([&] { result = load_portaudio(); });
    if (c.result) {
      // The screen waits for a key, and is cleared when it comes.
      EXPECT_TRUE(eventually([] {
        // A reason of one line puts the prompt on row 9; the two-line reason of a bad format
        // pushes it down to row 10.
        return text_line(frame_buffer_picture(), 9, 9) == "Press any key" ||
               text_line(frame_buffer_picture(), 10, 9) == "Press any key";
      }));
      EXPECT_EQ(line(5, 5), c.first_line);
      EXPECT_EQ(line(7, 5), c.reason);
      // The key may come only after the rows above are read, because it clears them. Without it
      // the join below would never return.
      store_key(' ');
    }
    loader.join();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(pa_has_version, c.has_version);
    EXPECT_EQ(mode_exit_code, c.result ? -12 : 0);
    EXPECT_EQ(tmv_inkey, 'q') << "the key that ends the screen is not passed on";
    // The builds share the file name patmv-04.so in different folders, so the library is dropped
    // here to make the next case load its own.
    unload_portaudio();
  }
}

TEST_F(FakePortaudio, TheLibraryChoiceTakesOnlyLibrariesThatLoad) {
  keep_debian_portaudio_loaded();
  setenv("TAMREL_DLL_DIR", fake_portaudio_dir("full").c_str(), 1);
  // Line 1 names a library that is not there: the question stays.
  type_keys("1\n3\n");
  EXPECT_EQ(select_portaudio_library(), 3);
  EXPECT_EQ(line(3), "0  " + fake_portaudio_dir("full") + "patmv-04.so");
  EXPECT_EQ(line(4), "1  " + fake_portaudio_dir("full") + "patmv-03.so");
  EXPECT_EQ(line(6), "3  libportaudio.so.2");
  const ScreenPicture picture = frame_buffer_picture();
  // Gives the colour of the first lit pixel in a text row, searching column by column from the
  // left, or -1 for an empty row. Pixels of value 0 count as background.
  auto colour_of_line = [&](int32_t n) {
    for (int32_t x = 0; x < picture.width; x++)
      for (int32_t y = n * text_height; y < (n + 1) * text_height; y++)
        if (picture.at(x, y) > 0) return picture.at(x, y);
    return -1;
  };
  EXPECT_EQ(colour_of_line(3), 15) << "a library that loads is high-lighted";
  EXPECT_EQ(colour_of_line(4), 22);
  // Finding the text at position 0 tests only how the row begins, since the typed answer may
  // follow the prompt.
  EXPECT_EQ(line(9).rfind("Select dll file by line number =>", 0), 0u) << line(9);
}

TEST_F(FakePortaudio, StartAndEndFailuresStopTheRun) {
  TmverrRecorder recorder;
  setenv("TAMREL_DLL_DIR", fake_portaudio_dir("full").c_str(), 1);
  setenv("FAKE_PA_MODE", "init_fails", 1);
  choose_portaudio(1, SND_PA_RXAD);
  EXPECT_EQ(init_portaudio(), 0);
  EXPECT_EQ(portaudio_started, 0);
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1415});

  setenv("FAKE_PA_MODE", "terminate_fails", 1);
  EXPECT_EQ(init_portaudio(), 1);
  EXPECT_EQ(init_portaudio(), 1) << "a started Portaudio is kept";
  // With no stream asking for Portaudio, the same call ends it instead of starting it. A result of
  // 1 therefore means that the request succeeded, not that Portaudio runs: the last call below
  // returns 1 with portaudio_started at 0.
  ui.native_alsa = 0;
  EXPECT_EQ(init_portaudio(), 0);
  EXPECT_EQ(recorded_errors(), (std::vector<int32_t>{1415, 847298}));
  setenv("FAKE_PA_MODE", "", 1);
  EXPECT_EQ(init_portaudio(), 1);
  EXPECT_EQ(portaudio_started, 0);

  // Asking for the end when nothing is started is an error of its own, added to the two recorded
  // before.
  terminate_portaudio();
  EXPECT_EQ(recorded_errors(), (std::vector<int32_t>{1415, 847298, 711401}));
}

TEST_F(FakePortaudio, OpeningBeforeTheStartIsFatal) {
  struct Case {
    void (*open)();
    int32_t* error_word;
    int32_t error;
  };
  const Case cases[] = {{open_rxad_pa, &rxad_open_error, 701402},
                        {open_rxda_pa, &rxda_open_error, 721401},
                        {open_txad_pa, &txad_open_error, 701402},
                        {open_txda_pa, &txda_open_error, 784401}};
  // Portaudio is never started here. The error word is cleared first so that the -7 must come from
  // this open, and a fresh recorder per case keeps the expected list to one error.
  for (const Case& c : cases) {
    TmverrRecorder recorder;
    *c.error_word = 0;
    c.open();
    EXPECT_EQ(*c.error_word, -7);
    EXPECT_EQ(recorded_errors(), std::vector<int32_t>{c.error});
  }
}

TEST_F(FakePortaudio, ANegativeDeviceCountIsFatal) {
  start_fake("full", "negative_count", SND_PA_RXDA);
  TmverrRecorder recorder;
  int32_t line = 0;
  // No keys are queued: the count has to be refused before the screen asks for anything.
  select_pa_device(PA_RX_OUTPUT, &line);
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1166});
}

TEST_F(FakePortaudio, TheVersionLinesOfTheDeviceList) {
  struct Case {
    const char* variant;
    std::string version;
  };
  for (const Case& c : {Case{"full", "\nPortAudio ver 1899 \nFake PortAudio\n"},
                        Case{"old", "\nOld PortAudio no support for version info\n"}}) {
    start_fake(c.variant, "", SND_PA_RXDA);
    open_log();
    ui.operator_skill = 1;
    type_keys("0\n");
    int32_t line = 0;
    select_pa_device(PA_RX_OUTPUT, &line);
    EXPECT_EQ(setup_log_text().rfind("\nTESTING ALL PORTAUDIO DEVICES FOR Rx output\n" + c.version, 0), 0u)
        << setup_log_text();
    // Unloads this build so that the next pass can load the other one. It also resets the
    // settings, which is why the skill is set inside the loop. The framework runs the tear-down
    // once more at the end.
    TearDown();
  }
}

TEST_F(FakePortaudio, ADeviceOfAnotherHostApiIsForExpertsOnly) {
  start_fake("full", "", SND_PA_RXDA);
  PaDeviceRange range;
  ui.operator_skill = 2;
  // The result is -1 for a device that cannot be used, 0 for a usable one and 1 for one that needs
  // the expert's confirmation. Device 1 moves from -1 to 1 as the skill goes from 2 to 3.
  EXPECT_EQ(test_pa_device(1, PA_RX_OUTPUT, range), -1);
  ui.operator_skill = 3;
  EXPECT_EQ(test_pa_device(1, PA_RX_OUTPUT, range), 1);
  EXPECT_EQ(range.host_api, "MME");
  EXPECT_EQ(test_pa_device(0, PA_RX_OUTPUT, range), 0);
  EXPECT_EQ(range.host_api, "ALSA");
  EXPECT_EQ(test_pa_device(2, PA_RX_INPUT, range), -1) << "an output-only device has no input";

  // Listed for the expert, then confirmed: refused once, taken the second time.
  type_keys("1\nN1\nY2\n");
  int32_t line = 0;
  // The queued keys are read as device 1, N to refuse it, device 1 again, Y to accept it, and 2
  // for the latency. Y and N take effect without a newline.
  select_pa_device(PA_RX_OUTPUT, &line);
  EXPECT_EQ(ui.rx_da_device_no, 1);
  const std::vector<std::string> lines = text_lines(frame_buffer_picture());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "This is a very slow device. Really use it? (Y/N)"), lines.end())
      << joined_lines(lines);
  EXPECT_EQ(ui.rx_min_da_speed, 48000);
  EXPECT_EQ(ui.rx_max_da_speed, 48000);
  EXPECT_EQ(ui.rx_da_latency, 2);
}

TEST_F(FakePortaudio, TheRateListHoldsTheRatesTheDeviceRuns) {
  start_fake("full", "", SND_PA_TXDA);
  type_keys("1\n");
  // The row is passed in and moved on by the screen: starting at 2 puts the first text on row 2,
  // so the five rows compared below are 2 to 6 and the prompt is on row 7.
  int32_t line = 2, rate = 0;
  select_pa_speed(0, PA_TX_OUTPUT, &line, &rate);
  EXPECT_EQ(rate, 48000);
  const std::vector<std::string> lines = text_lines(frame_buffer_picture());
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 7),
            (std::vector<std::string>{"This is a portaudio device.", "Select sampling rate by line number from list :",
                                      " 0 ->  44100", " 1 ->  48000", " 2 ->  96000"}));
  EXPECT_EQ(lines[7].rfind("Enter line number >", 0), 0u) << lines[7];
}

TEST_F(FakePortaudio, TheRxInputSetUpGives25BlocksASecond) {
  start_fake("full", "", SND_PA_RXAD);
  for (int32_t rate : {44100, 48000, 96000}) {
    SCOPED_TRACE(rate);
    ui.operator_skill = 2;
    // Device 0, the rate, 16 bits, one RF with two audio channels, no time
    // shift, latency 3.
    type_keys("0\n" + std::to_string(rate) + "\n16\n2-1\n3\n");
    // In the queued "2-1" the 2 is a complete answer without a newline, and -1 is the next one,
    // which ends up in sample_shift.
    int32_t line = 0;
    select_pa_device(PA_RX_INPUT, &line);
    EXPECT_EQ(ui.rx_ad_device_no, 0);
    EXPECT_EQ(ui.rx_ad_speed, rate);
    EXPECT_EQ(ui.rx_ad_channels, 2);
    EXPECT_EQ(ui.rx_rf_channels, 1);
    EXPECT_EQ(ui.rx_input_mode, IQ_DATA);
    EXPECT_EQ(ui.sample_shift, -1);
    EXPECT_EQ(ui.rx_ad_latency, 3);
    EXPECT_EQ(snd[RXAD].framesize, 4);
    EXPECT_EQ(snd[RXAD].block_bytes, 4 * snd[RXAD].block_frames);
    // Multiplying back catches a remainder that a division would hide: 44100 gives blocks of 1764
    // frames, 48000 gives 1920 and 96000 gives 3840.
    EXPECT_EQ(rate, 25 * snd[RXAD].block_frames);
  }
}

TEST_F(FakePortaudio, AWrongFrameCountAbortsTheStream) {
  start_fake("full", "wrong_frames", SND_PA_RXDA);
  make_rx_output(48000, 512, 8, 2);
  ui.rx_da_device_no = 0;
  open_rxda_pa();
  EXPECT_EQ(snd_open_flag(RXDA), -2);
  EXPECT_EQ(rxda_open_error, -11);
  EXPECT_EQ(rxda_device_state, -1);
  TmverrRecorder recorder;
  // Closing after an open that failed must find nothing to do and report no error.
  close_rxda_pa();
  EXPECT_TRUE(recorded_errors().empty());
}

TEST_F(FakePortaudio, AFailedStartLeavesNoStreamOpen) {
  start_fake("full", "start_fails", SND_PA_RXDA);
  make_rx_output(48000, 512, 8, 2);
  ui.rx_da_device_no = 0;
  open_rxda_pa();
  EXPECT_EQ(rxda_open_error, -11);
  EXPECT_EQ(rxda_device_state, -1);
  // The stream was already open when its start failed, so the error path has to close it; the
  // fake's own count shows that it did.
  EXPECT_EQ(fake_portaudio_entry<int (*)()>("fake_pa_open_streams")(), 0);
}

TEST_F(FakePortaudio, TheRxOutputTakesBlocksWhileMoreThanOneIsQueued) {
  start_fake("full", "", SND_PA_RXDA);
  struct Case {
    int32_t queued, bytes, device;
    char silence;
  };
  // Device 2 takes unsigned 8-bit samples, whose silence is 128.
  for (const Case& c : {Case{1, 2, 0, 0}, Case{2, 2, 0, 0}, Case{3, 2, 0, 0}, Case{1, 1, 2, '\x80'}}) {
    SCOPED_TRACE(::testing::Message() << c.queued << " queued, " << c.bytes << " bytes");
    // A block is 512 frames of two channels, so 2048 bytes with 16-bit samples and 1024 with 8-bit
    // ones.
    const int32_t block = 1024 * c.bytes;
    make_rx_output(48000, 512, 8, c.queued, c.bytes);
    ui.rx_da_device_no = c.device;
    open_rxda_pa();
    ASSERT_EQ(rxda_open_error, 0);
    EXPECT_EQ(rxda_device_state, 1);
    EXPECT_EQ(snd[RXDA].tot_bytes, 8 * block);
    EXPECT_EQ(snd[RXDA].no_of_blocks, 8);
    snd_open_flag(RXDA) = 1;
    // One block has to stay in the ring: 3 queued blocks of 2048 bytes end at 4096. With 1 queued
    // the position stays 0 and the wait below passes at once, so only the pause after it can
    // reveal a block taken too early.
    const int32_t expected = (c.queued - 1) * block;
    ASSERT_TRUE(eventually([&] { return rxda_read_pos == expected; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rxda_read_pos, expected) << "the last block stays";
    // The set-up starts this at 4096, so the 0 comes from the run.
    EXPECT_EQ(rxda_min_fill, 0);
    EXPECT_EQ(fake_portaudio_output(block), std::vector<char>(block, c.silence));
    close_rxda();
    EXPECT_EQ(rxda_device_state, -1);
  }
}

TEST_F(FakePortaudio, TheTxOutputConvertsThePairsOfItsRing) {
  start_fake("full", "", SND_PA_TXDA);
  // The 0.5 comes out as 15891, about 0.97 of half the 16-bit full scale, while -1.2 is held at
  // -32767 and not -32768. One channel plays the first value of the pair.
  struct Case {
    int32_t format, channels, bytes;
    std::vector<int32_t> frame;  // the first frame played
  };
  // The ring holds the pairs (0.5, -1.2): two channels play the second
  // value on the left, held at the format's limit.
  const Case cases[] = {{0, 1, 2, {15891}},
                        {1, 2, 2, {-32767, 15891}},
                        {2, 1, 4, {1041497784}},
                        {3, 2, 4, {-2147483647, 1041497784}}};
  std::vector<float> ring(8192);
  for (size_t i = 0; i < ring.size(); i += 2) {
    ring[i] = 0.5f;
    ring[i + 1] = -1.2f;
  }
  tx_out_ring = ring.data();
  tx_out_size = static_cast<int32_t>(ring.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    txda_format = c.format;
    ui.tx_da_device_no = 0;
    ui.tx_da_channels = c.channels;
    ui.tx_da_bytes = c.bytes;
    ui.tx_da_speed = 48000;
    set_stream_blocks(TXDA, c.channels * c.bytes, 512, 48000);
    SndStream& s = snd[TXDA];
    // Positions count single floats, two to a pair: 8000 written values are the 4000 pending
    // frames checked below, and the ring's 8192 are the 4096 total frames, or 8 blocks of 512.
    tx_out_rd = 0;
    tx_out_wr = 8000;
    open_txda_pa();
    ASSERT_EQ(txda_open_error, 0);
    EXPECT_EQ(txda_device_state, 1);
    // 48000 / 512 is 93.75, which the set-up stored; the open cuts it down to 93 and does not
    // round it to 94.
    EXPECT_EQ(s.interrupt_rate, 93) << "blocks a second, whole";
    EXPECT_EQ(s.tot_frames, 4096);
    EXPECT_EQ(s.no_of_blocks, 8);
    EXPECT_EQ(get_txda_pending(), 4000);
    snd_open_flag(TXDA) = 1;
    ASSERT_TRUE(eventually([] { return tx_out_rd != 0; }));
    // The ring repeats one pair throughout, so it does not matter which of its blocks is caught
    // here.
    std::vector<char> played = fake_portaudio_output(s.block_bytes);
    std::vector<int32_t> frame(c.channels);
    for (int32_t k = 0; k < c.channels; k++)
      frame[k] = c.bytes == 2 ? reinterpret_cast<int16_t*>(played.data())[k] : reinterpret_cast<int32_t*>(played.data())[k];
    EXPECT_EQ(frame, c.frame);
    // No more than two blocks of values left: silence, and they stay.
    ASSERT_TRUE(eventually([] { return tx_out_rd == 7168; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A block takes 512 pairs, or 1024 values. Seven blocks reach 7168 and leave 832 of the 8000
    // values, too few for another block.
    EXPECT_EQ(tx_out_rd, 7168);
    EXPECT_EQ(fake_portaudio_output(s.block_bytes), std::vector<char>(s.block_bytes, 0));
    close_txda();
    EXPECT_EQ(txda_device_state, -1);
  }
  tx_out_ring = nullptr;
}

// A two-channel 16-bit microphone at 48 kHz filling `ring` in blocks of
// 1024 samples.
void use_microphone_ring(std::vector<int16_t>& ring) {
  // The ring is only borrowed: the vector must outlive the stream, and the callers set the pointer
  // back to null when they are done.
  mic_raw = ring.data();
  mic_raw_size = static_cast<int32_t>(ring.size());
  // Counted in samples, not frames: 512 frames of two channels. It must agree with the stream's
  // blocks set below.
  mic_device_block = 1024;
  ui.tx_ad_device_no = 0;
  ui.tx_ad_channels = 2;
  ui.tx_ad_bytes = 2;
  ui.tx_ad_speed = 48000;
  set_stream_blocks(TXAD, 4, 512, 48000);
}

TEST_F(FakePortaudio, TheMicrophoneFillsTheRawRingBlockByBlock) {
  start_fake("full", "", SND_PA_TXAD);
  std::vector<int16_t> ring(8192);
  use_microphone_ring(ring);
  const SndStream& s = snd[TXAD];
  // A position other than 0 makes the reset by the open visible.
  mic_raw_wr = 100;
  open_txad_pa();
  ASSERT_EQ(txad_open_error, 0);
  EXPECT_EQ(mic_raw_wr, 0) << "the ring starts empty";
  EXPECT_EQ(s.tot_bytes, 16384);
  EXPECT_EQ(s.no_of_blocks, 8);
  // Takes away an event left from before, so that the one found later must come from a block of
  // this stream.
  take_event(EVENT_TX_SOUND);
  snd_open_flag(TXAD) = 1;
  ASSERT_TRUE(eventually([] { return mic_pa_wr >= 3 * 1024; }));
  EXPECT_TRUE(take_event(EVENT_TX_SOUND)) << "each block is announced";
  close_txad();
  // The device's samples follow each other without a gap.
  EXPECT_EQ(mic_pa_wr % 1024, 0);
  // The samples count up by one. The cast lets the count wrap from 32767 to -32768 without looking
  // like a gap, and the close above keeps the callback from writing while the ring is read.
  for (int32_t i = 1; i < mic_pa_wr; i++) ASSERT_EQ(ring[i], static_cast<int16_t>(ring[i - 1] + 1)) << i;
  mic_raw = nullptr;
}

// Streams of two threads open and close one after the other, never at
// once: JACK's host API hangs when two threads close their streams at the
// same time (the RX input's own end meeting the stop's close of the
// output).
TEST_F(FakePortaudio, TwoThreadsOpenAndCloseTheirStreamsInTurn) {
  start_fake("full", "slow_stream_calls", SND_PA_RXDA | SND_PA_TXAD);
  make_rx_output(48000, 512, 8, 2);
  ui.rx_da_device_no = 0;
  std::vector<int16_t> mic(8192);
  use_microphone_ring(mic);
  // Either thread may get in first. Both must be joined before the error words and the fake's
  // counts are read.
  std::thread opener(open_txad_pa);
  open_rxda_pa();
  opener.join();
  EXPECT_EQ(rxda_open_error, 0);
  EXPECT_EQ(txad_open_error, 0);
  std::thread closer(close_txad_pa);
  close_rxda_pa();
  closer.join();
  EXPECT_EQ(fake_portaudio_entry<int (*)()>("fake_pa_open_streams")(), 0);
  // The fake records the highest number of stream calls in progress together; 1 shows that the two
  // threads took turns.
  EXPECT_EQ(fake_portaudio_entry<int (*)()>("fake_pa_most_stream_calls")(), 1);
  mic_raw = nullptr;
}

TEST_F(FakePortaudio, UnderrunsAreReportedOnceTheOutputRunsSteadily) {
  // Without a screen the wide graph's messages go to the console.
  free_frame_buffer();
  start_fake("full", "underflow", SND_PA_RXDA);
  make_rx_output(48000, 512, 8, 4);
  ui.rx_da_device_no = 0;
  underrun_count = 0;
  report_underruns = 0;
  ::testing::internal::CaptureStdout();
  open_rxda_pa();
  snd_open_flag(RXDA) = 1;
  // Of the 4 queued blocks 3 are played, which is 6144 bytes. The fake signals underruns
  // meanwhile, but they are not counted while report_underruns is 0.
  ASSERT_TRUE(eventually([] { return rxda_read_pos == 3 * 2048; }));
  EXPECT_EQ(underrun_count, 0);
  report_underruns = 1;
  ASSERT_TRUE(eventually([] { return underrun_count >= 2; }));
  close_rxda_pa();
  // The output is collected after the close, when the callback can print no more. Only its
  // beginning is compared, because further underruns may have come before the close.
  const std::string shown = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(shown.rfind("RX UNDERRUN_ERROR 1\nRX UNDERRUN_ERROR 2\n", 0), 0u) << shown;
}

// The RX input thread completes each block the callback wrote, one after
// the other, and the chain sees the device's stream without a gap.
TEST_F(FakePortaudio, TheRxInputThreadCompletesTheBlocksOfTheCallback) {
  free_frame_buffer();
  InputChain chain;
  ChainShape shape;
  shape.processors = 4;
  shape.stored_transforms = 512;
  chain.build(shape);
  create_event(EVENT_SYS);
  start_thread(THREAD_SYS);
  // The chain's build resets the settings, so the library and the device are chosen after it; done
  // earlier, the choice would be lost.
  start_fake("full", "", SND_PA_RXAD);
  ui.rx_ad_device_no = 0;
  ui.rx_ad_speed = 48000;
  // Derived from the frame size the chain has set, at two bytes a sample, so that the device
  // delivers frames of the size the chain expects.
  ui.rx_ad_channels = snd[RXAD].framesize / 2;
  chain.start_wideband();
  start_thread(THREAD_RXAD);
  ASSERT_TRUE(eventually([] { return timf1_block_count >= 200; }, 20000));
  // The input is stopped before the samples are compared, so that the ring no longer changes under
  // the check.
  stop_thread(THREAD_RXAD);
  EXPECT_EQ(rxad_open_error, 0);
  InputChain::expect_slots_of([](int64_t p) { return counter_sample(p / 2, false); });
  chain.stop({THREAD_RXAD});
  stop_thread(THREAD_SYS);
  // The event is closed only after the thread that uses it has ended.
  close_event(EVENT_SYS);
}

}  // namespace
