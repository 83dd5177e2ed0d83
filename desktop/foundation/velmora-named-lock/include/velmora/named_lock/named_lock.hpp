#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "velmora/base/error.hpp"

namespace velmora::named_lock {

// A lock that every process of the user reaches by name: an exclusive `flock` on the file
// "<name>.lock" in the user's runtime directory. The kernel drops the lock when the holding
// process ends, however it ends, so a crashed holder never leaves the name locked. Locks are
// only ever tried, never waited for.

enum class NamedLockErrorKind {
    InvalidCharacter,
    EmptyName,
    CreateFailed,
    LockFailed,
    UnlockFailed,
    WouldBlock,
    AlreadyMarshalled,
    MarshallingError,
    MarshallingNotFound,
};

class NamedLockError {
public:
    NamedLockError(NamedLockErrorKind kind, std::string os_error = {})
        : kind_(kind), os_error_(std::move(os_error)) {}

    NamedLockErrorKind kind() const noexcept { return kind_; }
    // "Invalid character in name", …; `CreateFailed` appends the OS error's text.
    std::string text() const;
    // The kind's name ("WouldBlock"), the form that error records print.
    std::string_view kind_name() const noexcept;
    Error to_error() const { return Error(text()); }

    friend bool operator==(const NamedLockError& a, const NamedLockError& b) {
        return a.kind_ == b.kind_ && a.os_error_ == b.os_error_;
    }

private:
    NamedLockErrorKind kind_;
    std::string os_error_;
};

// A value or a NamedLockError; callers tell `WouldBlock` from real failures by kind.
template <typename T>
class [[nodiscard]] LockResult {
public:
    LockResult(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    LockResult(NamedLockError error) : data_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return data_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }
    T& value() & { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    const NamedLockError& error() const { return std::get<1>(data_); }

private:
    std::variant<T, NamedLockError> data_;
};

namespace detail {
struct NamedLockState;
}

class NamedLockGuard;

// Shared by every holder of one name in this process; copies refer to the same lock.
class NamedLock {
public:
    const std::string& name() const;
    bool multithreaded() const;

private:
    friend LockResult<NamedLock> create_named_lock(std::string_view, bool);
    friend LockResult<NamedLockGuard> try_lock_named_lock(const NamedLock&);
    explicit NamedLock(std::shared_ptr<detail::NamedLockState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::NamedLockState> state_;
};

// Proof that this process holds the lock; releasing it (destruction or `release`) unlocks.
class NamedLockGuard {
public:
    NamedLockGuard(NamedLockGuard&& other) noexcept : state_(std::move(other.state_)) {}
    NamedLockGuard& operator=(NamedLockGuard&& other) noexcept;
    NamedLockGuard(const NamedLockGuard&) = delete;
    NamedLockGuard& operator=(const NamedLockGuard&) = delete;
    ~NamedLockGuard() { release(); }

    // Unlocks now. A failure to unlock ends the process ("unable to unlock named lock").
    void release();

private:
    friend LockResult<NamedLockGuard> try_lock_named_lock(const NamedLock&);
    explicit NamedLockGuard(std::shared_ptr<detail::NamedLockState> state)
        : state_(std::move(state)) {}
    std::shared_ptr<detail::NamedLockState> state_;
};

// Returns this process's live lock of that name when there is one (its mode is kept), else
// opens the lock file. `EmptyName`, `InvalidCharacter` (NUL, '/' or '\\'), `CreateFailed`.
LockResult<NamedLock> create_named_lock(std::string_view name, bool multithreaded);

// Never waits. `WouldBlock` while this process holds a guard of the lock (no system call) or
// another process holds the file lock; `LockFailed` for any other failure.
LockResult<NamedLockGuard> try_lock_named_lock(const NamedLock& lock);

}  // namespace velmora::named_lock
