// The control-item messages of the SDR-14, SDR-IQ, SDR-IP, Afedri-NET and
// CloudIQ: one builder per message (fixed-width, little-endian), the USB
// transport through the FTDI library, the network transport over the
// unit's TCP connection, and the reception of the UDP sample stream that
// the three network receivers share.
#pragma once

#include <atomic>
#include <cstdint>

#include "drivers/sdr_input_common.h"
#include "io/rate_measure.h"

enum ControlItemType : int32_t {
  CIT_SET = 0,
  CIT_REQUEST = 1,
  CIT_DATA_ACK = 3,
  CIT_DATA = 4,
  CIT_AD6620 = 5,
  CIT_EXTENDED = 7,
};

enum ControlItemCode : int32_t {
  CI_TARGET_NAME = 0x0001,
  CI_SERIAL_NUMBER = 0x0002,
  CI_INTERFACE_VERSION = 0x0003,
  CI_FIRMWARE_VERSION = 0x0004,
  CI_FIRMWARE_VERSION_1 = 0x0104,
  CI_HARDWARE_VERSION = 0x0204,
  CI_PRODUCT_ID = 0x0009,
  CI_RECEIVER_STATE = 0x0018,
  CI_FREQUENCY = 0x0020,
  CI_RF_GAIN = 0x0038,
  CI_RF_FILTER = 0x0044,
  CI_AD_MODES = 0x008A,
  CI_DUAL_UNIT = 0x00B4,
  CI_SAMPLE_RATE = 0x00B8,
  CI_UDP_PACKET_SIZE = 0x00C4,
};

enum AfedriExtCommand : int32_t {
  AFX_CHANNEL_MODE = 0x30,
  AFX_MAX_RATE = 0x3F,
  AFX_ADC_CLOCK = 0x55,
};

// The receiver-state byte 5.
constexpr int32_t CI_STATE_STOP = 1;
constexpr int32_t CI_STATE_RUN = 2;

// The builders write the bytes of their message at `m` and return its
// length; bytes a message does not define are left as they were.
int32_t build_request(uint8_t* m, int32_t item);
int32_t build_request_with_parameter(uint8_t* m, int32_t item, int32_t parameter);
// USB form: byte 4 0x81 (0x80 for an SDR-14 on direct input).
int32_t build_usb_receiver_state(uint8_t* m, int32_t input, int32_t state);
// Network form: `format` 0x00 16-bit, 0x80 24-bit, plus 3 for two units.
int32_t build_net_receiver_state(uint8_t* m, int32_t state, int32_t format);
int32_t build_frequency(uint8_t* m, int32_t channel, uint32_t value, int32_t last);
int32_t build_rf_gain(uint8_t* m, int32_t first, int32_t second);
int32_t build_rf_filter(uint8_t* m, int32_t filter);
int32_t build_ad_modes(uint8_t* m, int32_t modes);
int32_t build_dual_unit(uint8_t* m);
int32_t build_sample_rate(uint8_t* m, uint32_t rate);
int32_t build_udp_packet_size(uint8_t* m, int32_t small);
// An AD6620 register write; only the first `data_bytes` of the value's
// four bytes are written.
int32_t build_ad6620_write(uint8_t* m, int32_t reg, uint32_t value, int32_t data_bytes);
int32_t build_data_ack(uint8_t* m);
int32_t build_afedri_ext(uint8_t* m, int32_t command, int32_t parameter);

uint16_t get_u16(const uint8_t* p);

// --- USB -------------------------------------------------------------------

// The FT_ calls of the FTDI library as the drivers use them.
using FtHandle = void*;
using FtStatus = uint32_t;
struct Ftd2xxEntries {
  FtStatus (*FT_OpenEx)(void* arg, uint32_t flags, FtHandle* handle);
  FtStatus (*FT_Read)(FtHandle handle, void* buffer, uint32_t length, uint32_t* read);
  FtStatus (*FT_Write)(FtHandle handle, void* buffer, uint32_t length, uint32_t* written);
  FtStatus (*FT_Close)(FtHandle handle);
  FtStatus (*FT_SetTimeouts)(FtHandle handle, uint32_t read_ms, uint32_t write_ms);
  FtStatus (*FT_SetResetPipeRetryCount)(FtHandle handle, uint32_t count);
  FtStatus (*FT_ResetDevice)(FtHandle handle);
  FtStatus (*FT_GetQueueStatus)(FtHandle handle, uint32_t* queued);
};
constexpr uint32_t FT_OPEN_BY_DESCRIPTION = 2;
extern Ftd2xxEntries ftd2xx;
// The open device, null while none.
extern std::atomic<FtHandle> sdr14_device;

// All bytes out in at most 25 calls; a failure ends the attempt silently.
void sdr14_write(const void* data, int32_t length);
// The length, or -1 when a read failed or everything stops.
int32_t sdr14_read(void* buffer, int32_t length);
// One message: its item code with the parameters copied to `out` (at
// most 69 of them), a negative number after a data block was read and
// dropped, 0 when a read failed.
int32_t read_sdr14_reply(uint8_t* out);
// The driver's message buffer, sent with the length of its header.
extern uint8_t sdr14_message[10];
void write_ad6620_register();

// Calls into the library, which may be freed only once none is in
// flight; the close marks it for freeing and the last call out frees it.
// `free_library` is run with the lock held.
void begin_sdr14_library_call();
void end_sdr14_library_call();
// Closes the device (a read blocked in the library then fails) and frees
// the library now or after the call in flight.
void close_sdr14_device(void (*free_library)());

// --- Network ---------------------------------------------------------------

// The answer buffer of every control message.
constexpr int32_t CONTROL_ANSWER_BYTES = 80;
// How long an answer is waited for, and the longest wait of the UDP
// stream before it looks at its command again, in milliseconds.
constexpr int32_t CONTROL_ANSWER_WAIT_MS = 1000;
constexpr int32_t UDP_WAIT_SLICE_MS = 100;

// The message to every unit in turn, 100 ms, then one answer of each read
// (at most 80 bytes, waited for at most a second) into `answers[u]`
// (cleared first), or into a scratch buffer when null. Send errors are
// fatal errors.
void exchange_control_item(const int32_t* sockets, int32_t units, const uint8_t* message, int32_t length,
                           uint8_t (*answers)[CONTROL_ANSWER_BYTES] = nullptr);
// The message to every unit, no answer read.
void send_control_item(const int32_t* sockets, int32_t units, const uint8_t* message, int32_t length);

// Connects a TCP socket to a.b.c.d:port: tries until it succeeds, a key
// is pressed (for an input `thread`: until it is told to stop) or
// everything stops, showing "Trying to connect" after the second attempt.
// False with the socket -1 when it gave up.
bool connect_control_unit(const int32_t address[4], int32_t port, int32_t& socket, int32_t thread = -1);
void close_control_socket(int32_t& socket);

// The identification requests and their lines from `*line` on; with
// `product_answer` the product id's answer goes there instead of its line.
void identify_control_unit(int32_t socket, int32_t* line, uint8_t* product_answer = nullptr);
// "a.b.c.d": 7 to 15 digits and dots, four numbers 0-255.
bool parse_ip_address(const char* text, int32_t address[4]);

// --- The UDP sample stream --------------------------------------------------

struct UdpKind {
  uint16_t header;
  int32_t datagram_bytes;
  int32_t sample_bytes;
  bool bits24;
};
// By "UDP size" plus 2 for 24-bit data.
extern const UdpKind udp_kinds[4];
constexpr int32_t UDP_DATAGRAM_MAX = 1444;

// What a datagram numbered `s` does to the expected number: `drop` it, or
// use it after `zero_fill` lost datagrams' worth of zeros. Numbers are
// compared modulo 2^16. `zero_skip`: the sequence skips 0 at its wrap.
struct SequenceStep {
  bool drop;
  int32_t zero_fill;
};
SequenceStep next_sequence_step(uint16_t& expected, uint16_t s, bool zero_skip);

// 24-bit samples to 32-bit words, the value times 256.
void widen_24_to_32(const uint8_t* from, int32_t samples, uint8_t* to);

struct UdpUnit {
  int32_t socket = -1;
  uint16_t expected = 0;
  uint8_t buffer[UDP_DATAGRAM_MAX];
};

struct UdpStream {
  const UdpKind* kind = nullptr;
  int32_t units = 0;
  UdpUnit unit[2];
  int32_t w = 0;  // write position in timf1
  bool zero_skip = false;
  int32_t thread = 0;
  RateMeasure rate;
};

// Binds one socket per unit to its port (option failures give
// `option_error`); false after a fatal error. `kind_index` outside 0-3 is
// fatal error 46295.
bool open_udp_stream(UdpStream& stream, int32_t kind_index, const int32_t* ports, int32_t units,
                     int32_t option_error, bool zero_skip, int32_t thread);
// One accepted datagram (one of each unit) into timf1 and the hand-over
// of whole blocks; false when the thread is told to stop or everything
// stops.
bool receive_udp_stream(UdpStream& stream);
void close_udp_stream(UdpStream& stream);

// --- The network units' set-up and input threads -----------------------------

// The header and choices of an address menu; "%d" fields take the address
// and the port.
struct AddressMenuTexts {
  const char* title;        // colour 13; null for none
  const char* address_line;  // "IP address = %d.%d.%d.%d"
  const char* port_line;     // "Port = %d"
  const char* notes[3];      // null-ended
  const char* choices[4];    // A, B, C, X
  const char* ask_address;   // "Specify new IP address:"
};
// Shows the header (title, address, port) from line 1; the next line.
int32_t show_address_header(const AddressMenuTexts& t, const int32_t address[4], int32_t port);
// The menu until C connected (true, `socket` open) or X or the stop of
// everything (false).
bool run_address_menu(const AddressMenuTexts& t, int32_t address[4], int32_t& port, int32_t& socket);

// An input thread's connection: tries until it is up, showing "Waiting
// %.2f" (seconds since `start`); false when the thread is told to stop or
// everything stops.
bool connect_for_input(const int32_t address[4], int32_t port, int32_t& socket, double start, int32_t thread);

// The UDP stream while the thread runs, gain and frequency followed
// through thread Sys.
struct SysFollowing {
  SysFollowedCounter gain;
  SysFollowedCounter freq;
};
void start_following_through_sys(SysFollowing& follow, int32_t gain_code, int32_t freq_code);
void stream_following_through_sys(UdpStream& stream, SysFollowing& follow);

// Writes the keys and their values and the trailer; false when the file
// cannot be made.
bool write_int_par_file(const char* path, int32_t count, const char* const keys[], const int32_t values[]);
