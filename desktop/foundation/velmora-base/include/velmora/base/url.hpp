#pragma once

// URLs after the WHATWG URL Standard, as far as the program's own links need it: leading and
// trailing blanks trimmed and tabs and line breaks dropped, the scheme lower-cased, special
// hosts lower-cased and opaque hosts kept as written, dot segments resolved, the Standard's
// percent-encode sets, and its serialiser. Not covered: relative references (there is no base),
// international domain names (a non-ASCII special host is refused) and the compression of IPv6
// addresses (kept as written, in lower case).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/base/result.hpp"

namespace velmora {

struct Url {
    std::string scheme;  // lower case, without ':'
    std::string username;
    std::string password;
    std::optional<std::string> host;  // none: no authority at all
    std::optional<std::uint16_t> port;
    // Hierarchical URLs: the segments, each written after a '/'. Opaque paths ("mailto:x"):
    // `opaque_path` holds the text.
    std::vector<std::string> path;
    std::optional<std::string> opaque_path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const;
    // The serialised path: "/a/b", "" for a hierarchical URL without segments, or the opaque path.
    std::string path_text() const;
    // The whole URL as the Standard serialises it.
    std::string serialize() const;
};

// Parses an absolute URL; fails with the reason.
Result<Url> parse_url(std::string_view input);

}  // namespace velmora
