// The TX timing lines: the delay of every stage between the microphone
// and the TX output.

#include "tx/tx_timing.h"

#include <algorithm>
#include <cstdio>

#include "frame/events.h"
#include "frame/fonts.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "tx/speech.h"
#include "tx/tx_buffers.h"
#include "tx/tx_output.h"

namespace {

// Appends one "%.Nf" field.
void add(std::string& line, const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  line += text;
}

// The mask takes the wrap out of the difference and relies on a ring size that is a power of two:
// with size 1024, write position 10 and read position 1000, -990 & 1023 gives 34. A ring without a
// size counts as empty.
double mic_raw_pending() { return mic_raw_size > 0 ? (mic_raw_wr - mic_raw_rd) & (mic_raw_size - 1) : 0; }

// Floats waiting in the TX output ring, the block being built included.
double tx_ring_pending() {
  if (tx_out_size <= 0) return 0;
  return ((tx_out_wr.load() + tx_out_size - tx_out_rd.load()) & tx_out_mask) + tx_out_blockpos;
}

// The caller has formatted `text` before this runs, so a new minimum found here shows in the MIN
// field at the next keyed line at the earliest.
void show_timing_line(char line, const std::string& text) {
  txda_min_pending = std::min(txda_min_pending, get_txda_pending());
  if (line <= '9') {
    write_text(0, line - '0', text.c_str());
    return;
  }
  log_line((std::string("\n") + line + " " + text).c_str());
}

}  // namespace

std::string format_keyed_timing(const KeyedTiming& t) {
  std::string line;
  if (t.has_ad) add(line, "AD %.5f", t.ad);
  add(line, " m.timf %.5f", t.mic_timf);
  add(line, " mic_key %.5f", t.mic_key);
  add(line, " txout %.5f", t.txout);
  add(line, " DA %.5f", t.da);
  add(line, " MIN %.5f", t.min);
  add(line, " [%.5f]", t.total);
  // Only the stages are summed. MIN and the bracket figure are other views of the delay, and `ad`
  // is filled even when `has_ad` is false, so it has to be masked out here too.
  add(line, " tot %.5f", (t.has_ad ? t.ad : 0) + t.mic_timf + t.mic_key + t.txout + t.da);
  return line;
}

std::string format_speech_timing(const SpeechTiming& t) {
  std::string line;
  if (t.has_in) add(line, "in %.3f", t.in);
  add(line, " m.timf %.3f", t.mic_timf);
  add(line, " m.fft %.3f", t.mic_fft);
  add(line, " cl.timf %.3f", t.cl_timf);
  add(line, " cl.fft %.3f", t.cl_fft);
  add(line, " alctimf %.3f", t.alctimf);
  if (t.has_outbuf) add(line, " outbuf %.3f", t.outbuf);
  add(line, " out %.3f", t.out);
  const double tot = t.out + (t.has_in ? t.in : 0) + t.mic_timf + t.mic_fft + t.cl_timf + t.cl_fft + t.alctimf +
                     (t.has_outbuf ? t.outbuf : 0);
  add(line, " tot %.3f", tot);
  add(line, " [%.3f]", t.total);
  return line;
}

KeyedTiming measure_keyed_timing() {
  // Stages behind the resampler are counted at the output rate, so they are divided by `out`;
  // those before it, and the total, by `ad`.
  const double ad = ui.tx_ad_speed, out = ad * tx_resample_ratio;
  KeyedTiming t{};
  t.has_ad = !(ui.native_alsa & SND_PA_TXAD);
  t.ad = get_txad_pending() / ad;
  t.mic_timf = mic_raw_pending() / ad;
  const int32_t tones = tone_ring_size > 0 ? (tone_ring_wr - tone_ring_rd) & (tone_ring_size - 1) : 0;
  // A waiting tone entry counts as `tone_step` input samples: 3 entries of 100 at 48000 Hz give
  // 0.00625 s.
  t.mic_key = static_cast<double>(tones) * tone_step / ad;
  // Two floats a frame, whatever the channel count of the device.
  t.txout = tx_ring_pending() / (2 * out);
  t.da = get_txda_pending() / out;
  t.min = txda_min_pending / out;
  t.total = tx_total_delay_samples / ad;
  return t;
}

SpeechTiming measure_speech_timing() {
  const double ad = ui.tx_ad_speed, r = mic_to_spproc_resample_ratio;
  const int32_t mask = mic_ring_mask(), alc_mask = alc_ring_mask();
  SpeechTiming t{};
  t.has_in = !(ui.native_alsa & SND_PA_TXAD);
  t.has_outbuf = !(ui.native_alsa & SND_PA_TXDA);
  t.in = get_txad_pending() / ad;
  t.mic_timf = mic_raw_pending() / std::max(ui.tx_ad_channels, 1) / ad;
  // The divisors hold the values stored per sample as well as the rate. With ad 48000 and r 0.25,
  // 4800 waiting values are 0.1 s here but 0.2 s in the clip ring below.
  t.mic_fft = ((mic_fft_wr - mic_fft_rd) & mask) / (ad * r * 4);
  t.cl_timf = ((clip_wr - clip_rd) & mask) / (ad * r * 2);
  t.cl_fft = ((alc_fft_wr - alc_fft_rd) & alc_mask) / (alc_ratio * ad * 2);
  // The 4 is added after the mask, so this stage keeps a small delay even when the two positions
  // coincide.
  t.alctimf = (((alc_time_wr - static_cast<int32_t>(resample_pos)) & alc_mask) + 4) / (alc_ratio * ad);
  t.outbuf = tx_ring_pending() / 2 / ui.tx_da_speed;
  t.out = static_cast<double>(get_txda_pending()) / ui.tx_da_speed;
  t.total = tx_total_delay_samples / ad;
  return t;
}

void show_keyed_timing(char line) { show_timing_line(line, format_keyed_timing(measure_keyed_timing())); }

void show_speech_timing(char line) { show_timing_line(line, format_speech_timing(measure_speech_timing())); }

// Adds up the ring distances that measure_speech_timing() also reads, but as one count, truncated
// to an integer. That function only reads the stored count, so this one must run first for the
// bracket field to be current.
void update_speech_delay_samples() {
  const int32_t mask = mic_ring_mask(), alc_mask = alc_ring_mask();
  const double held = ((mic_fft_wr - mic_fft_rd) & mask) / 2.0 + 2.0 * (get_txad_pending() + mic_raw_pending()) +
                      ((clip_wr - clip_rd) & mask) +
                      (((alc_fft_wr - alc_fft_rd) & alc_mask) / 2.0 +
                       ((alc_time_wr - static_cast<int32_t>(resample_pos)) & alc_mask) + 4) /
                          alc_ratio;
  tx_total_delay_samples = static_cast<int32_t>(held);
}
