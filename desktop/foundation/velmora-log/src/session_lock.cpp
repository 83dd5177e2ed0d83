#include "velmora/log/session_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::log {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

SessionLock& SessionLock::operator=(SessionLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::move(other.fd_);
    }
    return *this;
}

SessionLock::~SessionLock() {
    release();
}

void SessionLock::release() {
    if (!fd_) return;
    (void)::flock(fd_.get(), LOCK_UN);
    fd_ = UniqueFd();
}

Error os_error(int errnum) {
    char buf[256];
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return Error(std::string(text) + " (os error " + std::to_string(errnum) + ")");
}

Result<UniqueFd> open_session_lock_file(const std::filesystem::path& session_directory) {
    const auto path = session_directory / "lock";
    // Close-on-exec matters: a flock belongs to the open file description, so a child that
    // inherited the descriptor would keep the session looking alive.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Err(os_error(errno));
    return UniqueFd(fd);
}

Result<SessionLock> lock_session_shared(const std::filesystem::path& session_directory) {
    UniqueFd fd = TRY(open_session_lock_file(session_directory));
    int rc;
    do {
        rc = ::flock(fd.get(), LOCK_SH);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return Err(os_error(errno));
    return SessionLock(std::move(fd));
}

Result<SessionLock> try_lock_session_exclusive(const std::filesystem::path& session_directory) {
    UniqueFd fd = TRY(open_session_lock_file(session_directory));
    int rc;
    do {
        rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        if (errno == EWOULDBLOCK) return Err(kWouldBlock);
        return Err(os_error(errno));
    }
    return SessionLock(std::move(fd));
}

}  // namespace velmora::log
