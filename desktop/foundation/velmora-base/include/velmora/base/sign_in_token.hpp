#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The text that stands in for a sign-in token wherever one would be shown.
inline constexpr std::string_view kMaskedToken = "<redacted>";

// The sign-in link carries the account token as the path segment after "/authorize/". Any text
// that can hold outside input (a deep link, a path, an error quoting either) goes through this
// before it is logged or printed: after every "/authorize/" (letters in any case, so an
// upper-case scheme or host is caught too) the segment up to the next '/', '?', '#', quote,
// white space or the end becomes `kMaskedToken`. Other text comes back unchanged.
std::string mask_sign_in_token(std::string_view text);

}  // namespace velmora
