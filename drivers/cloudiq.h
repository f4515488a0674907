// The CloudIQ network receiver.
#pragma once

void cloudiq_input();
// Run on thread Sys: the frequency box's gain and frequency to the receiver.
void set_cloudiq_gain();
void set_cloudiq_frequency();
