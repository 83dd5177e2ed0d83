#include "process/main/runtime/actors/deep_link/parse.hpp"

namespace velmora::deep_link_actor {

Error missing_authorize_token_error(const Url& url) {
    return Error("Missing token in account authorize deep link: " + url.serialize());
}

Result<store::GenericCommand> parse_deep_link(std::string_view text) {
    Url url = TRY(parse_url(text));
    auto invalid = [&url] { return Err("Invalid deep link URL: " + url.serialize()); };
    if (url.scheme != "velmora" && url.scheme != "velmora-dev") return invalid();
    // Opaque hosts keep their case: "Account" is another host.
    if (!url.host || *url.host != "account") return invalid();
    if (url.opaque_path || url.path.empty())
        return Err("Invalid account deep link URL: " + url.serialize());
    if (url.path[0] != "authorize") return invalid();
    if (url.path.size() < 2) return Err(missing_authorize_token_error(url));

    store::GenericCommand command;
    // Percent-escapes stay as written: the service decides what the token means.
    command.kind = store::CommandKind(store::CommandKind::RequestAccountAuthorize{url.path[1]});
    return command;
}

}  // namespace velmora::deep_link_actor
