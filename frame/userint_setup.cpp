// Reading par_userint at start-up, the first-start dialogue on the console
// and the global set-up questions (console or screen).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "drivers/orvel.h"
#include "frame/fatal.h"
#include "frame/startup.h"
#include "frame/ui_params.h"
#include "platform/console.h"

// The first-start dialogue runs before any thread or window exists: the end
// of the console input (no terminal, a closed pipe) ends the program as a
// refusal would, instead of asking forever.
[[noreturn]] static void end_setup() {
  platform::console_flush();
  std::exit(0);
}

static char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// One answer: a line of at most 7 characters; empty lines are asked again.
static std::string console_answer() {
  std::string line;
  for (;;) {
    if (!platform::console_read_line(line)) end_setup();
    if (!line.empty()) return line.substr(0, 7);
  }
}

static char console_letter() { return upper(console_answer()[0]); }

// A number read with "%d"; false when the answer holds none.
static bool console_number(int32_t& value) {
  int parsed;
  if (sscanf(console_answer().c_str(), "%d", &parsed) != 1) return false;
  value = parsed;
  return true;
}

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

static void ask_font() {
  const char* prompt = "Enter font scale (1 to 5), 0 for Windows fonts";
  for (;;) {
    platform::console_print("\n%s, then press Enter: ", prompt);
    char c = console_answer()[0];
    if (c >= '0' && c <= '5') {
      // The font itself is taken into use by the start-up that follows.
      ui.font_scale = c - '0';
      return;
    }
  }
}

static bool console_confirm(const char* question) {
  platform::console_print("\n%s\n=>", question);
  return console_letter() == 'Y';
}

static void ask_priority() {
  int32_t highest = ui.operator_skill == 3 ? 3 : 2;
  for (;;) {
    platform::console_print("\nSet process priority (0=NORMAL to %s, then press Enter: ",
                            highest == 3 ? "3=REALTIME)" : "2=HIGH)");
    char c = console_answer()[0];
    if (c < '0' || c > '0' + highest) continue;
    int32_t priority = c - '0';
    if (priority == 2 && !console_confirm("Are you sure? (Y/N)")) continue;
    if (priority == 3) {
      platform::console_print("\n%s\n=>", "Hmmm, you are the expert so you know what might happen....");
      if (!console_confirm("Are you really sure? (Y/N)")) continue;
    }
    ui.process_priority = priority;
    return;
  }
}

static void ask_processors() {
  if (no_of_processors <= 1) {
    ui.max_blocked_cpus = 0;
    return;
  }
  int32_t blocked;
  do {
    platform::console_print("\nThis system has % d processors.", no_of_processors);
    platform::console_print(
        "\nHow many do you allow Tamrel to block?"
        "\nIf you run several instances of Tamrel on one multiprocessor"
        "\nplatform it may be a bad idea to allow the total number"
        "\nof blocked CPUs to be more that the total number less one.\n\n=>");
  } while (!console_number(blocked));
  if (blocked < 0) blocked = 0;
  if (blocked > no_of_processors) blocked = no_of_processors;
  ui.max_blocked_cpus = blocked;
}

static void ask_timer_and_autostart() {
  int32_t period;
  for (;;) {
    platform::console_print("\nSet timer resolution in %d to %d ms (0 to use default)\n=>",
                            TIMER_PERIOD_MIN_MS, TIMER_PERIOD_MAX_MS);
    if (!console_number(period)) continue;
    if (period == 0 || (period >= TIMER_PERIOD_MIN_MS && period <= TIMER_PERIOD_MAX_MS)) break;
  }
  ui.timer_resolution = period;
  for (;;) {
    platform::console_print("\n%s\n=>", "Set autostart: Z=none,A=WCW,B=CW,C=MS,D=SSB,E=FM,F=AM,G=QRSS");
    char c = console_letter();
    if (c == 'Z' || (c >= 'A' && c <= 'G')) {
      ui.autostart = c == 'Z' ? 0 : c;
      return;
    }
  }
}

static int32_t console_size(const char* prompt, int32_t low, int32_t high) {
  int32_t value;
  for (;;) {
    platform::console_print("\n%s", prompt);
    if (console_number(value) && value >= low && value <= high) return value;
  }
}

static void ask_screen_size() {
  char c;
  do {
    platform::console_print(
        "\nYou can specify the screen size in pixels or as a percentage"
        "\nof the entire area of all your screens. Enter Y for sizes in"
        "\npixels or N for sizes as %% (Y/N)=>");
    c = console_letter();
  } while (c != 'Y' && c != 'N');
  if (c == 'N') {
    ui.screen_width_factor = console_size("Percentage of screen width to use(25 to 100):", 25, 100);
    ui.screen_height_factor =
        console_size("Percentage of screen height to use(25 to 100):", 25, 100);
  } else {
    ui.screen_width_factor = -console_size("Screen width in pixels (500 to 10000):", 500, 10000);
    ui.screen_height_factor =
        -console_size("Screen height in pixels (400 to 10000):", 400, 10000);
  }
}

void setup_global_parms(int32_t where) {
  if (where == SETUP_CONSOLE) {
    ui.vga_mode = 12;
    ui.mouse_speed = 8;
  }
  if (ui.operator_skill == 1) {
    ui.process_priority = 1;
    ui.font_scale = 2;
    ui.max_blocked_cpus = 0;
    orvel_par[ORVEL_PARPORT] = 0;
    orvel_par[ORVEL_PARPORT_PIN] = 0;
  } else {
    ask_font();
    ask_priority();
    ask_processors();
    if (ui.operator_skill == 3) ask_timer_and_autostart();
  }
  ask_screen_size();
  platform::console_print(
      "\n\nTamrel will now open another window."
      "\nMinimize this window and click on the new window to continue."
      "\n\nDo not forget to save your parameters with 'W' in the main menu");
  platform::console_flush();
}

// ---- start-up -------------------------------------------------------------

static void first_start_dialogue() {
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
  ui.max_dma_rate = 300;
  ui.min_dma_rate = 30;
  ui.rx_soundcard_radio = 0;
  ui.converter_mhz = 0;
  ui.converter_hz = 0;
  ui_not_saved = 1;
}

void read_par_userint() {
  UiParams read = ui;
  int32_t status = read_userint_file(USERINT_FILE, read);
  if (status == -99) return;
  if (status == 0) {
    ui = read;
    ui_not_saved = 0;
    return;
  }
  if (status == -1) {
    platform::console_print(
        "\n\nWELCOME TO TAMREL"
        "\nThis message is not an error, but an indication that setup"
        "\nhas not yet been done.");
    platform::console_print("\n\nSetup file %s missing.", USERINT_FILE);
  } else {
    platform::console_print("\n\nSetup file %s has errors", USERINT_FILE);
  }
  first_start_dialogue();
}
