// The plug-in's settings dialog seen from outside: where its controls are
// and what its status line shows, read against a line that the tests' own
// dialog layer draws with the same font.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dialog.h"

inline constexpr int SETTINGS_WIDTH_UNITS = 200;
inline constexpr int SETTINGS_HEIGHT_UNITS = 220;

// Pixels 0xRRGGBB of a part of a picture, rows from the top.
struct PixelBlock {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  bool operator==(const PixelBlock&) const = default;
};

// A point given in the dialog's units, in pixels of a window of that size.
inline int units_to_pixels(int units, int window_pixels, int window_units) {
  return units * window_pixels / window_units;
}

inline PixelBlock surface_block(SDL_Surface* surface, int x, int y, int w, int h) {
  PixelBlock block{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h)};
  if (!surface || x + w > surface->w || y + h > surface->h) return {};
  SDL_LockSurface(surface);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      Uint32 pixel = 0;
      std::memcpy(&pixel, static_cast<uint8_t*>(surface->pixels) + (y + r) * surface->pitch +
                              (x + c) * surface->format->BytesPerPixel,
                  surface->format->BytesPerPixel);
      Uint8 red, green, blue;
      SDL_GetRGB(pixel, surface->format, &red, &green, &blue);
      block.pixels[static_cast<size_t>(r) * w + c] = (uint32_t{red} << 16) | (uint32_t{green} << 8) | blue;
    }
  SDL_UnlockSurface(surface);
  return block;
}

// The status line as the settings dialog draws `text`, with its place in
// the window; drawn by a dialog of the same size holding only that line.
struct StatusLine {
  int x = 0, y = 0;
  PixelBlock block;
};
inline StatusLine drawn_status_line(const std::string& text) {
  static constexpr platform::ControlTemplate line[] = {
      {1000, platform::CONTROL_STATUS_EDIT, nullptr, 2, 203, 196, 15}};
  static constexpr platform::DialogTemplate layout = {
      "status line", 8, "Helv", 0, 0, SETTINGS_WIDTH_UNITS, SETTINGS_HEIGHT_UNITS, line, 1};
  StatusLine drawn;
  platform::Dialog* dialog = platform::dialog_create(layout, [](platform::Dialog*, int32_t, int32_t, int32_t) {
    return false;
  });
  if (!dialog) return drawn;
  platform::DialogControl* edit = platform::dialog_item(dialog, 1000);
  platform::control_set_text(edit, text);
  platform::dialog_show(dialog);
  int w = 0, h = 0;
  platform::control_rect(edit, drawn.x, drawn.y, w, h);
  SDL_Window* window = SDL_GetWindowFromID(platform::dialog_window_id(dialog));
  drawn.block = surface_block(SDL_GetWindowSurface(window), drawn.x, drawn.y, w, h);
  platform::dialog_destroy(dialog);
  return drawn;
}

// A binary PPM file (as `import` writes it) as pixels; empty when it does
// not read.
inline PixelBlock ppm_pixels(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return {};
  int w = 0, h = 0, top = 0;
  PixelBlock block;
  if (std::fscanf(file, "P6 %d %d %d", &w, &h, &top) == 3 && top == 255 && std::fgetc(file) != EOF && w > 0 &&
      h > 0) {
    std::vector<unsigned char> bytes(static_cast<size_t>(w) * h * 3);
    if (std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size()) {
      block = {w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h)};
      for (size_t k = 0; k < block.pixels.size(); ++k)
        block.pixels[k] = (uint32_t{bytes[3 * k]} << 16) | (uint32_t{bytes[3 * k + 1]} << 8) | bytes[3 * k + 2];
    }
  }
  std::fclose(file);
  return block;
}

inline PixelBlock part_of(const PixelBlock& picture, int x, int y, int w, int h) {
  if (x < 0 || y < 0 || x + w > picture.width || y + h > picture.height) return {};
  PixelBlock block{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h)};
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      block.pixels[static_cast<size_t>(r) * w + c] = picture.pixels[static_cast<size_t>(y + r) * picture.width + x + c];
  return block;
}
