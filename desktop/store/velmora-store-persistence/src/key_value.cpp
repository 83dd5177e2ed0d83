// The key/value tables, and the activity and settings records stored in them.

#include "velmora/store_persistence/key_value.hpp"

#include "key_value_blocks.hpp"
#include "velmora/sqlite_manager/migrations.hpp"
#include "velmora/store_persistence/mappings.hpp"

namespace velmora::store_persistence {

using sqlite_manager::Connection;
using sqlite_manager::Param;

std::vector<std::string> account_database_migrations() {
    return {"CREATE TABLE account_values (key TEXT PRIMARY KEY, value TEXT)"};
}

std::vector<std::string> activity_database_migrations() {
    return {
        "CREATE TABLE activity (key TEXT PRIMARY KEY, value TEXT)",
        "CREATE TABLE recent_projects (project_id TEXT PRIMARY KEY, name TEXT, path TEXT, "
        "last_opened_at REAL)",
    };
}

std::vector<std::string> settings_database_migrations() {
    return {"CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)"};
}

runtime::Task<Result<sqlite_manager::DatabasePool>> open_account_database(
    std::filesystem::path path) {
    return sqlite_manager::open_database_with_migrations(account_database_migrations(),
                                                         std::move(path));
}
runtime::Task<Result<sqlite_manager::DatabasePool>> open_activity_database(
    std::filesystem::path path) {
    return sqlite_manager::open_database_with_migrations(activity_database_migrations(),
                                                         std::move(path));
}
runtime::Task<Result<sqlite_manager::DatabasePool>> open_settings_database(
    std::filesystem::path path) {
    return sqlite_manager::open_database_with_migrations(settings_database_migrations(),
                                                         std::move(path));
}

namespace {

struct TableTexts {
    std::string_view select;
    std::string_view insert;
};

TableTexts texts(KeyValueTable table) {
    switch (table) {
        case KeyValueTable::Account:
            return {"SELECT value FROM account_values WHERE key = ?",
                    "INSERT INTO account_values (key, value) VALUES (?, ?)"};
        case KeyValueTable::Activity:
            return {"SELECT value FROM activity WHERE key = ?",
                    "INSERT INTO activity (key, value) VALUES (?, ?)"};
        case KeyValueTable::Settings:
            return {"SELECT value FROM settings WHERE key = ?",
                    "INSERT INTO settings (key, value) VALUES (?, ?)"};
    }
    return {};
}

// A stored value replaces the field; a missing key leaves it.
template <typename Stored, typename Field>
Status load_into(Connection& c, KeyValueTable table, std::string_view key, Field& field) {
    if (auto v = TRY(get_value<Stored>(c, table, key))) field = std::move(*v);
    return {};
}

template <typename Stored, typename Field>
Status load_converted(Connection& c, KeyValueTable table, std::string_view key, Field& field) {
    if (auto v = TRY(get_value<Stored>(c, table, key))) field = to_store(std::move(*v));
    return {};
}

}  // namespace

Result<std::optional<std::string>> get_value_text(Connection& c, KeyValueTable table,
                                                  std::string_view key) {
    const Param args[] = {Param(key)};
    auto row = TRY(c.fetch_optional(texts(table).select, args));
    if (!row) return std::optional<std::string>();
    // A NULL value is no text, and no JSON either.
    auto value = TRY(row->optional_text("value"));
    if (!value) return Err("error occurred while decoding column \"value\": unexpected null");
    return value;
}

Status set_value_text(Connection& c, KeyValueTable table, std::string_view key,
                      std::string_view json) {
    TRY(c.execute(texts(table).insert, {Param(key), Param(json)}));
    return {};
}

// --- Activity
// -------------------------------------------------------------------------------------

namespace {

Result<store::Activity> load_activity_blocking(Connection& c, store::Activity a) {
    constexpr auto t = KeyValueTable::Activity;
    TRY(load_into<bool>(c, t, "has_clicked_get_started", a.has_clicked_get_started));
    TRY(load_into<bool>(c, t, "has_skipped_screen_recording_permissions",
                        a.has_skipped_screen_recording_permissions));
    TRY(load_into<bool>(c, t, "has_skipped_camera_permissions", a.has_skipped_camera_permissions));
    TRY(load_into<bool>(c, t, "has_skipped_microphone_permissions",
                        a.has_skipped_microphone_permissions));
    TRY(load_into<bool>(c, t, "has_skipped_accessibility_permissions",
                        a.has_skipped_accessibility_permissions));
    if (auto configs = TRY(get_value<std::vector<PersistedLatestProjectSourceConfig>>(
            c, t, "latest_project_sources_configs"))) {
        a.latest_project_sources_configs.clear();
        for (const auto& config : *configs)
            a.latest_project_sources_configs.push_back(to_store(config));
    }
    TRY(load_converted<PersistedBackgroundKind>(c, t, "latest_background_kind",
                                                a.latest_background_kind));
    TRY(load_converted<PersistedBackgroundKind>(c, t, "latest_gradient_background_kind",
                                                a.latest_gradient_background_kind));
    TRY(load_converted<PersistedBackgroundKind>(c, t, "latest_solid_background_kind",
                                                a.latest_solid_background_kind));
    return a;
}

Status save_activity_blocking(Connection& c, const store::Activity& a) {
    constexpr auto t = KeyValueTable::Activity;
    TRY(c.execute("DELETE FROM activity"));
    TRY(c.execute("DELETE FROM recent_projects"));
    TRY(set_value(c, t, "has_clicked_get_started", a.has_clicked_get_started));
    TRY(set_value(c, t, "has_skipped_screen_recording_permissions",
                  a.has_skipped_screen_recording_permissions));
    TRY(set_value(c, t, "has_skipped_camera_permissions", a.has_skipped_camera_permissions));
    TRY(set_value(c, t, "has_skipped_microphone_permissions",
                  a.has_skipped_microphone_permissions));
    TRY(set_value(c, t, "has_skipped_accessibility_permissions",
                  a.has_skipped_accessibility_permissions));
    std::vector<PersistedLatestProjectSourceConfig> configs;
    for (const auto& config : a.latest_project_sources_configs)
        configs.push_back(to_persisted(config));
    TRY(set_value(c, t, "latest_project_sources_configs", configs));
    const std::pair<std::string_view, const std::optional<store::BackgroundKind>*> kinds[] = {
        {"latest_background_kind", &a.latest_background_kind},
        {"latest_gradient_background_kind", &a.latest_gradient_background_kind},
        {"latest_solid_background_kind", &a.latest_solid_background_kind},
    };
    for (const auto& [key, kind] : kinds) {
        if (*kind) TRY(set_value(c, t, key, to_persisted(**kind)));
    }
    return {};
}

// --- Settings
// -------------------------------------------------------------------------------------

Result<store::Settings> load_settings_blocking(Connection& c, store::Settings s) {
    constexpr auto t = KeyValueTable::Settings;
    TRY(load_into<bool>(c, t, "show_timeline_diagnostics", s.show_timeline_diagnostics));
    TRY(load_into<bool>(c, t, "use_source_timestamps_synchronization",
                        s.use_source_timestamps_synchronization));
    TRY(load_converted<PersistedPlaybackQuality>(c, t, "playback_quality", s.playback_quality));
    TRY(load_into<std::optional<double>>(c, t, "teleprompter_transparency",
                                         s.teleprompter_transparency));
    // A stored null keeps the default encoder.
    if (auto encoder = TRY(
            get_value<std::optional<PersistedVideoEncoderKind>>(c, t, "preferred_video_encoder"))) {
        if (*encoder) s.preferred_video_encoder = to_store(**encoder);
    }
    TRY(load_into<bool>(c, t, "preserve_original_cursor", s.preserve_original_cursor));
    TRY(load_into<bool>(c, t, "show_screen_capture_overlay", s.show_screen_capture_overlay));
    TRY(load_into<std::optional<double>>(c, t, "export_video_resolution_multiplier",
                                         s.export_video_resolution_multiplier));
    TRY(load_into<std::optional<std::int32_t>>(c, t, "export_video_fps", s.export_video_fps));
    TRY(load_into<bool>(c, t, "mirror_camera_recording", s.mirror_camera_recording));
    TRY(load_into<std::optional<std::string>>(c, t, "audio_output_device_override",
                                              s.audio_output_device_override));
    TRY(load_into<bool>(c, t, "enable_retained_native_video_samples",
                        s.enable_retained_native_video_samples));
    TRY(load_into<bool>(c, t, "show_recorder_source_chips", s.show_recorder_source_chips));
    TRY(load_into<bool>(c, t, "enable_screen_capture_refresh", s.enable_screen_capture_refresh));
    if (auto sound =
            TRY(get_value<std::optional<PersistedCountdownSound>>(c, t, "countdown_sound"))) {
        s.countdown_sound.reset();
        if (*sound) s.countdown_sound = to_store(**sound);
    }
    TRY(load_into<bool>(c, t, "win32_use_hardware_decoding", s.win32_use_hardware_decoding));
    if (auto presets =
            TRY(get_value<std::vector<PersistedLayoutKind>>(c, t, "favorite_layout_presets"))) {
        s.favorite_layout_presets.clear();
        for (const auto& p : *presets) s.favorite_layout_presets.push_back(to_store(p));
    }
    TRY(load_into<bool>(c, t, "transcribe_clips_automatically", s.transcribe_clips_automatically));
    s.loaded = true;
    return s;
}

Status save_settings_blocking(Connection& c, const store::Settings& s) {
    constexpr auto t = KeyValueTable::Settings;
    TRY(c.execute("DELETE FROM settings"));
    TRY(set_value(c, t, "show_timeline_diagnostics", s.show_timeline_diagnostics));
    TRY(set_value(c, t, "use_source_timestamps_synchronization",
                  s.use_source_timestamps_synchronization));
    TRY(set_value(c, t, "playback_quality", to_persisted(s.playback_quality)));
    TRY(set_value(c, t, "teleprompter_transparency", s.teleprompter_transparency));
    TRY(set_value(c, t, "preferred_video_encoder", to_persisted(s.preferred_video_encoder)));
    TRY(set_value(c, t, "preserve_original_cursor", s.preserve_original_cursor));
    TRY(set_value(c, t, "show_screen_capture_overlay", s.show_screen_capture_overlay));
    TRY(set_value(c, t, "export_video_resolution_multiplier",
                  s.export_video_resolution_multiplier));
    TRY(set_value(c, t, "export_video_fps", s.export_video_fps));
    TRY(set_value(c, t, "mirror_camera_recording", s.mirror_camera_recording));
    TRY(set_value(c, t, "audio_output_device_override", s.audio_output_device_override));
    TRY(set_value(c, t, "enable_retained_native_video_samples",
                  s.enable_retained_native_video_samples));
    TRY(set_value(c, t, "show_recorder_source_chips", s.show_recorder_source_chips));
    TRY(set_value(c, t, "enable_screen_capture_refresh", s.enable_screen_capture_refresh));
    std::optional<PersistedCountdownSound> sound;
    if (s.countdown_sound) sound = to_persisted(*s.countdown_sound);
    TRY(set_value(c, t, "countdown_sound", sound));
    TRY(set_value(c, t, "win32_use_hardware_decoding", s.win32_use_hardware_decoding));
    std::vector<PersistedLayoutKind> presets;
    for (const auto& p : s.favorite_layout_presets) presets.push_back(to_persisted(p));
    TRY(set_value(c, t, "favorite_layout_presets", presets));
    TRY(set_value(c, t, "transcribe_clips_automatically", s.transcribe_clips_automatically));
    return {};
}

}  // namespace

runtime::Task<Result<store::Activity>> load_activity(sqlite_manager::DatabasePool pool,
                                                     store::Activity activity) {
    auto block = [a = std::move(activity)](Connection& c) mutable {
        return load_activity_blocking(c, std::move(a));
    };
    co_return co_await read_block(std::move(pool), std::move(block));
}

runtime::Task<Status> save_activity(sqlite_manager::DatabasePool pool, store::Activity activity) {
    auto block = [a = std::move(activity)](Connection& c) { return save_activity_blocking(c, a); };
    co_return co_await write_block(std::move(pool), std::move(block));
}

runtime::Task<Result<store::Settings>> load_settings(sqlite_manager::DatabasePool pool,
                                                     store::Settings settings) {
    auto block = [s = std::move(settings)](Connection& c) mutable {
        return load_settings_blocking(c, std::move(s));
    };
    co_return co_await read_block(std::move(pool), std::move(block));
}

runtime::Task<Status> save_settings(sqlite_manager::DatabasePool pool, store::Settings settings) {
    auto block = [s = std::move(settings)](Connection& c) { return save_settings_blocking(c, s); };
    co_return co_await write_block(std::move(pool), std::move(block));
}

}  // namespace velmora::store_persistence
