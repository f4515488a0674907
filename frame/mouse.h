// The mouse thread, mouse dispatch and the screen window list.
#pragma once

// Called after the screen thread is paused for direct drawing; empty.
void mouse_handler_hook();
