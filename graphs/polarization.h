// The polarization and phasing windows.
#pragma once

// The full-screen polarization set-up for two RF channels.
void setup_polarization();
