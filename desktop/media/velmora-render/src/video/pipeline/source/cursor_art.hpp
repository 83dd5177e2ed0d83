#pragma once

#include <span>

namespace velmora::render {

// The PNG bytes of built-in pointer picture `index` (0 arrow, 1 I-beam, 2 pointing hand),
// drawn at build time (cursor-art/generate.cpp).
std::span<const unsigned char> cursor_art_png(int index);

}  // namespace velmora::render
