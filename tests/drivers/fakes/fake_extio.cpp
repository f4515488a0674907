// An ExtIO library: its feeder thread sends the two carriers in blocks of
// the StartHW size (FAKE_StartHW; with 0 the size comes as the count of
// FAKE_Count) in the format of FAKE_Type (1, 3, 5, 6, 7, 8; 4 sends
// nothing), at FAKE_Rate. FAKE_Silent never calls back; FAKE_Stall stops
// the feeder after its first blocks; FAKE_StrongHz and FAKE_WeakHz move
// the carriers. A test reaches the status calls
// through fake_extio_status. -DOMIT_<entry> leaves an entry out.
#include <cstdint>
#include <optional>
#include <vector>

#include "drivers/extio_types.h"
#include "fake_script.h"
#include "two_carriers.h"

namespace {

ExtioCallback host;
std::atomic<int> lo{9000}, gain{0}, rate{192000}, pending_status{0};
FakeStream feeder;
std::vector<uint8_t> block;
std::optional<TwoCarriers> carriers;
int type = 7;
int sent;

void fill_block(int samples) {
  for (int k = 0; k < samples; k++) {
    double i, q;
    carriers->next(i, q);
    const double iq[2] = {i, q};
    for (int c = 0; c < 2; c++) {
      const int n = 2 * k + c;
      switch (type) {
        case 1:
        case 3:
          reinterpret_cast<int16_t*>(block.data())[n] = static_cast<int16_t>(TwoCarriers::to_integer(iq[c], 32768.0));
          break;
        case 5:
        case 8: {
          const int32_t v = TwoCarriers::to_integer(iq[c], 8388608.0);
          block[3 * n] = static_cast<uint8_t>(v);
          block[3 * n + 1] = static_cast<uint8_t>(v >> 8);
          block[3 * n + 2] = static_cast<uint8_t>(v >> 16);
          break;
        }
        case 6:
          reinterpret_cast<int32_t*>(block.data())[n] = TwoCarriers::to_integer(iq[c], 2147483648.0);
          break;
        default:
          reinterpret_cast<float*>(block.data())[n] = static_cast<float>(iq[c]);
      }
    }
  }
}

int sample_bytes() { return type == 1 || type == 3 ? 4 : type == 5 || type == 8 ? 6 : 8; }

}  // namespace

extern "C" {
// The test's hand on the library: sets the LO, gain or rate that the next
// GetHWLO, GetRFGain or GetHWSR gives, and has the next block carry the
// status.
EXPORT void fake_extio_status(int status, int value) {
  if (status == EXTIO_STATUS_LO_CHANGED) lo = value;
  if (status == EXTIO_STATUS_GAIN_CHANGED) gain = value;
  if (status == EXTIO_STATUS_RATE_CHANGED) rate = value;
  pending_status = status;
}

// The status not yet handed to the host; 0 once its block went out.
EXPORT int fake_extio_pending() { return pending_status; }

#ifndef OMIT_OpenHW
EXPORT bool OpenHW() {
  fake_log("OpenHW");
  return fake_result("OpenHW", 1) != 0;
}
#endif
#ifndef OMIT_SetHWLO
EXPORT int SetHWLO(int hz) {
  lo = hz;
  fake_log("SetHWLO %d", hz);
  return 0;
}
#endif
#ifndef OMIT_CloseHW
EXPORT void CloseHW() { fake_log("CloseHW"); }
#endif
#ifndef OMIT_SetCallback
EXPORT void SetCallback(ExtioCallback callback) { host = callback; }
#endif
#ifndef OMIT_InitHW
EXPORT bool InitHW(char* name, char* model, int* hw_type) {
  strcpy(name, "Fake radio");
  strcpy(model, "F1");
  type = static_cast<int>(fake_result("Type", 7));
  *hw_type = type;
  rate = static_cast<int>(fake_result("Rate", 192000));
  return fake_result("InitHW", 1) != 0;
}
#endif
#ifndef OMIT_StopHW
EXPORT void StopHW() {
  feeder.stop();
  fake_log("StopHW");
}
#endif
EXPORT void ShowGUI() { fake_log("ShowGUI"); }
EXPORT void HideGUI() { fake_log("HideGUI"); }
#ifndef OMIT_StartHW
EXPORT int StartHW(int hz) {
  fake_log("StartHW %d", hz);
  const int size = static_cast<int>(fake_result("StartHW", 12288));
  const int samples = size > 0 ? size : static_cast<int>(fake_result("Count", 4096));
  if (type == 4 || fake_flag("Silent")) return size;
  block.assign(static_cast<size_t>(samples) * sample_bytes(), 0);
  carriers.emplace(rate);
  place_scripted_carriers(*carriers);
  const int stall = fake_flag("Stall") ? 3 : -1;
  sent = 0;
  feeder.start(rate, samples, [samples, stall] {
    if (stall >= 0 && sent >= stall) return;
    sent++;
    fill_block(samples);
    host(samples, pending_status.exchange(0), 0.0f, block.data());
  });
  return size;
}
#endif
EXPORT int GetHWLO() { return lo; }
EXPORT void SetRFGain(int db) {
  gain = db;
  fake_log("SetRFGain %d", db);
}
EXPORT int GetRFGain() { return gain; }
#ifndef OMIT_GetHWSR
EXPORT int GetHWSR() { return rate; }
#endif
EXPORT void SetHWSR(int hz) { fake_log("SetHWSR %d", hz); }
}
