// A WAV file looped to the TX output with the pilot tone of the TX set-up.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tx/tx_setup_screens.h"

// Sample formats of a WAV file: only the two 16-bit and 24-bit PCM ones
// are sent.
enum WavTxFormat : int32_t {
  WAV_PCM16 = 0,
  WAV_PCM8 = 8,
  WAV_PCM24 = 9,
  WAV_FLOAT32 = 65,
  WAV_PCM32 = 129,
};

struct WavTxFile {
  int32_t format;
  int32_t frame_bytes;
  // The first data byte and the bytes of the "data" chunk that the file
  // really holds.
  long data_start;
  uint32_t data_size;
};

// Reads the header up to the samples of the "data" chunk: 0, or the error
// number shown for it. Channel count and rate must be those of the TX
// output.
int32_t read_wav_tx_header(FILE* file, WavTxFile& wav);

// Opens the TX output for the file: 1 ready, 0 when everything stops.
int open_wav_tx_output();
// Turns the block's packed 3-byte samples (the first 3/4 of it) into
// 32-bit ones in place and adds the pilot.
void expand_24_to_32(int32_t* block);
