#pragma once

// Debug text of commands that carry sign-in secrets. A deep link that signs the user in holds
// the token as the path segment after `account/authorize/`; logs and debug text must never show
// it in clear.

#include <string>
#include <string_view>

#include "velmora/model/model.hpp"

namespace velmora::store {

// The text that stands in for a sign-in token wherever one would be shown.
inline constexpr std::string_view kMaskedToken = "<redacted>";

// `url` with the segment after every `account/authorize/` (letters in any case) replaced by the
// mask, up to the next '/', '?' or '#'. Other URLs come back unchanged.
std::string mask_deep_link(std::string_view url);

// The debug text of a deep-link URL: the masked URL as a quoted text.
void write_debug_deep_link(model::DebugOut& out, const std::string& url);

}  // namespace velmora::store
