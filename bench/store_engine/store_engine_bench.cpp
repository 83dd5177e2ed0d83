#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "large_project.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/patch.hpp"
#include "velmora/store_core/manager.hpp"

// 100,000 one-patch commands on the large project through the store manager (reduction by a
// reducer that hands out the next prepared patch, the locks, numbering, application with the
// inverse, the broadcast) while four subscribers drain the updates as tasks on a run time of four
// workers, as the actors do, against applying the same patches with apply_generic_patch in a
// loop, and against that loop handing each record to four consumer threads through a plain
// mutex-and-condition-variable queue each (what waking four subscribers costs without a run
// time). The same commands with nobody listening show the manager's own share.

namespace {

using namespace velmora;
using namespace velmora::store;

constexpr std::size_t kCommands = 100000;

// The large store starts its counter at the top (to exercise the wire form); a manager needs
// room to number 100,000 records per round.
const Store& large_store() {
    static const Store store = [] {
        Store s = store::testing::make_large_store();
        s.patch_sequence = 0;
        return s;
    }();
    return store;
}

// Segment start times: one field of one node per patch, as a timeline edit sets it; one patch
// per segment of the project, handed out in turn.
std::vector<GenericPatch> one_field_patches(const Root& root) {
    const Project& project = root.projects.begin()->second;
    std::vector<GenericPatch> out;
    for (const auto& [scene_id, scene] : project.scenes) {
        for (const auto& [segment_id, segment] : scene.timeline.segments) {
            SceneTimelineSegmentPatch p;
            p.start = double(out.size() % 1000) / 10.0;
            out.push_back({p, SceneTimelineSegmentScope{scene_id, project.id, segment_id}});
        }
    }
    return out;
}

void baseline_apply(benchmark::State& state) {
    Root root = large_store().root;
    const std::vector<GenericPatch> patches = one_field_patches(root);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kCommands; ++i) {
            auto inverse = apply_generic_patch(root, patches[i % patches.size()]);
            benchmark::DoNotOptimize(inverse);
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kCommands));
}

// One consumer's queue: the producer pushes and signals one waiter; the consumer takes all that
// is queued at once.
class RecordQueue {
public:
    void push(GenericPatchRecord record) {
        {
            std::lock_guard lock(mu_);
            queue_.push_back(std::move(record));
        }
        ready_.notify_one();
    }
    void drain(std::deque<GenericPatchRecord>& out) {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return !queue_.empty(); });
        out.swap(queue_);
    }

private:
    std::mutex mu_;
    std::condition_variable ready_;
    std::deque<GenericPatchRecord> queue_;
};

void baseline_condvar_fanout(benchmark::State& state, int consumer_count) {
    Root root = large_store().root;
    const std::vector<GenericPatch> patches = one_field_patches(root);
    std::uint32_t sequence = 0;
    for (auto _ : state) {
        const std::uint32_t last = sequence + std::uint32_t(kCommands);
        std::vector<std::unique_ptr<RecordQueue>> queues;
        std::vector<std::thread> consumers;
        for (int i = 0; i < consumer_count; ++i) {
            queues.push_back(std::make_unique<RecordQueue>());
            consumers.emplace_back([queue = queues.back().get(), last] {
                std::deque<GenericPatchRecord> taken;
                for (;;) {
                    queue->drain(taken);
                    for (const auto& record : taken)
                        if (record.sequence == last) return;
                    taken.clear();
                }
            });
        }
        for (std::size_t i = 0; i < kCommands; ++i) {
            const GenericPatch& patch = patches[i % patches.size()];
            auto inverse = apply_generic_patch(root, patch);
            benchmark::DoNotOptimize(inverse);
            GenericPatchRecord record{++sequence, model::Shared<GenericPatch>(patch)};
            for (auto& queue : queues) queue->push(record);
        }
        for (auto& consumer : consumers) consumer.join();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kCommands));
}

void dispatch(benchmark::State& state, int subscriber_count) {
    const std::vector<GenericPatch> patches = one_field_patches(large_store().root);
    std::size_t next = 0;
    auto manager = std::make_shared<StoreManager>(
        [&](const Root&, const GenericCommand&) -> Result<std::vector<GenericPatch>> {
            return std::vector<GenericPatch>{patches[next++ % patches.size()]};
        },
        large_store());
    const std::string project_id = large_store().root.projects.begin()->first;
    GenericCommand command;
    command.kind = CommandKind::ProjectTimelineToolUpdate{};
    command.scope = ProjectScope{project_id};
    runtime::Runtime rt({.current_thread = true});
    runtime::Runtime actors({.worker_threads = 4});
    std::uint32_t sequence = large_store().patch_sequence;

    for (auto _ : state) {
        const std::uint32_t last = sequence + std::uint32_t(kCommands);
        std::vector<runtime::JoinHandle<void>> subscribers;
        for (int i = 0; i < subscriber_count; ++i) {
            subscribers.push_back(actors.spawn([](StoreUpdateReceiver receiver,
                                                  std::uint32_t last) -> runtime::Task<void> {
                for (;;) {
                    auto received = co_await receiver.recv();
                    const auto* update = std::get_if<StoreUpdate>(&received);
                    if (update && update->is_patch() && update->as_patch().back().sequence == last)
                        co_return;
                    if (std::holds_alternative<runtime::Closed>(received)) co_return;
                }
            }(manager->subscribe_store_updates(), last)));
        }
        rt.block_on([&]() -> runtime::Task<void> {
            for (std::size_t i = 0; i < kCommands; ++i) {
                Status s = co_await manager->dispatch_command(command);
                if (!s.ok()) std::abort();
                if (i % 256 == 0) co_await runtime::yield_now();
            }
        }());
        for (auto& t : subscribers) (void)t.blocking_join();
        sequence = last;
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kCommands));
}

}  // namespace

BENCHMARK(baseline_apply)
    ->Name("store_engine_100k/baseline_apply_generic_patch")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The apply loop plus the hand-off of every record to four threads, each draining its own queue.
BENCHMARK_CAPTURE(baseline_condvar_fanout, four, 4)
    ->Name("store_engine_100k/baseline_condvar_fanout_4")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(dispatch, four, 4)
    ->Name("store_engine_100k/dispatch_4_subscribers")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The manager's own share: the same commands when nobody listens (nothing is sent).
BENCHMARK_CAPTURE(dispatch, none, 0)
    ->Name("store_engine_100k/dispatch_no_subscriber")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
