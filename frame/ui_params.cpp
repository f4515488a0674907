#include "frame/ui_params.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "frame/fatal.h"
#include "frame/par_files.h"

UiParams ui;
UiParams ui_backup;
int32_t ui_not_saved;

static_assert(std::is_standard_layout_v<UiParams>);
static_assert(sizeof(UiParams) == UI_FIELD_COUNT * 4);

const char* const ui_keys[UI_FIELD_COUNT] = {
    "vga mode",          "Screen width (%)",   "Screen height (%)", "font scale",
    "mouse speed",       "Max DMA rate",       "Process priority",  "Native ALSA",
    "Rx input mode",     "Rx rf channels",     "Rx ad channels",    "Rx ad speed",
    "Rx ad device no",   "Rx ad mode",         "Rx da mode",        "Rx da device no",
    "Rx min da speed",   "Rx max da speed",    "Rx max da channels", "Rx max da bytes",
    "Rx min da channels", "Rx min da bytes",   "Rx soundcard radio", "Converter Hz",
    "Converter MHz",     "Converter mode",     "network flag",      "Tx ad speed",
    "Tx da speed",       "Tx ad device no",    "Tx da device no",   "Tx da channels",
    "Tx ad channels",    "Tx da bytes",        "Tx ad bytes",       "Tx enable",
    "Tx pilot tone dB",  "Tx pilot microsec.", "Tx soundcard radio", "Operator skil",
    "Max blocked CPUs",  "Timer resolution",   "Autostart",         "Rx ad latency",
    "Rx da latency",     "Tx ad latency",      "Tx da latency",     "Sample shift",
    "Min DMA rate",      "Use ExtIO",          "ExtIO type",        "Transceiver mode",
    "PTT control",       "check",
};

int32_t ui_field(const UiParams& params, int32_t k) {
  int32_t value;
  memcpy(&value, reinterpret_cast<const char*>(&params) + k * 4, 4);
  return value;
}

bool ui_params_valid(const UiParams& p) {
  int64_t product = static_cast<int64_t>(p.screen_width_factor) * p.screen_height_factor;
  if (product <= 0) return false;
  if (p.screen_width_factor > 0) {
    if (p.screen_width_factor < 25 || p.screen_width_factor > 100) return false;
    if (p.screen_height_factor < 25 || p.screen_height_factor > 100) return false;
  } else {
    if (p.screen_width_factor < -10000 || p.screen_width_factor > -500) return false;
    if (p.screen_height_factor < -10000 || p.screen_height_factor > -400) return false;
  }
  return p.font_scale >= 0 && p.font_scale <= 5 && p.process_priority >= 0 &&
         p.process_priority <= 3 && p.check == UI_CHECK_VALUE && p.operator_skill >= 1 &&
         p.operator_skill <= 3 && p.rx_soundcard_radio >= 0 && p.rx_soundcard_radio <= 7;
}

int32_t read_userint_file(const char* path, UiParams& result) {
  ParText text;
  int32_t status = load_par_text(path, text, 1078);
  if (status != 0) return status;
  int32_t values[UI_FIELD_COUNT];
  memcpy(values, &result, sizeof values);
  status = scan_int_keys(text, UI_FIELD_COUNT, ui_keys, values);
  memcpy(&result, values, sizeof values);
  if (status != 0) return status;
  return ui_params_valid(result) ? 0 : 100;
}

void write_par_userint() {
  FILE* file = fopen(USERINT_FILE, "w");
  if (!file) {
    tmverr(1029);
    return;
  }
  ui.check = UI_CHECK_VALUE;
  for (int32_t k = 0; k < UI_FIELD_COUNT; k++) fprintf(file, "%s [%d]\n", ui_keys[k], ui_field(ui, k));
  if (!write_par_trailer(file)) tmverr(1029);
}

void backup_ui() { ui_backup = ui; }
void restore_ui() { ui = ui_backup; }

void limit_dma_rates() {
  if (ui.max_dma_rate < 10 || ui.max_dma_rate > 5000) ui.max_dma_rate = 300;
  if (ui.min_dma_rate < 10 || ui.min_dma_rate > ui.max_dma_rate)
    ui.min_dma_rate = ui.max_dma_rate < 30 ? ui.max_dma_rate : 30;
}
