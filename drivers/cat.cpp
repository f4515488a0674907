// The CAT link to the transceiver: opening, polling and following its VFO.
#include "drivers/cat.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "drivers/ports.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "graphs/freq_control.h"
#include "graphs/screen_thread.h"

// ug_par.transceiver_number is an index into this table, so inserting a row before others changes
// which transceiver a number selects.
const CatTransceiver cat_transceivers[] = {
    {"K3", 38400, 0, 1.8e6, 54e6, 1, 0},
    {"END LIST   ", 0, 0, 0, 0, 0, 0},
};

std::atomic<int32_t> cat_port_open;
char cat_answer[50];
int32_t cat_rx_last_digits;
UgParRecord ug_par{0, 0, 1, 0, {}, {}};
UgState ug;

namespace {

// Guards ug.status only; the other fields of ug are accessed without it.
std::mutex ug_status_lock;

constexpr char K3_POLL[] = "FI;BW;CW;RG;GT;FA;MD;";
// Equal to the size of cat_answer, so a full answer leaves no room for a terminator and must not
// be handled as a C string.
constexpr int32_t ANSWER_BYTES = 50;
// The upper edge of each band, MHz.
constexpr double band_edges_mhz[UG_BAND_COUNT] = {2.5, 5, 9, 12, 16, 19, 23, 26, 40, 100, 300, 1e30};

const CatTransceiver& transceiver() { return cat_transceivers[ug_par.transceiver_number]; }

// The poll is sent to these names (12 bytes compared, terminator included).
bool answers_poll(const char* name) {
  static const char* const names[] = {"K3", "TS-850     ", "TS-2000    "};
  for (const char* n : names) {
    // The zeroed arrays make the bytes after a short name equal, so all 12 can be compared.
    // Trailing spaces count: "TS-850" without them does not match.
    char a[12] = {}, b[12] = {};
    std::strncpy(a, name, 11);
    std::strncpy(b, n, 11);
    if (std::memcmp(a, b, 12) == 0) return true;
  }
  return false;
}

// Stops the polling and arms the Q key, which reopens the port only while restart_requested is
// set.
void link_failed(const char* what) {
  set_ug_status(12, "Press Q to restart", what, "CHECK COM PORT");
  draw_ug_texts();
  ug.polling = 0;
  ug.restart_requested = 1;
}

}  // namespace

void set_ug_status(int32_t colour, const char* line1, const char* line2, const char* line3) {
  const char* lines[3] = {line1, line2, line3};
  const std::lock_guard<std::mutex> hold(ug_status_lock);
  for (int32_t i = 0; i < 3; i++) std::snprintf(ug.status.lines[i], sizeof ug.status.lines[i], "%s", lines[i]);
  ug.status.colour = colour;
}

// Returns a copy made under the lock, so the caller can draw three lines that belong together
// without holding it.
UgStatus copy_ug_status() {
  const std::lock_guard<std::mutex> hold(ug_status_lock);
  return ug.status;
}

void show_cat_open_error(int32_t code) {
  char reason[64];
  switch (code) {
    case SERPORT_OPEN_FAILED: std::snprintf(reason, sizeof reason, "OPEN FAILED (%i)", code); break;
    case SERPORT_GET_FAILED: std::snprintf(reason, sizeof reason, "GET OPTIONS FAILED (%i)", code); break;
    case SERPORT_SET_FAILED: std::snprintf(reason, sizeof reason, "SET OPTIONS FAILED (%i)", code); break;
    case SERPORT_BAD_NUMBER: std::snprintf(reason, sizeof reason, "ILLEGAL PORT NUMBER (%i)", code); break;
    case SERPORT_BAD_BAUD: std::snprintf(reason, sizeof reason, "ILLEGAL BAUDRATE (%i)", code); break;
    default: std::snprintf(reason, sizeof reason, "UNKNOWN ERR CODE (%i)", code); break;
  }
  set_ug_status(12, "SERIAL PORT  ERROR :", reason, "Check COM Port");
  ug.polling = 0;
}

int open_cat_port() {
  const CatTransceiver& t = transceiver();
  // The result is kept in ug because cat_key_q reports it after a failed open.
  ug.open_result = open_serport(static_cast<unsigned>(ug_par.serport_number), t.baud, t.two_stop_bits, t.line_mode);
  cat_port_open = ug.open_result == 0 ? 1 : 0;
  return ug.open_result;
}

int close_cat_port() {
  close_serport();
  cat_port_open = 0;
  return 0;
}

void cat_mode_start() { init_ug_window(); }

void cat_poll_trx() {
  if (!ug.polling || !answers_poll(transceiver().name)) return;
  if (write_serport(K3_POLL, static_cast<int>(std::strlen(K3_POLL))) != 0) link_failed("K3 WRITE FAILED:");
}

void cat_read_trx() {
  if (!ug.polling) return;
  // An answer shorter than the full 50 bytes counts as a broken link.
  if (read_serport(cat_answer, ANSWER_BYTES) != ANSWER_BYTES) link_failed("K3 READ FAILED:");
}

void cat_follow_trx_frequency(double mhz) {
  // The transceiver's frequency is stored negated, so 14.2 MHz becomes -14.2. An unchanged value
  // returns early and avoids recomputing and redrawing at each poll.
  if (!cat_port_open || converter_frequency_mhz == -mhz) return;
  converter_frequency_mhz = -mhz;
  compute_fg_hardware_frequency();
  screen_request[SCREQ_FG_UPDATE]++;
  screen_request[SCREQ_WG_FREQ_SCALE]++;
}

void cat_key_q() {
  if (ug.restart_requested) {
    ug.restart_requested = 0;
    // After a failed transfer the port is still open, so it is closed before the new attempt.
    close_cat_port();
    if (open_cat_port() != 0) {
      show_cat_open_error(ug.open_result);
    } else {
      set_ug_status(15, "SERIAL PORT OPEN OK", "    ", "    ");
      ug.polling = 1;
    }
  }
  draw_ug_texts();
}

void cat_key_u() {}

// Finds the first band whose upper edge is not below the centre frequency: 14.2 MHz passes 5, 9
// and 12, stops at 16 and gives band 4. An edge belongs to the lower band, so exactly 5 MHz is
// band 1.
void select_cat_band() {
  const double f = fg_par.center_freq;
  int32_t band = 0;
  if (f > 2.5) {
    band = UG_BAND_COUNT - 1;
    for (int32_t i = 1; i < UG_BAND_COUNT; i++)
      if (band_edges_mhz[i] >= f) {
        band = i;
        break;
      }
  }
  ug.band = band;
  // The band is kept up to date with the window closed too; only the message needs the window.
  if (!ug.window_open) return;
  set_ug_status(14, "PRESS Q-KEY TO SET TRX FREQ.", "", "");
  draw_ug_texts();
}
