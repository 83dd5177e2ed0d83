#include "velmora/base/user_directories.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace velmora {

std::optional<std::filesystem::path> absolute_path_from_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_directory() {
    if (auto home = absolute_path_from_env("HOME")) return home;
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> xdg_base_directory(const char* variable,
                                                        const char* home_relative) {
    if (auto dir = absolute_path_from_env(variable)) return dir;
    auto home = home_directory();
    if (!home) return std::nullopt;
    return *home / home_relative;
}

Status create_private_directories(const std::filesystem::path& path) {
    const std::string& full = path.native();
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = full.find('/', pos + 1);
        const std::string prefix = full.substr(0, pos);
        if (prefix.empty()) continue;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return Error::from_errno("", errno).root_cause();
    }
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0) return Error::from_errno("", errno).root_cause();
    if (!S_ISDIR(st.st_mode)) return Error::from_errno("", ENOTDIR).root_cause();
    return ok();
}

}  // namespace velmora
