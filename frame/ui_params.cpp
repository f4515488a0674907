/*
 * Keeps the settings record and carries it to and from its text file by treating the struct as an
 * array of words. One index k ties the parts together: it picks the key text, the field of the
 * record, the line a value was read from and the key a fault is reported under. Reading fills a
 * record of the caller's and ends with the range check; writing takes `ui` itself and stamps the
 * check value that a later read demands.
 */
#include "frame/ui_params.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "frame/fatal.h"
#include "frame/par_files.h"

UiParams ui;
UiParams ui_backup;
int32_t ui_not_saved;

static_assert(std::is_standard_layout_v<UiParams>);
// Rules out padding, so that word k of the record is field k. Two fields in swapped order would
// still pass, so the struct and `ui_keys` must be kept in step by hand.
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

// k must lie in 0 to 53; nothing here checks it.
int32_t ui_field(const UiParams& params, int32_t k) {
  int32_t value;
  memcpy(&value, reinterpret_cast<const char*>(&params) + k * 4, 4);
  return value;
}

namespace {

// Positions in `ui_keys`; a key inserted ahead of one of these shifts its number.
enum UiKey : int32_t {
  KEY_WIDTH = 1,
  KEY_HEIGHT = 2,
  KEY_FONT = 3,
  KEY_PRIORITY = 6,
  KEY_RADIO = 22,
  KEY_OPERATOR = 39,
  KEY_CHECK = 53,
};

// Key k's value within low..high; else its fault.
bool in_range(const UiParams& p, int32_t k, int32_t low, int32_t high, UiFault& fault) {
  const int32_t value = ui_field(p, k);
  if (value >= low && value <= high) return true;
  fault = UiFault{k, "value " + std::to_string(value) + " outside " + std::to_string(low) + " to " +
                        std::to_string(high)};
  return false;
}

}  // namespace

UiFault ui_params_fault(const UiParams& p) {
  UiFault fault;
  // Positive sizes are percentages and negative ones pixels, so a product above 0 means that both
  // use the same unit and neither is 0: 80 with -600 gives -48000 and is refused. In 64 bits the
  // product cannot overflow.
  int64_t product = static_cast<int64_t>(p.screen_width_factor) * p.screen_height_factor;
  if (product <= 0)
    return UiFault{KEY_WIDTH, "and \"Screen height (%)\" must both be percentages or both pixel counts"};
  const bool percent = p.screen_width_factor > 0;
  if (!in_range(p, KEY_WIDTH, percent ? 25 : -10000, percent ? 100 : -500, fault) ||
      !in_range(p, KEY_HEIGHT, percent ? 25 : -10000, percent ? 100 : -400, fault) ||
      !in_range(p, KEY_FONT, 0, 5, fault) || !in_range(p, KEY_PRIORITY, 0, 3, fault))
    return fault;
  if (p.check != UI_CHECK_VALUE)
    return UiFault{KEY_CHECK, "value " + std::to_string(p.check) + " is not the check value " +
                                  std::to_string(UI_CHECK_VALUE)};
  if (!in_range(p, KEY_OPERATOR, 1, 3, fault) || !in_range(p, KEY_RADIO, 0, 7, fault)) return fault;
  return {};
}

bool ui_params_valid(const UiParams& p) { return ui_params_fault(p).key < 0; }

int32_t read_userint_file(const char* path, UiParams& result, std::string* why) {
  ParText text;
  int32_t status = load_par_text(path, text, 1078);
  if (status == -2 && why) *why = PAR_TOO_LONG_TEXT;
  if (status != 0) return status;
  int32_t values[UI_FIELD_COUNT];
  int32_t lines[UI_FIELD_COUNT];
  memcpy(values, &result, sizeof values);
  ParFault fault;
  status = scan_int_keys(text, UI_FIELD_COUNT, ui_keys, values, &fault, lines);
  // Copied back before the status is tested, so a failed scan may already have altered `result`;
  // callers pass a scratch record.
  memcpy(&result, values, sizeof values);
  if (status != 0) {
    if (why) *why = par_fault_text(fault);
    return status;
  }
  UiFault bad = ui_params_fault(result);
  if (bad.key < 0) return 0;
  if (why)
    *why = par_fault_text(ParFault{ParFaultKind::none, lines[bad.key],
                                   "\"" + std::string(ui_keys[bad.key]) + "\" " + bad.why});
  return 100;
}

void write_par_userint() {
  FILE* file = fopen(USERINT_FILE, "w");
  if (!file) {
    tmverr(1029);
    return;
  }
  // Set in `ui` as well as in the file, since the loop below prints from the record.
  ui.check = UI_CHECK_VALUE;
  for (int32_t k = 0; k < UI_FIELD_COUNT; k++) fprintf(file, "%s [%d]\n", ui_keys[k], ui_field(ui, k));
  if (!write_par_trailer(file)) tmverr(1029);
}

void backup_ui() { ui_backup = ui; }
void restore_ui() { ui = ui_backup; }

void limit_dma_rates() {
  if (ui.max_dma_rate < 10 || ui.max_dma_rate > 5000) ui.max_dma_rate = 300;
  // Comes after the maximum is settled, because that is the upper bound here: a maximum of 9000
  // with a minimum of 400 becomes 300 and 30, while 20 with 5 becomes 20 and 20.
  if (ui.min_dma_rate < 10 || ui.min_dma_rate > ui.max_dma_rate)
    ui.min_dma_rate = ui.max_dma_rate < 30 ? ui.max_dma_rate : 30;
}
