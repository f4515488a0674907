// The PCIe-9842 digitizer card.
#pragma once

void pcie9842_input();
