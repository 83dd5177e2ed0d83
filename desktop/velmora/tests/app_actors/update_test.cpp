// The update actor against a loopback web site, with notifications applied by the command sink
// and a recording desktop behind the launcher.

#include <gtest/gtest.h>

#include "command_sink.hpp"
#include "process/main/runtime/actors/actor.hpp"
#include "process/main/runtime/actors/update/update_actor.hpp"
#include "velmora/http/loopback_server.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::update_actor {
namespace {

using project_actor::testing::CommandSink;

class RecordingDesktop final : public launcher_actor::Desktop {
public:
    Status open_uri(const std::string& uri) override {
        std::lock_guard lock(mutex);
        opened.push_back(uri);
        return {};
    }
    Status show_item(const std::string&) override { return {}; }
    std::mutex mutex;
    std::vector<std::string> opened;
};

// Enough of semantic versions for these cases: numbers, then a pre-release below its release.
Result<bool> newer(std::string_view current, std::string_view remote) {
    auto parse = [](std::string_view v) -> Result<std::tuple<int, int, int, int>> {
        int a = 0, b = 0, c = 0;
        char rest[32] = {0};
        std::string text(v);
        int n = std::sscanf(text.c_str(), "%d.%d.%d%31s", &a, &b, &c, rest);
        if (n < 3) return Err("unexpected end of input while parsing major version number");
        return std::tuple{a, b, c, rest[0] == '-' ? 0 : 1};
    };
    auto ours = parse(current);
    if (!ours.ok()) return Err(ours.error());
    auto theirs = parse(remote);
    if (!theirs.ok()) return Err(theirs.error());
    return *theirs > *ours;
}

class UpdateActor : public ::testing::Test {
protected:
    UpdateActorHandle start() {
        UpdateActorContext context{notification_actor::NotificationActor(sink.sender()),
                                   launcher_actor::create_launcher_actor(rt.executor(), desktop),
                                   newer, server.base_url()};
        return UpdateActorHandle(main_runtime::start_actor<UpdateActorRequest>(
            rt.executor(), kUpdateRequestCapacity,
            [context](runtime::Receiver<UpdateActorRequest> requests,
                      runtime::Sender<UpdateActorRequest> own) {
                return run_update_actor(std::move(requests), std::move(own), context);
            }));
    }
    void release(const std::string& body) {
        server.set("GET", "/current-release", http::testing::Reply{200, {}, body, std::nullopt, 0});
    }
    std::string versions(const std::string& stable) {
        return R"({"alpha":"0.15.0-alpha.1","beta":"0.15.0-beta.1","stable":")" + stable + R"("})";
    }
    // Waits until `n` requests have been handled (each logs one line at least).
    void settle(std::size_t requests) {
        for (int i = 0; i < 500 && server.requests().size() < requests; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::vector<store::Notification> notifications() {
        auto snapshot = rt.block_on(store::read_store_snapshot(sink.manager().clone_store_view()));
        std::vector<store::Notification> out;
        for (const auto& [id, n] : snapshot.root.app.notifications) out.push_back(n);
        return out;
    }

    log::LogCapture capture;
    http::testing::LoopbackServer server;
    runtime::Runtime rt;
    CommandSink sink{rt.executor()};
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
};

TEST_F(UpdateActor, TheSameVersionIsOnlyAnnouncedWhenAskedFor) {
    release(versions("0.14.1"));
    UpdateActorHandle handle = start();
    ASSERT_TRUE(rt.block_on(handle.check_for_updates(false)).ok());
    settle(1);
    EXPECT_TRUE(capture.contains(log::Level::Info,
                                 "Current version is up to date. Current: 0.14.1, Remote: 0.14.1"));
    EXPECT_TRUE(sink.commands().empty());
    ASSERT_TRUE(rt.block_on(handle.check_for_updates(true)).ok());
    sink.wait_applied(1);
    auto shown = notifications();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "You're up to date!");
    EXPECT_EQ(shown[0].kind, store::NotificationKind::Success);
    ASSERT_EQ(shown[0].actions.size(), 1u);
    EXPECT_EQ(shown[0].actions[0].label, "Dismiss");
    EXPECT_EQ(shown[0].actions[0].delete_, true);
}

TEST_F(UpdateActor, ANewerVersionIsOfferedOnEveryCheck) {
    struct Case {
        const char* stable;
        bool offered;
    };
    for (const Case& c : {Case{"0.14.1-beta.1", false}, Case{"0.14.0", false}, Case{"0.14.2", true},
                          Case{"0.15.0", true}}) {
        EXPECT_EQ(*newer("0.14.1", c.stable), c.offered) << c.stable;
    }
    release(versions("0.15.0"));
    UpdateActorHandle handle = start();
    ASSERT_TRUE(rt.block_on(handle.check_for_updates(false)).ok());
    ASSERT_TRUE(rt.block_on(handle.check_for_updates(true)).ok());
    sink.wait_applied(2);
    auto shown = notifications();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "Update Available!");
    ASSERT_EQ(shown[0].actions.size(), 2u);
    EXPECT_EQ(shown[0].actions[1].label, "Update now");
    EXPECT_EQ(shown[0].actions[1].primary, true);
    EXPECT_EQ(sink.tags().size(), 2u);

    ASSERT_TRUE(rt.block_on(handle.request_update_page()).ok());
    for (int i = 0; i < 200 && desktop->opened.empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(desktop->opened.size(), 1u);
    EXPECT_EQ(desktop->opened[0], server.base_url() + "/update?from=0.14.1");
}

TEST_F(UpdateActor, AnUnreadableReleaseShowsNothing) {
    UpdateActorHandle handle = start();
    for (const std::string& body :
         {versions(""), std::string(R"({"alpha":"1","stable":"9.0.0"})"), std::string("<html>")}) {
        release(body);
        server.clear_requests();
        ASSERT_TRUE(rt.block_on(handle.check_for_updates(true)).ok());
        settle(1);
    }
    std::size_t failures = 0;
    for (const auto& line : capture.lines())
        failures += line.message.rfind("Failed to handle update request: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(failures, 3u);
    EXPECT_TRUE(sink.commands().empty());
}

}  // namespace
}  // namespace velmora::update_actor
