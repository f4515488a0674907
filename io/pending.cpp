// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "io/net_control.h"
#include "io/network.h"
#include "io/net_receive.h"
#include "io/net_send.h"
#include "io/raw_recording.h"
#include "io/replay.h"
#include "io/rx_input.h"
#include "io/rx_output.h"
#include "io/rx_input_name.h"
#include "io/sound_streams.h"
#include "io/wav_files.h"
#include "frame/ui_params.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/threads.h"
#include "wideband/block_completion.h"


// State of parts not written yet, defined here until their code is.
int32_t replay_wav_iq;
int32_t replay_wav_invert;
int32_t replay_freq_ppb;
int32_t replay_rate_ppb;

int32_t audio_replay;
