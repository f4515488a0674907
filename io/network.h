// Network data streams and the socket table.
#pragma once

#include <cstdint>

// Each stream's port offset from the base port.
enum NetFormat : int32_t {
  RAW16 = 0,
  RAW18 = 1,
  RAW24 = 2,
  FFT1 = 3,
  TIMF2 = 4,
  FFT2 = 5,
  BASEBAND16 = 6,
  BASEBAND24 = 7,
};


// The network settings of par_network, in the file's key order; each value
// is the stream's bit in `ui.network_flag`.
struct NetworkParms {
  int32_t send_group;
  int32_t receive_group;
  int32_t port;
  int32_t send_raw;
  int32_t send_fft1;
  int32_t send_fft2;
  int32_t send_timf2;
  int32_t send_baseb16;
  int32_t send_baseb24;
  int32_t receive_raw;
  int32_t receive_fft1;
  int32_t receive_baseb16;
  int32_t receive_baseb24;
  int32_t receive_timf2;
  int32_t check;
};
static_assert(sizeof(NetworkParms) == 15 * 4);
// The raw send bits; the receive values of the formats besides
// NET_RECEIVE_FFT1 and NET_RECEIVE_TIMF2.
constexpr int32_t NET_SEND_RAW_BITS = 7;
constexpr int32_t NET_RECEIVE_RAW16 = 0x10000;
constexpr int32_t NET_RECEIVE_RAW18 = 0x20000;
constexpr int32_t NET_RECEIVE_RAW24 = 0x40000;
constexpr int32_t NET_RECEIVE_BASEB16 = 0x100000;
constexpr int32_t NET_RECEIVE_BASEB24 = 0x200000;
constexpr int32_t NETWORK_CHECK_VALUE = 2231122;
constexpr int32_t NET_BASE_PORT = 50000;
extern NetworkParms network_parms;

// The addresses in use, dotted.
constexpr int32_t NET_IP_BYTES = 20;
extern char netsend_ip[NET_IP_BYTES];
extern char netrec_ip[NET_IP_BYTES];

// 1 when par_network was read and valid, else 0 with the defaults set.
int32_t read_par_network();
// One address buffer from the group or the address file.
void read_ip_file(char* buffer, int32_t group, int32_t show_errors, const char* file_name);
void read_ip_files(int32_t show_errors);
// `ui.network_flag` from `network_parms`; with no send bit in `entry_flags`
// only the receive half is set.
void update_network_flag(int32_t entry_flags);
// Asks for a group 0 to 15 (returned) or an address of its own, written to
// the address file (-1 returned). `send` 1 for the send address.
int32_t ask_ip_address(int32_t* line, int32_t send);

// Closes every open socket when any network stream is enabled.
void close_network();

// 0 reads and checks par_network, keeping in `ui.network_flag` only the
// streams it enables; 1 runs the network set-up screen first.
void setup_network(int interactive);

// The network start of a receive mode with any stream enabled: opens the
// sockets and, for a receive format, sizes and allocates the receive chain.
void init_network();

// The socket table: 0..7 the send sockets of the streams, 8 the data
// receive socket, 9 the control client, 10 the control listener, then the
// accepted control connections; {-1, 0} is a free entry.
struct NetSocket {
  int32_t socket;
  int32_t in_use;
};
constexpr int32_t NET_SOCKET_COUNT = 27;
constexpr int32_t NET_RECEIVE_SOCKET = 8;
extern NetSocket net_sockets[NET_SOCKET_COUNT];

// One datagram of a data stream: the header, then the payload. Every field
// is little-endian.
constexpr int32_t NET_PACKET_BYTES = 1416;
constexpr int32_t NET_HEADER_BYTES = 24;
constexpr int32_t NET_PAYLOAD_BYTES = 1392;
struct NetPacketHeader {
  double centre_mhz;
  int32_t time_ms;
  float aux_value;
  int32_t block_offset;
  uint16_t packet_no;
  uint8_t aux_byte;
  int8_t direction;
};
static_assert(sizeof(NetPacketHeader) == NET_HEADER_BYTES);
struct NetPacket {
  NetPacketHeader header;
  uint8_t payload[NET_PAYLOAD_BYTES];
};
static_assert(sizeof(NetPacket) == NET_PACKET_BYTES);

// What the sender keeps per stream: the packet being filled, its fill
// position, the packet counter, the offset of the next packet and where the
// packets go (address in network order, port).
struct NetStream {
  NetPacket packet;
  int32_t fill;
  uint16_t count;
  int32_t next_offset;
  uint32_t address;
  uint16_t port;
};
extern NetStream net_streams[8];
// The socket-table slot of a stream's send socket.
int32_t net_send_slot(int32_t format);
// The sender's counters, fill positions and offsets back to 0.
void reset_net_streams();

// The control channel's requests: code and value, both int32.
struct NetRequest {
  int32_t code;
  int32_t value;
};
static_assert(sizeof(NetRequest) == 8);
enum NetMessage : int32_t {
  NETMSG_REMOVE_FREQ = 41567,
  NETMSG_SET_FREQ = 41651,
  NETMSG_FREQ_LIST = 41652,
  NETMSG_GET_FILTER_CORR = 41653,
  NETMSG_GET_IQ_CORR = 41654,
  NETMSG_GET_PROC_INFO = 41655,
  NETMSG_GET_RAW_INFO = 41656,
  NETMSG_GET_BASEB16_INFO = 41658,
  NETMSG_GET_BASEB24_INFO = 41659,
  NETMSG_SET_SERVER_FREQ = 41660,
  NETMSG_GET_TIMF2_INFO = 41661,
};
// The sender's sampling parameters as the control channel reports them.
struct NetModeInfo {
  int32_t rate;
  int32_t ad_channels;
  int32_t rf_channels;
  int32_t input_mode;
  int32_t block_bytes;
  int32_t fft1_size;
  int32_t fft1_n;
  int32_t fft1_window;
};
static_assert(sizeof(NetModeInfo) == 32);

// The first of the ten ports the control listener tries; a receiver
// connects to it. Tests that run side by side set ports of their own.
extern int32_t net_control_port;
constexpr int32_t NET_CONTROL_PORT = 49812;
constexpr int32_t NET_CONTROL_PORTS = 10;
constexpr int32_t NET_CLIENT_SOCKET = 9;
constexpr int32_t NET_LISTEN_SOCKET = 10;
constexpr int32_t NET_MAX_CLIENTS = 16;
