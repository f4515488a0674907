// The speech processor: sizes, rings and stages between the microphone and
// the TX output.
#pragma once

#include <cstdint>

// The speech stages run by TxDA, until the thread is told to end.
void run_speech_txda();
// Stages 1 and 2 of one microphone block (TxAD).
void transform_mic_block();
// Microphone samples held inside the speech rings, for the total delay.
double speech_pending_samples();
// The output stage starts again after the delay margin.
void reset_speech_output();
