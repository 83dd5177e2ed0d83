// The settings actor over a real `settings.db` in a temporary directory and a real store,
// with the command sink applying its commands.

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "command_sink.hpp"
#include "process/main/runtime/actors/command/store_update_filters.hpp"
#include "process/main/runtime/actors/settings/settings_actor.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/model/json.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/initial.hpp"
#include "velmora/store/model/patches.hpp"
#include "velmora/store_core/view.hpp"
#include "velmora/store_persistence/key_value.hpp"

namespace velmora::settings_actor {
namespace {

namespace fs = std::filesystem;
using project_actor::testing::CommandSink;

struct TempDir {
    TempDir() {
        char name[] = "/tmp/velmora-settings-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// Plain SQL on the file, outside the actor's pool.
std::vector<std::string> sql(const fs::path& db, const std::string& statement) {
    sqlite3* handle = nullptr;
    EXPECT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    std::vector<std::string> rows;
    auto collect = [](void* out, int n, char** values, char**) {
        std::string row;
        for (int i = 0; i < n; ++i)
            row += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
        static_cast<std::vector<std::string>*>(out)->push_back(row);
        return 0;
    };
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(handle, statement.c_str(), collect, &rows, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(handle);
    return rows;
}

store::GenericCommand toggle_diagnostics() {
    return {store::CommandKind::make_settings_show_timeline_diagnostics_toggle({}), {}, {}, {}, {}};
}

store::GenericPatchRecord record(const std::string& patch_json) {
    auto patch = json::from_text<store::GenericPatch>(patch_json);
    EXPECT_TRUE(patch.ok()) << patch_json;
    return store::GenericPatchRecord{1, patch.ok() ? *patch : store::GenericPatch{}};
}
const char* const kProjectPatch =
    R"({"kind":{"__patch_kind":"Project","name":"N"},"scope":{"kind":"Project","project_id":"p"}})";
const char* const kSettingsPatch =
    R"({"kind":{"__patch_kind":"Settings","show_timeline_diagnostics":true},"scope":{"kind":"Settings"}})";

bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

std::size_t count(log::LogCapture& capture, const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& line : capture.lines()) n += line.message.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

class SettingsActor : public ::testing::Test {
protected:
    store::Settings stored_settings() {
        auto snapshot = rt.block_on(store::read_store_snapshot(sink.manager().clone_store_view()));
        return snapshot.root.settings;
    }
    void start() {
        std::shared_ptr<store::StoreManager> manager(std::shared_ptr<void>{}, &sink.manager());
        auto task = [](fs::path path, std::shared_ptr<store::StoreManager> m,
                       runtime::Sender<store::GenericCommand> c,
                       std::shared_ptr<Status> out) -> runtime::Task<void> {
            auto running = run_settings_actor_at(std::move(path), std::move(m), std::move(c));
            *out = co_await std::move(running);
        };
        (void)runtime::spawn(rt.executor(), task(db, manager, sink.sender(), outcome));
    }

    log::LogCapture capture;
    TempDir dir;
    fs::path db = dir.path / "settings.db";
    runtime::Runtime rt;
    CommandSink sink{rt.executor()};
    std::shared_ptr<Status> outcome = std::make_shared<Status>();
};

TEST_F(SettingsActor, AFirstStartLoadsTheDefaultsAndSavesOnlyOnASettingsChange) {
    start();
    sink.wait_applied(1);
    EXPECT_EQ(sink.tags(), (std::vector<std::string>{"settings.update"}));
    store::Settings expected = store::initial_settings();
    expected.loaded = true;
    EXPECT_TRUE(stored_settings() == expected);
    // The actor's own settings.update is a root patch: no save.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(sql(db, "SELECT key FROM settings").empty());
    EXPECT_EQ(count(capture, "Persisting settings"), 0u);

    ASSERT_EQ(sink.sender().try_send(toggle_diagnostics()), runtime::TrySend::Sent);
    ASSERT_TRUE(eventually([&] { return count(capture, "Settings updated and saved") == 1; }));
    EXPECT_EQ(sql(db, "SELECT count(*) FROM settings"), (std::vector<std::string>{"18"}));
    EXPECT_EQ(sql(db, "SELECT value FROM settings WHERE key = 'show_timeline_diagnostics'"),
              (std::vector<std::string>{expected.show_timeline_diagnostics ? "false" : "true"}));
}

TEST_F(SettingsActor, AnUnreadableValueStopsTheLoadAndEverySave) {
    {
        runtime::Runtime other;
        ASSERT_TRUE(other.block_on(store_persistence::open_settings_database(db)).ok());
    }
    sql(db, "INSERT INTO settings VALUES ('show_timeline_diagnostics', '1')");
    auto task = [](fs::path path, std::shared_ptr<store::StoreManager> m,
                   runtime::Sender<store::GenericCommand> c) -> runtime::Task<void> {
        auto running = run_settings_actor_at(std::move(path), std::move(m), std::move(c));
        Status s = co_await std::move(running);
        if (!s.ok())
            log::error(kLogTarget, "Failed to initialize settings actor: {}", s.error().message());
    };
    std::shared_ptr<store::StoreManager> manager(std::shared_ptr<void>{}, &sink.manager());
    (void)runtime::spawn(rt.executor(), task(db, manager, sink.sender()));
    ASSERT_TRUE(
        eventually([&] { return count(capture, "Failed to initialize settings actor: ") == 1; }));
    ASSERT_EQ(sink.sender().try_send(toggle_diagnostics()), runtime::TrySend::Sent);
    sink.wait_applied(1);
    EXPECT_EQ(sink.tags(), (std::vector<std::string>{"settings.show_timeline_diagnostics.toggle"}));
    EXPECT_FALSE(stored_settings().loaded);
    EXPECT_EQ(sql(db, "SELECT value FROM settings"), (std::vector<std::string>{"1"}));
}

TEST_F(SettingsActor, AChangeBeforeTheLoadNeverWritesTheDefaultsOverTheFile) {
    {
        runtime::Runtime other;
        ASSERT_TRUE(other.block_on(store_persistence::open_settings_database(db)).ok());
    }
    sql(db, "INSERT INTO settings VALUES ('playback_quality', '{\"kind\":\"Fastest\"}')");
    // A settings patch reaches the store before the loaded settings do.
    ASSERT_TRUE(rt.block_on(sink.manager().dispatch_command(toggle_diagnostics())).ok());
    start();
    sink.wait_applied(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sql(db, "SELECT value FROM settings WHERE key = 'playback_quality'"),
              (std::vector<std::string>{R"({"kind":"Fastest"})"}));
    EXPECT_EQ(stored_settings().playback_quality, store::PlaybackQuality::Fastest);
}

TEST_F(SettingsActor, ALagSavesOnceAndAClosedBroadcastEndsTheLoop) {
    store::Settings loaded = store::initial_settings();
    loaded.loaded = true;
    auto manager = std::make_shared<store::StoreManager>(
        [](const store::Root&,
           const store::GenericCommand&) -> Result<std::vector<store::GenericPatch>> {
            return std::vector<store::GenericPatch>{};
        },
        store::Store{store::initial_root(), 0});
    {
        // The store already holds loaded settings, so that every save writes.
        auto guard = manager->clone_store_view().lock().blocking_write();
        guard->root.settings = loaded;
    }
    // The actor blocks on its settings.update while the broadcast overruns its subscription.
    auto queue = runtime::channel<store::GenericCommand>(1);
    ASSERT_EQ(queue.sender.try_send(toggle_diagnostics()), runtime::TrySend::Sent);
    auto task = [](fs::path path, std::shared_ptr<store::StoreManager> m,
                   runtime::Sender<store::GenericCommand> c,
                   std::shared_ptr<Status> out) -> runtime::Task<void> {
        auto running = run_settings_actor_at(std::move(path), std::move(m), std::move(c));
        *out = co_await std::move(running);
    };
    auto joined = runtime::spawn(rt.executor(), task(db, manager, queue.sender, outcome));
    ASSERT_TRUE(eventually([&] { return fs::exists(db); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 16384 + 12; ++i) manager->send_patch_update({record(kProjectPatch)});
    (void)queue.receiver.blocking_recv();
    ASSERT_TRUE(eventually([&] { return count(capture, "Settings updated and saved") == 1; }));
    EXPECT_EQ(count(capture, "Settings actor lagged store updates: 12"), 1u);
    EXPECT_EQ(sql(db, "SELECT count(*) FROM settings"), (std::vector<std::string>{"18"}));

    manager.reset();
    (void)joined.blocking_join();
    EXPECT_TRUE(outcome->ok());
    EXPECT_EQ(count(capture, "Failed to receive store update in settings actor: Closed"), 1u);
    EXPECT_EQ(count(capture, "Settings updated and saved"), 1u);
}

TEST(SettingsFilter, OnlyASettingsPatchAsksForASave) {
    EXPECT_FALSE(command_actor::store_update_has_settings_patch(store::StoreUpdate::history({})));
    EXPECT_FALSE(command_actor::store_update_has_settings_patch(
        store::StoreUpdate::patch({record(kProjectPatch)})));
    EXPECT_TRUE(command_actor::store_update_has_settings_patch(store::StoreUpdate::patch(
        {record(kProjectPatch), record(kSettingsPatch), record(kSettingsPatch)})));
}

}  // namespace
}  // namespace velmora::settings_actor
