// The player actor with fake services on a test clock: sessions and their replacement, the
// medias handed over as they become ready, autoplay, the session checks and what the service's
// reports become.

#include "process/main/runtime/actors/player/player_actor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "actor_support.hpp"
#include "service/types.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/sample/testing.hpp"
#include "velmora/store/initial.hpp"

namespace velmora::player_actor {
namespace {

using namespace std::chrono_literals;
using app::PlayerMainMessage;
using app::PlayerServiceMessage;

// Each sent message as a line: "update <id> <location> <offset> <duration>", "play", "pause",
// "seek <t>".
using ServiceRecord =
    playback_test::ServiceRecord<store::PlayerArgs, std::string, PlayerServiceMessage>;

std::string number(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
}

class FakeService final
    : public playback_test::FakeService<PlayerService, ServiceRecord, PlayerMainMessage,
                                        PlayerServiceMessage> {
public:
    using playback_test::FakeService<PlayerService, ServiceRecord, PlayerMainMessage,
                                     PlayerServiceMessage>::FakeService;

private:
    void record(ServiceRecord& r, const PlayerMainMessage& message) override {
        if (message.is_media_update()) {
            const auto& m = message.as_media_update();
            r.sent.push_back("update " + m.id + " " + m.location + " " + number(m.start_offset) +
                             " " + number(m.duration));
        } else if (message.is_seek()) {
            r.sent.push_back("seek " + number(message.as_seek().time));
        } else {
            r.sent.push_back(message.is_play() ? "play" : "pause");
        }
    }
};

store::PlayerMedia media(std::string id, std::optional<double> offset = std::nullopt) {
    return store::PlayerMedia{std::move(id), store::PlayerMediaKind::Video, offset};
}

struct Fixture {
    runtime::TestClock clock;
    runtime::Runtime rt{{.worker_threads = 2}};
    std::shared_ptr<store::StoreManager> store = playback_test::inert_store();
    runtime::Channel<store::GenericCommand> commands = runtime::channel<store::GenericCommand>(64);
    std::mutex mutex;
    playback_test::ServiceList<ServiceRecord> services;
    std::vector<std::string> frames;
    std::optional<PlayerActorHandle> handle;

    Fixture() {
        {
            auto guard = store->clone_store_view().lock().blocking_write();
            store::Project project = store::new_default_project();
            project.id = "p";
            guard->root.projects.insert_or_assign("p", std::move(project));
            guard->root.settings.audio_output_device_override = "sink-2";
        }
        PlayerActorLinks links;
        links.store = store;
        links.commands = commands.sender;
        links.clock = &clock;
        links.spawn =
            [this](
                store::PlayerArgs args) -> runtime::Task<Result<std::unique_ptr<PlayerService>>> {
            if (!args.medias.empty() && args.medias[0].id == "broken")
                co_return Err("the service could not start");
            auto r = services.start(std::move(args));
            co_return std::unique_ptr<PlayerService>(std::make_unique<FakeService>(r));
        };
        links.open_packet = playback_test::open_test_packet;
        links.update_framebuffer = [this](std::string id,
                                          sample::VideoSamplePtr) -> runtime::Task<Status> {
            std::lock_guard lock(mutex);
            frames.push_back(id);
            co_return Status{};
        };
        handle.emplace(create_player_actor(rt.executor(), std::move(links)));
    }
    ~Fixture() {
        rt.block_on(handle->shutdown());
        handle.reset();
    }

    // Puts a media into project "p" (or replaces it).
    void set_media(const std::string& id, bool ready, bool located, bool timed) {
        auto guard = store->clone_store_view().lock().blocking_write();
        store::Media m;
        m.id = id;
        m.status =
            ready ? store::MediaStatus::make_ready({}) : store::MediaStatus::make_recording({});
        if (located) m.location = "/medias/" + id + ".mp4";
        if (timed) m.duration = 4.0;
        guard->root.projects.get("p")->medias.insert_or_assign(id, std::move(m));
    }

    void post(PlayerActorRequest r) {
        ASSERT_TRUE(
            rt.block_on(actors::queue_request(handle->request_sender(), std::move(r))).ok());
        settle();
    }
    void settle() { std::this_thread::sleep_for(150ms); }
    template <typename F>
    bool wait_for(F done) {
        return playback_test::wait_for(done);
    }
    // One 100 ms period of the medias ticker, once it waits.
    void tick() {
        ASSERT_TRUE(wait_for([&] { return clock.pending_timers() > 0; }));
        clock.advance(100ms);
        settle();
    }
    std::shared_ptr<ServiceRecord> service(std::size_t i) { return services.at(i); }
    std::size_t service_count() { return services.size(); }
    void report(std::size_t i, PlayerServiceMessage message) {
        ASSERT_EQ(service(i)->to_actor.try_send(std::move(message)), runtime::TrySend::Sent);
        settle();
    }
};

TEST(PlayerActor, MediasGoToTheServiceAsTheyBecomeReadyAndAutoplayPlaysOnce) {
    log::LogCapture logs;
    Fixture f;
    f.set_media("a", true, true, true);
    f.set_media("b", true, false, true);  // no location yet
    f.set_media("c", false, true, true);  // still recording
    f.post(Register{"p", "s", {media("a", 1.5), media("b"), media("c"), media("x")}, true});
    ASSERT_EQ(f.service_count(), 1u);
    auto s = f.service(0);
    EXPECT_EQ(s->args.medias.size(), 4u);
    EXPECT_EQ(s->args.audio_output_device_override, std::optional<std::string>("sink-2"));
    EXPECT_TRUE(s->sent_so_far().empty());

    f.tick();
    EXPECT_EQ(s->sent_so_far(), std::vector<std::string>{"update a /medias/a.mp4 1.5 4"});
    EXPECT_TRUE(logs.contains(log::Level::Warn, "Media x not found in project p"));

    // c becomes ready before b: it goes at once, without waiting for b.
    f.set_media("c", true, true, true);
    f.tick();
    f.set_media("b", true, true, true);
    f.set_media("x", true, true, true);
    f.tick();
    EXPECT_EQ(s->sent_so_far(),
              (std::vector<std::string>{"update a /medias/a.mp4 1.5 4",
                                        "update c /medias/c.mp4 0 4", "update b /medias/b.mp4 0 4",
                                        "update x /medias/x.mp4 0 4", "play"}));
    // Every media is sent: the ticker has ended, and nothing is sent again.
    EXPECT_TRUE(f.wait_for([&] { return f.clock.pending_timers() == 0; }));
    f.clock.advance(1s);
    f.settle();
    EXPECT_EQ(s->sent_so_far().size(), 5u);
}

TEST(PlayerActor, WithoutMediasTheTickerGoesOnAndAutoplayNeverPlays) {
    Fixture f;
    f.post(Register{"p", "s", {}, true});
    for (int i = 0; i < 3; ++i) f.tick();
    EXPECT_TRUE(f.service(0)->sent_so_far().empty());
    EXPECT_TRUE(f.wait_for([&] { return f.clock.pending_timers() > 0; }));

    // Without autoplay nothing plays either, once the medias are sent.
    f.set_media("a", true, true, true);
    f.post(Register{"p", "t", {media("a")}, false});
    f.tick();
    EXPECT_EQ(f.service(1)->sent_so_far(), std::vector<std::string>{"update a /medias/a.mp4 0 4"});
}

TEST(PlayerActor, SessionsAreReplacedOnlyByAnotherIdAndRequestsNameTheirSession) {
    log::LogCapture logs;
    Fixture f;
    f.post(Register{"p", "s1", {media("a")}, false});
    f.post(Register{"p", "s1", {media("b"), media("c")}, true});
    ASSERT_EQ(f.service_count(), 1u);

    // A start that fails keeps the registered session.
    f.post(Register{"p", "s2", {media("broken")}, false});
    EXPECT_EQ(f.service_count(), 1u);
    EXPECT_FALSE(f.service(0)->dropped);
    EXPECT_TRUE(logs.contains(
        log::Level::Error, "Failed to handle player actor request: the service could not start"));

    f.post(Register{"p", "s2", {media("a")}, false});
    ASSERT_EQ(f.service_count(), 2u);
    EXPECT_TRUE(f.service(0)->dropped);
    auto s = f.service(1);

    f.post(Play{"s1"});
    f.post(Pause{"s1"});
    f.post(Seek{"s1", 2.0});
    f.post(Unregister{"s1"});
    for (const char* line :
         {"Attempted to play session s1 from player actor, but session is different",
          "Attempted to pause session s1 from player actor, but session is different",
          "Attempted to seek session s1 from player actor, but session is different",
          "Attempted to unregister session s1 from player actor, but it is not registered"})
        EXPECT_TRUE(logs.contains(log::Level::Warn, line)) << line;
    EXPECT_TRUE(s->sent_so_far().empty());
    EXPECT_FALSE(s->dropped);

    // Seeks pass unchanged; a play after the end starts over.
    f.post(Seek{"s2", -3.0});
    f.post(Play{"s2"});
    f.report(1, PlayerServiceMessage::make_update_player({store::PlayerStatus::End, 4.0, 4.0}));
    f.post(Play{"s2"});
    f.post(Pause{"s2"});
    EXPECT_EQ(s->sent_so_far(),
              (std::vector<std::string>{"seek -3", "play", "seek 0", "play", "pause"}));

    f.post(Unregister{"s2"});
    EXPECT_TRUE(s->dropped);
    // Without a session nothing is sent and nothing is logged.
    const auto before = logs.lines().size();
    f.post(Play{"s2"});
    f.post(Unregister{"s2"});
    EXPECT_EQ(logs.lines().size(), before);
}

TEST(PlayerActor, ReportsBecomeCommandsAndFramesGoToTheirMediaViews) {
    log::LogCapture logs;
    Fixture f;
    f.post(Register{"p", "s", {media("a")}, false});
    f.report(0,
             PlayerServiceMessage::make_update_player({store::PlayerStatus::Playing, 1.25, 4.0}));
    f.report(0,
             PlayerServiceMessage::make_update_player({store::PlayerStatus::Playing, 1.25, 4.0}));
    std::vector<store::GenericCommand> commands;
    while (auto c = f.commands.receiver.try_recv()) commands.push_back(std::move(*c));
    ASSERT_EQ(commands.size(), 2u);  // every report, even an unchanged one
    EXPECT_EQ(
        service::to_json_text(commands[0]),
        R"({"interaction":null,"kind":{"duration":4.0,"kind":"player.update","status":{"kind":"Playing"},"time":1.25},"scope":{"kind":"Project","project_id":"p"},"source_window":null,"transaction":null})");

    sample::VideoSamplePacket packet;
    packet.width = 4;
    packet.height = 2;
    packet.time = {7, 30};
    packet.data = sample::VideoSamplePacketData::make_owned({});
    // Shown under its own media id, even one the session does not list.
    f.report(0, PlayerServiceMessage::make_video_packet({"elsewhere", packet}));
    packet.width = 0;
    f.report(0, PlayerServiceMessage::make_video_packet({"a", packet}));
    {
        std::lock_guard lock(f.mutex);
        EXPECT_EQ(f.frames, std::vector<std::string>{"elsewhere"});
    }
    EXPECT_TRUE(logs.contains(
        log::Level::Warn, "Failed to deserialize video packet from player actor: no such buffer"));

    // A service that dies leaves its session registered; sends to it fail from then on.
    f.service(0)->to_actor.reset();
    EXPECT_TRUE(f.wait_for(
        [&] { return logs.contains(log::Level::Debug, "Player service handle closed"); }));
    EXPECT_FALSE(f.service(0)->dropped);
}

TEST(PlayerActor, RegistrationsNeverWait) {
    auto queue = runtime::channel<PlayerActorRequest>(1);
    PlayerActorHandle handle(queue.sender);
    EXPECT_TRUE(register_player_session(handle, "p", "s", {}, std::nullopt).ok());
    const struct {
        Status status;
        const char* message;
    } cases[] = {
        {register_player_session(handle, "p", "s", {}, true),
         "Failed to register player actor, channel is full"},
        {unregister_player_session(handle, "s"),
         "Failed to unregister player actor, channel is full"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.status.ok());
        EXPECT_EQ(c.status.error().message(), c.message);
    }
    queue.receiver.reset();
    Status closed = register_player_session(handle, "p", "s", {}, true);
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error().message(), "Failed to register player actor, channel is closed");
    closed = unregister_player_session(handle, "s");
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error().message(), "Failed to unregister player actor, channel is closed");
}

TEST(PlayerActor, ShutdownEndsTheSession) {
    Fixture f;
    f.post(Register{"p", "s", {media("a")}, false});
    f.rt.block_on(f.handle->shutdown());
    EXPECT_TRUE(f.handle->signal().is_stopped());
    EXPECT_TRUE(f.service(0)->dropped);
}

}  // namespace
}  // namespace velmora::player_actor
