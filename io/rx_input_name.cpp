// The RX input description: the lines of the RX set-up screen and the
// input's short name.
#include "io/rx_input_name.h"

#include <cstdio>
#include <string>

#include "drivers/airspy.h"
#include "drivers/airspyhf.h"
#include "drivers/bladerf.h"
#include "drivers/cloudiq.h"
#include "drivers/extio_host.h"
#include "drivers/hardware.h"
#include "drivers/kestrelon.h"
#include "drivers/mirics.h"
#include "drivers/netafedri.h"
#include "drivers/openhpsdr.h"
#include "drivers/orvel.h"
#include "drivers/pcie9842.h"
#include "drivers/perseus.h"
#include "drivers/ports.h"
#include "drivers/rtl2832.h"
#include "drivers/sdr14.h"
#include "drivers/sdrip.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/run_state.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/network.h"
#include "io/replay.h"
#include "io/sound_setup.h"

ReceiverParmsRoutine receiver_parms_routines[RECEIVER_CODES] = {
    show_sdr14_parms,     show_sdr14_parms,   show_perseus_parms,  show_sdrip_parms,
    show_kestrelon_parms, show_rtl2832_parms, show_mirics_parms,   show_bladerf_parms,
    show_pcie9842_parms,  show_openhpsdr_parms, show_netafedri_parms, nullptr,
    show_airspy_parms,    show_cloudiq_parms, show_airspyhf_parms,
};

namespace {

// By device code, from RXDEV_SDR14 on.
const char* const receiver_names[RECEIVER_CODES] = {
    "SDR-14",      "SDR-IQ",     "Perseus", "SDR-IP",   "Kestrelon",
    "RTL2832 USB", "Mirics USB", "bladeRF", "PCIe9842", "OpenHPSDR",
    "Afedri NET",  "Onyr HVX-R4", "AIRSPY", "CloudIQ",  "Airspy HF+",
};
constexpr int32_t USB2LPT_PORT = 16;
// The ExtIO hardware type whose samples come through a sound card.
constexpr int32_t EXTIO_SOUNDCARD_TYPE = 4;
// Codes below it are sound cards.
constexpr int32_t FIRST_NON_SOUNDCARD_CODE = 9999;
// What a code without a receiver reports in place of a display routine.
constexpr int32_t NO_RECEIVER = -99;

bool is_receiver(int32_t device) { return device >= RXDEV_SDR14 && device <= RXDEV_AIRSPYHF; }

// A line of the input description at `column`, also in the set-up log.
void show_logged(int32_t column, int32_t* line, const std::string& text) {
  show_setup_line(column, (*line)++, "%s", text.c_str());
}

void show_parms_problem(const char* name, int32_t status, int32_t* line) {
  show_logged(24, line, std::string(name) + " defined for Rx input (in par_userint)");
  set_text_colour(12);
  if (status == -1)
    show_logged(24, line, "parameter file not found.");
  else if (status == -2)
    show_logged(24, line, "parameter file error: file too big.");
  else if (status > 0)
    show_logged(24, line, "parameter file error on line " + std::to_string(status));
}

// Where the Orvel radio's parallel port stands. While thread Hwar clocks
// words out with the port's settings, they are only described: set up
// again they would change under it, and a retune would find the port not
// ready for a moment.
std::string orvel_detail() {
  if (thread_command[THREAD_HWAR] == THRCMD_NONE) {
    read_par_orvel();
    set_orvel_port(0);
    if (orvel_par[ORVEL_PARPORT] == 0) return "Disabled (port=0 illegal)";
    if (!check_parport(orvel_par[ORVEL_PARPORT])) return "Orvel Parport disabled";
    set_orvel_port(1);
  }
  const int32_t port = orvel_par[ORVEL_PARPORT];
  if (dll_version > 4 && IsInpOutDriverOpen != nullptr && IsInpOutDriverOpen() == 0)
    return "Not open. Run Tamrel once as Administrator";
  const std::string number = port == USB2LPT_PORT ? "USB2LPT" : std::to_string(port);
  return "Parport " + number + ":" + std::to_string(orvel_par[ORVEL_PARPORT_PIN]);
}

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
    case NET_RECEIVE_RAW16: return "RAW16";
    case NET_RECEIVE_RAW18: return "RAW18";
    case NET_RECEIVE_RAW24: return "RAW24";
    case NET_RECEIVE_FFT1: return "FFT1";
    case NET_RECEIVE_BASEB16: return "BASEB16";
    case NET_RECEIVE_BASEB24: return "BASEB24";
    case NET_RECEIVE_TIMF2: return "TIMF2";
    default: return "ERROR";
  }
}

void show_device_line(const char* name, int32_t* line) {
  show_logged(24, line, std::string("SDR DEVICE         = ") + name);
}

int32_t show_rx_input_setup(int32_t* line) {
  log_setup_text("\nSETUP FOR RX INPUT IS NOW:\n");
  show_setup_line(2, *line, "Tamrel RX input from:");
  set_text_colour(10);
  const int32_t device = ui.rx_ad_device_no;
  if (device == RXDEV_NETWORK) {
    show_logged(24, line, "NETWORK");
    set_text_colour(7);
    show_logged(24, line, std::string("receive format     = ") + net_rx_format_name());
    return 1;
  }
  if (device == RXDEV_DISABLED) {
    show_logged(24, line, "DISABLED (Input from hard disk only)");
    set_text_colour(7);
    return 1;
  }
  const char* name = "UNKNOWN SDR DEVICE";
  int32_t status = NO_RECEIVER;
  if (is_receiver(device) && receiver_parms_routines[device - RXDEV_SDR14] != nullptr) {
    name = receiver_names[device - RXDEV_SDR14];
    show_device_line(name, line);
    status = receiver_parms_routines[device - RXDEV_SDR14](line);
  } else if (device < FIRST_NON_SOUNDCARD_CODE) {
    return 0;
  } else {
    set_text_colour(12);
    show_device_line(name, line);
    set_text_colour(10);
  }
  if (status != 0 && !kill_all_flag) show_parms_problem(name, status, line);
  set_text_colour(7);
  return 1;
}

void get_rx_input_name(char* text) {
  const int32_t device = ui.rx_ad_device_no;
  const char* name = "Soundcard";
  std::string detail;
  // A replay takes the place of whatever input is set up.
  if (replay_state != REPLAY_LIVE && replay_file != nullptr) {
    name = "Replay";
    detail = replay_base_name();
  } else if (is_receiver(device)) {
    name = receiver_names[device - RXDEV_SDR14];
  } else if (device == RXDEV_NETWORK) {
    name = "NETWORK";
    detail = net_rx_format_name();
  } else if (device == RXDEV_DISABLED) {
    name = "Hardware disabled";
  } else if (device == RXDEV_UNDEFINED) {
    name = "Not defined";
  } else if (ui.use_extio != 0) {
    name = ui.extio_type == EXTIO_SOUNDCARD_TYPE ? "Soundcard" : "Callback";
    char extio_name[256] = {};
    get_extio_name(extio_name);
    detail = extio_name;
  } else if (ui.rx_soundcard_radio == RADIO_ORVEL) {
    name = "Orvel";
    detail = orvel_detail();
  } else {
    detail = radio_detail();
  }
  std::snprintf(text, RX_INPUT_NAME_BYTES, "%s %s", name, detail.c_str());
}
