// The system font (font scale 0): its description in par_userfont, the
// text screen on which the user chooses it, its cell metrics and its text.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "platform/system_font.h"
#include "platform/window.h"

// The description that choose_windows_font fills and opens. The functions below work on whatever
// description they are handed, so another LogFont can go through the same steps.
LogFont windows_logfont;

// The position of a key decides where its value goes: 0 is text, 1 to 3 fill 32-bit fields and 4
// to 6 fill byte fields. The reader and the writer both index this table, so a new order needs
// changes in both.
static const char* const userfont_keys[7] = {"Face name", "Height", "Width", "Weight", "Italic", "Char set",
                                            "Pitch and family"};

// The negative height counts the character's own pixels: points_of turns -15 into 15 x 72 / 96 =
// 11.25, shown as 11 points. Weight 700 shows as bold, since the chooser takes 600 and above for
// bold.
static void default_logfont(LogFont& font) {
  font = LogFont{};
  std::strcpy(font.face_name, "Terminal");
  font.height = -15;
  font.weight = 700;
}

static const char* skip_blanks(const char* p) {
  while (*p == ' ' || *p == '\t') p++;
  return p;
}

// "[number]" with nothing but blanks before the line's end.
static bool read_bracketed_number(const char* p, long long& value) {
  if (*p++ != '[') return false;
  char* end = nullptr;
  // A number too long for strtoll comes back as the largest or smallest long long, which the
  // caller's range checks then turn down.
  value = std::strtoll(p, &end, 10);
  // Without digits, as in "[]", strtoll leaves end at p.
  if (end == p || *end != ']') return false;
  for (const char* q = end + 1; *q; q++)
    if (*q != ' ' && *q != '\t' && *q != '\n' && *q != '\r') return false;
  return true;
}

// One line of par_userfont into the description; false breaks the file.
static bool read_userfont_line(const char* line, LogFont& font) {
  const char* p = skip_blanks(line);
  // Empty lines and lines starting with # count as good and change nothing.
  if (*p == '#' || *p == '\n' || *p == '\r' || *p == 0) return true;
  for (int k = 0; k < 7; k++) {
    size_t length = std::strlen(userfont_keys[k]);
    // Only the start of the line is compared and case matters. No key begins with another key, so
    // the first match is the right one.
    if (std::strncmp(p, userfont_keys[k], length) != 0) continue;
    p = skip_blanks(p + length);
    if (k == 0) {
      const char* close = *p == '[' ? std::strchr(p + 1, ']') : nullptr;
      // At most 31 characters, which leaves room for the closing zero. For "[Terminal]" close - p
      // is 9, so 8 characters are copied. Text after the bracket is ignored here, unlike after a
      // number.
      if (!close || close - p - 1 > 31) return false;
      std::memcpy(font.face_name, p + 1, static_cast<size_t>(close - p - 1));
      font.face_name[close - p - 1] = 0;
      return true;
    }
    long long value = 0;
    if (!read_bracketed_number(p, value)) return false;
    if (k <= 3) {
      if (value < INT32_MIN || value > INT32_MAX) return false;
      int32_t* field[3] = {&font.height, &font.width, &font.weight};
      *field[k - 1] = static_cast<int32_t>(value);
    } else {
      if (value < 0 || value > 255) return false;
      uint8_t* field[3] = {&font.italic, &font.char_set, &font.pitch_and_family};
      *field[k - 4] = static_cast<uint8_t>(value);
    }
    return true;
  }
  // An unknown key breaks the whole file, not just its line.
  return false;
}

// False when the file is missing or breaks a rule.
static bool read_userfont(LogFont& font) {
  FILE* file = std::fopen("par_userfont", "r");
  if (!file) return false;
  char line[2048];
  // Reading stops at the first bad line with the description half filled, so the caller must then
  // replace all of it. A key that is absent is no error: its field stays as the caller set it.
  bool good = true;
  while (good && std::fgets(line, sizeof line, file)) good = read_userfont_line(line, font);
  std::fclose(file);
  return good;
}

// Writes the keys in the form read_userfont_line accepts. If the file cannot be opened, nothing is
// reported and the description lives on in memory only.
static void write_userfont(const LogFont& font) {
  FILE* file = std::fopen("par_userfont", "w");
  if (!file) return;
  std::fprintf(file, "%s [%s]\n", userfont_keys[0], font.face_name);
  std::fprintf(file, "%s [%ld]\n", userfont_keys[1], static_cast<long>(font.height));
  std::fprintf(file, "%s [%ld]\n", userfont_keys[2], static_cast<long>(font.width));
  std::fprintf(file, "%s [%ld]\n", userfont_keys[3], static_cast<long>(font.weight));
  std::fprintf(file, "%s [%d]\n", userfont_keys[4], font.italic);
  std::fprintf(file, "%s [%d]\n", userfont_keys[5], font.char_set);
  std::fprintf(file, "%s [%d]\n", userfont_keys[6], font.pitch_and_family);
  std::fclose(file);
}

// The chooser's keys. On the window's own thread nobody else pumps the
// window's messages, so the chooser does, as a modal dialog does.
static int32_t chooser_key() {
  if (!platform::window_on_main_thread()) return get_command_key();
  refresh_screen();
  for (;;) {
    platform::WindowMessage message;
    while (platform::window_poll_message(message)) platform::window_dispatch(message);
    poll_key();
    // The stop flag also ends the wait, so the caller has to look at kill_all_flag before it
    // trusts the key.
    if (tmv_inkey != 0 || kill_all_flag) return normalise_key();
    sleep_us(10000);
  }
}

// Screen fonts are measured at 96 dots per inch.
static int32_t points_of(int32_t height) {
  // Height 0 names no size and becomes 12 points. A positive height is taken as a whole cell, of
  // which 85 percent counts: 20 gives 17 pixels, 12.75 and so 13 points. The limits 7 and 32 are
  // those of the chooser's + and - keys.
  if (height == 0) return 12;
  double pixels = height < 0 ? -height : height * 0.85;
  return std::clamp(static_cast<int32_t>(std::lround(pixels * 72 / 96)), 7, 32);
}

static void show_chooser(const std::vector<std::string>& faces, size_t chosen, size_t first, int32_t points,
                         bool bold, bool italic) {
  clear_screen();
  set_text_colour(14);
  write_text(1, 0, "CHOOSE THE SCREEN FONT (fixed pitch)");
  set_text_colour(7);
  write_text(1, 1, "Up/Down = face   +/- = size   B = bold   I = italic");
  write_text(1, 2, "ENTER = use this font   X = keep the font as it was");
  char line[128];
  std::snprintf(line, sizeof line, "Size %d points   %s   %s", points, bold ? "bold" : "normal",
                italic ? "italic" : "upright");
  set_text_colour(15);
  write_text(1, 4, line);
  // The list starts at text row 6 and ends with the faces or with the last row of the screen,
  // whichever comes first.
  for (size_t i = first; i < faces.size() && static_cast<int32_t>(6 + i - first) <= screen_last_line; i++) {
    set_text_colour(i == chosen ? 15 : 7);
    std::snprintf(line, sizeof line, "%s %s", i == chosen ? "=>" : "  ", faces[i].c_str());
    write_text(1, static_cast<int32_t>(6 + i - first), line);
  }
  set_text_colour(7);
}

// A text screen of our own in place of the system's font dialog. The
// description changes only when the user confirms.
static void choose_font(LogFont& font) {
  // Without a screen or without any fixed pitch face there is nothing to choose from, and the
  // description stays as it came.
  if (!screen_buffer) return;
  std::vector<std::string> faces = platform::fixed_pitch_families();
  if (faces.empty()) return;
  std::string current = platform::matching_family(font.face_name);
  size_t chosen = 0;
  for (size_t i = 0; i < faces.size(); i++)
    if (faces[i] == font.face_name || faces[i] == current) chosen = i;
  int32_t points = points_of(font.height);
  bool bold = font.weight >= 600;
  bool italic = font.italic != 0;
  // The chooser writes with a bitmap font; the caller sets the metrics of
  // the font chosen afterwards.
  select_font(2);
  // Rows 6 to screen_last_line hold the list: a last line of 24 gives 19 rows.
  int32_t rows = std::max(1, screen_last_line - 5);
  size_t first = 0;
  for (;;) {
    // The list scrolls just far enough to keep the chosen face visible. With 19 rows and first at
    // 0, moving to face 19 makes first 1.
    if (chosen < first) first = chosen;
    if (chosen >= first + rows) first = chosen - rows + 1;
    show_chooser(faces, chosen, first, points, bold, italic);
    int32_t key = chooser_key();
    if (kill_all_flag || key == 'X' || key == 27) break;
    if (key == KEY_UP && chosen > 0) chosen--;
    if (key == KEY_DOWN && chosen + 1 < faces.size()) chosen++;
    if (key == '+' && points < 32) points++;
    if (key == '-' && points > 7) points--;
    if (key == 'B') bold = !bold;
    if (key == 'I') italic = !italic;
    if (key == 10) {
      // Starts from zeros, so a width or character set from the old description is dropped when a
      // new font is confirmed.
      LogFont picked{};
      std::snprintf(picked.face_name, sizeof picked.face_name, "%s", faces[chosen].c_str());
      // The reverse of points_of: 12 points become 12 x 96 / 72 = 16 pixels, stored as -16.
      picked.height = -static_cast<int32_t>(std::lround(points * 96.0 / 72));
      picked.weight = bold ? 700 : 400;
      picked.italic = italic;
      picked.pitch_and_family = 0x31;  // fixed pitch, modern family
      font = picked;
      break;
    }
  }
  clear_screen();
}

// The user is asked on request or when par_userfont could not be read. The file is written in
// every case, so a missing or broken one is replaced by the description now in use.
void init_windows_font(LogFont& font, bool ask) {
  windows_font = true;
  font = LogFont{};
  bool read = read_userfont(font);
  if (!read) default_logfont(font);
  if (ask || !read) choose_font(font);
  // Set again because choose_font has selected bitmap font 2 in the meantime.
  windows_font = true;
  write_userfont(font);
}

// Glyph masks of the open font, made on first use.
struct SystemGlyph {
  // Kept apart from the mask, so that a character without any ink is also asked for only once.
  bool made = false;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> mask;
};
// Indexed by the screen's character code, not by the code point it is translated to.
static SystemGlyph system_glyphs[256];

// The masks belong to the font being closed. Left in place, they would be drawn in the cells of
// the next font.
void close_windows_font() {
  platform::system_font_close();
  for (SystemGlyph& glyph : system_glyphs) glyph = SystemGlyph{};
}

void set_font_metrics(const LogFont& font) {
  // The old font is gone even if the new one fails to open. On either error the text metrics keep
  // their former values.
  close_windows_font();
  if (!platform::system_font_open(font.face_name, font.height, font.weight, font.italic != 0)) {
    tmverr_code = 1034;
    return;
  }
  int32_t width = 0, height = 0;
  platform::system_font_cell(width, height);
  if (width <= 0 || height <= 0) {
    tmverr_code = 1034;
    return;
  }
  text_width = width;
  // One row more than the font's cell, as spacing between lines. write_windows_font_text paints
  // text_height - 1 rows, which is again the cell's height.
  text_height = height + 1;
  set_screen_text_limits();
}

void choose_windows_font() {
  // The system font is used at font scale 0 only; at other scales the request is ignored.
  if (ui.font_scale != 0) return;
  init_windows_font(windows_logfont, true);
  set_font_metrics(windows_logfont);
}

// The character codes of the screens in the font's own: arrows and
// triangles where the screens expect them, Latin-1 above 159.
static uint32_t code_point_of(uint8_t c) {
  // Codes 25 and 26 have no case: the caller draws them as 24 and 27 and mirrors the result.
  switch (c) {
    case 24: return 0x2191;
    case 27: return 0x2190;
    case 30: return 0x25B2;
    case 31: return 0x25BC;
    default: break;
  }
  if (c < 32 || (c >= 127 && c < 160)) return ' ';
  return c;
}

static const SystemGlyph& system_glyph(uint8_t c) {
  SystemGlyph& glyph = system_glyphs[c];
  if (!glyph.made) {
    glyph.made = true;
    platform::system_font_glyph(code_point_of(c), glyph.mask, glyph.width, glyph.height);
  }
  return glyph;
}

void write_windows_font_text(int32_t x, int32_t y, const char* text) {
  size_t length = std::strlen(text);
  if (length == 0 || !platform::system_font_is_open() || !screen_buffer) return;
  {
    std::lock_guard lock(screen_critical_section);
    // The rectangle the text owns, on an opaque black background, clipped to
    // the visible screen.
    int64_t left = x, top = int64_t{y} - 1;
    // 64-bit sums keep long texts and far-off positions from overflowing before the clipping. With
    // y = 10 and text_height = 17 the rows run from 9 up to but not including 25, so 16 rows.
    int64_t right = x + static_cast<int64_t>(length) * text_width, bottom = int64_t{y} + text_height - 2;
    int64_t clip_left = std::max<int64_t>(left, 0), clip_top = std::max<int64_t>(top, 0);
    int64_t clip_right = std::min<int64_t>(right, screen_width);
    int64_t clip_bottom = std::min<int64_t>(bottom, screen_height);
    if (clip_left < clip_right && clip_top < clip_bottom) {
      int32_t w = static_cast<int32_t>(clip_right - clip_left), h = static_cast<int32_t>(clip_bottom - clip_top);
      std::vector<uint8_t> box(static_cast<size_t>(w) * h, 0);
      uint8_t colour = static_cast<uint8_t>(text_colour);
      for (size_t i = 0; i < length; i++) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        // The cursor block is left blank here and filled after the box is on the screen. Down and
        // right arrows borrow the up and left glyphs.
        if (c == 1) c = ' ';
        if (c == 25) c = 24;
        if (c == 26) c = 27;
        const SystemGlyph& glyph = system_glyph(c);
        int64_t cell_left = left + static_cast<int64_t>(i) * text_width;
        for (int32_t gy = 0; gy < glyph.height; gy++) {
          int64_t py = top + gy;
          if (py < clip_top || py >= clip_bottom) continue;
          // Ink wider than the cell is cut off, so it cannot run into the next character.
          for (int32_t gx = 0; gx < glyph.width && gx < text_width; gx++) {
            int64_t px = cell_left + gx;
            if (px < clip_left || px >= clip_right || !glyph.mask[static_cast<size_t>(gy) * glyph.width + gx])
              continue;
            box[static_cast<size_t>((py - clip_top) * w + (px - clip_left))] = colour;
          }
        }
      }
      // The whole text goes out as one box, so background and ink change together.
      put_box(static_cast<int32_t>(clip_left), static_cast<int32_t>(clip_top), w, h, box.data());
    }
  }
  // The cursor block and the down and right arrows, made from the cell and
  // the up and left arrows.
  for (size_t i = 0; i < length; i++) {
    int32_t cell_left = x + static_cast<int32_t>(i) * text_width;
    uint8_t c = static_cast<uint8_t>(text[i]);
    if (c == 1) fill_box(cell_left, y, text_width - 1, text_height - 2, static_cast<uint8_t>(text_colour));
    if (c == 25) mirror_ink_vertical(cell_left, y + 1, text_width, text_height - 3);
    if (c == 26) mirror_ink_horizontal(cell_left, y, text_width - 1, text_height);
  }
}
