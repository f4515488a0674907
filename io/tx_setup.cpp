// The TX set-up screen: the TX output and the microphone, their format and
// rate, the pilot tone and the radio of the transmitter's sound card, every
// line also in its log.
#include "io/tx_setup.h"

#include <cstring>

#include "drivers/hardware.h"
#include "drivers/si570.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "io/portaudio.h"
#include "io/sound_setup.h"
#include "io/sound_streams.h"
#include "io/sound_tests.h"
#include "tx/tx_menu.h"

using platform::WaveDirection;

namespace {

// Runs a menu loop in which setup_tx_io draws the current TX settings, reads one key and hands
// over to a handler, until X is pressed or kill_all_flag is raised. The choices live in the shared
// `ui` record, where a device number of -1 means not selected. A handler first sets the number it
// is about to replace to -1 and the wave layer paths store the new one last, so an abandoned
// choice reads as not selected. The output has to be chosen before the microphone, and the sound
// tests of the other devices run during either choice.
constexpr const char* TX_LOG = "soundboard_tx_init.log";
constexpr int32_t PORTAUDIO_HELP = 343;
// The radios a transmitter's sound card may feed: the first radio types.
constexpr int32_t TX_RADIO_TYPES = 4;

// Chosen, or disabled on purpose.
bool rx_input_ready() { return ui.rx_ad_device_no != RXDEV_UNDEFINED; }
bool rx_output_ready() { return ui.rx_da_device_no != -1; }

// ---- the screen ------------------------------------------------------------

void show_tx_output(int32_t* line) {
  // Drawing can change the settings: a device that show_sound_device cannot show is set back to -1
  // below. Key B then refuses until an output has been chosen again.
  show_setup_line(2, (*line)++, "%s", "Tamrel TX output from:");
  set_text_colour(10);
  bool portaudio = ui.native_alsa & SND_PA_TXDA;
  if (ui.tx_da_device_no == -1) {
    show_setup_line(24, (*line)++, "%s", "NOT YET SELECTED");
  } else if (!show_sound_device(ui.tx_da_device_no, portaudio ? PA_TX_OUTPUT : -1, WaveDirection::output,
                                "SOUNDCARD device  ", !portaudio, line)) {
    ui.tx_da_device_no = -1;
  } else {
    if (portaudio)
      show_setup_line(24, (*line)++, "sample rate        = %i, Latency %d", ui.tx_da_speed, ui.tx_da_latency);
    else
      show_setup_line(24, (*line)++, "sample rate        = %i", ui.tx_da_speed);
    // The wave layer keeps 24-bit samples in 4 bytes.
    int32_t bytes = ui.tx_da_bytes == 4 && !portaudio ? 3 : ui.tx_da_bytes;
    // A wave layer output with tx_da_bytes 4 is shown as 3 bytes (24 bits); the same 4 through
    // Portaudio is shown as 4 bytes (32 bits).
    show_setup_line(24, (*line)++, "No of output bytes = %d (%d bits)", bytes, 8 * bytes);
    show_setup_line(24, (*line)++, "No of output chans = %d", ui.tx_da_channels);
    int32_t radio = ui.tx_soundcard_radio;
    // The range check keeps a stored radio number outside 0 to 3 from indexing past the radios
    // allowed here; such a number gets an empty name.
    const char* name = radio >= 0 && radio < TX_RADIO_TYPES ? radio_type_names[radio] : "";
    if (ui.transceiver_mode == 1 || ui.transceiver_mode == 2)
      show_setup_line(24, (*line)++, "Associated radio   = %s  TRANSCEIVER MODE.  Si570 freq%s", name,
                      ui.transceiver_mode == 1 ? " fixed." : " variable.");
    else
      show_setup_line(24, (*line)++, "Associated radio   = %s", name);
    if (ui.transceiver_mode == 1)
      show_setup_line(24, (*line)++, "PTT control        =%s", ui.ptt_control ? " Pilot tone." : " USB.");
  }
  set_text_colour(7);
}

void show_tx_input(int32_t* line) {
  (*line)++;
  // As with the output, a microphone that can no longer be shown loses its number here, so the
  // next pass of the menu reports it as not yet selected.
  show_setup_line(2, (*line)++, "%s", "Tamrel TX input to:");
  set_text_colour(10);
  bool portaudio = ui.native_alsa & SND_PA_TXAD;
  if (ui.tx_ad_device_no == -1) {
    show_setup_line(24, (*line)++, "%s", "NOT YET SELECTED");
  } else if (!show_sound_device(ui.tx_ad_device_no, portaudio ? PA_TX_INPUT : -1, WaveDirection::input,
                                "SOUNDCARD device  ", !portaudio, line)) {
    ui.tx_ad_device_no = -1;
  } else {
    show_setup_line(24, (*line)++, "sample rate        = %i", ui.tx_ad_speed);
    show_setup_line(24, (*line)++, "No of input bytes  = %d (%d bits)", ui.tx_ad_bytes, 8 * ui.tx_ad_bytes);
    show_setup_line(24, (*line)++, "No of input chans  = %d", ui.tx_ad_channels);
  }
  set_text_colour(7);
}

// Returns a row below the menu, which setup_tx_io passes to select_microphone as the place for its
// refusal message.
int32_t show_tx_setup() {
  clear_screen();
  int32_t line = 2;
  show_tx_output(&line);
  show_tx_input(&line);
  line++;
  show_setup_line(2, line++, "%s", "A = Change the output settings.");
  show_setup_line(2, line++, "%s", "B = Change the input settings.");
  if (ui.tx_soundcard_radio > RADIO_UNDEF_REVERSED)
    show_setup_line(2, line++, "%s", "C = Change parameters for soundcard radio.");
  show_setup_line(2, line++, "%s", "X = To main menu.");
  return line + 1;
}

// ---- the test threads that run while a TX device is chosen -------------------

// Which of the sound tests run.
struct RunningTests {
  bool started[3] = {false, false, false};
};

// Each stop waits until the test's thread has ended, so the devices are released on return.
// Clearing the record makes a second call do nothing.
void stop_tests(RunningTests& tests) {
  for (int32_t index = 0; index < 3; index++)
    if (tests.started[index]) stop_sound_test_thread(index);
  tests = RunningTests{};
}

// Starts the tests of the devices that run beside the transmitter; false,
// with none left running, when one cannot start.
bool start_tests(RunningTests& tests, bool with_tx_output, int32_t* line) {
  // With the transmitter disabled no test is needed: the caller goes on with an empty record, and
  // its later stop_tests has nothing to stop.
  if (!ui.tx_enable) return true;
  // The order must match the SoundTest numbers, because the position is passed on as the test
  // index: 0 RX input, 1 RX output, 2 TX output.
  bool wanted[3] = {rx_input_is_sound_card() && !(ui.network_flag & NET_RECEIVE_MASK), ui.rx_da_device_no >= 0,
                    with_tx_output};
  for (int32_t index = 0; index < 3; index++) {
    if (!wanted[index]) continue;
    if (!start_sound_test_thread(line, index)) {
      // Only the tests started before this one are marked, so only they are stopped here;
      // start_sound_test_thread itself stops a test that fails to start or run, and shows the
      // message.
      stop_tests(tests);
      return false;
    }
    tests.started[index] = true;
  }
  return true;
}

// ---- key A: the TX output ----------------------------------------------------

// The wave layer's TX output: device, channels, format and rate.
void select_wave_tx_output(int32_t* line) {
  WaveDeviceList list = {WaveDirection::output,
                         "Select SOUNDCARD device for Tx output",
                         "Select device for Tx output by line number>",
                         "No output device detected while RX is running.",
                         "No output device detected while RX is running.",
                         nullptr};
  int32_t device = select_wave_device(list, -1, line);
  // The caller has already set the device number to -1, so returning here leaves the TX output
  // unselected.
  if (device < 0) return;
  select_tx_format(line);
  bool extensible = ask_extensible_format(line);
  if (extensible)
    ui.native_alsa |= SND_EXT_TXDA;
  else
    ui.native_alsa &= ~SND_EXT_TXDA;
  ui.tx_da_speed = ask_sampling_speed(line);
  // 24 bits can be chosen only with the extensible format; without it the question is skipped and
  // 16 is used.
  int32_t bits = extensible ? ask_sample_bits(line, "No of bits (16/24):") : 16;
  if (kill_all_flag) return;
  static const int32_t counts[] = {4, 2, 1};
  // The channel count is probed at 16 bits even when 24 were asked for. The fallback below
  // therefore rests on a format the device has already accepted.
  int32_t channels = probe_channels(WaveDirection::output, device, counts, 3, 16, extensible, ui.tx_da_speed);
  if (channels == 0 && !kill_all_flag) stop_on_format_refusal(platform::WAVE_BAD_FORMAT);
  if (channels == 0 || kill_all_flag) return;
  // Two bytes stand unless the device also accepts 24 bits with the channel count just found; then
  // each sample takes 4 bytes.
  ui.tx_da_bytes = 2;
  if (bits == 24) {
    set_wave_format(channels, 24, extensible, ui.tx_da_speed);
    if (query_wave_format(WaveDirection::output, device) == platform::WAVE_OK)
      ui.tx_da_bytes = 4;
    else
      show_setup_line(2, (*line)++, "%s", "Can not use 24 bit D/A. Will use 16 bits instead.");
  }
  // Stored last, so a stop during the questions or probes leaves the output unselected even though
  // its rate or format may already have changed.
  if (!kill_all_flag) ui.tx_da_device_no = device;
}

void select_tx_radio() {
  ask_radio_type("Select transmitter hardware to use with soundcard.", TX_RADIO_TYPES, ui.tx_soundcard_radio);
}

// The RX tests run while the device is picked, so the choice is made with the RX devices in use.
// The TX output test is left out because that output is the one being replaced.
void select_tx_sound_card() {
  clear_screen();
  int32_t line = 2;
  RunningTests tests;
  if (!start_tests(tests, false, &line)) return;
  // Both TX paths lose their Portaudio bits together with their device numbers, since a new output
  // also discards the microphone.
  ui.native_alsa &= ~(SND_PA_TXAD | SND_PA_TXDA);
  ui.tx_ad_device_no = -1;
  ui.tx_da_device_no = -1;
  // A positive answer takes the Portaudio list and 0 the wave layer list; a negative one takes
  // neither and also skips the radio question below.
  int32_t portaudio = ask_portaudio(&line, "Use Portaudio for tx output? (Y/N) =>", SND_PA_TXDA, PORTAUDIO_HELP);
  if (portaudio > 0) select_pa_device(PA_TX_OUTPUT, &line);
  if (portaudio == 0) select_wave_tx_output(&line);
  stop_tests(tests);
  if (portaudio >= 0 && !kill_all_flag) select_tx_radio();
}

// Both devices are dropped before the key is read, so any key other than A leaves the TX without
// an output or a microphone.
void select_tx_output() {
  ui.tx_ad_device_no = -1;
  ui.tx_da_device_no = -1;
  clear_screen();
  set_text_colour(14);
  show_setup_line(2, 2, "%s", "SELECT HARDWARE FOR TX");
  set_text_colour(7);
  show_setup_line(2, 4, "%s", "A = Soundcard");
  show_setup_line(2, 5, "%s", "B = bladeRF");
  show_setup_line(2, 6, "%s", "C = OpenHPSDR");
  ui.tx_soundcard_radio = RADIO_UNDEF;
  int32_t key = get_command_key();
  if (kill_all_flag) return;
  if (key == 'B' || key == 'C') show_and_wait(8, "NOT YET IMPLEMENTED");
  if (key == 'A') select_tx_sound_card();
}

// ---- key B: the microphone -----------------------------------------------------

// The microphone's bytes and channels at the TX output rate: one channel,
// else two; 24 bits that no count takes give way to 16. False after a
// fatal refusal.
bool probe_microphone(int32_t device, int32_t bits) {
  static const int32_t counts[] = {1, 2};
  // Set once, before the loop: if 24 bits are refused, the 16-bit pass still asks for the
  // extensible format. That agrees with SND_EXT_TXAD, which select_wave_microphone has set by then
  // and does not clear.
  int32_t extensible = bits == 24;
  for (;;) {
    int32_t channels = probe_channels(WaveDirection::input, device, counts, 2, bits, extensible, ui.tx_da_speed);
    if (kill_all_flag) return false;
    if (channels > 0) {
      ui.tx_ad_bytes = bits == 24 ? 4 : 2;
      ui.tx_ad_channels = channels;
      return true;
    }
    // This bounds the loop to two passes: 24 bits, then 16. A refusal at 16 bits is final.
    if (bits == 16) {
      stop_on_format_refusal(platform::WAVE_BAD_FORMAT);
      return false;
    }
    bits = 16;
  }
}

// The wave layer's microphone: device, bits and channels, rate.
void select_wave_microphone(int32_t* line) {
  WaveDeviceList list = {WaveDirection::input,
                         "Select SOUNDCARD device for TX microphone input from list ",
                         "Select device for microphone input by line number>",
                         "No soundcard detected.",
                         "No usable input device found.",
                         "Device autoselected."};
  int32_t device = select_wave_device(list, -1, line);
  if (device < 0) return;
  show_native_format_warning(line);
  int32_t bits = ask_sample_bits(line, "Select no of bits (16/24):");
  if (kill_all_flag) return;
  if (bits == 24) {
    ui.native_alsa |= SND_EXT_TXAD;
    show_setup_line(2, (*line)++, "%s", "Device set to use WAVEFORMATEXTENSIBLE");
  } else {
    ui.native_alsa &= ~SND_EXT_TXAD;
  }
  // The probe uses the TX output rate, which is why select_microphone insists on an output first.
  if (!probe_microphone(device, bits)) return;
  ui.tx_ad_speed = ask_mic_speed(line, 8000, 192000);
  if (!kill_all_flag) ui.tx_ad_device_no = device;
}

void ask_pilot_tone() {
  clear_screen();
  show_setup_line(2, 2, "%s", "The tx pilot tone may control fast Rx/Tx switching.");
  const char* level = "Set pilot tone level in dB below signal (50-130)";
  show_setup_line(2, 4, "%s", level);
  int32_t db = input_integer(after_prompt(level), 4, 3, 50, 130);
  if (kill_all_flag) return;
  const char* prestart = "Set prestart in microseconds (0-100000)";
  show_setup_line(2, 6, "%s", prestart);
  int32_t microseconds = input_integer(after_prompt(prestart), 6, 6, 0, 100000);
  if (kill_all_flag) return;
  // Both values are stored together after the second answer, so a stop between the questions
  // leaves the old pair intact.
  ui.tx_pilot_tone_db = db;
  ui.tx_pilot_microsec = microseconds;
  set_text_colour(15);
  show_and_wait(8, "(Do not forget to save with W on the main menu)");
  set_text_colour(7);
}

void select_microphone(int32_t line) {
  // Without this check the microphone probe would use an output rate that belongs to no selected
  // device.
  if (ui.tx_da_device_no == -1) {
    show_and_wait(line, "Set tx output device first.");
    return;
  }
  clear_screen();
  // The row passed in served only the message above; after the clear, output starts again at the
  // top.
  line = 2;
  RunningTests tests;
  // The TX output test runs beside the microphone choice only when that output is on the wave
  // layer; a Portaudio output is not started.
  bool wave_output = !(ui.native_alsa & SND_PA_TXDA);
  // A failed start returns before the microphone settings are touched, so the earlier choice
  // survives.
  if (!start_tests(tests, wave_output, &line)) return;
  ui.native_alsa &= ~SND_PA_TXAD;
  ui.tx_ad_device_no = -1;
  int32_t portaudio = ask_portaudio(&line, "Use Portaudio for tx input? (Y/N) =>", SND_PA_TXAD, PORTAUDIO_HELP);
  if (portaudio > 0) select_pa_device(PA_TX_INPUT, &line);
  if (portaudio == 0) select_wave_microphone(&line);
  // The tests end before the pilot tone questions, which need no device.
  stop_tests(tests);
  if (portaudio >= 0 && !kill_all_flag) ask_pilot_tone();
}

}  // namespace

// TX set-up needs a chosen RX input and output, and the input must not be the network. Otherwise
// both TX devices are set to -1, so refusing also discards an earlier TX choice.
void setup_tx_io() {
  const char* refusal = nullptr;
  if (ui.rx_ad_device_no == RXDEV_NETWORK)
    refusal = "Input from the network is currently selected.";
  else if (!rx_input_ready() || !rx_output_ready())
    refusal = "The RX input and output must be set up before the TX.";
  if (refusal) {
    clear_screen();
    write_text(2, 2, refusal);
    write_text(2, 3, "TX is now disabled.");
    write_text(2, 4, "Press any key");
    ui.tx_ad_device_no = -1;
    ui.tx_da_device_no = -1;
    get_command_key();
    return;
  }
  // A channel count of zero means the format was never completed. Keeping the device would give a
  // frame size of zero, as the TX output test multiplies channels by bytes.
  if (ui.tx_da_channels == 0) ui.tx_da_device_no = -1;
  if (ui.tx_ad_channels == 0) ui.tx_ad_device_no = -1;
  if (!open_setup_log(TX_LOG)) return;
  start_setup_portaudio();
  while (!kill_all_flag) {
    int32_t line = show_tx_setup();
    int32_t key = get_command_key();
    // Leaves by break, not return, so that the log opened above is still closed.
    if (kill_all_flag) break;
    if (key == 'X') {
      log_setup_text("\nNormal end");
      break;
    }
    if (key == 'A') select_tx_output();
    if (key == 'B') select_microphone(line);
    if (key == 'C' && ui.tx_soundcard_radio == RADIO_SI570) init_si570_tx();
    log_setup_text("goto begin_tx_set_io\n\n");
  }
  close_setup_log();
}
