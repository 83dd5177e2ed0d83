#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fixture.hpp"
#include "velmora/store/timeline.hpp"

namespace velmora::store {
namespace {

using namespace test;

TimelinePosition abs_at(double s) {
    return TimelinePosition::Absolute{s};
}
TimelinePosition rel(std::string scene, double s) {
    return TimelinePosition::Relative{std::move(scene), s};
}

// Scenes A [0, 50000], B [50000, 80000] and an empty-length scene Z [80000, 80000].
struct TwoScenes : ::testing::Test {
    TwoScenes() {
        add_segment(add_scene(project, "A", "a"), "a1", 0.0, 5.0, video_kind(std::nullopt));
        add_segment(add_scene(project, "B", "b"), "b1", 0.0, 3.0, video_kind(std::nullopt));
        add_segment(add_scene(project, "Z", "z"), "z1", 0.0, 0.0, audio_kind(std::nullopt));
        timeline = std::move(resolve_project_timeline(project)).value();
    }
    Project project = empty_project();
    ResolvedProjectTimeline timeline;
};

TEST_F(TwoScenes, AbsolutePositionTicks) {
    const struct {
        TimelinePosition position;
        Ticks ticks;
    } cases[] = {
        {abs_at(2.0), 20000},    {abs_at(8.0), 80000},      {abs_at(9.5), 80000},
        {abs_at(-1.25), -12500}, {abs_at(std::nan("")), 0}, {rel("B", 1.0), 60000},
        {rel("A", 6.0), 60000},  // beyond scene A: lands in B
        {rel("B", 7.0), 80000},  // capped at the duration
        {rel("B", -1.0), 40000}, {abs_at(1e300), 80000},
    };
    for (const auto& c : cases) {
        auto r = absolute_position_ticks(timeline, c.position);
        ASSERT_TRUE(r.ok()) << debug_text(c.position);
        EXPECT_EQ(r.value(), c.ticks) << debug_text(c.position);
    }
    auto missing = absolute_position_ticks(timeline, rel("b", 0.0));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "Scene not found \"b\"");
}

TEST_F(TwoScenes, RangesFailOnEitherEnd) {
    auto ok = absolute_range_ticks(timeline, {abs_at(7.0), abs_at(1.0), std::nullopt});
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value(), (TickRange{70000, 10000}));  // not reordered
    auto first = absolute_range_ticks(timeline, {rel("x\"y", 0.0), rel("zz", 0.0), std::nullopt});
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().message(), "Scene not found \"x\\\"y\"");
    auto second = absolute_range_ticks(timeline, {abs_at(1.0), rel("zz", 0.0), std::nullopt});
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message(), "Scene not found \"zz\"");
}

TEST_F(TwoScenes, LocateWithSpanBounds) {
    using enum SpanBounds;
    const struct {
        TimelinePosition position;
        SpanBounds bounds;
        const char* scene;  // nullptr: nothing found
        Ticks offset;
    } cases[] = {
        {abs_at(5.0), IncludeStart, "B", 0},
        {abs_at(5.0), IncludeEnd, "A", 50000},
        {abs_at(5.0), IncludeBoth, "A", 50000},
        {abs_at(5.0), IncludeNeither, nullptr, 0},
        {abs_at(0.0), IncludeEnd, nullptr, 0},
        {abs_at(0.0), IncludeNeither, nullptr, 0},
        {abs_at(0.0), IncludeStart, "A", 0},
        {abs_at(8.0), IncludeStart, nullptr, 0},
        {abs_at(8.0), IncludeNeither, nullptr, 0},
        {abs_at(8.0), IncludeEnd, "B", 30000},   // Z [80000, 80000] never holds it here
        {abs_at(8.0), IncludeBoth, "B", 30000},  // B comes first
        {abs_at(9.0), IncludeBoth, nullptr, 0},  // not capped at the duration
        {abs_at(4.0), IncludeNeither, "A", 40000},
        {rel("A", 2.0), IncludeNeither, "A", 20000},
        {rel("A", 9.0), IncludeStart, "A", 90000},  // neither checked nor capped
        {rel("Q", 0.0), IncludeBoth, nullptr, 0},
    };
    for (const auto& c : cases) {
        const auto found = locate_position(timeline, c.position, c.bounds);
        const std::string what = debug_text(c.position) + " " + std::to_string(int(c.bounds));
        if (c.scene == nullptr) {
            EXPECT_FALSE(found.has_value()) << what;
            continue;
        }
        ASSERT_TRUE(found.has_value()) << what;
        EXPECT_EQ(found->scene->scene->id, c.scene) << what;
        EXPECT_EQ(found->offset, c.offset) << what;
    }
}

TEST(Positions, ProjectWithoutScenes) {
    const Project p = empty_project();
    const auto t = std::move(resolve_project_timeline(p)).value();
    EXPECT_EQ(absolute_position_ticks(t, abs_at(3.0)).value(), 0);
    EXPECT_EQ(absolute_position_ticks(t, abs_at(-3.0)).value(), -30000);
    EXPECT_FALSE(absolute_position_ticks(t, rel("s", 0.0)).ok());
    EXPECT_FALSE(locate_position(t, abs_at(0.0), SpanBounds::IncludeBoth).has_value());
}

}  // namespace
}  // namespace velmora::store
