#include "graphs/hires_graph.h"

#include <algorithm>
#include <cstdint>

#include "frame/fonts.h"
#include "frame/par_files.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "wideband/fft1_corr_tables.h"
#include "wideband/rx_sizing.h"
#include "wideband/selective_limiter.h"

namespace {

constexpr int32_t SMETER_SNR_SCALE = 4;
constexpr int32_t EXPERT_OPERATOR = 3;

void set_hg_rect_defaults() {
  HgParRecord& p = hg_par;
  p.xleft = 0;
  p.xright = static_cast<int32_t>(0.4 * screen_width);
  p.ytop = wg_par.ybottom + 2;
  p.ybottom = wg_par.ybottom + static_cast<int32_t>(0.3 * screen_height) + 2;
  if (p.ybottom > screen_height - text_height - 1) {
    p.ytop = screen_height - 7 * text_height - 1;
    p.ybottom = screen_height - text_height - 1;
  }
}

// The tests whose failure replaces the whole record by the defaults; the
// switches are tested unsigned, so that a negative value fails.
bool hg_record_valid() {
  const HgParRecord& p = hg_par;
  auto at_most = [](int32_t v, uint32_t largest) { return static_cast<uint32_t>(v) <= largest; };
  if (p.check != HG_PAR_CHECK) return false;
  if (p.ytop < 0 || p.ybottom > screen_height - 1 || p.ybottom - p.ytop < 4 * text_height + 5) return false;
  if (p.xleft < 0 || p.xright > screen_width - 1 || p.xright - p.xleft < 4 * text_width) return false;
  if (!at_most(p.mode_dumb, 2) || !at_most(p.mode_clever, 2) || !at_most(p.timf2_display, 6)) return false;
  if (!at_most(p.sellim_par[0], 2) || !at_most(p.sellim_par[4], 2)) return false;
  for (int32_t k : {1, 2, 3, 5, 6, 7})
    if (!at_most(p.sellim_par[k], 1)) return false;
  // Written as ranges that a NaN fails.
  if (!(p.factor_dumb >= 0.7f && p.factor_dumb <= 100000) || !(p.factor_clever >= 0.7f && p.factor_clever <= 100000))
    return false;
  return true;
}

// The values a valid record may still not use here.
void correct_hg_record() {
  HgParRecord& p = hg_par;
  if ((corr_flags & 1) == 0) p.mode_clever = 0;
  if (ui.operator_skill != EXPERT_OPERATOR) p.timf2_display = 0;
  if (p.spek_avgnum < 1) p.spek_avgnum = 1;
  if (p.spek_avgnum > fft2_stored_transforms - 1) p.spek_avgnum = std::max(1, fft2_stored_transforms - 1);
  p.map65_gain = std::clamp(p.map65_gain, 0, 15);
  p.map65_strong &= 1;
  if (!(p.sellim_fft1_sn >= 1.5f)) p.sellim_fft1_sn = 20.0f;
  if (!(p.sellim_fft2_sn >= 5.0f)) p.sellim_fft2_sn = 30.0f;
}

}  // namespace

void set_hg_defaults() {
  HgParRecord& p = hg_par;
  const int32_t avgnum = p.spek_avgnum;
  p = HgParRecord{};
  set_hg_rect_defaults();
  p.mode_dumb = 1;
  p.mode_clever = 1;
  p.spek_avgnum = avgnum;
  p.limit_dumb = 5 * sellim_floor;
  p.limit_clever = 10 * sellim_floor;
  p.spek_gain = 500;
  p.spek_zero = 500;
  p.map65_strong = 1;
  p.sellim_par[0] = 2;
  p.sellim_par[6] = mg_par.scale_type == SMETER_SNR_SCALE ? 1 : 0;
  p.check = HG_PAR_CHECK;
  p.factor_dumb = 5.0f;
  p.factor_clever = 10.0f;
  p.sellim_fft1_sn = 30.0f;
  p.sellim_fft2_sn = 30.0f;
  p.timf2_display_gain_wk = 1.0f;
  p.timf2_display_gain_st = 1.0f;
}

void check_hg_parameters() {
  if (!hg_record_valid()) set_hg_defaults();
  correct_hg_record();
}

void init_hg_window() {
  if (read_window_pars(WINPAR_HG) != 1) set_hg_defaults();
  check_hg_parameters();
  make_hg_window(0);
}
