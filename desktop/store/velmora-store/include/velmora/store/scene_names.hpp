#pragma once
// The name of a scene made by splitting another: it continues the number of the base name
// without clashing with the numbers the project's scene names already carry.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::store {

// Without a base: "Scene " and one above the highest number of the names that begin with
// "Scene" (at least 2). With a base: the trimmed base up to its last run of numerals, then one
// above the larger of that run's value and the highest number the existing names carry. The
// number is formed in 64 bits, so it never overflows.
std::string generate_scene_name(std::optional<std::string_view> base,
                                std::span<const std::string> existing_names);

// The number a name carries for the prefix: the name begins with the trimmed prefix and its last
// whitespace-separated word is a 32-bit integer ("+9", "-3", "07").
std::optional<std::int32_t> scene_name_number(std::string_view prefix, std::string_view name);

}  // namespace velmora::store
