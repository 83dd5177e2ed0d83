#pragma once

// A task backend for tests of actors over the real task actor: each run waits until the test ends
// it (`finish`) or the task actor cancels it, and the test posts the run's updates itself.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process/main/runtime/actors/task/task_actor.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/task/model.hpp"

namespace velmora::test_support {

class ScriptedTaskBackend final : public task::TaskBackend {
public:
    explicit ScriptedTaskBackend(task_actor::TaskUpdateSender updates)
        : updates_(std::move(updates)) {}
    bool supports(const task::TaskRequest&) const override { return true; }
    runtime::Task<task::TaskOutcome> run(task::TaskRequestPtr request) override {
        auto [tx, rx] = runtime::oneshot<task::TaskOutcome>();
        runtime::CancellationToken token;
        {
            std::lock_guard lock(mutex_);
            runs_[request->id] = Run{request, std::move(tx), token};
        }
        auto ended = co_await runtime::select(rx.on_recv(), token.on_cancelled());
        if (ended.index() == 1) co_return task::TaskError::cancelled();
        auto outcome = std::move(std::get<0>(ended));
        if (!outcome.ok()) co_return task::TaskError::crashed();
        co_return std::move(*outcome);
    }
    runtime::Task<task::TaskStatus> raise_priority(task::TaskRequestId,
                                                   task::TaskPriority) override {
        co_return std::nullopt;
    }
    runtime::Task<Status> cancel(task::TaskRequestId id) override {
        std::lock_guard lock(mutex_);
        if (auto it = runs_.find(id); it != runs_.end()) it->second.token.cancel();
        co_return Status{};
    }

    // The requests of the runs started so far, by id.
    std::vector<task::TaskRequestPtr> requests() {
        std::lock_guard lock(mutex_);
        std::vector<task::TaskRequestPtr> out;
        for (auto& [id, run] : runs_) out.push_back(run.request);
        return out;
    }
    std::size_t runs() {
        std::lock_guard lock(mutex_);
        return runs_.size();
    }
    // The requests once `n` runs have started (a failure after five seconds).
    std::vector<task::TaskRequestPtr> wait_runs(std::size_t n) {
        for (int i = 0; i < 500 && runs() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto out = requests();
        EXPECT_EQ(out.size(), n);
        return out;
    }
    // The request of the run started by `id` once it has started.
    task::TaskRequestPtr wait_run(task::TaskRequestId id) {
        return wait_for([&] { return runs_.find(id); }, "no run of " + std::to_string(id));
    }
    // The one run there is, once the task actor has started it.
    task::TaskRequestPtr wait_only_run() {
        return wait_for([&] { return runs_.size() == 1 ? runs_.begin() : runs_.end(); },
                        "no single run");
    }

    void update(task::TaskRequestId id, task::TaskUpdatePtr update) {
        ASSERT_EQ(updates_.try_send({id, std::move(update)}), runtime::TrySend::Sent);
    }
    void finish(task::TaskRequestId id, task::TaskOutcome outcome) {
        std::lock_guard lock(mutex_);
        (void)runs_.at(id).done.send(std::move(outcome));
    }

private:
    struct Run {
        task::TaskRequestPtr request;
        runtime::OneshotSender<task::TaskOutcome> done;
        runtime::CancellationToken token;
    };
    task_actor::TaskUpdateSender updates_;
    std::mutex mutex_;
    std::map<task::TaskRequestId, Run> runs_;

    template <class Find>
    task::TaskRequestPtr wait_for(Find find, const std::string& failure) {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(mutex_);
                if (auto it = find(); it != runs_.end()) return it->second.request;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << failure;
        return nullptr;
    }
};

}  // namespace velmora::test_support
