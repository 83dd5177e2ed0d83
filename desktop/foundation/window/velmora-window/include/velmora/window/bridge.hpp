#pragma once

// The script every page of ours gets before its own scripts: `window.velmora`.

#include <optional>
#include <string>
#include <string_view>

#include "velmora/pellix/events.hpp"

namespace velmora::window {

// The script with its five placeholders.
std::string_view bridge_script_template();

// Fills the placeholders in order (platform "linux", version, initial theme, execution scope,
// and the root when there is one; without a root "###ROOT###" stays as it is). Values are
// written as JavaScript string contents, so no value can end the string it stands in.
std::string build_init_script(std::string_view version, const std::optional<std::string>& root,
                              pellix::Theme theme, std::string_view execution_scope);

}  // namespace velmora::window
