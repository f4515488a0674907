// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "frame/mouse.h"
#include "frame/threads.h"
#include "tx/tx_graph.h"
#include "tx/tx_input.h"
#include "tx/tx_menu.h"
#include "tx/tx_output.h"
#include "frame/events.h"
#include "tx/tx_buffers.h"

void run_txad_thread() { thread_body_idle(current_thread_number()); }
void run_txda_thread() { thread_body_idle(current_thread_number()); }

void show_tg_help() {}
int setup_tx_mode() { return 0; }
void select_tx_format(int32_t* line) { *line += 5; }

void pick_tg_mouse_handler() {
  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
}

// State of parts not written yet, defined here until their code is.
std::atomic<int32_t> tx_keyed;
int32_t rx_mute_on_blocks;
int32_t rx_mute_off_blocks;

void init_tg_window() {}
void new_tx_frequency() {}
void* txmem_buffer;
void* mic_raw;
int32_t mic_raw_size;
int32_t mic_device_block;
std::atomic<int32_t> mic_pa_wr;
int32_t mic_raw_wr;
int32_t mic_raw_rd;
float* tx_out_ring;
int32_t tx_out_size;
int32_t tx_out_mask;
std::atomic<int32_t> tx_out_wr;
std::atomic<int32_t> tx_out_rd;
int32_t txout_fftsize;
int32_t txda_format;
void init_txmem_cw() { create_event(EVENT_TX_DATA); }
void init_txmem_ssb() { create_event(EVENT_TX_DATA); }
ButtonBox tg_text_boxes[TG_TEXT_BOXES] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1},
                                          {-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}};
int32_t tg_mute_down;
int32_t tg_mute_up;
int32_t tg_on;
CwProc cwproc = {10000, 0, 0, 0, 250, 10, 15, 1500, 250, 500, 5, 120, 5, 120, 5, 120, 5, 120, 5, 120, 3600251};
std::complex<double> sidetone_phasor;
std::complex<double> sidetone_step{1, 0};
double tx_offset_hz;
void update_tx_mixer() {}
