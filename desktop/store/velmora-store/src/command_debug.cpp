#include "velmora/store/command_debug.hpp"

#include <algorithm>
#include <cctype>

namespace velmora::store {

namespace {

constexpr std::string_view kAuthorizePath = "account/authorize/";

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string mask_deep_link(std::string_view url) {
    std::string out;
    out.reserve(url.size());
    std::size_t i = 0;
    while (i < url.size()) {
        if (url.size() - i >= kAuthorizePath.size() &&
            equal_ignoring_ascii_case(url.substr(i, kAuthorizePath.size()), kAuthorizePath)) {
            out.append(url.substr(i, kAuthorizePath.size()));
            i += kAuthorizePath.size();
            const std::size_t end = std::min(url.find_first_of("/?#", i), url.size());
            out.append(kMaskedToken);
            i = end;
            continue;
        }
        out.push_back(url[i]);
        ++i;
    }
    return out;
}

void write_debug_deep_link(model::DebugOut& out, const std::string& url) {
    model::write_debug_text(out, mask_deep_link(url));
}

}  // namespace velmora::store
