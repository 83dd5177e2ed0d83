// Project requests: the project actor's request, the follow-up commands of a create, and the
// preparation's wait for the store.

#include "support.hpp"

namespace velmora::command_actor {
namespace {

using project_actor::OpenedProject;
using project_actor::ProjectActorRequest;
using testing::ClockedRun;
using testing::Fixture;
using testing::message_of;
using testing::run_on_clock;

// A project actor that answers every create, open, duplicate and rename with `answer` and
// keeps the requests.
struct FakeProjects {
    Result<OpenedProject> answer = OpenedProject{"p", "P", "/b/p.vlprojbundle", "/b/medias"};
    std::mutex mu;
    std::vector<ProjectActorRequest> seen;
    project_actor::ProjectActorHandle handle(runtime::Runtime& rt) {
        return project_actor::ProjectActorHandle(
            testing::fake_actor<ProjectActorRequest>(
                rt,
                [this](ProjectActorRequest& r) {
                    std::visit(
                        [this](auto& v) {
                            if constexpr (requires { v.reply.send(answer); })
                                (void)v.reply.send(answer);
                        },
                        r);
                    std::lock_guard lock(mu);
                    seen.push_back(std::move(r));
                }),
            std::make_shared<project_actor::ProjectHandles>());
    }
};

struct Medias {
    std::mutex mu;
    std::vector<std::string> resolved;
    media_actor::MediaActorHandle handle(runtime::Runtime& rt) {
        return media_actor::MediaActorHandle(testing::fake_actor<media_actor::MediaActorRequest>(
            rt, [this](media_actor::MediaActorRequest& r) {
                std::lock_guard lock(mu);
                resolved.push_back(std::get<media_actor::ResolveProjectMedias>(r).project_id);
            }));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mu);
        return resolved;
    }
    // The requests so far, once `n` have arrived (or ten seconds have passed).
    std::vector<std::string> await(std::size_t n) {
        for (int i = 0; i < 10000 && take().size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return take();
    }
};

struct ProjectFixture : Fixture {
    FakeProjects projects;
    Medias medias;
    runtime::TestClock clock;
    ProjectRequestHandles handles() {
        return ProjectRequestHandles{projects.handle(rt), manager, medias.handle(rt),
                                     commands.sender, &clock};
    }
    void register_project(const std::string& id) {
        ASSERT_TRUE(rt.block_on(manager->dispatch_command(testing::create_project(id))).ok());
    }
};

TEST(ProjectRequests, CreateSelectsTheToolOfItsIntentThenPrepares) {
    struct Case {
        std::optional<store::NewProjectIntent> intent;
        std::optional<store::ActiveProjectTool> tool;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {store::NewProjectIntent::Structured, store::ActiveProjectTool::Script},
        {store::NewProjectIntent::QuickRecording, store::ActiveProjectTool::Record},
    };
    for (const Case& c : cases) {
        ProjectFixture f;
        f.register_project("p");
        ClockedRun run =
            run_on_clock(f, f.clock, handle_project_create_request("tpl", c.intent, f.handles()));
        ASSERT_TRUE(run.status.ok()) << message_of(run.status);
        EXPECT_EQ(run.advances, 0);
        auto sent = f.sent();
        ASSERT_EQ(sent.size(), c.tool ? 2u : 1u);
        if (c.tool) {
            ASSERT_TRUE(sent[0].kind.is_select_active_project_tool());
            EXPECT_EQ(sent[0].kind.as_select_active_project_tool().tool, *c.tool);
            EXPECT_EQ(sent[0].scope->as_project().project_id, "p");
            EXPECT_FALSE(sent[0].interaction || sent[0].transaction || sent[0].source_window);
        }
        EXPECT_TRUE(sent.back().kind.is_request_sources_refresh_auto_bindings());
        EXPECT_FALSE(sent.back().scope);
        EXPECT_EQ(f.medias.await(1), std::vector<std::string>{"p"});
        auto& create = std::get<project_actor::CreateProject>(f.projects.seen.at(0));
        EXPECT_EQ(create.template_name, "tpl");
    }
}

TEST(ProjectRequests, CreateGivesTheLastBackgroundBeforeTheRefresh) {
    ProjectFixture f;
    f.apply(
        R"({"kind":{"kind":"app.activity.latest_background_kind.update","background_kind":{"kind":"Gradient","start":{"r":1,"g":2,"b":3},"end":{"r":4,"g":5,"b":6}}}})");
    f.register_project("p");
    ClockedRun run =
        run_on_clock(f, f.clock,
                     handle_project_create_request(
                         std::nullopt, store::NewProjectIntent::QuickRecording, f.handles()));
    ASSERT_TRUE(run.status.ok()) << message_of(run.status);
    auto sent = f.sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[0].kind.is_select_active_project_tool());
    ASSERT_TRUE(sent[1].kind.is_project_timeline_background_main_kind_update());
    const auto& kind = sent[1].kind.as_project_timeline_background_main_kind_update().main_kind;
    ASSERT_TRUE(kind.is_gradient());
    EXPECT_EQ(kind.as_gradient().start.r, 1);
    EXPECT_EQ(kind.as_gradient().end.b, 6);
    EXPECT_EQ(sent[1].scope->as_project().project_id, "p");
    EXPECT_TRUE(sent[2].kind.is_request_sources_refresh_auto_bindings());
}

TEST(ProjectRequests, OpenAsksWithTheCreateMemberOfItsFlag) {
    struct Case {
        std::optional<std::string> template_name;
        bool create;
        std::optional<std::optional<std::string>> expected;
    };
    const Case cases[] = {
        {"tpl", false, std::nullopt},
        {std::nullopt, true, std::optional<std::string>()},
        {"tpl", true, std::optional<std::string>("tpl")},
    };
    for (const Case& c : cases) {
        ProjectFixture f;
        f.register_project("p");
        ClockedRun run =
            run_on_clock(f, f.clock,
                         handle_project_open_request("/x/ü.vlprojbundle", c.template_name, c.create,
                                                     f.handles()));
        ASSERT_TRUE(run.status.ok()) << message_of(run.status);
        auto& open = std::get<project_actor::OpenProject>(f.projects.seen.at(0));
        EXPECT_EQ(open.project_path, std::filesystem::path("/x/ü.vlprojbundle"));
        EXPECT_EQ(open.create_from_template, c.expected);
        EXPECT_EQ(f.sent_tags(), std::vector<std::string>{"request.sources.refresh_auto_bindings"});
    }
}

TEST(ProjectRequests, APreparationGivesUpAfterThreeSecondsWithoutTheProject) {
    ProjectFixture f;
    log::LogCapture logs;
    ClockedRun run =
        run_on_clock(f, f.clock, handle_project_duplicate_request(std::nullopt, "p", f.handles()));
    EXPECT_EQ(message_of(run.status), "Unable to wait for condition, timed out");
    EXPECT_EQ(run.advances, 30);
    EXPECT_TRUE(f.sent().empty());
    EXPECT_TRUE(f.medias.take().empty());
    EXPECT_TRUE(logs.contains(log::Level::Info, "Preparing project: p"));
    EXPECT_FALSE(logs.contains(log::Level::Info, "Project registered by the store"));
}

TEST(ProjectRequests, AProjectThatAppearsLateIsPreparedAtTheNextLook) {
    ProjectFixture f;
    ClockedRun run = run_on_clock(
        f, f.clock, handle_project_rename_request("/x", std::nullopt, "New", f.handles()),
        [&] { f.register_project("p"); });
    ASSERT_TRUE(run.status.ok()) << message_of(run.status);
    EXPECT_GE(run.advances, 1);
    auto& rename = std::get<project_actor::RenameProject>(f.projects.seen.at(0));
    EXPECT_EQ(rename.params.new_name, "New");
    EXPECT_EQ(rename.params.project_path, std::filesystem::path("/x"));
    EXPECT_EQ(f.medias.await(1), std::vector<std::string>{"p"});
}

TEST(ProjectRequests, FailuresOfTheProjectActorAndTheChannels) {
    ProjectFixture f;
    auto closed = f.handles();
    closed.project = closed_project_handle();
    EXPECT_EQ(message_of(
                  f.rt.block_on(handle_project_create_request(std::nullopt, std::nullopt, closed))),
              "Failed to send request to project actor: channel closed");
    // Rename carries no prefix.
    EXPECT_EQ(
        message_of(f.rt.block_on(handle_project_rename_request(std::nullopt, "p", "N", closed))),
        "channel closed");
    f.projects.answer = Err(std::string("Project not found"));
    EXPECT_EQ(message_of(
                  f.rt.block_on(handle_project_duplicate_request("/x", std::nullopt, f.handles()))),
              "Project not found");
    // The project exists but the command channel is gone: the failure is the send's.
    f.projects.answer = OpenedProject{"p", "P", "/b", "/m"};
    f.register_project("p");
    auto no_commands = f.handles();
    no_commands.commands = runtime::channel<store::GenericCommand>(1).sender;
    EXPECT_EQ(message_of(f.rt.block_on(handle_project_create_request(
                  std::nullopt, store::NewProjectIntent::Structured, no_commands))),
              "channel closed");
}

}  // namespace
}  // namespace velmora::command_actor
