#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::execution_scope {

// The value of an environment variable when it is set and valid UTF-8; nothing otherwise.
// Every override of the program (scope, web-service origins) reads its variable this way.
std::optional<std::string> environment_text(const char* name);

bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace velmora::execution_scope
