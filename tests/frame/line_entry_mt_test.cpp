// The line entry routines and the key waits, fed by a thread that types as
// the window's thread does.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "support.h"

namespace {

constexpr int COLUMN = 3;
constexpr int LINE = 2;

// The test's own thread runs the entry routine while the feeder thread stores the keys, so the
// routines really wait and wake up. One feeder runs at a time.
class LineEntry : public ::testing::Test {
 protected:
  std::thread feeder;
  void SetUp() override {
    clear_global_state();
    reset_keyboard();
    // The event must exist before a feeder starts, because it is what links store_key to the
    // waiting reader.
    create_event(EVENT_KEYBOARD);
    create_frame_buffer(480, 200);
    select_font(2);
  }
  // The feeder is joined before the event is closed, as it may still be storing keys. The stop
  // flag is cleared because it would end the waits of the tests that follow.
  void TearDown() override {
    if (feeder.joinable()) feeder.join();
    kill_all_flag = 0;
    close_event(EVENT_KEYBOARD);
  }
  // The keys are copied into the thread, since the argument is gone when this returns. Assigning
  // to a std::thread that is still joinable ends the program, so a test must join the feeder
  // before it types again.
  void type(std::vector<int32_t> keys) {
    feeder = std::thread([keys] {
      for (int32_t k : keys) store_key(k);
    });
  }
  // The picture starts one pixel below the top of the text line, where write_text places its
  // characters.
  static std::vector<uint8_t> line_pixels(int cells) {
    std::vector<uint8_t> box(static_cast<size_t>(cells) * text_width * font_h);
    get_box(COLUMN * text_width, LINE * text_height + 1, cells * text_width, font_h, box.data());
    return box;
  }
  // The cells as they are, against the expected text written there.
  static std::vector<uint8_t> pixels_of(const std::string& text) {
    std::vector<uint8_t> saved = line_pixels(static_cast<int>(text.size()));
    write_text(COLUMN, LINE, text.c_str());
    std::vector<uint8_t> box = line_pixels(static_cast<int>(text.size()));
    put_box(COLUMN * text_width, LINE * text_height + 1, static_cast<int>(text.size()) * text_width, font_h,
            saved.data());
    return box;
  }
};

// Makes one key of each character, so "\n" is Enter (10) and "\b" is backspace (8).
std::vector<int32_t> keys_of(const std::string& text) { return {text.begin(), text.end()}; }

TEST_F(LineEntry, Integers) {
  struct Case {
    const char* what;
    int32_t width, min, max;
    std::vector<int32_t> keys;
    int32_t value;
    std::string field;
  };
  // In the backspace case, Enter on the empty field is ignored, and 8, 127 and KEY_LEFT each take
  // one digit back: 1, 12, 1, 13, 1, 14, 1, 17. The blank at the end of the expected fields checks
  // that the cursor cell has been cleared.
  const Case cases[] = {
      {"'-' ignored with min 0, 999 shows the max", 4, 0, 500, {'-', '9', '9', '9', 10}, 500, "500 "},
      {"below min at Enter", 3, 5, 100, {'3', 13}, 5, "5  "},
      {"negative max holds at Enter", 4, -100, -10, {'-', '5', 10}, -10, "-10 "},
      {"negative within the range", 4, -100, 100, {'-', '2', '0', 10}, -20, "-20 "},
      {"typed past min", 5, -100, 100, {'-', '2', '0', '0', 10}, -100, "-100 "},
      {"backspace and Enter on nothing", 4, 0, 9999, {10, '1', '2', 8, '3', 127, '4', KEY_LEFT, '7', 10}, 17, "17  "},
      {"digits beyond the width", 2, 0, 9999, {'1', '2', '3', 10}, 12, "12 "},
      {"keypad digits and letters", 3, 0, 999, {'a', '4', 'x', '2', 10}, 42, "42 "},
  };
  for (const Case& c : cases) {
    // Blanks the area so that no digits of the case before remain in the cells compared.
    fill_box(0, 0, 480, 100, 0);
    type(c.keys);
    EXPECT_EQ(input_integer(COLUMN, LINE, c.width, c.min, c.max), c.value) << c.what;
    feeder.join();
    EXPECT_EQ(line_pixels(static_cast<int>(c.field.size())), pixels_of(c.field)) << c.what;
  }
}

TEST_F(LineEntry, IntegerHelpKeysAndWidthErrors) {
  for (int32_t help : {int32_t{'!'}, int32_t{KEY_F1}}) {
    type({'5', help});
    // Both help keys end the entry at once and give the minimum, -7; the 5 typed before is
    // discarded.
    EXPECT_EQ(input_integer(COLUMN, LINE, 3, -7, 99), -7);
    feeder.join();
    EXPECT_EQ(tmv_inkey, help) << "left for the caller to show help";
  }
  // No feeder runs here, so a width of 0 or 16 must be refused before any wait for a key. Each
  // refusal reports error 8 and returns the minimum.
  TmverrRecorder recorder;
  EXPECT_EQ(input_integer(COLUMN, LINE, 0, 4, 9), 4);
  EXPECT_EQ(input_float(COLUMN, LINE, 16, 1.5, 9), 1.5);
  EXPECT_EQ(recorded_errors(), (std::vector<int32_t>{8, 8}));
}

TEST_F(LineEntry, Floats) {
  struct Case {
    const char* what;
    int32_t width;
    double min, max;
    std::vector<int32_t> keys;
    double value;
    std::string field;
  };
  // Unlike the integer entry, '-' is accepted even when the minimum is 0: -4 is then raised to 0,
  // whereas an ignored sign would have given 4. A value moved to a limit is written again over the
  // full width, such as "10.000" for 12 with a maximum of 10.
  const Case cases[] = {
      {"a second point drops the decimals", 6, 0, 10, keys_of("1.5.\n"), 1.0, "1.    "},
      {"minus only first", 6, -10, 100, keys_of("2-3\n"), 23, "23    "},
      {"minus first with min 0", 6, 0, 100, keys_of("-4\n"), 0, "0.0000"},
      {"above max becomes max", 6, 0, 10, keys_of("12\n"), 10, "10.000"},
      {"below min returns min", 6, 5, 10, keys_of("\n3\n"), 5, "5.0000"},
      {"backspace", 5, 0, 100, {'9', '.', '7', 8, 8, '5', 10}, 95, "95   "},
  };
  for (const Case& c : cases) {
    fill_box(0, 0, 480, 100, 0);
    type(c.keys);
    EXPECT_DOUBLE_EQ(input_float(COLUMN, LINE, c.width, c.min, c.max), c.value) << c.what;
    feeder.join();
    EXPECT_EQ(line_pixels(static_cast<int>(c.field.size())), pixels_of(c.field)) << c.what;
  }
}

TEST_F(LineEntry, FileNamesAndTexts) {
  char buffer[80];
  // The backspace removes the W, and with the blank left out 17 characters remain. The comparison
  // takes 18 cells to include the cleared cursor cell.
  type(keys_of("C:\\data Dir/a.RAW\b_1\n"));
  EXPECT_EQ(input_filename(COLUMN, LINE, buffer), 17);
  feeder.join();
  EXPECT_STREQ(buffer, "C:\\dataDir/a.RA_1") << "case kept, the blank ignored";
  EXPECT_EQ(line_pixels(18), pixels_of("C:\\dataDir/a.RA_1 "));

  fill_box(0, 0, 480, 100, 0);
  // '{' is not accepted, and KEY_LEFT deletes the 'y' before 'o' is typed.
  type({'H', 'i', ' ', '{', 'y', KEY_LEFT, 'o', 10});
  EXPECT_EQ(input_text(COLUMN, LINE, buffer), 4);
  feeder.join();
  EXPECT_STREQ(buffer, "Hi o");
  EXPECT_EQ(line_pixels(6), pixels_of("Hi o  ")) << "no cursor after Enter";

  // Up to 79 characters of a name, 78 of a text.
  std::vector<int32_t> many(90, 'x');
  many.push_back(10);
  type(many);
  // The 11 surplus characters are ignored and Enter still ends the entry. 79 characters and the
  // terminating zero fill the buffer of 80 exactly.
  EXPECT_EQ(input_filename(0, LINE, buffer), 79);
  feeder.join();
  type(many);
  EXPECT_EQ(input_text(0, LINE, buffer), 78);
}

TEST_F(LineEntry, TwoKeysWaitingArriveInOrderWithoutAThird) {
  store_key('a');
  store_key(13);
  poll_key();
  EXPECT_EQ(tmv_inkey, 'a');
  poll_key();
  EXPECT_EQ(tmv_inkey, 10);
  poll_key();
  EXPECT_EQ(tmv_inkey, 0);
  // The signal of the keys taken is gone: a wait now waits for a new key.
  std::atomic<bool> returned{false};
  std::thread reader([&] {
    wait_key();
    returned = true;
  });
  // A signal left over from the two keys would let the reader return within these 50 ms with no
  // key to take.
  sleep_us(50000);
  EXPECT_FALSE(returned);
  store_key('b');
  EXPECT_TRUE(eventually([&] { return returned.load(); }));
  // Joining first makes sure the reader has finished with tmv_inkey before it is read here.
  reader.join();
  EXPECT_EQ(tmv_inkey, 'b');
}

TEST_F(LineEntry, TheStopOfEverythingEndsTheWaits) {
  // 12345 lies outside the range -3 to 50, so any other value shows that the routine has returned.
  std::atomic<int32_t> result{12345};
  std::thread entry([&] { result = input_integer(COLUMN, LINE, 4, -3, 50); });
  store_key('7');
  // The flag is set before the waiters are woken; one that woke first would see no stop and go
  // back to waiting. No Enter was typed, so only the stop can end this entry, and it then gives
  // the minimum.
  kill_all_flag = 1;
  wake_event_waiters();
  ASSERT_TRUE(eventually([&] { return result != 12345; }));
  entry.join();
  EXPECT_EQ(result, -3);

  tmv_inkey = 'q';
  store_key('z');
  wait_key();
  EXPECT_EQ(tmv_inkey, 'q') << "no key taken once the stop has begun";
  char buffer[80];
  EXPECT_EQ(input_text(0, 0, buffer), 0);
  drain_wait_key();
  EXPECT_EQ(tmv_inkey, 'q');
}

}  // namespace
