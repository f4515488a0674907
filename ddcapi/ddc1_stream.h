// The DDC1 stream's tables and the steps of its threads that tests check alone.
#pragma once

#include <cstdint>
#include <vector>

#include "ddcapi/VT84RXAPI.h"

struct DDC1Config {
  uint16_t w0, w1, w2, w3, coefficient_words;
};
extern const DDC1Config DDC1ConfigTable[21];

// The 468 words of the type's coefficient slot: the first half of a
// symmetric lowpass response, low word first, centre tap last; zero after
// the type's count.
const uint16_t* DDC1CoefficientSlot(DWORD type);
// The input of START_DDC1 for the type.
std::vector<uint8_t> StartDDC1Record(DWORD type);

inline DWORD round_up_64(DWORD n) { return (n + 63) & ~63u; }
// Overlapped reads that give about half a second of buffering.
DWORD ddc1_requests_in_flight(DWORD samples, DWORD rate);
// n wire samples of 6 bytes become n pairs of int32, in place, from the last
// to the first; the buffer holds 8 n bytes.
void widen_ddc1_samples(uint8_t* buffer, DWORD n);
