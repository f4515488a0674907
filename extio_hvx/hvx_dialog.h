// The plug-in's settings dialog, shown while a standard host has the
// receiver open.
#pragma once

namespace hvx {

// At the end of OpenHW in the standard host's mode, when none is shown.
void CreateSettingsDialog();
// At CloseHW: the dialog and its control record go.
void DestroySettingsDialog();

}  // namespace hvx
