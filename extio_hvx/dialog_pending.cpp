// Until the settings dialog is built, the plug-in runs without one.
#include "extio_hvx/hvx_dialog.h"

namespace hvx {

void CreateSettingsDialog() {}
void DestroySettingsDialog() {}

}  // namespace hvx
