#pragma once

#include <string>
#include <string_view>

namespace velmora::ipc {

// The sign-in link carries the account token as the path segment after "/authorize/". Every
// log line that shows a deep link shows it through this: everything after "/authorize/" (in any
// letter case) becomes "***". Other text is returned unchanged.
std::string mask_deep_link_token(std::string_view text);

}  // namespace velmora::ipc
