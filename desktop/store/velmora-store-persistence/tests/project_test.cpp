// The project database: its schema and migrations, loading (defaults, older rows, failures) and
// saving (rows written, replacement, atomic failure), and the round trip of a large project.

#include <gtest/gtest.h>

#include <cmath>

#include "large_project.hpp"
#include "support.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/sqlite_manager/migrations.hpp"
#include "velmora/store/initial.hpp"
#include "velmora/store_persistence/project.hpp"

namespace velmora::store_persistence {
namespace {

using namespace testing;

class ProjectDatabase : public DatabaseTest {
protected:
    DatabasePool open() {
        auto pool = rt.block_on(open_project_database(file));
        EXPECT_TRUE(pool.ok()) << (pool.ok() ? "" : pool.error().message());
        return *pool;
    }
    Result<store::Project> load(const DatabasePool& pool) {
        auto tx = rt.block_on(sqlite_manager::acquire_database_connection(pool));
        if (!tx.ok()) return Err(std::move(tx).error());
        return rt.block_on(load_project_from_database(*tx));
    }
    Status save(const DatabasePool& pool, store::Project p) {
        return rt.block_on(save_project_to_database(pool, std::move(p)));
    }
    std::vector<std::string> columns(const DatabasePool& pool, const std::string& table) {
        return rows(pool, "SELECT name FROM pragma_table_info('" + table + "')");
    }

    fs::path file = dir.path / std::string(kProjectDatabaseFileName);
};

TEST_F(ProjectDatabase, FreshFileGetsEveryStatementAndTheListedColumns) {
    auto pool = open();
    auto recorded = rows(pool, "SELECT id, sql FROM _velmora_migrations ORDER BY id");
    const auto list = project_database_migrations();
    ASSERT_EQ(recorded.size(), 17u);
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(recorded[i], std::to_string(i) + "|" + list[i]);

    using V = std::vector<std::string>;
    EXPECT_EQ(columns(pool, "projects"), (V{"id", "name", "render_target"}));
    EXPECT_EQ(columns(pool, "scenes"), (V{"id", "project_id", "seq", "name", "script"}));
    EXPECT_EQ(columns(pool, "takes"), (V{"id", "scene_id", "name", "started_at", "ended_at"}));
    EXPECT_EQ(columns(pool, "clips"),
              (V{"id", "take_id", "media", "source", "start_offset", "duration", "media_track"}));
    EXPECT_EQ(columns(pool, "medias"),
              (V{"id", "project_id", "kind", "status", "source", "project_source", "duration",
                 "transcription_status", "hidden_cursor", "prefers_mirrored", "tracks"}));
    EXPECT_EQ(columns(pool, "project_sources"),
              (V{"id", "project_id", "name", "kind", "seq", "enabled",
                 "preferred_source_affinities", "preferred_source_configuration"}));
    EXPECT_EQ(columns(pool, "scene_timeline_segments"),
              (V{"id", "scene_id", "start", "duration", "edited", "segment_group", "kind",
                 "segment_order", "created_at"}));
    EXPECT_EQ(columns(pool, "project_timeline"), (V{"project_id", "background"}));

    // A second open runs nothing (a repeated CREATE TABLE would fail).
    EXPECT_TRUE(rt.block_on(open_project_database(file)).ok());
}

// A database written by a version that knew statements 0 to 10, with rows of that time: the
// open adds the later columns (NULL in old rows) and the load gives each NULL its meaning.
TEST_F(ProjectDatabase, AnOlderDatabaseIsUpgradedAndLoads) {
    auto head = project_database_migrations();
    head.resize(11);
    {
        auto old = rt.block_on(sqlite_manager::open_database_with_migrations(head, file));
        ASSERT_TRUE(old.ok());
        exec(
            *old,
            {
                "INSERT INTO projects VALUES ('p', 'Old')",
                R"(INSERT INTO scenes VALUES ('s1', 'p', 'a0', NULL, NULL))",
                R"(INSERT INTO takes VALUES ('t1', 's1', 'Take', 1.5, NULL))",
                R"(INSERT INTO clips VALUES ('c1', 't1', 'm1', 'ignored', 0.25, 3.0))",
                R"(INSERT INTO medias VALUES ('m1', 'p', '{"kind":"Audio"}', '{"kind":"Ready"}', NULL, 'ps1', 3.0, NULL))",
                R"(INSERT INTO medias VALUES ('m2', 'p', NULL, '{"kind":"Recording"}', 'src', NULL, NULL, '{"kind":"Pending"}'))",
                R"(INSERT INTO project_sources VALUES ('ps1', 'p', 'Mic', '{"kind":"Microphone"}', 'a0', 1, NULL, NULL))",
                R"(INSERT INTO scene_timeline_segments VALUES ('g1', 's1', 0.0, 2.0, 0, NULL, '{"kind":"Layout","layout_kind":{"kind":"ScreenWithCameraCorner"}}', 0, 10.0))",
            });
    }
    auto pool = open();
    EXPECT_EQ(rows(pool, "SELECT max(id), count(*) FROM _velmora_migrations"),
              std::vector<std::string>{"16|17"});
    log::LogCapture capture;
    auto p = load(pool);
    ASSERT_TRUE(p.ok()) << p.error().message();
    EXPECT_EQ(p->id, "p");
    EXPECT_EQ(p->name, "Old");
    EXPECT_EQ(p->render_target, store::new_default_project().render_target);
    EXPECT_EQ(p->timeline.background, store::new_default_project().timeline.background);
    const auto& m1 = *p->medias.get("m1");
    EXPECT_EQ(m1.tracks, std::vector<store::MediaTrack>{store::MediaTrack::Audio});
    EXPECT_EQ(m1.hidden_cursor, std::nullopt);
    EXPECT_EQ(m1.prefers_mirrored, std::nullopt);
    EXPECT_EQ(m1.transcription_status, std::nullopt);
    const auto& m2 = *p->medias.get("m2");
    EXPECT_TRUE(m2.tracks.empty());
    EXPECT_TRUE(m2.transcription_status && m2.transcription_status->is_pending());
    EXPECT_TRUE(capture.contains(log::Level::Warn,
                                 "Media m2 has no tracks when falling back to legacy kind"));
    const auto& clip = *p->scenes.get("s1")->takes.get("t1")->clips.get("c1");
    EXPECT_EQ(clip.media_track, std::nullopt);
    EXPECT_EQ(clip.start_offset, 0.25);
    EXPECT_EQ(p->sources.get("ps1")->preferred_source_affinities, std::vector<std::string>{});
    const auto& kind = p->scenes.get("s1")->timeline.segments.get("g1")->kind;
    ASSERT_TRUE(kind.is_layout() && kind.as_layout().layout_kind);
    EXPECT_TRUE(kind.as_layout().layout_kind->is_corner());
}

TEST_F(ProjectDatabase, LoadReadsEachColumnByItsRules) {
    struct Case {
        const char* name;
        std::vector<std::string> sql;                      // after one projects row 'p'
        std::function<void(const store::Project&)> check;  // when the load succeeds
        const char* error;                                 // else the exact error
    };
    const std::string media =
        "INSERT INTO medias (id, project_id, status, tracks, hidden_cursor) VALUES ";
    const Case cases[] = {
        {"only the projects row",
         {},
         [](const store::Project& p) {
             EXPECT_TRUE(p.scenes.empty() && p.sources.empty() && p.medias.empty());
             EXPECT_EQ(p.render_target.template_, "youtube");
             EXPECT_EQ(p.render_target.width, 1920);
             EXPECT_EQ(p.timeline.background, store::new_default_project().timeline.background);
         },
         nullptr},
        {"a NULL background is the default",
         {"INSERT INTO project_timeline VALUES ('p', NULL)"},
         [](const store::Project& p) {
             EXPECT_EQ(p.timeline.background, store::new_default_project().timeline.background);
         },
         nullptr},
        {"a stored background and render target",
         {R"(INSERT INTO project_timeline VALUES ('p', '{"main_kind":{"kind":"Solid","color":{"r":1,"g":2,"b":3}}}'))",
          R"(UPDATE projects SET render_target = '{"template":null,"width":640,"height":480}')"},
         [](const store::Project& p) {
             EXPECT_TRUE(p.timeline.background.main_kind.is_solid());
             EXPECT_EQ(p.render_target.template_, std::nullopt);
             EXPECT_EQ(p.render_target.height, 480);
         },
         nullptr},
        {"hidden_cursor 2, 0 and NULL",
         {media + R"(('a', 'p', '{"kind":"Ready"}', '[]', 2))",
          media + R"(('b', 'p', '{"kind":"Ready"}', '[]', 0))",
          media + R"(('c', 'p', '{"kind":"Ready"}', '[{"kind":"Video"},{"kind":"Image"}]', NULL))"},
         [](const store::Project& p) {
             EXPECT_EQ(p.medias.get("a")->hidden_cursor, true);
             EXPECT_EQ(p.medias.get("b")->hidden_cursor, false);
             EXPECT_EQ(p.medias.get("c")->hidden_cursor, std::nullopt);
             EXPECT_TRUE(p.medias.get("a")->tracks.empty());
             EXPECT_EQ(p.medias.get("c")->tracks,
                       (std::vector<store::MediaTrack>{store::MediaTrack::Video,
                                                       store::MediaTrack::Image}));
         },
         nullptr},
        {"a NULL name is the empty name; a NULL script no script",
         {"UPDATE projects SET name = NULL",
          "INSERT INTO scenes VALUES ('s', 'p', 'a0', NULL, NULL)"},
         [](const store::Project& p) {
             EXPECT_EQ(p.name, "");
             EXPECT_FALSE(p.scenes.get("s")->script.has_value());
         },
         nullptr},
        {"rows of a missing parent are not reached",
         {"INSERT INTO takes VALUES ('t', 'nowhere', NULL, 0.0, NULL)",
          "INSERT INTO scenes VALUES ('s', 'other', 'a0', NULL, NULL)"},
         [](const store::Project& p) { EXPECT_TRUE(p.scenes.empty()); },
         nullptr},
        {"the newer layout wins",
         {"INSERT INTO scenes VALUES ('s', 'p', 'a0', NULL, NULL)",
          R"(INSERT INTO scene_timeline_segments VALUES ('g', 's', 0.0, 1.0, 1, 'grp', '{"kind":"Layout","layout_kind_v2":{"kind":"Side","main_source":{"layer_index":0},"side_source":{"layer_index":1}},"layout_kind":{"kind":"CameraFullscreen"}}', -3, 1.0))"},
         [](const store::Project& p) {
             const auto& s = *p.scenes.get("s")->timeline.segments.get("g");
             EXPECT_TRUE(s.kind.as_layout().layout_kind->is_side());
             EXPECT_TRUE(s.edited);
             EXPECT_EQ(s.group, "grp");
             EXPECT_EQ(s.order, -3);
         },
         nullptr},
        {"non-finite REAL columns load as 0.0, and the JSON form reads again",
         {"INSERT INTO scenes VALUES ('s', 'p', 'a0', NULL, NULL)",
          "INSERT INTO takes VALUES ('t', 's', NULL, -9e999, 9e999)",
          "INSERT INTO clips (id, take_id, media, start_offset, duration) VALUES ('c', 't', 'm', "
          "9e999, -9e999)",
          R"(INSERT INTO scene_timeline_segments VALUES ('g', 's', 9e999, 1.0, 0, NULL, '{"kind":"Layout"}', 0, 9e999))",
          media + R"(('m', 'p', '{"kind":"Ready"}', '[]', NULL))",
          "UPDATE medias SET duration = 9e999"},
         [](const store::Project& p) {
             const auto& scene = *p.scenes.get("s");
             const auto& take = *scene.takes.get("t");
             const auto& segment = *scene.timeline.segments.get("g");
             EXPECT_EQ(take.started_at, 0.0);
             EXPECT_EQ(take.ended_at, 0.0);
             EXPECT_EQ(take.clips.get("c")->start_offset, 0.0);
             EXPECT_EQ(take.clips.get("c")->duration, 0.0);
             EXPECT_EQ(segment.start, 0.0);
             EXPECT_EQ(segment.duration, 1.0);
             EXPECT_EQ(segment.created_at, 0.0);
             EXPECT_EQ(p.medias.get("m")->duration, 0.0);
             const std::string text = json::to_text(p);
             auto again = json::from_text<store::Project>(text);
             ASSERT_TRUE(again.ok()) << again.error().message();
             EXPECT_TRUE(*again == p);
         },
         nullptr},
        {"a script holding null fails",
         {"INSERT INTO scenes VALUES ('s', 'p', 'a0', NULL, 'null')"},
         nullptr,
         "invalid type: null, expected struct RichText at line 1 column 4"},
        {"a NULL status fails",
         {media + "('a', 'p', NULL, '[]', NULL)"},
         nullptr,
         "EOF while parsing a value at line 1 column 0"},
        {"a legacy kind beside valid tracks is still read",
         {R"(INSERT INTO medias (id, project_id, kind, status, tracks) VALUES ('a', 'p', '{"kind":"Image"}', '{"kind":"Ready"}', '[]'))"},
         nullptr,
         "unknown variant `Image`, expected `Video` or `Audio` at line 1 column 15"},
        {"a column of another storage class names the column",
         {"INSERT INTO scenes VALUES ('s', 'p', 'a0', NULL, NULL)",
          "INSERT INTO takes VALUES ('t', 's', NULL, 'soon', NULL)"},
         nullptr,
         "error occurred while decoding column \"started_at\": mismatched types; expected REAL, "
         "found TEXT"},
        {"no projects row",
         {"DELETE FROM projects"},
         nullptr,
         "no rows returned by a query that expected to return at least one row"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        auto pool = open();
        auto sql = c.sql;
        sql.insert(sql.begin(), "INSERT INTO projects (id, name) VALUES ('p', 'P')");
        exec(pool, sql);
        auto p = load(pool);
        if (c.error) {
            ASSERT_FALSE(p.ok());
            EXPECT_EQ(p.error().message(), c.error);
        } else {
            ASSERT_TRUE(p.ok()) << p.error().message();
            c.check(*p);
        }
    }
}

store::Project small_project() {
    auto p = store::new_default_project();
    p.id = "p";
    p.name = "Small";
    store::Scene scene;
    scene.id = "s";
    scene.seq.value = "a0";
    store::Take take;
    take.id = "t";
    take.started_at = 1.0;
    store::Clip clip;
    clip.id = "c";
    clip.media = "m";
    clip.start_offset = 0.5;
    take.clips.insert_or_assign("c", clip);
    scene.takes.insert_or_assign("t", take);
    store::SceneTimelineSegment seg;
    seg.id = "g";
    seg.kind = store::SceneTimelineSegmentKind::Layout{};
    scene.timeline.segments.insert_or_assign("g", seg);
    p.scenes.insert_or_assign("s", scene);
    store::Media media;
    media.id = "m";
    media.hidden_cursor = true;
    media.prefers_mirrored = false;
    p.medias.insert_or_assign("m", media);
    store::ProjectSource source;
    source.id = "ps";
    source.name = "Cam";
    source.seq.value = "a0";
    source.enabled = true;
    p.sources.insert_or_assign("ps", source);
    return p;
}

TEST_F(ProjectDatabase, SaveWritesTheRowsAndReplacesEverything) {
    auto pool = open();
    // Rows of another project id from an earlier write.
    exec(pool, {"INSERT INTO projects (id, name) VALUES ('other', 'O')",
                "INSERT INTO scenes VALUES ('x', 'other', 'a0', NULL, NULL)"});
    ASSERT_TRUE(save(pool, small_project()).ok());
    ASSERT_TRUE(save(pool, small_project()).ok());  // twice: the tables are emptied first
    EXPECT_EQ(
        rows(pool, "SELECT * FROM projects"),
        std::vector<std::string>{R"(p|Small|{"template":"youtube","width":1920,"height":1080})"});
    EXPECT_EQ(rows(pool, "SELECT * FROM scenes"), std::vector<std::string>{"s|p|a0|NULL|NULL"});
    EXPECT_EQ(rows(pool, "SELECT * FROM takes"), std::vector<std::string>{"t|s|NULL|1|NULL"});
    EXPECT_EQ(rows(pool, "SELECT * FROM clips"),
              std::vector<std::string>{"c|t|m|NULL|0.5|NULL|NULL"});
    EXPECT_EQ(
        rows(pool, "SELECT * FROM medias"),
        std::vector<std::string>{R"(m|p|NULL|{"kind":"Recording"}|NULL|NULL|NULL|NULL|1|0|[])"});
    EXPECT_EQ(rows(pool, "SELECT * FROM project_sources"),
              std::vector<std::string>{R"(ps|p|Cam|{"kind":"Camera"}|a0|1|[]|NULL)"});
    EXPECT_EQ(
        rows(pool, "SELECT * FROM scene_timeline_segments"),
        std::vector<std::string>{
            R"(g|s|0|0|0|NULL|{"kind":"Layout","layout_kind_v2":null,"layout_kind":null}|0|0)"});
    EXPECT_EQ(
        rows(pool, "SELECT * FROM project_timeline"),
        std::vector<std::string>{
            R"(p|{"main_kind":{"kind":"Gradient","start":{"r":117,"g":58,"b":136},"end":{"r":204,"g":43,"b":90}}})"});

    // An empty project leaves one row in projects and in project_timeline.
    auto empty = store::new_default_project();
    empty.id = "e";
    ASSERT_TRUE(save(pool, empty).ok());
    for (const char* t :
         {"scenes", "takes", "clips", "medias", "project_sources", "scene_timeline_segments"}) {
        EXPECT_TRUE(rows(pool, std::string("SELECT * FROM ") + t).empty()) << t;
    }
    EXPECT_EQ(rows(pool, "SELECT count(*) FROM projects").at(0), "1");
    EXPECT_EQ(rows(pool, "SELECT project_id FROM project_timeline"), std::vector<std::string>{"e"});
}

TEST_F(ProjectDatabase, AFailedSaveLeavesTheDatabaseAsItWas) {
    auto pool = open();
    ASSERT_TRUE(save(pool, small_project()).ok());
    auto before = rows(pool, "SELECT * FROM takes");
    auto p = small_project();
    store::Scene second = *p.scenes.get("s");
    second.id = "s2";
    p.scenes.insert_or_assign("s2", second);  // holds a take with the same id "t"
    auto r = save(pool, p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "UNIQUE constraint failed: takes.id");
    EXPECT_EQ(rows(pool, "SELECT * FROM takes"), before);
    EXPECT_EQ(rows(pool, "SELECT id FROM scenes"), std::vector<std::string>{"s"});
}

// What the load gives back for a saved project: the stored fields, and defaults for the rest.
store::Project as_stored(const store::Project& saved) {
    auto p = store::new_default_project();
    p.id = saved.id;
    p.name = saved.name;
    p.scenes = saved.scenes;
    p.sources = saved.sources;
    p.medias = saved.medias;
    p.timeline.background = saved.timeline.background;
    p.render_target = saved.render_target;
    for (auto& [id, scene] : p.scenes) scene.last_script_update.reset();
    for (auto& [id, source] : p.sources) source.binded_source.reset();
    for (auto& [id, media] : p.medias) {
        media.location.reset();
        media.cursor_tracking_location.reset();
    }
    return p;
}

TEST_F(ProjectDatabase, TheLargeProjectLoadsBackAsSaved) {
    auto pool = open();
    const auto project = store::testing::make_large_project();
    ASSERT_TRUE(save(pool, project).ok());
    auto loaded = load(pool);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    EXPECT_TRUE(*loaded == as_stored(project));
    EXPECT_EQ(loaded->scenes.size(), project.scenes.size());
}

}  // namespace
}  // namespace velmora::store_persistence
