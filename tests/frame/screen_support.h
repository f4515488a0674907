// Helpers of the frame tests that draw: a frame buffer with a font, typed
// keys, and routines that wait for keys run under a time limit.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/screen.h"
#include "platform/window.h"
#include "screen_reading.h"
#include "support.h"

inline void make_test_screen(int32_t width, int32_t height) {
  create_frame_buffer(width, height);
  select_font(2);
  set_text_colour(7);
  reset_keyboard();
}

inline void type_keys(const std::string& keys) {
  for (char c : keys) store_key(static_cast<unsigned char>(c));
}

inline void type_keys(std::initializer_list<int32_t> keys) {
  for (int32_t k : keys) store_key(k);
}

// Runs a routine that reads keys. When it has not returned within the
// limit, the stop of everything ends its waits, and the result is false.
inline bool returns_in_time(const std::function<void()>& routine, int limit_ms = 10000) {
  std::atomic<bool> done{false};
  std::thread runner([&] {
    routine();
    done = true;
  });
  bool in_time = eventually([&] { return done.load(); }, limit_ms);
  if (!in_time) {
    kill_all_flag = 1;
    wake_event_waiters();
  }
  runner.join();
  kill_all_flag = 0;
  return in_time;
}

inline std::vector<uint8_t> screen_picture() {
  return std::vector<uint8_t>(screen_buffer, screen_buffer + screen_totpix);
}

// The text lines (0 = top) that hold at least one lit pixel.
inline std::vector<int32_t> lit_text_lines() {
  std::vector<int32_t> lines;
  for (int32_t line = 0; (line + 1) * text_height <= screen_height; line++) {
    bool lit = false;
    for (int32_t y = line * text_height; y < (line + 1) * text_height && !lit; y++)
      for (int32_t x = 0; x < screen_width && !lit; x++)
        lit = screen_buffer[x + (screen_height - y) * screen_width] != 0;
    if (lit) lines.push_back(line);
  }
  return lines;
}

inline uint8_t pixel_at(int32_t x, int32_t y) {
  return screen_buffer[x + (screen_height - y) * screen_width];
}

// True when picture shows `text` at the character cell, glyph by glyph
// (blanks unlit), as write_text draws it.
inline bool cells_show(const ScreenPicture& picture, int32_t column, int32_t line, const std::string& text) {
  std::string shown = text_line(picture, line, column, static_cast<int32_t>(text.size()));
  shown.resize(text.size(), ' ');
  return shown == text;
}

// The same on the frame buffer.
inline bool shows_at(int32_t column, int32_t line, const std::string& text) {
  return cells_show(frame_buffer_picture(), column, line, text);
}

// The same on the window's picture: what the drawing thread last
// refreshed, so a test may look while another thread draws.
inline bool window_shows(int32_t column, int32_t line, const std::string& text) {
  int32_t w, h;
  std::vector<uint32_t> pixels = platform::window_picture(w, h);
  return !pixels.empty() && cells_show(palette_picture(pixels, w, h), column, line, text);
}

inline void expect_shows(int32_t column, int32_t line, const std::string& text) {
  EXPECT_TRUE(eventually([&] { return window_shows(column, line, text); }))
      << "(" << column << ", " << line << ") " << text;
}
