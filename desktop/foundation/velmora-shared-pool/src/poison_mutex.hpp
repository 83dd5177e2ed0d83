#pragma once

#include <exception>
#include <mutex>
#include <string_view>

namespace velmora::shared_pool::detail {

inline constexpr std::string_view kPoisonText = "poisoned lock: another task failed inside";

// A mutex that remembers when a holder left by an exception: the table it guards may then be
// half-changed, so every later operation refuses to trust it.
class PoisonMutex {
public:
    class Guard {
    public:
        explicit Guard(PoisonMutex& m) : m_(m), exceptions_(std::uncaught_exceptions()) {
            m_.mutex_.lock();
        }
        ~Guard() {
            if (std::uncaught_exceptions() > exceptions_) m_.poisoned_ = true;
            m_.mutex_.unlock();
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

        bool poisoned() const noexcept { return m_.poisoned_; }

    private:
        PoisonMutex& m_;
        int exceptions_;
    };

    Guard lock() { return Guard(*this); }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
};

}  // namespace velmora::shared_pool::detail
