// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "narrowband/afc.h"
#include "narrowband/afc_graph.h"
#include "narrowband/spurs.h"
#include "frame/mouse.h"
#include "frame/threads.h"
#include "wideband/fft_tables.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/fft3.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"

void make_spur_template() {}
int32_t detect_spurs() { return 0; }
void run_spur_search() {}
void remove_spurs() {}

// State of parts not written yet, defined here until their code is.
int32_t spur_navg = 4;
int32_t spur_smooth_len;
float spur_max_pstep;
float spur_min_snr;
float spur_keep;
float spur_gain;
float spur_sumsq;
int32_t spur_count;
int32_t spur_newest;
int32_t spur_tcount;
int32_t spur_avg_count;
float* spur_avg_sum;
float* spur_avg_sum2;
float* spur_detect;
int32_t spur_search_lo;
int32_t spur_search_hi;
int32_t spur_scan_pos;
std::atomic<int32_t> spur_clear_request;
int32_t* spur_bin;
std::atomic<int32_t> spur_add_request{0};
