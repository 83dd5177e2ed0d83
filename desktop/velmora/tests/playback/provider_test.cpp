// The store replica behind the playback timeline and the builder the exports share: selection
// changes, stale records and gaps, a missing project at the first build and at later updates,
// and a patch that waits for a build holding the replica.

#include <gtest/gtest.h>

#include "shared/timeline/render/provider.hpp"
#include "store_support.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/time.hpp"

namespace velmora::shared::timeline::render {
namespace {

using namespace velmora::playback_test;

template <typename T>
T run(runtime::Task<T> task) {
    runtime::Runtime rt({.worker_threads = 1, .current_thread = true});
    return rt.block_on(std::move(task));
}

std::shared_ptr<StoreProjectProvider> provider_of(store::Store store) {
    return std::make_shared<StoreProjectProvider>(std::move(store), "p");
}

store::TimelineSelection sel(std::string segment) {
    return store::TimelineSelection{"s", std::move(segment)};
}

TEST(StoreProjectProvider, TellsWhetherTheSelectionChanged) {
    struct Case {
        const char* name;
        std::vector<store::TimelineSelection> before;
        std::vector<store::GenericPatchRecord> records;
        bool changed;
    };
    const std::vector<Case> cases = {
        {"stale records only", {}, {selection(9, {sel("a1")}), selection(10, {sel("a1")})}, false},
        {"one entry added", {sel("a1")}, {selection(11, {sel("a1"), sel("b")})}, true},
        {"same entries, other order",
         {sel("a1"), sel("b")},
         {selection(11, {sel("b"), sel("a1")})},
         true},
        {"same entries again", {sel("a1")}, {selection(11, {sel("a1")})}, false},
        {"another kind of patch", {sel("a1")}, {rename(11, "x"), segment_length(12, 4.0)}, false},
        {"project removed with a selection", {sel("a1")}, {remove_project(11)}, true},
        {"project removed without one", {}, {remove_project(11)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log::LogCapture logs;
        auto project = project_of(2.0);
        project.timeline_selection = c.before;
        auto provider = provider_of(store_with(project));
        auto changed = run(provider->apply_store_patch(c.records));
        ASSERT_TRUE(changed.ok()) << changed.error().message();
        EXPECT_EQ(*changed, c.changed);
    }
}

TEST(StoreProjectProvider, StaleRecordsAreLoggedAndAGapStopsAfterTheEarlierRecords) {
    log::LogCapture logs;
    auto provider = provider_of(store_with(project_of(2.0)));
    ASSERT_TRUE(run(provider->apply_store_patch({rename(7, "old")})).ok());
    EXPECT_TRUE(logs.contains(log::Level::Warn,
                              "Received patch with sequence number less than or equal to the "
                              "current patch sequence number, ignoring it. Current: 10, "
                              "received: 7"));

    auto gap = run(provider->apply_store_patch(
        {rename(11, "one"), selection(12, {sel("a1")}), rename(14, "three")}));
    ASSERT_FALSE(gap.ok());
    EXPECT_EQ(gap.error().message(), "Patch sequence is not contiguous");
    // The first two stay applied: the name and the selection are in the replica.
    auto access = run(provider->project());
    const auto* project = std::get<RenderProjectAccessPtr>(access)->get();
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(project->name, "one");
    EXPECT_EQ(project->timeline_selection.size(), 1u);
}

TEST(RenderTimelineBuild, MissingProjectGivesTheEmptyTimelineAndLaterUpdatesKeepTheLastOne) {
    auto provider = provider_of(store_with(std::nullopt));
    auto built = run(build_render_timeline(provider, true));
    ASSERT_TRUE(std::holds_alternative<RenderTimelineAdapter>(built));
    auto adapter = std::get<RenderTimelineAdapter>(std::move(built));
    EXPECT_EQ(adapter.duration, 0.0);
    EXPECT_TRUE(adapter.timeline.video.empty() && adapter.timeline.audio.empty());
    EXPECT_EQ(adapter.provider, provider);
    EXPECT_TRUE(adapter.option_flag);

    // The project arrives: the update builds it.
    ASSERT_TRUE(run(provider->apply_store_patch({insert_project(11, project_of(3.0))})).ok());
    auto updated = run(adapter.update_timeline());
    ASSERT_TRUE(std::holds_alternative<std::monostate>(updated));
    EXPECT_DOUBLE_EQ(adapter.duration, 3.0);
    ASSERT_EQ(adapter.timeline.audio.size(), 1u);

    // A snapshot without it: ProjectNotFound, and the adapter keeps the last timeline.
    run(provider->replace_store(store_with(std::nullopt, 20)));
    auto missing = run(adapter.update_timeline());
    ASSERT_TRUE(std::holds_alternative<RenderProjectProviderError>(missing));
    EXPECT_EQ(std::get<RenderProjectProviderError>(missing).debug_text(), "ProjectNotFound");
    EXPECT_DOUBLE_EQ(adapter.duration, 3.0);
    EXPECT_EQ(adapter.timeline.audio.size(), 1u);
}

TEST(RenderTimelineBuild, FixedProviderAlwaysYieldsItsProjectAndErrorsReadAsDebugText) {
    auto built =
        run(build_render_timeline(std::make_shared<FixedProjectProvider>(project_of(1.5)), false));
    ASSERT_TRUE(std::holds_alternative<RenderTimelineAdapter>(built));
    EXPECT_DOUBLE_EQ(std::get<RenderTimelineAdapter>(built).duration, 1.5);
    EXPECT_FALSE(std::get<RenderTimelineAdapter>(built).option_flag);

    auto other = RenderProjectProviderError::other(Error("outer", Error("inner")));
    EXPECT_EQ(other.debug_text(), "Other(outer: inner)");
    EXPECT_EQ(other.to_error().message(), "outer");
}

runtime::Task<void> patch_later(std::shared_ptr<StoreProjectProvider> provider, bool* applied) {
    std::vector<store::GenericPatchRecord> records{rename(11, "later")};
    auto applying = provider->apply_store_patch(std::move(records));
    auto r = co_await std::move(applying);
    EXPECT_TRUE(r.ok());
    *applied = true;
}

runtime::Task<void> hold_then_release(std::shared_ptr<StoreProjectProvider> provider) {
    auto access = co_await provider->project();
    auto& held = std::get<RenderProjectAccessPtr>(access);
    bool applied = false;
    auto patching = runtime::spawn(patch_later(provider, &applied));
    co_await runtime::sleep(std::chrono::milliseconds(20));
    EXPECT_FALSE(applied);
    EXPECT_EQ(held->get()->name, project_of(2.0).name);
    held.reset();
    (void)co_await patching.join();
    EXPECT_TRUE(applied);
}

TEST(StoreProjectProvider, APatchWaitsForABuildThatHoldsTheReplica) {
    run(hold_then_release(provider_of(store_with(project_of(2.0)))));
}

}  // namespace
}  // namespace velmora::shared::timeline::render
