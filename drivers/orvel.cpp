// The Orvel converter units: band tables, the unit word queue, the bit-serial
// transfer that thread Hwar steps, the set-up screen and the port test.
#include "drivers/orvel.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "drivers/hardware.h"
#include "drivers/library_loaders.h"
#include "drivers/ports.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "graphs/wg_mouse.h"
#include "io/sound_setup.h"
#include "tx/tx_buffers.h"

namespace {
// Control register bits; PTT high is receive.
constexpr int32_t CONTROL_CLOCK = 1;
constexpr int32_t CONTROL_PTT = 2;
// Named after the line's level, not the bit's: setting the bit pulls data low. The clock bit works
// the same way, as the test screen shows.
constexpr int32_t CONTROL_DATA_LOW = 8;
}  // namespace

int32_t orvel_par[ORVEL_PAR_COUNT];
// While this is 0, or the port address is 0, the frequency and gain setters return without queuing
// anything.
int32_t orvel_port_ready;
// 0 idle, 1 start the top queue entry, 2 flip the clock, 3 wait for the unit's answer, 4 put the
// unit number out again, 5 take it off and pop the entry. Stored under critical section 0.
std::atomic<int32_t> orvel_state;
// Sum of the crystal corrections in the current receive path, rebuilt from 0 at each tuning.
int32_t orvel_rx_correction_hz;
int32_t orvel_status_port;
int32_t orvel_control_port;
// Receive until the transmitter keys: the words keep this PTT state, and a
// receive mode never writes it.
int32_t orvel_control_shadow = CONTROL_PTT;
int32_t orvel_read_mask;
int32_t orvel_read_invert;
// Stays -1 until the first tuning has picked a row; set_orvel_gain does nothing before that.
int32_t orvel_rx_band = -1;
// A row that differs from this one makes the tuning set the gain too. init_orvel_units puts back
// -1, so the next tuning does so again.
int32_t orvel_last_rx_band = -1;
// The last word queued for each unit, -1 for none. It filters out repeats, and the transfer takes
// its word from here, so a unit that is waiting gets the newest value.
int32_t orvel_unit_value[ORVEL_UNIT_COUNT];
int32_t orvel_unit_bits[ORVEL_UNIT_COUNT];
// A stack of unit numbers, not of words; orvel_queue_top is the index of the entry sent next, -1
// when empty.
uint8_t orvel_queue[ORVEL_QUEUE_SIZE];
int32_t orvel_queue_top = -1;

// Edges must rise from row to row, as band_row takes the first that fits. The spans also have to
// suit the crystals: the last row has steps 0 to 79, and 79 uses the last crystal of all three
// units. Row 0 has step 0 and stands for no band.
const OrvelBandRow orvel_rx_bands[ORVEL_BAND_COUNT] = {
    {0, 0, 0, 1, 0},
    {0.025, 1.675, 2.15, -1, 5},
    {0.025, 2.5, 2.5, 1, 1},
    {0.025, 3.475, 3.95, -1, 6},
    {0.025, 6.975, 7.45, -1, 7},
    {0.025, 9.975, 10.45, -1, 8},
    {0.025, 10.675, 10.75, -1, 2},
    {0.025, 13.975, 14.45, -1, 9},
    {0.025, 69.975, 70.45, -1, 3},
    {0.025, 143.975, 145.95, -1, 4},
};
// The same table under another name, so a change to a row moves both chains.
const OrvelBandRow (&orvel_tx_bands)[ORVEL_BAND_COUNT] = orvel_rx_bands;

// The order is that of orvel_par, and the PAR_ constants below index into it; a key put in between
// shifts them.
const char* const orvel_par_keys[ORVEL_PAR_COUNT] = {
    "Parport",  "Parport pin", "Libusb version", "ORVR1",    "ORVR2[0]", "ORVR2[1]", "ORVR2[2]",
    "ORVR2[3]", "ORVR3[0]",    "ORVR3[1]",       "ORVR3[2]", "ORVR3[3]", "ORVR3[4]", "ORVR4[0]",
    "ORVR4[1]", "ORVR4[2]",    "ORVR4[3]",       "OrvR5[0]", "OrvR5[1]", "OrvR5[2]", "OrvR5[3]",
    "OrvR5[4]", "ORVT1",       "ORVT2[0]",       "ORVT2[1]", "ORVT2[2]", "ORVT2[3]", "ORVT3[0]",
    "ORVT3[1]", "ORVT3[2]",    "ORVT3[3]",       "ORVT3[4]", "ORVT4[0]", "ORVT4[1]", "ORVT4[2]",
    "ORVT4[3]", "OrvT5[0]",    "OrvT5[1]",       "OrvT5[2]", "OrvT5[3]", "OrvT5[4]"};

namespace {

// Positions of the receive corrections in orvel_par.
constexpr int32_t PAR_ORVR1 = 3;
// The blocks follow one another: 4 values from 4, 5 from 8, 4 from 13 and 5 from 17.
constexpr int32_t PAR_ORVR2 = 4;
constexpr int32_t PAR_ORVR3 = 8;
constexpr int32_t PAR_ORVR4 = 13;
constexpr int32_t PAR_ORVR5 = 17;
// Checked once before a whole chain is queued, and a chain adds up to three words, so
// ORVEL_QUEUE_SIZE has to be larger than this by a margin.
constexpr int32_t QUEUE_LIMIT = 128;
// Steps with the wrong answer that are allowed for a bit before the transfer is marked as failed.
constexpr int32_t ECHO_POLLS = 4;

// The transmit chain's crystal corrections, Hz.
constexpr int32_t tx_corr_144[4] = {2200, 1300, 1300, 700};
constexpr int32_t tx_corr_70[5] = {250, 700, 700, 500, 600};
constexpr int32_t tx_corr_10_7[4] = {25, -70, -45, -30};

// Null until init_orvel_units has run, which is why orvel_unit_name has a fallback.
const char* unit_names[ORVEL_UNIT_COUNT];

// The word under way, kept between calls of the state machine. `word` is shifted right as bits are
// done, so its lowest bit is the one on the line; `error` is held back until the word is finished.
struct Transfer {
  int32_t unit;
  int32_t word;
  int32_t bits_left;
  int32_t polls;
  bool error;
};
Transfer transfer;
// Cleared by a setter before it queues and read before it unlocks; the state machine is started
// only if a word really changed.
bool queued_any;
double tx_correction_hz;

int32_t data_port() { return orvel_par[ORVEL_PARPORT]; }

// The caller holds critical section 0, which the queue, the unit values and
// the state share with thread Hwar.
void queue_word(int32_t unit, int32_t value, int32_t bits) {
  // A unit that already has the value is left out, so a small tuning step sends just the words
  // that differ.
  if (orvel_unit_value[unit] == value) return;
  orvel_unit_value[unit] = value;
  orvel_unit_bits[unit] = bits;
  orvel_queue[++orvel_queue_top] = static_cast<uint8_t>(unit);
  queued_any = true;
}

// One step of a unit with one crystal per word bit: `per` LO steps per
// crystal; the remainder goes to the next unit.
int32_t queue_step(int32_t unit, int32_t bits, int32_t n, int32_t per, int32_t correction, int32_t& sum) {
  const int32_t k = n / per;
  // Crystal 0 is the highest bit. For ORVR3 with n = 19 and 4 steps per crystal, k is 4, the word
  // is 16 >> 4 = 1 and 3 steps are left for the next unit.
  queue_word(unit, (1 << (bits - 1)) >> k, bits);
  // Added even when the word was not queued, since the caller started the sum from 0 and needs the
  // whole path.
  sum += correction;
  return n % per;
}

// Expects a single set bit: 16 gives 4 and 1 gives 0.
int32_t log2_of(int32_t one_hot) {
  int32_t k = 0;
  while (one_hot > 1) {
    one_hot >>= 1;
    k++;
  }
  return k;
}

// The band row of a frequency: the first row whose edge (plus `margin`) is
// not below it, stepped down into the row below when it lies closer to it.
int32_t band_row(double f, double margin, bool (*closer_below)(double f, int32_t row)) {
  // Zero and negative frequencies get row 0, which queues nothing. Above the last edge the last
  // row is used. On receive, 2.9 MHz first finds the 3.475 MHz row, but lies under the midpoint
  // 2.9875 and drops to the 2.5 MHz row, while 3.0 MHz stays.
  if (f <= 0) return 0;
  int32_t i = 1;
  while (i < ORVEL_BAND_COUNT - 1 && orvel_rx_bands[i].upper_edge < f + margin) i++;
  if (i > 0 && closer_below(f, i)) i--;
  return i;
}

float midpoint_below(int32_t i) {
  return static_cast<float>((orvel_rx_bands[i].first_lo + orvel_rx_bands[i - 1].upper_edge) * 0.5);
}

bool rx_closer_below(double f, int32_t i) { return orvel_rx_bands[i].first_lo > f && midpoint_below(i) > f; }
// A frequency less than 38 kHz under the first LO stays in the row, as that is the largest offset
// set_orvel_tx_frequency uses.
bool tx_closer_below(double f, int32_t i) {
  return f + 0.038 < orvel_rx_bands[i].first_lo && f < midpoint_below(i);
}

// False after the fatal error of a queue that does not drain. Thread Hwar
// pops while we look.
bool queue_has_room(int32_t error) {
  enter_critical(0);
  const bool room = orvel_queue_top + 1 <= QUEUE_LIMIT;
  // Unlocked before the error is reported, so thread Hwar is not held up by it.
  leave_critical(0);
  if (!room) tmverr(error);
  return room;
}

// Writes the control register; the PTT bit keeps what set_tx_hardware_ptt
// put there, so a word never keys the transmitter.
void write_control(int32_t clock_and_data) {
  // The state machine calls this with the section already held, so the section has to allow nested
  // entry by one thread.
  enter_critical(0);
  orvel_control_shadow = (orvel_control_shadow & CONTROL_PTT) | clock_and_data;
  write_parport(orvel_control_shadow, orvel_control_port);
  leave_critical(0);
}

// Puts out the lowest bit with the clock bit set: a 1 gives 1 and a 0 gives 9. State 2 then flips
// the clock while the data stays.
int32_t bit_control(int32_t word) { return (word & 1) ? CONTROL_CLOCK : CONTROL_CLOCK | CONTROL_DATA_LOW; }

bool read_pin_high() {
  const int32_t status = read_parport(orvel_status_port);
  // Pin 11 reaches the status register inverted, so for it a clear bit means high: 0 differs from
  // 0x80. For the other pins a set bit differs from 0.
  return (status & orvel_read_mask) != orvel_read_invert;
}

void write_orvel_file() {
  FILE* file = std::fopen("par_orvel", "w");
  if (file == nullptr) {
    tmverr(1190);
    return;
  }
  for (int32_t i = 0; i < ORVEL_PAR_COUNT; i++) std::fprintf(file, "%s [%d]\n", orvel_par_keys[i], orvel_par[i]);
  write_par_trailer(file);
}

}  // namespace

void set_orvel_par_defaults() {
  std::memset(orvel_par, 0, sizeof orvel_par);
  // -1 means not chosen yet and makes setup_usb2lpt_library ask. The corrections not listed below
  // stay 0, and so does the port address, which means no port.
  orvel_par[ORVEL_LIBUSB_VERSION] = -1;
  const int32_t r2[4] = {0, -100, 180, -60};
  const int32_t r3[5] = {-230, -100, -100, -100, -300};
  const int32_t r4[4] = {0, -50, -160, -130};
  for (int32_t i = 0; i < 4; i++) orvel_par[PAR_ORVR2 + i] = r2[i];
  for (int32_t i = 0; i < 5; i++) orvel_par[PAR_ORVR3 + i] = r3[i];
  for (int32_t i = 0; i < 4; i++) orvel_par[PAR_ORVR4 + i] = r4[i];
}

int read_par_orvel() { return read_par_file("par_orvel", ORVEL_PAR_COUNT, orvel_par_keys, orvel_par); }

void set_orvel_port(int32_t ready) {
  // Status register bits for pins 10 to 15. Pin 14 is not a status input and has mask 0; pins
  // outside the range share that entry, and read_pin_high is then false at all times.
  static const int32_t masks[6] = {0x40, 0x80, 0x20, 0x10, 0, 0x08};
  const int32_t pin = orvel_par[ORVEL_PARPORT_PIN];
  const int32_t k = pin >= 10 && pin <= 15 ? pin - 10 : 4;
  orvel_read_mask = masks[k];
  orvel_read_invert = pin == 11 ? 0x80 : 0;
  // The usual register layout: data at 888 puts status at 889 and control at 890.
  orvel_status_port = data_port() + 1;
  orvel_control_port = data_port() + 2;
  orvel_port_ready = ready;
}

void init_orvel_units() {
  static const char* const names[8] = {"Gain(ORVR5)", "ORVR5", "ORVT2", "ORVR4", "ORVR2", "ORVR3", "ORVT3",
                                       "ORVT4 or ORVT5"};
  enter_critical(0);
  for (int32_t i = 0; i < ORVEL_UNIT_COUNT; i++) {
    unit_names[i] = "Undef";
    // No word equals -1, so the first tuning after this sends all the units of its chain.
    orvel_unit_value[i] = -1;
    orvel_unit_bits[i] = 4;
  }
  // The named units have one bit set each, because the unit number itself is written to the data
  // port.
  for (int32_t b = 0; b < 8; b++) unit_names[1 << b] = names[b];
  orvel_queue_top = -1;
  orvel_state = 0;
  orvel_last_rx_band = -1;
  leave_critical(0);
}

const char* orvel_unit_name(int32_t unit) { return unit_names[unit & 0xff] ? unit_names[unit & 0xff] : "Undef"; }

int32_t queue_orvr2_step(int32_t n) {
  return queue_step(ORVEL_ORVR2, 4, n, 1, orvel_par[PAR_ORVR2 + (n & 3)], orvel_rx_correction_hz);
}
int32_t queue_orvr3_step(int32_t n) {
  // One crystal covers 4 steps of 25 kHz, 0.1 MHz; the remainder of 0 to 3 picks the 10.7 MHz
  // crystal.
  return queue_step(ORVEL_ORVR3, 5, n, 4, orvel_par[PAR_ORVR3 + n / 4], orvel_rx_correction_hz);
}
int32_t queue_orvr4_step(int32_t n) {
  // One crystal covers 20 steps, 0.5 MHz, so n must stay below 80 to remain within the four
  // corrections.
  return queue_step(ORVEL_ORVR4, 4, n, 20, orvel_par[PAR_ORVR4 + n / 20], orvel_rx_correction_hz);
}
void queue_orvr5_band(int32_t band) {
  queue_word(ORVEL_ORVR5, band, 5);
  // The band word runs against the file order: 16 takes the first ORVR5 correction and 1 the
  // fifth.
  orvel_rx_correction_hz += orvel_par[PAR_ORVR5 + 4 - log2_of(band)];
}

namespace {
int32_t tx_step(int32_t unit, int32_t bits, int32_t n, int32_t per, int32_t correction) {
  // queue_step adds to an integer, while the transmit sum is a double, so the correction passes
  // through a local.
  int32_t sum = 0;
  const int32_t rest = queue_step(unit, bits, n, per, correction, sum);
  tx_correction_hz += sum;
  return rest;
}
}  // namespace

int32_t queue_orvt2_step(int32_t n) { return tx_step(ORVEL_ORVT2, 4, n, 1, tx_corr_10_7[n & 3]); }
int32_t queue_orvt3_step(int32_t n) { return tx_step(ORVEL_ORVT3, 5, n, 4, tx_corr_70[n / 4]); }
int32_t queue_orvt4_step(int32_t n) { return tx_step(ORVEL_ORVT45, 4, n, 20, tx_corr_144[n / 20]); }
void queue_orvel_tx_band(int32_t band) { queue_word(ORVEL_ORVT45, band, 5); }

namespace {

// The units of one chain by band kind: 2 the 10.7 MHz unit; 3 the 70 MHz
// unit, then 10.7; 4 the 144 MHz, 70 and 10.7 MHz units; 5 to 9 the HF band
// word (16, 8, 4, 2, 1), then 70 and 10.7 MHz.
struct UnitChain {
  int32_t (*step_10_7)(int32_t n);
  int32_t (*step_70)(int32_t n);
  int32_t (*step_144)(int32_t n);
  void (*hf_band)(int32_t band);
};
constexpr UnitChain rx_chain = {queue_orvr2_step, queue_orvr3_step, queue_orvr4_step, queue_orvr5_band};
constexpr UnitChain tx_chain = {queue_orvt2_step, queue_orvt3_step, queue_orvt4_step, queue_orvel_tx_band};

// Kinds 0 and 1 queue nothing. The caller holds critical section 0 and has cleared the correction
// sum and queued_any.
void queue_chain_words(const UnitChain& c, int32_t kind, int32_t n) {
  switch (kind) {
    case 2: c.step_10_7(n); break;
    case 3: c.step_10_7(c.step_70(n)); break;
    // The innermost call runs first and passes on its remainder: n = 50 gives the 144 MHz unit
    // word 2 with 10 left, the 70 MHz unit word 4 with 2 left and the 10.7 MHz unit word 2. As the
    // queue is a stack, the last of these is sent first.
    case 4: c.step_10_7(c.step_70(c.step_144(n))); break;
    case 5: case 6: case 7: case 8: case 9:
      c.hf_band(16 >> (kind - 5));
      c.step_10_7(c.step_70(n));
      break;
    default: break;
  }
}

}  // namespace

void set_orvel_frequency() {
  if (data_port() == 0 || !orvel_port_ready) return;
  if (!queue_has_room(213768)) return;
  const double f = fg_par.center_freq;
  const int32_t row = band_row(f, 0, rx_closer_below);
  orvel_rx_band = row;
  // orvel_rx_band is already set here, because the gain setting depends on the new row; the call
  // is made before the lock is taken.
  if (row != orvel_last_rx_band) {
    orvel_last_rx_band = row;
    set_rx_hardware_gain();
  }
  const OrvelBandRow& b = orvel_rx_bands[row];
  int32_t n = 0;
  if (b.lo_step > 0) {
    // Rounds to the nearest step: 7.06 MHz lies 3.4 steps above 6.975, so n = 3 and the LO becomes
    // 7.05 MHz.
    n = static_cast<int32_t>(static_cast<float>((f - b.first_lo) / b.lo_step) + 0.5f);
    // A frequency in the gap below the row takes its first LO, and one above the edge is stepped
    // down. The 1e-7 keeps rounding errors from losing the top step.
    if (n < 0) n = 0;
    while (n > 0 && b.first_lo + n * b.lo_step > b.upper_edge + 1e-7) n--;
  }
  // The LO really reached replaces the requested frequency, so the screen and later code work with
  // the true value.
  fg_par.center_freq = b.first_lo + n * b.lo_step;
  fg_par.fq_inc = b.lo_step;
  fg_par.direction = b.direction;
  enter_critical(0);
  orvel_rx_correction_hz = 0;
  queued_any = false;
  queue_chain_words(rx_chain, b.kind, n);
  if (b.kind != 0) orvel_rx_correction_hz += orvel_par[PAR_ORVR1];
  // Restarting in the middle of a transfer loses no word: an entry is popped only when finished,
  // so the interrupted unit stays below the new ones and is sent again from its first bit.
  if (queued_any) orvel_state = 1;
  leave_critical(0);
}

void set_orvel_gain() {
  if (data_port() == 0 || !orvel_port_ready) return;
  if (!queue_has_room(213767)) return;
  // Only the HF rows, kinds 5 to 9, have a gain setting; elsewhere fg_par is left alone.
  if (orvel_rx_band < 0 || orvel_rx_bands[orvel_rx_band].kind < 5) return;
  fg_par.gain_inc = 5;
  // Cuts towards zero to a multiple of 5, so -7 becomes -5. After the limits, -15 to 10 dB maps to
  // entries 0 to 5 of the table.
  int32_t g = fg_par.gain / 5 * 5;
  if (g < -15) g = -15;
  if (g > 10) g = 10;
  fg_par.gain = g;
  static const int32_t words[6] = {6, 14, 3, 11, 5, 13};
  enter_critical(0);
  queued_any = false;
  queue_word(ORVEL_GAIN, words[(g + 15) / 5], 4);
  if (queued_any) orvel_state = 1;
  leave_critical(0);
}

void set_orvel_tx_frequency() {
  if (ui.tx_da_channels == 1) {
    tg_par.direction = 1;
    tg_par.fq_inc = 0.00001;
    tg_par.band_fq = 0;
    // With one output channel no converter is tuned; the frequency is an offset in MHz, held to an
    // eighth of the output rate either way: 96000 Hz allows 0.012 MHz.
    const double limit = ui.tx_da_speed / 8.0 * 1e-6;
    if (tg_par.freq > limit) tg_par.freq = limit;
    if (tg_par.freq < -limit) tg_par.freq = -limit;
    set_tx_offset(tg_par.freq * 1e6);
    update_tx_mixer();
    return;
  }
  if (data_port() == 0 || !orvel_port_ready) return;
  if (!queue_has_room(213766)) return;
  const double f = tg_par.freq;
  const int32_t row = band_row(f, 0.013, tx_closer_below);
  const OrvelBandRow& b = orvel_tx_bands[row];
  int32_t n = 0;
  if (b.lo_step > 0) {
    // Aiming 12.5 kHz low and cutting to whole steps puts the LO 12.5 to 37.5 kHz under the signal
    // inside a row. For 7.06 MHz, 2.9 steps become 2, the LO is 7.025 MHz and the offset 35 kHz.
    n = static_cast<int32_t>((std::max(f - 0.0125, 0.0) - b.first_lo) / b.lo_step);
    if (n < 0) n = 0;
    while (n > 0 && b.first_lo + n * b.lo_step > b.upper_edge + 0.001) n--;
  }
  const double lo = b.first_lo + n * b.lo_step;
  tg_par.band_fq = lo;
  tg_par.fq_inc = b.lo_step;
  tg_par.direction = b.direction;
  double offset = (b.direction == 1 ? lo - f : f - lo) * 1e6;
  // Holds the signal inside the output passband. The frequency is worked out again from the held
  // offset, so an entry that cannot be reached is moved to the nearest one that can.
  offset = std::min(std::max(offset, 13000.0), 38000.0);
  tg_par.freq = b.direction == 1 ? lo - offset * 1e-6 : lo + offset * 1e-6;
  enter_critical(0);
  tx_correction_hz = 0;
  queued_any = false;
  queue_chain_words(tx_chain, b.kind, n);
  // Started with the words under the lock: thread Hwar could otherwise send
  // them all first and then find the state set on an empty queue.
  if (queued_any) orvel_state = 1;
  leave_critical(0);
  // The crystals' errors move the TX signal inside the output passband.
  set_tx_offset(offset + tx_correction_hz);
  update_tx_mixer();
}

// One call does one step, so the bit rate follows from how often thread Hwar calls. The branches
// that report something leave the critical section first and return on their own.
void run_orvel_state_machine() {
  enter_critical(0);
  switch (orvel_state.load()) {
    case 1:
      if (orvel_queue_top < 0) {
        orvel_state = 0;
        leave_critical(0);
        tmverr(988342);
        return;
      }
      transfer.unit = orvel_queue[orvel_queue_top];
      transfer.error = false;
      // Read when the transfer starts, so later changes of the value reach the unit through their
      // own queue entry.
      transfer.word = orvel_unit_value[transfer.unit];
      transfer.bits_left = orvel_unit_bits[transfer.unit];
      write_parport(transfer.unit, data_port());
      write_control(bit_control(transfer.word));
      orvel_state = 2;
      break;
    case 2:
      // The PTT bit is masked out because write_control puts back the current one itself.
      write_control((orvel_control_shadow ^ CONTROL_CLOCK) & ~CONTROL_PTT);
      transfer.polls = 0;
      orvel_state = 3;
      break;
    case 3: {
      // The unit answers with the opposite level of the data line.
      const bool bit = (transfer.word & 1) != 0;
      // The pin still matching the bit means no answer yet; the state stays 3 and the next call
      // looks again.
      if (read_pin_high() == bit) {
        transfer.polls++;
        if (transfer.polls < ECHO_POLLS) break;
        // The failure is only noted: the remaining bits are still sent, and the message comes when
        // the word is finished.
        transfer.error = true;
      }
      transfer.bits_left--;
      if (transfer.bits_left <= 0) {
        write_parport(0, data_port());
        orvel_state = 4;
      } else {
        transfer.word >>= 1;
        write_control(bit_control(transfer.word));
        orvel_state = 2;
      }
      break;
    }
    case 4:
      write_parport(transfer.unit, data_port());
      orvel_state = 5;
      break;
    case 5:
      write_parport(0, data_port());
      // Popped here and not at the start, so a transfer cut short by new words is still in the
      // queue.
      orvel_queue_top--;
      orvel_state = orvel_queue_top >= 0 ? 1 : 0;
      write_control(CONTROL_CLOCK);
      if (transfer.error) {
        char text[64];
        std::snprintf(text, sizeof text, "  ERROR: %s", orvel_unit_name(transfer.unit));
        leave_critical(0);
        show_wg_message(text, 2);
        return;
      }
      break;
    default: break;
  }
  leave_critical(0);
}

int setup_usb2lpt_library() {
  if (data_port() != ORVEL_USB2LPT_PORT) return 0;
  // The question is asked just once, as long as the choice is kept in orvel_par and saved with it.
  if (orvel_par[ORVEL_LIBUSB_VERSION] < 0)
    orvel_par[ORVEL_LIBUSB_VERSION] = select_libusb_version("USB2LPT", "libusb0.dll", "libusb-1.0.dll");
  const int v = orvel_par[ORVEL_LIBUSB_VERSION];
  if ((v == 1 && load_libusb1(1)) || (v == 0 && load_libusb0(1))) return 1;
  // On shutdown it leaves the port as chosen instead of waiting for a key.
  if (kill_all_flag) return 0;
  // Without a library the adapter cannot be used: the port becomes none.
  write_text(5, 6, "For USB2LPT: Install libusb0.dll or libusb-1.0.dll.");
  write_text(5, 8, "Press any key");
  refresh_screen();
  wait_key();
  clear_screen();
  orvel_par[ORVEL_PARPORT] = 0;
  return 0;
}

void show_orvel_parms(int32_t* line) {
  clear_screen();
  *line = 3;
  set_text_colour(10);
  char text[80];
  // Has to come before the port is printed: it may ask for the library version, load it, or set
  // the port to 0.
  if (setup_usb2lpt_library())
    std::snprintf(text, sizeof text, "USB2LPT 1.6 IS SELECTED using libusb%s.dll",
                  orvel_par[ORVEL_LIBUSB_VERSION] == 0 ? "0" : "-1.0");
  else
    std::snprintf(text, sizeof text, "%s",
                  data_port() != 0 ? "STANDARD PARALLEL PORT IS SELECTED " : "NO PARALLEL PORT DEFINED ");
  write_text(1, (*line)++, text);
  log_setup_text("\n");
  log_setup_text(text);
  write_textf(1, (*line)++, "Parport address     = %d", data_port());
  set_text_colour(7);
  write_text(1, 1, "CURRENT SETTINGS FOR ORVEL PARPORT:");
  set_text_colour(10);
  write_textf(1, (*line)++, "Pin                 = %d", orvel_par[ORVEL_PARPORT_PIN]);
  *line += 2;
  write_text(1, (*line)++, "CURRENT CRYSTAL FREQUENCY CORRECTIONS IN HZ");
  set_text_colour(7);
  const int32_t* p = orvel_par;
  write_textf(1, (*line)++, "ORVR1   %5d", p[PAR_ORVR1]);
  write_textf(1, (*line)++, "ORVR2  %5d  %5d   %5d   %5d", p[4], p[5], p[6], p[7]);
  write_textf(1, (*line)++, "ORVR3     %5d  %5d   %5d   %5d  %5d", p[8], p[9], p[10], p[11], p[12]);
  write_textf(1, (*line)++, "ORVR4    %5d  %5d   %5d   %5d", p[13], p[14], p[15], p[16]);
  write_textf(1, (*line)++, "ORVR5    %5d  %5d   %5d   %5d  %5d", p[17], p[18], p[19], p[20], p[21]);
  *line += 1;
}

void init_orvel() {
  if (read_par_orvel() != 0) set_orvel_par_defaults();
  int32_t line = 0;
  show_orvel_parms(&line);
  write_text(1, line, "Set Orvel parport address in decimal numbers (lpt1=888)");
  write_textf(1, line + 1, "(If you have USB2LPT 1.6 enter %d) =>", ORVEL_USB2LPT_PORT);
  orvel_par[ORVEL_PARPORT] = input_integer(40, line + 1, 5, 0, 99999);
  if (kill_all_flag) return;
  // Forgets an earlier choice, so entering the adapter's number brings the library question up
  // again.
  if (orvel_par[ORVEL_PARPORT] == ORVEL_USB2LPT_PORT) orvel_par[ORVEL_LIBUSB_VERSION] = -1;
  // Asked again for pin 14, which has no status bit to read.
  do {
    show_orvel_parms(&line);
    write_text(1, line, "Set parport read pin (ACK=10):");
    orvel_par[ORVEL_PARPORT_PIN] = input_integer(32, line, 2, 10, 15);
    if (kill_all_flag) return;
  } while (orvel_par[ORVEL_PARPORT_PIN] == 14);
  set_text_colour(14);
  write_text(1, line + 2, "Change the crystal corrections or the libusb version manually");
  write_textf(1, line + 3, "in %s with a text editor", "par_orvel");
  set_text_colour(7);
  // Saved before the port is tried, so the settings are kept even if it fails to open.
  write_orvel_file();
  write_text(1, line + 5, "Press any key");
  refresh_screen();
  wait_key();
  if (data_port() == 0 || kill_all_flag) return;
  clear_screen();
  write_text(1, 3, check_parport(data_port()) ? "Parallel port seems OK" : "Failed to open the parallel port.");
  write_text(1, 5, "Press any key");
  refresh_screen();
  wait_key();
}

void test_parport() {
  if (!orvel_port_ready) {
    tmverr(1064);
    return;
  }
  clear_screen();
  // Empties the queue and forgets the unit words. The test drives the lines directly, so the next
  // tuning must send everything again.
  init_orvel_units();
  int32_t data = 0;
  int32_t control = 0;
  write_text(3, 4, "DATA PORT (address, output only)");
  write_text(2, 6, "Enter 0 to 7 for bit to toggle");
  write_text(5, 8, "Bit:");
  write_text(2, 9, "Status:");
  write_text(5, 10, "Pin:");
  write_text(3, 22, "CONTROL PORT input pins");
  write_text(5, 25, "Bit:");
  write_text(2, 26, "Status:");
  write_text(5, 27, "Pin:");
  write_text(5, 14, "Enter D to toggle data (pin 17)");
  write_text(5, 15, "Enter C to toggle clock (pin 1)");
  // Pins for status bits 3 to 7, in step with the masks in set_orvel_port: bit 6 is pin 10, mask
  // 0x40.
  static const int32_t status_pins[5] = {15, 13, 12, 10, 11};
  for (;;) {
    for (int32_t b = 0; b < 8; b++) {
      write_textf(11 + 3 * b, 8, "%d", b);
      write_textf(11 + 3 * b, 9, "%d", (data >> b) & 1);
      write_textf(11 + 3 * b, 10, "%d", b + 2);
    }
    // Blanks the field first, or the end of a longer unit name would remain.
    write_textf(40, 9, "%20s", "");
    write_text(40, 9, orvel_unit_name(data));
    write_textf(3, 17, "Data=%s", (control & CONTROL_DATA_LOW) ? "L" : "H");
    write_textf(23, 17, "Clock=%s", (control & CONTROL_CLOCK) ? "L" : "H");
    write_parport(data, data_port());
    write_parport(control, orvel_control_port);
    int32_t key = 0;
    // The outputs are written once per key, while the input pins are read and redrawn about every
    // 10 ms until a key arrives.
    while (!kill_all_flag) {
      const int32_t status = read_parport(orvel_status_port);
      for (int32_t b = 3; b <= 7; b++) {
        const int32_t pin = status_pins[b - 3];
        set_text_colour(pin == orvel_par[ORVEL_PARPORT_PIN] ? 12 : 7);
        write_textf(11 + 3 * (b - 3), 25, "%d", b);
        // Shows the register bit as read, without the inversion read_pin_high applies for pin 11.
        write_textf(11 + 3 * (b - 3), 26, "%d", (status >> b) & 1);
        write_textf(11 + 3 * (b - 3), 27, "%d", pin);
      }
      set_text_colour(7);
      refresh_screen();
      poll_key();
      key = to_upper(tmv_inkey);
      if (key != 0) break;
      sleep_us(10000);
    }
    if (kill_all_flag || key == 'X') return;
    if (key >= '0' && key <= '7') data ^= 1 << (key - '0');
    if (key == 'D') control ^= CONTROL_DATA_LOW;
    if (key == 'C') control ^= CONTROL_CLOCK;
  }
}
