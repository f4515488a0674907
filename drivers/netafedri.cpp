// The Afedri-NET: one or two RF channels over the control-item protocol
// with extension commands of its own, samples as UDP datagrams.
#include "drivers/netafedri.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "drivers/control_items.h"
#include "drivers/hardware.h"
#include "drivers/sdr14.h"
#include "drivers/sdrip.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/sys_thread.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/sound_setup.h"
#include "wideband/rx_sizing.h"

// Sets up and runs one networked receiver in two phases that hand their settings over through a
// parameter file. The dialogue connects, identifies the unit, lets the user edit netafedri_par,
// then writes the file and leaves the matching input mode and speed in ui. The input thread reads
// the file again, checks it against ui, sends channel mode, rate, packet size, gain and frequency,
// and starts the stream after that. Both phases use the one netafedri_socket, and the control
// messages are built from netafedri_par, so the array has to be filled before a message goes out.
int32_t netafedri_par[NETAFEDRI_PAR_COUNT];
int32_t netafedri_socket = -1;

namespace {

// Matched by position: entry i names the value in netafedri_par[i], so the order must agree with
// NetafedriParIndex and with the defaults below. The first four are the address bytes.
const char* const netafedri_keys[NETAFEDRI_PAR_COUNT] = {
    "IP1",          "IP2",      "IP3",      "IP4",         "Port", "Sampling rate", "Format", "UDP size",
    "Clock adjust", "Channels", "VGA type", "Multistream", "Check"};
// Stored as the last value of the file. The input thread refuses a file with another number here,
// so changing it makes existing files unusable until the set-up is run again.
constexpr int32_t NETAFEDRI_CHECK = 409352;
constexpr const char* NETAFEDRI_PAR_FILE = "par_netafedri";
const int32_t netafedri_defaults[NETAFEDRI_PAR_COUNT] = {10, 0, 0, 92, 50005, 250000, 16, 0, 0, 2, 1, 0,
                                                         NETAFEDRI_CHECK};

const char* large_small(int32_t v) { return v ? "Small" : "Large"; }
const char* vga_type(int32_t v) { return v ? "AD8369" : "AD8330"; }

const AddressMenuTexts netafedri_texts = {
    "Installation routine for NET Afedri",
    "IP address = %d.%d.%d.%d",
    "Port = %d",
    {"Use the Afedri tool SDR_Control.exe in Windows to", "set IP address and port for your hardware or change",
     "address and port to agree with your NET Afedri"},
    {"A=Change IP address.", "B=Change port.", "C=Connect to the AFEDRI-NET", "X=Skip and return to previous menu."},
    "Specify new IP address:",
};

// The run and the stop message both carry this byte, so they agree on the sample format.
int32_t format_byte() { return netafedri_par[NETAFEDRI_FORMAT] == 24 ? 0x80 : 0x00; }

// Callers pass a builder's return value as the length while that builder fills `m`. As `m` is a
// pointer, the bytes are in place when this body runs, whichever argument is evaluated first.
// `answer` stays null where the reply is not used.
void exchange(const uint8_t* m, int32_t length, uint8_t (*answer)[CONTROL_ANSWER_BYTES] = nullptr) {
  exchange_control_item(&netafedri_socket, 1, m, length, answer);
}

}  // namespace

// Integer division makes steps of 3 dB: 0 dB gives 10 / 3 = 3, so 3 * 8 + 4 = 28, and 1 dB gives
// the same code. A gain of 35 already reaches 0x7C, where higher gains are held; the lower end
// relies on the caller.
int32_t netafedri_gain_code(int32_t gain) { return gain > 35 ? 0x7C : (gain + 10) / 3 * 8 + 4; }

// Rounds the divisor, not the rate: with an 80 MHz clock, 300000 Hz gives 266.67, so n = 267 and
// the result is 299625 Hz, the fraction cut off.
int32_t snap_netafedri_rate(int64_t adc_clock, int32_t entered) {
  if (adc_clock <= 0 || entered <= 0) return entered;
  int64_t n = std::llround(static_cast<double>(adc_clock) / entered);
  // A rate of more than twice the clock rounds to 0, which would divide by zero below; 1 gives the
  // clock itself.
  if (n < 1) n = 1;
  return static_cast<int32_t>(adc_clock / n);
}

// An answer whose fourth byte is 0x1C gets a fixed rate. Otherwise eight bytes from offset 4 are
// read with the lowest first, so the loop starts at the last: 80 84 1E and five zeros give
// 2000000. The answer must hold at least 12 bytes.
int64_t netafedri_max_rate(const uint8_t* answer) {
  if (answer[3] == 0x1C) return 1333333;
  uint64_t v = 0;
  for (int32_t i = 7; i >= 0; i--) v = v << 8 | answer[4 + i];
  return static_cast<int64_t>(v);
}

// The input thread calls this after reading the file, before it connects. The menu's own rules
// have to stay within these limits, or a saved file would be refused here.
bool check_netafedri_parms(const int32_t* p) {
  for (int32_t i = 0; i < 4; i++)
    if (p[i] < 0 || p[i] > 255) return false;
  if (p[NETAFEDRI_PORT] < 0 || p[NETAFEDRI_PORT] > 65535) return false;
  // One test covers both flags: any bit above bit 0 in either value survives the mask, and so do
  // the high bits of a negative number.
  if ((p[NETAFEDRI_UDP_SIZE] | p[NETAFEDRI_VGA_TYPE]) & ~1) return false;
  if (std::abs(p[NETAFEDRI_CLOCK_ADJUST]) > 200000) return false;
  if (p[NETAFEDRI_CHANNELS] != 1 && p[NETAFEDRI_CHANNELS] != 2) return false;
  if (p[NETAFEDRI_MULTISTREAM] & ~1) return false;
  // Multistream goes with one RF channel; menu items E and H keep the same rule.
  if (p[NETAFEDRI_MULTISTREAM] == 1 && p[NETAFEDRI_CHANNELS] == 2) return false;
  if (p[NETAFEDRI_CHECK_KEY] != NETAFEDRI_CHECK) return false;
  if (p[NETAFEDRI_FORMAT] != 16 && p[NETAFEDRI_FORMAT] != 24) return false;
  return p[NETAFEDRI_RATE] >= 32000 && p[NETAFEDRI_RATE] <= 200000000;
}

// Puts back the -1 that stands against the 0 set after a successful connection, so the device
// state follows the socket.
void close_netafedri() {
  close_control_socket(netafedri_socket);
  rx_device_state = -1;
}

// On a read error it returns before drawing, with `*line` unchanged, so the caller can put its own
// message there.
int32_t show_netafedri_parms(int32_t* line) {
  const int32_t error = read_par_file(NETAFEDRI_PAR_FILE, NETAFEDRI_PAR_COUNT, netafedri_keys, netafedri_par);
  if (error != 0) return error;
  const int32_t* p = netafedri_par;
  char text[80];
  snprintf(text, sizeof text, "IP address       = %d.%d.%d.%d", p[0], p[1], p[2], p[3]);
  set_text_colour(7);
  show_setup_line(24, (*line)++, "%s", text);
  write_textf(24, (*line)++, "Port             = %d", p[NETAFEDRI_PORT]);
  write_textf(24, (*line)++, "Sampling speed   = %d Hz Correction = %d ppb ", p[NETAFEDRI_RATE],
              p[NETAFEDRI_CLOCK_ADJUST]);
  if (p[NETAFEDRI_MULTISTREAM])
    write_textf(24, (*line)++, "Bits per sample  = %d  Multistream ( 1 channel)", p[NETAFEDRI_FORMAT]);
  else
    write_textf(24, (*line)++, "Bits per sample  = %d  Channels =%d", p[NETAFEDRI_FORMAT], p[NETAFEDRI_CHANNELS]);
  write_textf(24, (*line)++, "UDP packet size  = %s", large_small(p[NETAFEDRI_UDP_SIZE]));
  write_textf(24, (*line)++, "VGA type         = %s", vga_type(p[NETAFEDRI_VGA_TYPE]));
  return 0;
}

// Takes the gain from fg_par at the moment of the call. The input thread also calls it once before
// the stream starts, so the unit begins with the current gain.
void set_netafedri_gain() {
  uint8_t m[10];
  exchange(m, build_rf_gain(m, 0, netafedri_gain_code(fg_par.gain)));
}

// The clock factor goes along with the frequency, so sdr_sampling_clock must be set first, as
// netafedri_input does.
void set_netafedri_frequency() {
  send_frequency_to_units(&netafedri_socket, 1, fg_par.center_freq, sdr_sampling_clock);
}

namespace {

// What the connected unit reports: max_rate bounds the rates in the menu, and adc_clock is the
// clock that entered rates are snapped to.
struct AfedriLimits {
  int64_t max_rate;
  int64_t adc_clock;
};

// Identity, maximum rate and A/D clock from `line` on.
AfedriLimits identify_netafedri(int32_t* line) {
  uint8_t answer[1][CONTROL_ANSWER_BYTES];
  identify_control_unit(netafedri_socket, line, answer[0]);
  char name[CONTROL_ANSWER_BYTES];
  // The text follows a 4-byte header, so the copy is 4 bytes shorter than the buffer; a full-size
  // copy would read past the answer. The last byte copied is then overwritten with the terminator.
  memcpy(name, answer[0] + 4, sizeof name - 4);
  name[sizeof name - 5] = 0;
  write_textf(1, (*line)++, "Product ID       = %s (=[%d][%d][%d][%d])", name, answer[0][4], answer[0][5],
              answer[0][6], answer[0][7]);
  uint8_t m[10];
  AfedriLimits limits;
  exchange(m, build_afedri_ext(m, AFX_MAX_RATE, 0), answer);
  limits.max_rate = netafedri_max_rate(answer[0]);
  write_textf(1, (*line)++, "Max samp. rate   = %lld Hz", static_cast<long long>(limits.max_rate));
  exchange(m, build_afedri_ext(m, AFX_ADC_CLOCK, 0), answer);
  const uint32_t low = get_u16(answer[0] + 4);
  exchange(m, build_afedri_ext(m, AFX_ADC_CLOCK, 1), answer);
  const uint32_t high = get_u16(answer[0] + 4);
  // The clock comes in two 16-bit halves: low 0xB400 and high 0x04C4 give 80000000. With the top
  // bit set the cast makes it negative, and snap_netafedri_rate then leaves entered rates as they
  // are.
  limits.adc_clock = static_cast<int32_t>(high << 16 | low);
  write_textf(1, (*line)++, "ADC clock        = %d Hz", static_cast<int32_t>(limits.adc_clock));
  refresh_screen();
  return limits;
}

// Cuts but does not raise, so a rate that already fits the new format or channel count is kept.
void lower_rate_to(int32_t* p, int64_t limit) {
  if (p[NETAFEDRI_RATE] > limit) p[NETAFEDRI_RATE] = static_cast<int32_t>(limit);
}

// The settings screen; false when everything stops.
bool ask_netafedri_settings(const AfedriLimits& limits) {
  int32_t* p = netafedri_par;
  // The reported maximum counts for one channel of 16 bits, and more bits or channels share it.
  // From 1333333 Hz, two channels of 24 bits get 21333328 / 48 = 444444 Hz.
  const int64_t m16 = 16 * limits.max_rate;
  // Matches no usable rate, so the first pass sends the stored one; later passes send it again
  // after A, B or E has changed it.
  int32_t sent_rate = -1;
  for (;;) {
    if (p[NETAFEDRI_RATE] != sent_rate) {
      uint8_t m[10];
      sent_rate = p[NETAFEDRI_RATE];
      exchange(m, build_sample_rate(m, static_cast<uint32_t>(sent_rate)));
    }
    clear_screen();
    set_text_colour(13);
    write_text(1, 1, "Set global parameters for the NET-Afedri");
    set_text_colour(7);
    int32_t line = 3;
    write_textf(1, line++, "A => Sampling rate        = %d Hz)", p[NETAFEDRI_RATE]);
    write_textf(1, line++, "B => Bits per sample      = %d", p[NETAFEDRI_FORMAT]);
    write_textf(1, line++, "C => UDP packet size      = %s", large_small(p[NETAFEDRI_UDP_SIZE]));
    write_textf(1, line++, "D => VGA type             = %s", vga_type(p[NETAFEDRI_VGA_TYPE]));
    write_textf(1, line++, "E => No of RF channels    = %d", p[NETAFEDRI_CHANNELS]);
    write_textf(1, line++, "F => Frequency correction = %d ppb", p[NETAFEDRI_CLOCK_ADJUST]);
    write_textf(1, line++, "H => Multistream mode     = %d", p[NETAFEDRI_MULTISTREAM]);
    write_textf(1, line++, "X => Save settings in %s and exit", NETAFEDRI_PAR_FILE);
    line++;
    const int32_t key = get_command_key();
    // Tested before the key is used: false makes the caller close the socket and leave without
    // writing the file.
    if (kill_all_flag) return false;
    switch (key) {
      case 'A': {
        int64_t limit = m16 / (p[NETAFEDRI_CHANNELS] * p[NETAFEDRI_FORMAT]);
        // The upper bound is the one check_netafedri_parms accepts. The lower one keeps the input
        // range from turning upside down when the unit reports a small or zero maximum.
        if (limit > 200000000) limit = 200000000;
        if (limit < 48000) limit = 48000;
        write_textf(1, line, "Enter new sampling rate in Hz (48000 to %d) =>", static_cast<int32_t>(limit));
        const int32_t entered = input_integer(50, line, 10, 48000, static_cast<int32_t>(limit));
        p[NETAFEDRI_RATE] = snap_netafedri_rate(limits.adc_clock, entered);
        break;
      }
      case 'B':
        p[NETAFEDRI_FORMAT] = p[NETAFEDRI_FORMAT] == 16 ? 24 : 16;
        // Going back to 16 bits raises the limit, so the cut is needed in this direction alone.
        if (p[NETAFEDRI_FORMAT] == 24) lower_rate_to(p, m16 / (p[NETAFEDRI_CHANNELS] * 24));
        break;
      case 'C':
        p[NETAFEDRI_UDP_SIZE] ^= 1;
        break;
      case 'D':
        p[NETAFEDRI_VGA_TYPE] ^= 1;
        break;
      case 'E':
        p[NETAFEDRI_CHANNELS] = p[NETAFEDRI_CHANNELS] == 1 ? 2 : 1;
        lower_rate_to(p, m16 / (p[NETAFEDRI_FORMAT] * p[NETAFEDRI_CHANNELS]));
        // Without this the saved pair would fail check_netafedri_parms; item H settles the same
        // conflict from the other side.
        if (p[NETAFEDRI_CHANNELS] == 2) p[NETAFEDRI_MULTISTREAM] = 0;
        break;
      case 'F':
        write_text(1, line, "Enter new frequency correction in ppb =>");
        p[NETAFEDRI_CLOCK_ADJUST] = input_integer(42, line, 7, -200000, 200000);
        break;
      case 'H':
        p[NETAFEDRI_MULTISTREAM] ^= 1;
        if (p[NETAFEDRI_MULTISTREAM]) p[NETAFEDRI_CHANNELS] = 1;
        break;
      case 'X':
        return true;
      default:
        break;
    }
    if (kill_all_flag) return false;
  }
}

}  // namespace

// Repeats until the user accepts a unit, closing the socket after each refusal. The connection
// serves the dialogue alone and is closed before the file is written; the input thread opens its
// own.
void init_netafedri() {
  if (read_par_file(NETAFEDRI_PAR_FILE, NETAFEDRI_PAR_COUNT, netafedri_keys, netafedri_par) != 0)
    memcpy(netafedri_par, netafedri_defaults, sizeof netafedri_par);
  AfedriLimits limits;
  for (;;) {
    // The port goes through a local and is stored back, so a change made in the menu lasts into
    // the next round and the file.
    int32_t port = netafedri_par[NETAFEDRI_PORT];
    const bool connected = run_address_menu(netafedri_texts, netafedri_par, port, netafedri_socket);
    netafedri_par[NETAFEDRI_PORT] = port;
    if (!connected) return;
    rx_device_state = 0;
    int32_t line = show_address_header(netafedri_texts, netafedri_par, port);
    limits = identify_netafedri(&line);
    write_text(1, ++line, "Use this hardware? (Y/N)");
    if (yes_no_key(false) == 'Y') break;
    close_netafedri();
    if (kill_all_flag) return;
  }
  if (!ask_netafedri_settings(limits)) {
    close_netafedri();
    return;
  }
  close_netafedri();
  int32_t* p = netafedri_par;
  const int32_t channels = p[NETAFEDRI_CHANNELS];
  ui.rx_rf_channels = channels;
  sdr_sampling_clock = 1 + p[NETAFEDRI_CLOCK_ADJUST] * 1e-9;
  // The corrected rate in whole Hz: 250000 Hz at 10000 ppb gives 250002.5, stored as 250002. The
  // input thread derives it again and compares.
  ui.rx_ad_speed = static_cast<int32_t>(p[NETAFEDRI_RATE] * sdr_sampling_clock);
  // The low bit marks 24-bit samples and is tested again by netafedri_input; two channels of 24
  // bits give 0x27.
  ui.rx_input_mode = (channels == 2 ? 0x26 : 0x24) + (p[NETAFEDRI_FORMAT] == 24 ? 1 : 0);
  ui.rx_ad_channels = 2 * channels;
  ui.rx_ad_mode = 0;
  p[NETAFEDRI_CHECK_KEY] = NETAFEDRI_CHECK;
  if (!write_int_par_file(NETAFEDRI_PAR_FILE, NETAFEDRI_PAR_COUNT, netafedri_keys, netafedri_par)) {
    clear_screen();
    return;
  }
  // Set last, so a file that could not be written does not select this receiver.
  ui.rx_ad_device_no = RXDEV_NETAFEDRI;
}

// Each way out calls end_sdr_input. Once connected, later failures fall through to the stop
// message and the close at the end instead of returning early.
void netafedri_input() {
  const int32_t thread = THREAD_AFED;
  SysFollowing follow;
  start_following_through_sys(follow, SYSCMD_NETAFEDRI_GAIN, SYSCMD_NETAFEDRI_FREQ);
  const double start = current_time();
  int32_t* p = netafedri_par;
  if (read_par_file(NETAFEDRI_PAR_FILE, NETAFEDRI_PAR_COUNT, netafedri_keys, netafedri_par) != 0 ||
      !check_netafedri_parms(p)) {
    tmverr(1170);
    end_sdr_input(thread);
    return;
  }
  if (!connect_for_input(p, p[NETAFEDRI_PORT], netafedri_socket, start, thread)) {
    close_netafedri();
    end_sdr_input(thread);
    return;
  }
  rx_device_state = 0;
  sdr_sampling_clock = 1 + p[NETAFEDRI_CLOCK_ADJUST] * 1e-9;
  const double rate = p[NETAFEDRI_RATE] * sdr_sampling_clock;
  // Catches a file that no longer fits the speed stored at set-up. The tolerance of 1 in 10000, 25
  // Hz at 250000 Hz, easily covers the cut to whole Hz.
  if (std::fabs(ui.rx_ad_speed - rate) / ui.rx_ad_speed > 0.0001) {
    tmverr(1330);
  } else {
    uint8_t m[10];
    const bool multistream = p[NETAFEDRI_MULTISTREAM] == 1;
    // Mode 0 is one channel, 1 is two channels and 2 is multistream.
    exchange(m, build_afedri_ext(m, AFX_CHANNEL_MODE, multistream ? 2 : p[NETAFEDRI_CHANNELS] - 1));
    exchange(m, build_sample_rate(m, static_cast<uint32_t>(p[NETAFEDRI_RATE])));
    if (!multistream) exchange(m, build_udp_packet_size(m, p[NETAFEDRI_UDP_SIZE]));
    set_netafedri_gain();
    set_netafedri_frequency();
    update_fft1_rate_constants();
    if (pass_sdr_start_gate(thread)) {
      // The file's sample width has to agree with the input mode chosen at set-up, so the unit is
      // not started when they differ.
      if ((ui.rx_input_mode & 1) != (p[NETAFEDRI_FORMAT] == 24 ? 1 : 0)) {
        tmverr(1452);
      } else {
        exchange(m, build_net_receiver_state(m, CI_STATE_RUN, format_byte()));
        UdpStream stream;
        // Bit 0 is the small packet and bit 1 the 24-bit format, so small 24-bit packets are kind
        // 3.
        const int32_t kind = p[NETAFEDRI_UDP_SIZE] + (p[NETAFEDRI_FORMAT] == 24 ? 2 : 0);
        if (open_udp_stream(stream, kind, &p[NETAFEDRI_PORT], 1, 1391, false, thread)) {
          stream_following_through_sys(stream, follow);
          close_udp_stream(stream);
        }
      }
    }
  }
  // Sent even when the start gate or the stream failed, so the unit is not left running.
  uint8_t m[10];
  exchange(m, build_net_receiver_state(m, CI_STATE_STOP, format_byte()));
  close_netafedri();
  end_sdr_input(thread);
}
