#include "velmora/json/raw.hpp"

namespace velmora::json {

std::string RawValue::take() && {
    if (owned_) {
        std::string out = std::move(own_);
        clear();
        return out;
    }
    std::string out(text());
    clear();
    return out;
}

}  // namespace velmora::json
