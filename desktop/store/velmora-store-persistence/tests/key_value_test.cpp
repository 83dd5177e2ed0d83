// The per-user key/value databases: what each save writes, what each load restores, and the
// account credential, which never reaches the file in clear.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "support.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/store/initial.hpp"
#include "velmora/store_persistence/key_value.hpp"
#include "velmora/store_persistence/mappings.hpp"

namespace velmora::store_persistence {
namespace {

using namespace testing;

class KeyValue : public DatabaseTest {
protected:
    template <typename Open>
    DatabasePool open(Open open_fn, const char* name) {
        auto pool = rt.block_on(open_fn(dir.path / name));
        EXPECT_TRUE(pool.ok());
        return *pool;
    }
    std::shared_ptr<CredentialVault> vault =
        std::make_shared<KeyFileVault>(dir.path / std::string(kCredentialKeyFileName));
};

TEST_F(KeyValue, SettingsSaveEveryKeyInOrderAndLoadBack) {
    auto pool = open(open_settings_database, "settings.db");
    auto s = store::initial_settings();
    s.show_timeline_diagnostics = true;
    s.playback_quality = store::PlaybackQuality::Faster;
    s.teleprompter_transparency.reset();
    s.export_video_resolution_multiplier = std::numeric_limits<double>::infinity();
    s.export_video_fps = 60;
    s.audio_output_device_override = "speakers";
    s.countdown_sound = store::CountdownSound::Sticks;
    s.preferred_video_encoder = store::VideoEncoderKind::HardwareLegacy;
    s.favorite_layout_presets = {
        store::LayoutKind::Fullscreen{{store::VideoContentKind::Camera, 1}}};
    ASSERT_TRUE(rt.block_on(save_settings(pool, s)).ok());
    ASSERT_TRUE(rt.block_on(save_settings(pool, s)).ok());  // the table is emptied first
    const std::vector<std::string> expected = {
        "show_timeline_diagnostics|true",
        "use_source_timestamps_synchronization|" +
            std::string(s.use_source_timestamps_synchronization ? "true" : "false"),
        R"(playback_quality|{"kind":"Faster"})",
        "teleprompter_transparency|null",
        R"(preferred_video_encoder|{"kind":"HardwareLegacy"})",
        "preserve_original_cursor|" + std::string(s.preserve_original_cursor ? "true" : "false"),
        "show_screen_capture_overlay|" +
            std::string(s.show_screen_capture_overlay ? "true" : "false"),
        "export_video_resolution_multiplier|null",
        "export_video_fps|60",
        "mirror_camera_recording|" + std::string(s.mirror_camera_recording ? "true" : "false"),
        R"(audio_output_device_override|"speakers")",
        "enable_retained_native_video_samples|" +
            std::string(s.enable_retained_native_video_samples ? "true" : "false"),
        "show_recorder_source_chips|" +
            std::string(s.show_recorder_source_chips ? "true" : "false"),
        "enable_screen_capture_refresh|" +
            std::string(s.enable_screen_capture_refresh ? "true" : "false"),
        R"(countdown_sound|{"kind":"Sticks"})",
        "win32_use_hardware_decoding|" +
            std::string(s.win32_use_hardware_decoding ? "true" : "false"),
        R"(favorite_layout_presets|[{"kind":"Fullscreen","source":{"content_kind":{"kind":"Camera"},"layer_index":1}}])",
        "transcribe_clips_automatically|" +
            std::string(s.transcribe_clips_automatically ? "true" : "false"),
    };
    EXPECT_EQ(rows(pool, "SELECT key, value FROM settings ORDER BY rowid"), expected);

    // Loading over different values: every stored key replaces its field; a stored null unsets.
    auto start = store::initial_settings();
    start.teleprompter_transparency = 0.5;
    auto loaded = rt.block_on(load_settings(pool, start));
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    auto want = s;
    want.export_video_resolution_multiplier.reset();
    want.loaded = true;
    EXPECT_TRUE(*loaded == want) << store::debug_text(*loaded);
}

TEST_F(KeyValue, SettingsLoadMarksLoadedAndANullEncoderKeepsTheDefault) {
    auto pool = open(open_settings_database, "settings.db");
    auto empty = rt.block_on(load_settings(pool, store::initial_settings()));
    ASSERT_TRUE(empty.ok());
    auto defaults = store::initial_settings();
    defaults.loaded = true;
    EXPECT_TRUE(*empty == defaults) << store::debug_text(*empty);

    exec(pool, {"INSERT INTO settings VALUES ('preferred_video_encoder', 'null')",
                "INSERT INTO settings VALUES ('countdown_sound', 'null')",
                "INSERT INTO settings VALUES ('no_such_key', 'true')"});
    auto loaded = rt.block_on(load_settings(pool, store::initial_settings()));
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    EXPECT_EQ(loaded->preferred_video_encoder, store::VideoEncoderKind::HardwareLegacy);
    EXPECT_EQ(loaded->countdown_sound, std::nullopt);
    EXPECT_TRUE(loaded->loaded);
}

TEST_F(KeyValue, ASettingsSaveFailingMidwayLeavesTheTableAsItWas) {
    auto pool = open(open_settings_database, "settings.db");
    exec(pool, {"INSERT INTO settings VALUES ('show_timeline_diagnostics', 'true')",
                "INSERT INTO settings VALUES ('no_such_key', '1')"});
    const auto before = rows(pool, "SELECT key, value FROM settings ORDER BY rowid");
    // The tenth key is refused.
    exec(pool, {"CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN NEW.key = "
                "'mirror_camera_recording' BEGIN SELECT RAISE(ABORT, 'refused'); END"});
    Status saved = rt.block_on(save_settings(pool, store::initial_settings()));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(rows(pool, "SELECT key, value FROM settings ORDER BY rowid"), before);

    exec(pool, {"DROP TRIGGER refuse"});
    ASSERT_TRUE(rt.block_on(save_settings(pool, store::initial_settings())).ok());
    EXPECT_EQ(rows(pool, "SELECT count(*) FROM settings WHERE key != 'no_such_key'"),
              (std::vector<std::string>{"18"}));
    EXPECT_TRUE(rows(pool, "SELECT key FROM settings WHERE key = 'no_such_key'").empty());
}

TEST_F(KeyValue, LoadsKeepFieldsWithoutARowAndFailOnUnreadableValues) {
    auto pool = open(open_settings_database, "settings.db");
    exec(pool, {R"(INSERT INTO settings VALUES ('preferred_video_encoder', '{"kind":"FFmpeg"}'))",
                "INSERT INTO settings VALUES ('export_video_fps', 'null')"});
    auto start = store::initial_settings();
    start.preferred_video_encoder = store::VideoEncoderKind::HardwareLegacy;
    start.export_video_fps = 30;
    start.mirror_camera_recording = !start.mirror_camera_recording;
    auto loaded = rt.block_on(load_settings(pool, start));
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->preferred_video_encoder, store::VideoEncoderKind::Hardware);
    EXPECT_EQ(loaded->export_video_fps, std::nullopt);
    EXPECT_EQ(loaded->mirror_camera_recording, start.mirror_camera_recording);

    struct Case {
        const char* sql;
        const char* error;
    };
    const Case cases[] = {
        {"INSERT INTO settings VALUES ('show_timeline_diagnostics', '1')",
         "invalid type: integer `1`, expected a boolean at line 1 column 1"},
        {"INSERT INTO settings VALUES ('playback_quality', NULL)",
         "error occurred while decoding column \"value\": unexpected null"},
        {"INSERT INTO settings VALUES ('export_video_fps', '2147483648')",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
    };
    for (const auto& c : cases) {
        exec(pool, {"DELETE FROM settings", c.sql});
        auto r = rt.block_on(load_settings(pool, start));
        ASSERT_FALSE(r.ok()) << c.sql;
        EXPECT_EQ(r.error().message(), c.error);
    }
}

TEST_F(KeyValue, ActivityWritesBackgroundKindsOnlyWhenSetAndEmptiesRecentProjects) {
    auto pool = open(open_activity_database, "activity.db");
    EXPECT_EQ(rows(pool, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"_velmora_migrations", "activity", "recent_projects"}));
    exec(pool, {"INSERT INTO recent_projects VALUES ('p', 'P', '/x', 1.0)"});
    auto a = store::initial_activity();
    a.has_clicked_get_started = true;
    a.latest_project_sources_configs = {{store::SourceKind::Screen{true}, {"a"}}};
    a.latest_background_kind = store::BackgroundKind::Solid{{1, 2, 3}};
    a.latest_solid_background_kind.reset();
    a.latest_gradient_background_kind.reset();
    ASSERT_TRUE(rt.block_on(save_activity(pool, a)).ok());
    EXPECT_TRUE(rows(pool, "SELECT * FROM recent_projects").empty());
    auto keys = rows(pool, "SELECT key FROM activity ORDER BY rowid");
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "has_clicked_get_started", "has_skipped_screen_recording_permissions",
                        "has_skipped_camera_permissions", "has_skipped_microphone_permissions",
                        "has_skipped_accessibility_permissions", "latest_project_sources_configs",
                        "latest_background_kind"}));
    EXPECT_EQ(
        rows(pool, "SELECT value FROM activity WHERE key = 'latest_project_sources_configs'"),
        std::vector<std::string>{
            R"([{"project_source_kind":{"kind":"Screen","is_window":true},"preferred_source_affinities":["a"]}])"});

    auto start = store::initial_activity();
    start.latest_solid_background_kind = store::BackgroundKind::Solid{{9, 9, 9}};
    auto loaded = rt.block_on(load_activity(pool, start));
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    EXPECT_TRUE(loaded->has_clicked_get_started);
    EXPECT_EQ(loaded->latest_project_sources_configs, a.latest_project_sources_configs);
    EXPECT_EQ(loaded->latest_background_kind, a.latest_background_kind);
    EXPECT_EQ(loaded->latest_solid_background_kind, start.latest_solid_background_kind);
}

std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(KeyValue, TheCredentialIsStoredProtectedAndLoadsBack) {
    const std::string secret = "session-token-0123456789abcdef";
    {
        auto pool = open(open_account_database, "account.db");
        AccountValues v{secret, "id-1", "a@example.org", std::nullopt};
        ASSERT_TRUE(rt.block_on(save_account_values(pool, v, vault)).ok());
        auto stored = rows(pool, "SELECT key, value FROM account_values ORDER BY rowid");
        ASSERT_EQ(stored.size(), 3u);
        EXPECT_EQ(stored[0].rfind("account_session|\"vlcred1:", 0), 0u) << stored[0];
        EXPECT_EQ(stored[1], R"(account_id|"id-1")");
        EXPECT_EQ(stored[2], R"(account_email|"a@example.org")");

        auto loaded = rt.block_on(load_account_values(pool, vault));
        ASSERT_TRUE(loaded.ok());
        EXPECT_EQ(loaded->credential, secret);
        EXPECT_EQ(loaded->picture_url, std::nullopt);
    }
    // The file's bytes never hold the credential.
    EXPECT_EQ(file_bytes(dir.path / "account.db").find(secret), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((dir.path / std::string(kCredentialKeyFileName)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Saving an empty record clears the table.
    auto pool = open(open_account_database, "account.db");
    ASSERT_TRUE(rt.block_on(save_account_values(pool, AccountValues{}, vault)).ok());
    EXPECT_TRUE(rows(pool, "SELECT * FROM account_values").empty());
}

TEST_F(KeyValue, OlderPlainAndUnreadableCredentials) {
    auto pool = open(open_account_database, "account.db");
    // Signing out of an older file: the plain credential leaves no trace in the file's bytes.
    exec(pool, {R"(INSERT INTO account_values VALUES ('account_session', '"plain-gone"'))"});
    ASSERT_TRUE(rt.block_on(save_account_values(pool, AccountValues{}, vault)).ok());
    EXPECT_EQ(file_bytes(dir.path / "account.db").find("plain-gone"), std::string::npos);

    exec(pool, {R"(INSERT INTO account_values VALUES ('account_session', '"plain-old"'))"});
    auto loaded = rt.block_on(load_account_values(pool, vault));
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->credential, "plain-old");
    // The next save protects it.
    ASSERT_TRUE(rt.block_on(save_account_values(pool, *loaded, vault)).ok());
    EXPECT_EQ(rows(pool, "SELECT value FROM account_values")[0].find("plain-old"),
              std::string::npos);

    // Another key: the stored value cannot be opened and loads as absent, with a warning.
    auto other = std::make_shared<KeyFileVault>(dir.path / "other.key");
    log::LogCapture capture;
    auto again = rt.block_on(load_account_values(pool, other));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->credential, std::nullopt);
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "Failed to unprotect the stored credential: no credential key");

    exec(pool, {R"(UPDATE account_values SET value = '"vlcred1:AAAA"')"});
    log::LogCapture capture2;
    again = rt.block_on(load_account_values(pool, vault));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->credential, std::nullopt);
    EXPECT_TRUE(capture2.contains(
        log::Level::Warn,
        "Failed to unprotect the stored credential: malformed protected credential"));
}

TEST(CredentialKeyFile, IsRefusedUnlessPrivateAndRegular) {
    TempDir dir;
    const auto file = dir.path / "credential.key";
    KeyFileVault vault(file);
    auto none = vault.key(false);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
    auto made = vault.key(true);
    ASSERT_TRUE(made.ok() && made->has_value());
    auto again = vault.key(false);
    ASSERT_TRUE(again.ok() && again->has_value());
    EXPECT_EQ(**again, **made);

    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    auto loose = vault.key(false);
    ASSERT_FALSE(loose.ok());
    EXPECT_NE(loose.error().message().find("Refusing the credential key file"), std::string::npos);

    const auto link = dir.path / "link.key";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    EXPECT_FALSE(KeyFileVault(link).key(false).ok());
    EXPECT_FALSE(KeyFileVault(link).key(true).ok());

    // Protected texts differ each time (a new nonce) and open only with their key.
    const auto& key = **made;
    auto a = protect_credential("x", key);
    auto b = protect_credential("x", key);
    EXPECT_NE(a, b);
    EXPECT_EQ(*unprotect_credential(a, key), "x");
    CredentialKey wrong = key;
    wrong[0] ^= 1;
    EXPECT_FALSE(unprotect_credential(a, wrong).ok());
}

TEST(CredentialKeyFile, AFifoIsRefusedAndAKeylessFileIsReplaced) {
    TempDir dir;
    // A FIFO in the key's place is refused at once instead of blocking the reader.
    const auto fifo = dir.path / "fifo.key";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (bool create : {false, true}) {
        auto refused = KeyFileVault(fifo).key(create);
        ASSERT_FALSE(refused.ok());
        EXPECT_NE(refused.error().message().find("Refusing the credential key file"),
                  std::string::npos);
    }

    // An empty or short file (what a crash between creating and writing the file left) holds
    // no key: reading refuses it, and the next save puts a whole key in its place.
    for (std::size_t length : {0, 7}) {
        const auto file = dir.path / ("short" + std::to_string(length) + ".key");
        {
            std::ofstream out(file, std::ios::binary);
            out << std::string(length, 'k');
        }
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
        KeyFileVault vault(file);
        EXPECT_FALSE(vault.key(false).ok()) << length;
        auto made = vault.key(true);
        ASSERT_TRUE(made.ok()) << length << ": " << made.error().message();
        auto again = vault.key(false);
        ASSERT_TRUE(again.ok() && again->has_value()) << length;
        EXPECT_EQ(**again, **made) << length;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 32) << length;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << length;
    }
    // No temporary file is left behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++entries;
    EXPECT_EQ(entries, 3u);
}

// A vault that gives one key but knows of older ones.
struct TwoKeyVault final : CredentialVault {
    CredentialKey current{}, older{};
    Result<std::optional<CredentialKey>> key(bool) override {
        return std::optional<CredentialKey>(current);
    }
    Result<std::vector<CredentialKey>> keys() override {
        return std::vector<CredentialKey>{current, older};
    }
};

TEST_F(KeyValue, ALoadTriesEveryKeyTheVaultKnows) {
    auto pool = open(open_account_database, "account.db");
    auto two = std::make_shared<TwoKeyVault>();
    two->current.fill(1);
    two->older.fill(2);
    const std::string sealed = protect_credential("tok", two->older);
    exec(pool, {"INSERT INTO account_values VALUES ('account_session', '\"" + sealed + "\"')"});
    auto loaded = rt.block_on(load_account_values(pool, two));
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->credential, "tok");
}

}  // namespace
}  // namespace velmora::store_persistence
