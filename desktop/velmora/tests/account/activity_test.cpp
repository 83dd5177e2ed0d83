// The activity actor over a temporary `activity.db` and the command sink's real store.

#include "process/main/runtime/actors/activity/activity_actor.hpp"

#include <gtest/gtest.h>

#include "support.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/store_persistence/key_value.hpp"

namespace velmora::activity_actor {
namespace {

using namespace account_testing;
using project_actor::testing::CommandSink;

std::string sql(const fs::path& db, const std::string& statement) {
    const auto out = db.string() + ".out";
    const std::string cmd = "sqlite3 '" + db.string() + "' \"" + statement + "\" > '" + out + "'";
    if (std::system(cmd.c_str()) != 0) return "error";
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return text;
}

store::GenericCommand camera_skip() {
    store::GenericCommand c;
    c.kind = store::CommandKind(store::CommandKind::AppWizardDialogCameraSkip{});
    return c;
}

class ActivityActorTest : public ::testing::Test {
protected:
    runtime::Runtime rt{{.worker_threads = 2}};
    TempDir dir;
    CommandSink sink{rt.executor()};
    log::LogCapture logs;

    fs::path db() const { return dir.path / "activity.db"; }
    std::shared_ptr<store::StoreManager> store() {
        return std::shared_ptr<store::StoreManager>(std::shared_ptr<void>(), &sink.manager());
    }
    void start(runtime::Sender<store::GenericCommand> commands) {
        create_activity_actor(rt.executor(), {store(), std::move(commands), db()});
    }
    std::size_t count(const std::string& message) {
        std::size_t n = 0;
        for (const auto& l : logs.lines()) n += l.message == message;
        return n;
    }
    std::vector<store::Activity> loaded() {
        std::vector<store::Activity> out;
        for (const auto& c : sink.commands())
            if (c.kind.is_app_activity_update())
                out.push_back(c.kind.as_app_activity_update().update);
        return out;
    }
    // Rows written beside the program, in a database its migrations made.
    void seed(const std::string& rows) {
        {
            auto pool = rt.block_on(store_persistence::open_activity_database(db()));
            ASSERT_TRUE(pool.ok());
        }
        ASSERT_EQ(sql(db(), rows), "");
    }
};

TEST_F(ActivityActorTest, LoadsOnceThenSavesOnEachActivityChange) {
    start(sink.sender());
    ASSERT_TRUE(eventually([&] { return loaded().size() == 1; }));
    auto activity = loaded()[0];
    EXPECT_TRUE(activity.loaded);
    EXPECT_FALSE(activity.has_skipped_camera_permissions);
    EXPECT_TRUE(activity.latest_project_sources_configs.empty());
    EXPECT_FALSE(activity.latest_solid_background_kind);
    // The actor's own update reaches the store as an `AppPatch`: no save.
    sink.wait_applied(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(count("Persisting activity to storage..."), 0u);

    ASSERT_TRUE(sink.sender().send(camera_skip()).wait().ok());
    ASSERT_TRUE(eventually([&] { return count("Activity updated and saved to storage.") == 1; }));
    EXPECT_EQ(sql(db(), "SELECT value FROM activity WHERE key = 'has_skipped_camera_permissions'"),
              "true\n");
    EXPECT_EQ(sql(db(), "SELECT value FROM activity WHERE key = 'latest_project_sources_configs'"),
              "[]\n");
    EXPECT_EQ(sql(db(), "SELECT count(*) FROM activity WHERE key = 'latest_solid_background_kind'"),
              "0\n");
}

TEST_F(ActivityActorTest, StoredRowsAreLoadedAndRecentProjectsCleared) {
    seed(
        "INSERT INTO activity VALUES ('has_skipped_camera_permissions', 'true'); INSERT INTO "
        "recent_projects VALUES ('p', 'n', '/x', 1.0);");
    start(sink.sender());
    ASSERT_TRUE(eventually([&] { return loaded().size() == 1; }));
    EXPECT_TRUE(loaded()[0].has_skipped_camera_permissions);
    EXPECT_FALSE(loaded()[0].has_clicked_get_started);
    sink.wait_applied(1);
    ASSERT_TRUE(sink.sender().send(camera_skip()).wait().ok());
    ASSERT_TRUE(eventually([&] { return count("Activity updated and saved to storage.") == 1; }));
    EXPECT_EQ(sql(db(), "SELECT count(*) FROM recent_projects"), "0\n");
}

TEST_F(ActivityActorTest, AnUnreadableRowEndsTheActor) {
    seed("INSERT INTO activity VALUES ('has_clicked_get_started', 'yes');");
    start(sink.sender());
    ASSERT_TRUE(eventually([&] {
        for (const auto& l : logs.lines())
            if (l.level == log::Level::Error &&
                l.message.rfind("Failed to initialize activity actor: ", 0) == 0)
                return true;
        return false;
    }));
    EXPECT_TRUE(loaded().empty());
}

TEST_F(ActivityActorTest, NothingIsSavedBeforeTheStoredValuesReachTheStore) {
    seed("INSERT INTO activity VALUES ('has_clicked_get_started', 'true');");
    // The loaded values go to a command channel nobody reads yet.
    auto pending = runtime::channel<store::GenericCommand>(4);
    start(pending.sender);
    ASSERT_TRUE(eventually([&] { return pending.receiver.try_recv().has_value(); }));
    ASSERT_TRUE(sink.sender().send(camera_skip()).wait().ok());
    ASSERT_TRUE(eventually([&] { return count("Persisting activity to storage...") == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(count("Activity updated and saved to storage."), 0u);
    EXPECT_EQ(sql(db(), "SELECT value FROM activity WHERE key = 'has_clicked_get_started'"),
              "true\n");
}

}  // namespace
}  // namespace velmora::activity_actor
