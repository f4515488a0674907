/*
 * Ties thread slots, Sys command codes, window types and hook points to the functions that serve
 * them. install_program fills the tables in turn, and what it stores is called later by other
 * code, so the lambdas and lookups here read the globals as they are at that later moment. Thread
 * and Sys entries are array elements indexed by a number, while the window routines are found by
 * switches that may answer null. The calibration hooks share cmds_key_mode with thread Cmds, which
 * reads it to choose its key set and changes it itself when Enter ends the pulse adjustment.
 */
#include "app/install.h"

#include "app/command_thread.h"
#include "app/main_menu.h"
#include "app/mode_parameters.h"
#include "app/rx_mode.h"
#include "app/startup.h"
#include "drivers/airspy.h"
#include "drivers/airspyhf.h"
#include "drivers/bladerf.h"
#include "drivers/cat.h"
#include "drivers/cloudiq.h"
#include "drivers/elektor.h"
#include "drivers/extio_host.h"
#include "drivers/funcube.h"
#include "drivers/kestrelon.h"
#include "drivers/mirics.h"
#include "drivers/netafedri.h"
#include "drivers/openhpsdr.h"
#include "drivers/orvel.h"
#include "drivers/orvel_tune.h"
#include "drivers/pcie9842.h"
#include "drivers/perseus.h"
#include "drivers/rtl2832.h"
#include "drivers/sdr14.h"
#include "drivers/sdrip.h"
#include "frame/fatal.h"
#include "frame/keyboard.h"
#include "frame/mouse.h"
#include "frame/sys_thread.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/adtest.h"
#include "graphs/baseband_graph.h"
#include "graphs/coherent_graph.h"
#include "graphs/eme_window.h"
#include "graphs/freq_control.h"
#include "graphs/graph_windows.h"
#include "graphs/hires_graph.h"
#include "graphs/oscilloscope.h"
#include "graphs/polarization.h"
#include "graphs/radar.h"
#include "graphs/screen_thread.h"
#include "graphs/smeter_graph.h"
#include "graphs/wide_graph.h"
#include "io/net_control.h"
#include "io/net_receive.h"
#include "io/net_send.h"
#include "io/network.h"
#include "io/portaudio.h"
#include "io/raw_recording.h"
#include "io/replay.h"
#include "io/rx_input.h"
#include "io/rx_output.h"
#include "io/rx_setup.h"
#include "io/sound_streams.h"
#include "narrowband/afc_graph.h"
#include "narrowband/narrowband_thread.h"
#include "tx/tx_graph.h"
#include "tx/tx_input.h"
#include "tx/tx_menu.h"
#include "tx/tx_output.h"
#include "tx/txtest.h"
#include "wideband/calibration_menu.h"
#include "wideband/filter_calibration.h"
#include "wideband/iq_calibration.h"
#include "wideband/pulse_adjust.h"
#include "wideband/rx_buffers.h"
#include "wideband/timf2_fft2_threads.h"
#include "wideband/wideband_thread.h"

namespace {

// A new thread gets its body here, under its slot.
void install_thread_bodies() {
  // The slot number is the index. Storing a body starts nothing; it must be in place before its
  // slot is started.
  thread_bodies[THREAD_RXAD] = run_rxad_thread;
  thread_bodies[THREAD_RXRN] = run_net_receive_thread;
  thread_bodies[THREAD_RXFN] = run_net_fft1_thread;
  thread_bodies[THREAD_RXFI] = run_raw_replay_thread;
  thread_bodies[THREAD_SR14] = sdr14_input;
  thread_bodies[THREAD_RXDA] = run_rxda_thread;
  thread_bodies[THREAD_SCRE] = run_screen_thread;
  thread_bodies[THREAD_TXAD] = run_txad_thread;
  thread_bodies[THREAD_TXDA] = run_txda_thread;
  thread_bodies[THREAD_WDSP] = run_wideband_dsp_thread;
  thread_bodies[THREAD_NDSP] = run_narrowband_dsp_thread;
  thread_bodies[THREAD_CMDS] = run_command_thread;
  thread_bodies[THREAD_TXTE] = run_txtest_thread;
  thread_bodies[THREAD_POWT] = run_oscilloscope_screen;
  thread_bodies[THREAD_ADTE] = show_adtest_screen;
  // Cmds addresses this slot and the next three by number from key sets 4 to 7 and waits for
  // status changes, so these bodies must answer pause and run commands.
  thread_bodies[THREAD_C_IQ] = run_iq_calibration_thread;
  thread_bodies[THREAD_C_IN] = run_pulse_adjust_thread;
  thread_bodies[THREAD_C_FI] = run_filter_calibration_thread;
  thread_bodies[THREAD_TUNE] = run_orvel_tune_thread;
  thread_bodies[THREAD_SERV] = run_net_server_thread;
  thread_bodies[THREAD_PERS] = perseus_input;
  thread_bodies[THREAD_RADR] = run_radar;
  thread_bodies[THREAD_FFT2] = run_fft2_thread;
  thread_bodies[THREAD_TF2] = run_timf2_thread;
  thread_bodies[THREAD_RXDB] = run_rxdb_thread;
  thread_bodies[THREAD_SYS] = run_sys_thread;
  thread_bodies[THREAD_SRIP] = sdrip_input;
  thread_bodies[THREAD_KEST] = kestrelon_input;
  thread_bodies[THREAD_HWAR] = run_orvel_control_thread;
  thread_bodies[THREAD_EXIO] = extio_input;
  thread_bodies[THREAD_WRAW] = run_raw_recording_thread;
  thread_bodies[THREAD_RTL] = rtl2832_input;
  thread_bodies[THREAD_RTLS] = run_rtl2832_async_thread;
  thread_bodies[THREAD_MIRI] = mirics_input;
  thread_bodies[THREAD_BLAD] = bladerf_input;
  thread_bodies[THREAD_9842] = pcie9842_input;
  thread_bodies[THREAD_HPSD] = openhpsdr_input;
  thread_bodies[THREAD_MIRS] = run_mirics_async_thread;
  thread_bodies[THREAD_BL_S] = run_bladerf_stream_thread;
  thread_bodies[THREAD_AFED] = netafedri_input;
  thread_bodies[THREAD_F1C1] = run_fft1_correction_thread;
  // The six worker slots share one body. The loop relies on THREAD_F1B1 to THREAD_F1B6 having
  // consecutive numbers; a slot numbered between them would get this body too.
  for (int32_t slot = THREAD_F1B1; slot <= THREAD_F1B6; slot++) thread_bodies[slot] = run_fft1_worker_thread;
  thread_bodies[THREAD_AIR] = airspy_input;
  thread_bodies[THREAD_CLIQ] = cloudiq_input;
  thread_bodies[THREAD_SEND] = run_net_send_thread;
  thread_bodies[THREAD_AIRSPYHF] = airspyhf_input;

  // Two of the input threads get a close routine besides their body; other slots are left here
  // with whatever the table holds at start.
  stop_device_close[THREAD_SR14] = {100, close_sdr14};
  stop_device_close[THREAD_PERS] = {1000, close_perseus};

  // The order load, start, stop, unload matters: the four lambdas are alike in type, so a swapped
  // pair would still compile and post the wrong command.
  extio_main_thread_requests = {[] { post_extio_command(WMU_EXTIO_LOAD); },
                                [] { post_extio_command(WMU_EXTIO_START); },
                                [] { post_extio_command(WMU_EXTIO_STOP); },
                                [] { post_extio_command(WMU_EXTIO_UNLOAD); }};
}

// Codes count from SYSCMD_FIRST: that code lands in element 0, the next one in element 1. The
// caller must pass a code from the Sys range, since it becomes the array index directly.
void install_sys_command(int32_t code, SysRoutine routine) { sys_routines[code - SYSCMD_FIRST] = routine; }

// What Sys runs for each of its commands.
void install_sys_commands() {
  install_sys_command(SYSCMD_INIT_PORTAUDIO, [] { init_portaudio(); });
  // Sys routines are called without arguments, so the lambda supplies the 0 that open_rxad takes.
  install_sys_command(SYSCMD_OPEN_RXAD, [] { open_rxad(0); });
  install_sys_command(SYSCMD_CLOSE_RXAD, close_rxad);
  install_sys_command(SYSCMD_OPEN_RXDA, open_rxda);
  install_sys_command(SYSCMD_CLOSE_RXDA, close_rxda);
  install_sys_command(SYSCMD_OPEN_TXAD, open_txad);
  install_sys_command(SYSCMD_CLOSE_TXAD, close_txad);
  install_sys_command(SYSCMD_OPEN_TXDA, open_txda);
  install_sys_command(SYSCMD_CLOSE_TXDA, close_txda);
  // The main menu's setup_rx arrives here, and its key V at the next entry, so both setups run in
  // thread Sys and not in the menu's own thread.
  install_sys_command(SYSCMD_SETUP_RX_IO, setup_rx_io);
  install_sys_command(SYSCMD_SETUP_TX, [] { setup_tx_mode(); });
  // end_of_run sends this command before it stops Sys; afterwards no thread would be left to carry
  // it out.
  install_sys_command(SYSCMD_TERMINATE_PORTAUDIO, terminate_portaudio);
  install_sys_command(SYSCMD_SDRIP_GAIN, set_sdrip_gain);
  install_sys_command(SYSCMD_SDRIP_FREQ, set_sdrip_frequency);
  install_sys_command(SYSCMD_BLADERF_DC_CAL, calibrate_bladerf_dc);
  install_sys_command(SYSCMD_NETAFEDRI_GAIN, set_netafedri_gain);
  install_sys_command(SYSCMD_NETAFEDRI_FREQ, set_netafedri_frequency);
  install_sys_command(SYSCMD_CLOUDIQ_GAIN, set_cloudiq_gain);
  install_sys_command(SYSCMD_CLOUDIQ_FREQ, set_cloudiq_frequency);
}

// A new window gets its type in ScreenWindowType and its routines here.
// The right button of three of the wideband thread's windows only waits
// for its release.
MouseRoutine wideband_pick(int32_t type, bool right) {
  // A type outside these five gives null for either button.
  switch (type) {
    case WINDOW_WG: return right ? pick_wg_right_mouse_handler : pick_wg_mouse_handler;
    case WINDOW_HG: return right ? default_right_release : pick_hg_mouse_handler;
    case WINDOW_TG: return right ? default_right_release : pick_tg_mouse_handler;
    // Both buttons get the same routine here; `right` makes no difference for this window.
    case WINDOW_FG: return pick_fg_mouse_handler;
    case WINDOW_RG: return right ? default_right_release : pick_rg_mouse_handler;
    default: return nullptr;
  }
}

// A type without a case gets ug_mouse_hit_test and not null, even one of the wideband windows. A
// new narrowband window that is forgotten here is therefore silently served by that routine.
MouseRoutine narrowband_pick(int32_t type) {
  switch (type) {
    case WINDOW_AG: return pick_ag_mouse_handler;
    case WINDOW_BG: return pick_bg_mouse_handler;
    case WINDOW_PG: return pick_pg_mouse_handler;
    case WINDOW_CG: return pick_cg_mouse_handler;
    case WINDOW_EG: return pick_eg_mouse_handler;
    case WINDOW_MG: return pick_mg_mouse_handler;
    case WINDOW_EGR: return egr_mouse_hit_test;
    case WINDOW_FCDGR: return fcdgr_mouse_hit_test;
    // The answer depends on the phasing setting at the moment of the call and is null while it is
    // not 1, so a result must not be kept across a change of that setting.
    case WINDOW_XG: return pg_current.enable_phasing == 1 ? pick_xg_mouse_handler : nullptr;
    default: return ug_mouse_hit_test;
  }
}

// Having a mouse routine does not imply having a help routine: WINDOW_EGR, WINDOW_FCDGR and
// WINDOW_XG are served by narrowband_pick but give null here.
MouseRoutine window_help(int32_t type) {
  switch (type) {
    case WINDOW_WG: return show_wg_help;
    case WINDOW_HG: return show_hg_help;
    case WINDOW_TG: return show_tg_help;
    case WINDOW_FG: return show_fg_help;
    case WINDOW_RG: return show_rg_help;
    case WINDOW_AG: return show_ag_help;
    case WINDOW_BG: return show_bg_help;
    case WINDOW_PG: return show_pg_help;
    case WINDOW_CG: return show_cg_help;
    case WINDOW_EG: return show_eg_help;
    case WINDOW_MG: return show_mg_help;
    default: return nullptr;
  }
}

}  // namespace

// No step reads what an earlier one stored, so their order is free; what counts is that the whole
// function has run before a thread, window or hook is used.
void install_program() {
  install_thread_bodies();
  install_sys_commands();
  // Filled by position. The last two are the routines receive_key calls with 1 or -1 for the arrow
  // keys and for + and -, so a change to them affects the keyboard as well.
  window_routines = {wideband_pick, narrowband_pick, default_right_release, window_help, tune_by_wheel,
                     change_wheel_step};
  // end_of_run and release_mode call close_network too, so it has to stand being called more than
  // once.
  kill_all_closing = close_network;
  // The main menu leaves this read out when the input comes from the network; the hook offers the
  // same call for that case.
  net_read_mode_parameters = [] { get_genparm(0); };
  // fft1_block stands for the whole set of buffers: the test holds as long as the pointer is null
  // whenever they are not allocated.
  mode_buffers_allocated = [] { return fft1_block != nullptr; };
  newcomer_settings_reset = [] {
    orvel_par[ORVEL_PARPORT] = 0;
    orvel_par[ORVEL_PARPORT_PIN] = 0;
  };
  // The first hook is a lambda because rx_input_thread is chosen anew for each menu key; a value
  // copied here would be out of date.
  calibration_run_hooks = {
      [] { return rx_input_thread; }, open_extio_for_mode, close_extio_for_mode,
      [](CalibrationKeys keys) {
        // A value other than iq_balance selects the pulse adjustment. The filter calibration is
        // not chosen here: Cmds moves on to it at Enter, and the last hook reports that this has
        // happened.
        cmds_key_mode = keys == CalibrationKeys::iq_balance ? CMDS_KEYS_IQ_CALIBRATION : CMDS_KEYS_PULSE_ADJUST;
      },
      [] { return cmds_key_mode == CMDS_KEYS_FILTER_CALIBRATION; }};
}
