// GIF87a screen dumps (key G) with a GIF writer and LZW coder of our own.
#pragma once

#include <cstdint>
#include <cstdio>

// Saves the picture of the main window as a GIF file after asking for its
// name, and puts the picture back in every case. Returns GIF_WRITE_OK when
// the file was written or skipped, else the writer's fault (a file that
// cannot be created counts as a write error).
int32_t make_gif_dump();

// The writer, one file at a time. Each step returns GIF_WRITE_OK, GIF_WRITE_ERROR
// or GIF_NO_MEMORY.
constexpr int32_t GIF_WRITE_OK = 0;
constexpr int32_t GIF_WRITE_ERROR = 2;
constexpr int32_t GIF_NO_MEMORY = 3;

// The table index of the pixel at (x, y).
using GifPixelSource = int32_t (*)(int32_t x, int32_t y);

// Writes the header for a picture of `colours` table entries (1..256) and
// prepares a zeroed colour table; `resolution` is the bits per primary.
int32_t gif_create(FILE* file, int32_t width, int32_t height, int32_t colours,
                   int32_t resolution);
// Table entry `index` from 6-bit intensities.
int32_t gif_set_colour(int32_t index, int32_t red, int32_t green, int32_t blue);
// Writes the colour table, the image descriptor and the LZW image data of
// the box; a width or height of -1 means the whole picture.
int32_t gif_compress(int32_t left, int32_t top, int32_t width, int32_t height,
                     GifPixelSource pixel);
// Writes the trailer and closes the file.
int32_t gif_close();
