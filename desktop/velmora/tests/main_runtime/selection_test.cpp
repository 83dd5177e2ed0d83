// The recording-source selector, the source-binding heuristic and the time-left text.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "process/main/runtime/heuristics/source_binding.hpp"
#include "process/main/runtime/selectors/source.hpp"
#include "process/main/runtime/time_left.hpp"
#include "velmora/store/model/root.hpp"

using namespace velmora;
using namespace velmora::main_runtime;
using namespace std::chrono_literals;

namespace {

store::Source device(std::string id, store::SourceKind kind, bool is_default = false,
                     std::string name = "") {
    store::Source s;
    s.id = id;
    s.name = name.empty() ? id + " name" : name;
    s.kind = std::move(kind);
    s.status = store::SourceStatus::Connected;
    s.is_default = is_default;
    return s;
}

store::ProjectSource slot(std::string id, store::SourceKind kind, std::string seq,
                          std::optional<std::string> bound = std::nullopt,
                          std::vector<std::string> affinities = {}) {
    store::ProjectSource s;
    s.id = id;
    s.seq = store::LSeq{seq};
    s.kind = std::move(kind);
    s.binded_source = std::move(bound);
    s.preferred_source_affinities = std::move(affinities);
    return s;
}

const store::SourceKind kCamera = store::SourceKind::make_camera({});
const store::SourceKind kMicrophone = store::SourceKind::make_microphone({});
const store::SourceKind kDisplay = store::SourceKind::make_screen({false});
const store::SourceKind kWindow = store::SourceKind::make_screen({true});

store::Root root_with(std::vector<store::ProjectSource> slots, std::vector<store::Source> devices,
                      std::optional<std::vector<std::string>> target = std::nullopt) {
    store::Root root;
    store::Project project;
    project.id = "p";
    for (auto& s : slots) project.sources.insert_or_assign(s.id, s);
    root.projects.insert_or_assign("p", project);
    for (auto& d : devices) root.app.sources.insert_or_assign(d.id, d);
    if (target) root.recorder.active_target = store::RecorderTarget{"p", "scene", *target};
    return root;
}

std::string outcome(const store::Root& root) {
    auto r = select_recording_sources(root);
    if (auto* e = std::get_if<SourceSelectionError>(&r)) {
        return (e->is_unbinded() ? "unbinded: " : "other: ") + e->to_error().message();
    }
    std::string out;
    for (const auto& s : std::get<0>(r)) out += s.project_source_id + "->" + s.id + ";";
    return out;
}

TEST(SelectRecordingSources, DecisionTable) {
    const auto cam = device("cam", kCamera);
    const std::string invalid_source =
        "other: Requested to start recording with an invalid source target";
    struct Case {
        store::Root root;
        std::string expected;
    };
    store::Root no_project = root_with({}, {}, std::vector<std::string>{});
    no_project.recorder.active_target->project_id = "elsewhere";
    const std::vector<Case> cases{
        {root_with({slot("a", kCamera, "a0", "cam")}, {cam}),
         "other: Requested to start recording without an active target"},
        {no_project, "other: Requested to start recording with an invalid project target"},
        {root_with({slot("a", kCamera, "a0")}, {cam}, std::vector<std::string>{"a", "zz"}),
         "unbinded: unbinded source"},
        {root_with({slot("a", kCamera, "a0", "gone")}, {cam}, std::vector<std::string>{"a"}),
         invalid_source},
        {root_with({slot("a", kCamera, "a0", "cam")}, {cam}, std::vector<std::string>{"zz"}),
         invalid_source},
        {root_with({slot("a", kCamera, "a0", "cam")}, {cam}, std::vector<std::string>{}), ""},
        {root_with({slot("a", kCamera, "a0", "cam")}, {cam}, std::vector<std::string>{"a", "a"}),
         "a->cam;a->cam;"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(c.root), c.expected);
}

TEST(SelectRecordingSources, CopiesConfigurationAndKind) {
    auto s = slot("a", kCamera, "a0", "cam");
    s.preferred_source_configuration = store::SourceConfiguration::make_camera({1280, 720, 30.0});
    s.enabled = false;  // not consulted
    auto r = select_recording_sources(
        root_with({s}, {device("cam", kCamera)}, std::vector<std::string>{"a"}));
    ASSERT_EQ(r.index(), 0u);
    const auto& selected = std::get<0>(r).at(0);
    EXPECT_EQ(selected.configuration, s.preferred_source_configuration);
    EXPECT_TRUE(selected.kind.is_camera());
}

std::map<std::string, std::string> bindings(const store::Root& root) {
    return compute_source_bindings(root).at("p");
}

TEST(SourceBindings, ScoresAndGreedyAssignment) {
    using M = std::map<std::string, std::string>;
    // The default camera wins without affinities.
    EXPECT_EQ(bindings(root_with({slot("c", kCamera, "a0")},
                                 {device("cam1", kCamera), device("cam2", kCamera, true)})),
              (M{{"c", "cam2"}}));
    // An affinity on a name beats the default bonus.
    EXPECT_EQ(bindings(root_with({slot("c", kCamera, "a0", std::nullopt, {"cam1 name"})},
                                 {device("cam1", kCamera), device("cam2", kCamera, true)})),
              (M{{"c", "cam1"}}));
    // A display slot prefers a display, and still takes a window when that is all there is.
    EXPECT_EQ(bindings(root_with({slot("s", kDisplay, "a0")},
                                 {device("win", kWindow), device("disp", kDisplay)})),
              (M{{"s", "disp"}}));
    EXPECT_EQ(bindings(root_with({slot("s", kDisplay, "a0")}, {device("win", kWindow)})),
              (M{{"s", "win"}}));
    // Never a device of another kind, never a disconnected one.
    auto off = device("cam", kCamera);
    off.status = store::SourceStatus::Disconnected;
    EXPECT_EQ(bindings(root_with({slot("c", kCamera, "a0")}, {device("mic", kMicrophone), off})),
              M{});
    // One device per project: two camera slots, one camera.
    EXPECT_EQ(bindings(root_with({slot("c1", kCamera, "a0"), slot("c2", kCamera, "a1")},
                                 {device("cam", kCamera)})),
              (M{{"c1", "cam"}}));
    // A bound slot keeps the devices it meets from the slots after it.
    EXPECT_EQ(
        bindings(root_with({slot("c1", kCamera, "a0", "elsewhere"), slot("c2", kCamera, "a1")},
                           {device("cam", kCamera)})),
        M{});
}

TEST(SourceBindings, SlotsWithoutAffinitiesTakeTheRememberedConfigurationOfTheirRank) {
    store::Root root = root_with({slot("c1", kCamera, "a0"), slot("c2", kCamera, "a1")},
                                 {device("cam1", kCamera, true), device("cam2", kCamera)});
    root.app.activity.latest_project_sources_configs = {
        store::LatestProjectSourceConfig{kMicrophone, {"cam1"}},
        store::LatestProjectSourceConfig{kCamera, {"cam2"}},
        store::LatestProjectSourceConfig{kCamera, {"cam1"}},
    };
    EXPECT_EQ(bindings(root), (std::map<std::string, std::string>{{"c1", "cam2"}, {"c2", "cam1"}}));
}

std::optional<std::string> time_left(std::chrono::nanoseconds elapsed, double progress) {
    runtime::TestClock clock;
    const auto start = clock.now();
    clock.advance(elapsed);
    return format_time_left_text(start, progress, clock);
}

TEST(TimeLeft, Texts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(time_left(30s, 0.5), "Less than a minute left (50%)");
    EXPECT_EQ(time_left(90s, 0.25), "About 4 mins left (25%)");
    EXPECT_EQ(time_left(59s, 0.5), "Less than a minute left (50%)");
    EXPECT_EQ(time_left(60s, 0.5), "About 1 mins left (50%)");
    EXPECT_EQ(time_left(10s, 0.125), "About 1 mins left (13%)");
    for (double p : {0.0, 1.0, -0.5, nan}) EXPECT_EQ(time_left(30s, p), std::nullopt) << p;
    EXPECT_EQ(time_left(0s, 0.5), std::nullopt);
    EXPECT_EQ(time_left(1000s, 1e-300), std::nullopt);  // beyond any duration
}

}  // namespace
