#pragma once

// Scripted stand-ins for the scheduler tests: requests with a chosen affinity, results of two
// types, workers whose runs end when the test says so, and a spawner that records its calls.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/runtime/sync.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/task/backend.hpp"

namespace velmora::task::fakes {

using namespace std::chrono_literals;

template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A payload that is its own record.
template <typename Self, typename Interface>
struct FakePayload : Interface {
    std::string_view type_tag() const noexcept override { return Self::kTag; }
    Status write_content(json::Writer& w, bool) const override {
        w.begin_object();
        w.end_object();
        return {};
    }
    std::string debug_text() const override { return std::string(Self::kTag); }
    const std::type_info& concrete_type() const noexcept override { return typeid(Self); }

protected:
    const void* concrete() const noexcept override { return static_cast<const Self*>(this); }
};

struct FakeArgs final : FakePayload<FakeArgs, TaskArgs> {
    static constexpr std::string_view kTag = "FakeArgs";
    std::map<std::string, std::string> affinity;
    explicit FakeArgs(std::map<std::string, std::string> a) : affinity(std::move(a)) {}
    std::map<std::string, std::string> tags() const override { return affinity; }
};

struct NumberResult final : FakePayload<NumberResult, TaskResultValue> {
    static constexpr std::string_view kTag = "NumberResult";
    int value = 0;
    explicit NumberResult(int v) : value(v) {}
};

struct TextResult final : FakePayload<TextResult, TaskResultValue> {
    static constexpr std::string_view kTag = "TextResult";
    std::string value;
    explicit TextResult(std::string v) : value(std::move(v)) {}
};

struct RequestSpec {
    TaskRequestId id = 1;
    std::string kind = "compute_thumbnail";
    std::string hash = "h";
    std::map<std::string, std::string> affinity = {};
    TaskPriority priority = TaskPriority::Normal;
    std::uint64_t max_concurrency = 4;
    bool poisonous = false;
};

inline TaskRequestPtr make_request(RequestSpec spec) {
    auto r = std::make_shared<TaskRequest>();
    r->id = spec.id;
    r->kind = spec.kind;
    r->args = std::make_unique<FakeArgs>(spec.affinity);
    r->hash = spec.hash;
    r->priority = spec.priority;
    r->poisonous = spec.poisonous;
    r->max_concurrency = spec.max_concurrency;
    return r;
}

// What the fakes saw, and the switches that end their runs.
struct Script {
    std::mutex mutex;
    // (worker name, request id) in the order the runs began.
    std::vector<std::pair<std::string, TaskRequestId>> started;
    std::vector<TaskRequestId> cancels;
    std::map<TaskRequestId, runtime::CancellationToken> releases;
    std::atomic<int> busy_queries{0};
    std::atomic<int> match_queries{0};

    runtime::CancellationToken release_of(TaskRequestId id) {
        std::lock_guard lock(mutex);
        return releases[id];
    }
    void release(TaskRequestId id) { release_of(id).cancel(); }
    std::size_t started_count() {
        std::lock_guard lock(mutex);
        return started.size();
    }
    std::vector<std::pair<std::string, TaskRequestId>> started_copy() {
        std::lock_guard lock(mutex);
        return started;
    }
    std::vector<TaskRequestId> cancels_copy() {
        std::lock_guard lock(mutex);
        return cancels;
    }
};

// A worker whose run records itself, then waits until the test releases the request (result:
// the request id as a number) or cancels it (result: Cancelled).
class FakeWorker final : public TaskWorker {
public:
    FakeWorker(std::string name, std::map<std::string, std::string> affinity,
               std::shared_ptr<Script> script, runtime::Clock& clock)
        : name_(std::move(name)),
          affinity_(std::move(affinity)),
          script_(std::move(script)),
          clock_(&clock),
          last_used_(clock.now()) {}

    std::string describe() const override { return "[fake " + name_ + "]"; }
    bool matches(const TaskRequest& request) const override {
        ++script_->match_queries;
        return request.args->tags() == affinity_;
    }
    runtime::Task<bool> is_busy() override {
        ++script_->busy_queries;
        co_return !run_lock_.try_lock().has_value();
    }
    runtime::Task<runtime::TimePoint> last_used() override {
        std::lock_guard lock(last_mutex_);
        co_return last_used_;
    }
    runtime::Task<TaskOutcome> run(TaskRequestPtr request) override {
        auto held = co_await run_lock_.lock();
        const TaskRequestId id = request->id;
        runtime::CancellationToken release = script_->release_of(id);
        runtime::CancellationToken cancel;
        {
            std::lock_guard lock(script_->mutex);
            script_->started.emplace_back(name_, id);
            cancels_[id] = cancel;
        }
        auto ended = co_await runtime::select(release.on_cancelled(), cancel.on_cancelled());
        set_last_used(clock_->now());
        if (ended.index() == 1) co_return TaskError::cancelled();
        co_return std::make_shared<NumberResult>(static_cast<int>(id));
    }
    runtime::Task<Status> cancel(TaskRequestId id) override {
        std::lock_guard lock(script_->mutex);
        script_->cancels.push_back(id);
        auto it = cancels_.find(id);
        if (it != cancels_.end()) it->second.cancel();
        co_return ok();
    }
    bool has_ended() const override { return ended_; }

    void set_last_used(runtime::TimePoint t) {
        std::lock_guard lock(last_mutex_);
        last_used_ = t;
    }
    void end() { ended_ = true; }

private:
    std::string name_;
    std::map<std::string, std::string> affinity_;
    std::shared_ptr<Script> script_;
    runtime::Clock* clock_;
    runtime::Mutex<> run_lock_;
    std::mutex last_mutex_;
    runtime::TimePoint last_used_;
    std::map<TaskRequestId, runtime::CancellationToken> cancels_;
    std::atomic<bool> ended_{false};
};

class FakeSpawner final : public TaskWorkerSpawner {
public:
    FakeSpawner(std::shared_ptr<Script> script, runtime::Clock& clock)
        : script_(std::move(script)), clock_(&clock) {}

    runtime::Task<Result<std::shared_ptr<TaskWorker>>> spawn(TaskRequestPtr request) override {
        std::lock_guard lock(mutex_);
        if (!failure_.empty()) co_return Err(failure_);
        auto worker = std::make_shared<FakeWorker>("w" + std::to_string(workers_.size() + 1),
                                                   request->args->tags(), script_, *clock_);
        workers_.push_back(worker);
        co_return std::shared_ptr<TaskWorker>(worker);
    }

    void fail_with(std::string text) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(text);
    }
    std::size_t spawned() {
        std::lock_guard lock(mutex_);
        return workers_.size();
    }
    std::shared_ptr<FakeWorker> worker(std::size_t i) {
        std::lock_guard lock(mutex_);
        return workers_.at(i).lock();
    }

private:
    std::shared_ptr<Script> script_;
    runtime::Clock* clock_;
    std::mutex mutex_;
    std::string failure_;
    std::vector<std::weak_ptr<FakeWorker>> workers_;
};

struct AllKinds final : TaskKindFilter {
    bool supports(const TaskRequest&) const override { return true; }
};

}  // namespace velmora::task::fakes
