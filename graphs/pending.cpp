// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/threads.h"
#include "graphs/baseband_graph.h"
#include "graphs/graph_windows.h"
#include "narrowband/baseband_filter.h"
#include "graphs/freq_control.h"
#include "graphs/screen_thread.h"
#include "graphs/wg_mouse.h"
#include "graphs/wide_graph.h"
#include "platform/console.h"
#include "wideband/rx_sizing.h"

