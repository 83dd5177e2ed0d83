#include "velmora/base/sign_in_token.hpp"

namespace velmora {

namespace {

constexpr std::string_view kMarker = "/authorize/";

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool marker_at(std::string_view text, std::size_t i) {
    if (text.size() - i < kMarker.size()) return false;
    for (std::size_t k = 0; k < kMarker.size(); ++k) {
        if (lower(text[i + k]) != kMarker[k]) return false;
    }
    return true;
}

bool ends_token(char c) {
    switch (c) {
        case '/':
        case '?':
        case '#':
        case '"':
        case '\'':
        case ' ':
        case '\t':
        case '\n':
        case '\r':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string mask_sign_in_token(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!marker_at(text, i)) {
            out.push_back(text[i++]);
            continue;
        }
        out.append(text.substr(i, kMarker.size()));
        i += kMarker.size();
        while (i < text.size() && !ends_token(text[i])) ++i;
        out.append(kMaskedToken);
    }
    return out;
}

}  // namespace velmora
