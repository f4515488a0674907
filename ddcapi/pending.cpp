// The DRM bridge is not built yet: without its decoder the mode cannot start.
#include "ddcapi/device.h"

DWORD TDevice::StartDrmBridge(TDDC2Channel&) { return ERROR_MOD_NOT_FOUND; }
