// The one place where a change of frequency, gain, key or PTT reaches the
// hardware the user configured, and thread Hwar.
#include <cmath>
#include <cstdint>

#include "drivers/afedri_usb.h"
#include "drivers/airspy.h"
#include "drivers/airspyhf.h"
#include "drivers/cat.h"
#include "drivers/elektor.h"
#include "drivers/extio_host.h"
#include "drivers/funcube.h"
#include "drivers/hardware.h"
#include "drivers/mirics.h"
#include "drivers/orvel.h"
#include "drivers/ports.h"
#include "drivers/rtl2832.h"
#include "drivers/sdr14.h"
#include "drivers/si570.h"
#include "drivers/zembra.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/freq_control.h"
#include "graphs/screen_thread.h"
#include "io/replay.h"
#include "tx/tx_buffers.h"
#include "wideband/fft1_transform.h"
#include "wideband/fft_implementations.h"
#include "wideband/rx_sizing.h"

// Counters rather than flags: a watcher compares with the count it saw last, so several quick
// changes can merge into one and nobody has to reset anything.
std::atomic<int32_t> hw_freq_change_count;
std::atomic<int32_t> hw_gain_change_count;
int32_t tx_hardware_key;
// What the hardware tuned beside the frequency asked for, in Hz.
float hw_freq_rounding_error;
int32_t si570_ptt_state;
double si570_tx_frequency;

namespace {

// Asked by the two receiver setters only; the transmit routines act whatever the replay state is.
bool replaying() { return replay_state > 1; }
// Negative device numbers pass this test as well.
bool tx_output_is_sound_card() { return ui.tx_da_device_no <= 9998; }

// The spectrum direction of the SDR-14 and SDR-IQ: the input is the
// centre frequency folded into the A/D clock's Nyquist zones.
int32_t sdr14_direction() {
  const float f = static_cast<float>(fg_par.center_freq);
  const float k = static_cast<float>(sdr_sampling_clock);
  float r = f;
  // Takes off whole clock periods; the k > 0 test guards the division. With a clock of 60, 70
  // folds to 10 and gives 1, while 50 lies above 30 and gives -1.
  if (f > k && k > 0) r = f - k * std::trunc(f / k);
  return r > k / 2 ? -1 : 1;
}

// The Airspy's real samples run through the first FFT's real-input form,
// which mirrors them.
int32_t airspy_direction() {
  const bool real = airspy_par[AIRSPY_REAL_MODE] == 1;
  return real && fft1_implementation_of(fft1mode, genparm[GENPARM_FIRST_FFT_VERSION]) == 2 ? -1 : 1;
}

// The sound-card radios are tuned here, on the caller's thread.
int32_t tune_sound_card_radio() {
  // For the Orvel and the Si570 the direction is stored before the call and read back after it, so
  // a change made by the tuning routine is kept.
  switch (ui.rx_soundcard_radio) {
    case RADIO_UNDEF_REVERSED:
      return -1;
    case RADIO_ORVEL:
      fg_par.direction = 1;
      set_orvel_frequency();
      return fg_par.direction;
    case RADIO_SI570:
      fg_par.direction = si570_par[SI570_RX_PASSBAND_DIRECTION];
      set_si570_frequency();
      return fg_par.direction;
    case RADIO_ZEMBRA:
      set_zembra_frequency();
      return 1;
    case RADIO_ELEKTOR:
      set_elektor_frequency();
      return 1;
    case RADIO_FCD_PRO_PLUS:
      set_fcdpp_frequency();
      return 1;
    case RADIO_AFEDRI_USB:
      set_afedriusb_frequency();
      return 1;
    default:
      return 1;
  }
}

// Not a plain query: for the sound-card radios it tunes the hardware, and for the SDR-14 and
// SDR-IQ it sets the step of the frequency box. Call it once for each change.
int32_t device_direction() {
  switch (ui.rx_ad_device_no) {
    case RXDEV_SDR14:
    case RXDEV_SDRIQ:
      fg_par.fq_inc = 0.1;
      return sdr14_direction();
    case RXDEV_PERSEUS:
    case RXDEV_SDRIP:
    case RXDEV_KESTRELON:
    case RXDEV_RTL2832:
    case RXDEV_MIRICS:
    case RXDEV_BLADERF:
    case RXDEV_PCIE9842:
    case RXDEV_OPENHPSDR:
    case RXDEV_NETAFEDRI:
    case RXDEV_HVXR4:
    case RXDEV_AIRSPYHF:
      return 1;
    case RXDEV_AIRSPY:
      return airspy_direction();
    default:
      return tune_sound_card_radio();
  }
}

struct GainSteps {
  int32_t step;
  int32_t low, high;
};

// The gain grid of an SDR receiver whose input thread sets the gain; false
// for the devices with rules of their own.
bool gain_steps(int32_t device, GainSteps& g) {
  // `g` is written only when the result is true. In every entry the limits are multiples of the
  // step, so clamping a rounded gain keeps it on the grid.
  switch (device) {
    case RXDEV_SDR14:
    case RXDEV_PERSEUS:
    case RXDEV_SDRIP:
    case RXDEV_CLOUDIQ:
      g = {10, -30, 0};
      return true;
    case RXDEV_SDRIQ:
      g = {1, -36, 0};
      return true;
    case RXDEV_KESTRELON:
      g = {3, -21, 0};
      return true;
    case RXDEV_BLADERF:
      g = {3, -21, 21};
      return true;
    case RXDEV_AIRSPY:
      g = {4, -84, 0};
      return true;
    case RXDEV_AIRSPYHF:
      g = {6, -48, 0};
      return true;
    default:
      return false;
  }
}

int32_t clamp(int32_t v, int32_t low, int32_t high) { return v < low ? low : v > high ? high : v; }

// The count moves last, so that a thread which sees it move finds the new gain already stored.
void store_gain(int32_t gain, int32_t step) {
  fg_par.gain = gain;
  fg_par.gain_inc = step;
  hw_gain_change_count++;
}

// The tuner gain lists of the RTL2832 (tenths of dB, `scale` 0.1) and the
// Mirics (dB): a one-dB click moves to the neighbouring entry, any other
// change takes the entry nearest to the request.
void apply_gain_list(const int32_t* list, int32_t count, int32_t& chosen, double scale) {
  if (count <= 0) return;
  auto db = [scale](int32_t value) { return static_cast<int32_t>(std::lround(value * scale)); };
  // Measured from the rounded gain of the entry in use, which is what the box showed after the
  // last change.
  const int32_t d = fg_par.gain - db(chosen);
  // Nothing to do, and the count stays put, so no input thread is woken for the same gain.
  if (d == 0) return;
  int32_t pick = 0;
  // A click must leave the entry even when its neighbour is several dB away. With entries 0, 20
  // and 50 at scale 0.1 and 20 in use, a request for 3 dB gives d = 1 and picks 50, so the box
  // shows 5; the nearest entry would have been 20 again. The list must be in rising order for d to
  // point the right way.
  if (d == 1 || d == -1) {
    for (int32_t i = 1; i < count; i++)
      if (std::abs(list[i] - chosen) < std::abs(list[pick] - chosen)) pick = i;
    // At either end of the list a click outwards stays on the last entry.
    pick = clamp(pick + d, 0, count - 1);
  } else {
    // On a tie the earlier entry stays, as only a strictly smaller distance replaces it.
    for (int32_t i = 1; i < count; i++)
      if (std::abs(db(list[i]) - fg_par.gain) < std::abs(db(list[pick]) - fg_par.gain)) pick = i;
  }
  chosen = list[pick];
  // The box gets the gain really chosen and a step of 1, which the one-dB click test relies on.
  store_gain(db(chosen), 1);
}

// hw_gain_change_count is not raised here; the radio's own routine is called directly. For the
// Si570 the gain is just held at 0.
void set_sound_card_radio_gain() {
  switch (ui.rx_soundcard_radio) {
    case RADIO_ORVEL:
      set_orvel_gain();
      break;
    case RADIO_SI570:
      fg_par.gain = 0;
      break;
    case RADIO_ELEKTOR:
      set_elektor_gain();
      break;
    case RADIO_FCD_PRO_PLUS:
      set_fcdpp_gain();
      break;
    case RADIO_AFEDRI_USB:
      set_afedriusb_gain();
      break;
    default:
      break;
  }
}

bool orvel_port_usable() { return orvel_par[ORVEL_PARPORT] != 0 && orvel_port_ready; }

}  // namespace

void set_rx_hardware_frequency() {
  // A replay leaves the hardware, direction and counts alone and only has the scale redrawn.
  if (replaying()) {
    screen_request[SCREQ_WG_FREQ_SCALE]++;
    return;
  }
  if (ui.use_extio != 0) {
    // A step outside 0.0001 to 1.5, such as 0 from an unset parameter, is replaced by 0.01.
    if (fg_par.fq_inc < 0.0001 || fg_par.fq_inc > 1.5) fg_par.fq_inc = 0.01;
    fg_par.direction = ui.use_extio < 0 ? -1 : 1;
    fft1_direction = fg_par.direction;
    set_extio_frequency();
  }
  if (rx_mode >= MODE_WCW && rx_mode <= MODE_QRSS) select_cat_band();
  fg_par.direction = device_direction();
  // Raised for every device, including the sound-card radios that the line above has already
  // tuned.
  hw_freq_change_count++;
  // Two inversions cancel: a device direction of -1 with a converter direction of -1 gives 1.
  if (ui.converter_mode & 1) fg_par.direction *= converter_direction;
  // Copied only after the converter has had its say, so both directions agree before the hardware
  // frequency is computed and the scale requested.
  fft1_direction = fg_par.direction;
  compute_fg_hardware_frequency();
  screen_request[SCREQ_WG_FREQ_SCALE]++;
}

void set_rx_hardware_gain() {
  if (replaying()) return;
  if (ui.use_extio != 0) {
    set_extio_gain();
    return;
  }
  const int32_t device = ui.rx_ad_device_no;
  GainSteps g;
  if (gain_steps(device, g)) {
    // With its AGC on, the Airspy HF shows gain 0 and step 0, and the change is not counted.
    if (device == RXDEV_AIRSPYHF && airspyhf_par[AIRSPYHF_HF_AGC] == 1) {
      fg_par.gain = 0;
      fg_par.gain_inc = 0;
      return;
    }
    // The division cuts towards zero: with a step of 10, -25 becomes -20 and 7 becomes 0. Rounding
    // comes before the limits.
    store_gain(clamp(fg_par.gain / g.step * g.step, g.low, g.high), g.step);
    return;
  }
  switch (device) {
    case RXDEV_NETAFEDRI:
      // The grid starts at -10, so it is shifted to 0 for the rounding: 0 becomes 10 / 3 * 3 - 10
      // = -1, and the upper limit 35 is itself on the grid.
      store_gain(clamp((fg_par.gain + 10) / 3 * 3 - 10, -10, 35), 3);
      return;
    case RXDEV_HVXR4:
      // Two gains only: -10 or less gives -20, anything above gives 0. A step of 20 reaches one
      // from the other.
      store_gain(fg_par.gain < -9 ? -20 : 0, 20);
      return;
    case RXDEV_RTL2832:
      if (rtl2832_par[RTL2832_GAIN_MODE] == 0) {
        fg_par.gain = 0;
        return;
      }
      apply_gain_list(rtl2832_gain_list, rtl2832_gain_count, rtl2832_gain, 0.1);
      return;
    case RXDEV_MIRICS:
      apply_gain_list(mirics_gain_list, mirics_gain_count, mirics_gain, 1);
      return;
    default:
      set_sound_card_radio_gain();
  }
}

void set_tx_hardware_frequency() {
  if (!tx_output_is_sound_card()) return;
  if (ui.tx_soundcard_radio == RADIO_ORVEL) {
    set_orvel_tx_frequency();
    return;
  }
  if (ui.tx_soundcard_radio != RADIO_SI570) return;
  tg_par.direction = si570_par[SI570_TX_PASSBAND_DIRECTION];
  tg_par.fq_inc = 0.00001;
  if (ui.transceiver_mode == 1) {
    // The LO is the receiver's: the TX signal stays within 40 % of the TX
    // rate from it and is brought back to 35 % when it leaves.
    const double s = ui.tx_da_speed;
    const double offset = (fg_par.center_freq - tg_par.freq) * 1e6;
    // At a TX rate of 96000 the limit is 38400 Hz and the signal returns to 33600 Hz, which leaves
    // 4800 Hz of tuning before the limit acts again. Offset and "freq" are changed together so
    // that they describe the same signal.
    if (offset > 0.4 * s) {
      set_tx_offset(0.35 * s);
      tg_par.freq = fg_par.center_freq - 0.35 * s * 1e-6;
    } else if (offset < -0.4 * s) {
      set_tx_offset(-0.35 * s);
      tg_par.freq = fg_par.center_freq + 0.35 * s * 1e-6;
    } else {
      set_tx_offset(offset);
    }
  } else if (ui.transceiver_mode == 2) {
    // Here the TX has a frequency of its own: 14.05 MHz with an offset of 10000 Hz gives 14.06
    // MHz.
    si570_tx_frequency = tg_par.freq + tx_offset_hz * 1e-6;
  }
  update_tx_mixer();
}

void poll_tx_hardware_key() {
  if (!tx_output_is_sound_card()) return;
  if (ui.tx_soundcard_radio == RADIO_ORVEL) {
    // When the port cannot be used the key keeps its last state. Bit 0x10 is inverted: 0 on the
    // line means key down.
    if (orvel_port_usable() && orvel_par[ORVEL_PARPORT] != 16)
      tx_hardware_key = (read_parport(orvel_status_port) & 0x10) == 0 ? 1 : 0;
  } else if (ui.tx_soundcard_radio == RADIO_SI570) {
    if (ui.ptt_control == 1) si570_ptt_state = 0;
    poll_si570_key();
  }
}

void set_tx_hardware_ptt(int32_t transmit) {
  if (!tx_output_is_sound_card()) return;
  if (ui.tx_soundcard_radio == RADIO_ORVEL) {
    if (!orvel_port_usable()) return;
    // The shadow carries the other control bits too, so it is changed under the lock; otherwise a
    // simultaneous change by another thread could be lost. Bit 2 is cleared to transmit and set to
    // receive.
    enter_critical(0);
    if (transmit)
      orvel_control_shadow &= ~2;
    else
      orvel_control_shadow |= 2;
    // Copied under the lock, so that the slower port write can happen after it is released.
    const int32_t control = orvel_control_shadow;
    leave_critical(0);
    write_parport(control, orvel_control_port);
  } else if (ui.tx_soundcard_radio == RADIO_SI570) {
    if (ui.ptt_control == 1) {
      si570_ptt_state = 0;
      return;
    }
    // Only a change is sent to the board; repeating the same PTT state costs nothing.
    if (transmit != si570_ptt_state) {
      si570_ptt_state = transmit;
      set_si570_ptt();
    }
  }
}

void run_orvel_control_thread() {
  const int32_t me = THREAD_HWAR;
  thread_body_begin(me);
  while (!kill_all_flag && thread_command[me] == THRCMD_RUN) {
    sleep_us(30000);
    // Once the state machine is busy it is stepped every 3 ms until its state is 0 again. Only
    // kill_all_flag breaks this inner loop; an ordinary stop command takes effect after the
    // machine has come to rest.
    while (orvel_state != 0 && !kill_all_flag) {
      run_orvel_state_machine();
      sleep_us(3000);
    }
  }
  thread_body_end(me);
}
