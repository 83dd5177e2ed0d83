#include "velmora/named_lock/user_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "velmora/base/user_directories.hpp"
#include "velmora/base/utf8.hpp"

namespace velmora::named_lock {
namespace {

namespace fs = std::filesystem;

// A directory of this user that nobody else may enter.
bool is_private(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Creates the directory when missing and checks what is there: another user's directory, one
// that others may enter or a link pointing elsewhere must never hold our sockets and locks.
Result<fs::path> private_directory(fs::path dir) {
    const std::string text = lossy_utf8(dir.native());
    if (auto made = create_private_directories(dir); !made.ok())
        return Error("Failed to create IPC directory: " + text, made.error());
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return Error::from_errno("Failed to inspect user runtime directory: " + text, errno);
    if (!S_ISDIR(st.st_mode)) return Err("User runtime directory is not a directory: " + text);
    if (st.st_uid != ::geteuid())
        return Err("User runtime directory belongs to another user: " + text);
    if ((st.st_mode & 077) != 0)
        return Err("User runtime directory is open to other users: " + text);
    return dir;
}

}  // namespace

Result<fs::path> user_runtime_directory() {
    if (auto runtime = absolute_path_from_env("XDG_RUNTIME_DIR")) {
        struct stat st {};
        if (::stat(runtime->c_str(), &st) == 0 && is_private(st))
            return private_directory(*runtime / "velmora");
    }
    auto data = xdg_base_directory("XDG_DATA_HOME", ".local/share");
    if (!data) return Err("Failed to find the home directory for the user runtime directory");
    return private_directory(*data / "velmora" / "run");
}

}  // namespace velmora::named_lock
