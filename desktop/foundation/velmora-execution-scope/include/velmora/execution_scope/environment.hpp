#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "velmora/base/utf8.hpp"

namespace velmora::execution_scope {

// The value of an environment variable when it is set and valid UTF-8; nothing otherwise.
// Every override of the program (scope, web-service origins) reads its variable this way.
std::optional<std::string> environment_text(const char* name);

// Strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF), from base.
using ::velmora::is_valid_utf8;

}  // namespace velmora::execution_scope
