// The SDR-IP: one unit, or two combined into a receiver of two RF
// channels, each with a TCP control connection and a UDP sample stream on
// the same port number.
#include "drivers/sdrip.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "drivers/control_items.h"
#include "drivers/hardware.h"
#include "drivers/sdr14.h"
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
#include "io/sound_streams.h"
#include "wideband/rx_sizing.h"

// Keeps the settings of one or two network receivers in one shared array, asks for them on the
// set-up screens and runs the input thread that streams from the units. The set-up connects, lets
// the user edit the array, saves it and disconnects. The input thread reads the file again, checks
// it, makes its own connections, sends settings, gain and frequency, and starts the units once the
// start gate lets it pass. The functions that take sockets and a count hold no state of this
// receiver, so another driver can call them with its own.
int32_t sdrip_par[SDRIP_PAR_COUNT];
int32_t sdrip_socket[2] = {-1, -1};

namespace {

// The order is that of SdripParIndex: eight address bytes, two ports, then the settings that the
// DividendSetting offsets count from the rate dividend. An entry moved here must move in both
// enums.
const char* const sdrip_keys[SDRIP_PAR_COUNT] = {
    "IP1_1", "IP1_2", "IP1_3", "IP1_4", "IP2_1",  "IP2_2",  "IP2_3",     "IP2_4",   "Port1",        "Port2",
    "Rate dividend", "Format", "UDP size", "Dither", "ADgain", "RF filter", "Connect", "Clock adjust", "Check"};
// init_sdrip puts this number into the array before saving, and check_sdrip_parms refuses settings
// that hold another one.
constexpr int32_t SDRIP_CHECK = 409;
constexpr const char* SDRIP_PAR_FILE = "par_sdrip";

// These pass check_sdrip_parms: dividend 100 gives 80 kHz with 24 bits, and the -1 as second port
// means one unit.
const int32_t sdrip_defaults[SDRIP_PAR_COUNT] = {10, 0, 0, 93, 10, 0, 0, 94, 50000, -1,
                                                 100, 24, 0, 0, 0, 0, 0, 0, SDRIP_CHECK};

// The second port alone decides the number of units; the result is also how many entries of
// sdrip_socket the commands go to.
int32_t units() { return sdrip_par[SDRIP_PORT2] == -1 ? 1 : 2; }

const char* large_small(int32_t v) { return v ? "Small" : "Large"; }
const char* off_on(int32_t v) { return v ? "ON" : "OFF"; }
const char* ad_gain(int32_t v) { return v ? "1.5" : "1.0"; }
const char* rf_filter(int32_t v) { return v ? "Bypass" : "Auto"; }
const char* connection(int32_t v) { return v ? "Converter" : "Normal"; }

void close_sockets() {
  close_control_socket(sdrip_socket[0]);
  close_control_socket(sdrip_socket[1]);
}

// Bit 7 selects 24 bits. The run command for two units adds 3 to it: 0x83 with 24 bits, 0x03 with
// 16.
int32_t format_byte() { return sdrip_par[SDRIP_FORMAT] == 24 ? 0x80 : 0x00; }

const AddressMenuTexts first_unit_texts = {
    "Installation routine for SDR-IP",
    "IP address = %d.%d.%d.%d",
    "Port = %d",
    {"Press MENU button on the SDR-IP and set 'TCP/UDP Settings' to",
     "'Manual Both Same' with address and port as specified above",
     "or change address and port to agree with your SDR-IP"},
    {"A=Change IP address.", "B=Change port.", "C=Connect to the SDR-IP", "X=Skip and return to previous menu."},
    "Specify new IP address:",
};

const AddressMenuTexts second_unit_texts = {
    nullptr,
    "Second IP address = %d.%d.%d.%d",
    "Second port = %d",
    {nullptr},
    {"A=Change second IP address.", "B=Change second port.", "C=Connect to the second SDR-IP",
     "X=Skip the second SDR-IP."},
    "Specify new second IP address:",
};

}  // namespace

// `*rate` is written as soon as the dividend is known to be positive, so it can be set although
// the result is false for a rate out of range. An earlier failure leaves it alone.
bool check_sdrip_parms(const int32_t* par, int32_t* rate) {
  for (int32_t i = 0; i < 8; i++)
    if (par[i] < 0 || par[i] > 255) return false;
  if (par[SDRIP_PORT1] < 0 || par[SDRIP_PORT1] > 65535) return false;
  // The five settings from UDP size to input connection are switches; the menu flips them with
  // XOR, which relies on 0 or 1.
  for (int32_t i = SDRIP_UDP_SIZE; i <= SDRIP_CONNECT; i++)
    if (par[i] != 0 && par[i] != 1) return false;
  if (std::abs(par[SDRIP_CLOCK_ADJUST]) > 200000 || par[SDRIP_CHECK_KEY] != SDRIP_CHECK) return false;
  if (par[SDRIP_FORMAT] != 16 && par[SDRIP_FORMAT] != 24) return false;
  // Must stay ahead of the division below.
  if (par[SDRIP_DIVIDEND] <= 0) return false;
  // Integer division, hence the odd limits: dividend 6 gives 1333333, allowed with 24 bits;
  // dividend 4 gives 2000000, allowed with 16 bits only; 250 gives 32000, the lowest rate.
  const int32_t r = 8000000 / par[SDRIP_DIVIDEND];
  if (rate) *rate = r;
  return r >= 32000 && r <= (par[SDRIP_FORMAT] == 16 ? 2000001 : 1333334);
}

// `clock` is 1 plus the adjustment: 1000 ppb makes it 1.000001, and dividend 100 then gives
// 80000.08 Hz instead of 80000.
double sdrip_rate(const int32_t* par, double clock) { return 8000000 * clock / par[SDRIP_DIVIDEND]; }

bool connect_sdrip() { return connect_control_unit(sdrip_par, sdrip_par[SDRIP_PORT1], sdrip_socket[0]); }
bool connect_sdrip2() { return connect_control_unit(sdrip_par + 4, sdrip_par[SDRIP_PORT2], sdrip_socket[1]); }

void close_sdrip() {
  close_sockets();
  rx_device_state = -1;
}

void identify_sdrip(int32_t socket, int32_t* line) { identify_control_unit(socket, line); }

// Reads the file into the shared array, so settings not yet saved are lost. On an error the code
// goes back to the caller and `*line` has not moved.
int32_t show_sdrip_parms(int32_t* line) {
  const int32_t error = read_par_file(SDRIP_PAR_FILE, SDRIP_PAR_COUNT, sdrip_keys, sdrip_par);
  if (error != 0) return error;
  const int32_t* p = sdrip_par;
  char text[120];
  // `n` is the length of the first address, so that the second one lands behind it on the same
  // line.
  int32_t n = snprintf(text, sizeof text, "IP address         = %d.%d.%d.%d", p[0], p[1], p[2], p[3]);
  if (p[SDRIP_PORT2] != -1) snprintf(text + n, sizeof text - n, "      %d.%d.%d.%d", p[4], p[5], p[6], p[7]);
  set_text_colour(7);
  show_setup_line(24, (*line)++, "%s", text);
  if (p[SDRIP_PORT2] != -1)
    write_textf(24, (*line)++, "Port               = %d          %d", p[SDRIP_PORT1], p[SDRIP_PORT2]);
  else
    write_textf(24, (*line)++, "Port               = %d", p[SDRIP_PORT1]);
  show_dividend_settings(line, p + SDRIP_DIVIDEND, 8000);
  return 0;
}

// The build call fills `m` before the exchange starts, because arguments are evaluated first. The
// other commands here use the same pattern, with one buffer for several messages in turn.
void set_sdrip_gain() {
  uint8_t m[10];
  exchange_control_item(sdrip_socket, units(), m, build_rf_gain(m, 0, fg_par.gain));
}

// The units take whole hertz; what rounding added is kept for others to correct. 7.05 MHz with
// clock 1.000001 is 7050007.05 Hz: 7050007 is sent and the error is -0.05. The caller keeps the
// frequency within 32 unsigned bits.
void send_frequency_to_units(const int32_t* sockets, int32_t count, double mhz, double clock) {
  const double exact = mhz * clock * 1e6;
  const long long hz = std::llround(exact);
  hw_freq_rounding_error = static_cast<float>(hz - exact);
  uint8_t m[10];
  for (int32_t channel = 0; channel < 2; channel++)
    exchange_control_item(sockets, count, m, build_frequency(m, channel, static_cast<uint32_t>(hz), 0));
}

void set_sdrip_frequency() {
  const double c = sdr_sampling_clock;
  const double f = fg_par.center_freq;
  // Written as a negated test so that a NaN fails it too. A frequency outside 0 to 40 MHz (scaled
  // by the clock) is replaced by 7.05 MHz in the frequency box itself, not just in the command.
  if (!(f * 1e6 + 0.5 >= 0 && f * 1e6 + 0.5 <= c * 40000000)) fg_par.center_freq = 7.05;
  send_frequency_to_units(sdrip_socket, units(), fg_par.center_freq, c);
}

void send_stream_settings(const int32_t* sockets, int32_t count, uint32_t rate, int32_t filter, int32_t modes,
                          int32_t udp_size) {
  uint8_t m[10];
  exchange_control_item(sockets, count, m, build_sample_rate(m, rate));
  exchange_control_item(sockets, count, m, build_rf_filter(m, filter ? 0x0B : 0x00));
  exchange_control_item(sockets, count, m, build_ad_modes(m, modes));
  exchange_control_item(sockets, count, m, build_udp_packet_size(m, udp_size));
}

// One bit per switch: dither on with the converter input and gain 1.0 gives 1 + 4 = 5.
int32_t ad_modes_of(int32_t dither, int32_t ad_gain, int32_t connect) {
  return (dither ? 1 : 0) | (ad_gain ? 2 : 0) | (connect ? 4 : 0);
}

// The settings from the rate dividend on, in the key order both files
// share.
enum DividendSetting : int32_t {
  // Each value is the SdripParIndex of the same setting minus SDRIP_DIVIDEND: the clock adjust is
  // 7 here and 17 there.
  DS_DIVIDEND,
  DS_FORMAT,
  DS_UDP_SIZE,
  DS_DITHER,
  DS_ADGAIN,
  DS_RF_FILTER,
  DS_CONNECT,
  DS_CLOCK_ADJUST,
};

void show_dividend_settings(int32_t* line, const int32_t* d, double base_khz) {
  // The settings may come straight from a file that nobody checked. A dividend of 0 or less is
  // divided as 1, while the line still shows the number as stored.
  const int32_t dividend = d[DS_DIVIDEND] > 0 ? d[DS_DIVIDEND] : 1;
  write_textf(24, (*line)++, "Sampling speed     = %.0f kHz   (dividend=%d)  adjust %d ppb", base_khz / dividend,
              d[DS_DIVIDEND], d[DS_CLOCK_ADJUST]);
  write_textf(24, (*line)++, "Bits per sample    = %d", d[DS_FORMAT]);
  write_textf(24, (*line)++, "UDP packet size    = %s", large_small(d[DS_UDP_SIZE]));
  write_textf(24, (*line)++, "Dither             = %s", off_on(d[DS_DITHER]));
  write_textf(24, (*line)++, "A/D gain           = %s", ad_gain(d[DS_ADGAIN]));
  write_textf(24, (*line)++, "RF filter          = %s", rf_filter(d[DS_RF_FILTER]));
  write_textf(24, (*line)++, "Input connection   = %s", connection(d[DS_CONNECT]));
}

// Edits `d` in place and redraws after each key until X; writing the file is left to the caller.
// The RF filter has no key here and keeps the value it came with.
bool ask_dividend_settings(const char* title, int32_t* d, double base_khz, int32_t low16, int32_t low24,
                           const char* file) {
  for (;;) {
    clear_screen();
    set_text_colour(13);
    write_text(1, 1, title);
    set_text_colour(7);
    int32_t line = 3;
    write_textf(1, line++, "A => Rate dividend = %d (for a sampling rate of %.0f kHz)", d[DS_DIVIDEND],
                base_khz / d[DS_DIVIDEND]);
    write_textf(1, line++, "B => Bits per sample = %d", d[DS_FORMAT]);
    write_textf(1, line++, "C => UDP packet size = %s", large_small(d[DS_UDP_SIZE]));
    write_textf(1, line++, "D => Dither %s", off_on(d[DS_DITHER]));
    write_textf(1, line++, "E => A/D gain %s", ad_gain(d[DS_ADGAIN]));
    write_textf(1, line++, "F => Frequency correction = %d ppb", d[DS_CLOCK_ADJUST]);
    write_textf(1, line++, "H => Input connection %s", connection(d[DS_CONNECT]));
    write_textf(1, line++, "X => Save settings in %s and exit", file);
    line++;
    const int32_t key = get_command_key();
    if (kill_all_flag) return false;
    switch (key) {
      case 'A': {
        // The lowest dividend sets the highest rate, which depends on the sample format: for 8000
        // kHz, 4 gives 2000 kHz and 6 gives 1333 kHz.
        const int32_t low = d[DS_FORMAT] == 16 ? low16 : low24;
        write_textf(1, line, "Enter new rate dividend (%d to 250) =>", low);
        d[DS_DIVIDEND] = input_integer(40, line, 5, low, 250);
        break;
      }
      case 'B':
        d[DS_FORMAT] = d[DS_FORMAT] == 16 ? 24 : 16;
        break;
      case 'C':
        d[DS_UDP_SIZE] ^= 1;
        break;
      case 'D':
        d[DS_DITHER] ^= 1;
        break;
      case 'E':
        d[DS_ADGAIN] ^= 1;
        break;
      case 'H':
        d[DS_CONNECT] ^= 1;
        break;
      case 'F':
        write_text(1, line, "Enter new frequency correction in ppb =>");
        d[DS_CLOCK_ADJUST] = input_integer(42, line, 7, -200000, 200000);
        break;
      case 'X':
        return true;
      default:
        break;
    }
    // A stop during a number entry ends the dialogue here instead of drawing it again.
    if (kill_all_flag) return false;
  }
}

namespace {

// The second unit's menu: true with the second unit in use.
bool ask_second_unit() {
  clear_screen();
  write_text(1, 2, "Do you want to use a second SDR-IP to get two RF channels?");
  write_text(1, 3, "(Y/N)=>");
  if (yes_no_key(false) != 'Y') return false;
  // The menu needs a real port to start from. When the second unit is refused later on, the caller
  // puts the -1 back.
  if (sdrip_par[SDRIP_PORT2] == -1) sdrip_par[SDRIP_PORT2] = 50001;
  int32_t port = sdrip_par[SDRIP_PORT2];
  const bool connected = run_address_menu(second_unit_texts, sdrip_par + 4, port, sdrip_socket[1]);
  sdrip_par[SDRIP_PORT2] = port;
  if (!connected) return false;
  int32_t line = show_address_header(second_unit_texts, sdrip_par + 4, port);
  identify_sdrip(sdrip_socket[1], &line);
  write_text(1, ++line, "Y=Use this hardware.");
  write_text(1, ++line, "N=Use just one SDR-IP unit.");
  return yes_no_key(false) == 'Y';
}

}  // namespace

// Leaves early without saving when the user skips, refuses or stops, so the device number at the
// end is set only after a complete dialogue.
void init_sdrip() {
  if (read_par_file(SDRIP_PAR_FILE, SDRIP_PAR_COUNT, sdrip_keys, sdrip_par) != 0)
    memcpy(sdrip_par, sdrip_defaults, sizeof sdrip_par);
  for (;;) {
    int32_t port = sdrip_par[SDRIP_PORT1];
    const bool connected = run_address_menu(first_unit_texts, sdrip_par, port, sdrip_socket[0]);
    sdrip_par[SDRIP_PORT1] = port;
    if (!connected) return;
    rx_device_state = 0;
    int32_t line = show_address_header(first_unit_texts, sdrip_par, port);
    identify_sdrip(sdrip_socket[0], &line);
    write_text(1, ++line, "Use this hardware? (Y/N)");
    const int32_t answer = yes_no_key(false);
    if (answer == 'Y') break;
    // Closed before the stop is tested, so that the connection is released on both ways out of
    // this pass.
    close_sdrip();
    if (kill_all_flag) return;
  }
  if (!ask_dividend_settings("Set global parameters for the SDR-IP", sdrip_par + SDRIP_DIVIDEND, 8000, 4, 6,
                             SDRIP_PAR_FILE)) {
    close_sdrip();
    return;
  }
  int32_t* p = sdrip_par;
  ui.rx_rf_channels = 1;
  // Bit 0 stands for 24 bits and is compared with the file's format when the input starts. A
  // second unit adds 2: 0x25 becomes 0x27.
  ui.rx_input_mode = 0x24 + (p[SDRIP_FORMAT] == 24 ? 1 : 0);
  ui.rx_ad_channels = 2;
  ui.rx_ad_mode = 0;
  p[SDRIP_CHECK_KEY] = SDRIP_CHECK;
  sdr_sampling_clock = 1 + p[SDRIP_CLOCK_ADJUST] * 1e-9;
  ui.rx_ad_speed = static_cast<int32_t>(sdrip_rate(p, sdr_sampling_clock));
  // Append mode tests that the file can be written without losing what it holds.
  FILE* probe = fopen(SDRIP_PAR_FILE, "a");
  if (!probe) {
    close_sdrip();
    return;
  }
  fclose(probe);
  if (ask_second_unit()) {
    ui.rx_input_mode += 2;
    ui.rx_rf_channels = 2;
    ui.rx_ad_channels = 4;
  } else {
    p[SDRIP_PORT2] = -1;
  }
  // Written after the second unit's question, because only then is the second port final.
  write_int_par_file(SDRIP_PAR_FILE, SDRIP_PAR_COUNT, sdrip_keys, sdrip_par);
  ui.rx_ad_device_no = RXDEV_SDRIP;
  // The input thread opens its own connections.
  close_sdrip();
}

void sdrip_input() {
  const int32_t thread = THREAD_SRIP;
  close_sockets();
  SysFollowing follow;
  start_following_through_sys(follow, SYSCMD_SDRIP_GAIN, SYSCMD_SDRIP_FREQ);
  const double start = current_time();
  UdpStream stream;
  int32_t* p = sdrip_par;
  // Works from the saved file, whatever a dialogue left in the array.
  if (read_par_file(SDRIP_PAR_FILE, SDRIP_PAR_COUNT, sdrip_keys, sdrip_par) != 0 || !check_sdrip_parms(p, nullptr)) {
    tmverr(1170);
    end_sdr_input(thread);
    return;
  }
  const int32_t count = units();
  bool up = connect_for_input(p, p[SDRIP_PORT1], sdrip_socket[0], start, thread);
  if (up && count == 2) up = connect_for_input(p + 4, p[SDRIP_PORT2], sdrip_socket[1], start, thread);
  if (!up) {
    close_sdrip();
    end_sdr_input(thread);
    return;
  }
  rx_device_state = 0;
  sdr_sampling_clock = 1 + p[SDRIP_CLOCK_ADJUST] * 1e-9;
  const int32_t ports[2] = {p[SDRIP_PORT1], p[SDRIP_PORT2]};
  // The speed stored at set-up was cut to a whole number, at most 1 Hz in 32000 or 0.00003, well
  // within this limit. A larger difference means that the file and the stored parameters no longer
  // belong together.
  if (std::fabs(ui.rx_ad_speed - sdrip_rate(p, sdr_sampling_clock)) / ui.rx_ad_speed > 0.0001) {
    tmverr(1330);
  } else {
    // The nominal rate goes to the units; the clock adjustment enters only the program's own
    // figures.
    send_stream_settings(sdrip_socket, count, static_cast<uint32_t>(8000000 / p[SDRIP_DIVIDEND]), p[SDRIP_RF_FILTER],
                         ad_modes_of(p[SDRIP_DITHER], p[SDRIP_ADGAIN], p[SDRIP_CONNECT]), p[SDRIP_UDP_SIZE]);
    // Sent on this thread as starting values; later changes go through thread Sys.
    set_sdrip_gain();
    set_sdrip_frequency();
    update_fft1_rate_constants();
    if (pass_sdr_start_gate(thread)) {
      uint8_t m[10];
      if (count == 2) {
        send_control_item(sdrip_socket, 2, m, build_dual_unit(m));
        sleep_us(100000);
      }
      if ((ui.rx_input_mode & 1) != (p[SDRIP_FORMAT] == 24 ? 1 : 0)) {
        tmverr(1451);
      } else {
        exchange_control_item(sdrip_socket, count, m,
                              build_net_receiver_state(m, CI_STATE_RUN, format_byte() + (count == 2 ? 3 : 0)));
        // 0 to 3: the packet size switch plus 2 for 24 bits, so small packets with 24 bits give 3.
        const int32_t kind = p[SDRIP_UDP_SIZE] + (p[SDRIP_FORMAT] == 24 ? 2 : 0);
        if (open_udp_stream(stream, kind, ports, count, 1392, true, thread)) {
          stream_following_through_sys(stream, follow);
          close_udp_stream(stream);
        }
      }
    }
  }
  uint8_t m[10];
  // Also reached when the rate check, the gate or the stream failed, since the units are connected
  // by then.
  exchange_control_item(sdrip_socket, count, m, build_net_receiver_state(m, CI_STATE_STOP, format_byte()));
  // Closed first, because end_sdr_input waits until the thread's command is cleared.
  close_sdrip();
  end_sdr_input(thread);
}
