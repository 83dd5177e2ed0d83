#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velmora/execution_scope/execution_scope.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/shared_pool/buffer_ref.hpp"
#include "velmora/shared_pool/clock.hpp"
#include "velmora/shared_pool/shared_memory.hpp"

namespace velmora::shared_pool::test {

// The pools' execution scope and its text form (as the naming layer takes it).
inline constexpr auto kScope = execution_scope::ExecutionScope::Dev;
inline constexpr const char* kExecutionScope = "dev";

// A pool scope of its own for every test, so that tests running side by side (and the stale
// clean-up of one of them) never touch each other's sections.
inline std::string unique_scope(const char* base = "t") {
    static std::atomic<int> counter{0};
    return std::string(base) + std::to_string(::getpid()) + "x" + std::to_string(counter++);
}

// A clock that moves only when told to.
class ManualClock {
public:
    MonotonicClock clock() {
        auto now = now_;
        return [now] { return now->load(); };
    }
    void advance(std::chrono::milliseconds ms) { now_->store(now_->load() + ms); }

private:
    std::shared_ptr<std::atomic<MonotonicInstant>> now_ =
        std::make_shared<std::atomic<MonotonicInstant>>(MonotonicInstant{std::chrono::hours(1)});
};

using LogCapture = log::LogCapture;

// How many mappings of the named section this process has (from /proc/self/maps).
inline int mapped_count(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int count = 0;
    const std::string needle = "/dev/shm/" + name;
    while (std::getline(maps, line))
        if (line.size() >= needle.size() &&
            line.compare(line.size() - needle.size(), needle.size(), needle) == 0)
            ++count;
    return count;
}

// A child process connected by two pipes; messages are fixed-size records.
class Child {
public:
    // `body` runs in the child with (read fd, write fd); its return value is the exit code.
    explicit Child(std::function<int(int, int)> body) {
        int to_child[2], to_parent[2];
        if (::pipe(to_child) != 0 || ::pipe(to_parent) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(to_child[1]);
            ::close(to_parent[0]);
            int code = body(to_child[0], to_parent[1]);
            ::_exit(code);
        }
        ::close(to_child[0]);
        ::close(to_parent[1]);
        out_ = to_child[1];
        in_ = to_parent[0];
    }
    ~Child() {
        if (pid_ > 0) wait();
        ::close(out_);
        ::close(in_);
    }
    int in() const { return in_; }
    int out() const { return out_; }
    // The child's exit code (or 128 + signal).
    int wait() {
        if (pid_ <= 0) return status_;
        ::close(out_);
        out_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    int status_ = -1;
};

template <typename T>
bool send_record(int fd, const T& value) {
    return ::write(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

template <typename T>
bool receive_record(int fd, T& value) {
    std::size_t got = 0;
    auto* p = reinterpret_cast<char*>(&value);
    while (got < sizeof value) {
        ssize_t n = ::read(fd, p + got, sizeof value - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// A reference as a fixed-size record, for the pipes.
struct WireRef {
    char scope[64] = {};
    std::uint64_t size = 0;
    std::uint64_t index = 0;
    std::uint32_t version = 0;

    static WireRef of(const SharedBufferRef& ref) {
        WireRef wire;
        ref.scope.copy(wire.scope, sizeof wire.scope - 1);
        wire.size = ref.size;
        wire.index = ref.index;
        wire.version = ref.version;
        return wire;
    }
    SharedBufferRef ref() const { return {scope, size, index, version}; }
};

}  // namespace velmora::shared_pool::test
