#pragma once

// The X windows of this process that screen capture must leave out. Windows add and remove
// themselves; capture reads the set when it composes a frame.

#include <cstdint>
#include <vector>

namespace velmora::x11 {

void set_excluded_from_capture(std::uint32_t xid, bool excluded);
bool is_excluded_from_capture(std::uint32_t xid);
std::vector<std::uint32_t> excluded_from_capture();

}  // namespace velmora::x11
