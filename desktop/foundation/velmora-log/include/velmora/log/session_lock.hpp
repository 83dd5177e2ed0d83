#pragma once

// The session lock: the file `lock` in a session directory. Every writer of the session holds it
// shared for as long as it writes; readers and the collector try it exclusive without waiting,
// so an exclusive lock means nobody writes the session any more. flock(2) serves as the shared
// and exclusive advisory lock (the `flock` tool takes the same lock).

#include <filesystem>

#include "velmora/base/result.hpp"

namespace velmora::log {

// The text of the would-block condition of a failed exclusive attempt.
inline constexpr const char* kWouldBlock = "operation would block";

// An open file descriptor that is closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A held lock on a session's lock file; destruction unlocks and closes the file.
class SessionLock {
public:
    SessionLock() = default;
    explicit SessionLock(UniqueFd fd) : fd_(std::move(fd)) {}
    SessionLock(SessionLock&&) noexcept = default;
    SessionLock& operator=(SessionLock&&) noexcept;
    ~SessionLock();

    bool held() const { return static_cast<bool>(fd_); }
    void release();

private:
    UniqueFd fd_;
};

// "<strerror text> (os error N)" for an errno value.
Error os_error(int errnum);

// Opens (creating when missing, never truncating) `lock` in the session directory.
Result<UniqueFd> open_session_lock_file(const std::filesystem::path& session_directory);
// Takes the lock shared, waiting as long as needed.
Result<SessionLock> lock_session_shared(const std::filesystem::path& session_directory);
// Takes the lock exclusive without waiting; fails with "operation would block" while any other
// holder has it.
Result<SessionLock> try_lock_session_exclusive(const std::filesystem::path& session_directory);

}  // namespace velmora::log
