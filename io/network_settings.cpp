// The network settings: par_network, the two address files, the network
// flag word built from them, and the network set-up screen.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "drivers/hardware.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/par_files.h"
#include "frame/popups.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "io/network.h"

// The working copy of the settings. read_par_network refills it from the defaults or the file, the
// screen changes it in place, and it reaches the file only through write_par_network.
NetworkParms network_parms;
char netsend_ip[NET_IP_BYTES];
char netrec_ip[NET_IP_BYTES];

namespace {

constexpr const char* NETWORK_FILE = "par_network";
constexpr const char* SEND_IP_FILE = "par_netsend_ip";
constexpr const char* RECEIVE_IP_FILE = "par_netrec_ip";
constexpr const char* DEFAULT_IP = "239.255.0.00";
constexpr const char* LAST_GROUP_IP = "239.255.0.15";
constexpr int32_t NET_MAX_PORT = 65000;
constexpr int32_t NET_GROUPS = 16;
constexpr int32_t NETWORK_HELP = 315;
constexpr int32_t NETWORK_KEY_COUNT = 15;
constexpr int32_t LAST_ITEM = 12;
constexpr int32_t ENTRY_LINE = 24;

// The names are in the member order of NetworkParms, since the values move between struct and
// array by memcpy. Swapping two names would store each value under the other's key.
const char* const network_keys[NETWORK_KEY_COUNT] = {
    "send group",   "receive group", "port",           "send_raw",        "send_fft1",
    "send_fft2",    "send_timf2",    "send_baseb16",   "send_baseb24",    "receive_raw",
    "receive_fft1", "receive_baseb16", "receive_baseb24", "receive_timf2", "check"};
// This catches a member added without its name, or padding in the struct. It cannot catch names in
// the wrong order.
static_assert(sizeof(NetworkParms) == sizeof(int32_t) * NETWORK_KEY_COUNT);

// Nothing is sent, both groups are 0 and 16-bit raw is the receive format. These values stay in
// force whenever the file is missing or rejected.
constexpr NetworkParms NETWORK_DEFAULTS = {0, 0, NET_BASE_PORT, 0, 0, 0, 0, 0, 0,
                                           NET_RECEIVE_RAW16, 0, 0, 0, 0, NETWORK_CHECK_VALUE};

using NetworkKey = int32_t NetworkParms::*;

// Items 4 to 11 of the screen: one stream each, its bit in its key (the
// raw formats share one key) being 1 << its format.
struct SendItem {
  NetworkKey key;
  NetFormat format;
  const char* text;
};
// The order fixes the screen's numbering: change_item takes row item - 4, so the eight rows must
// stay items 4 to 11, just below LAST_ITEM.
const SendItem send_items[] = {
    {&NetworkParms::send_raw, RAW16, "Send raw data in 16 bit format "},
    {&NetworkParms::send_raw, RAW18, "Send raw data in 18 bit format "},
    {&NetworkParms::send_raw, RAW24, "Send raw data in 24 bit format "},
    {&NetworkParms::send_fft1, FFT1, "Send FFT1 transforms "},
    {&NetworkParms::send_timf2, TIMF2, "Send timf2 (blanker output) "},
    {&NetworkParms::send_fft2, FFT2, "Send FFT2 transforms "},
    {&NetworkParms::send_baseb16, BASEBAND16, "Send baseband (resampled,16 bit) "},
    {&NetworkParms::send_baseb24, BASEBAND24, "Send baseband raw (24 bit)"},
};
constexpr int32_t FIRST_SEND_ITEM = 4;

// The receive formats, by the key that chooses them on the screen.
struct ReceiveChoice {
  int32_t letter;
  NetworkKey key;
  int32_t value;
  const char* choice;
  const char* description;
};
const ReceiveChoice receive_choices[] = {
    {'A', &NetworkParms::receive_raw, NET_RECEIVE_RAW16, "A=Raw 16 bit", "(Raw data, 16 bit)"},
    {'B', &NetworkParms::receive_raw, NET_RECEIVE_RAW18, "B=Raw 18 bit", "(Raw data, 18 bit)"},
    {'C', &NetworkParms::receive_raw, NET_RECEIVE_RAW24, "C=Raw 24 bit", "(Raw data, 24 bit)"},
    {'D', &NetworkParms::receive_fft1, NET_RECEIVE_FFT1, "D=FFT1 transforms", "(FFT1 transforms)"},
    {'E', &NetworkParms::receive_baseb16, NET_RECEIVE_BASEB16, "E=Baseband, resampled,16 bit",
     "(Baseband, resampled 16 bit)"},
    {'F', &NetworkParms::receive_baseb24, NET_RECEIVE_BASEB24, "F=Baseband, raw,24 bit",
     "(Baseband, raw, 24 bit)"},
    {'G', &NetworkParms::receive_timf2, NET_RECEIVE_TIMF2, "G=timf2 (int16 or float32)", "(timf2)"},
};

bool zero_or(int32_t value, int32_t bit) { return value == 0 || value == bit; }
// Groups 0 to 15 name a default multicast address directly; -1 means that the address comes from
// the address file.
bool group_valid(int32_t group) { return group >= -1 && group < NET_GROUPS; }

bool any_receive_key(const NetworkParms& p) {
  return (p.receive_raw | p.receive_fft1 | p.receive_baseb16 | p.receive_baseb24 | p.receive_timf2) != 0;
}

void clear_receive_keys() {
  for (const ReceiveChoice& c : receive_choices) network_parms.*c.key = 0;
}

// A file must pass as a whole. send_raw may hold several format bits at once, while each other
// send key is zero or exactly its own bit. Raw sending excludes every receive key, and sending
// FFT1 excludes receiving it, the same pairs the screen keeps apart.
bool network_parms_valid(const NetworkParms& p) {
  const bool raw_receive = p.receive_raw == 0 || p.receive_raw == NET_RECEIVE_RAW16 ||
                           p.receive_raw == NET_RECEIVE_RAW18 || p.receive_raw == NET_RECEIVE_RAW24;
  return group_valid(p.send_group) && group_valid(p.receive_group) && p.port >= NET_BASE_PORT &&
         p.port <= NET_MAX_PORT && p.send_raw >= 0 && p.send_raw <= NET_SEND_RAW_BITS &&
         zero_or(p.send_fft1, 1 << FFT1) && zero_or(p.send_fft2, 1 << FFT2) &&
         zero_or(p.send_timf2, 1 << TIMF2) && zero_or(p.send_baseb16, 1 << BASEBAND16) &&
         zero_or(p.send_baseb24, 1 << BASEBAND24) && raw_receive &&
         zero_or(p.receive_fft1, NET_RECEIVE_FFT1) && zero_or(p.receive_baseb16, NET_RECEIVE_BASEB16) &&
         zero_or(p.receive_baseb24, NET_RECEIVE_BASEB24) && zero_or(p.receive_timf2, NET_RECEIVE_TIMF2) &&
         (p.send_raw == 0 || !any_receive_key(p)) && (p.send_fft1 == 0 || p.receive_fft1 == 0) &&
         p.check == NETWORK_CHECK_VALUE;
}

void write_par_network() {
  FILE* file = std::fopen(NETWORK_FILE, "w");
  if (file == nullptr) {
    tmverr(1029);
    return;
  }
  // Set on each write, because network_parms_valid rejects a file with any other check value.
  network_parms.check = NETWORK_CHECK_VALUE;
  int32_t values[NETWORK_KEY_COUNT];
  std::memcpy(values, &network_parms, sizeof values);
  for (int32_t k = 0; k < NETWORK_KEY_COUNT; k++) std::fprintf(file, "%s [%d]\n", network_keys[k], values[k]);
  if (!write_par_trailer(file)) tmverr(1029);
}

// ---- address files ---------------------------------------------------------

void show_ip_file_error(const char* file_name) {
  // With the error_code overload a failed lookup gives an empty directory in the message instead
  // of an exception.
  std::error_code error;
  const std::string directory = std::filesystem::current_path(error).string();
  clear_screen();
  write_textf(10, 10, "Could not read file %s%c%s", directory.c_str(), '/', file_name);
  write_textf(10, 11, "Create %s with a text editor.", file_name);
  write_text(10, 12, "One line only. Format:  10.0.0.35");
  write_textf(10, 14, "Without the file Tamrel will use %s", DEFAULT_IP);
  write_text(20, 16, "Press any key");
  refresh_wait_key();
  clear_screen();
}

// What the address entry takes, and all that is taken from an address
// file: 7 to 15 characters, four numbers below 256 between dots.
bool address_valid(const char* text) {
  const size_t length = std::strlen(text);
  if (length < 7 || length > 15) return false;
  int32_t numbers = 0;
  for (const char* c = text;; c++) {
    int32_t value = 0, digits = 0;
    // The limit is tested after each digit, so a long run of digits is refused before the value
    // can overflow.
    for (; *c >= '0' && *c <= '9'; c++, digits++)
      if ((value = value * 10 + (*c - '0')) > 255) return false;
    if (digits == 0) return false;
    if (++numbers == 4) return *c == 0;
    if (*c != '.') return false;
  }
}

// The leading run of digits and dots of what the file holds, cut before a
// fourth dot.
std::string address_in(const char* bytes) {
  std::string address;
  int32_t dots = 0;
  for (const char* c = bytes; (*c >= '0' && *c <= '9') || *c == '.'; c++) {
    if (*c == '.' && ++dots == 4) break;
    if (address.size() == NET_IP_BYTES - 1) break;
    address += *c;
  }
  return address;
}

// ---- the screen ------------------------------------------------------------

int32_t item_line(int32_t item) { return 4 + item; }

void show_send_line(int32_t item, const SendItem& send) {
  const int32_t line = item_line(item);
  char text[80];
  std::snprintf(text, sizeof text, "%2d: %s", item, send.text);
  write_text(1, line, text);
  const int32_t column = 1 + static_cast<int32_t>(std::strlen(text));
  // The three raw formats share send_raw, so the item's own bit is tested and not the whole key.
  if ((network_parms.*send.key & (1 << send.format)) == 0) {
    write_text(column, line, "OFF");
    return;
  }
  set_text_colour(14);
  // Each stream has a port of its own: the base port plus its format number.
  write_textf(column, line, "ON  (port=%d)", network_parms.port + send.format);
  set_text_colour(7);
}

// What the receive keys choose: the table's first match, the raw formats
// last.
const char* receive_description() {
  // The first pass looks at the formats outside receive_raw and the second at the raw ones. With
  // both receive_raw and receive_fft1 set, the result is therefore "(FFT1 transforms)".
  for (bool raw : {false, true})
    for (const ReceiveChoice& c : receive_choices)
      if ((c.key == &NetworkParms::receive_raw) == raw && network_parms.*c.key == c.value) return c.description;
  tmverr(42962);
  return "";
}

void show_receive_line() {
  const int32_t line = item_line(LAST_ITEM);
  const char* text = "12: RX input from network ";
  write_text(1, line, text);
  int32_t column = 1 + static_cast<int32_t>(std::strlen(text));
  if (!any_receive_key(network_parms)) {
    write_text(column, line, "OFF");
    return;
  }
  // "ON" needs both the network as RX input and a receive bit in the flag word. A format that is
  // chosen without them is shown after "--".
  if (ui.rx_ad_device_no == RXDEV_NETWORK && (ui.network_flag & NET_RECEIVE_MASK) != 0) {
    set_text_colour(14);
    write_text(column, line, "ON ");
    set_text_colour(7);
  } else {
    write_text(column, line, "-- ");
  }
  write_text(column + 3, line, receive_description());
}

void draw_network_screen(const std::string& message) {
  // The addresses are read before the screen is cleared, since a missing file brings up a page of
  // its own and waits for a key. Reading later would wipe out part of the drawn screen.
  read_ip_files(1);
  clear_screen();
  set_text_colour(15);
  write_text(1, 0, message.c_str());
  set_text_colour(7);
  write_text(3, 3, "CURRENT NETWORK SETTINGS ARE:");
  write_textf(1, item_line(1), "%2d:     Base port = %d  ", 1, network_parms.port);
  write_textf(1, item_line(2), "%2d:    SEND address = %s  ", 2, netsend_ip);
  write_textf(1, item_line(3), "%2d: RECEIVE address = %s  ", 3, netrec_ip);
  int32_t item = FIRST_SEND_ITEM;
  for (const SendItem& send : send_items) show_send_line(item++, send);
  show_receive_line();
  write_text(1, 17, "F1: Help");
  write_text(1, 19, "On exit from this routine network transmit will be OFF.");
  write_text(1, 20, "The screen shows what will become enabled when send");
  write_text(1, 21, "is enabled (with T on the main menu)");
  write_text(1, 22, "(Do not forget to save with W on the main menu)");
  write_text(1, ENTRY_LINE, "Enter a line number to change, 0 to exit =>");
}

bool help_key() { return tmv_inkey == KEY_F1 || tmv_inkey == '!'; }

// A number entry that the help keys do not end.
int32_t ask_number(int32_t column, int32_t line, int32_t width, int32_t min, int32_t max) {
  // A help key also ends input_integer, and its value is then no answer, so the question is put
  // again.
  for (;;) {
    const int32_t value = input_integer(column, line, width, min, max);
    if (kill_all_flag || !help_key()) return value;
  }
}

void ask_base_port() {
  clear_lines(ENTRY_LINE, ENTRY_LINE);
  write_textf(1, ENTRY_LINE, "Base port (%d to %d) =>", NET_BASE_PORT, NET_MAX_PORT);
  const int32_t port = ask_number(31, ENTRY_LINE, 5, NET_BASE_PORT, NET_MAX_PORT);
  // The port is rounded down to a multiple of ten: 64999 becomes 64990. When the program is
  // stopping, the old port stays.
  if (!kill_all_flag) network_parms.port = port / 10 * 10;
}

void ask_group(int32_t send) {
  clear_screen();
  int32_t line = 2;
  if (!send) write_text(1, 0, "New RECEIVE address (0 to 15) =>");
  const int32_t group = ask_ip_address(&line, send);
  // ask_ip_address can also return -1 when the program stops. Without this test that would be
  // stored as a choice of the address file.
  if (kill_all_flag) return;
  (send ? network_parms.send_group : network_parms.receive_group) = group;
}

void choose_receive_format() {
  clear_screen();
  write_text(5, 2, "Set receive format.");
  int32_t line = 4;
  for (const ReceiveChoice& c : receive_choices) write_text(5, line++, c.choice);
  write_text(5, line, "Z=None");
  for (;;) {
    const int32_t key = get_command_key();
    if (kill_all_flag) return;
    // All keys are cleared before the new one is set, so a choice made here leaves exactly one
    // receive key on. Z returns with none, and an unlisted key waits for another.
    clear_receive_keys();
    if (key == 'Z') return;
    for (const ReceiveChoice& c : receive_choices) {
      if (c.letter != key) continue;
      network_parms.*c.key = c.value;
      // A raw send excludes every receive format (the reader rejects the
      // pair), and one FFT1 stream excludes the other.
      network_parms.send_raw = 0;
      if (c.key == &NetworkParms::receive_fft1) network_parms.send_fft1 = 0;
      return;
    }
  }
}

void change_item(int32_t item) {
  if (item == 1) {
    ask_base_port();
  } else if (item == 2 || item == 3) {
    ask_group(item == 2);
  } else if (item < LAST_ITEM) {
    const SendItem& send = send_items[item - FIRST_SEND_ITEM];
    // The exclusive or toggles this format's bit alone, so 16, 18 and 24 bit raw can be switched
    // independently within send_raw.
    network_parms.*send.key ^= 1 << send.format;
  } else {
    choose_receive_format();
  }
}

// The message that keeps the screen up, or none when the settings may be
// left.
const char* network_settings_fault(int32_t entry_flags) {
  // Entering with a send bit means that transmit was asked for, so at least one stream must be on
  // before the screen may be left.
  if ((entry_flags & NET_SEND_MASK) != 0 && (ui.network_flag & NET_SEND_MASK) == 0)
    return "You have to enable at least one mode to start network transmit.";
  if (ui.rx_ad_device_no == RXDEV_NETWORK && (ui.network_flag & NET_RECEIVE_MASK) == 0)
    return "Select what format to use for input";
  return nullptr;
}

// Each pass draws, takes one item, settles conflicts and rebuilds ui.network_flag. entry_flags
// stays as it was on entry, because the rebuilt flag may have lost the bits that tell what was
// asked for.
void run_network_screen(int32_t entry_flags) {
  std::string message;
  while (!kill_all_flag) {
    draw_network_screen(message);
    const int32_t item = input_integer(44, ENTRY_LINE, 2, 0, LAST_ITEM);
    if (kill_all_flag) return;
    if (help_key()) {
      show_help(NETWORK_HELP);
      continue;
    }
    message.clear();
    if (item != 0) change_item(item);
    if (kill_all_flag) return;
    // After an item is changed, sending wins here. choose_receive_format has already cleared the
    // conflicting send keys, so a format just chosen there survives, while a raw stream just
    // switched on clears the receive keys.
    if (network_parms.send_fft1 != 0) network_parms.receive_fft1 = 0;
    if (network_parms.send_raw != 0) clear_receive_keys();
    update_network_flag(entry_flags);
    // The test comes before the exit, so a fault holds the screen even when 0 was entered, and
    // nothing is written yet.
    if (const char* fault = network_settings_fault(entry_flags)) {
      message = fault;
      continue;
    }
    // Network transmit is switched on from the main menu, and a receive
    // half comes only with a network input chosen before.
    if ((entry_flags & NET_RECEIVE_MASK) == 0) ui.network_flag &= NET_SEND_MASK;
    if ((entry_flags & NET_SEND_MASK) == 0) ui.network_flag &= NET_RECEIVE_MASK;
    if (item == 0) {
      write_par_network();
      return;
    }
  }
}

}  // namespace

// Returns 1 when the file was read and accepted. In every other case it returns 0 with the
// defaults in network_parms.
int32_t read_par_network() {
  network_parms = NETWORK_DEFAULTS;
  ParText text;
  if (load_par_text(NETWORK_FILE, text, 1078) != 0) return 0;
  int32_t values[NETWORK_KEY_COUNT];
  std::memcpy(values, &network_parms, sizeof values);
  if (scan_int_keys(text, NETWORK_KEY_COUNT, network_keys, values) != 0) return 0;
  // The values go to a local copy first, so a rejected file leaves none of its values behind.
  NetworkParms read;
  std::memcpy(&read, values, sizeof read);
  if (!network_parms_valid(read)) return 0;
  network_parms = read;
  return 1;
}

void read_ip_file(char* buffer, int32_t group, int32_t show_errors, const char* file_name) {
  if (group >= 0 && group < NET_GROUPS) {
    std::snprintf(buffer, NET_IP_BYTES, "239.255.0.%d", group);
    return;
  }
  // The default is in place before the file is tried, so the buffer holds a whole address however
  // the reading ends.
  std::snprintf(buffer, NET_IP_BYTES, "%s", DEFAULT_IP);
  FILE* file = std::fopen(file_name, "r");
  if (file == nullptr) file = std::fopen((std::string(file_name) + ".txt").c_str(), "r");
  if (file != nullptr) {
    // The extra zero byte ends the text even when the file fills all NET_IP_BYTES read.
    char bytes[NET_IP_BYTES + 1] = {};
    std::fread(bytes, 1, NET_IP_BYTES, file);
    std::fclose(file);
    // Only a whole address: a longer run of digits would turn into the
    // broadcast address.
    const std::string address = address_in(bytes);
    if (address_valid(address.c_str())) {
      std::snprintf(buffer, NET_IP_BYTES, "%s", address.c_str());
      return;
    }
  }
  if (show_errors) show_ip_file_error(file_name);
}

void read_ip_files(int32_t show_errors) {
  read_ip_file(netsend_ip, network_parms.send_group, show_errors, SEND_IP_FILE);
  read_ip_file(netrec_ip, network_parms.receive_group, show_errors, RECEIVE_IP_FILE);
}

// Replaces the whole flag word from the keys. Send bits come in only if entry_flags had one, so
// switched-off transmit stays off whatever the keys hold.
void update_network_flag(int32_t entry_flags) {
  int32_t send = 0;
  if ((entry_flags & NET_SEND_MASK) != 0)
    for (const SendItem& s : send_items) send |= network_parms.*s.key & (1 << s.format);
  // The receive half belongs to a network input only.
  int32_t receive = 0;
  if (ui.rx_ad_device_no == RXDEV_NETWORK)
    for (const ReceiveChoice& c : receive_choices) receive |= network_parms.*c.key & c.value;
  ui.network_flag = send | receive;
}

// Returns the group from 0 to 15, or -1 once the typed address is in its file, where read_ip_file
// looks for it. *line is moved down past the text written.
int32_t ask_ip_address(int32_t* line, int32_t send) {
  const char* direction = send ? "SEND" : "RECEIVE";
  if (!send) {
    write_text(10, *line, "The receive address is not used if you send to this computer (unicast)");
    *line += 2;
  }
  write_textf(10, *line, "Default multicast %s address range is", direction);
  write_textf(53, *line, "%s to", DEFAULT_IP);
  write_text(69, *line, LAST_GROUP_IP);
  *line += 2;
  write_text(10, (*line)++, "Enter 0 to 15 to select an IP address within the default range");
  int32_t column = 74;
  if (send) {
    write_text(10, *line, "Or enter -1 to specify a different IP address (p.e. 127.0.0.1):");
  } else {
    write_text(10, (*line)++, "Or enter -1 to specify a different multicast IP address in the");
    write_text(10, *line, "range 224.0.0.1 to 239.255.255.255:");
    // The last line of the receive prompt is shorter: 35 characters from column 10 end at column
    // 44, so the entry goes to 46. The send prompt has 63 characters, which gives 74.
    column = 46;
  }
  const int32_t group = ask_number(column, *line, 2, -1, NET_GROUPS - 1);
  *line += 2;
  if (kill_all_flag || group != -1) return group;
  char address[80];
  for (;;) {
    write_text(10, *line, "Specify different IP address:                    ");
    input_text(40, *line, address);
    if (kill_all_flag) return -1;
    if (address_valid(address)) break;
    write_text(10, *line + 1, "IP address format-error: Try again ");
  }
  FILE* file = std::fopen(send ? SEND_IP_FILE : RECEIVE_IP_FILE, "w");
  const size_t length = std::strlen(address);
  bool written = file != nullptr && std::fwrite(address, 1, length, file) == length;
  // fclose comes first in the expression, so the file is closed even after a short write. Its own
  // result counts too, since buffered bytes may fail only then.
  if (file != nullptr) written = std::fclose(file) == 0 && written;
  if (!written) tmverr(125532);
  return -1;
}

void setup_network(int interactive) {
  if (ui.network_flag == 0) return;
  // With ExtIO in use the receive half is dropped, and the network can only be sent to.
  if (ui.use_extio != 0) ui.network_flag &= NET_SEND_MASK;
  const int32_t entry_flags = ui.network_flag;
  const bool read = read_par_network() != 0;
  if (!interactive) {
    if (read) {
      update_network_flag(entry_flags);
      // The saved keys name no receive format, so a network input would have nothing to read and
      // is disabled.
      if (ui.rx_ad_device_no == RXDEV_NETWORK && (ui.network_flag & NET_RECEIVE_MASK) == 0)
        ui.rx_ad_device_no = RXDEV_DISABLED;
      return;
    }
    // Without a usable file a network input is switched off along with the network. If the network
    // was only to be sent to, the screen below opens even though the call is not interactive.
    if (ui.rx_ad_device_no == RXDEV_NETWORK) {
      ui.rx_ad_device_no = RXDEV_DISABLED;
      ui.network_flag = 0;
      return;
    }
  }
  // Without a usable file the screen makes one.
  run_network_screen(entry_flags);
}
