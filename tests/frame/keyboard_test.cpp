// Key translation, the ring's limits and the entry field of a running mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/screen.h"
#include "frame/threads.h"

namespace {

using platform::WindowMessage;

// Lists the waiting keys from the read index to the write index without taking them. Equal indexes
// mean an empty ring, and the index wraps at KEY_RING_SIZE.
std::vector<int32_t> ring_contents() {
  std::vector<int32_t> keys;
  for (int32_t rd = key_ring_rd; rd != key_ring_wr; rd = (rd + 1) % KEY_RING_SIZE) keys.push_back(key_ring[rd]);
  return keys;
}

WindowMessage key(int32_t kind, int32_t vk, int32_t flags = 0) {
  WindowMessage m;
  m.kind = kind;
  m.code = vk;
  m.flags = flags;
  return m;
}

// The ring and the shift state are global, so they are reset before each test.
class Keyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_global_state();
    reset_keyboard();
  }
};

TEST_F(Keyboard, KeyMessagesBecomeKeyCodes) {
  using namespace platform;
  constexpr int32_t E = KEYFLAG_EXTENDED, A = KEYFLAG_ALT;
  struct Case {
    int32_t vk, flags;
    bool shift;
    int32_t code;  // 0: no key
  };
  // One virtual key code stands for two keys: VK_UP with the extended flag is the arrow, without
  // it the keypad's 8. Alt suppresses the keypad and function keys but not the extended ones. F10
  // gives no code at all, and F9 and F12 give none with Shift.
  const Case cases[] = {
      {VK_UP, E, false, KEY_UP},           {VK_DOWN, E, false, KEY_DOWN},
      {VK_RIGHT, E, false, KEY_RIGHT},     {VK_LEFT, E, false, KEY_LEFT},
      {VK_HOME, E, false, KEY_HOME},       {VK_INSERT, E, false, KEY_INSERT},
      {VK_DELETE, E, false, KEY_DELETE},   {VK_END, E, false, KEY_END},
      {VK_PAGE_UP, E, false, KEY_PAGE_UP}, {VK_PAGE_DOWN, E, false, KEY_PAGE_DOWN},
      {VK_UP, E | A, false, KEY_UP},  // extended keys pass with Alt
      // The keypad with Num Lock off: its digits.
      {VK_INSERT, 0, false, '0'}, {VK_END, 0, false, '1'},   {VK_DOWN, 0, false, '2'},
      {VK_PAGE_DOWN, 0, false, '3'}, {VK_LEFT, 0, false, '4'}, {VK_CLEAR, 0, false, '5'},
      {VK_RIGHT, 0, false, '6'},  {VK_HOME, 0, false, '7'},  {VK_UP, 0, false, '8'},
      {VK_PAGE_UP, 0, false, '9'}, {VK_LEFT, A, false, 0},
      {VK_NUMPAD0 + 4, 0, false, 0},  // Num Lock on: the character message brings it
      {VK_F1, 0, false, KEY_F1},  {VK_F1 + 8, 0, false, KEY_F9}, {VK_F1 + 9, 0, false, 0},
      {VK_F1 + 10, 0, false, KEY_F11}, {VK_F12, 0, false, KEY_F12}, {VK_F1 + 3, A, false, 0},
      {VK_F1, 0, true, KEY_SHIFT_F1}, {VK_F1 + 1, 0, true, KEY_SHIFT_F2},
      {VK_F1 + 2, 0, true, KEY_SHIFT_F3}, {VK_F1 + 7, 0, true, KEY_SHIFT_F8},
      {VK_F1 + 8, 0, true, 0},  {VK_F12, 0, true, 0},
  };
  for (const Case& c : cases) {
    // Without the reset, a Shift held down in an earlier case and the keys already stored would
    // carry over into this one.
    reset_keyboard();
    // Shift is known from its own key messages, not from the flags of the key pressed with it, so
    // it has to go down first.
    if (c.shift) translate_key_message(key(MSG_KEY_DOWN, VK_SHIFT));
    translate_key_message(key(MSG_KEY_DOWN, c.vk, c.flags));
    // The release is sent as well, to show that it stores nothing: one press gives one code at
    // most.
    translate_key_message(key(MSG_KEY_UP, c.vk, c.flags));
    std::vector<int32_t> want;
    if (c.code) want.push_back(c.code);
    EXPECT_EQ(ring_contents(), want) << "key " << c.vk << " flags " << c.flags << " shift " << c.shift;
  }
  // Shift is let go.
  reset_keyboard();
  translate_key_message(key(MSG_KEY_DOWN, VK_SHIFT));
  translate_key_message(key(MSG_KEY_UP, VK_SHIFT));
  translate_key_message(key(MSG_KEY_DOWN, VK_F1 + 2));
  EXPECT_EQ(ring_contents(), std::vector<int32_t>{KEY_F3});
}

TEST_F(Keyboard, FullRingDropsTheNewKey) {
  // 63 keys can wait; the 64th and later are dropped, none of the 63 lost.
  for (int32_t k = 101; k <= 166; k++) store_key(k);
  // 101 to 163 are the 63 keys that fit; 164, 165 and 166 came too late. One slot has to stay
  // free, since a write index that caught up with the read index would look like an empty ring.
  std::vector<int32_t> want;
  for (int32_t k = 101; k <= 163; k++) want.push_back(k);
  EXPECT_EQ(ring_contents(), want);
  for (int32_t k = 101; k <= 163; k++) {
    poll_key();
    ASSERT_EQ(tmv_inkey, k);
  }
  // The ring is empty now, and a poll then sets tmv_inkey to 0 instead of leaving the last key in
  // it.
  poll_key();
  EXPECT_EQ(tmv_inkey, 0);
  store_key(13);
  poll_key();
  EXPECT_EQ(tmv_inkey, 10) << "Enter is stored as 10";
}

TEST_F(Keyboard, NormalisedKeys) {
  // '{' is the character right after 'z' and tests the upper limit of the letters. 228 lies beyond
  // ASCII and must pass unchanged, as must codes such as KEY_F1.
  const std::pair<int32_t, int32_t> cases[] = {{'a', 'A'}, {'z', 'Z'}, {13, 10}, {'{', '{'}, {KEY_F1, KEY_F1}, {228, 228}};
  for (auto [typed, command] : cases) {
    tmv_inkey = typed;
    EXPECT_EQ(normalise_key(), command);
    // The result is returned and also left in tmv_inkey, where the entry field reads it.
    EXPECT_EQ(tmv_inkey, command);
  }
  EXPECT_EQ(to_upper('q'), 'Q');
  EXPECT_EQ(to_upper(0xe4), 0xe4);
}

// The entry field: the screen as the field leaves it, compared with the
// expected text written at the same place.
class EntryField : public Keyboard {
 protected:
  // The order matters: the frame buffer and the font must exist before the field is drawn, and the
  // pixel helpers depend on the font's text_width and font_h.
  void SetUp() override {
    Keyboard::SetUp();
    create_frame_buffer(320, 200);
    select_font(1);
    entry_field_x = 40;
    entry_field_y = 30;
    entry_field_width = 6;
    draw_entry_field();
  }
  // The field's kind is global; left set, it would tell the following test that a field is still
  // open.
  void TearDown() override { entry_field_kind = ENTRY_NONE; }
  static std::vector<uint8_t> field_pixels() {
    std::vector<uint8_t> box(static_cast<size_t>(entry_field_width) * text_width * font_h);
    get_box(entry_field_x, entry_field_y, entry_field_width * text_width, font_h, box.data());
    return box;
  }
  // Writes the expected text over the field, reads the pixels back and restores what was there, so
  // typing can go on afterwards. The text must fill all six cells: behind a shorter one the
  // field's own pixels would remain and be compared with themselves.
  static std::vector<uint8_t> pixels_of(const std::string& text) {
    std::vector<uint8_t> saved = field_pixels();
    set_text_colour(15);
    write_text_px(entry_field_x, entry_field_y, text.c_str());
    set_text_colour(7);
    std::vector<uint8_t> box = field_pixels();
    put_box(entry_field_x, entry_field_y, entry_field_width * text_width, font_h, saved.data());
    return box;
  }
  // Each key is normalised first, so 'e' reaches the field as 'E' and 13 as 10.
  static void type(const std::vector<int32_t>& keys) {
    for (int32_t k : keys) {
      tmv_inkey = k;
      normalise_key();
      process_entry_key();
    }
  }
};

TEST_F(EntryField, FloatTakesOneExponentWithItsSign) {
  EXPECT_EQ(field_pixels(), pixels_of("\x01     "));
  entry_field_kind = ENTRY_FLOAT;
  // The second 'e' is ignored, while '-' is accepted right after the exponent letter. Character 1
  // in the expected pictures marks the cell where the next key will go.
  type({'1', 'e', 'e', '-', '5', '.'});
  EXPECT_EQ(std::string(entry_field_text, 5), "1E-5.");
  EXPECT_EQ(field_pixels(), pixels_of("1E-5.\x01"));
  type({'.', 10});
  // The finished flag is added to the kind, so whoever reads the result can still tell which type
  // of field it was. Enter itself is used up and leaves tmv_inkey at 0.
  EXPECT_EQ(entry_field_kind, ENTRY_FLOAT | ENTRY_FINISHED);
  EXPECT_FLOAT_EQ(entry_field_float, 1e-5f);
  EXPECT_EQ(tmv_inkey, 0);
}

TEST_F(EntryField, IntegerFieldFillsAndBacksUp) {
  entry_field_kind = ENTRY_INTEGER;
  // The second '-' and the 'X' are ignored. "-12345" fills the six cells, then 6 and 7 each
  // replace the last character, which gives "-12347".
  type({'-', '1', '-', 'X', '2', '3', '4', '5', '6', '7'});
  EXPECT_EQ(field_pixels(), pixels_of("-12347")) << "a full field replaces its last character";
  type({8, 8});
  EXPECT_EQ(field_pixels(), pixels_of("-123\x01 "));
  type({13});
  EXPECT_EQ(entry_field_int, -123);
  EXPECT_TRUE(entry_field_kind & ENTRY_FINISHED);
}

TEST_F(EntryField, TextFieldKeepsItsText) {
  entry_field_kind = ENTRY_TEXT;
  type({'a', 'B', ' ', KEY_UP, '9'});
  EXPECT_EQ(std::string(entry_field_text, 4), "AB 9");
  EXPECT_GT(entry_key_time, 0);
  type({10});
  // The count covers A, B, the blank and 9; neither the ignored KEY_UP nor Enter is in it.
  EXPECT_EQ(entry_field_count, 4);
  EXPECT_EQ(entry_field_kind, ENTRY_TEXT | ENTRY_FINISHED);
}

}  // namespace
