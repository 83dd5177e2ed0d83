#pragma once

// A task context for tests of task bodies: it keeps every update posted to it (from any thread),
// can call the test back on each one, and is cancelled through its token.

#include <cstddef>
#include <functional>
#include <mutex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "velmora/runtime/cancellation.hpp"
#include "velmora/task/executor.hpp"

namespace velmora::test_support {

class RecordingContext final : public task::TaskContext {
public:
    runtime::CancellationToken cancellation_token() const override { return token; }
    runtime::Task<Status> post_update(task::TaskUpdatePtr update) override {
        {
            std::lock_guard lock(mutex_);
            updates_.push_back(std::move(update));
        }
        if (on_update) on_update();
        co_return ok();
    }
    const std::type_info& context_type() const noexcept override {
        return typeid(RecordingContext);
    }
    std::vector<task::TaskUpdatePtr> updates() const {
        std::lock_guard lock(mutex_);
        return updates_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return updates_.size();
    }

    runtime::CancellationToken token;
    // Called after each update is kept, on the thread that posted it.
    std::function<void()> on_update;

private:
    mutable std::mutex mutex_;
    std::vector<task::TaskUpdatePtr> updates_;
};

}  // namespace velmora::test_support
