#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "velmora/base/result.hpp"

namespace velmora::util {

// Removes < > : " / \ | ? * and the control characters U+0000 to U+001F, then trims full stops
// and blanks from both ends. The result may be empty; reserved device names are not checked.
std::string sanitize_file_name(std::string_view name);

// sanitize_file_name with every blank turned into an underscore.
std::string sanitize_file_name_underscored(std::string_view name);

// Creates a new, empty directory inside `parent` named after `name` and returns its path. The
// candidates, in order: the underscored name; the name, "_" and the local time as
// %Y-%m-%d_%H-%M-%S; then a hundred times the name, "_" and a random number from 1 to 9999.
// Each candidate is created exclusively (mkdir), so a name another process takes at the same
// moment is never handed out twice. Missing parents are created first. Fails with
// "failed to find unique dir" when every candidate exists, or with the creation error.
Result<std::filesystem::path> find_unique_dir(const std::filesystem::path& parent,
                                              std::string_view name);

// As above with the local time of the dated candidate given.
Result<std::filesystem::path> find_unique_dir(const std::filesystem::path& parent,
                                              std::string_view name, const std::tm& local_time);

}  // namespace velmora::util
