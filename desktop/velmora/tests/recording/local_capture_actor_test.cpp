// The local capture actor over scripted services: reuse, replacement and expiry of sessions,
// the messages it relays, and crashes.

#include <gtest/gtest.h>

#include "support.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/store/command_tag.hpp"
#include "velmora/store/model/commands.hpp"

namespace velmora::local_capture_actor {
namespace {

using recording_test::eventually;
using recording_test::FakeCaptureService;

store::SourceSpec spec(std::string id) {
    return store::SourceSpec{std::move(id), std::nullopt};
}
store::SourceSpec camera(std::string id, double fps) {
    return store::SourceSpec{std::move(id),
                             store::SourceConfiguration::make_camera({640, 480, fps})};
}
store::SourceSpec screen(std::string id, std::optional<store::ScreenRegion> region) {
    return store::SourceSpec{std::move(id), store::SourceConfiguration::make_screen({region})};
}

app::LocalCaptureRecordingOptions options() {
    app::LocalCaptureRecordingOptions o;
    o.context = {"p", "s", "t"};
    return o;
}

struct Fixture {
    runtime::Runtime rt{{.worker_threads = 2}};
    recording_test::FakeServices services;
    runtime::Channel<store::GenericCommand> commands = runtime::channel<store::GenericCommand>(64);
    LocalCaptureActorHandle handle = start();
    runtime::BroadcastReceiver<LocalCaptureEvent> events = handle.subscribe();
    std::vector<std::string> command_tags;
    std::vector<store::GenericCommand> taken;

    LocalCaptureActorHandle start() {
        LocalCaptureActorContext context;
        context.spawn = services.spawner();
        context.commands = commands.sender;
        return create_local_capture_actor(rt.executor(), std::move(context));
    }
    ~Fixture() { rt.block_on(handle.shutdown()); }

    void run(runtime::Task<Status> request) { ASSERT_TRUE(rt.block_on(std::move(request)).ok()); }
    // Takes the commands sent so far.
    std::vector<std::string> tags() {
        while (auto c = commands.receiver.try_recv()) {
            command_tags.emplace_back(store::command_kind_tag(c->kind));
            taken.push_back(std::move(*c));
        }
        return command_tags;
    }
    std::vector<LocalCaptureEvent> drain_events() {
        std::vector<LocalCaptureEvent> out;
        while (auto e = events.try_recv()) {
            if (auto* v = std::get_if<LocalCaptureEvent>(&*e)) out.push_back(std::move(*v));
        }
        return out;
    }
    // Waits until the actor has relayed a present status (so it has stored it).
    void await_status() {
        bool seen = false;
        ASSERT_TRUE(eventually([&] {
            for (auto& e : drain_events()) {
                auto* s = std::get_if<StatusEvent>(&e);
                seen = seen || (s && s->status);
            }
            return seen;
        }));
    }
    std::size_t absent_status_events() {
        std::size_t n = 0;
        for (auto& e : drain_events()) {
            auto* s = std::get_if<StatusEvent>(&e);
            if (s && !s->status) ++n;
        }
        return n;
    }
};

std::vector<std::string> ids(const app::LocalCaptureArgs& args) {
    std::vector<std::string> out;
    for (const auto& s : args.sources) out.push_back(s.source);
    return out;
}

TEST(LocalCaptureActor, PreviewsReuseACompatibleSessionAndReplaceAnIncompatibleOne) {
    Fixture f;
    f.run(f.handle.start_preview({spec("a"), spec("b")}));
    ASSERT_TRUE(eventually([&] { return f.services.count() == 1; }));
    EXPECT_EQ(ids(f.services.at(0)->args), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(f.services.at(0)->args.queue_configuration,
              app::LocalCaptureQueueConfiguration::Balanced);
    // Sources already captured: the same service.
    f.run(f.handle.start_preview({spec("b")}));
    f.run(f.handle.prepare_sources({spec("a")}));
    // Another framerate is another source: the service is replaced with exactly the request.
    f.run(f.handle.start_preview({camera("a", 30)}));
    ASSERT_TRUE(eventually([&] { return f.services.count() == 2; }));
    EXPECT_TRUE(f.services.at(0)->ended());
    EXPECT_FALSE(f.services.at(1)->ended());
    ASSERT_EQ(f.services.at(1)->args.sources.size(), 1u);
    const auto& config = *f.services.at(1)->args.sources[0].configuration;
    ASSERT_TRUE(config.is_camera());
    EXPECT_EQ(config.as_camera().resolution, (std::pair<std::int32_t, std::int32_t>{640, 480}));
    EXPECT_EQ(config.as_camera().framerate, 30.0f);
    // Every new session clears the store's capture state first.
    ASSERT_TRUE(eventually([&] { return f.tags().size() == 2; }));
    EXPECT_EQ(f.tags(), (std::vector<std::string>{"capture.reset", "capture.reset"}));
    EXPECT_EQ(f.absent_status_events(), 1u);
}

TEST(LocalCaptureActor, SessionsWithNothingPreviewedExpireUnlessBusy) {
    Fixture f;
    // Prepared without previews: the session ends at once.
    f.run(f.handle.prepare_sources({spec("a")}));
    ASSERT_TRUE(eventually([&] { return f.services.count() == 1 && f.services.at(0)->ended(); }));
    // A region, or none, makes a different screen; previews carried over are those among the
    // new sources.
    const auto region = store::ScreenRegion{0, 0, 10, 10};
    f.run(f.handle.start_preview({screen("s", region), spec("m")}));
    f.run(f.handle.prepare_sources({screen("s", std::nullopt), spec("m")}));
    ASSERT_TRUE(eventually([&] { return f.services.count() == 3; }));
    EXPECT_TRUE(f.services.at(1)->ended());
    EXPECT_FALSE(f.services.at(2)->ended());  // `m` still previewed
    // Stopping the previews of an idle session ends it.
    f.run(f.handle.stop_preview());
    ASSERT_TRUE(eventually([&] { return f.services.at(2)->ended(); }));
    // Without a session: nothing to stop, and stop/pause/resume fail.
    f.run(f.handle.stop_preview());
    EXPECT_EQ(f.services.count(), 3u);
}

TEST(LocalCaptureActor, ARecordingStartedWithoutPreviewsKeepsItsServiceUntilItStops) {
    Fixture f;
    f.run(f.handle.start_recording({spec("b"), spec("a")}, options()));
    ASSERT_TRUE(eventually([&] { return f.services.count() == 1; }));
    auto service = f.services.at(0);
    ASSERT_TRUE(eventually([&] { return service->sent().size() == 1; }));
    EXPECT_EQ(service->sent()[0].rfind("StartRecording((", 0), 0u) << service->sent()[0];
    EXPECT_NE(service->sent()[0].find("[\"b\", \"a\"]"), std::string::npos) << service->sent()[0];
    // No status yet, nothing previewed: the take on its way keeps the session.
    f.run(f.handle.stop_preview());
    EXPECT_FALSE(service->ended());
    service->say_status(app::LocalCaptureStatus::make_recording({1.0}));
    f.await_status();
    // Busy: an incompatible request goes to the running session.
    f.run(f.handle.start_preview({spec("z")}));
    f.run(f.handle.pause_recording());
    f.run(f.handle.stop_recording());
    ASSERT_TRUE(eventually([&] { return service->sent().size() == 3; }));
    EXPECT_EQ(service->sent()[1], "PauseRecording");
    EXPECT_EQ(service->sent()[2], "StopRecording");
    EXPECT_EQ(f.services.count(), 1u);
    EXPECT_FALSE(service->ended());
    // Ready again and nothing previewed: the next request ends the session.
    service->say_status(app::LocalCaptureStatus::make_ready({}));
    f.await_status();
    f.run(f.handle.stop_preview());
    ASSERT_TRUE(eventually([&] { return service->ended(); }));
}

TEST(LocalCaptureActor, StartRecordingNeedsEverySourceOfTheSession) {
    Fixture f;
    f.run(f.handle.start_preview({spec("a")}));
    ASSERT_TRUE(eventually([&] { return f.services.count() == 1; }));
    f.services.at(0)->say_status(app::LocalCaptureStatus::make_recording({0.5}));
    f.await_status();
    // Busy: the session stays, and a source it lacks fails the start.
    f.run(f.handle.start_recording({spec("a"), spec("x")}, options()));
    f.run(f.handle.start_recording({spec("a")}, options()));
    ASSERT_TRUE(eventually([&] { return f.services.at(0)->sent().size() == 1; }));
    EXPECT_EQ(f.services.count(), 1u);
}

TEST(LocalCaptureActor, ServiceMessagesBecomeEventsAndCommands) {
    Fixture f;
    f.run(f.handle.start_preview({spec("a")}));
    ASSERT_TRUE(eventually([&] { return f.services.count() == 1; }));
    // The new session's reset is sent by a task of its own: let it land before the service
    // speaks, so that the order below is the actor's and not the scheduler's.
    ASSERT_TRUE(eventually([&] { return f.tags().size() == 1; }));
    auto service = f.services.at(0);
    using Message = app::LocalCaptureServiceMessage;
    service->say(Message::make_source_ready({"a"}));
    service->say(
        Message::make_error_packet({"a", app::LocalCaptureError::make_mac_sck_stream_error(-5)}));
    service->say(
        Message::make_error_packet({std::nullopt, app::LocalCaptureError::make_disconnected({})}));
    service->say(Message::make_media_updates({{"p", "s", "t"}, {{"a", "m", 0.25, std::nullopt}}}));
    service->say_status(app::LocalCaptureStatus::make_ready({}));
    ASSERT_TRUE(eventually([&] { return f.tags().size() == 4; }));
    EXPECT_EQ(f.tags(), (std::vector<std::string>{"capture.reset", "capture.ready_sources.add",
                                                  "capture.errors.add", "capture.errors.add"}));
    std::vector<std::string> errors;
    for (const auto& c : f.taken) {
        if (c.kind.is_capture_errors_add()) {
            const auto& e = c.kind.as_capture_errors_add().error;
            errors.push_back(store::debug_text(e.category) + " " + e.source_id.value_or("-"));
        }
    }
    EXPECT_EQ(errors, (std::vector<std::string>{"Other { message: \"MacSCKStreamError(-5)\" } a",
                                                "Disconnected -"}));
    std::vector<std::size_t> kinds;
    ASSERT_TRUE(eventually([&] {
        for (auto& e : f.drain_events()) kinds.push_back(e.index());
        return kinds.size() == 4;
    }));
    EXPECT_EQ(kinds, (std::vector<std::size_t>{4, 4, 3, 2}));
}

TEST(LocalCaptureActor, ACrashIsReportedOnceAndRestartBringsTheSessionBack) {
    Fixture f;
    f.run(f.handle.start_preview({spec("a"), spec("b")}));
    ASSERT_TRUE(eventually([&] { return f.services.count() == 1; }));
    f.services.at(0)->say_status(app::LocalCaptureStatus::make_recording({2.0}));
    f.await_status();
    // A busy session whose service still runs cannot be restarted.
    log::LogCapture logs;
    f.run(f.handle.request_capture_restart());
    ASSERT_TRUE(eventually([&] {
        return logs.contains(log::Level::Error,
                             "Failed to handle local capture preview actor request: Can't "
                             "terminate a busy session that is still going");
    }));
    f.services.at(0)->crash();
    ASSERT_TRUE(eventually([&] { return f.tags().size() == 2; }));
    EXPECT_EQ(f.tags().back(), "capture.errors.add");
    EXPECT_TRUE(f.taken.back().kind.as_capture_errors_add().error.category.is_service_crashed());
    EXPECT_FALSE(f.taken.back().kind.as_capture_errors_add().error.source_id);
    std::size_t crashes = 0;
    ASSERT_TRUE(eventually([&] {
        for (auto& e : f.drain_events()) crashes += std::holds_alternative<ServiceCrashed>(e);
        return crashes == 1;
    }));
    EXPECT_EQ(f.services.count(), 1u);
    f.run(f.handle.request_capture_restart());
    ASSERT_TRUE(eventually([&] { return f.services.count() == 2; }));
    EXPECT_EQ(ids(f.services.at(1)->args), (std::vector<std::string>{"a", "b"}));
    // Ending it on request reports no crash.
    f.run(f.handle.stop_preview());
    ASSERT_TRUE(eventually([&] { return f.services.at(1)->ended(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (auto& e : f.drain_events()) EXPECT_FALSE(std::holds_alternative<ServiceCrashed>(e));
}

TEST(LocalCaptureActor, RestartWithoutASessionFailsAndChangesNothing) {
    Fixture f;
    f.run(f.handle.request_capture_restart());
    f.run(f.handle.stop_recording());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(f.services.count(), 0u);
}

TEST(LocalCaptureForms, SpecsAndErrorsConvert) {
    auto request = source_spec_request(screen("s", store::ScreenRegion{1, 2, 3, 4}));
    EXPECT_EQ(app::debug_text(request),
              "LocalCaptureSourceSpecRequest { source: \"s\", configuration: Some(Screen { "
              "region: Some(ScreenCaptureRegion { x: 1, y: 2, width: 3, height: 4 }) }) }");
    EXPECT_FALSE(source_spec_request(spec("m")).configuration);
    struct Case {
        app::LocalCaptureError error;
        std::string category;
    };
    using E = app::LocalCaptureError;
    const Case cases[] = {
        {E::make_source_not_found({}), "SourceNotFound"},
        {E::make_disconnected({}), "Disconnected"},
        {E::make_initialization_source_timeout({}), "InitializationTimeout"},
        {E::make_ready_source_packet_timeout({}), "CaptureTimeout"},
        {E::make_mac_sck_timeout({}), "SCKTimeout"},
        {E::make_mac_av_session_interrupted(7),
         "Other { message: \"MacAVSessionInterrupted(7)\" }"},
        {E::make_other("boom"), "Other { message: \"Other(\\\"boom\\\")\" }"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(store::debug_text(capture_error_category(c.error)), c.category);
}

}  // namespace
}  // namespace velmora::local_capture_actor
