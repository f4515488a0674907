// The RX set-up screen: the input hardware, a sound card's format, the RX
// output, the DMA rates and the converter, every line also in its log.
#include "io/rx_setup.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "drivers/afedri_usb.h"
#include "drivers/airspy.h"
#include "drivers/airspyhf.h"
#include "drivers/bladerf.h"
#include "drivers/cloudiq.h"
#include "drivers/elektor.h"
#include "drivers/extio_host.h"
#include "drivers/funcube.h"
#include "drivers/hardware.h"
#include "drivers/kestrelon.h"
#include "drivers/mirics.h"
#include "drivers/netafedri.h"
#include "drivers/openhpsdr.h"
#include "drivers/orvel.h"
#include "drivers/pcie9842.h"
#include "drivers/perseus.h"
#include "drivers/rtl2832.h"
#include "drivers/sdr14.h"
#include "drivers/sdrip.h"
#include "drivers/si570.h"
#include "drivers/zembra.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/popups.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "io/network.h"
#include "io/portaudio.h"
#include "io/rx_input_name.h"
#include "io/sound_setup.h"
#include "io/sound_streams.h"
#include "io/sound_tests.h"
#include "wideband/rx_buffers.h"

using platform::WaveDirection;


namespace {

// Runs a menu loop in which the ui fields hold all the state: a pass redraws the screen from them,
// reads one key and calls a handler that changes them. The input comes first, because choosing new
// hardware clears the output and TX devices, and the output can't be chosen or the screen left
// while no input is set. Sound-card inputs go through device, format and interface questions and a
// trial opening before they are accepted. Prompts can return because the program is stopping, so
// handlers test kill_all_flag before they trust an answer.
constexpr const char* RX_LOG = "soundboard_rx_init.log";
constexpr int32_t SDR14_SCRATCH_BYTES = 32768;
constexpr int32_t PROBE_RING_BLOCKS = 16;
constexpr int32_t INTERFACE_HELP_NEWCOMER = 109;
constexpr int32_t INTERFACE_HELP = 89;
constexpr int32_t SECOND_DEVICE_HELP = 339;

// One row holds values that must change together: select_radio_interface copies the flags and both
// channel counts to ui in one go.
struct RadioInterface {
  const char* name;
  int32_t flags;
  int32_t rf_channels;
  int32_t ad_channels;
};
// The order matters. The menu number is the index plus 1, and rows are sorted by audio channels,
// so a channel count allows a leading part of the table: 1 channel gives row 1, 2 give rows 1 to
// 3, and 4 give all four.
const RadioInterface radio_interfaces[4] = {
    {"One RF, one audio channel (normal audio)", 0, 1, 1},
    {"One RF, two audio channels (direct conversion)", IQ_DATA, 1, 2},
    {"Two RF, two audio channels (normal audio, adaptive polarization)", TWO_CHANNELS, 2, 2},
    {"Two RF, four audio channels (direct conversion, adaptive polarization)", IQ_DATA | TWO_CHANNELS, 2, 4},
};

bool newcomer() { return ui.operator_skill == 1; }
bool expert() { return ui.operator_skill == 3; }
bool portaudio_input() { return ui.native_alsa & SND_PA_RXAD; }
// A network receive bit counts as an input by itself. So does a disabled input, since only
// RXDEV_UNDEFINED means that nothing was chosen; disk input depends on that.
bool input_chosen() { return ui.rx_ad_device_no != RXDEV_UNDEFINED || (ui.network_flag & NET_RECEIVE_MASK); }

// Two lines and a key.
void tell(int32_t line, const char* what, const char* then) {
  show_setup_line(2, line, "%s", what);
  show_setup_line(2, line + 1, "%s", then);
  get_command_key();
}

// Runs `use` with a buffer of at least `bytes` in place of the timf1 ring;
// fatal `error` without the memory.
void with_scratch_ring(int32_t bytes, int32_t error, const std::function<void()>& use) {
  // The size is rounded up to a power of two, so that size - 1 works as a bit mask: 40000 bytes
  // become 65536 with mask 65535, while 32768 stays as it is.
  int32_t size = 1;
  while (size < bytes) size *= 2;
  auto* scratch = new (std::nothrow) uint8_t[size]();
  if (!scratch) {
    tmverr(error);
    return;
  }
  // Pointer, size and mask describe one ring and are swapped and put back together. The old ring
  // is back before the scratch memory is freed, so `use` must have finished with the buffer,
  // streams included, when it returns.
  uint8_t* ring = timf1_buf;
  int32_t ring_bytes = timf1_bytes;
  int32_t mask = timf1_mask;
  timf1_buf = scratch;
  timf1_bytes = size;
  timf1_mask = size - 1;
  use();
  timf1_buf = ring;
  timf1_bytes = ring_bytes;
  timf1_mask = mask;
  delete[] scratch;
}

// ---- the screen ------------------------------------------------------------

void show_radio_lines(int32_t* line) {
  int32_t radio = ui.rx_soundcard_radio;
  // A radio number outside the name table gives an empty name instead of a read past its end.
  std::string text = radio >= 0 && radio < RADIO_TYPE_COUNT ? radio_type_names[radio] : "";
  if (radio == RADIO_ORVEL) {
    read_par_orvel();
    char port[64];
    snprintf(port, sizeof port, "  Port=%d Pin=%d", orvel_par[ORVEL_PARPORT], orvel_par[ORVEL_PARPORT_PIN]);
    text += port;
    if (orvel_par[ORVEL_PARPORT] == 16) text += "  USB2LPT 1.6 SELECTED";
  }
  show_setup_line(24, (*line)++, "associated radio   = %s", text.c_str());
}

// The pairs tested are those of radio_interfaces. Any other pair prints nothing and leaves the
// line where it is. The time shift is shown for one RF and two audio channels only, the one choice
// that asks for it.
void show_interface_lines(int32_t* line) {
  int32_t rf = ui.rx_rf_channels;
  int32_t ad = ui.rx_ad_channels;
  if (rf == 1 && ad == 1) {
    show_setup_line(24, (*line)++, "%s", "radio interface    = One Rx channel, one audio channels ");
    show_setup_line(24, (*line)++, "%s", "                     (normal audio)");
  } else if (rf == 1 && ad == 2) {
    show_setup_line(24, (*line)++, "%s", "radio interface    = One Rx channel, two audio channels ");
    show_setup_line(24, (*line)++, "                     (direct conversion, time shift=%d)", ui.sample_shift);
  } else if (rf == 2 && ad == 2) {
    show_setup_line(24, (*line)++, "%s", "radio interface    = Two Rx channels, two audio channels ");
    show_setup_line(24, (*line)++, "%s", "                     (normal audio, adaptive polarization)");
  } else if (rf == 2 && ad == 4) {
    show_setup_line(24, (*line)++, "%s", "radio interface    = Two Rx channels, four audio channels ");
    show_setup_line(24, (*line)++, "%s", "                     (direct conversion, adaptive polarization)");
  }
}

// The lines of a sound-card input; a device that is gone is cleared.
void show_sound_card_input(int32_t* line) {
  int32_t device = ui.rx_ad_device_no;
  if (device == RXDEV_UNDEFINED) {
    set_text_colour(12);
    show_setup_line(24, (*line)++, "%s", "NOT YET SELECTED (Select Menu Option 'A')");
    return;
  }
  const char* one = "SOUNDCARD device  ";
  bool valid;
  if (portaudio_input()) {
    valid = show_sound_device(device, PA_RX_INPUT, WaveDirection::input, one, false, line);
  } else if (rxad_two_devices()) {
    // Two devices share one number: the low byte is the first, the rest is the second plus 1.
    // Devices 2 and 5 are stored as 2 + 256 * 6 = 1538, and 1538 & 255 gives 2, (1538 >> 8) - 1
    // gives 5. If the first is gone, the second is not looked up.
    valid = show_sound_device(device & 255, -1, WaveDirection::input, "SOUNDCARD device 1", false, line) &&
            show_sound_device((device >> 8) - 1, -1, WaveDirection::input, "SOUNDCARD device 2", false, line);
  } else {
    valid = show_sound_device(device, -1, WaveDirection::input, one, true, line);
  }
  if (!valid) {
    // Clearing the number makes the menu ask for a new input: unless the network delivers the
    // samples, keys B and X are refused until then.
    ui.rx_ad_device_no = RXDEV_UNDEFINED;
    return;
  }
  show_radio_lines(line);
  if (portaudio_input() && ui.rx_ad_latency)
    show_setup_line(24, (*line)++, "sample rate        = %i, Latency %d", ui.rx_ad_speed, ui.rx_ad_latency);
  else
    show_setup_line(24, (*line)++, "sample rate        = %i", ui.rx_ad_speed);
  // This names the sample format, not the room it takes in a frame: with DWORD_INPUT
  // probe_wave_input counts 4 bytes a sample, also where 24 bits are shown here.
  const char* size = "no of input bytes  = 2 (16 bits)";
  if (ui.rx_input_mode & DWORD_INPUT)
    size = !portaudio_input() && !rxad_two_devices() ? "no of input bytes  = 3 (24 bits)"
                                                     : "no of input bytes  = 4 (32 bits)";
  show_setup_line(24, (*line)++, "%s", size);
  show_interface_lines(line);
}

// The output number has three kinds of value: 0 and up is a device, -1 means not yet chosen, and
// -2 means no sound card wanted. Drawing can change it, so the order of the steps below counts.
void show_rx_output(int32_t* line) {
  (*line)++;
  set_text_colour(7);
  log_setup_text("\nSETUP FOR RX OUTPUT IS NOW:\n");
  show_setup_line(2, *line, "%s", "Tamrel RX output to:");
  set_text_colour(10);
  if (ui.network_flag & NET_SEND_MASK) {
    static const char* const formats[] = {"RAW16 ", "RAW18 ", "RAW24 ", "FFT1 ",
                                          "TIMF2 ", "FFT2 ",  "BASEB16 ", "BASEB24 "};
    std::string sent;
    // The bit number is the index into formats, so flags with bits 0 and 2 set print "RAW16 RAW24
    // ".
    for (int32_t bit = 0; bit < 8; bit++)
      if (ui.network_flag & (1 << bit)) sent += formats[bit];
    show_setup_line(24, (*line)++, "%s", "NETWORK");
    show_setup_line(24, (*line)++, "send format        = %s", sent.c_str());
    // Sending to the network is an output in itself. An unset sound card therefore becomes a
    // disabled one, and may_leave accepts the set-up without key B or Z.
    if (ui.rx_da_device_no == -1) ui.rx_da_device_no = -2;
  }
  bool portaudio = ui.native_alsa & SND_PA_RXDA;
  int32_t device = ui.rx_da_device_no;
  if (device >= 0) {
    PaDeviceRange range;
    if (!show_sound_device(device, portaudio ? PA_RX_OUTPUT : -1, WaveDirection::output, "SOUNDCARD device  ",
                           !portaudio, line, &range)) {
      ui.rx_da_device_no = -1;
    } else if (portaudio) {
      // The range found by this lookup is stored before the D/A limits are printed further down,
      // so they belong to the device just shown.
      store_rx_output_range(range);
    }
  } else if (device == -1) {
    set_text_colour(12);
    show_setup_line(24, (*line)++, "%s",
                    input_chosen() ? "NOT YET SELECTED (Select Menu Option 'B')"
                                   : "NOT YET SELECTED (Select the input first)");
  } else {
    show_setup_line(24, (*line)++, "%s", "DISABLED");
  }
  // The field is read again here, not the local copy: a device found missing above has just been
  // set to -1, and its old limits must not be shown.
  if (ui.rx_da_device_no != -1) {
    if (portaudio && ui.rx_da_device_no >= 0)
      show_setup_line(24, (*line)++, "D/A sample rate    = %i to %i, latency factor %d", ui.rx_min_da_speed,
                      ui.rx_max_da_speed, ui.rx_da_latency);
    else
      show_setup_line(24, (*line)++, "D/A sample rate    = %i to %i", ui.rx_min_da_speed, ui.rx_max_da_speed);
    show_setup_line(24, (*line)++, "D/A bytes          = %i or %i", ui.rx_min_da_bytes, ui.rx_max_da_bytes);
    show_setup_line(24, (*line)++, "D/A channels       = %i or %i", ui.rx_min_da_channels, ui.rx_max_da_channels);
  }
  set_text_colour(7);
}

void show_converter(int32_t* line) {
  // Bit 0 of converter_mode switches the converter on, bit 1 means up conversion and bit 2 an LO
  // below the other frequency; set_converter builds the same bits.
  if (!(ui.converter_mode & 1)) return;
  bool up = ui.converter_mode & 2;
  char lo[40];
  // The LO is kept as whole MHz plus Hz and joined here. 116 MHz and 500000 Hz print as
  // "116.500000", which is cut to "116.5"; 100 MHz ends as "100". The cutting stops at the decimal
  // point, so zeros of the whole part survive.
  snprintf(lo, sizeof lo, "%.6f", ui.converter_mhz + ui.converter_hz * 1e-6);
  char* end = lo + strlen(lo) - 1;
  while (*end == '0') *end-- = 0;
  if (*end == '.') *end = 0;
  (*line)++;
  show_setup_line(2, *line, "%s CONVERTER:", up ? "UP" : "DOWN");
  show_setup_line(24, (*line)++, "LO frequency %s MHz.  LO is %s%s frequency.", lo,
                  (ui.converter_mode & 4) ? "below " : "above ", up ? "IF" : "signal");
}

// The whole screen; the line below it, or -1 after a fatal error.
int32_t show_rx_setup() {
  clear_screen();
  set_text_colour(14);
  const char* title = "CURRENT A/D and D/A SETUP FOR RX";
  show_setup_line(2, 0, "%s", title);
  // With ExtIO the hardware name goes in the title line and the input lines are left out. Type 4
  // is the exception: its samples come through a sound card, which still has to be described.
  bool describe_input = true;
  if (ui.use_extio) {
    if (ui.extio_type < 1 || ui.extio_type > 8) {
      tmverr(1237);
      return -1;
    }
    char name[256];
    get_extio_name(name);
    show_setup_line(after_prompt(title), 0, "using %s%s", name, ui.extio_type == 4 ? " with soundcard input." : "");
    describe_input = ui.extio_type == 4;
  }
  set_text_colour(7);
  int32_t line = 2;
  // The sound-card lines are the fallback, printed when show_rx_input_setup returns false.
  if (describe_input && !show_rx_input_setup(&line)) {
    set_text_colour(10);
    show_sound_card_input(&line);
  }
  // The lookups above can end in a fatal error, and the caller leaves its loop on -1 instead of
  // waiting for a key.
  if (kill_all_flag) return -1;
  show_rx_output(&line);
  show_converter(&line);
  line++;
  show_setup_line(2, line++, "DMA rate   min=%i    max=%i", ui.min_dma_rate, ui.max_dma_rate);
  // Leaving a line out here only hides it. The key still arrives in setup_rx_io, which tests the
  // skill again for C and E; D without a suitable radio falls through set_up_radio without effect.
  std::vector<const char*> menu = {"A = Change input settings and reset all other soundcard settings",
                                   "    if a soundcard is selected as input.",
                                   "B = Change the output soundcard settings."};
  if (!newcomer()) menu.push_back("C = Change min/max dma rate.");
  if (ui.rx_soundcard_radio > RADIO_UNDEF_REVERSED) menu.push_back("D = Set parameters for soundcard radio hardware.");
  if (!newcomer()) menu.push_back("E = Enable/Disable frequency converter and set LO.");
  menu.push_back("Z = Disable the output soundcard.");
  menu.push_back("X = To main menu.");
  line++;
  if (line + static_cast<int32_t>(menu.size()) > screen_last_line) warn_screen_height(line);
  for (const char* text : menu) show_setup_line(2, line++, "%s", text);
  // One row stays blank below the menu, and the messages of keys B and X start after it.
  return line + 1;
}

// ---- key A: the input hardware ----------------------------------------------

// Step by step: false when the user gave up or everything stops.
bool select_radio_interface(int32_t channels, bool two_devices) {
  // Rows 2 and 3 both need two audio channels, so 2 channels offer three rows and 4 channels offer
  // all.
  int32_t offered = channels >= 4 ? 4 : channels >= 2 ? 3 : 1;
  // Each of two devices takes half the audio channels.
  int32_t lowest = two_devices ? 2 : 1;
  int32_t choice;
  for (;;) {
    clear_screen();
    int32_t line = 2;
    show_setup_line(2, line, "%s", "Select radio interface>");
    line += 2;
    for (int32_t k = lowest; k <= offered; k++) show_setup_line(2, line++, "%d: %s", k, radio_interfaces[k - 1].name);
    show_setup_line(2, line + 1, "%s", "F1 for help/info");
    int32_t key = get_command_key();
    if (kill_all_flag || key == 'X') return false;
    if (asks_help(key)) {
      show_help(newcomer() ? INTERFACE_HELP_NEWCOMER : INTERFACE_HELP);
      continue;
    }
    // Keys that are no digit land outside the range too, and the menu is drawn again.
    choice = key - '0';
    if (choice >= lowest && choice <= offered) break;
  }
  const RadioInterface& chosen = radio_interfaces[choice - 1];
  // Only the two interface bits are replaced. DWORD_INPUT, set by the format probe before this,
  // has to survive, and a second pass after a failed opening must not keep the bits of the earlier
  // choice.
  ui.rx_input_mode = (ui.rx_input_mode & ~(IQ_DATA | TWO_CHANNELS)) | chosen.flags;
  ui.rx_rf_channels = chosen.rf_channels;
  ui.rx_ad_channels = chosen.ad_channels;
  // A shift entered for an earlier choice would otherwise stay in force for an interface that
  // never asks for one.
  ui.sample_shift = 0;
  if (choice == 2) {
    const char* prompt = "Number of points to time shift between I and Q? (-4 to +4)";
    show_setup_line(2, 12, "%s", prompt);
    ui.sample_shift = input_integer(after_prompt(prompt), 12, 2, -4, 4);
  }
  return !kill_all_flag;
}

// The channels the device (and the second one) take at the rate: 4, 2 or 1,
// doubled for two devices below 4; 0 when the user must choose again, -1
// after a fatal refusal.
int32_t probe_input_channels(int32_t first, int32_t second, int32_t bits, int32_t extensible, int32_t* line) {
  static const int32_t counts[] = {4, 2, 1};
  // The counts fall from 4 to 1, so the first one accepted is the largest. The search uses 16
  // bits; 24 bits are tried afterwards with the count found here.
  int32_t channels = probe_channels(WaveDirection::input, first, counts, 3, 16, extensible, ui.rx_ad_speed);
  // A zero without kill_all_flag means that each count was refused as a bad format, which is not
  // yet reported. Other refusals were already reported inside query_wave_format.
  if (channels == 0 && !kill_all_flag) stop_on_format_refusal(platform::WAVE_BAD_FORMAT);
  if (channels == 0 || kill_all_flag) return -1;
  // The query uses the shared wave_format as probe_channels left it, so the second device is
  // tested with the very format the first one accepted. This must stay ahead of the next
  // set_wave_format.
  if (second >= 0 && query_wave_format(WaveDirection::input, second) != platform::WAVE_OK) {
    if (kill_all_flag) return -1;
    show_setup_line(2, (*line)++, "%s", "ERROR  Format not supported by second device. (Press any key)");
    get_command_key();
    return 0;
  }
  // Both devices must take 24 bits. If one refuses, DWORD_INPUT stays clear and the input runs
  // with the 16 bits already proved.
  if (bits == 24) {
    set_wave_format(channels, 24, extensible, ui.rx_ad_speed);
    if (query_wave_format(WaveDirection::input, first) == platform::WAVE_OK &&
        (second < 0 || query_wave_format(WaveDirection::input, second) == platform::WAVE_OK)) {
      ui.rx_input_mode |= DWORD_INPUT;
    } else {
      show_setup_line(2, (*line)++, "%s", "Can not use 24 bit A/D. Will use 16 bits instead.");
    }
  }
  // Two devices with 2 channels give 4, and two with 1 channel give 2. Four from one device is
  // already the most that the interface table can use, so it is not doubled.
  return second >= 0 && channels < 4 ? 2 * channels : channels;
}

// Opens the chosen input as a probe and closes it again.
bool probe_wave_input() {
  SndStream& s = snd[RXAD];
  // The block sizes are set before the opening. Two channels in DWORD format make 8 bytes a frame;
  // at 48000 Hz, 0.04 s is 1920 frames, or 15360 bytes a block.
  s.framesize = ui.rx_ad_channels * ((ui.rx_input_mode & DWORD_INPUT) ? 4 : 2);
  s.block_frames = static_cast<int32_t>(0.04 * ui.rx_ad_speed);
  s.block_bytes = s.framesize * s.block_frames;
  int32_t code = open_rxad(1);
  if (kill_all_flag) return false;
  // A successful opening has served its purpose, so the device is released at once and is free for
  // the later real opening.
  if (code == 0) {
    close_rxad();
    return true;
  }
  // A driver can accept the format query and still refuse to open. The message says so, and false
  // sends the caller back to the interface question.
  clear_screen();
  show_setup_line(2, 2, "%s", "Drive routine: Query with WAVE_FORMAT_QUERY reports format is OK");
  std::string failure = "but actually opening the device fails with MMSYSERR_";
  failure += code == platform::WAVE_BAD_FORMAT ? "BADFORMAT" : std::to_string(code);
  show_and_wait(3, failure.c_str());
  return false;
}

// Returns the second device, or -1 to go on with one: after N, when everything stops, or when the
// list holds no other usable device.
int32_t ask_second_device(int32_t first, int32_t* line) {
  for (;;) {
    show_setup_line(2, *line, "%s", "Do you need more channels from the same soundcard ? (Y/N)");
    show_setup_line(2, *line + 1, "%s", "F1 for info/help");
    int32_t key = yes_no_key(true);
    if (key == 'N' || key == 0) return -1;
    if (key == 'Y') break;
    show_help(SECOND_DEVICE_HELP);
    *line = 2;
  }
  clear_screen();
  *line = 2;
  WaveDeviceList list = {WaveDirection::input,
                         "Select a second device for Rx input from list ",
                         "Select a second device for Rx input>",
                         "No soundcard detected.",
                         "No usable input device found.",
                         "Device autoselected."};
  // Passing `first` as the excluded device keeps the same card from being chosen twice.
  return select_wave_device(list, first, line);
}

// The sound card on the wave layer: devices, format, channels, interface.
bool select_wave_input() {
  clear_screen();
  int32_t line = 2;
  std::string prompt = std::string("Select ") + (newcomer() ? "" : "first ") + "device for Rx input by line number>";
  WaveDeviceList list = {WaveDirection::input,
                         "Select SOUNDCARD device for RX input from list ",
                         prompt.c_str(),
                         "No soundcard detected.",
                         "No usable input device found.",
                         "Device autoselected."};
  int32_t first = select_wave_device(list, -1, &line);
  if (first < 0) return false;
  int32_t second = newcomer() ? -1 : ask_second_device(first, &line);
  if (kill_all_flag) return false;
  // The plus 1 keeps device 0 as second apart from no second at all: device 1 alone is stored as
  // 1, devices 1 and 0 as 1 + 256 * 1 = 257. show_sound_card_input takes the pair apart again.
  ui.rx_ad_device_no = second < 0 ? first : first + 256 * (second + 1);
  clear_screen();
  line = 2;
  show_native_format_warning(&line);
  bool extensible = !newcomer() && ask_extensible_format(&line);
  // The bit is written both ways, so that a yes from an earlier selection does not outlive a no.
  if (extensible)
    ui.native_alsa |= SND_EXT_RXAD;
  else
    ui.native_alsa &= ~SND_EXT_RXAD;
  int32_t channels;
  do {
    // The mode is cleared on each pass because the probe only adds DWORD_INPUT; a 24-bit answer
    // from a rejected pass would otherwise mark a 16-bit input.
    ui.rx_input_mode = 0;
    ui.rx_ad_speed = ask_sampling_speed(&line);
    int32_t bits = extensible ? ask_sample_bits(&line, "No of bits (16/24):") : 16;
    if (kill_all_flag) return false;
    channels = probe_input_channels(first, second, bits, extensible, &line);
    if (channels < 0) return false;
  } while (channels == 0);
  // Speed, bits and channels are settled by now, so a failed opening repeats only the interface
  // question, the one that decides how many channels are opened.
  do {
    if (!select_radio_interface(channels, second >= 0)) return false;
  } while (!probe_wave_input());
  return true;
}

// The sound card through Portaudio; 0 when the open failed and the user
// chooses again, -1 when the selection ends.
int32_t select_portaudio_input(int32_t* line) {
  select_pa_device(PA_RX_INPUT, line);
  // Without a sound-card number after the selection there is nothing to open, and the whole
  // selection ends.
  if (kill_all_flag || !rx_input_is_sound_card()) return -1;
  bool opened = false;
  // The trial runs on a scratch ring of 16 blocks: with blocks of 5000 bytes that is 80000 bytes,
  // rounded up to 131072. The stream is closed inside the lambda, while the scratch ring still
  // exists.
  with_scratch_ring(PROBE_RING_BLOCKS * snd[RXAD].block_bytes, 23628, [&] {
    // Both the return value and rxad_open_error must be 0 for the opening to count.
    opened = open_rxad(1) == 0 && rxad_open_error == 0;
    if (opened) close_rxad();
  });
  if (kill_all_flag) return -1;
  if (opened) return 1;
  clear_screen();
  show_setup_line(2, 2, "%s", "Drive routine: Open failed unexpectedly");
  show_and_wait(3, "Try another driver for INPUT.");
  return 0;
}

void select_radio_type() {
  ask_radio_type("Select receiver hardware to use with soundcard.", RADIO_TYPE_COUNT, ui.rx_soundcard_radio);
}

void select_sound_card_input() {
  for (;;) {
    clear_screen();
    int32_t line = 2;
    int32_t portaudio = ask_portaudio(&line, "Use Portaudio for rx input? (Y/N) =>", SND_PA_RXAD, 0);
    if (portaudio < 0) return;
    // The wave path has done its own retries, so its result is only success or end. A 0 comes from
    // the Portaudio path alone and starts again with the Portaudio question, where another answer
    // is possible.
    int32_t chosen = portaudio ? select_portaudio_input(&line) : select_wave_input() ? 1 : -1;
    if (chosen < 0) return;
    if (chosen > 0) break;
  }
  // The radio type is asked only for an input that passed its trial opening.
  select_radio_type();
}

void set_up_sdr14() { with_scratch_ring(SDR14_SCRATCH_BYTES, 1231231, init_sdr14); }

void set_up_extio() {
  init_extio();
  // use_extio is tested after init_extio, since only a selection that is still active and of type
  // 4 needs a sound card for its samples.
  if (ui.use_extio && ui.extio_type == 4) select_sound_card_input();
}

void set_up_network_input() {
  ui.network_flag |= NET_RECEIVE_MASK;
  ui.rx_ad_device_no = RXDEV_NETWORK;
  setup_network(1);
}

void disable_input() { ui.rx_ad_device_no = RXDEV_DISABLED; }

// One table drives both the printed menu and the key lookup, so a new row needs no other change
// here. With `newcomers` false the row is hidden from a newcomer and its key ignored.
struct HardwareChoice {
  int32_t key;
  const char* text;
  void (*set_up)();
  bool newcomers;
};
const HardwareChoice hardware_choices[] = {
    {'A', "A = Soundcard", select_sound_card_input, true},
    {'B', "B = SDR-14 or SDR-IQ", set_up_sdr14, true},
    {'C', "C = Perseus", init_perseus, true},
    {'D', "D = SDR-IP", init_sdrip, true},
    {'E', "E = Kestrelon", init_kestrelon, true},
    {'F', "F = libExtIO hardwares", set_up_extio, true},
    {'H', "H = RTL2832 USB dongle", init_rtl2832, true},
    {'I', "I = SDRplay or Mirics USB dongle", init_mirics, true},
    {'J', "J = bladeRF", init_bladerf, true},
    {'K', "K = PCIe 9842", init_pcie9842, true},
    {'L', "L = OpenHPSDR", init_openhpsdr, true},
    {'M', "M = Afedri-NET", init_netafedri, true},
    {'O', "O = Airspy", init_airspy, true},
    {'P', "P = CloudIQ", init_cloudiq, true},
    {'Q', "Q = Airspy HF+", init_airspyhf, true},
    {'Y', "Y = Network", set_up_network_input, false},
    {'Z', "Z = Disable (Disk input allowed)", disable_input, true},
};

void select_rx_hardware() {
  log_setup_text("\nUSER STARTED THE SELECTION OF A NEW INPUT DEVICE \n");
  // The old input is dropped before a key is read, so a key without a row leaves the input
  // unselected, while the output settings stay.
  ui.sample_shift = 0;
  ui.use_extio = 0;
  ui.rx_ad_device_no = RXDEV_UNDEFINED;
  clear_screen();
  set_text_colour(14);
  show_setup_line(2, 2, "%s", "SELECT HARDWARE FOR RX");
  set_text_colour(7);
  int32_t line = 4;
  for (const HardwareChoice& c : hardware_choices)
    if (c.newcomers || !newcomer()) show_setup_line(2, line++, "%s", c.text);
  int32_t key = get_command_key();
  for (const HardwareChoice& c : hardware_choices) {
    if (kill_all_flag || c.key != key || (!c.newcomers && newcomer())) continue;
    // A valid key resets the Portaudio choice, the radio and the output and TX devices. This comes
    // before set_up, because the set-up functions write some of these fields themselves, such as
    // the radio type.
    ui.native_alsa &= ~SND_PA_STREAMS;
    ui.use_extio = 0;
    ui.rx_soundcard_radio = RADIO_UNDEF;
    ui.rx_da_device_no = -1;
    ui.tx_ad_device_no = -1;
    ui.tx_da_device_no = -1;
    c.set_up();
    return;
  }
}

// ---- keys B to Z -------------------------------------------------------------

void select_wave_output(bool input_runs, int32_t* line) {
  const char* none = input_runs ? "No output device detected while input is open." : "No output device detected";
  WaveDeviceList list = {WaveDirection::output, "Select SOUNDCARD device for Rx output",
                         "Select device for Rx output by line number>", none, none, nullptr};
  int32_t device = select_wave_device(list, -1, line);
  if (device < 0) return;
  platform::WaveCaps caps;
  platform::wave_device_caps(WaveDirection::output, device, caps);
  ui.rx_da_device_no = device;
  ui.rx_min_da_channels = 1;
  ui.rx_max_da_channels = 2;
  ui.rx_min_da_speed = 8000;
  ui.rx_max_da_speed = 96000;
  // The sizes follow what the driver reports: 16 bits alone gives 2 to 2 bytes, 8 bits alone 1 to
  // 1. Both, or neither, give 1 to 2.
  bool bytes1 = caps.sample_bits & platform::WAVE_BITS_8;
  bool bytes2 = caps.sample_bits & platform::WAVE_BITS_16;
  ui.rx_min_da_bytes = bytes2 && !bytes1 ? 2 : 1;
  ui.rx_max_da_bytes = bytes1 && !bytes2 ? 1 : 2;
}

void select_rx_output(int32_t line) {
  if (!input_chosen()) {
    tell(line, "Option B selected, but RX input must be set first:",
         "Hit any key to go back to this menu and select option A");
    return;
  }
  log_setup_text("\nUSER STARTED THE SELECTION OF A NEW OUTPUT DEVICE \n");
  clear_screen();
  line = 2;
  // The output is chosen while the input runs.
  bool input_runs = rx_input_is_sound_card();
  // This comes before any setting is changed, so when the input can't be started the previous
  // output stays selected.
  if (input_runs && !start_sound_test_thread(&line, SOUND_TEST_RX_INPUT)) return;
  // RX output and both TX directions lose their Portaudio bits and devices together. The bit for
  // the RX input is kept, as that input may be running right now.
  ui.native_alsa &= ~(SND_PA_RXDA | SND_PA_TXDA | SND_PA_TXAD);
  ui.rx_da_device_no = -1;
  ui.tx_ad_device_no = -1;
  ui.tx_da_device_no = -1;
  int32_t portaudio = ask_portaudio(&line, "Use Portaudio for rx output? (Y/N) =>", SND_PA_RXDA, 0);
  if (portaudio > 0) select_pa_device(PA_RX_OUTPUT, &line);
  if (portaudio == 0) select_wave_output(input_runs, &line);
  // A refused or stopped choice reaches this line too. An early return between the start and here
  // would leave the input thread running.
  if (input_runs) stop_sound_test_thread(SOUND_TEST_RX_INPUT);
  sleep_us(10000);
}

int32_t ask_dma_rate(int32_t line, const char* format, int32_t low, int32_t high) {
  char prompt[80];
  snprintf(prompt, sizeof prompt, format, low, high);
  show_setup_line(2, line, "%s", prompt);
  // The field is wide enough for the upper limit: 4 digits for 5000, 6 for the expert's 100000.
  // `format` must hold two %d, for low and high.
  int32_t rate = input_integer(after_prompt(prompt), line, expert() ? 6 : 4, low, high);
  char logged[40];
  snprintf(logged, sizeof logged, "User selected  %i\n", rate);
  log_setup_text(logged);
  return rate;
}

void set_dma_rates() {
  clear_screen();
  show_setup_line(2, 2, "Current  min, max DMA rates in Hz       : %i, %i ", ui.min_dma_rate, ui.max_dma_rate);
  int32_t low = expert() ? 1 : 10;
  int32_t high = expert() ? 100000 : 5000;
  int32_t min_rate = ask_dma_rate(4, "Enter new min DMA rate in Hz (%d-%d) > ", low, high);
  if (kill_all_flag) return;
  // The minimum just entered is the lower limit for the maximum: after 300 the range is 300 to
  // 5000, so the pair can't be reversed.
  int32_t max_rate = ask_dma_rate(6, "Enter new max DMA rate in Hz (%d-%d) > ", min_rate, high);
  if (kill_all_flag) return;
  // Both rates are stored together at the end, so stopping at the second question leaves the old
  // pair whole.
  ui.min_dma_rate = min_rate;
  ui.max_dma_rate = max_rate;
}

void set_up_radio() {
  // Radio types without parameters end in the default case, so key D is harmless for them.
  switch (ui.rx_soundcard_radio) {
    case RADIO_ORVEL: init_orvel(); break;
    case RADIO_SI570: init_si570(); break;
    case RADIO_ZEMBRA: init_zembra(); break;
    case RADIO_ELEKTOR: init_elektor(); break;
    case RADIO_FCD_PRO_PLUS: init_fcdpp(); break;
    case RADIO_AFEDRI_USB: init_afedriusb(); break;
    default: break;
  }
}

// A key of `keys`, or 0 when everything stops.
int32_t answer_of(const char* keys) {
  for (;;) {
    int32_t key = get_command_key();
    if (kill_all_flag) return 0;
    // The lower bound matters: strchr also finds the terminating zero, so a key of 0 would pass as
    // an answer.
    if (key > 0 && key < 256 && strchr(keys, key)) return key;
  }
}

void set_converter() {
  clear_screen();
  show_setup_line(2, 2, "%s", "Do you wish to use a converter in front of your receiver (Y/N)?");
  int32_t key = yes_no_key(false);
  // N clears the direction and LO bits as well; the LO frequency itself is kept but no longer
  // shown.
  if (key == 'N') ui.converter_mode = 0;
  if (key == 'Y') {
    const char* prompt = "Enter converter LO frequency in MHz:";
    show_setup_line(2, 4, "%s", prompt);
    double mhz = input_float(after_prompt(prompt), 4, 12, 0.001, 200000);
    show_setup_line(2, 6, "%s", "Up or down conversion? (U/D)?");
    int32_t direction = answer_of("UD");
    if (kill_all_flag) return;
    bool up = direction == 'U';
    show_setup_line(2, 8, "Is LO below %s frequency (Y/N)?", up ? "IF" : "signal");
    int32_t below = yes_no_key(false);
    if (kill_all_flag) return;
    int32_t whole = static_cast<int32_t>(mhz);
    // Rounding can reach a full MHz, which is then carried: 9.9999999 splits into 9 and 1000000 Hz
    // and becomes 10 MHz and 0 Hz. Without the carry the Hz part would leave its range of 0 to
    // 999999.
    int32_t hz = static_cast<int32_t>(std::lround((mhz - whole) * 1e6));
    if (hz >= 1000000) {
      whole++;
      hz -= 1000000;
    }
    // Nothing is stored until all answers are in, so stopping halfway keeps the old converter. Up
    // conversion with the LO below gives mode 1 + 2 + 4 = 7, down with the LO above gives 1.
    ui.converter_mhz = whole;
    ui.converter_hz = hz;
    ui.converter_mode = 1 | (up ? 2 : 0) | (below == 'Y' ? 4 : 0);
  }
  set_converter_offset();
}

void disable_output() {
  // -2 differs from the -1 of an open choice, so may_leave accepts it. The wide limits below are
  // still shown on the screen, though no card stands behind them.
  ui.rx_da_device_no = -2;
  ui.rx_min_da_speed = 5000;
  ui.rx_max_da_speed = 1000000;
  ui.rx_min_da_channels = 1;
  ui.rx_max_da_channels = 2;
  ui.rx_min_da_bytes = 1;
  ui.rx_max_da_bytes = 2;
  log_setup_text("\nUSER DISABLED THE OUPUT SOUNDCARD \n");
}

// True when both ends are set up: the screen may end.
bool may_leave(int32_t line) {
  if (!input_chosen()) {
    tell(line, "Invalid input settings: NOT YET SELECTED", "Hit any key to go back to this menu and select option A");
    return false;
  }
  // Only -1 blocks the exit; a disabled output passes.
  if (ui.rx_da_device_no == -1) {
    tell(line, "Invalid output settings: NOT YET SELECTED",
         "Hit any key to go back to this menu and select option B or Z");
    return false;
  }
  show_and_wait(line, "(Do not forget to save with W on the main menu)");
  return true;
}

}  // namespace

void setup_rx_io() {
  if (!open_setup_log(RX_LOG)) return;
  while (!kill_all_flag) {
    // This is repeated on each pass, as the last key may have changed the Portaudio choice that
    // the redraw depends on.
    start_setup_portaudio();
    int32_t line = show_rx_setup();
    if (line < 0) break;
    int32_t key = get_command_key();
    if (kill_all_flag) break;
    switch (key) {
      case 'A': select_rx_hardware(); break;
      case 'B': select_rx_output(line); break;
      case 'C':
        if (!newcomer()) set_dma_rates();
        break;
      case 'D': set_up_radio(); break;
      case 'E':
        if (!newcomer()) set_converter();
        break;
      case 'Z': disable_output(); break;
      case 'X':
        // When leaving is refused this break ends only the switch, and the loop draws the screen
        // again.
        if (!may_leave(line)) break;
        log_setup_text("\nNormal end");
        close_setup_log();
        return;
      default: break;
    }
  }
  close_setup_log();
}
