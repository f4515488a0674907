/*
 * Runs the program's outermost loop: draw the main menu, take a key, reset what the last mode
 * left, act on the key, and close everything down once kill_all_flag is set. Mode letters and
 * replay keys enter a small state machine in which a step function returns the next ModeStep and
 * run_mode_from carries on until done. A mode reports how it ended through mode_exit_code, which
 * after_mode_end turns into the next step. Settings in ui last only if backup_ui has been called,
 * because drawing the menu calls restore_ui. A stop can come during a wait, so the flag is tested
 * again after many of them.
 */
#include "app/main_menu.h"

#include <algorithm>
#include <cstdio>

#include "drivers/hardware.h"
#include "drivers/library_loaders.h"
#include "drivers/orvel.h"
#include "drivers/si570.h"
#include "drivers/zembra.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "app/mode_parameters.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/mouse.h"
#include "frame/par_files.h"
#include "app/other_modes.h"
#include "frame/popups.h"
#include "app/rx_mode.h"
#include "frame/screen.h"
#include "app/startup.h"
#include "frame/sys_thread.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/eme_database.h"
#include "graphs/polarization.h"
#include "graphs/screen_thread.h"
#include "io/net_receive.h"
#include "io/network.h"
#include "io/portaudio.h"
#include "io/replay.h"
#include "io/rx_input_name.h"
#include "io/wav_files.h"
#include "platform/directories.h"
#include "wideband/calibration.h"
#include "wideband/calibration_menu.h"
#include "wideband/fft1_transform.h"
#include "tx/tx_buffers.h"
#include "wideband/fft_implementations.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

// Slot of the thread that delivers the receive input. prepare_for_key chooses it for each menu
// key, and start_replay then replaces it with THREAD_RXFI.
int32_t rx_input_thread;
// Cleared before a mode runs. If it is set afterwards, run_mode_once reports the sound card and
// returns to the main menu without looking at the other exit codes, except for -12 or a stop,
// which come first.
int32_t rx_output_failed;
// 0 until the first key is handled, then 1. A larger value is a key already typed, which
// choose_menu_key returns instead of waiting.
int32_t menu_next_key;

// Indexed by rx_mode, so the order must follow the mode numbers and the menu letters A to K. The
// first seven entries share run_rx_mode.
ModeRunner mode_runners[MODE_COUNT] = {
    run_rx_mode,    run_rx_mode,     run_rx_mode,  run_rx_mode,           run_rx_mode,  run_rx_mode,
    run_rx_mode,    run_txtest_mode, run_soundcard_test_mode, run_tune_mode, run_radar_mode,
};

namespace {

constexpr int32_t NEWCOMER = 1;
constexpr int32_t EXPERT = 3;
constexpr int32_t CTRL_F = 6;
// Relies on the function keys having consecutive codes.
constexpr int32_t KEY_F8 = KEY_F1 + 7;
constexpr int32_t RECOMMENDED_DLL_VERSION = 5;
// The main menu's own keys; its page leads on to the keyboard commands of a
// running mode (entry 1).
constexpr int32_t MAIN_MENU_HELP = 2;
constexpr const char* DLL_SOURCE_TEXT = "it is built with tamrel into lib/ beside the program";

// The RF channel count as the last mode left it: the per-mode menu offers
// the polarization default only with two.
int32_t rf_channels_copy;
// The line of the help hint; the save screen writes below it.
int32_t f1_line;

bool newcomer() { return ui.operator_skill == NEWCOMER; }
bool expert() { return ui.operator_skill == EXPERT; }
bool network_receive() { return (ui.network_flag & NET_RECEIVE_MASK) != 0; }
// Looks at the low 16 bits of the flag; key T uses the answer to decide between clearing and
// setting the send bits.
bool network_send() { return (ui.network_flag & 0xffff) != 0; }

// Asked both when the menu is drawn and when a letter is typed, so a mode that is not shown cannot
// be started by its letter either.
bool mode_offered(int32_t mode) {
  if (newcomer())
    return mode == MODE_CW || mode == MODE_SSB || mode == MODE_FM || mode == MODE_AM;
  return mode != MODE_TUNE || expert();
}

// Text beyond 255 characters is cut by snprintf. The values pass through C varargs, so a
// std::string has to be given as c_str().
void write_line(int32_t column, int32_t line, const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  write_text(column, line, text);
}

// Without the backup the restore_ui in the next draw_main_menu would undo the change. ui_not_saved
// keeps the reminder on the menu until save_settings clears it.
void accept_change() {
  backup_ui();
  ui_not_saved = 1;
}

// Main-menu key U; also where a mode start goes when the RX input is not
// set up.
void setup_rx() {
  // accept_change comes last so that the backup holds what both setups have changed.
  sys_command(SYSCMD_SETUP_RX_IO);
  setup_network(0);
  accept_change();
}

// Sys starts here because later menu steps send it commands. The backup comes last, so that the
// restore_ui of the first menu drawing keeps the limited rates and the converter offset.
void start_main_menu() {
  rf_channels_copy = ui.rx_rf_channels;
  menu_next_key = 0;
  replay_wav_iq = 0;
  replay_wav_invert = 0;
  read_own_info();
  start_thread(THREAD_SYS);
  limit_dma_rates();
  set_converter_offset();
  setup_network(0);
  backup_ui();
}

// Takes one line when the version matches and three otherwise, so nothing may be drawn close below
// it. A version of 0 or less counts as a file that could not be opened.
void draw_dll_version(int32_t line) {
  if (dll_version <= 0) {
    write_line(5, line, "Can not open %s", (platform::dll_directory() + DLL_VERSION_FILE).c_str());
  } else if (dll_version == RECOMMENDED_DLL_VERSION) {
    write_line(5, line, "The required DLL package [%d] is installed", dll_version);
    return;
  } else {
    write_line(5, line, "The DLL package [%d] is installed, ([%d] or later is recommended)",
               dll_version, RECOMMENDED_DLL_VERSION);
  }
  write_text(5, line + 1, "The latest tamrel dll package is available here:");
  write_text(5, line + 2, DLL_SOURCE_TEXT);
}

void draw_main_menu() {
  tx_setup_active = 0;
  // Drops changes to ui that were not accepted, before the lines below decide from ui what to
  // show.
  restore_ui();
  clear_screen();
  set_text_colour(12);
  char input_name[RX_INPUT_NAME_BYTES];
  get_rx_input_name(input_name);
  write_line(8, 0, " 32bit %s   %s", PROGRAM_VERSION, input_name);
  if (network_send()) write_text(1, 0, "NETSEND");
  refresh_screen();

  set_text_colour(14);
  if (newcomer()) write_text(14, 1, "newcomer mode");
  if (expert()) write_text(14, 1, "expert mode");
  int32_t first = newcomer() || expert() ? 3 : 2;
  set_text_colour(7);
  int32_t left = first;
  if (ui.rx_ad_device_no != RXDEV_DISABLED)
    for (int32_t mode = 0; mode < MODE_COUNT; mode++)
      if (mode_offered(mode)) write_line(1, left++, "%c=%s", 'A' + mode, mode_names[mode]);
  int32_t right = first;
  if (!network_receive()) {
    write_text(30, right++, "1=Process first file named in 'adfile'");
    write_text(30, right++, "2=Process first file named in 'adwav'");
    write_text(30, right++, "3=Select file from 'adfile'");
    write_text(30, right++, "4=Select file from 'adwav'");
    if (!newcomer()) write_text(30, right++, "5=File converter .raw to .wav");
  }
  if (!newcomer()) write_text(30, right++, "T=Toggle network output");

  set_text_colour(3);
  int32_t line = std::max(left, right);
  if (!newcomer()) {
    write_text(1, line++, "M=Init moon tracking and EME database");
    write_text(1, line++, "N=Network set up");
  }
  write_text(1, line++,
             windows_font ? "S=Global parms set up (CTRL-F: Font selection)" : "S=Global parms set up");
  write_text(1, line++, "U=A/D and D/A set up for RX");
  if (expert()) write_text(1, line++, "V=TX mode set up");
  write_text(1, line++, "W=Save current parameters in par_userint");
  if (!newcomer()) {
    if (!network_receive() && ui.rx_soundcard_radio == RADIO_ORVEL)
      write_text(1, line++, "Z=Orvel hardware interface test");
    write_text(1, line++, "F9=Emergency light");
  }
  write_text(1, line++, "ESC=Quit program");
  set_text_colour(14);
  f1_line = line;
  write_text(1, f1_line, "F1 or !=Show keyboard commands (HELP)");

  // Leaves one blank line below the help hint. The version note appears only while menu_next_key
  // is 0, that is until prepare_for_key has run once.
  int32_t note_line = f1_line + 2;
  if (ui_not_saved == 1) {
    set_text_colour(15);
    write_text(5, note_line++, "PARAMETERS NOT SAVED Press W to save");
  }
  // The version note comes below the not-saved note rather than over it.
  if (menu_next_key == 0) draw_dll_version(note_line);
  set_text_colour(7);
}

// Autostart works for an expert, with the letters A to G, and only before the first key:
// prepare_for_key then sets menu_next_key to 1, so the end of the autostarted mode leads to a menu
// that waits for the keyboard.
int32_t choose_menu_key() {
  if (menu_next_key == 0 && expert() && ui.autostart >= 'A' && ui.autostart <= 'G')
    return ui.autostart;
  // The value 1 means no key is waiting. A larger one is used once, since prepare_for_key sets it
  // back to 1 before the key is handled.
  if (menu_next_key > 1) {
    int32_t key = menu_next_key;
    sleep_us(300000);
    return key;
  }
  return get_command_key();
}

// The order of the tests decides: network input wins over ExtIO, and ExtIO over the device number.
// A device outside the table's range is read as a sound card through THREAD_RXAD.
void choose_rx_input_thread() {
  // Indexed by the device number less RXDEV_SDR14, so the order must follow the RXDEV numbers up
  // to RXDEV_AIRSPYHF. A device numbered two above RXDEV_SDR14 gives index 2, THREAD_PERS; a new
  // device in between needs its entry at the same place.
  static const int32_t receiver_threads[] = {
      THREAD_SR14, THREAD_SR14, THREAD_PERS, THREAD_SRIP, THREAD_KEST,
      THREAD_RTL,  THREAD_MIRI, THREAD_BLAD, THREAD_9842, THREAD_HPSD,
      THREAD_AFED, THREAD_RXAD, THREAD_AIR,  THREAD_CLIQ, THREAD_AIRSPYHF,
  };
  int32_t device = ui.rx_ad_device_no;
  if (network_receive())
    rx_input_thread = (ui.network_flag & NET_RECEIVE_FFT1) ? THREAD_RXFN : THREAD_RXRN;
  else if (ui.use_extio != 0 && ui.extio_type != 4)
    rx_input_thread = THREAD_EXIO;
  else if (device >= RXDEV_SDR14 && device <= RXDEV_AIRSPYHF)
    rx_input_thread = receiver_threads[device - RXDEV_SDR14];
  else
    rx_input_thread = THREAD_RXAD;
}

void save_settings() {
  write_par_userint();
  // A file that could not be written stops the run: it must not be shown
  // as saved.
  if (kill_all_flag) return;
  set_text_colour(15);
  int32_t line = f1_line + 2;
  clear_lines(line, screen_last_line);
  write_text(1, line++, "User interface setup saved");
  // Two fields go on a row: k = 0 shows fields 0 and 1, k = 2 shows 2 and 3. The row reads k + 1,
  // so UI_FIELD_COUNT must be even. Fields that do not fit on the screen are left out.
  for (int32_t k = 0; k < UI_FIELD_COUNT && line < screen_last_line; k += 2, line++) {
    write_line(5, line, "%s [%d] ", ui_keys[k], ui_field(ui, k));
    write_line(40, line, "%s [%d] ", ui_keys[k + 1], ui_field(ui, k + 1));
  }
  set_text_colour(7);
  // The key that leaves this page is not lost: choose_menu_key takes it as the next menu key.
  menu_next_key = get_command_key();
  ui_not_saved = 0;
}

// True when the keys may be handled; after a failed Portaudio start the
// sound settings are cleared and saved instead.
bool prepare_for_key() {
  // Must come before the key is handled, because save_settings may leave a new key here for the
  // next pass.
  menu_next_key = 1;
  alt_parfile_name.clear();
  replay_is_wav = 0;
  calibration_active = 0;
  replay_state = 0;
  freq_from_input = 0;
  choose_rx_input_thread();
  mode_exit_code = 0;
  // The routine runs in Sys and reports a failure through mode_exit_code, which is why that is
  // cleared just before.
  sys_command(SYSCMD_INIT_PORTAUDIO);
  if (mode_exit_code == 0 || kill_all_flag) return true;
  clear_screen();
  write_text(5, 5, "Something has gone wrong with your setup.");
  write_text(5, 6, "Exit with ESC and fix your dll files or press enter");
  write_text(5, 7, "to clear soundcard settings. It would then be necessary");
  write_text(5, 8, "to re-configure all soundcards.");
  refresh_wait_key();
  if (kill_all_flag) return false;
  // The sound devices go back to their unset values. The backup below is needed as well as the
  // save, or the next menu drawing would bring the old devices back. Returning false drops the key
  // that was typed.
  ui.tx_da_device_no = -1;
  ui.native_alsa = 0;
  ui.rx_ad_device_no = RXDEV_UNDEFINED;
  ui.rx_da_device_no = -1;
  ui.tx_ad_device_no = -1;
  backup_ui();
  mode_exit_code = 0;
  save_settings();
  return false;
}

void press_any_key(int32_t column, int32_t line) {
  write_text(column, line, "Press any key");
  refresh_wait_key();
}


// The steps of a mode start and of what follows a mode's end.
enum class ModeStep { check_output, run, edit_parameters, mode_menu, done };

// Before a mode runs: the RX output limits must be usable; then the mode
// parameters are read.
ModeStep check_output_and_read() {
  // Device -2 gets fixed wide limits, with which both checks below pass: there are 2 channels, and
  // 5000 to 1000000 is a valid speed range.
  if (ui.rx_da_device_no == -2) {
    ui.rx_max_da_bytes = 2;
    ui.rx_max_da_channels = 2;
    ui.rx_min_da_bytes = 1;
    ui.rx_min_da_channels = 1;
    ui.rx_min_da_speed = 5000;
    ui.rx_max_da_speed = 1000000;
  }
  // No channels means that the output has not been set up. The operator is led to the setup and
  // then back to the main menu; the mode does not start by itself afterwards.
  if (ui.rx_max_da_channels == 0) {
    setup_rx();
    return ModeStep::done;
  }
  if (ui.rx_min_da_speed < 1000 || ui.rx_max_da_speed < ui.rx_min_da_speed) {
    clear_screen();
    write_text(3, 3, "ERROR: illegal limits for Rx D/A speed");
    press_any_key(5, 5);
    if (!kill_all_flag) setup_rx();
    return ModeStep::done;
  }
  calibration_active = 0;
  reset_mouse();
  if (!network_receive()) {
    get_genparm(0);
    get_genparm(0);
  }
  return ModeStep::run;
}

// Transmitting alongside a mode needs the enable setting and both TX sound devices; a replay,
// state 2 or more, turns it off regardless.
void set_tx_in_mode() {
  tx_in_mode = ui.tx_enable;
  if (replay_state >= 2 || ui.tx_ad_device_no == -1 || ui.tx_da_device_no == -1) tx_in_mode = 0;
}

// Radios other than these two need no library here. Both need libftdi, so it is loaded first, and
// the second library is loaded for RADIO_ZEMBRA alone. On false the mode does not start and the
// main menu returns.
bool load_radio_libraries() {
  if (ui.rx_soundcard_radio != RADIO_ZEMBRA && ui.rx_soundcard_radio != RADIO_ELEKTOR) return true;
  if (load_libftdi() != 0) return false;
  if (ui.rx_soundcard_radio != RADIO_ZEMBRA) return true;
  load_zembra_library();
  return zembra_loaded != 0;
}

// What a mode leaves behind is released whichever way it ended; closing
// and freeing are harmless when nothing is open.
void release_mode() {
  bool txtest = rx_mode == MODE_TXTEST;
  if (!txtest) close_network();
  if (!txtest && mode_exit_code != -12) {
    // Copied before restore_ui, which would replace the channel count the replay used; the mode
    // menu needs that count for its polarization entry.
    rf_channels_copy = ui.rx_rf_channels;
    if (replay_state >= 2) {
      restore_ui();
      replay_state = 4;
      close_replay_file();
    }
  }
  free_rx_buffers();
}

// Codes 1 and 4 lead to the main menu, 4 after keeping the mode's changes to ui. Code 2 and the
// negative codes without a case lead to the parameter editor with the settings restored. Code -6,
// which Cmds sets at F4 in the TX test, starts the mode again, and -4 does so after the
// polarization setup. What remains, such as 0, shows the mode menu.
ModeStep after_mode_end() {
  switch (mode_exit_code) {
    case 1:
      return ModeStep::done;
    case 2:
      clear_screen();
      write_text(5, 5, "Out of memory. Try less demanding parameters");
      press_any_key(5, 8);
      restore_ui();
      return ModeStep::edit_parameters;
    case 4:
      backup_ui();
      return ModeStep::done;
    case -6:
      return ModeStep::check_output;
    case -4:
      clear_screen();
      setup_polarization();
      mode_exit_code = 0;
      return ModeStep::check_output;
  }
  if (mode_exit_code < 0) {
    restore_ui();
    return ModeStep::edit_parameters;
  }
  return ModeStep::mode_menu;
}

ModeStep run_mode_once() {
  close_si570();
  clear_screen();
  set_text_colour(7);
  reset_status_line_timer();
  rx_output_failed = 0;
  set_tx_in_mode();
  if (!load_radio_libraries()) return ModeStep::done;
  // rx_mode indexes mode_runners below, so a value outside the table must stop here.
  if (rx_mode < 0 || rx_mode >= MODE_COUNT) {
    tmverr(436);
    return ModeStep::done;
  }
  // Relies on the receive modes being numbered from 0 up to MODE_QRSS.
  bool receive_mode = rx_mode <= MODE_QRSS;
  if (receive_mode) bfo_in_use = rx_mode == MODE_FM || rx_mode == MODE_AM ? 0 : 1;
  // The mode may change the input speed while it runs. The change is accepted before release_mode,
  // whose restore_ui after a replay would otherwise bring the old speed back.
  int32_t speed_before = ui.rx_ad_speed;
  mode_runners[rx_mode]();
  if (receive_mode && ui.rx_ad_speed != speed_before) accept_change();
  release_mode();
  if (mode_exit_code == -12 || kill_all_flag) return ModeStep::done;
  if (rx_output_failed) {
    clear_screen();
    write_text(5, 5, "Soundcard for Rx output disabled");
    write_text(5, 6, "Could not be opened at specified speed");
    write_text(5, 7, "In duplex mode the same speed may be necessary for");
    write_text(5, 8, "output and input. The device speed may be locked");
    write_text(5, 9, "by Tamrel input or some other application.");
    press_any_key(10, 12);
    mode_exit_code = 0;
    return ModeStep::done;
  }
  return after_mode_end();
}

// An alternative name wins over the mode's own file. prepare_for_key clears it, so it does not
// carry over to the next menu key.
const char* parameter_file_name() {
  return alt_parfile_name.empty() ? mode_par_file_names[rx_mode] : alt_parfile_name.c_str();
}

// A negative number means no implementation was found, so the sign is tested before it is used as
// an index.
bool fft1_uses_gpu() {
  int32_t implementation = fft1_implementation_of(fft1mode, genparm[GENPARM_FIRST_FFT_VERSION]);
  return implementation >= 0 && fft_implementations[implementation].gpu != 0;
}

ModeStep run_mode_menu() {
  clear_screen();
  set_text_colour(12);
  write_text(25, 0, PROGRAM_VERSION);
  if (replay_state > 1) {
    set_text_colour(14);
    write_text(40, 0, replay_file_name.c_str());
  }
  set_text_colour(15);
  const char* name = mode_names[rx_mode];
  write_line(11, 2, "F1 = Info about the %s mode", name);
  write_line(12, 3, "B = Back to %s without change", name);
  write_text(12, 4, "P = Change parameters");
  int32_t line = 5;
  if (fft1_uses_gpu()) write_text(12, line++, "S = Change GPU parameters");
  write_text(12, line++, "C = Calibrate");
  if (rf_channels_copy == 2) write_text(12, line++, "D = Select Pol. default");
  write_text(12, line++, "X = Back to the main menu");
  set_text_colour(7);
  line++;
  write_line(2, line++, "Current parameters (file: %s)", parameter_file_name());
  for (int32_t k = 0; k < GENPARM_COUNT - 1 && line <= screen_last_line; k++, line++)
    write_line(2, line, "%s [%d] ", genparm_keys[k], genparm[k]);
  switch (get_command_key()) {
    case 'B':
      return ModeStep::check_output;
    case 'P':
      return ModeStep::edit_parameters;
    case 'C':
      if (!network_receive()) get_genparm(0);
      run_calibration_menu();
      // Clears what the calibration may have left, so that its exit code is not taken for that of
      // a mode.
      mode_exit_code = 0;
      return ModeStep::done;
    case 'D':
      // The key is tested again because it can be typed while its line is not shown.
      if (rf_channels_copy == 2) setup_polarization();
      return ModeStep::mode_menu;
    case 'S':
      show_gpu_parms();
      return ModeStep::mode_menu;
    case 'X':
      return ModeStep::done;
    case KEY_F1:
    case '!':
      // The help numbers follow the mode numbers: mode 0 shows 280, mode 3 shows 283.
      show_help(280 + rx_mode);
      return ModeStep::mode_menu;
  }
  return ModeStep::mode_menu;
}

// The stop is tested between steps, so a step that returns because of it needs no special result.
void run_mode_from(ModeStep step) {
  while (step != ModeStep::done && !kill_all_flag) {
    switch (step) {
      case ModeStep::check_output:
        step = check_output_and_read();
        break;
      case ModeStep::run:
        step = run_mode_once();
        break;
      case ModeStep::edit_parameters:
        // Calls the editor first, then reads the parameters again. The output check is not
        // repeated, because this step can only be reached after that check has passed.
        get_genparm(1);
        get_genparm(0);
        step = ModeStep::run;
        break;
      case ModeStep::mode_menu:
        step = run_mode_menu();
        break;
      case ModeStep::done:
        break;
    }
  }
}

void start_mode_letter(int32_t mode) {
  if (!mode_offered(mode) || ui.rx_ad_device_no == RXDEV_DISABLED) return;
  // An input that is not set up leads to the setup instead of the mode, and the letter has to be
  // typed again afterwards. The input mode matters only for local input.
  if (ui.rx_ad_device_no == RXDEV_UNDEFINED || (!network_receive() && ui.rx_input_mode < 0)) {
    setup_rx();
    return;
  }
  rx_mode = mode;
  run_mode_from(ModeStep::check_output);
}

// Keys 1 to 4.
void start_replay(bool wav, int32_t selection) {
  if (network_receive()) return;
  // A replay needs no input device, so only the output device is tested here.
  if (ui.rx_da_device_no == -1) {
    setup_rx();
    return;
  }
  // Replaces the slot that prepare_for_key chose from the device settings.
  rx_input_thread = THREAD_RXFI;
  replay_is_wav = wav ? 1 : 0;
  if (open_replay_file(selection) == 0) run_mode_from(ModeStep::check_output);
}

void show_font_table() {
  clear_screen();
  write_text(1, 0, "Currently selected font (see fonts)");
  for (int32_t k = 0; k < 256; k++) write_line(8 * (k % 16), 2 + k / 16, "%c[%2x]", k, k);
  while (!kill_all_flag) {
    int32_t key = get_command_key();
    if (kill_all_flag) break;
    clear_lines(22, 22);
    write_line(1, 22, "tmv_inkey=%d =0x%02x", key, key);
  }
}

// The tests of the operator's skill repeat those of draw_main_menu, since a key can be typed
// whether or not its line is shown.
void handle_menu_key(int32_t key) {
  if (key >= 'A' && key <= 'K') {
    start_mode_letter(key - 'A');
    return;
  }
  switch (key) {
    case '1':
    case '3':
      // Selection 0 takes the first file named in the list and 2 lets the operator select one, as
      // the menu lines say.
      start_replay(false, key == '1' ? 0 : 2);
      break;
    case '2':
    case '4':
      start_replay(true, key == '2' ? 0 : 2);
      break;
    case '5':
      if (!newcomer()) convert_raw_to_wav();
      break;
    case 'M':
      if (!newcomer()) setup_eme_database();
      break;
    case 'N':
      if (newcomer()) break;
      ui.network_flag = NET_RECEIVE_MASK;
      setup_network(1);
      accept_change();
      break;
    case 'T':
      if (newcomer()) break;
      // The settings decide which of the send bits stay.
      ui.network_flag = network_send() ? ui.network_flag & NET_RECEIVE_MASK : ui.network_flag | NET_SEND_MASK;
      setup_network(0);
      accept_change();
      break;
    case 'S':
      setup_global_parms(1);
      accept_change();
      break;
    case 'U':
      setup_rx();
      break;
    case 'V':
      if (!expert()) break;
      // Set only while Sys runs the TX setup; the menu waits with its own steps and clears it
      // afterwards.
      tx_setup_active = 1;
      sys_command(SYSCMD_SETUP_TX);
      tx_setup_active = 0;
      accept_change();
      break;
    case 'W':
      save_settings();
      break;
    case 'Z':
      if (!newcomer() && ui.rx_soundcard_radio == RADIO_ORVEL) test_parport();
      break;
    case KEY_F1:
    case '!':
      show_help(MAIN_MENU_HELP);
      break;
    case CTRL_F:
      choose_windows_font();
      break;
    case KEY_F8:
      if (!newcomer()) show_font_table();
      break;
    case KEY_F9:
      if (newcomer()) break;
      fill_box(0, 0, screen_width, screen_height, 15);
      refresh_wait_key();
      break;
  }
}

void end_of_run() {
  close_replay_file();
  clear_mouse_handler();
  free_rx_buffers();
  close_network();
  // Portaudio is ended by a command to Sys, so this must come before stop_thread.
  if (portaudio_started) sys_closing_command(SYSCMD_TERMINATE_PORTAUDIO);
  stop_thread(THREAD_SYS);
  show_internal_error(1);
  if (tmverr_code != 0) {
    // The close path of the window answers with key 2.
    tmv_inkey = 1;
    // The error text stays on the screen until a key changes tmv_inkey from the 1 set above; the
    // inner loop waits in steps of 10 ms for that key.
    while (tmv_inkey == 1) {
      refresh_screen();
      while (!take_key()) sleep_us(10000);
    }
  }
  post_extio_command(WMU_EXIT);
  unload_libftdi();
  unload_zembra_library();
}

}  // namespace

// The stop is tested after the drawing and again after the key, because a wait ended by a stop may
// return without a real key.
void run_main_menu() {
  start_main_menu();
  while (!kill_all_flag) {
    draw_main_menu();
    if (kill_all_flag) break;
    int32_t key = choose_menu_key();
    if (kill_all_flag) break;
    if (prepare_for_key()) handle_menu_key(key);
  }
  end_of_run();
}

// Applies to wav replays only. A two-channel file is either one RF channel as an I/Q pair or two
// RF channels; both format bits are cleared first, so that exactly one is set. With replay_wav_iq
// and replay_wav_invert set, the result is one RF channel and direction -1. For a single channel
// the invert flag has no effect.
void apply_replay_channels() {
  if (!replay_is_wav) return;
  int32_t direction = 1;
  if (ui.rx_ad_channels == 2) {
    int32_t format = replay_wav_iq ? IQ_DATA : TWO_CHANNELS;
    ui.rx_input_mode = (ui.rx_input_mode & ~(IQ_DATA | TWO_CHANNELS)) | format;
    ui.rx_rf_channels = replay_wav_iq ? 1 : 2;
    if (replay_wav_invert) direction = -1;
  } else {
    ui.rx_rf_channels = 1;
  }
  fft1_direction = direction;
}

void show_gpu_parms() {
  clear_screen();
  write_line(0, 0, "%d %d", 0, 0);
  clear_screen();
}
