// The wave layer's devices on ALSA: every PCM device the machine's
// configuration names, plus those of an extra configuration file.
#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/wave_audio.h"

namespace platform {

// Made by alsa_open and freed by alsa_close, which also closes the pcm.
struct AlsaStream {
  snd_pcm_t* pcm;
  bool input;
  uint32_t frame_bytes;
};

// Guards the configuration and the name table. Transfers, stops and closes do not take it, so a
// long transfer on one stream does not hold up opening another.
static std::mutex alsa_mutex;
static std::string extra_configuration;
static snd_config_t* alsa_config = nullptr;
static bool table_built = false;
// Index 0 holds inputs and 1 outputs, as side() gives them. A name's position is its device id.
static std::vector<std::string> device_names[2];

static int side(WaveDirection d) { return d == WaveDirection::input ? 0 : 1; }

// A file that cannot be opened leaves the configuration as it was.
static snd_config_t* load_file_into(snd_config_t* config, const std::string& path) {
  snd_input_t* in = nullptr;
  if (snd_input_stdio_open(&in, path.c_str(), "r") < 0) return config;
  snd_config_load(config, in);
  snd_input_close(in);
  return config;
}

// A name that is already listed keeps its first place, so a device named by both sources has one
// id.
static void add_name(int s, const std::string& name) {
  for (const std::string& n : device_names[s])
    if (n == name) return;
  device_names[s].push_back(name);
}

// The machine's configuration with the extra file on top, and the names of
// the devices: the machine's hints first, then the extra file's devices.
static void build_table() {
  // The caller must hold alsa_mutex. The flag is set before the work, so a failed listing is not
  // tried again until the configuration path is set anew.
  if (table_built) return;
  table_built = true;
  device_names[0].clear();
  device_names[1].clear();
  if (alsa_config) snd_config_delete(alsa_config);
  alsa_config = nullptr;
  snd_config_t* top = nullptr;
  if (snd_config_update_ref(&top) >= 0 && top) {
    // The extra file is merged into a private copy, because the tree behind the reference is
    // ALSA's shared one.
    snd_config_copy(&alsa_config, top);
    snd_config_unref(top);
  }
  // Without a machine configuration an empty tree takes its place, so the extra file still has
  // somewhere to load.
  if (!alsa_config) snd_config_top(&alsa_config);
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) >= 0) {
    for (void** h = hints; *h; h++) {
      char* name = snd_device_name_get_hint(*h, "NAME");
      char* io = snd_device_name_get_hint(*h, "IOID");
      if (name) {
        // A hint without an IOID serves both directions; one with "Output" enters only the output
        // list.
        if (!io || strcmp(io, "Input") == 0) add_name(0, name);
        if (!io || strcmp(io, "Output") == 0) add_name(1, name);
      }
      free(name);
      free(io);
    }
    snd_device_name_free_hint(hints);
  }
  if (extra_configuration.empty()) return;
  load_file_into(alsa_config, extra_configuration);
  // The file is loaded a second time into an empty tree, so that the search finds only its own
  // devices and not those of the machine.
  snd_config_t* own = nullptr;
  snd_config_top(&own);
  load_file_into(own, extra_configuration);
  snd_config_t* pcms = nullptr;
  if (snd_config_search(own, "pcm", &pcms) == 0) {
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, pcms) {
      const char* id = nullptr;
      if (snd_config_get_id(snd_config_iterator_entry(i), &id) == 0 && id) {
        // No direction is read from the entry, so the device is listed on both sides and opening
        // it shows whether it works there.
        add_name(0, id);
        add_name(1, id);
      }
    }
  }
  snd_config_delete(own);
}

void wave_alsa_configuration(const std::string& path) {
  std::lock_guard lock(alsa_mutex);
  extra_configuration = path;
  // The next lookup rebuilds the table, after which an id may stand for another device.
  table_built = false;
}

// The pointer leads into the table, so it is good only while the caller holds alsa_mutex and no
// rebuild happens.
static const std::string* device_name(WaveDirection d, int32_t id) {
  build_table();
  const auto& names = device_names[side(d)];
  if (id < 0 || id >= static_cast<int32_t>(names.size())) return nullptr;
  return &names[id];
}

static int32_t open_error(int rc) {
  if (rc == -EBUSY) return WAVE_ALLOCATED;
  if (rc == -ENOMEM) return WAVE_NO_MEMORY;
  return WAVE_NO_DRIVER;
}

// Non-blocking mode makes a busy device fail at once instead of holding up the caller, and makes
// later transfers return -EAGAIN, which alsa_transfer handles. Passing alsa_config lets names from
// the extra file resolve.
static int32_t open_pcm(WaveDirection d, int32_t id, snd_pcm_t*& pcm) {
  const std::string* name = device_name(d, id);
  if (!name) return WAVE_BAD_DEVICE_ID;
  snd_pcm_stream_t stream = d == WaveDirection::input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
  int rc = snd_pcm_open_lconf(&pcm, name->c_str(), stream, SND_PCM_NONBLOCK, alsa_config);
  return rc < 0 ? open_error(rc) : WAVE_OK;
}

static int32_t alsa_device_count(WaveDirection d) {
  std::lock_guard lock(alsa_mutex);
  build_table();
  return static_cast<int32_t>(device_names[side(d)].size());
}

// The device is really opened to be asked, so one in use gives WAVE_ALLOCATED instead of its
// abilities.
static int32_t alsa_device_caps(WaveDirection d, int32_t id, WaveCaps& caps) {
  std::lock_guard lock(alsa_mutex);
  snd_pcm_t* pcm = nullptr;
  if (int32_t r = open_pcm(d, id, pcm)) return r;
  caps = {};
  caps.name = *device_name(d, id);
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  // If this fails, the call still succeeds, with the name filled in and the other fields at their
  // defaults.
  if (snd_pcm_hw_params_any(pcm, hw) >= 0) {
    unsigned int channels = 0, rate = 0;
    int dir = 0;
    // Limited before the cast: a device that claims 10000 channels gives 32, and a huge unsigned
    // value cannot turn negative. The highest rate is limited likewise.
    if (snd_pcm_hw_params_get_channels_max(hw, &channels) >= 0)
      caps.channels = channels > 32 ? 32 : static_cast<int32_t>(channels);
    if (snd_pcm_hw_params_get_rate_min(hw, &rate, &dir) >= 0) caps.min_rate = static_cast<int32_t>(rate);
    if (snd_pcm_hw_params_get_rate_max(hw, &rate, &dir) >= 0)
      caps.max_rate = rate > 100000000u ? 100000000 : static_cast<int32_t>(rate);
    const struct {
      snd_pcm_format_t format;
      uint32_t bit;
    } formats[] = {{SND_PCM_FORMAT_U8, WAVE_BITS_8},
                   {SND_PCM_FORMAT_S16_LE, WAVE_BITS_16},
                   {SND_PCM_FORMAT_S24_3LE, WAVE_BITS_24},
                   {SND_PCM_FORMAT_S32_LE, WAVE_BITS_32},
                   {SND_PCM_FORMAT_FLOAT_LE, WAVE_BITS_FLOAT}};
    // Testing a format does not narrow hw, so each one is tried against the device's full range.
    for (const auto& f : formats)
      if (snd_pcm_hw_params_test_format(pcm, hw, f.format) == 0) caps.sample_bits |= f.bit;
  }
  snd_pcm_close(pcm);
  return WAVE_OK;
}

// An extensible format is judged by its sub-format, others by the tag. 24 bits means three packed
// bytes, so a stereo frame has 6 bytes and not 8.
static snd_pcm_format_t sample_format(const WaveFormat& f) {
  bool extensible = f.format_tag == WAVE_FORMAT_EXTENSIBLE;
  bool is_float = f.format_tag == WAVE_FORMAT_IEEE_FLOAT ||
                  (extensible && memcmp(f.sub_format, WAVE_SUBTYPE_IEEE_FLOAT, 16) == 0);
  bool is_pcm = f.format_tag == WAVE_FORMAT_PCM ||
                (extensible && memcmp(f.sub_format, WAVE_SUBTYPE_PCM, 16) == 0);
  if (is_float) return f.bits_per_sample == 32 ? SND_PCM_FORMAT_FLOAT_LE : SND_PCM_FORMAT_UNKNOWN;
  if (!is_pcm) return SND_PCM_FORMAT_UNKNOWN;
  switch (f.bits_per_sample) {
    case 8: return SND_PCM_FORMAT_U8;
    case 16: return SND_PCM_FORMAT_S16_LE;
    case 24: return SND_PCM_FORMAT_S24_3LE;
    case 32: return SND_PCM_FORMAT_S32_LE;
    default: return SND_PCM_FORMAT_UNKNOWN;
  }
}

// Each setting narrows what the next may choose, and the chain stops at the first refusal. The
// rate must match exactly, while buffer and period take the nearest the device offers: about 200
// ms and 20 ms, at 48000 Hz 9600 and 960 frames.
static bool set_hw_params(snd_pcm_t* pcm, const WaveFormat& f) {
  snd_pcm_format_t format = sample_format(f);
  if (format == SND_PCM_FORMAT_UNKNOWN) return false;
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  unsigned int buffer_us = 200000, period_us = 20000;
  int dir = 0;
  return snd_pcm_hw_params_any(pcm, hw) >= 0 &&
         snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
         snd_pcm_hw_params_set_format(pcm, hw, format) >= 0 &&
         snd_pcm_hw_params_set_channels(pcm, hw, f.channels) >= 0 &&
         snd_pcm_hw_params_set_rate(pcm, hw, f.samples_per_sec, 0) >= 0 &&
         snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_us, &dir) >= 0 &&
         snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_us, &dir) >= 0 &&
         snd_pcm_hw_params(pcm, hw) >= 0 && snd_pcm_prepare(pcm) >= 0;
}

// `stream` is set only on success; each failure after the pcm was opened closes it again.
static int32_t alsa_open(WaveDirection d, int32_t id, const WaveFormat& format, void*& stream) {
  std::lock_guard lock(alsa_mutex);
  snd_pcm_t* pcm = nullptr;
  if (int32_t r = open_pcm(d, id, pcm)) return r;
  if (!set_hw_params(pcm, format)) {
    snd_pcm_close(pcm);
    return WAVE_BAD_FORMAT;
  }
  auto* s = new (std::nothrow) AlsaStream{pcm, d == WaveDirection::input, format.block_align};
  if (!s) {
    snd_pcm_close(pcm);
    return WAVE_NO_MEMORY;
  }
  stream = s;
  return WAVE_OK;
}

// Returns the frames moved, which are fewer than asked for only after an abort, or -1 when the
// device cannot go on.
static int64_t alsa_transfer(void* stream, char* data, uint32_t frames, const std::atomic<bool>& abort) {
  auto* s = static_cast<AlsaStream*>(stream);
  uint32_t done = 0;
  while (done < frames && !abort) {
    // Transfers may be partial: after 100 frames of 4 bytes the next one starts at byte 400.
    char* at = data + static_cast<size_t>(done) * s->frame_bytes;
    snd_pcm_sframes_t r = s->input ? snd_pcm_readi(s->pcm, at, frames - done)
                                   : snd_pcm_writei(s->pcm, at, frames - done);
    if (r > 0) {
      done += static_cast<uint32_t>(r);
    } else if (r == 0 || r == -EAGAIN) {
      // The wait is limited to 20 ms so that an abort is noticed soon. When the wait itself fails,
      // the short sleep keeps the loop from spinning.
      if (snd_pcm_wait(s->pcm, 20) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else if (r == -EPIPE || r == -ESTRPIPE) {
      // An overrun or underrun: the device goes on from now.
      if (snd_pcm_prepare(s->pcm) < 0) return -1;
    } else {
      return -1;
    }
  }
  return done;
}

static void alsa_stop(void* stream) {
  auto* s = static_cast<AlsaStream*>(stream);
  // Dropping discards what is still buffered and leaves the pcm stopped; preparing it makes it
  // ready for the next transfer.
  snd_pcm_drop(s->pcm);
  snd_pcm_prepare(s->pcm);
}

static void alsa_close(void* stream) {
  auto* s = static_cast<AlsaStream*>(stream);
  snd_pcm_close(s->pcm);
  delete s;
}

// The null device and the file device (on null, the only way it is used
// here) move samples at once; every other kind waits for its hardware or
// its server.
static bool alsa_has_clock(void* stream) {
  const snd_pcm_type_t type = snd_pcm_type(static_cast<AlsaStream*>(stream)->pcm);
  return type != SND_PCM_TYPE_NULL && type != SND_PCM_TYPE_FILE;
}

static const WaveBackend alsa_backend = {alsa_device_count, alsa_device_caps, alsa_open,     alsa_transfer,
                                         alsa_stop,         alsa_close,       alsa_has_clock};

const WaveBackend* wave_alsa_backend() { return &alsa_backend; }

}  // namespace platform
