// The notification commands, applied by the command sink to a real store.

#include <gtest/gtest.h>

#include "command_sink.hpp"
#include "process/main/runtime/actors/notification/notification.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store_core/view.hpp"

namespace velmora::notification_actor {
namespace {

using project_actor::testing::CommandSink;

std::optional<store::Notification> stored(runtime::Runtime& rt, CommandSink& sink,
                                          const std::string& id) {
    store::Store snapshot =
        rt.block_on(store::read_store_snapshot(sink.manager().clone_store_view()));
    const auto& notifications = snapshot.root.app.notifications;
    auto it = notifications.find(id);
    if (it == notifications.end()) return std::nullopt;
    return it->second;
}

TEST(Notifications, CreateGivesFreshIdsAndTheCurrentTime) {
    runtime::Runtime rt;
    CommandSink sink(rt.executor());
    NotificationActor notifications(sink.sender());
    NewNotification first{"Exported", "Demo.mp4", store::NotificationKind::Success, 0.5, true,
                          false,      {}};
    auto a = rt.block_on(notifications.create_notification(first));
    auto b = rt.block_on(notifications.create_notification(first));
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(*a, *b);
    for (const std::string& id : {*a, *b}) {
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[14], '4');
        EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
    }
    sink.wait_applied(2);
    std::optional<store::Notification> n = stored(rt, sink, *a);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->title, "Exported");
    EXPECT_EQ(n->description, "Demo.mp4");
    EXPECT_FALSE(n->closed);
    EXPECT_EQ(n->progress, 0.5);
    // Seconds with their fraction, close to now.
    double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(n->created_at, now, 5.0);
    auto tags = sink.tags();
    EXPECT_EQ(tags[0], "notification.create");
}

TEST(Notifications, ChangesKeepSetOrClear) {
    NotificationChange keep;
    store::NotificationUpdate kept = notification_update_of(keep);
    EXPECT_EQ(kept, (store::NotificationUpdate{std::nullopt, std::nullopt, false, std::nullopt,
                                               std::nullopt, false, std::nullopt, std::nullopt,
                                               std::nullopt, std::nullopt}));

    NotificationChange clear;
    clear.description = Change<std::string>::clear();
    clear.progress = Change<double>::clear();
    clear.foreground = Change<bool>::clear();
    clear.closeable = Change<bool>::set(true);
    store::NotificationUpdate cleared = notification_update_of(clear);
    EXPECT_EQ(cleared.description, std::nullopt);
    EXPECT_EQ(cleared.clear_description, true);
    EXPECT_EQ(cleared.clear_progress, true);
    EXPECT_EQ(cleared.foreground, false);
    EXPECT_EQ(cleared.closeable, true);
}

TEST(Notifications, UpdateAndDeleteReachTheStore) {
    runtime::Runtime rt;
    CommandSink sink(rt.executor());
    NotificationActor notifications(sink.sender());
    auto id = rt.block_on(notifications.create_notification(
        {"Exporting", "Demo", store::NotificationKind::Info, 0.1, true, std::nullopt, {}}));
    ASSERT_TRUE(id.ok());

    NotificationChange keep_description;
    keep_description.progress = Change<double>::set(0.7);
    ASSERT_TRUE(rt.block_on(notifications.update_notification(*id, keep_description)).ok());
    sink.wait_applied(2);
    EXPECT_EQ(stored(rt, sink, *id)->description, "Demo");
    EXPECT_EQ(stored(rt, sink, *id)->progress, 0.7);

    NotificationChange close;
    close.description = Change<std::string>::clear();
    close.foreground = Change<bool>::clear();
    close.closed = true;
    ASSERT_TRUE(rt.block_on(notifications.update_notification(*id, close)).ok());
    sink.wait_applied(3);
    EXPECT_EQ(stored(rt, sink, *id)->description, std::nullopt);
    EXPECT_EQ(stored(rt, sink, *id)->foreground, false);
    EXPECT_TRUE(stored(rt, sink, *id)->closed);

    ASSERT_TRUE(rt.block_on(notifications.delete_notification(*id)).ok());
    sink.wait_applied(4);
    EXPECT_FALSE(stored(rt, sink, *id).has_value());
}

TEST(Notifications, FailAtOnceWhenTheCommandActorHasEnded) {
    runtime::Runtime rt;
    auto queue = runtime::channel<store::GenericCommand>(4);
    NotificationActor notifications(queue.sender);
    { auto gone = std::move(queue.receiver); }
    EXPECT_FALSE(rt.block_on(notifications.create_notification({"x"})).ok());
    EXPECT_FALSE(rt.block_on(notifications.update_notification("id", {})).ok());
    EXPECT_FALSE(rt.block_on(notifications.delete_notification("id")).ok());
}

}  // namespace
}  // namespace velmora::notification_actor
