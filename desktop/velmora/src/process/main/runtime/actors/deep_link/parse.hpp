#pragma once

// The program's deep links: velmora://account/authorize/<token> (or velmora-dev://, whatever the
// execution scope) becomes `request.account.authorize` with the token exactly as written.

#include <string_view>

#include "velmora/base/result.hpp"
#include "velmora/base/url.hpp"
#include "velmora/store/model/commands.hpp"

namespace velmora::deep_link_actor {

// The command of an account deep link, or why the text is not one: the URL parser's error, or
// "Invalid deep link URL: ", "Invalid account deep link URL: " or "Missing token in account
// authorize deep link: " followed by the parsed URL.
Result<store::GenericCommand> parse_deep_link(std::string_view text);

Error missing_authorize_token_error(const Url& url);

}  // namespace velmora::deep_link_actor
