// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "drivers/airspy.h"
#include "drivers/airspyhf.h"
#include "drivers/bladerf.h"
#include "drivers/cat.h"
#include "drivers/cloudiq.h"
#include "drivers/extio_host.h"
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
#include "drivers/zembra.h"
#include "frame/mouse.h"
#include "frame/run_state.h"
#include "frame/threads.h"
#include "frame/ui_params.h"

  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
}

float hw_freq_rounding_error;

// Set-up and display routines of the receivers and radios.
