#include "velmora/named_lock/user_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace velmora::named_lock {

Result<std::filesystem::path> user_runtime_directory() {
    std::filesystem::path dir;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        dir = std::filesystem::path(runtime) / "velmora";
    } else {
        dir = "/tmp/velmora-" + std::to_string(::geteuid());
    }
    const std::string text = dir.string();
    if (::mkdir(text.c_str(), 0700) != 0 && errno != EEXIST) {
        return Error::from_errno("Failed to create user runtime directory: " + text, errno);
    }
    struct stat st {};
    if (::lstat(text.c_str(), &st) != 0) {
        return Error::from_errno("Failed to inspect user runtime directory: " + text, errno);
    }
    // Another user may have created the name first in a shared directory such as /tmp: such a
    // directory (or a link pointing elsewhere) must never hold our sockets and locks.
    if (!S_ISDIR(st.st_mode)) {
        return Err("User runtime directory is not a directory: " + text);
    }
    if (st.st_uid != ::geteuid()) {
        return Err("User runtime directory is owned by another user: " + text);
    }
    if ((st.st_mode & 077) != 0 && ::chmod(text.c_str(), 0700) != 0) {
        return Error::from_errno("Failed to restrict user runtime directory: " + text, errno);
    }
    return dir;
}

}  // namespace velmora::named_lock
