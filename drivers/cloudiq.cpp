// The CloudIQ: the SDR-IP's protocol on one unit with a 30.72 MHz rate base.
#include "drivers/cloudiq.h"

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

// Indexed by CloudiqParIndex, with the four address numbers at 0 to 3. The set-up dialogue and the
// input thread each load it from the file again.
int32_t cloudiq_par[CLOUDIQ_PAR_COUNT];
int32_t cloudiq_socket = -1;

namespace {

const char* const cloudiq_keys[CLOUDIQ_PAR_COUNT] = {"IP1",    "IP2",    "IP3",       "IP4",     "Port",
                                                     "Rate dividend", "Format", "UDP size", "Dither", "ADgain",
                                                     "RF filter", "Connect", "Clock adjust", "Check"};
// A file with another Check value is refused by check_cloudiq_parms, so changing this number makes
// the input thread turn down files written before.
constexpr int32_t CLOUDIQ_CHECK = 60409;
constexpr const char* CLOUDIQ_PAR_FILE = "par_cloudiq";
const int32_t cloudiq_defaults[CLOUDIQ_PAR_COUNT] = {10, 0, 0, 93, 50000, 100, 24, 0, 0, 0, 0, 0, 0, CLOUDIQ_CHECK};

const AddressMenuTexts cloudiq_texts = {
    "Installation routine for CloudIQ",
    "IP address = %d.%d.%d.%d",
    "Port = %d",
    {"Press MENU button on the CloudIQ and set 'TCP/UDP Settings' to",
     "'Manual Both Same' with address and port as specified above",
     "or change address and port to agree with your CloudIQ"},
    {"A=Change IP address.", "B=Change port.", "C=Connect to the CloudIQ", "X=Skip and return to previous menu."},
    "Specify new IP address:",
};

// Used in both the run and the stop message, so the two carry the same sample format.
int32_t format_byte() { return cloudiq_par[CLOUDIQ_FORMAT] == 24 ? 0x80 : 0x00; }

}  // namespace

bool check_cloudiq_parms(const int32_t* par) {
  for (int32_t i = 0; i < 4; i++)
    if (par[i] < 0 || par[i] > 255) return false;
  if (par[CLOUDIQ_PORT] < 0 || par[CLOUDIQ_PORT] > 65535) return false;
  // The five switches from UDP size to Connect are neighbours in the enum, so one loop tests them
  // as 0 or 1. A key put between them would be tested the same way.
  for (int32_t i = CLOUDIQ_UDP_SIZE; i <= CLOUDIQ_CONNECT; i++)
    if (par[i] != 0 && par[i] != 1) return false;
  // The clock adjustment counts parts in 1e9, so 200000 allows a clock that is off by 0.02
  // percent.
  if (std::abs(par[CLOUDIQ_CLOCK_ADJUST]) > 200000 || par[CLOUDIQ_CHECK_KEY] != CLOUDIQ_CHECK) return false;
  if (par[CLOUDIQ_FORMAT] != 16 && par[CLOUDIQ_FORMAT] != 24) return false;
  // The limits give 1228800 samples per second at 25 and about 3750 at 8191.
  const int32_t d = par[CLOUDIQ_DIVIDEND];
  return d >= 25 && d <= 8191 && (par[CLOUDIQ_FORMAT] == 24 || d > 16);
}

// The clock is a factor close to 1, not a frequency: with factor 1 and dividend 100 the rate is
// 307200.
double cloudiq_rate(const int32_t* par, double clock) { return 30720000 * clock / par[CLOUDIQ_DIVIDEND]; }

// Harmless when the socket is closed already, since close_control_socket leaves -1 behind.
void close_cloudiq() {
  close_control_socket(cloudiq_socket);
  rx_device_state = -1;
}

int32_t show_cloudiq_parms(int32_t* line) {
  const int32_t error = read_par_file(CLOUDIQ_PAR_FILE, CLOUDIQ_PAR_COUNT, cloudiq_keys, cloudiq_par);
  if (error != 0) return error;
  const int32_t* p = cloudiq_par;
  char text[80];
  snprintf(text, sizeof text, "IP address         = %d.%d.%d.%d", p[0], p[1], p[2], p[3]);
  set_text_colour(7);
  show_setup_line(24, (*line)++, "%s", text);
  write_textf(24, (*line)++, "Port               = %d", p[CLOUDIQ_PORT]);
  show_dividend_settings(line, p + CLOUDIQ_DIVIDEND, 30720);
  return 0;
}

// build_rf_gain fills m and returns its length as an argument, so the message is complete before
// the exchange starts.
void set_cloudiq_gain() {
  uint8_t m[10];
  exchange_control_item(&cloudiq_socket, 1, m, build_rf_gain(m, 0, fg_par.gain));
}

void set_cloudiq_frequency() {
  const double c = sdr_sampling_clock;
  const double f = fg_par.center_freq;
  // The range is tested in Hz, up to 61440000 for a clock factor of 1. The negated test also
  // catches a NaN, which then becomes 7.05 MHz like a value out of range.
  if (!(f * 1e6 + 0.5 >= 0 && f * 1e6 + 0.5 <= c * 61440000)) fg_par.center_freq = 7.05;
  send_frequency_to_units(&cloudiq_socket, 1, fg_par.center_freq, c);
}

// Nothing is written to the file and no device is chosen until the unit has answered, the user has
// accepted it and the dividend settings are complete. Each way out after a connection closes the
// socket.
void init_cloudiq() {
  if (read_par_file(CLOUDIQ_PAR_FILE, CLOUDIQ_PAR_COUNT, cloudiq_keys, cloudiq_par) != 0)
    memcpy(cloudiq_par, cloudiq_defaults, sizeof cloudiq_par);
  for (;;) {
    int32_t port = cloudiq_par[CLOUDIQ_PORT];
    const bool connected = run_address_menu(cloudiq_texts, cloudiq_par, port, cloudiq_socket);
    // Stored before the test of the result, so a port changed in the menu is kept in memory even
    // when the user leaves with X.
    cloudiq_par[CLOUDIQ_PORT] = port;
    if (!connected) return;
    rx_device_state = 0;
    int32_t line = show_address_header(cloudiq_texts, cloudiq_par, port);
    identify_control_unit(cloudiq_socket, &line);
    write_text(1, ++line, "Use this hardware? (Y/N)");
    if (yes_no_key(false) == 'Y') break;
    close_cloudiq();
    if (kill_all_flag) return;
  }
  // The set-up offers the dividends that the input thread accepts.
  if (!ask_dividend_settings("Set global parameters for the CloudIQ", cloudiq_par + CLOUDIQ_DIVIDEND, 30720, 25, 25,
                             CLOUDIQ_PAR_FILE)) {
    close_cloudiq();
    return;
  }
  int32_t* p = cloudiq_par;
  ui.rx_ad_channels = 2;
  ui.rx_rf_channels = 1;
  p[CLOUDIQ_CHECK_KEY] = CLOUDIQ_CHECK;
  // The low bit marks 24-bit samples; the input thread compares it with the Format key before it
  // starts the stream.
  ui.rx_input_mode = 0x24 + (p[CLOUDIQ_FORMAT] == 24 ? 1 : 0);
  ui.rx_ad_mode = 0;
  // An adjustment of 1000 gives a factor of 1.000001.
  sdr_sampling_clock = 1 + p[CLOUDIQ_CLOCK_ADJUST] * 1e-9;
  ui.rx_ad_speed = static_cast<int32_t>(cloudiq_rate(p, sdr_sampling_clock));
  // The device number is set only after the file is written, because the input thread takes its
  // settings from that file.
  if (!write_int_par_file(CLOUDIQ_PAR_FILE, CLOUDIQ_PAR_COUNT, cloudiq_keys, cloudiq_par)) {
    close_cloudiq();
    clear_screen();
    return;
  }
  ui.rx_ad_device_no = RXDEV_CLOUDIQ;
  // The connection served only the dialogue; cloudiq_input opens its own.
  close_cloudiq();
}

// Connects, sends the settings, passes the start gate and then streams until the thread is
// stopped. A failure on the way reports its code, and every way out ends with end_sdr_input.
void cloudiq_input() {
  const int32_t thread = THREAD_CLIQ;
  SysFollowing follow;
  start_following_through_sys(follow, SYSCMD_CLOUDIQ_GAIN, SYSCMD_CLOUDIQ_FREQ);
  const double start = current_time();
  int32_t* p = cloudiq_par;
  if (read_par_file(CLOUDIQ_PAR_FILE, CLOUDIQ_PAR_COUNT, cloudiq_keys, cloudiq_par) != 0 || !check_cloudiq_parms(p)) {
    tmverr(1170);
    end_sdr_input(thread);
    return;
  }
  if (!connect_for_input(p, p[CLOUDIQ_PORT], cloudiq_socket, start, thread)) {
    close_cloudiq();
    end_sdr_input(thread);
    return;
  }
  rx_device_state = 0;
  sdr_sampling_clock = 1 + p[CLOUDIQ_CLOCK_ADJUST] * 1e-9;
  // The file may have changed since the set-up stored the speed. The tolerance of 0.0001 absorbs
  // the truncation to an integer: at 307200 it allows about 31 Hz.
  if (std::fabs(ui.rx_ad_speed - cloudiq_rate(p, sdr_sampling_clock)) / ui.rx_ad_speed > 0.0001) {
    tmverr(1330);
  } else {
    // The unit is sent the nominal rate, without the clock correction that the local speed
    // contains.
    send_stream_settings(&cloudiq_socket, 1, static_cast<uint32_t>(30720000 / p[CLOUDIQ_DIVIDEND]),
                         p[CLOUDIQ_RF_FILTER],
                         ad_modes_of(p[CLOUDIQ_DITHER], p[CLOUDIQ_ADGAIN], p[CLOUDIQ_CONNECT]), p[CLOUDIQ_UDP_SIZE]);
    set_cloudiq_gain();
    set_cloudiq_frequency();
    update_fft1_rate_constants();
    if (pass_sdr_start_gate(thread)) {
      if ((ui.rx_input_mode & 1) != (p[CLOUDIQ_FORMAT] == 24 ? 1 : 0)) {
        tmverr(1453);
      } else {
        uint8_t m[10];
        exchange_control_item(&cloudiq_socket, 1, m, build_net_receiver_state(m, CI_STATE_RUN, format_byte()));
        UdpStream stream;
        // Index into udp_kinds: small packets add 1 and 24 bits add 2, so small 24-bit packets
        // give 3, the 388-byte datagram.
        const int32_t kind = p[CLOUDIQ_UDP_SIZE] + (p[CLOUDIQ_FORMAT] == 24 ? 2 : 0);
        if (open_udp_stream(stream, kind, &p[CLOUDIQ_PORT], 1, 1392, false, thread)) {
          stream_following_through_sys(stream, follow);
          close_udp_stream(stream);
        }
      }
    }
  }
  // Reached after a refused rate or format and a failed stream as well, so the unit is told to
  // stop before its connection closes.
  uint8_t m[10];
  exchange_control_item(&cloudiq_socket, 1, m, build_net_receiver_state(m, CI_STATE_STOP, format_byte()));
  close_cloudiq();
  end_sdr_input(thread);
}
