#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "velmora/base/result.hpp"
#include "velmora/execution_scope/execution_scope.hpp"

namespace velmora::paths {

namespace fs = std::filesystem;

// Per-user files. The base is the XDG data home ($XDG_DATA_HOME, else ~/.local/share) joined
// with "velmora"; every execution scope shares it. Directories are created (mode 0700, as the
// XDG rules ask) when missing; an existing path is returned as it is. Nothing is cached: each
// call asks the environment and the file system again.
Result<fs::path> runtime_directory();
Result<fs::path> temp_directory();
Result<fs::path> log_directory();
Result<fs::path> modules_directory();
Result<fs::path> activity_database_path();
Result<fs::path> settings_database_path();
Result<fs::path> account_database_path();

// Local sockets live here: the one per-user directory of sockets and lock files
// (named_lock::user_runtime_directory), which also holds the named locks.
Result<fs::path> ipc_directory();

// $XDG_CACHE_HOME (else ~/.cache) joined with "velmora".
Result<fs::path> cache_directory();

// Read-only files next to the executable, in its "resources" directory; they must exist.
Result<fs::path> executable_directory();
Result<fs::path> find_resource_path(std::string_view name);
Result<fs::path> assets_directory();

// Web-service endpoints: settings with placeholder defaults, moved by environment variables
// (taken unchanged when set and valid UTF-8, even when empty).
inline constexpr const char* kApiBaseUrlVariable = "VELMORA_API_BASE_URL";
inline constexpr const char* kAccountsBaseUrlVariable = "VELMORA_ACCOUNTS_BASE_URL";
inline constexpr const char* kDefaultApiBaseUrl = "https://api.velmora.example";
inline constexpr const char* kDefaultAccountsBaseUrl = "https://accounts.velmora.example";

std::string api_base_url();
std::string accounts_base_url();

// <accounts>/sign-in?redirectUrl=<accounts>/authorize-desktop[?env=dev], the query
// form-urlencoded.
std::string sign_in_url();
std::string sign_in_url_for(std::string_view accounts_base, execution_scope::ExecutionScope scope);

// application/x-www-form-urlencoded form of one value.
std::string form_urlencode(std::string_view text);

// A path as text for messages: bytes that are not UTF-8 become U+FFFD.
std::string display(const fs::path& path);

}  // namespace velmora::paths
