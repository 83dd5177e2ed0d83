// The recorder window and source requests.

#include "fakes.hpp"

namespace velmora::command_actor {
namespace {

using testing::ClockedRun;
using testing::FakeDialogs;
using testing::FakeWindow;
using testing::Fixture;
using testing::message_of;
using testing::run_on_clock;

const store::SourceKind kCamera = store::SourceKind::make_camera({});
const store::SourceKind kMicrophone = store::SourceKind::make_microphone({});
const store::SourceKind kDisplay = store::SourceKind::make_screen({false});
const store::SourceKind kWindow = store::SourceKind::make_screen({true});

store::ProjectSource slot(std::string id, store::SourceKind kind,
                          std::optional<std::string> bound = std::nullopt) {
    store::ProjectSource s;
    s.id = std::move(id);
    s.seq = store::LSeq{"a" + s.id};
    s.kind = std::move(kind);
    s.enabled = true;
    s.binded_source = std::move(bound);
    return s;
}

// Project "p" with slots cam, mic, scr, win and scenes "scripted" and "plain".
store::Root recorder_root() {
    store::Root root;
    store::Project project;
    project.id = "p";
    for (auto s : {slot("cam", kCamera), slot("mic", kMicrophone), slot("scr", kDisplay),
                   slot("win", kWindow)})
        project.sources.insert_or_assign(s.id, s);
    store::Scene scripted;
    scripted.id = "scripted";
    scripted.script = rich_text::RichText{};
    store::Scene plain;
    plain.id = "plain";
    project.scenes.insert_or_assign("scripted", scripted);
    project.scenes.insert_or_assign("plain", plain);
    root.projects.insert_or_assign("p", project);
    return root;
}

TEST(Recorder, LayoutOfTheTarget) {
    using P = RecorderPreview;
    struct Case {
        std::string project, scene;
        std::vector<std::string> sources;
        RecorderLayout layout;
        window_actor::RecorderWindowLayout window;
    };
    using F = window_actor::RecorderLayoutFlags;
    const Case cases[] = {
        {"p", "scripted", {"scr", "cam"}, {true, P::Camera}, F{false, true}},
        {"p", "plain", {"scr", "cam"}, {false, P::Camera}, F{false, false}},
        {"p", "plain", {"cam", "mic"}, {std::nullopt, P::Camera}, std::nullopt},
        {"p", "plain", {"mic"}, {std::nullopt, P::Microphone}, std::nullopt},
        {"p", "scripted", {"win", "mic"}, {true, P::Microphone}, F{true, true}},
        {"p", "missing-scene", {"scr"}, {false, P::None}, F{std::nullopt, false}},
        {"p", "plain", {"gone", "mic"}, {std::nullopt, P::Microphone}, std::nullopt},
        {"q", "plain", {"scr", "cam"}, {std::nullopt, P::None}, std::nullopt},
    };
    const store::Root root = recorder_root();
    for (const Case& c : cases) {
        RecorderLayout layout = recorder_layout(root, {c.project, c.scene, c.sources});
        EXPECT_EQ(layout, c.layout) << c.project << "/" << c.scene;
        EXPECT_EQ(recorder_window_layout(layout), c.window) << c.project << "/" << c.scene;
    }
}

struct RecorderFixture : Fixture {
    FakeWindow window;
    FakeDialogs dialogs;
    testing::Journal recording_journal;
    runtime::TestClock clock;
    RecorderHandles handles() {
        return RecorderHandles{
            manager->clone_store_view(),
            window.handle(rt),
            recording_actor::RecordingActorHandle(
                testing::fake_actor<recording_actor::RecordingActorRequest>(
                    rt,
                    [this](auto& r) {
                        if (std::holds_alternative<recording_actor::StartCountdown>(r))
                            recording_journal.add("recording start_recording_countdown");
                    })),
            dialogs.handle(rt),
            commands.sender,
            &clock};
    }
    template <typename F>
    void edit(F f) {
        auto guard = manager->clone_store_view().lock().blocking_write();
        f((*guard).root);
    }
};

TEST(Recorder, OpenPreparesTheBoundSourcesAtTheFirstLook) {
    for (bool already_open : {false, true}) {
        RecorderFixture f;
        if (already_open) f.window.recorder_id.reset();
        f.edit([](store::Root& root) {
            root = recorder_root();
            auto& project = root.projects.find("p")->second;
            project.sources.find("cam")->second.binded_source = "dev-cam";
            project.sources.find("scr")->second.binded_source = "dev-scr";
            store::Source cam;
            cam.id = "dev-cam";
            cam.kind = kCamera;
            store::Source scr;
            scr.id = "dev-scr";
            scr.kind = kDisplay;
            root.app.sources.insert_or_assign("dev-cam", cam);
            root.app.sources.insert_or_assign("dev-scr", scr);
            root.recorder.active_target = store::RecorderTarget{"p", "scripted", {"scr", "cam"}};
        });
        store::RecorderTarget target{"p", "scripted", {"scr", "cam"}};
        ClockedRun run =
            run_on_clock(f, f.clock, handle_recorder_open_request(target, true, f.handles()));
        ASSERT_TRUE(run.status.ok()) << message_of(run.status);
        EXPECT_EQ(run.advances, 0);
        auto sent = f.sent();
        ASSERT_EQ(sent.size(), 2u);
        ASSERT_TRUE(sent[0].kind.is_recorder_active_target_update());
        EXPECT_EQ(sent[0].kind.as_recorder_active_target_update().target.sources, target.sources);
        ASSERT_TRUE(sent[1].kind.is_request_sources_prepare());
        const auto& specs = sent[1].kind.as_request_sources_prepare().sources;
        ASSERT_EQ(specs.size(), 2u);
        EXPECT_EQ(specs[0].source, "dev-scr");
        EXPECT_EQ(specs[1].source, "dev-cam");
        EXPECT_EQ(testing::await_lines(f.recording_journal, 1),
                  std::vector<std::string>{"recording start_recording_countdown"});
        EXPECT_EQ(
            f.window.layout,
            (window_actor::RecorderWindowLayout{window_actor::RecorderLayoutFlags{false, true}}));
    }
}

TEST(Recorder, AnUnboundSlotGivesUpAfterTwoSecondsAndTheWindowStays) {
    RecorderFixture f;
    f.edit([](store::Root& root) {
        root = recorder_root();
        root.recorder.active_target = store::RecorderTarget{"p", "plain", {"mic"}};
    });
    ClockedRun run = run_on_clock(
        f, f.clock, handle_recorder_open_request({"p", "plain", {"mic"}}, true, f.handles()));
    EXPECT_EQ(message_of(run.status), "Unable to wait for condition, timed out");
    EXPECT_EQ(run.advances, 20);
    EXPECT_EQ(f.sent_tags(), std::vector<std::string>{"recorder.active_target.update"});
    EXPECT_EQ(f.window.journal.take(), std::vector<std::string>{"window create_recorder_window"});
    EXPECT_TRUE(f.recording_journal.take().empty());
    // Without a target in the store, the selector's error ends the wait at once.
    RecorderFixture g;
    ClockedRun none = run_on_clock(
        g, g.clock, handle_recorder_open_request({"p", "plain", {"mic"}}, false, g.handles()));
    EXPECT_EQ(message_of(none.status), "Requested to start recording without an active target");
    EXPECT_EQ(none.advances, 0);
}

TEST(Recorder, CloseForEachStatusAndAnswer) {
    using A = dialog_actor::MessageDialogAnswer;
    struct Case {
        store::RecorderStatus status;
        bool focus;
        A answer;
        std::vector<std::string> window;
        std::vector<std::string> commands;
        bool asked;
    };
    const std::vector<std::string> cancel{"request.recorder.countdown.cancel"};
    const std::vector<std::string> stop_then_cancel{"request.recorder.stop_recording",
                                                    "request.recorder.countdown.cancel"};
    const Case cases[] = {
        {store::RecorderStatus::make_ready({}),
         true,
         A::Ok,
         {"window close_recorder_window", "window activate_main_window"},
         cancel,
         false},
        {store::RecorderStatus::make_initializing({}),
         false,
         A::Ok,
         {"window close_recorder_window"},
         cancel,
         false},
        {store::RecorderStatus::make_recording({1.0}), true, A::Ok, {}, stop_then_cancel, true},
        {store::RecorderStatus::make_paused({1.0}), false, A::Cancel, {}, cancel, true},
        {store::RecorderStatus::make_recording({1.0}), false, A::No, {}, cancel, true},
    };
    for (const Case& c : cases) {
        RecorderFixture f;
        f.dialogs.answer = c.answer;
        f.edit([&](store::Root& root) { root.recorder.status = c.status; });
        ASSERT_TRUE(f.rt.block_on(handle_recorder_close_request(c.focus, f.handles())).ok());
        auto sent = f.sent();
        std::vector<std::string> tags;
        for (const auto& s : sent) tags.emplace_back(store::command_kind_tag(s.kind));
        EXPECT_EQ(tags, c.commands);
        if (sent.size() == 2) {
            const auto& stop = sent[0].kind.as_request_recorder_stop_recording();
            EXPECT_EQ(stop.close_recorder, true);
            EXPECT_EQ(stop.show_preview, true);
        }
        EXPECT_EQ(testing::await_lines(f.window.journal, c.window.size()), c.window);
        ASSERT_EQ(f.dialogs.messages.size(), c.asked ? 1u : 0u);
        if (c.asked) EXPECT_EQ(f.dialogs.messages[0], recording_in_progress_dialog());
    }
}

TEST(Recorder, TeleprompterAndSourcesUpdate) {
    RecorderFixture f;
    ASSERT_TRUE(f.rt.block_on(handle_teleprompter_window_open_request(f.window.handle(f.rt))).ok());
    EXPECT_EQ(message_of(f.rt.block_on(handle_teleprompter_window_open_request(
                  window_actor::WindowActorHandle::closed()))),
              "channel closed");
    // `sources.update` reaches the store and starts exactly one refresh.
    auto handled = run_command_effect_handler(
        f.ctx,
        testing::command(R"({"kind":{"kind":"sources.update","sources":[],"removals":[]}})"));
    ASSERT_TRUE(handled.ok()) << handled.error().message();
    EXPECT_FALSE(*handled);
    f.settle();
    EXPECT_EQ(f.sent_tags(), std::vector<std::string>{"request.sources.refresh_auto_bindings"});
}

}  // namespace
}  // namespace velmora::command_actor
