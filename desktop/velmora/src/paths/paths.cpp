#include "paths/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <vector>

#include "velmora/base/user_directories.hpp"
#include "velmora/base/utf8.hpp"
#include "velmora/execution_scope/environment.hpp"
#include "velmora/named_lock/user_directory.hpp"

namespace velmora::paths {
namespace {

using execution_scope::environment_text;

// The path when something exists there (its kind is not checked); otherwise it is created.
Result<fs::path> ensure_directory(fs::path path, const char* what) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return path;
    Status made = create_private_directories(path);
    if (!made.ok())
        return Error(std::string("Failed to create ") + what + " directory: " + display(path),
                     made.error());
    return path;
}

Result<fs::path> runtime_subdirectory(const char* name, const char* what) {
    fs::path runtime = VELMORA_TRY(runtime_directory());
    return ensure_directory(runtime / name, what);
}

Result<fs::path> runtime_file(const char* name) {
    fs::path runtime = VELMORA_TRY(runtime_directory());
    return runtime / name;
}

}  // namespace

Result<fs::path> runtime_directory() {
    auto base = xdg_base_directory("XDG_DATA_HOME", ".local/share");
    if (!base) return Err("Failed to obtain the runtime directory for the current user.");
    return ensure_directory(*base / "velmora", "runtime");
}

Result<fs::path> temp_directory() {
    return runtime_subdirectory("temp", "temp");
}
Result<fs::path> log_directory() {
    return runtime_subdirectory("logs", "log");
}
Result<fs::path> modules_directory() {
    return runtime_subdirectory("modules", "modules");
}
Result<fs::path> activity_database_path() {
    return runtime_file("activity.db");
}
Result<fs::path> settings_database_path() {
    return runtime_file("settings.db");
}
Result<fs::path> account_database_path() {
    return runtime_file("account.db");
}

Result<fs::path> ipc_directory() {
    return named_lock::user_runtime_directory();
}

Result<fs::path> cache_directory() {
    auto base = xdg_base_directory("XDG_CACHE_HOME", ".cache");
    if (!base) return Err("Failed to obtain the cache directory for the current user.");
    return ensure_directory(*base / "velmora", "cache");
}

Result<fs::path> executable_directory() {
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return Error::from_errno("Failed to get the executable's path", errno);
        if (static_cast<size_t>(n) < buf.size()) {
            fs::path exe(std::string(buf.data(), static_cast<size_t>(n)));
            if (!exe.has_parent_path() || exe.parent_path() == exe)
                return Err("Failed to get parent directory");
            return exe.parent_path();
        }
        buf.resize(buf.size() * 2);
    }
}

Result<fs::path> find_resource_path(std::string_view name) {
    fs::path path = VELMORA_TRY(executable_directory()) / "resources" / fs::path(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Err("Resource not found: " + display(path));
    return path;
}

Result<fs::path> assets_directory() {
    fs::path path = VELMORA_TRY(executable_directory()) / "resources" / "assets";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Err("Assets directory not found: " + display(path));
    return path;
}

std::string api_base_url() {
    return environment_text(kApiBaseUrlVariable).value_or(kDefaultApiBaseUrl);
}

std::string accounts_base_url() {
    return environment_text(kAccountsBaseUrlVariable).value_or(kDefaultAccountsBaseUrl);
}

std::string sign_in_url() {
    return sign_in_url_for(accounts_base_url(), execution_scope::current_execution_scope());
}

std::string sign_in_url_for(std::string_view accounts_base, execution_scope::ExecutionScope scope) {
    std::string redirect(accounts_base);
    redirect += scope == execution_scope::ExecutionScope::Dev ? "/authorize-desktop?env=dev"
                                                              : "/authorize-desktop";
    return std::string(accounts_base) + "/sign-in?redirectUrl=" + form_urlencode(redirect);
}

std::string form_urlencode(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string display(const fs::path& path) {
    return lossy_utf8(path.native());
}

}  // namespace velmora::paths
