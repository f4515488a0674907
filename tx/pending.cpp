// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "frame/threads.h"
#include "tx/speech.h"
#include "tx/tx_buffers.h"
#include "tx/tx_input.h"
#include "tx/tx_setup_screens.h"

void run_txad_thread() { thread_body_idle(current_thread_number()); }
void run_speech_txda() {}
void transform_mic_block() {}
double speech_pending_samples() { return 0; }
void reset_speech_output() {}
void init_txmem_ssb() {}
void setup_speech_processor() {}
void setup_cw_keying() {}
void send_wav_file_to_tx() {}
