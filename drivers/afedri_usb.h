// The Afedri USB receiver as a sound-card radio.
#pragma once

// At mode start without a replay: opens the device and sets its frequency
// and gain.
void open_afedriusb();
// At mode end: drains pending replies and closes the device.
void close_afedriusb();

// Set-up dialogue of the radio.
void init_afedriusb();

void set_afedriusb_frequency();
void set_afedriusb_gain();
