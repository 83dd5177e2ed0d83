#pragma once

// Key values of the layer: physical codes from X key codes, logical keys from keysyms.

#include <cstdint>

#include "velmora/pellix/events.hpp"

namespace velmora::pellix {

// The W3C code value of an X key code (evdev code + 8), else Unidentified with the key code.
PhysicalKeyCode physical_key_from_keycode(std::uint32_t keycode);

// Left or right for the modifier keys of either side, numpad for the numeric pad's keys.
KeyLocation key_location(const PhysicalKeyCode& code);

// The logical key of a keysym: named keys by their W3C value, dead keys with their accent,
// printable keysyms as their character, anything else Unidentified with the key code.
LogicalKey logical_key_from_keysym(std::uint32_t keysym, std::uint32_t keycode);

}  // namespace velmora::pellix
