#include "velmora/execution_scope/environment.hpp"

#include <cstdlib>

namespace velmora::execution_scope {

std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string_view text(value);
    if (!is_valid_utf8(text)) return std::nullopt;
    return std::string(text);
}

}  // namespace velmora::execution_scope
