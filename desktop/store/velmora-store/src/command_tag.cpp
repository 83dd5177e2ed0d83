#include "velmora/store/command_tag.hpp"

namespace velmora::store {

std::string_view command_kind_tag(const CommandKind& kind) noexcept {
    return command_kind_type_info.variants[kind.index()].wire;
}

}  // namespace velmora::store
