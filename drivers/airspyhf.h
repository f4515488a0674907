// The Airspy HF+ receiver.
#pragma once

void airspyhf_input();
