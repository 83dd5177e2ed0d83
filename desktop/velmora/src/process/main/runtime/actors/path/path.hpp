#pragma once
// Where new projects go: the projects directory ("Velmora Projects" in the home folder) and a
// bundle name in it that nothing uses yet, created at once so that the name is taken. Plain
// functions that run in the caller's task; they touch only the file system.

#include <filesystem>
#include <string_view>

#include "velmora/base/result.hpp"

namespace velmora::path_actor {

inline constexpr std::string_view kLogTarget = "velmora::process::main::runtime::actors::path";
inline constexpr std::string_view kBundleExtension = ".vlprojbundle";

// The home folder joined with "Velmora Projects", computed afresh on every call.
Result<std::filesystem::path> projects_directory();

// The directory, created with its parents when nothing is there ("Failed to create projects
// directory: <quoted path>"); any existing entry, even a file, is returned as it is.
Result<std::filesystem::path> ensure_projects_directory_at(const std::filesystem::path& directory);
Result<std::filesystem::path> ensure_projects_directory();

// "<base>.vlprojbundle", then "<base> 2.vlprojbundle" … "<base> 100.vlprojbundle": the first
// name whose directory this call creates. Each attempt is one `mkdir`, so two callers never get
// the same bundle; an existing entry of any kind counts as taken.
Result<std::filesystem::path> create_unique_project_path(const std::filesystem::path& directory,
                                                         std::string_view base_name);

// `ensure_projects_directory`, then `create_unique_project_path` in it.
Result<std::filesystem::path> generate_project_path(std::string_view base_name);

}  // namespace velmora::path_actor
