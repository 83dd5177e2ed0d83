// The tour variables and the tour actor with rules plugged in by the test, on a test clock.

#include <gtest/gtest.h>

#include "command_sink.hpp"
#include "process/main/runtime/actors/tour/tour_actor.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/initial.hpp"
#include "velmora/store_core/view.hpp"

namespace velmora::tour_actor {
namespace {

using project_actor::testing::CommandSink;

store::Root root_with_project(bool takes, bool script, store::ActiveProjectTool tool) {
    store::Root root = store::initial_root();
    store::Project project{};
    project.id = "p";
    project.active_tool = tool;
    store::Scene scene{};
    scene.id = "s";
    if (script) scene.script.emplace();
    if (takes) scene.takes.insert_or_assign("t", store::Take{});
    project.scenes.insert_or_assign("s", scene);
    root.projects.insert_or_assign("p", project);
    return root;
}

TEST(TourVariables, FirstSightFixesSomeFlagsAndOthersStick) {
    runtime::TestClock clock;
    store::Root root = root_with_project(true, true, store::ActiveProjectTool::Record);
    TourVariables first = compute_tour_variables(nullptr, root, clock);
    EXPECT_TRUE(first.projects.empty());
    TourVariables seen = compute_tour_variables(&first, root, clock);
    const ProjectTourVariables& p = seen.projects.at("p");
    EXPECT_FALSE(p.started_without_takes);
    EXPECT_FALSE(p.has_takes);
    EXPECT_TRUE(p.has_takes_in_every_scene);
    EXPECT_TRUE(p.has_script);  // an empty script counts
    EXPECT_TRUE(p.has_used_record_tool);

    clock.advance(std::chrono::seconds(1));
    store::Root later = root_with_project(false, false, store::ActiveProjectTool::Script);
    TourVariables next = compute_tour_variables(&seen, later, clock);
    const ProjectTourVariables& q = next.projects.at("p");
    EXPECT_TRUE(q.has_takes_in_every_scene);
    EXPECT_TRUE(q.has_used_record_tool);
    EXPECT_FALSE(q.has_takes);  // no take at this computation, none counted before
    EXPECT_EQ(q.first_seen_at, p.first_seen_at);
    EXPECT_EQ(next.actor_started_at, first.actor_started_at);

    store::Root empty = store::initial_root();
    store::Project bare{};
    bare.id = "b";
    empty.projects.insert_or_assign("b", bare);
    TourVariables none = compute_tour_variables(&first, empty, clock);
    EXPECT_TRUE(none.projects.at("b").started_without_script);
    EXPECT_TRUE(none.projects.at("b").started_without_takes);
    EXPECT_FALSE(none.projects.at("b").has_takes_in_every_scene);
}

class OfferRule final : public GlobalAdviceRule {
public:
    OfferRule(std::string id, bool close) : id_(std::move(id)), close_(close) {}
    std::string id() const override { return id_; }
    std::optional<store::Advice> advice(const GlobalAdviceContext&) const override {
        return store::Advice{id_, "tip", std::nullopt};
    }
    bool should_close(const GlobalAdviceContext&) const override { return close_; }

private:
    std::string id_;
    bool close_;
};

class TourActor : public ::testing::Test {
protected:
    void tick() {
        for (int i = 0; i < 500 && clock.pending_timers() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        clock.advance(kTourTickPeriod);
    }
    log::LogCapture capture;
    runtime::TestClock clock;
    runtime::Runtime rt;
    CommandSink sink{rt.executor()};
};

TEST_F(TourActor, RulesOfferOneAdviceAtATimeAndCloseTheirOwn) {
    AdviceRules rules;
    rules.global.push_back(std::make_shared<OfferRule>("first", true));
    rules.global.push_back(std::make_shared<OfferRule>("second", false));
    std::shared_ptr<store::StoreManager> manager(std::shared_ptr<void>{}, &sink.manager());
    create_tour_actor(rt.executor(), manager, sink.sender(), rules, clock);
    sink.wait_applied(1);  // the first tick is due at once
    EXPECT_EQ(sink.tags(), (std::vector<std::string>{"advice.create"}));
    tick();  // "first" is shown and closes; nothing new while it is there
    sink.wait_applied(2);
    tick();  // no advice shown: "second" is offered; "first" never again
    sink.wait_applied(3);
    EXPECT_EQ(sink.tags(),
              (std::vector<std::string>{"advice.create", "advice.close", "advice.create"}));
    auto commands = sink.commands();
    EXPECT_EQ(store::debug_text(commands[2].kind).find("second") != std::string::npos, true);
}

TEST_F(TourActor, AnAdviceWithoutARuleIsOnlyWarnedAbout) {
    {
        auto guard = sink.manager().clone_store_view().lock().blocking_write();
        guard->root.app.advices.insert_or_assign("a",
                                                 store::Advice{"a", std::nullopt, std::nullopt});
    }
    std::shared_ptr<store::StoreManager> manager(std::shared_ptr<void>{}, &sink.manager());
    create_tour_actor(rt.executor(), manager, sink.sender(), program_advice_rules(), clock);
    tick();
    tick();
    for (int i = 0; i < 200; ++i) {
        std::size_t n = 0;
        for (const auto& line : capture.lines())
            n += line.message == "Could not find advice global rule for a" ? 1 : 0;
        if (n >= 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::size_t warnings = 0;
    for (const auto& line : capture.lines())
        warnings += line.message == "Could not find advice global rule for a" ? 1 : 0;
    EXPECT_EQ(warnings, 3u);
    EXPECT_TRUE(sink.commands().empty());
}

}  // namespace
}  // namespace velmora::tour_actor
