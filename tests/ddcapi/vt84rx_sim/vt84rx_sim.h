// The simulated VT84RX receivers: a driver library that the receiver library
// loads through TAMREL_VT84RX_DRIVER. Its units are "vt84rx-sim:N", N
// counted from 0 in the order they were added, from these calls or from the
// file that TAMREL_VT84RX_SIM names, one unit a line:
//   unit <serial> <interface> <hw version> [<calibration word>] [<kHz>:<thirds> ...]
// and, for the unit last added, its signals and the pace of its streams:
//   carrier <Hz> <dBFS> [am <Hz> <percent>]
//   noise <dBFS>
//   pace real|fast       (reads complete when their last sample is due, or at once)
//   script unplug <reads> | stall | short <samples> | empty
//   transcript <file>    (each request's line is also appended to the file)
// A stream read returns the carriers inside half the band of the DDC1
// frequency in the started wire format; an IF read the carriers sampled at
// 100 MHz (header 1000, rate word 10,000,000), once per period.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Forgets every unit.
void vt84rx_sim_reset(void);
// Adds the unit of one line, or a scenario line to the last unit: the
// unit's number, or -1 for a line it cannot read.
int vt84rx_sim_add(const char* line);
// The next `times` requests of `code` to the unit fail with `error`.
void vt84rx_sim_fail(int unit, uint32_t code, int times, uint32_t error);
// Drops the unit from the list; its open files answer 1167 from now on.
void vt84rx_sim_unplug(int unit);
// The unit's requests so far, one line each ("SET_ATTENUATOR 6"); the
// length of the whole text, of which at most size - 1 characters and a NUL
// land in the buffer.
size_t vt84rx_sim_transcript(int unit, char* buffer, size_t size);
void vt84rx_sim_clear_transcript(int unit);
// The input of the last accepted setting request of `code`: its size, of
// which at most `size` bytes are copied; 0 when there was none.
uint32_t vt84rx_sim_register(int unit, uint32_t code, void* value, uint32_t size);
// The last image uploaded: its size, of which at most `size` bytes are copied.
uint32_t vt84rx_sim_upload(int unit, void* image, uint32_t size);
// The unit's EEPROM (8,192 bytes).
void vt84rx_sim_eeprom(int unit, void* image);

#ifdef __cplusplus
}
#endif
