/*
 * Finds installed fonts through fontconfig, opens one with SDL_ttf and turns single characters
 * into masks of 0 and 1. Lookups of one family go through match, which gives the nearest installed
 * font, so the result may bear another name than the one asked for. An open stores its font in one
 * shared pointer that the cell and glyph functions read; while it is null they give a size of
 * zero.
 */
#include "platform/system_font.h"

#include <SDL2/SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>

namespace platform {

namespace {

// No lock guards this pointer, so calls that open, close, measure or draw must not overlap.
TTF_Font* open_font = nullptr;

struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// The best installed match for the request; with fixed pitch asked for, a
// family that is not installed falls back to a fixed-pitch one.
Pattern match(const std::string& family, int32_t weight, bool italic, bool fixed_pitch = true) {
  if (!FcInit()) return nullptr;
  Pattern pattern(FcPatternCreate());
  // An empty family adds no name, which leaves the choice to the other properties and the
  // fontconfig defaults.
  if (!family.empty())
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  if (fixed_pitch) FcPatternAddInteger(pattern.get(), FC_SPACING, FC_MONO);
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, weight >= 600 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  // Both substitutions must come before the match: the first applies the configuration's rules,
  // such as family aliases, the second fills in properties still unset.
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result;
  return Pattern(FcFontMatch(nullptr, pattern.get(), &result));
}

// The text belongs to the pattern, so the caller gets a copy that outlives it. A missing property
// gives an empty string.
std::string pattern_string(FcPattern* pattern, const char* object) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch) return {};
  return reinterpret_cast<const char*>(value);
}

int pattern_integer(FcPattern* pattern, const char* object, int fallback) {
  int value = 0;
  return FcPatternGetInteger(pattern, object, 0, &value) == FcResultMatch ? value : fallback;
}

}  // namespace

std::vector<std::string> fixed_pitch_families() {
  std::vector<std::string> families;
  if (!FcInit()) return families;
  Pattern pattern(FcPatternCreate());
  FcPatternAddInteger(pattern.get(), FC_SPACING, FC_MONO);
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(nullptr, pattern.get(), objects);
  FcObjectSetDestroy(objects);
  if (!set) return families;
  for (int i = 0; i < set->nfont; i++) {
    std::string family = pattern_string(set->fonts[i], FC_FAMILY);
    if (!family.empty()) families.push_back(family);
  }
  FcFontSetDestroy(set);
  // std::unique drops only equal neighbours, so the names must be sorted first.
  std::sort(families.begin(), families.end());
  families.erase(std::unique(families.begin(), families.end()), families.end());
  return families;
}

std::string matching_family(const std::string& family) {
  Pattern found = match(family, 400, false);
  return found ? pattern_string(found.get(), FC_FAMILY) : std::string{};
}

bool proportional_font_file(const std::string& family, std::string& file, int32_t& index) {
  // Leaving out the spacing request lets a font of any pitch win, even a fixed-pitch one.
  Pattern found = match(family, 400, false, false);
  if (!found) return false;
  file = pattern_string(found.get(), FC_FILE);
  index = pattern_integer(found.get(), FC_INDEX, 0);
  return !file.empty();
}

bool system_font_open(const std::string& family, int32_t height, int32_t weight, bool italic) {
  // The old font goes first, so after a failed open no font is open.
  system_font_close();
  Pattern found = match(family, weight, italic);
  if (!found) return false;
  std::string file = pattern_string(found.get(), FC_FILE);
  if (file.empty()) return false;
  if (!TTF_WasInit() && TTF_Init() != 0) return false;
  // At 72 dots per inch a point is a pixel, so the size is the character
  // height asked for.
  int size = height < 0 ? -height : height > 0 ? height : 16;
  // A height of -24 gives size 24, 0 gives 16, and 300 starts from 200.
  size = std::clamp(size, 4, 200);
  TTF_Font* font = TTF_OpenFontIndexDPI(file.c_str(), size, pattern_integer(found.get(), FC_INDEX, 0), 72, 72);
  if (!font) return false;
  // A cell height: the largest size whose lines fit in it.
  while (height > 0 && size > 4 && TTF_FontHeight(font) > height) TTF_SetFontSize(font, --size);
  // Bold and slant are synthesised only where the matched font lacks them, or a font that is
  // already bold would be thickened again. A font that states no weight counts as regular.
  int style = TTF_STYLE_NORMAL;
  if (weight >= 600 && pattern_integer(found.get(), FC_WEIGHT, FC_WEIGHT_REGULAR) < FC_WEIGHT_DEMIBOLD)
    style |= TTF_STYLE_BOLD;
  if (italic && pattern_integer(found.get(), FC_SLANT, FC_SLANT_ROMAN) == FC_SLANT_ROMAN) style |= TTF_STYLE_ITALIC;
  TTF_SetFontStyle(font, style);
  // Two-level ink for an 8-bit palette screen.
  TTF_SetFontHinting(font, TTF_HINTING_MONO);
  open_font = font;
  return true;
}

void system_font_close() {
  if (open_font) TTF_CloseFont(open_font);
  open_font = nullptr;
}

bool system_font_is_open() { return open_font != nullptr; }

void system_font_cell(int32_t& width, int32_t& height) {
  width = height = 0;
  if (!open_font) return;
  int w = 0, h = 0;
  if (TTF_SizeUTF8(open_font, "X", &w, &h) == 0) {
    width = w;
    height = h;
  }
}

bool system_font_glyph(uint32_t code_point, std::vector<uint8_t>& mask, int32_t& width, int32_t& height) {
  width = height = 0;
  mask.clear();
  if (!open_font || !TTF_GlyphIsProvided32(open_font, code_point)) return false;
  SDL_Color white{255, 255, 255, 255};
  SDL_Surface* surface = TTF_RenderGlyph32_Solid(open_font, code_point, white);
  if (!surface) return false;
  width = surface->w;
  height = surface->h;
  // The mask has no padding between rows: at width 3, the pixel x = 2, y = 1 is byte 5.
  mask.assign(static_cast<size_t>(width) * height, 0);
  SDL_LockSurface(surface);
  // An 8-bit surface: index 0 is the background, every other index ink.
  for (int y = 0; y < height; y++) {
    // Surface rows can be longer than the width, so they are stepped by the pitch.
    const uint8_t* row = static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch;
    for (int x = 0; x < width; x++) mask[static_cast<size_t>(y) * width + x] = row[x] ? 1 : 0;
  }
  SDL_UnlockSurface(surface);
  SDL_FreeSurface(surface);
  return true;
}

}  // namespace platform
