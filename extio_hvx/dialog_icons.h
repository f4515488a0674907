// The plug-in's pictures, drawn at the size they are asked for.
#pragma once

#include <cstdint>

#include "platform/dialog.h"

namespace hvx {

enum PluginIconId : int32_t {
  ICON_LARGE = 300,  // the settings window's icon
  ICON_LOGO = 302,   // on the about button
};

platform::DialogIcon PluginIcon(PluginIconId id, int32_t width, int32_t height);

}  // namespace hvx
