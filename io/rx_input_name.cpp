#include "io/rx_input_name.h"

#include <cstdio>
#include <iterator>
#include <string>

#include "drivers/hardware.h"
#include "frame/ui_params.h"
#include "io/network.h"
#include "io/replay.h"

namespace {

// By device code, from RXDEV_SDR14 on.
const char* const receiver_names[] = {
    "SDR-14",    "SDR-IQ",      "Perseus", "SDR-IP", "Kestrelon",
    "RTL2832 USB", "Mirics USB", "bladeRF", "PCIe9842", "OpenHPSDR",
    "Afedri NET", "Onyr HVX-R4", "AIRSPY",  "CloudIQ", "Airspy HF+",
};
static_assert(std::size(receiver_names) == RXDEV_AIRSPYHF - RXDEV_SDR14 + 1);

// The radio a sound card serves.
const char* radio_detail() {
  switch (ui.rx_soundcard_radio) {
    case RADIO_SI570: return "Si570";
    case RADIO_ZEMBRA: return "Zembra";
    case RADIO_ELEKTOR: return "Elektor";
    case RADIO_FCD_PRO_PLUS: return "FunCube Pro+";
    case RADIO_AFEDRI_USB: return "Afedri USB";
    default: return "";
  }
}

// The recording without its folders.
std::string replay_base_name() {
  const size_t slash = replay_file_name.find_last_of('/');
  return slash == std::string::npos ? replay_file_name : replay_file_name.substr(slash + 1);
}

}  // namespace

const char* net_rx_format_name() {
  switch (ui.network_flag & NET_RECEIVE_MASK) {
    case 0x10000: return "RAW16";
    case 0x20000: return "RAW18";
    case 0x40000: return "RAW24";
    case 0x80000: return "FFT1";
    case 0x100000: return "BASEB16";
    case 0x200000: return "BASEB24";
    case 0x400000: return "TIMF2";
    default: return "ERROR";
  }
}

void get_rx_input_name(char* text) {
  const int32_t device = ui.rx_ad_device_no;
  const char* name = "Soundcard";
  std::string detail;
  // A replay takes the place of whatever input is set up.
  if (replay_state != REPLAY_LIVE && replay_file != nullptr) {
    name = "Replay";
    detail = replay_base_name();
  } else if (device >= RXDEV_SDR14 && device <= RXDEV_AIRSPYHF) {
    name = receiver_names[device - RXDEV_SDR14];
  } else if (device == RXDEV_NETWORK) {
    name = "NETWORK";
    detail = net_rx_format_name();
  } else if (device == RXDEV_DISABLED) {
    name = "Hardware disabled";
  } else if (device == RXDEV_UNDEFINED) {
    name = "Not defined";
  } else if (ui.rx_soundcard_radio == RADIO_ORVEL) {
    name = "Orvel";
  } else {
    detail = radio_detail();
  }
  std::snprintf(text, RX_INPUT_NAME_BYTES, "%s %s", name, detail.c_str());
}
