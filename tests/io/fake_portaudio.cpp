// A Portaudio library of the tests' own, loaded by the program in place of
// the real one. Three devices: 0 "fake duplex" and 2 "fake output" of the
// host API "ALSA", 1 "fake slow" of the host API "MME". Streams run on a
// thread of their own at the pace of their rate. FAKE_PA_MODE chooses a
// fault: init_fails, terminate_fails, negative_count, wrong_frames,
// underflow (every output call is flagged), start_fails, slow_stream_calls
// (each open, start, abort and close of a stream takes 50 ms). Built
// without Pa_GetVersion (FAKE_PA_NO_VERSION) or without Pa_StartStream
// (FAKE_PA_NO_START). fake_pa_last_output hands the tests the block an
// output callback wrote last, fake_pa_open_streams the number of streams
// open, fake_pa_most_stream_calls the most stream calls that ran at once.
#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

bool mode(const char* name) {
  const char* m = std::getenv("FAKE_PA_MODE");
  return m && std::strcmp(m, name) == 0;
}

const PaHostApiInfo host_apis[2] = {{1, paALSA, "ALSA", 2, 0, 0}, {1, paMME, "MME", 1, 1, 1}};

PaDeviceInfo device(const char* name, PaHostApiIndex host, int in, int out) {
  PaDeviceInfo d{};
  d.structVersion = 2;
  d.name = name;
  d.hostApi = host;
  d.maxInputChannels = in;
  d.maxOutputChannels = out;
  d.defaultLowInputLatency = d.defaultLowOutputLatency = 0.01;
  d.defaultHighInputLatency = d.defaultHighOutputLatency = 0.1;
  d.defaultSampleRate = 48000;
  return d;
}

const PaDeviceInfo devices[3] = {device("fake duplex", 0, 2, 2), device("fake slow", 1, 2, 2),
                                 device("fake output", 0, 0, 2)};

struct FakeStream {
  PaStreamCallback* callback;
  unsigned long frames;
  double rate;
  int in_bytes, out_bytes;
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};
  std::thread thread;
  PaStreamInfo info{1, 0.02, 0.03, 48000};
};

std::atomic<int> open_streams{0};
std::atomic<int> stream_calls{0};
std::atomic<int> most_stream_calls{0};
std::mutex output_lock;
std::vector<char> last_output;

int sample_bytes(PaSampleFormat format) { return format == paInt16 ? 2 : format == paUInt8 ? 1 : 4; }

void run(FakeStream* s) {
  std::vector<char> in(s->in_bytes * s->frames), out(s->out_bytes * s->frames + 64);
  int16_t counter = 1;
  const auto period = std::chrono::duration<double>(s->frames / s->rate);
  auto next = std::chrono::steady_clock::now();
  const unsigned long frames = mode("wrong_frames") ? s->frames + 1 : s->frames;
  while (!s->stop) {
    for (size_t i = 0; i + 1 < in.size(); i += 2, counter++) std::memcpy(&in[i], &counter, 2);
    const PaStreamCallbackFlags flags = mode("underflow") ? paOutputUnderflow : 0;
    const int result = s->callback(in.data(), out.data(), frames, nullptr, flags, nullptr);
    if (s->out_bytes) {
      std::lock_guard lock(output_lock);
      last_output.assign(out.begin(), out.begin() + s->out_bytes * s->frames);
    }
    if (result != paContinue) break;
    next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
    std::this_thread::sleep_until(next);
  }
  s->running = false;
}

// Counts a stream call while it runs.
struct StreamCall {
  StreamCall() {
    const int now = ++stream_calls;
    for (int most = most_stream_calls; now > most && !most_stream_calls.compare_exchange_weak(most, now);) {
    }
    if (mode("slow_stream_calls")) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~StreamCall() { --stream_calls; }
};

}  // namespace

extern "C" {

int fake_pa_open_streams() { return open_streams; }
int fake_pa_most_stream_calls() { return most_stream_calls; }

// The bytes of the last output block (at most `size`); their count.
int fake_pa_last_output(char* destination, int size) {
  std::lock_guard lock(output_lock);
  const int n = static_cast<int>(last_output.size()) < size ? static_cast<int>(last_output.size()) : size;
  std::memcpy(destination, last_output.data(), n);
  return n;
}

const char* Pa_GetErrorText(PaError error) { return error == paNoError ? "Success" : "Fake error"; }
PaError Pa_Initialize() { return mode("init_fails") ? paInternalError : paNoError; }
PaError Pa_Terminate() { return mode("terminate_fails") ? paNotInitialized : paNoError; }
const PaHostApiInfo* Pa_GetHostApiInfo(PaHostApiIndex i) { return i >= 0 && i < 2 ? &host_apis[i] : nullptr; }
PaDeviceIndex Pa_GetDeviceCount() { return mode("negative_count") ? paNotInitialized : 3; }
const PaDeviceInfo* Pa_GetDeviceInfo(PaDeviceIndex i) { return i >= 0 && i < 3 ? &devices[i] : nullptr; }

PaError Pa_IsFormatSupported(const PaStreamParameters* in, const PaStreamParameters* out, double rate) {
  const PaStreamParameters* p = in ? in : out;
  if (!p || p->device < 0 || p->device >= 3) return paInvalidDevice;
  const PaDeviceInfo& d = devices[p->device];
  const int max = in ? d.maxInputChannels : d.maxOutputChannels;
  if (p->channelCount < 1 || p->channelCount > max) return paInvalidChannelCount;
  const bool output_only = p->device == 2;
  if (p->sampleFormat == paUInt8 && !output_only) return paSampleFormatNotSupported;
  if (p->sampleFormat == paInt32 && output_only) return paSampleFormatNotSupported;
  if (output_only) return paFormatIsSupported;
  if (rate != 44100 && rate != 48000 && rate != 96000) return paInvalidSampleRate;
  if (p->device == 1 && (rate != 48000 || p->sampleFormat != paInt16)) return paInvalidSampleRate;
  return paFormatIsSupported;
}

PaError Pa_OpenStream(PaStream** stream, const PaStreamParameters* in, const PaStreamParameters* out, double rate,
                      unsigned long frames, PaStreamFlags, PaStreamCallback* callback, void*) {
  StreamCall call;
  if (PaError err = Pa_IsFormatSupported(in, out, rate); err != paFormatIsSupported) return err;
  auto* s = new FakeStream;
  s->callback = callback;
  s->frames = frames;
  s->rate = rate;
  s->in_bytes = in ? in->channelCount * sample_bytes(in->sampleFormat) : 0;
  s->out_bytes = out ? out->channelCount * sample_bytes(out->sampleFormat) : 0;
  *stream = s;
  open_streams++;
  return paNoError;
}

#ifndef FAKE_PA_NO_START
PaError Pa_StartStream(PaStream* stream) {
  StreamCall call;
  if (mode("start_fails")) return paInternalError;
  auto* s = static_cast<FakeStream*>(stream);
  s->running = true;
  s->thread = std::thread(run, s);
  return paNoError;
}
#endif

PaError Pa_AbortStream(PaStream* stream) {
  StreamCall call;
  auto* s = static_cast<FakeStream*>(stream);
  if (!s->thread.joinable()) return paStreamIsStopped;
  s->stop = true;
  s->thread.join();
  return paNoError;
}

PaError Pa_IsStreamStopped(PaStream* stream) { return static_cast<FakeStream*>(stream)->running ? 0 : 1; }

PaError Pa_CloseStream(PaStream* stream) {
  StreamCall call;
  auto* s = static_cast<FakeStream*>(stream);
  if (s->thread.joinable()) {
    s->stop = true;
    s->thread.join();
  }
  delete s;
  open_streams--;
  return paNoError;
}

const PaStreamInfo* Pa_GetStreamInfo(PaStream* stream) { return &static_cast<FakeStream*>(stream)->info; }
const char* Pa_GetVersionText() { return "Fake PortAudio"; }
#ifndef FAKE_PA_NO_VERSION
int Pa_GetVersion() { return 1899; }
#endif
}
