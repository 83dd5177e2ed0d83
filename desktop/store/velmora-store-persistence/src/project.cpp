// The project database: migrations, load and save. A load and a save each run as one block on
// the connection's thread, one statement after another, so they cost one hop and not one per row.

#include "velmora/store_persistence/project.hpp"

#include <cmath>

#include "velmora/log/log.hpp"
#include "velmora/sqlite_manager/migrations.hpp"
#include "velmora/store/initial.hpp"
#include "velmora/store_persistence/json_text.hpp"
#include "velmora/store_persistence/mappings.hpp"

namespace velmora::store_persistence {

using sqlite_manager::Connection;
using sqlite_manager::Param;
using sqlite_manager::RowReader;

std::vector<std::string> project_database_migrations() {
    return {
        "CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT)",
        "CREATE TABLE scenes (id TEXT PRIMARY KEY, project_id TEXT, seq TEXT, name TEXT, script "
        "TEXT)",
        "CREATE TABLE takes (id TEXT PRIMARY KEY, scene_id TEXT, name TEXT, started_at REAL, "
        "ended_at REAL)",
        "CREATE TABLE clips (id TEXT PRIMARY KEY, take_id TEXT, media TEXT, source TEXT, "
        "start_offset REAL, duration REAL)",
        "CREATE TABLE medias (id TEXT PRIMARY KEY, project_id TEXT, kind TEXT, status TEXT, source "
        "TEXT, project_source TEXT, duration REAL)",
        "CREATE TABLE project_sources (id TEXT PRIMARY KEY, project_id TEXT, name TEXT, kind TEXT, "
        "seq TEXT, preferred_source TEXT, enabled INTEGER)",
        "CREATE TABLE scene_timeline_segments (id TEXT PRIMARY KEY, scene_id TEXT, start REAL, "
        "duration REAL, edited INTEGER, segment_group TEXT, kind TEXT, segment_order INTEGER, "
        "created_at REAL)",
        "ALTER TABLE medias ADD COLUMN transcription_status TEXT",
        "ALTER TABLE project_sources DROP COLUMN preferred_source",
        "ALTER TABLE project_sources ADD COLUMN preferred_source_affinities TEXT",
        "ALTER TABLE project_sources ADD COLUMN preferred_source_configuration TEXT",
        "ALTER TABLE medias ADD COLUMN hidden_cursor INTEGER",
        "CREATE TABLE project_timeline (project_id TEXT PRIMARY KEY, background TEXT)",
        "ALTER TABLE medias ADD COLUMN prefers_mirrored INTEGER",
        "ALTER TABLE projects ADD COLUMN render_target TEXT",
        "ALTER TABLE medias ADD COLUMN tracks TEXT",
        "ALTER TABLE clips ADD COLUMN media_track TEXT",
    };
}

runtime::Task<Result<sqlite_manager::DatabasePool>> open_project_database(
    std::filesystem::path path) {
    return sqlite_manager::open_database_with_migrations(project_database_migrations(),
                                                         std::move(path));
}

// --- Loading ----------------------------------------------------------------------------------

namespace {

constexpr std::string_view kTarget = "velmora_store_persistence::project";

// A stored form read and converted to its store value.
template <typename Persisted>
auto read_converted(std::string_view text)
    -> Result<decltype(to_store(std::declval<Persisted>()))> {
    auto v = TRY(from_json<Persisted>(text));
    return to_store(std::move(v));
}

// A REAL column as a finite number: an infinity (or a NaN a damaged file may hold) would load
// and then break the project's JSON form, where it becomes null. As in the JSON columns, it
// loads as 0.0 with a warning.
double finite_or_zero(double v, std::string_view table, std::string_view column) {
    if (std::isfinite(v)) return v;
    log::warn(kTarget, "Non-finite {} in {} loaded as 0.0", column, table);
    return 0.0;
}
Result<double> finite_real(const RowReader& r, std::string_view table, std::string_view column) {
    return finite_or_zero(TRY(r.real(column)), table, column);
}
Result<std::optional<double>> finite_optional_real(const RowReader& r, std::string_view table,
                                                   std::string_view column) {
    auto v = TRY(r.optional_real(column));
    if (v) *v = finite_or_zero(*v, table, column);
    return v;
}

// Reads each row of a query into a map, under the value's own id.
template <typename Map, typename Load>
Status load_rows(Connection& c, std::string_view sql, std::span<const Param> args, Map& map,
                 Load load) {
    return c.query(sql, args, [&](const RowReader& r) -> Status {
        auto value = TRY(load(r));
        std::string key = value.id;
        map.insert_or_assign(std::move(key), std::move(value));
        return {};
    });
}

Result<store::Clip> load_clip(const RowReader& r) {
    store::Clip clip;
    clip.id = TRY(r.text("id"));
    clip.media = TRY(r.text("media"));
    auto track = TRY(r.optional_text_view("media_track"));
    clip.start_offset = TRY(finite_real(r, "clips", "start_offset"));
    clip.duration = TRY(finite_optional_real(r, "clips", "duration"));
    if (track) clip.media_track = TRY(read_converted<PersistedMediaTrack>(*track));
    return clip;
}

Result<store::Take> load_take(Connection& c, const RowReader& row) {
    store::Take take;
    take.id = TRY(row.text("id"));
    take.name = TRY(row.optional_text("name"));
    take.started_at = TRY(finite_real(row, "takes", "started_at"));
    take.ended_at = TRY(finite_optional_real(row, "takes", "ended_at"));
    const Param take_id[] = {Param(take.id)};
    TRY(load_rows(c,
                  "SELECT id, media, media_track, start_offset, duration FROM clips WHERE "
                  "take_id = ?",
                  take_id, take.clips, load_clip));
    return take;
}

Result<store::SceneTimelineSegment> load_segment(const RowReader& r) {
    store::SceneTimelineSegment s;
    s.id = TRY(r.text("id"));
    s.start = TRY(finite_real(r, "scene_timeline_segments", "start"));
    s.duration = TRY(finite_real(r, "scene_timeline_segments", "duration"));
    s.edited = TRY(r.boolean("edited"));
    s.group = TRY(r.optional_text("segment_group"));
    auto kind = TRY(r.text_view("kind"));
    s.order = TRY(r.i32("segment_order"));
    s.created_at = TRY(finite_real(r, "scene_timeline_segments", "created_at"));
    s.kind = TRY(read_converted<PersistedSceneTimelineSegmentKind>(kind));
    return s;
}

Result<store::Scene> load_scene(Connection& c, const RowReader& row) {
    store::Scene scene;
    scene.id = TRY(row.text("id"));
    scene.seq.value = TRY(row.text("seq"));
    scene.name = TRY(row.optional_text("name"));
    if (auto script = TRY(row.optional_text_view("script"))) {
        scene.script = TRY(from_json<rich_text::RichText>(*script));
    }
    const Param scene_id[] = {Param(scene.id)};
    TRY(load_rows(c, "SELECT id, name, started_at, ended_at FROM takes WHERE scene_id = ?",
                  scene_id, scene.takes, [&c](const RowReader& r) { return load_take(c, r); }));
    TRY(load_rows(c,
                  "SELECT id, start, duration, edited, segment_group, kind, segment_order, "
                  "created_at FROM scene_timeline_segments WHERE scene_id = ?",
                  scene_id, scene.timeline.segments, load_segment));
    return scene;
}

Result<store::Media> load_media(const RowReader& r) {
    store::Media m;
    m.id = TRY(r.text("id"));
    auto status = TRY(r.text_view("status"));
    m.source = TRY(r.optional_text("source"));
    m.project_source = TRY(r.optional_text("project_source"));
    m.duration = TRY(finite_optional_real(r, "medias", "duration"));
    auto transcription = TRY(r.optional_text_view("transcription_status"));
    m.hidden_cursor = TRY(r.optional_boolean("hidden_cursor"));
    m.prefers_mirrored = TRY(r.optional_boolean("prefers_mirrored"));
    m.status = TRY(read_converted<PersistedMediaStatus>(status));
    auto tracks = TRY(r.optional_text_view("tracks"));
    auto kind_text = TRY(r.optional_text_view("kind"));
    std::optional<LegacyPersistedMediaKind> kind;
    if (kind_text) kind = TRY(from_json<LegacyPersistedMediaKind>(*kind_text));
    if (transcription) {
        m.transcription_status = TRY(read_converted<PersistedTranscriptionStatus>(*transcription));
    }
    if (tracks) {
        auto list = TRY(from_json<std::vector<PersistedMediaTrack>>(*tracks));
        m.tracks.reserve(list.size());
        for (auto t : list) m.tracks.push_back(to_store(t));
    } else if (kind) {
        // Rows written before `tracks` existed carry one legacy kind.
        m.tracks = {*kind == LegacyPersistedMediaKind::Video ? store::MediaTrack::Video
                                                             : store::MediaTrack::Audio};
    } else {
        log::warn(kTarget, "Media {} has no tracks when falling back to legacy kind", m.id);
    }
    return m;
}

Result<store::ProjectSource> load_source(const RowReader& r) {
    store::ProjectSource s;
    s.id = TRY(r.text("id"));
    s.name = TRY(r.text("name"));
    auto kind = TRY(r.text_view("kind"));
    s.seq.value = TRY(r.text("seq"));
    s.enabled = TRY(r.boolean("enabled"));
    s.kind = TRY(read_converted<PersistedSourceKind>(kind));
    if (auto affinities = TRY(r.optional_text_view("preferred_source_affinities"))) {
        s.preferred_source_affinities = TRY(from_json<std::vector<std::string>>(*affinities));
    }
    if (auto config = TRY(r.optional_text_view("preferred_source_configuration"))) {
        s.preferred_source_configuration =
            TRY(read_converted<PersistedSourceConfiguration>(*config));
    }
    return s;
}

Result<store::Project> load_blocking(Connection& c) {
    auto project_row = TRY(c.fetch_one("SELECT id, name, render_target FROM projects"));
    const std::string id = TRY(project_row.text("id"));
    std::string name = TRY(project_row.text("name"));
    auto render_target = TRY(project_row.optional_text("render_target"));
    const Param project_id[] = {Param(id)};

    store::Project project = store::new_default_project();
    TRY(load_rows(c, "SELECT id, seq, name, script FROM scenes WHERE project_id = ?", project_id,
                  project.scenes, [&c](const RowReader& r) { return load_scene(c, r); }));
    TRY(load_rows(c,
                  "SELECT id, kind, status, source, project_source, duration, "
                  "transcription_status, hidden_cursor, prefers_mirrored, tracks FROM medias WHERE "
                  "project_id = ?",
                  project_id, project.medias, load_media));
    TRY(load_rows(c,
                  "SELECT id, name, kind, seq, enabled, preferred_source_affinities, "
                  "preferred_source_configuration FROM project_sources WHERE project_id = ?",
                  project_id, project.sources, load_source));
    auto timeline = TRY(c.fetch_optional(
        "SELECT background FROM project_timeline WHERE project_id = ?", project_id));
    if (timeline) {
        if (auto background = TRY(timeline->optional_text_view("background"))) {
            project.timeline.background =
                TRY(read_converted<PersistedProjectBackground>(*background));
        }
    }
    if (render_target) {
        project.render_target = TRY(read_converted<PersistedRenderTarget>(*render_target));
    }
    project.id = id;
    project.name = std::move(name);
    return project;
}

// --- Saving -------------------------------------------------------------------------------------

Status save_blocking(Connection& c, const store::Project& p) {
    for (const char* table : {"projects", "scenes", "takes", "clips", "scene_timeline_segments",
                              "medias", "project_sources", "project_timeline"}) {
        TRY(c.execute("DELETE FROM " + std::string(table)));
    }
    const std::string render_target = to_json(to_persisted(p.render_target));
    TRY(c.execute("INSERT INTO projects (id, name, render_target) VALUES (?, ?, ?)",
                  {p.id, p.name, render_target}));

    std::string json;  // one buffer for every JSON column of the rows below
    for (const auto& [key, scene] : p.scenes) {
        std::optional<std::string_view> script;
        if (scene.script) {
            json.clear();
            append_json(json, *scene.script);
            script = json;
        }
        TRY(c.execute(
            "INSERT INTO scenes (id, project_id, seq, name, script) VALUES (?, ?, ?, ?, ?)",
            {scene.id, p.id, scene.seq.value, scene.name, script}));
        for (const auto& [take_key, take] : scene.takes) {
            TRY(
                c.execute("INSERT INTO takes (id, scene_id, name, started_at, ended_at) VALUES (?, "
                          "?, ?, ?, ?)",
                          {take.id, scene.id, take.name, take.started_at, take.ended_at}));
            for (const auto& [clip_key, clip] : take.clips) {
                std::optional<std::string_view> track;
                if (clip.media_track) {
                    json.clear();
                    append_json(json, to_persisted(*clip.media_track));
                    track = json;
                }
                TRY(c.execute(
                    "INSERT INTO clips (id, take_id, media, media_track, start_offset, "
                    "duration) VALUES (?, ?, ?, ?, ?, ?)",
                    {clip.id, take.id, clip.media, track, clip.start_offset, clip.duration}));
            }
        }
        for (const auto& [segment_key, s] : scene.timeline.segments) {
            json.clear();
            append_json(json, to_persisted(s.kind));
            TRY(c.execute(
                "INSERT INTO scene_timeline_segments (id, scene_id, start, duration, edited, "
                "segment_group, kind, segment_order, created_at) VALUES (?, ?, ?, ?, ?, ?, "
                "?, ?, ?)",
                {s.id, scene.id, s.start, s.duration, s.edited, s.group, std::string_view(json),
                 s.order, s.created_at}));
        }
    }
    for (const auto& [key, s] : p.sources) {
        const std::string kind = to_json(to_persisted(s.kind));
        const std::string affinities = to_json(s.preferred_source_affinities);
        std::optional<std::string> config;
        if (s.preferred_source_configuration) {
            config = to_json(to_persisted(*s.preferred_source_configuration));
        }
        TRY(c.execute(
            "INSERT INTO project_sources (id, project_id, name, kind, seq, enabled, "
            "preferred_source_affinities, preferred_source_configuration) VALUES (?, ?, ?, "
            "?, ?, ?, ?, ?)",
            {s.id, p.id, s.name, kind, s.seq.value, s.enabled, affinities, config}));
    }
    for (const auto& [key, m] : p.medias) {
        const std::string status = to_json(to_persisted(m.status));
        std::optional<std::string> transcription;
        if (m.transcription_status) transcription = to_json(to_persisted(*m.transcription_status));
        std::vector<PersistedMediaTrack> tracks;
        tracks.reserve(m.tracks.size());
        for (auto t : m.tracks) tracks.push_back(to_persisted(t));
        const std::string tracks_json = to_json(tracks);
        TRY(c.execute(
            "INSERT INTO medias (id, project_id, status, source, project_source, duration, "
            "transcription_status, hidden_cursor, prefers_mirrored, tracks) VALUES (?, ?, "
            "?, ?, ?, ?, ?, ?, ?, ?)",
            {m.id, p.id, status, m.source, m.project_source, m.duration, transcription,
             m.hidden_cursor, m.prefers_mirrored, tracks_json}));
    }
    const std::string background = to_json(to_persisted(p.timeline.background));
    TRY(c.execute("INSERT INTO project_timeline (project_id, background) VALUES (?, ?)",
                  {p.id, background}));
    return {};
}

}  // namespace

runtime::Task<Result<store::Project>> load_project_from_database(
    sqlite_manager::Transaction& transaction) {
    return transaction.run([](Connection& c) { return load_blocking(c); });
}

runtime::Task<Status> save_project_to_database(sqlite_manager::DatabasePool database,
                                               store::Project project) {
    auto tx = co_await sqlite_manager::acquire_database_connection(std::move(database));
    if (!tx.ok()) co_return Err(std::move(tx).error());
    auto block = [p = std::move(project)](Connection& c) { return save_blocking(c, p); };
    auto written = co_await tx->run(std::move(block));
    if (!written.ok()) co_return written;
    co_return co_await tx->commit();
}

}  // namespace velmora::store_persistence
