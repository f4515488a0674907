// A JACK client for the tests of the whole program through Portaudio's JACK
// host API, where it is a device of its own: it plays a complex tone (I on
// its first output port, Q on its second) to the streams that take it as
// their input, and records what the streams that take it as their output
// play into its input port, into a mono 16-bit WAV file.
//
//   jack_tone <server name> <tone Hz> <recording.wav>
//
// It ends on SIGTERM or SIGINT.
#include <jack/jack.h>
#include <jack/ringbuffer.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<bool> stop{false};
jack_port_t* out_i;
jack_port_t* out_q;
jack_port_t* in_rec;
jack_ringbuffer_t* recorded;
double phase_step;
double phase;

int process(jack_nframes_t frames, void*) {
  auto* i = static_cast<float*>(jack_port_get_buffer(out_i, frames));
  auto* q = static_cast<float*>(jack_port_get_buffer(out_q, frames));
  for (jack_nframes_t k = 0; k < frames; k++) {
    i[k] = static_cast<float>(0.25 * std::cos(phase));
    q[k] = static_cast<float>(0.25 * std::sin(phase));
    phase = std::fmod(phase + phase_step, 2 * M_PI);
  }
  const auto* rec = static_cast<const float*>(jack_port_get_buffer(in_rec, frames));
  jack_ringbuffer_write(recorded, reinterpret_cast<const char*>(rec), frames * sizeof(float));
  return 0;
}

void write_wav_header(std::FILE* file, uint32_t rate) {
  // The sizes are left at their largest: the tests read to the file's end.
  const uint32_t unknown = 0x7FFFFFF0u;
  const uint32_t fmt_size = 16, byte_rate = rate * 2;
  const uint16_t pcm = 1, channels = 1, align = 2, bits = 16;
  std::fwrite("RIFF", 1, 4, file);
  std::fwrite(&unknown, 4, 1, file);
  std::fwrite("WAVEfmt ", 1, 8, file);
  std::fwrite(&fmt_size, 4, 1, file);
  std::fwrite(&pcm, 2, 1, file);
  std::fwrite(&channels, 2, 1, file);
  std::fwrite(&rate, 4, 1, file);
  std::fwrite(&byte_rate, 4, 1, file);
  std::fwrite(&align, 2, 1, file);
  std::fwrite(&bits, 2, 1, file);
  std::fwrite("data", 1, 4, file);
  std::fwrite(&unknown, 4, 1, file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: jack_tone <server name> <tone Hz> <recording.wav>\n");
    return 2;
  }
  signal(SIGTERM, [](int) { stop = true; });
  signal(SIGINT, [](int) { stop = true; });
  jack_status_t status;
  jack_client_t* client = jack_client_open(
      "tamrel_tone", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status, argv[1]);
  if (!client) {
    std::fprintf(stderr, "jack_tone: no JACK server \"%s\" (status 0x%x)\n", argv[1], status);
    return 1;
  }
  std::FILE* file = std::fopen(argv[3], "wb");
  if (!file) {
    std::fprintf(stderr, "jack_tone: cannot write %s\n", argv[3]);
    return 1;
  }
  const uint32_t rate = jack_get_sample_rate(client);
  phase_step = 2 * M_PI * std::atof(argv[2]) / rate;
  recorded = jack_ringbuffer_create(sizeof(float) * rate * 4);
  out_i = jack_port_register(client, "i", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  out_q = jack_port_register(client, "q", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  in_rec = jack_port_register(client, "rec", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  write_wav_header(file, rate);
  jack_set_process_callback(client, process, nullptr);
  if (!out_i || !out_q || !in_rec || !recorded || jack_activate(client)) {
    std::fprintf(stderr, "jack_tone: the client could not start\n");
    return 1;
  }
  std::printf("jack_tone: running at %u Hz\n", rate);
  std::fflush(stdout);
  while (!stop) {
    float block[4096];
    size_t bytes;
    while ((bytes = jack_ringbuffer_read(recorded, reinterpret_cast<char*>(block), sizeof block)) > 0) {
      for (size_t k = 0; k < bytes / sizeof(float); k++) {
        const float v = std::fmax(-1.0f, std::fmin(1.0f, block[k]));
        const int16_t sample = static_cast<int16_t>(v * 32767);
        std::fwrite(&sample, 2, 1, file);
      }
    }
    std::fflush(file);
    usleep(50000);
  }
  jack_client_close(client);
  std::fclose(file);
  jack_ringbuffer_free(recorded);
  return 0;
}
