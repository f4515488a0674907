// The SDR-IP network receiver.
#pragma once

void sdrip_input();
// Run on thread Sys: the frequency box's gain and frequency to the receiver.
void set_sdrip_gain();
void set_sdrip_frequency();
