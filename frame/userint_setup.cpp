// Reading par_userint at start-up, the first-start dialogue on the console
// and the global set-up questions (console or screen).
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "platform/console.h"

// Null until installed, which is why setup_global_parms tests it before the call.
void (*newcomer_settings_reset)();

// The first-start dialogue runs before any thread or window exists: the end
// of the console input (no terminal, a closed pipe) ends the program as a
// refusal would, instead of asking forever.
[[noreturn]] static void end_setup() {
  // Flushed first, so that text already printed reaches the console before the process ends. The
  // exit status 0 reports a normal end.
  platform::console_flush();
  std::exit(0);
}

// One answer: a line of at most 7 characters; empty lines are asked again.
static std::string console_answer() {
  std::string line;
  for (;;) {
    if (!platform::console_read_line(line)) end_setup();
    // Never empty, which console_letter relies on when it takes the first character. The cut also
    // bounds numbers: seven digits give at most 9999999, which fits an int.
    if (!line.empty()) return line.substr(0, 7);
  }
}

// Only the first character counts, so "yes" answers as Y. The cast keeps a byte above 127 from
// becoming a negative code.
static int32_t console_letter() { return to_upper(static_cast<unsigned char>(console_answer()[0])); }

// A number read with "%d"; false when the answer holds none.
static bool console_number(int32_t& value) {
  int parsed;
  // "%d" stops at the first character that is no digit, so "12ms" gives 12 and "abc" gives false.
  // Parsing into a local leaves `value` as it was on failure.
  if (sscanf(console_answer().c_str(), "%d", &parsed) != 1) return false;
  value = parsed;
  return true;
}

// The letters offered here must agree with the switch in first_start_dialogue, where a letter it
// doesn't know ends the program.
void print_setup_help() {
  platform::console_print("\nUse W to create a new %s file after setup.\n", USERINT_FILE);
  platform::console_print(
      "\nNote that the following keys have a special meaning in Tamrel:"
      "\nESC = terminate Tamrel"
      "\n X  = Skip whatever process you are in and get one level"
      "\n      upwards in Tamrels menu tree.(Not everywhere!!)"
      "\n G  = Make a .gif file with a screen dump of your current screen."
      "\n\n\n -----------  GLOBAL PARAMETERS SETUP -------------"
      "\n\n       Press one of the following keys:"
      "\n'N' for NEWCOMER mode."
      "\n'S' for normal mode."
      "\n'E' for expert mode.");
  platform::console_print("\n\nThen %s\n", "Press ENTER");
}

// ---- the questions --------------------------------------------------------

struct ScreenText {
  int32_t column;
  int32_t line;
  std::string text;
};

// Shows a question: on the console as its text; on the screen, which every
// question clears first, each line at its cell.
static void ask(int32_t where, const std::string& console_text,
                std::initializer_list<ScreenText> screen_lines) {
  if (where == SETUP_CONSOLE) {
    // Printed through "%s" because a question may itself hold a percent sign, as the one about
    // screen sizes does; used as the format, it would be read as a conversion.
    platform::console_print("%s", console_text.c_str());
    return;
  }
  clear_screen();
  for (const ScreenText& t : screen_lines) write_text(t.column, t.line, t.text.c_str());
}

// On the screen every wait ends early at the stop of everything; the set-up
// then returns without changing more fields.
static bool stopped(int32_t where) { return where == SETUP_SCREEN && kill_all_flag; }

// The answer's first character, upper-cased (one key on the screen).
static int32_t answer_letter(int32_t where) {
  if (where == SETUP_CONSOLE) return console_letter();
  refresh_wait_key();
  // After a stop this may be no real answer, so callers test stopped() before they act on the key.
  return to_upper(tmv_inkey);
}

// A number: read with "%d" on the console (false when there is none), an
// entry field of `width` digits held to low..high on the screen.
static bool answer_number(int32_t where, int32_t& value, int32_t column, int32_t line,
                          int32_t width, int32_t low, int32_t high) {
  // The limits low and high are not applied on the console, so callers that need them must check
  // or clamp the value themselves.
  if (where == SETUP_CONSOLE) return console_number(value);
  refresh_screen();
  value = input_integer(column, line, width, low, high);
  return true;
}

// Puts each line on a new row and `end` right behind the last one: {"a", "b"} with "=>" gives
// "\na\nb=>".
static std::string console_lines(std::initializer_list<const char*> lines, const char* end = "") {
  std::string text;
  for (const char* line : lines) text += std::string("\n") + line;
  return text + end;
}

// Raises the level by one step at most and never lowers it. It runs before the other questions
// because the new level decides which of them follow: a newcomer who presses Y gets the questions
// of normal mode at once.
static void ask_operator_level() {
  if (ui.operator_skill == 3) return;
  bool newcomer = ui.operator_skill == 1;
  int32_t first = newcomer ? 4 : 7;
  ask(SETUP_SCREEN, "",
      {{4, first, newcomer ? "You are now in NEWCOMER mode." : "You are now in NORMAL mode."},
       {4, first + 2,
        newcomer ? "Press 'Y' to change to NORMAL mode or 'N' to"
                 : "Press 'Y' to change to EXPERT mode or 'N' to"},
       {4, first + 3, newcomer ? "stay in newcomer mode." : "stay in normal mode."}});
  for (;;) {
    int32_t key = answer_letter(SETUP_SCREEN);
    if (stopped(SETUP_SCREEN) || key == 'N') return;
    if (key == 'Y') {
      ui.operator_skill++;
      return;
    }
  }
}

static void ask_font(int32_t where) {
  const char* prompt = "Enter font scale (1 to 5), 0 for Windows fonts";
  int32_t key;
  do {
    ask(where, std::string("\n") + prompt + ", then press Enter: ", {{4, 5, prompt}});
    key = answer_letter(where);
    // Must come before the key is used: a stop leaves the old font scale in place and also ends
    // the loop.
    if (stopped(where)) return;
  } while (key < '0' || key > '5');
  ui.font_scale = key - '0';
  // At first start the font is taken into use by the start-up that follows.
  if (where == SETUP_CONSOLE) return;
  // On the screen the new font is taken into use at once, so the questions that follow are already
  // drawn in it.
  if (ui.font_scale == 0)
    choose_windows_font();
  else
    select_font(ui.font_scale);
}

// A question of one or more lines (lines 3, 5, ... on the screen) that only
// "Y" confirms.
static bool confirmed(int32_t where, std::initializer_list<const char*> lines) {
  int32_t line = 3;
  if (where == SETUP_CONSOLE) {
    for (const char* text : lines) platform::console_print("\n%s\n=>", text);
  } else {
    clear_screen();
    for (const char* text : lines) {
      write_text(4, line, text);
      line += 2;
    }
  }
  // One answer covers all the lines. A key other than Y counts as a refusal, and so can a wait cut
  // short by a stop; ask_priority tells the two apart with stopped().
  return answer_letter(where) == 'Y';
}

static void ask_priority(int32_t where) {
  // Level 3 is offered to experts only; for others '3' lies above '0' + 2 and the question is
  // asked again.
  int32_t highest = ui.operator_skill == 3 ? 3 : 2;
  std::string prompt =
      std::string("Set process priority (0=NORMAL to ") + (highest == 3 ? "3=REALTIME)" : "2=HIGH)");
  for (;;) {
    ask(where, "\n" + prompt + ", then press Enter: ", {{4, 7, prompt}});
    int32_t key = answer_letter(where);
    if (stopped(where)) return;
    if (key < '0' || key > '0' + highest) continue;
    int32_t priority = key - '0';
    // Stays true for 0 and 1, which need no confirmation. A refused 2 or 3 goes back to the
    // priority question rather than keeping the old value silently.
    bool sure = true;
    if (priority == 2) sure = confirmed(where, {"Are you sure? (Y/N)"});
    if (priority == 3)
      sure = confirmed(where, {"Hmmm, you are the expert so you know what might happen....",
                               "Are you really sure? (Y/N)"});
    if (stopped(where)) return;
    if (sure) {
      ui.process_priority = priority;
      return;
    }
  }
}

static void ask_processors(int32_t where) {
  // With a single processor there is nothing to choose, so the field is set to 0 without a
  // question.
  if (no_of_processors <= 1) {
    ui.max_blocked_cpus = 0;
    return;
  }
  char count[60];
  snprintf(count, sizeof count, "This system has % d processors.", no_of_processors);
  const char* advice[] = {"How many do you allow Tamrel to block?",
                          "If you run several instances of Tamrel on one multiprocessor",
                          "platform it may be a bad idea to allow the total number",
                          "of blocked CPUs to be more that the total number less one."};
  int32_t blocked;
  // On the screen answer_number always returns true, so the question appears once; on the console
  // it repeats until the answer starts with a number.
  do {
    ask(where, console_lines({count, advice[0], advice[1], advice[2], advice[3]}, "\n\n=>"),
        {{0, 2, count},
         {0, 3, advice[0]},
         {0, 4, advice[1]},
         {0, 5, advice[2]},
         {0, 6, advice[3]},
         {0, 8, "=>"}});
  } while (!answer_number(where, blocked, 3, 8, 2, 0, no_of_processors - 1));
  if (stopped(where)) return;
  // Needed for the console, which takes any number: with 4 processors -3 becomes 0 and 9 becomes
  // 4. The screen field has its own limits, 0 to 3 in that case.
  if (blocked < 0) blocked = 0;
  if (blocked > no_of_processors) blocked = no_of_processors;
  ui.max_blocked_cpus = blocked;
}

static void ask_timer_and_autostart(int32_t where) {
  char prompt[80];
  snprintf(prompt, sizeof prompt, "Set timer resolution in %d to %d ms (0 to use default)",
           TIMER_PERIOD_MIN_MS, TIMER_PERIOD_MAX_MS);
  int32_t period;
  for (;;) {
    ask(where, std::string("\n") + prompt + "\n=>", {{2, 6, prompt}});
    // The prompt is 54 characters long and starts in column 2, so column 56 puts the entry field
    // directly behind it. A longer prompt needs a new column here.
    bool number = answer_number(where, period, 56, 6, 4, 0, TIMER_PERIOD_MAX_MS);
    if (stopped(where)) return;
    // `number` is tested first because `period` holds nothing usable when the console answer had
    // no number. 0 is let through separately, as it lies below the shortest period.
    if (number &&
        (period == 0 || (period >= TIMER_PERIOD_MIN_MS && period <= TIMER_PERIOD_MAX_MS)))
      break;
  }
  // Stored before the next question, so a stop during the autostart question keeps the new timer
  // period.
  ui.timer_resolution = period;
  const char* autostart = "Set autostart: Z=none,A=WCW,B=CW,C=MS,D=SSB,E=FM,F=AM,G=QRSS";
  for (;;) {
    ask(where, std::string("\n") + autostart + "\n=>", {{2, 6, autostart}, {0, 8, "=>"}});
    int32_t key = answer_letter(where);
    if (stopped(where)) return;
    // The screen doesn't show the pressed key by itself, so printable ones are echoed behind the
    // "=>". A letter that is not accepted vanishes when ask() clears the screen again.
    if (where == SETUP_SCREEN && key > ' ' && key < 127) {
      char echo[2] = {static_cast<char>(key), 0};
      write_text(3, 8, echo);
      refresh_screen();
    }
    if (key == 'Z' || (key >= 'A' && key <= 'G')) {
      // The field holds the character code of the letter, not an index: A is stored as 65 and G as
      // 71, while Z becomes 0.
      ui.autostart = key == 'Z' ? 0 : key;
      return;
    }
  }
}

// One size, asked again until it lies within low..high.
static bool ask_size(int32_t where, const char* prompt, int32_t line, int32_t column,
                     int32_t digits, int32_t low, int32_t high, int32_t& value) {
  // Returns false only at a stop. The screen is not cleared between tries, so the question above
  // and the first size stay visible while the second is entered.
  for (;;) {
    if (where == SETUP_CONSOLE)
      platform::console_print("\n%s", prompt);
    else
      write_text(0, line, prompt);
    bool number = answer_number(where, value, column, line, digits, low, high);
    if (stopped(where)) return false;
    if (number && value >= low && value <= high) return true;
  }
}

static void ask_screen_size(int32_t where) {
  const char* lines[] = {"You can specify the screen size in pixels or as a percentage",
                         "of the entire area of all your screens. Enter Y for sizes in",
                         "pixels or N for sizes as % (Y/N)=>"};
  int32_t key;
  do {
    ask(where, console_lines({lines[0], lines[1], lines[2]}),
        {{0, 2, lines[0]}, {0, 3, lines[1]}, {0, 4, lines[2]}});
    key = answer_letter(where);
    if (stopped(where)) return;
  } while (key != 'Y' && key != 'N');
  // Both sizes are collected here and stored together at the end. A stop between them therefore
  // cannot leave a percentage beside a pixel count, a pair that ui_params_fault refuses.
  int32_t width, height;
  if (key == 'N') {
    if (!ask_size(where, "Percentage of screen width to use(25 to 100):", 6, 46, 3, 25, 100, width) ||
        !ask_size(where, "Percentage of screen height to use(25 to 100):", 7, 47, 3, 25, 100, height))
      return;
  } else {
    // These limits, like those for percentages, repeat the ranges in ui_params_fault; if they
    // differed, a size accepted here could be rejected when the saved file is read.
    if (!ask_size(where, "Screen width in pixels (500 to 10000):", 6, 46, 5, 500, 10000, width) ||
        !ask_size(where, "Screen height in pixels (400 to 10000):", 7, 47, 5, 400, 10000, height))
      return;
    // The minus sign marks pixels: 1280 by 800 is stored as -1280 and -800.
    width = -width;
    height = -height;
  }
  ui.screen_width_factor = width;
  ui.screen_height_factor = height;
}

static void show_end(int32_t where) {
  if (where == SETUP_CONSOLE) {
    platform::console_print(
        "\n\nTamrel will now open another window."
        "\nMinimize this window and click on the new window to continue."
        "\n\nDo not forget to save your parameters with 'W' in the main menu");
    platform::console_flush();
    return;
  }
  clear_screen();
  // Colour 15 is for this page only; 7 is set again before returning.
  set_text_colour(15);
  write_text(5, 3, "Save the new parameters with 'W' in the main menu.");
  write_text(5, 5, "Then exit and restart Tamrel for any new");
  write_text(5, 6, "screen parameter to take effect.");
  write_text(5, 8, "Press any key");
  refresh_wait_key();
  clear_screen();
  set_text_colour(7);
}

// Expects `ui.operator_skill` to be set already. A stop ends the sequence between questions, and
// the answers given up to then stay in `ui`; nothing is undone here.
void setup_global_parms(int32_t where) {
  if (where == SETUP_SCREEN) {
    ask_operator_level();
    if (stopped(where)) return;
  } else {
    ui.vga_mode = 12;
    ui.mouse_speed = 8;
  }
  if (ui.operator_skill == 1) {
    // A newcomer gets fixed values and is asked only for the screen size.
    ui.process_priority = 1;
    ui.font_scale = 2;
    ui.max_blocked_cpus = 0;
    if (newcomer_settings_reset) newcomer_settings_reset();
  } else {
    ask_font(where);
    if (stopped(where)) return;
    ask_priority(where);
    if (stopped(where)) return;
    ask_processors(where);
    if (stopped(where)) return;
    // Below expert level the timer resolution and autostart keep the values they had, which after
    // a first start are 0.
    if (ui.operator_skill == 3) ask_timer_and_autostart(where);
    if (stopped(where)) return;
  }
  ask_screen_size(where);
  if (stopped(where)) return;
  show_end(where);
}

// ---- start-up -------------------------------------------------------------

static void first_start_dialogue() {
  // Clears every field first, so that settings without a question start from 0.
  ui = UiParams{};
  print_setup_help();
  switch (console_letter()) {
    case 'N': ui.operator_skill = 1; break;
    case 'S': ui.operator_skill = 2; break;
    case 'E': ui.operator_skill = 3; break;
    default: end_setup();
  }
  setup_global_parms(SETUP_CONSOLE);
  if (kill_all_flag) end_setup();
  ui.rx_input_mode = -1;
  ui.tx_da_device_no = -1;
  ui.rx_da_device_no = -1;
  ui.rx_ad_device_no = -1;
  // The same pair that limit_dma_rates falls back to when both rates are out of range.
  ui.max_dma_rate = 300;
  ui.min_dma_rate = 30;
  ui.rx_soundcard_radio = 0;
  ui.converter_mhz = 0;
  ui.converter_hz = 0;
  // The answers exist only in memory until the user saves them from the main menu.
  ui_not_saved = 1;
}

void read_par_userint() {
  // Reading into a copy keeps a partly read or rejected file out of `ui`; the copy is taken over
  // only at status 0.
  UiParams read = ui;
  std::string why;
  int32_t status = read_userint_file(USERINT_FILE, read, &why);
  // Without memory the fault lies not in the file, so the dialogue is not started and `ui` stays
  // as it was.
  if (status == -99) return;
  if (status == 0) {
    ui = read;
    ui_not_saved = 0;
    return;
  }
  // A missing file is the normal first start and gets a welcome; other faults show the reason in
  // `why`. Both then go through the same dialogue.
  if (status == -1) {
    platform::console_print(
        "\n\nWELCOME TO TAMREL"
        "\nThis message is not an error, but an indication that setup"
        "\nhas not yet been done.");
    platform::console_print("\n\nSetup file %s missing.", USERINT_FILE);
  } else {
    platform::console_print("\n\nSetup file %s has errors", USERINT_FILE);
    platform::console_print("\n%s", why.c_str());
  }
  first_start_dialogue();
}
