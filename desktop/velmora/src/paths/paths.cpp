#include "paths/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <vector>

#include "velmora/base/utf8.hpp"
#include "velmora/execution_scope/environment.hpp"

namespace velmora::paths {
namespace {

using execution_scope::environment_text;

// An XDG variable counts only when it holds an absolute path.
std::optional<fs::path> absolute_from_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> home_directory() {
    if (auto home = absolute_from_env("HOME")) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return std::nullopt;
    return fs::path(found->pw_dir);
}

std::optional<fs::path> base_folder(const char* variable, const char* home_relative) {
    if (auto dir = absolute_from_env(variable)) return dir;
    auto home = home_directory();
    if (!home) return std::nullopt;
    return *home / home_relative;
}

// The operating system's text for an error number, as the cause of a failure.
Error os_error(int errnum) {
    return Error::from_errno("", errnum).root_cause();
}

// Creates the directory and its missing parents with mode 0700 (umask still applies).
Status make_directories(const fs::path& path) {
    std::string prefix;
    const std::string& full = path.native();
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = full.find('/', pos + 1);
        prefix = full.substr(0, pos);
        if (prefix.empty()) continue;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return os_error(errno);
        }
    }
    // A final component that exists as something else than a directory is an error.
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0) return os_error(errno);
    if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
    return ok();
}

// The path when something exists there (its kind is not checked); otherwise it is created.
Result<fs::path> ensure_directory(fs::path path, const char* what) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return path;
    Status made = make_directories(path);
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
    auto base = base_folder("XDG_DATA_HOME", ".local/share");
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
    fs::path dir;
    if (auto run = absolute_from_env("XDG_RUNTIME_DIR")) {
        dir = *run / "velmora";
    } else {
        dir = VELMORA_TRY(runtime_directory()) / "ipc";
    }
    dir = VELMORA_TRY(ensure_directory(dir, "IPC"));
    // Sockets are reached by path: a directory that another user owns or may enter would let
    // them stand in for a peer.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return Error::from_errno("Failed to create IPC directory: " + display(dir), errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return Err("IPC directory is not private to the current user: " + display(dir));
    return dir;
}

Result<fs::path> cache_directory() {
    auto base = base_folder("XDG_CACHE_HOME", ".cache");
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
