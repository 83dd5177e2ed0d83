#pragma once

#include <filesystem>
#include <optional>

#include "velmora/base/result.hpp"

namespace velmora {

// The value of an environment variable that names a directory, when it is an absolute path
// (the XDG rules ignore relative ones).
std::optional<std::filesystem::path> absolute_path_from_env(const char* name);

// The user's home: $HOME when it is absolute, else the password database's entry of the real
// user.
std::optional<std::filesystem::path> home_directory();

// An XDG base directory: the variable's path, else the home joined with `home_relative`
// (".local/share" for XDG_DATA_HOME, say).
std::optional<std::filesystem::path> xdg_base_directory(const char* variable,
                                                        const char* home_relative);

// Creates the directory and its missing parents, each new one with mode 0700 (the umask still
// applies); existing ones are left as they are. Fails with the operating system's error, also
// when the last component exists as something else than a directory.
Status create_private_directories(const std::filesystem::path& path);

}  // namespace velmora
