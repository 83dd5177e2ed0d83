#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "large_project.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store_persistence/project.hpp"

// Saving the large project (300 scenes, 7200 clips, 3600 timeline segments, a 40000-token
// transcript) into its database, against the sqlite3 C API inserting the same rows (the same
// texts, one prepared statement per table, one transaction, synchronous FULL) in a file of its
// own beside it.

namespace {

namespace fs = std::filesystem;
using namespace velmora;

struct Dir {
    fs::path path;
    Dir() {
        std::string tmpl = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~Dir() { fs::remove_all(path); }
};

const store::Project& large_project() {
    static const store::Project p = store::testing::make_large_project();
    return p;
}

void save_velmora(benchmark::State& state) {
    Dir dir;
    runtime::Runtime rt({.worker_threads = 1});
    auto pool = rt.block_on(store_persistence::open_project_database(dir.path / "project.vlproj"));
    if (!pool.ok()) return state.SkipWithError(pool.error().message().c_str());
    for (auto _ : state) {
        state.PauseTiming();
        store::Project copy = large_project();  // the caller's copy, taken before the save
        state.ResumeTiming();
        auto r = rt.block_on(store_persistence::save_project_to_database(*pool, std::move(copy)));
        if (!r.ok()) return state.SkipWithError(r.error().message().c_str());
    }
}
BENCHMARK(save_velmora)->Name("project_save/velmora")->Unit(benchmark::kMillisecond);

// The rows a save writes, read back from a saved database: table, column list, values.
struct Table {
    std::string insert;
    std::vector<std::vector<sqlite_manager::Value>> rows;
};

std::vector<Table> saved_rows() {
    Dir dir;
    runtime::Runtime rt({.worker_threads = 1});
    auto pool = rt.block_on(store_persistence::open_project_database(dir.path / "project.vlproj"));
    (void)rt.block_on(store_persistence::save_project_to_database(*pool, large_project()));
    auto tx = rt.block_on(sqlite_manager::acquire_database_connection(*pool));
    const std::pair<const char*, int> tables[] = {
        {"projects (id, name, render_target)", 3},
        {"scenes (id, project_id, seq, name, script)", 5},
        {"takes (id, scene_id, name, started_at, ended_at)", 5},
        {"clips (id, take_id, media, media_track, start_offset, duration)", 6},
        {"scene_timeline_segments (id, scene_id, start, duration, edited, segment_group, kind, "
         "segment_order, created_at)",
         9},
        {"project_sources (id, project_id, name, kind, seq, enabled, preferred_source_affinities, "
         "preferred_source_configuration)",
         8},
        {"medias (id, project_id, status, source, project_source, duration, transcription_status, "
         "hidden_cursor, prefers_mirrored, tracks)",
         10},
        {"project_timeline (project_id, background)", 2},
    };
    std::vector<Table> out;
    for (const auto& [spec, n] : tables) {
        std::string name(spec, std::string_view(spec).find(' '));
        std::string columns(std::string_view(spec).substr(name.size() + 2));
        columns.pop_back();
        Table t;
        t.insert = "INSERT INTO " + std::string(spec) + " VALUES (";
        for (int i = 0; i < n; ++i) t.insert += i ? ", ?" : "?";
        t.insert += ")";
        auto rows = rt.block_on(tx->fetch_all("SELECT " + columns + " FROM " + name));
        for (const auto& r : *rows) {
            std::vector<sqlite_manager::Value> values;
            for (std::size_t i = 0; i < r.column_count(); ++i) values.push_back(r.value(i));
            t.rows.push_back(std::move(values));
        }
        out.push_back(std::move(t));
    }
    return out;
}

void save_baseline_sqlite3(benchmark::State& state) {
    const auto tables = saved_rows();
    Dir dir;
    runtime::Runtime rt({.worker_threads = 1});
    const auto file = dir.path / "project.vlproj";
    (void)rt.block_on(store_persistence::open_project_database(file));  // the same schema
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    std::vector<sqlite3_stmt*> inserts;
    for (const auto& t : tables) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v3(db, t.insert.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
        inserts.push_back(s);
    }
    const char* deletes =
        "DELETE FROM projects; DELETE FROM scenes; DELETE FROM takes; DELETE FROM clips; "
        "DELETE FROM scene_timeline_segments; DELETE FROM medias; DELETE FROM project_sources; "
        "DELETE FROM project_timeline";
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_exec(db, deletes, nullptr, nullptr, nullptr);
        for (std::size_t t = 0; t < tables.size(); ++t) {
            sqlite3_stmt* s = inserts[t];
            for (const auto& row : tables[t].rows) {
                for (std::size_t i = 0; i < row.size(); ++i) {
                    const auto& v = row[i];
                    int at = static_cast<int>(i) + 1;
                    switch (v.storage_class()) {
                        case sqlite_manager::StorageClass::Integer:
                            sqlite3_bind_int64(s, at, v.integer());
                            break;
                        case sqlite_manager::StorageClass::Real:
                            sqlite3_bind_double(s, at, v.real());
                            break;
                        case sqlite_manager::StorageClass::Text:
                            sqlite3_bind_text64(s, at, v.text().data(), v.text().size(),
                                                SQLITE_STATIC, SQLITE_UTF8);
                            break;
                        default:
                            sqlite3_bind_null(s, at);
                            break;
                    }
                }
                if (sqlite3_step(s) != SQLITE_DONE) return state.SkipWithError(sqlite3_errmsg(db));
                sqlite3_reset(s);
            }
        }
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            return state.SkipWithError(sqlite3_errmsg(db));
        }
    }
    for (auto* s : inserts) sqlite3_finalize(s);
    sqlite3_close(db);
}
BENCHMARK(save_baseline_sqlite3)
    ->Name("project_save/baseline_sqlite3")
    ->Unit(benchmark::kMillisecond);

}  // namespace
