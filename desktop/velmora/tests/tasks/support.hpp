#pragma once

// What the tests of the built-in bodies and of the executor table share: one run time, and a
// task context that keeps every update posted to it.

#include <typeinfo>
#include <utility>
#include <vector>

#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/task/executor.hpp"

namespace velmora::tasks::testing {

inline runtime::Runtime& rt() {
    static runtime::Runtime r({.worker_threads = 1});
    return r;
}

class RecordingContext final : public task::TaskContext {
public:
    runtime::CancellationToken cancellation_token() const override { return token; }
    runtime::Task<Status> post_update(task::TaskUpdatePtr update) override {
        updates.push_back(std::move(update));
        co_return ok();
    }
    const std::type_info& context_type() const noexcept override {
        return typeid(RecordingContext);
    }
    runtime::CancellationToken token;
    std::vector<task::TaskUpdatePtr> updates;
};

}  // namespace velmora::tasks::testing
