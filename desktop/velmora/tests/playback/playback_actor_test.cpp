// The playback actor with fake services: what it sends them, what it makes of their reports,
// and how it restarts one that crashes.

#include "process/main/runtime/actors/playback/playback_actor.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "actor_support.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/sample/testing.hpp"
#include "velmora/store/initial.hpp"

namespace velmora::playback_actor {
namespace {

using namespace std::chrono_literals;
using app::PlaybackMainMessage;
using app::PlaybackServiceMessage;

struct ServiceRecord : playback_test::ServiceRecord<store::PlaybackArgs, PlaybackMainMessage::Kind,
                                                    PlaybackServiceMessage> {
    std::vector<double> seeks;
    bool crashed = false;
};

class FakeService final
    : public playback_test::FakeService<PlaybackService, ServiceRecord, PlaybackMainMessage,
                                        PlaybackServiceMessage> {
public:
    using playback_test::FakeService<PlaybackService, ServiceRecord, PlaybackMainMessage,
                                     PlaybackServiceMessage>::FakeService;
    std::function<runtime::Task<bool>()> crash_check() override {
        auto r = r_;
        return [r]() -> runtime::Task<bool> {
            std::lock_guard lock(r->mutex);
            co_return r->crashed;
        };
    }

private:
    void record(ServiceRecord& r, const PlaybackMainMessage& message) override {
        r.sent.push_back(message.kind());
        if (message.is_seek()) r.seeks.push_back(message.as_seek().time);
    }
};

struct Fixture {
    runtime::Runtime rt{{.worker_threads = 2}};
    std::shared_ptr<store::StoreManager> store = playback_test::inert_store();
    runtime::Channel<store::GenericCommand> commands;
    std::mutex mutex;
    playback_test::ServiceList<ServiceRecord> services;
    std::vector<std::pair<std::string, sample::Time>> frames;
    std::optional<PlaybackActorHandle> handle;

    explicit Fixture(std::size_t command_capacity = 64)
        : commands(runtime::channel<store::GenericCommand>(command_capacity)) {
        for (const char* id : {"p", "q"}) {
            auto guard = store->clone_store_view().lock().blocking_write();
            store::Project project = store::new_default_project();
            project.id = id;
            project.render_target.width = 1280;
            project.render_target.height = 720;
            guard->root.projects.insert_or_assign(id, std::move(project));
        }
        PlaybackActorLinks links;
        links.store = store;
        links.commands = commands.sender;
        links.spawn = [this](store::PlaybackArgs args)
            -> runtime::Task<Result<std::unique_ptr<PlaybackService>>> {
            auto r = services.start(std::move(args));
            co_return std::unique_ptr<PlaybackService>(std::make_unique<FakeService>(r));
        };
        links.open_packet = playback_test::open_test_packet;
        links.update_framebuffer = [this](std::string id,
                                          sample::VideoSamplePtr frame) -> runtime::Task<Status> {
            std::lock_guard lock(mutex);
            frames.emplace_back(id, frame->time());
            co_return Status{};
        };
        handle.emplace(create_playback_actor(rt.executor(), std::move(links)));
    }
    ~Fixture() { handle.reset(); }

    void post(PlaybackActorRequest r) {
        ASSERT_TRUE(
            rt.block_on(actors::queue_request(handle->request_sender(), std::move(r))).ok());
        settle();
    }
    void settle() { std::this_thread::sleep_for(200ms); }
    template <typename F>
    bool wait_for(F done) {
        return playback_test::wait_for(done);
    }
    std::shared_ptr<ServiceRecord> service(std::size_t i) { return services.at(i); }
    std::size_t service_count() { return services.size(); }
    void report(std::size_t i, store::PlaybackStatus status, double time) {
        ASSERT_TRUE(service(i)->to_actor.try_send(PlaybackServiceMessage::make_update_playback(
                        {status, time, 10.0, std::nullopt})) == runtime::TrySend::Sent);
        settle();
    }
};

using K = PlaybackMainMessage::Kind;

TEST(PlaybackActor, RegistersOnceFeedsTheSnapshotAndRelaysRequests) {
    log::LogCapture logs;
    Fixture f;
    f.post(RegisterProject{"p"});
    f.post(RegisterProject{"p"});
    ASSERT_EQ(f.service_count(), 1u);
    auto s = f.service(0);
    EXPECT_EQ(s->args.project_id, "p");
    EXPECT_EQ(s->args.resolution, (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
    f.post(Play{});
    f.post(Pause{});
    f.post(SetParameter{"skip_transitions", "true"});
    f.post(Seek{2.5});
    EXPECT_EQ(s->sent_so_far(),
              (std::vector<K>{K::StoreSnapshot, K::Play, K::Pause, K::SetParameter, K::Seek}));

    // Play after the end starts over.
    f.report(0, store::PlaybackStatus::End, 10.0);
    f.post(Play{});
    auto kinds = s->sent_so_far();
    EXPECT_EQ(std::vector<K>(kinds.end() - 2, kinds.end()), (std::vector<K>{K::Seek, K::Play}));
    EXPECT_EQ(s->seeks.back(), 0.0);

    // Another project replaces the service; unregistering another project changes nothing.
    f.post(RegisterProject{"q"});
    ASSERT_EQ(f.service_count(), 2u);
    EXPECT_TRUE(f.service(0)->dropped);
    f.post(UnregisterProject{"p"});
    EXPECT_TRUE(logs.contains(
        log::Level::Warn,
        "Attempted to unregister project p from playback actor, but it is not registered"));
    EXPECT_FALSE(f.service(1)->dropped);
    f.post(UnregisterProject{"q"});
    EXPECT_TRUE(f.service(1)->dropped);
    f.post(RegisterProject{"missing"});
    EXPECT_TRUE(logs.contains(
        log::Level::Error, "Failed to handle playback actor request: Project missing not found"));
}

TEST(PlaybackActor, ReportsBecomeCommandsAndFramesGoToThePlaybackViews) {
    log::LogCapture logs;
    Fixture f;
    f.post(RegisterProject{"p"});
    f.report(0, store::PlaybackStatus::Playing, 3.2);
    auto command = f.commands.receiver.try_recv();
    ASSERT_TRUE(command);
    ASSERT_TRUE(command->kind.is_playback_update());
    EXPECT_EQ(command->kind.as_playback_update().time, 3.2);
    EXPECT_EQ(command->scope->as_project().project_id, "p");

    sample::VideoSamplePacket packet;
    packet.width = 4;
    packet.height = 2;
    packet.time = {7, 30};
    packet.data = sample::VideoSamplePacketData::make_owned({});
    ASSERT_EQ(f.service(0)->to_actor.try_send(PlaybackServiceMessage::make_video_packet({packet})),
              runtime::TrySend::Sent);
    packet.width = 0;
    ASSERT_EQ(f.service(0)->to_actor.try_send(PlaybackServiceMessage::make_video_packet({packet})),
              runtime::TrySend::Sent);
    f.settle();
    std::lock_guard lock(f.mutex);
    ASSERT_EQ(f.frames.size(), 1u);
    EXPECT_EQ(f.frames[0].first, "playback");
    EXPECT_EQ(f.frames[0].second.value, 7);
    EXPECT_TRUE(
        logs.contains(log::Level::Warn,
                      "Failed to deserialize video packet from playback actor: no such buffer"));
}

TEST(PlaybackActor, ACrashedServiceIsRestartedWhereItWasButARequestedExitIsNot) {
    Fixture f;
    f.post(RegisterProject{"p"});
    f.report(0, store::PlaybackStatus::Playing, 4.5);
    {
        auto s = f.service(0);
        std::lock_guard lock(s->mutex);
        s->crashed = true;
        s->to_actor.reset();
    }
    ASSERT_TRUE(f.wait_for(
        [&] { return f.service_count() == 2 && f.service(1)->sent_so_far().size() == 2; }));
    auto kinds = f.service(1)->sent_so_far();
    EXPECT_EQ(kinds, (std::vector<K>{K::StoreSnapshot, K::Seek}));
    EXPECT_EQ(f.service(1)->seeks, std::vector<double>{4.5});

    // A service that ends because it was asked to is not restarted.
    f.post(UnregisterProject{"p"});
    f.service(1)->to_actor.reset();
    f.settle();
    EXPECT_EQ(f.service_count(), 2u);
}

TEST(PlaybackActor, AServiceThatKeepsCrashingIsGivenUp) {
    log::LogCapture logs;
    Fixture f;
    f.post(RegisterProject{"p"});
    for (std::size_t i = 0; i < 7 && f.service(i); ++i) {
        auto s = f.service(i);
        {
            std::lock_guard lock(s->mutex);
            s->crashed = true;
            s->to_actor.reset();
        }
        // Restarts are a second apart.
        const std::size_t next = i + 1;
        if (next <= 5) ASSERT_TRUE(f.wait_for([&] { return f.service_count() > next; }));
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(f.wait_for([&] {
        return logs.contains(log::Level::Error, "Playback service keeps crashing, not restarting");
    }));
    EXPECT_EQ(f.service_count(), 6u);  // the first and five restarts
}

TEST(PlaybackActor, AReportTheCommandActorHasNoRoomForIsDropped) {
    log::LogCapture logs;
    Fixture f(1);
    // Without a registered project a report queues nothing.
    f.post(RegisterProject{"p"});
    f.post(UnregisterProject{"p"});
    ASSERT_EQ(f.service(0)->to_actor.try_send(PlaybackServiceMessage::make_update_playback(
                  {store::PlaybackStatus::Playing, 1.0, 10.0, std::nullopt})),
              runtime::TrySend::Sent);
    f.settle();
    EXPECT_FALSE(f.commands.receiver.try_recv());

    f.post(RegisterProject{"p"});
    f.report(1, store::PlaybackStatus::Playing, 1.0);
    f.report(1, store::PlaybackStatus::Playing, 2.0);
    EXPECT_TRUE(logs.contains(
        log::Level::Error,
        "Failed to send playback update command to command actor: no available capacity"));
    // The actor goes on: the next request still reaches the service.
    f.post(Pause{});
    EXPECT_EQ(f.service(1)->sent_so_far().back(), K::Pause);
    auto command = f.commands.receiver.try_recv();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->kind.as_playback_update().time, 1.0);
    EXPECT_FALSE(command->kind.as_playback_update().video_metadata);
}

TEST(PlaybackActor, TheUpdateCommandCarriesTheLayerBoxes) {
    render::VideoMetadata boxes;
    boxes.layers.push_back({"cam", 0.5f, 0.25f, 0.125f, 1.0f, 0.0f, true, false});
    auto command = playback_update_command("p", {store::PlaybackStatus::Paused, 1.0, 2.0,
                                                 model::Shared<render::VideoMetadata>(boxes)});
    const auto& update = command.kind.as_playback_update();
    ASSERT_TRUE(update.video_metadata);
    ASSERT_EQ(update.video_metadata->layers.size(), 1u);
    EXPECT_EQ(update.video_metadata->layers[0].id, "cam");
    EXPECT_EQ(update.video_metadata->layers[0].width_ratio, 0.125);
    EXPECT_TRUE(update.video_metadata->layers[0].hide_on_cursor_overlap);
}

}  // namespace
}  // namespace velmora::playback_actor
