#include "velmora/named_lock/named_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "velmora/named_lock/user_directory.hpp"

namespace velmora::named_lock {

namespace detail {

struct NamedLockState {
    std::string name;
    bool multithreaded = false;
    int fd = -1;
    // Set exactly while a guard of this lock exists in the process; only ever test-and-set.
    std::atomic_flag held = ATOMIC_FLAG_INIT;

    ~NamedLockState() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace detail

namespace {

std::string os_error_text(int errnum) {
    char buf[256];
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, std::weak_ptr<detail::NamedLockState>> locks;
};

Registry& registry() {
    static Registry* r = new Registry();  // lives until the process ends
    return *r;
}

}  // namespace

std::string NamedLockError::text() const {
    switch (kind_) {
        case NamedLockErrorKind::InvalidCharacter:
            return "Invalid character in name";
        case NamedLockErrorKind::EmptyName:
            return "Name must not be empty";
        case NamedLockErrorKind::CreateFailed:
            return "Failed to create named lock: " + os_error_;
        case NamedLockErrorKind::LockFailed:
            return "Failed to lock named lock";
        case NamedLockErrorKind::UnlockFailed:
            return "Failed to unlock named lock";
        case NamedLockErrorKind::WouldBlock:
            return "Named lock would block";
        case NamedLockErrorKind::AlreadyMarshalled:
            return "Lock has been marshalled already";
        case NamedLockErrorKind::MarshallingError:
            return "Marshalling error with multithreaded lock";
        case NamedLockErrorKind::MarshallingNotFound:
            return "Marshelled lock not found";
    }
    return "Unknown named lock error";
}

std::string_view NamedLockError::kind_name() const noexcept {
    switch (kind_) {
        case NamedLockErrorKind::InvalidCharacter:
            return "InvalidCharacter";
        case NamedLockErrorKind::EmptyName:
            return "EmptyName";
        case NamedLockErrorKind::CreateFailed:
            return "CreateFailed";
        case NamedLockErrorKind::LockFailed:
            return "LockFailed";
        case NamedLockErrorKind::UnlockFailed:
            return "UnlockFailed";
        case NamedLockErrorKind::WouldBlock:
            return "WouldBlock";
        case NamedLockErrorKind::AlreadyMarshalled:
            return "AlreadyMarshalled";
        case NamedLockErrorKind::MarshallingError:
            return "MarshallingError";
        case NamedLockErrorKind::MarshallingNotFound:
            return "MarshallingNotFound";
    }
    return "Unknown";
}

const std::string& NamedLock::name() const {
    return state_->name;
}
bool NamedLock::multithreaded() const {
    return state_->multithreaded;
}

LockResult<NamedLock> create_named_lock(std::string_view name, bool multithreaded) {
    if (name.empty()) return NamedLockError(NamedLockErrorKind::EmptyName);
    for (char c : name) {
        if (c == '\0' || c == '/' || c == '\\') {
            return NamedLockError(NamedLockErrorKind::InvalidCharacter);
        }
    }
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    std::string key(name);
    auto it = reg.locks.find(key);
    if (it != reg.locks.end()) {
        if (auto live = it->second.lock()) return NamedLock(std::move(live));
    }

    auto dir = user_runtime_directory();
    if (!dir.ok()) {
        return NamedLockError(NamedLockErrorKind::CreateFailed, dir.error().chain_text());
    }
    const std::string path = (*dir / (key + ".lock")).string();
    // Close-on-exec: a child process must never inherit (and so keep alive) our lock.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return NamedLockError(NamedLockErrorKind::CreateFailed, os_error_text(errno));

    auto state = std::make_shared<detail::NamedLockState>();
    state->name = key;
    state->multithreaded = multithreaded;
    state->fd = fd;
    reg.locks[key] = state;
    return NamedLock(std::move(state));
}

LockResult<NamedLockGuard> try_lock_named_lock(const NamedLock& lock) {
    auto state = lock.state_;
    if (state->held.test_and_set(std::memory_order_acquire)) {
        return NamedLockError(NamedLockErrorKind::WouldBlock);
    }
    int rc;
    do {
        rc = ::flock(state->fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        state->held.clear(std::memory_order_release);
        if (err == EWOULDBLOCK) return NamedLockError(NamedLockErrorKind::WouldBlock);
        return NamedLockError(NamedLockErrorKind::LockFailed);
    }
    return NamedLockGuard(std::move(state));
}

NamedLockGuard& NamedLockGuard::operator=(NamedLockGuard&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

void NamedLockGuard::release() {
    if (!state_) return;
    if (::flock(state_->fd, LOCK_UN) != 0) {
        std::fputs("unable to unlock named lock\n", stderr);
        std::abort();
    }
    state_->held.clear(std::memory_order_release);
    state_.reset();
}

}  // namespace velmora::named_lock
