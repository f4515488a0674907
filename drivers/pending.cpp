// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "drivers/airspy.h"
#include "drivers/airspyhf.h"
#include "drivers/bladerf.h"
#include "drivers/cat.h"
#include "drivers/cloudiq.h"
#include "drivers/elektor.h"
#include "drivers/extio_host.h"
#include "drivers/funcube.h"
#include "drivers/hardware.h"
#include "drivers/kestrelon.h"
#include "drivers/library_loaders.h"
#include "drivers/mirics.h"
#include "drivers/netafedri.h"
#include "drivers/openhpsdr.h"
#include "drivers/orvel.h"
#include "drivers/orvel_tune.h"
#include "drivers/pcie9842.h"
#include "drivers/perseus.h"
#include "drivers/ports.h"
#include "drivers/rtl2832.h"
#include "drivers/sdr14.h"
#include "drivers/sdrip.h"
#include "drivers/si570.h"
#include "drivers/zembra.h"
#include "frame/mouse.h"
#include "frame/run_state.h"
#include "frame/threads.h"
#include "drivers/afedri_usb.h"
#include "frame/ui_params.h"

void cloudiq_input() { thread_body_idle(current_thread_number()); }
void extio_input() { thread_body_idle(current_thread_number()); }
void kestrelon_input() { thread_body_idle(current_thread_number()); }
void netafedri_input() { thread_body_idle(current_thread_number()); }
void openhpsdr_input() { thread_body_idle(current_thread_number()); }
void run_orvel_tune_thread() { thread_body_idle(current_thread_number()); }
void pcie9842_input() { thread_body_idle(current_thread_number()); }
void perseus_input() { thread_body_idle(current_thread_number()); }
void sdr14_input() { thread_body_idle(current_thread_number()); }
void sdrip_input() { thread_body_idle(current_thread_number()); }

void close_sdr14() { rx_device_state = -1; }
void close_perseus() { rx_device_state = -1; }

void set_sdrip_gain() {}
void set_sdrip_frequency() {}
void set_netafedri_gain() {}
void set_netafedri_frequency() {}
void set_cloudiq_gain() {}
void set_cloudiq_frequency() {}

platform::LibraryHandle extio_library;
int32_t extio_state;
int32_t extio_load_result;

int load_extio_library() { return 1; }
void unload_extio_library() {}
void start_extio() {}
void stop_extio() {}

void test_parport() {}
void close_si570() {}
int32_t zembra_loaded;
void load_zembra_library() { zembra_loaded = 0; }
void unload_zembra_library() {}
int open_cat_port() { return -1; }
int close_cat_port() { return 0; }
int close_serport() { return -1; }

int32_t orvel_par[ORVEL_PAR_COUNT];
int32_t orvel_port_ready;
int32_t read_parport(int32_t) { return 0; }

void egr_mouse_hit_test() {
  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
}

void fcdgr_mouse_hit_test() {
  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
}

void ug_mouse_hit_test() {
  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
}

void cat_mode_start() {}
void cat_key_q() {}
void cat_key_u() {}
int init_egr_window() { return 0; }
void init_fcdgr_window() {}
void open_afedriusb() {}
void close_afedriusb() {}
int32_t extio_show_gui;
void show_extio_failure() {
  if (extio_library == nullptr) ui.use_extio = 0;
}
std::atomic<float> tune_level_reference{0};
float hw_freq_rounding_error;
void init_orvel_units() {}
std::atomic<int32_t> orvel_state;
int32_t orvel_rx_correction_hz;
int32_t cat_port_open;
char cat_answer[50];
int32_t cat_rx_last_digits;
void cat_poll_trx() {}
void cat_read_trx() {}
void cat_follow_trx_frequency(double mhz) {}
void update_elektor_window() {}

// Set-up and display routines of the receivers and radios.
void init_sdr14() {}
int32_t show_sdr14_parms(int32_t* line) { return -1; }
void init_perseus() {}
int32_t show_perseus_parms(int32_t* line) { return -1; }
void init_sdrip() {}
int32_t show_sdrip_parms(int32_t* line) { return -1; }
void init_kestrelon() {}
int32_t show_kestrelon_parms(int32_t* line) { return -1; }
void init_pcie9842() {}
int32_t show_pcie9842_parms(int32_t* line) { return -1; }
void init_openhpsdr() {}
int32_t show_openhpsdr_parms(int32_t* line) { return 0; }
void init_netafedri() {}
int32_t show_netafedri_parms(int32_t* line) { return -1; }
void init_cloudiq() {}
int32_t show_cloudiq_parms(int32_t* line) { return -1; }
void init_orvel() {}
void init_si570() {}
void init_si570_tx() {}
void init_zembra() {}
void init_elektor() {}
void init_fcdpp() {}
void init_afedriusb() {}
int read_par_orvel() { return -1; }
int32_t check_parport(int32_t port) { return 0; }
void init_extio() {}
void get_extio_name(char* text) { text[0] = 0; }

// What the hardware dispatch calls of the radios and receivers.
void set_extio_frequency() {}
void set_extio_gain() {}
void select_cat_band() {}
void set_orvel_frequency() {}
void set_orvel_gain() {}
void set_orvel_tx_frequency() {}
// A queued transfer of `orvel_state` steps.
void run_orvel_state_machine() {
  if (orvel_state > 0) orvel_state--;
}
int32_t orvel_status_port;
int32_t orvel_control_port;
int32_t orvel_control_shadow;
void write_parport(int32_t, int32_t) {}
int32_t si570_par[SI570_PAR_COUNT] = {0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
void set_si570_frequency() {}
void poll_si570_key() {}
void set_si570_ptt() {}
void set_zembra_frequency() {}
void set_elektor_frequency() {}
void set_elektor_gain() {}
void set_fcdpp_frequency() {}
void set_fcdpp_gain() {}
void set_afedriusb_frequency() {}
void set_afedriusb_gain() {}
double sdr_sampling_clock;
