// CAT control of a transceiver and its window.
#pragma once

// Pick routine of the CAT window.
void ug_mouse_hit_test();
