#pragma once

// Element operations on the lists of the state tree with their bounds: a position that does not
// fit is refused before anything changes, naming the position and the length.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "velmora/base/result.hpp"

namespace velmora::id_map {

std::string insert_position_error(std::uint64_t position, std::uint64_t length);
std::string remove_position_error(std::uint64_t position, std::uint64_t length);

// Puts `value` at `position` (0 to the length); later elements move one place back.
template <typename T>
Status list_insert_at(std::vector<T>& list, std::uint32_t position, T value) {
    if (position > list.size()) return Err(insert_position_error(position, list.size()));
    list.insert(list.begin() + position, std::move(value));
    return ok();
}

// Takes the element at `position` (0 to the length minus 1) out and hands it back.
template <typename T>
Result<T> list_remove_at(std::vector<T>& list, std::uint32_t position) {
    if (position >= list.size()) return Err(remove_position_error(position, list.size()));
    T taken = std::move(list[position]);
    list.erase(list.begin() + position);
    return taken;
}

}  // namespace velmora::id_map
