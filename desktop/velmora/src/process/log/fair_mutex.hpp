#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velmora::process::log_role {

// A mutex that grants the lock in the order in which it was asked for. The show re-locks the
// current session at once after each pass; a plain mutex could let it starve the watch task.
class FairMutex {
public:
    void lock() {
        std::unique_lock guard(mutex_);
        const std::uint64_t ticket = next_++;
        turn_.wait(guard, [&] { return serving_ == ticket; });
    }
    void unlock() {
        {
            std::lock_guard guard(mutex_);
            ++serving_;
        }
        turn_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace velmora::process::log_role
