// The recording actor with a command sink over a real store, stand-in local capture, sound and
// recovery channels, and a test clock for the countdown.

#include <gtest/gtest.h>

#include "command_sink.hpp"
#include "process/main/runtime/actors/recording/recording_actor.hpp"
#include "reporting/reporting.hpp"
#include "support.hpp"
#include "velmora/store/command_tag.hpp"
#include "velmora/store/initial.hpp"

namespace velmora::recording_actor {
namespace {

using recording_test::eventually;
namespace lc = local_capture_actor;

struct Fixture {
    runtime::TestClock clock;
    runtime::Runtime rt{{.worker_threads = 2}};
    project_actor::testing::CommandSink sink{rt.executor()};
    std::shared_ptr<store::StoreManager> store{&sink.manager(), [](store::StoreManager*) {}};
    runtime::Channel<lc::LocalCaptureActorRequest> capture =
        runtime::channel<lc::LocalCaptureActorRequest>(32);
    runtime::Broadcast<lc::LocalCaptureEvent> events =
        runtime::broadcast<lc::LocalCaptureEvent>(10);
    runtime::Channel<sound_effect_actor::SoundEffectActorRequest> sounds =
        runtime::channel<sound_effect_actor::SoundEffectActorRequest>(32);
    runtime::Channel<recovery_actor::RecoveryActorRequest> recoveries =
        runtime::channel<recovery_actor::RecoveryActorRequest>(32);
    std::mutex mutex;
    std::vector<std::string> analytics;
    std::vector<std::string> dialogs;
    dialog_actor::MessageDialogAnswer answer = dialog_actor::MessageDialogAnswer::No;
    reporting::AnalyticsSink previous_sink;
    RecordingActorHandle handle = start();

    RecordingActorHandle start() {
        previous_sink = reporting::set_analytics_sink(
            [this](const std::string& event, const reporting::EventProperties& properties) {
                std::lock_guard lock(mutex);
                std::string line = event;
                for (const auto& [k, v] : properties) line += " " + k + "=" + v;
                analytics.push_back(line);
            });
        RecordingActorContext context;
        context.local_capture = lc::LocalCaptureActorHandle(capture.sender, events.sender,
                                                            main_runtime::ShutdownSignal{});
        context.commands = sink.sender();
        context.store = store;
        context.show_message_dialog = [this](app::MessageDialogParams params)
            -> runtime::Task<Result<dialog_actor::MessageDialogAnswer>> {
            std::lock_guard lock(mutex);
            dialogs.push_back(params.description);
            co_return answer;
        };
        context.recovery = recovery_actor::RecoveryActorHandle(recoveries.sender);
        context.sound_effect = sound_effect_actor::SoundEffectActorHandle(sounds.sender);
        context.clock = &clock;
        return create_recording_actor(rt.executor(), std::move(context));
    }
    ~Fixture() { reporting::set_analytics_sink(previous_sink); }

    void run(runtime::Task<Status> request) { ASSERT_TRUE(rt.block_on(std::move(request)).ok()); }
    void write(const std::function<void(store::Root&)>& change) {
        auto view = store->clone_store_view();
        auto guard = view.lock().blocking_write();
        change(guard->root);
    }
    void set_status(store::RecorderStatus status) {
        write([&](store::Root& root) { root.recorder.status = std::move(status); });
    }
    // The commands the sink took, as "tag" or "tag value".
    std::vector<std::string> commands() {
        std::vector<std::string> out;
        for (const auto& c : sink.commands()) {
            std::string line(store::command_kind_tag(c.kind));
            if (c.kind.is_recorder_countdown_update()) {
                auto n = c.kind.as_recorder_countdown_update().countdown;
                line += n ? " " + std::to_string(*n) : " none";
            }
            out.push_back(line);
        }
        return out;
    }
    std::size_t plays() {
        std::size_t n = 0;
        while (auto r = sounds.receiver.try_recv())
            n += std::holds_alternative<sound_effect_actor::PlayCountdown>(*r);
        return n;
    }
    // Lets the countdown reach its next sleep, then ends that sleep.
    void tick(runtime::Duration d = std::chrono::seconds(1)) {
        ASSERT_TRUE(eventually([&] { return clock.pending_timers() > 0; }));
        clock.advance(d);
    }
    std::vector<std::string> seen_analytics() {
        std::lock_guard lock(mutex);
        return analytics;
    }
};

TEST(RecordingCountdown, TicksThreeTimesWithTheSoundThenAsksToStart) {
    Fixture f;
    f.set_status(store::RecorderStatus::make_ready({}));
    f.run(f.handle.start_recording_countdown());
    for (int i = 0; i < 3; ++i) f.tick();
    ASSERT_TRUE(eventually([&] { return f.commands().size() == 5; }));
    EXPECT_EQ(f.commands(), (std::vector<std::string>{
                                "recorder.countdown.update 3", "recorder.countdown.update 2",
                                "recorder.countdown.update 1", "recorder.countdown.update none",
                                "request.recorder.start_recording"}));
    EXPECT_EQ(f.plays(), 3u);
}

TEST(RecordingCountdown, WaitsForReadinessUpToThreeSeconds) {
    Fixture f;
    f.run(f.handle.start_recording_countdown());
    // Ready after 1.2 s: the first tick comes at the next poll.
    for (int i = 0; i < 12; ++i) f.tick(std::chrono::milliseconds(100));
    f.set_status(store::RecorderStatus::make_ready({}));
    f.tick(std::chrono::milliseconds(100));
    ASSERT_TRUE(eventually([&] { return f.commands().size() == 1; }));
    // A second countdown while one runs changes nothing.
    f.run(f.handle.start_recording_countdown());
    for (int i = 0; i < 3; ++i) f.tick();
    ASSERT_TRUE(eventually([&] { return f.commands().size() == 5; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(f.plays(), 3u);

    // Never ready: after 3 s nothing is sent, and the permit is free again.
    Fixture g;
    g.run(g.handle.start_recording_countdown());
    for (int i = 0; i < 30; ++i) g.tick(std::chrono::milliseconds(100));
    ASSERT_TRUE(eventually([&] { return g.clock.pending_timers() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(g.commands().empty());
    g.set_status(store::RecorderStatus::make_ready({}));
    g.run(g.handle.start_recording_countdown());
    ASSERT_TRUE(eventually([&] { return g.commands().size() == 1; }));
}

TEST(RecordingCountdown, SkipStartsAtOnceAndCancelStartsNothing) {
    Fixture f;
    // Nothing to skip or cancel: nothing is sent.
    f.run(f.handle.skip_recording_countdown());
    f.run(f.handle.cancel_recording_countdown());
    f.set_status(store::RecorderStatus::make_ready({}));
    f.run(f.handle.start_recording_countdown());
    ASSERT_TRUE(eventually([&] { return f.commands().size() == 1; }));
    f.run(f.handle.skip_recording_countdown());
    ASSERT_TRUE(eventually([&] { return f.commands().size() == 3; }));
    f.tick();
    ASSERT_TRUE(eventually([&] { return f.commands().size() == 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(f.commands(),
              (std::vector<std::string>{
                  "recorder.countdown.update 3", "recorder.countdown.update none",
                  "request.recorder.start_recording", "recorder.countdown.update none"}));

    Fixture g;
    g.set_status(store::RecorderStatus::make_ready({}));
    g.run(g.handle.start_recording_countdown());
    ASSERT_TRUE(eventually([&] { return g.commands().size() == 1; }));
    g.run(g.handle.cancel_recording_countdown());
    // The actor has taken the cancel once it has cleared the countdown.
    ASSERT_TRUE(eventually([&] { return g.commands().size() == 2; }));
    g.tick();
    ASSERT_TRUE(eventually([&] { return g.commands().size() == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(g.commands(), (std::vector<std::string>{"recorder.countdown.update 3",
                                                      "recorder.countdown.update none",
                                                      "recorder.countdown.update none"}));
}

TEST(RecordingRequests, AreForwardedToLocalCaptureWithTheirAnalytics) {
    Fixture f;
    StartRecordingRequest request;
    request.sources = {store::SourceSpec{"screen-1", std::nullopt}};
    request.project_id = "p";
    request.scene_id = "s";
    request.take_id = "t";
    request.destination_ids = {{"screen-1", "m1"}};
    request.destination_paths = {{"m1", "/tmp/x/m1.mp4"}};
    request.destination_cursor_tracking_paths = {{"m1", "/tmp/x/m1.cursor"}};
    f.run(f.handle.start_recording(request));
    f.run(f.handle.request_recording_pause());
    f.run(f.handle.request_recording_resume());
    f.run(f.handle.request_recording_stop());
    f.run(f.handle.prepare_sources({store::SourceSpec{"mic", std::nullopt}}));
    std::vector<std::string> names;
    ASSERT_TRUE(eventually([&] {
        while (auto r = f.capture.receiver.try_recv()) {
            names.emplace_back(lc::request_name(*r));
            if (auto* start = std::get_if<lc::StartRecording>(&*r)) {
                EXPECT_EQ(app::debug_text(start->options),
                          "LocalCaptureRecordingOptions { context: LocalCaptureRecordingContext { "
                          "project_id: \"p\", scene_id: \"s\", take_id: \"t\" }, destination_ids: "
                          "{\"screen-1\": \"m1\"}, destination_paths: {\"m1\": \"/tmp/x/m1.mp4\"}, "
                          "destination_cursor_tracking_paths: {\"m1\": \"/tmp/x/m1.cursor\"}, "
                          "preferred_video_encoder: HardwareLegacy }");
            }
        }
        return names.size() == 5;
    }));
    EXPECT_EQ(names,
              (std::vector<std::string>{"StartRecording", "PauseRecording", "ResumeRecording",
                                        "StopRecording", "PrepareSources"}));
    EXPECT_EQ(f.seen_analytics(),
              (std::vector<std::string>{"recording.started", "recording.paused",
                                        "recording.resumed", "recording.stopped"}));
}

TEST(RecordingEvents, StatusAndFinishedMediaBecomeCommands) {
    Fixture f;
    auto send = [&](lc::LocalCaptureEvent e) {
        ASSERT_TRUE(f.events.sender.send(std::move(e)).ok());
    };
    send(lc::StatusEvent{app::LocalCaptureStatus::make_paused({2.5})});
    send(lc::StatusEvent{std::nullopt});
    ASSERT_TRUE(eventually([&] { return f.commands().size() == 2; }));
    std::vector<std::string> statuses;
    for (const auto& c : f.sink.commands())
        statuses.push_back(store::debug_text(c.kind.as_recorder_status_update().status));
    EXPECT_EQ(statuses, (std::vector<std::string>{"Paused { time: 2.5 }", "Initializing"}));

    // Offsets apply only with the setting on; an update with neither value sends nothing.
    lc::MediasFinalized finalized{{"p", "s", "t"},
                                  {{"a", "m1", 0.5, 3.0}, {"b", "m2", std::nullopt, std::nullopt}}};
    f.write([](store::Root& root) { root.settings.use_source_timestamps_synchronization = false; });
    send(finalized);
    ASSERT_TRUE(eventually([&] { return f.commands().size() == 4; }));
    f.write([](store::Root& root) { root.settings.use_source_timestamps_synchronization = true; });
    send(finalized);
    ASSERT_TRUE(eventually([&] { return f.commands().size() == 7; }));
    auto all = f.sink.commands();
    std::vector<std::string> tail;
    for (std::size_t i = 2; i < all.size(); ++i) {
        std::string line(store::command_kind_tag(all[i].kind));
        if (all[i].scope) line += " " + store::debug_text(*all[i].scope);
        tail.push_back(line);
    }
    const std::string media = " Media(MediaScope { media_id: \"m1\", project_id: \"p\" })";
    EXPECT_EQ(
        tail,
        (std::vector<std::string>{
            "media.status.update" + media, "media.duration.update" + media,
            "clip.start_offset.update_all_for_media Project(ProjectScope { project_id: \"p\" })",
            "media.status.update" + media, "media.duration.update" + media}));
}

TEST(RecordingEvents, OneErrorPromptPerRecordingAndYesStops) {
    Fixture f;
    f.answer = dialog_actor::MessageDialogAnswer::Yes;
    f.write([](store::Root& root) {
        store::Source source;
        source.id = "cam";
        source.name = "Front camera";
        root.app.sources.insert_or_assign("cam", source);
    });
    auto error = [](std::optional<std::string> source) {
        return lc::LocalCaptureEvent(
            lc::ErrorEvent{std::move(source), std::make_shared<const app::LocalCaptureError>(
                                                  app::LocalCaptureError::make_disconnected({}))});
    };
    // Not recording: ignored.
    f.set_status(store::RecorderStatus::make_paused({1.0}));
    ASSERT_TRUE(f.events.sender.send(error("cam")).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    f.set_status(store::RecorderStatus::make_recording({1.0}));
    ASSERT_TRUE(f.events.sender.send(error("cam")).ok());
    ASSERT_TRUE(f.events.sender.send(error(std::nullopt)).ok());
    ASSERT_TRUE(eventually([&] { return f.commands().size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(f.commands(), (std::vector<std::string>{"request.recorder.stop_recording"}));
    const auto stop = f.sink.commands()[0].kind.as_request_recorder_stop_recording();
    EXPECT_EQ(stop.close_recorder, true);
    EXPECT_EQ(stop.show_preview, true);
    {
        std::lock_guard lock(f.mutex);
        ASSERT_EQ(f.dialogs.size(), 1u);
        EXPECT_EQ(f.dialogs[0], recording_error_dialog("Front camera").description);
    }
    EXPECT_EQ(f.seen_analytics(),
              (std::vector<std::string>{"recording.local_capture.error error=Disconnected"}));
    // A new recording re-arms the prompt; an unknown source gets the generic text.
    f.run(f.handle.start_recording({}));
    ASSERT_TRUE(eventually([&] { return f.seen_analytics().size() == 2; }));
    ASSERT_TRUE(f.events.sender.send(error("gone")).ok());
    ASSERT_TRUE(eventually([&] { return f.commands().size() == 2; }));
    std::lock_guard lock(f.mutex);
    ASSERT_EQ(f.dialogs.size(), 2u);
    EXPECT_EQ(f.dialogs[1], recording_error_dialog(std::nullopt).description);
}

TEST(RecordingEvents, ACrashWhileRecordingStopsAndRecoversTheTake) {
    Fixture f;
    f.write([](store::Root& root) {
        store::Project project = store::new_default_project();
        project.id = "p";
        store::Scene scene;
        scene.id = "s";
        store::Take take;
        take.id = "t";
        for (auto [clip, media] : {std::pair{"c1", "m1"}, {"c2", "m2"}, {"c3", "m1"}}) {
            store::Clip c;
            c.id = clip;
            c.media = media;
            take.clips.insert_or_assign(clip, c);
        }
        scene.takes.insert_or_assign("t", take);
        project.scenes.insert_or_assign("s", scene);
        root.projects.insert_or_assign("p", project);
        root.recorder.active_target = store::RecorderTarget{"p", "s", {}};
        root.recorder.active_take = "t";
        root.recorder.status = store::RecorderStatus::make_ready({});
    });
    // Not recording: ignored.
    ASSERT_TRUE(f.events.sender.send(lc::ServiceCrashed{}).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    f.set_status(store::RecorderStatus::make_recording({4.0}));
    ASSERT_TRUE(f.events.sender.send(lc::ServiceCrashed{}).ok());
    std::vector<std::string> recovered;
    ASSERT_TRUE(eventually([&] {
        while (auto r = f.recoveries.receiver.try_recv()) {
            const auto& m = std::get<recovery_actor::RecoverMedia>(*r);
            recovered.push_back(m.project_id + "/" + m.media_id);
        }
        return recovered.size() == 3 && f.commands().size() == 1;
    }));
    EXPECT_EQ(recovered, (std::vector<std::string>{"p/m1", "p/m2", "p/m1"}));
    EXPECT_EQ(f.commands(), (std::vector<std::string>{"request.recorder.stop_recording"}));
    EXPECT_EQ(f.seen_analytics(), (std::vector<std::string>{"recording.local_capture.crashed"}));
}

}  // namespace
}  // namespace velmora::recording_actor
