#pragma once

// Debug text of commands that carry sign-in secrets. A deep link that signs the user in holds
// the token as the path segment after `account/authorize/`; logs and debug text must never show
// it in clear.

#include <string>
#include <string_view>

#include "velmora/model/model.hpp"

namespace velmora::store {

// The debug text of a deep-link URL: the URL masked by `mask_sign_in_token`, quoted.
void write_debug_deep_link(model::DebugOut& out, const std::string& url);

}  // namespace velmora::store
