#pragma once

// What the user chose with the picker, as the schema declares it (`ScreenPickerSelection`): a
// screen, a window, or a region given on its display and on the whole desktop, in logical and
// in physical pixels.

#include "velmora/screen_picker/model/picker.hpp"

namespace velmora::screen_picker {

using ScreenSelection = ScreenPickerSelection::Screen;
using WindowSelection = ScreenPickerSelection::Window;
using RegionSelection = ScreenPickerSelection::Region;

}  // namespace velmora::screen_picker
