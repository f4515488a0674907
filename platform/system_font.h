// Fonts of the system, found by their family name, drawn one character at a
// time into cells as ink masks. One font is open at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The families of the installed fixed-pitch fonts, sorted.
std::vector<std::string> fixed_pitch_families();
// The installed family that a request for `family` gets.
std::string matching_family(const std::string& family);

// The file and face number of the installed font that best matches the
// family, of any pitch; false when there is none.
bool proportional_font_file(const std::string& family, std::string& file, int32_t& index);

// Opens the installed font that best matches the family, preferring fixed
// pitch. `height` < 0 is the character height in pixels, > 0 the cell
// height, 0 a default. Weights of 600 and more are bold. False when nothing
// can be opened.
bool system_font_open(const std::string& family, int32_t height, int32_t weight, bool italic);
void system_font_close();
bool system_font_is_open();
// The cell of the character "X": its advance and the font's line height.
void system_font_cell(int32_t& width, int32_t& height);
// The ink of one character: width x height bytes, 1 where set, at the
// character's place in its cell. False when the font cannot draw it.
bool system_font_glyph(uint32_t code_point, std::vector<uint8_t>& mask, int32_t& width, int32_t& height);

}  // namespace platform
