// TX buffer sizing and the TX mode set-up.
#pragma once

// With the transmitter beside a receive mode: the "txmem" block for keyed
// carrier generation or for the speech processor, EVENT_TX_DATA, and the
// microphone input and TX output opened.
void init_txmem_cw();
void init_txmem_ssb();
// The "txmem" block; the mode runners free it at the end of the mode.
extern void* txmem_buffer;
