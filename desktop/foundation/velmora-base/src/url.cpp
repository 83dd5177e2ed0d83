#include "velmora/base/url.hpp"

#include <algorithm>

namespace velmora {

namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

// The percent-encode sets, each a superset of the one before it where the Standard says so.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7e) return true;
    switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::SpecialQuery:
            return in_set(c, EncodeSet::Query) || c == '\'';
        case EncodeSet::Path:
            return in_set(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
        case EncodeSet::Userinfo:
            return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
                   c == '@' || (c >= '[' && c <= '^') || c == '|';
    }
    return true;
}

std::string percent_encode(std::string_view s, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (in_set(c, set)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
            hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

bool forbidden_domain_code_point(unsigned char c) {
    return forbidden_host_code_point(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

Result<std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return Err("invalid IPv6 address");
        auto inner = input.substr(1, input.size() - 2);
        if (inner.empty()) return Err("invalid IPv6 address");
        for (char c : inner)
            if (hex_value(c) < 0 && c != ':' && c != '.') return Err("invalid IPv6 address");
        return "[" + lowered(inner) + "]";
    }
    if (!special) {
        for (unsigned char c : input)
            if (forbidden_host_code_point(c)) return Err("invalid domain character");
        return percent_encode(input, EncodeSet::C0Control);
    }
    if (input.empty()) return Err("empty host");
    std::string domain = lowered(percent_decode(input));
    for (unsigned char c : domain) {
        if (c >= 0x80) return Err("international domain names are not supported");
        if (forbidden_domain_code_point(c)) return Err("invalid domain character");
    }
    return domain;
}

bool is_single_dot(std::string_view s) {
    return s == "." || lowered(s) == "%2e";
}
bool is_double_dot(std::string_view s) {
    auto l = lowered(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

}  // namespace

bool Url::is_special() const {
    return special_scheme(scheme);
}

std::string Url::path_text() const {
    if (opaque_path) return *opaque_path;
    std::string out;
    for (auto& segment : path) out += "/" + segment;
    return out;
}

std::string Url::serialize() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
        out += "/.";
    }
    out += path_text();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

Result<Url> parse_url(std::string_view raw) {
    // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string input;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') input += c;

    Url url;
    std::size_t i = 0;
    if (input.empty() || !is_alpha(input[0])) return Err("relative URL without a base");
    while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' ||
                                input[i] == '-' || input[i] == '.'))
        ++i;
    if (i >= input.size() || input[i] != ':') return Err("relative URL without a base");
    url.scheme = lowered(std::string_view(input).substr(0, i));
    std::string_view rest = std::string_view(input).substr(i + 1);
    const bool special = url.is_special();
    auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };

    // Fragment and query come off the end first.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::Fragment);
        rest = rest.substr(0, hash);
    }
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        url.query = percent_encode(rest.substr(q + 1),
                                   special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        rest = rest.substr(0, q);
    }

    bool has_authority = false;
    // A file URL's host is what stands between exactly two slashes and the next one ("file:///a"
    // has an empty host and the path "/a", "file:////a" the path "//a"); a drive letter there
    // ("file://c:/x") belongs to the path. A file URL has no user, password or port.
    std::string file_path;
    if (url.scheme == "file") {
        url.host = "";
        if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
            rest.remove_prefix(2);
            std::size_t end = 0;
            while (end < rest.size() && !is_slash(rest[end])) ++end;
            auto authority = rest.substr(0, end);
            const bool drive_letter = authority.size() == 2 && is_alpha(authority[0]) &&
                                      (authority[1] == ':' || authority[1] == '|');
            if (!drive_letter) {
                rest = rest.substr(end);
                if (!authority.empty()) {
                    url.host = TRY(parse_host(authority, true));
                    if (*url.host == "localhost") url.host = "";
                }
            }
        }
        if (rest.empty() || !is_slash(rest.front())) {
            file_path = "/" + std::string(rest);
            rest = file_path;
        }
    } else if (special) {
        while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
        has_authority = true;
    } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
        rest.remove_prefix(2);
        has_authority = true;
    }

    if (has_authority) {
        std::size_t end = 0;
        while (end < rest.size() && !is_slash(rest[end])) ++end;
        auto authority = rest.substr(0, end);
        rest = rest.substr(end);
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            auto userinfo = authority.substr(0, at);
            authority = authority.substr(at + 1);
            auto colon = userinfo.find(':');
            url.username = percent_encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
            if (colon != std::string_view::npos)
                url.password = percent_encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
        }
        auto host_text = authority;
        std::optional<std::string_view> port_text;
        auto bracket = authority.rfind(']');
        auto colon = authority.rfind(':');
        if (colon != std::string_view::npos &&
            (bracket == std::string_view::npos || colon > bracket)) {
            host_text = authority.substr(0, colon);
            port_text = authority.substr(colon + 1);
        }
        if (port_text && host_text.empty()) return Err("empty host");
        url.host = TRY(parse_host(host_text, special));
        if (port_text && !port_text->empty()) {
            std::uint32_t port = 0;
            for (char c : *port_text) {
                if (!is_digit(c)) return Err("invalid port number");
                port = port * 10 + static_cast<std::uint32_t>(c - '0');
                if (port > 65535) return Err("invalid port number");
            }
            if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
        }
    } else if (rest.empty() || rest.front() != '/') {
        // "mailto:x": a path that is no list of segments.
        url.opaque_path = percent_encode(rest, EncodeSet::C0Control);
        return url;
    }

    // The path: segments after each slash, dot segments resolved.
    if (special && rest.empty()) rest = "/";
    if (!rest.empty()) {
        rest.remove_prefix(1);
        std::size_t start = 0;
        for (;;) {
            std::size_t end = start;
            while (end < rest.size() && !is_slash(rest[end])) ++end;
            auto segment = rest.substr(start, end - start);
            const bool last = end >= rest.size();
            if (is_double_dot(segment)) {
                if (!url.path.empty()) url.path.pop_back();
                if (last) url.path.emplace_back();
            } else if (is_single_dot(segment)) {
                if (last) url.path.emplace_back();
            } else {
                url.path.push_back(percent_encode(segment, EncodeSet::Path));
            }
            if (last) break;
            start = end + 1;
        }
    }
    return url;
}

}  // namespace velmora
