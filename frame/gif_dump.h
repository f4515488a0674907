// The screen dump to a GIF file.
#pragma once

// Asks for a file name on the screen, writes the picture and puts it back.
void make_gif_dump();
