#include "velmora/store/command_debug.hpp"

#include "velmora/base/sign_in_token.hpp"

namespace velmora::store {

void write_debug_deep_link(model::DebugOut& out, const std::string& url) {
    model::write_debug_text(out, mask_sign_in_token(url));
}

}  // namespace velmora::store
