// The manager on a real run time: readers under the read lock always find the updates of the
// state they see already queued, while undo and redo tasks race dispatches; and a replica that
// falls behind the ring recovers by a new snapshot.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fixture.hpp"
#include "velmora/store_core/replica.hpp"

namespace velmora::store {
namespace {

using namespace testing;

TEST(StoreManagerRuntime, ReadersFindEveryUpdateOfTheStateTheySee) {
    auto manager = test_manager();
    runtime::Runtime rt({.worker_threads = 4});
    std::atomic<bool> done = false;

    // Subscribed before anything changes; checks under the read lock that the records received
    // so far end exactly at the store's counter.
    // The receiver is made here, before any writer is spawned: a task's body may start after
    // the writers have already dispatched.
    auto reader = [&](StoreUpdateReceiver receiver) -> runtime::Task<int> {
        std::uint32_t last = 0;
        int checks = 0;
        while (!done.load()) {
            auto store = co_await manager->clone_store_view().lock().read();
            while (auto r = receiver.try_recv()) {
                const StoreUpdate& update = std::get<StoreUpdate>(*r);
                if (!update.is_patch()) continue;
                for (const GenericPatchRecord& record : update.as_patch()) {
                    EXPECT_EQ(record.sequence, last + 1);
                    last = record.sequence;
                }
            }
            EXPECT_EQ(last, store->patch_sequence);
            ++checks;
            store.unlock();
            co_await runtime::yield_now();
        }
        co_return checks;
    };
    std::vector<runtime::JoinHandle<int>> readers;
    for (int i = 0; i < 3; ++i)
        readers.push_back(rt.spawn(reader(manager->subscribe_store_updates())));

    auto dispatcher = [&]() -> runtime::Task<void> {
        for (std::uint32_t i = 0; i < 600; ++i) {
            const GenericCommand c =
                i % 3 == 0
                    ? command(CommandKind::ProjectRenderTargetUpdate{RenderTarget{"t", 2, 2}},
                              project_scope(), i / 4)
                    : font_size_command(i, project_scope(), i / 4, i % 5 == 0 ? 1 : 2);
            EXPECT_TRUE((co_await manager->dispatch_command(c)).ok());
            co_await runtime::yield_now();
        }
    };
    auto undoer = [&](bool undo) -> runtime::Task<void> {
        for (int i = 0; i < 150; ++i) {
            runtime::Task<Status> task =
                undo ? manager->undo_project("p") : manager->redo_project("p");
            Status s = co_await std::move(task);
            // Before the first dispatch the project has no history yet.
            if (!s.ok()) {
                EXPECT_EQ(s.error().message(), "Project not found");
            }
            co_await runtime::yield_now();
        }
    };
    std::vector<runtime::JoinHandle<void>> writers;
    writers.push_back(rt.spawn(dispatcher()));
    writers.push_back(rt.spawn(undoer(true)));
    writers.push_back(rt.spawn(undoer(true)));
    writers.push_back(rt.spawn(undoer(false)));
    for (auto& w : writers) ASSERT_TRUE(w.blocking_join().ok());
    done = true;
    for (auto& r : readers) {
        Result<int> checks = r.blocking_join();
        ASSERT_TRUE(checks.ok());
        EXPECT_GT(*checks, 0);
    }
    EXPECT_GE(snapshot(*manager).patch_sequence, 800u);
}

TEST(StoreManagerRuntime, ReplicaFallenBehindTakesOneNewSnapshot) {
    auto manager = test_manager();
    runtime::Runtime rt({.current_thread = true});
    rt.block_on([&]() -> runtime::Task<void> {
        StoreReplica replica = co_await StoreReplica::follow(*manager);
        // The replica keeps up with the first few updates.
        for (int i = 1; i <= 3; ++i)
            EXPECT_TRUE((co_await manager->dispatch_command(font_size_command(i))).ok());
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ((co_await replica.next()).kind, ReplicaStep::Kind::Patch);
        EXPECT_EQ(replica.store().root.teleprompter.font_size, 3);

        // Then falls 100 updates beyond the ring of 16384.
        constexpr int kRing = 16384;
        for (int i = 0; i < kRing + 100; ++i) {
            EXPECT_TRUE((co_await manager->dispatch_command(
                             font_size_command(100 + i % 50, project_scope(), i % 7 == 0 ? 1 : 2)))
                            .ok());
            // Tasks that finish at once resume their caller on the same stack: let it unwind.
            co_await runtime::yield_now();
        }
        // One undo so the queue ends with a history update too.
        EXPECT_TRUE((co_await manager->undo_project("p")).ok());

        ReplicaStep first = co_await replica.next();
        EXPECT_EQ(first.kind, ReplicaStep::Kind::Snapshot);
        EXPECT_GT(first.lost, 0u);
        int snapshots = 1, patches = 0, histories = 0;
        // Everything still queued is in the snapshot already: skipped, never a gap.
        for (int i = 0; i < kRing; ++i) {
            ReplicaStep step = co_await replica.next();
            if (i % 64 == 0) co_await runtime::yield_now();
            snapshots += step.kind == ReplicaStep::Kind::Snapshot;
            patches += step.kind == ReplicaStep::Kind::Patch;
            histories += step.kind == ReplicaStep::Kind::History;
        }
        EXPECT_EQ(snapshots, 1);
        EXPECT_GT(patches, 0);
        EXPECT_GT(histories, 0);
        const Store store = co_await read_store_snapshot(manager->clone_store_view());
        EXPECT_EQ(replica.store(), store);
    }());
}

}  // namespace
}  // namespace velmora::store
