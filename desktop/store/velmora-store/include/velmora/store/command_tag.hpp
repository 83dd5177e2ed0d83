#pragma once
// The dotted wire tag of a command kind ("request.project.export_video"), the name a command
// goes by in log lines and dispatch tables.

#include <string_view>

#include "velmora/store/model/commands.hpp"

namespace velmora::store {

std::string_view command_kind_tag(const CommandKind& kind) noexcept;

}  // namespace velmora::store
