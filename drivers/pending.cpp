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
#include "drivers/mirics.h"
#include "drivers/netafedri.h"
#include "drivers/openhpsdr.h"
#include "drivers/orvel.h"
#include "drivers/orvel_tune.h"
#include "drivers/pcie9842.h"
#include "drivers/perseus.h"
#include "drivers/rtl2832.h"
#include "drivers/sdr14.h"
#include "drivers/sdrip.h"
#include "frame/mouse.h"
#include "frame/threads.h"

void airspy_input() { thread_body_idle(current_thread_number()); }
void airspyhf_input() { thread_body_idle(current_thread_number()); }
void bladerf_input() { thread_body_idle(current_thread_number()); }
void run_bladerf_stream_thread() { thread_body_idle(current_thread_number()); }
void cloudiq_input() { thread_body_idle(current_thread_number()); }
void extio_input() { thread_body_idle(current_thread_number()); }
void kestrelon_input() { thread_body_idle(current_thread_number()); }
void mirics_input() { thread_body_idle(current_thread_number()); }
void run_mirics_async_thread() { thread_body_idle(current_thread_number()); }
void netafedri_input() { thread_body_idle(current_thread_number()); }
void openhpsdr_input() { thread_body_idle(current_thread_number()); }
void run_orvel_control_thread() { thread_body_idle(current_thread_number()); }
void run_orvel_tune_thread() { thread_body_idle(current_thread_number()); }
void pcie9842_input() { thread_body_idle(current_thread_number()); }
void perseus_input() { thread_body_idle(current_thread_number()); }
void rtl2832_input() { thread_body_idle(current_thread_number()); }
void run_rtl2832_async_thread() { thread_body_idle(current_thread_number()); }
void sdr14_input() { thread_body_idle(current_thread_number()); }
void sdrip_input() { thread_body_idle(current_thread_number()); }

void close_sdr14() { rx_device_state = -1; }
void close_perseus() { rx_device_state = -1; }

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
