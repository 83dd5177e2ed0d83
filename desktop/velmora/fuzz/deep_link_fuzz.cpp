// Deep links come from any program that opens a velmora:// address, and second launches pass
// them on: any text parses as a URL and as a deep link, or is refused, never a crash. A parsed
// URL serialises to text that parses to the same URL (serialising is idempotent). The token of
// an account link cannot be read back from the text that logs print for the link, neither by a
// parser nor as what follows "/authorize/".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "process/main/runtime/actors/deep_link/parse.hpp"
#include "velmora/base/sign_in_token.hpp"
#include "velmora/base/url.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto url = parse_url(text);
    if (url.ok()) {
        const std::string once = url->serialize();
        auto again = parse_url(once);
        if (!again.ok() || again->serialize() != once) __builtin_trap();
        (void)url->path_text();
        (void)url->is_special();
    }
    auto command = deep_link_actor::parse_deep_link(text);
    if (command.ok()) {
        if (!url.ok()) __builtin_trap();
        const auto& token = command->kind.as_request_account_authorize().token;
        // What logs print for the link (as given, and as the parser writes it) gives no
        // parser the token back.
        const bool masked_form = token == "%3Credacted%3E";
        for (const std::string& shown : {std::string(text), url->serialize()}) {
            auto again = deep_link_actor::parse_deep_link(mask_sign_in_token(shown));
            if (!masked_form && again.ok() &&
                again->kind.as_request_account_authorize().token == token) {
                __builtin_trap();
            }
        }
        // The link as the parser writes it (dot segments resolved) holds the token right after
        // "/authorize/": masked, it no longer does (the same text may stand in a later segment).
        if (token.size() >= 4 &&
            mask_sign_in_token(url->serialize()).find("/authorize/" + token) != std::string::npos) {
            __builtin_trap();
        }
    }
    return 0;
}
