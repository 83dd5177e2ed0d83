#pragma once

#include <filesystem>

#include "velmora/base/result.hpp"

namespace velmora::named_lock {

// The one per-user directory for the program's lock files and local sockets, decided here for
// every caller:
// - `$XDG_RUNTIME_DIR/velmora` when the variable names an existing directory that belongs to
//   the current user and that nobody else may enter;
// - otherwise "velmora/run" in the user's XDG data home (`$XDG_DATA_HOME`, else
//   `~/.local/share`), never a predictable name in a directory that everybody may write to.
// Missing directories are created with mode 0700. The result must be a real directory (not a
// symbolic link) of the current user that nobody else may enter; anything else is an error that
// names the path, and the directory is left as it is.
Result<std::filesystem::path> user_runtime_directory();

}  // namespace velmora::named_lock
