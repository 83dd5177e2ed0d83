#pragma once

#include <filesystem>

#include "velmora/base/result.hpp"

namespace velmora::named_lock {

// The per-user directory that holds the program's sockets and lock files:
// `$XDG_RUNTIME_DIR/velmora` when the variable names an absolute path, else `/tmp/velmora-<uid>`.
// Created with mode 0700 when missing. An existing directory is used only when it is a real
// directory (not a symbolic link) owned by the current user; group and other access bits are
// removed. The path is kept short because socket paths are limited to 107 bytes.
Result<std::filesystem::path> user_runtime_directory();

}  // namespace velmora::named_lock
