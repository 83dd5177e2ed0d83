#include "velmora/ipc/deep_link.hpp"

#include <cctype>

namespace velmora::ipc {

std::string mask_deep_link_token(std::string_view text) {
    constexpr std::string_view kMarker = "/authorize/";
    for (std::size_t i = 0; i + kMarker.size() <= text.size(); ++i) {
        bool match = true;
        for (std::size_t k = 0; match && k < kMarker.size(); ++k) {
            match = std::tolower(static_cast<unsigned char>(text[i + k])) == kMarker[k];
        }
        if (match) {
            const std::size_t token = i + kMarker.size();
            if (token == text.size()) break;
            return std::string(text.substr(0, token)) + "***";
        }
    }
    return std::string(text);
}

}  // namespace velmora::ipc
