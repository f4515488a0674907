// The Afedri-NET network receiver.
#pragma once

void netafedri_input();
// Run on thread Sys: the frequency box's gain and frequency to the receiver.
void set_netafedri_gain();
void set_netafedri_frequency();
