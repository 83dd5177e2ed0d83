#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/sqlite_manager/migrations.hpp"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::sqlite_manager;

namespace {

// Direct reads of the file, outside the pool.
std::vector<std::string> query_column(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::vector<std::string> out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW) {
            auto* t = sqlite3_column_text(s, 0);
            out.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

void exec_direct(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

std::vector<std::string> list_of(int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back("CREATE TABLE t" + std::to_string(i) + " (x INTEGER)");
    return v;
}

class Migrations : public ::testing::Test {
protected:
    Status open(std::vector<std::string> list) {
        auto r = rt.block_on(open_database_with_migrations(std::move(list), file));
        if (!r.ok()) return Err(std::move(r).error());
        return {};
    }
    std::vector<std::string> recorded() {
        return query_column(file, "SELECT id || ':' || sql FROM _velmora_migrations ORDER BY id");
    }
    std::vector<std::string> tables() {
        return query_column(file,
                            "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    }

    runtime::Runtime rt{{.worker_threads = 2}};
    TempDir dir;
    fs::path file = dir.path / "test.db";
};

TEST_F(Migrations, FreshFileGetsEveryStatementAndReopenAppliesNothing) {
    ASSERT_TRUE(open(list_of(3)).ok());
    EXPECT_EQ(recorded(), (std::vector<std::string>{"0:" + list_of(3)[0], "1:" + list_of(3)[1],
                                                    "2:" + list_of(3)[2]}));
    EXPECT_EQ(tables(), (std::vector<std::string>{"_velmora_migrations", "t0", "t1", "t2"}));
    // The bookkeeping table is created by the exact statement text.
    EXPECT_EQ(
        query_column(file, "SELECT sql FROM sqlite_master WHERE name = '_velmora_migrations'"),
        std::vector<std::string>{std::string(kCreateMigrationsTable)});

    // Same list again: nothing to do (re-running a CREATE TABLE would fail).
    ASSERT_TRUE(open(list_of(3)).ok());
    // Extended by one: only the new statement runs, recorded as id 3.
    ASSERT_TRUE(open(list_of(4)).ok());
    EXPECT_EQ(recorded().size(), 4u);
    EXPECT_EQ(recorded().back(), "3:" + list_of(4)[3]);
}

TEST_F(Migrations, RecordsThatDisagreeWithTheListAreRefusedAndNothingChanges) {
    struct Case {
        const char* name;
        std::string tamper;  // run on a database migrated with list_of(2)
        std::vector<std::string> list;
        std::string error;
    };
    auto spaced = list_of(2);
    spaced[1] = "CREATE TABLE t1  (x INTEGER)";
    const Case cases[] = {
        {"longer record",
         "INSERT INTO _velmora_migrations VALUES (2, 'CREATE TABLE t2 (x INTEGER)')", list_of(2),
         "Inconsistent sequence, migration 2 not found"},
        {"changed text", "", spaced,
         "Inconsistent migration: CREATE TABLE t1  (x INTEGER) != CREATE TABLE t1 (x INTEGER)"},
        {"gap", "UPDATE _velmora_migrations SET id = 2 WHERE id = 1", list_of(3),
         "Inconsistent sequence"},
        {"negative id", "UPDATE _velmora_migrations SET id = -1 WHERE id = 0", list_of(3),
         "out of range integral type conversion attempted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        ASSERT_TRUE(open(list_of(2)).ok());
        if (!c.tamper.empty()) exec_direct(file, c.tamper);
        auto before = recorded();
        auto tables_before = tables();
        auto r = open(c.list);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.error);
        EXPECT_EQ(recorded(), before);
        EXPECT_EQ(tables(), tables_before);
    }
}

TEST(CheckAppliedMigrations, EveryRuleInOrder) {
    std::vector<std::string> list = {"a", "b"};
    struct Case {
        std::vector<AppliedMigration> rows;
        const char* error;  // nullptr: success
    };
    const Case cases[] = {
        {{}, nullptr},
        {{{0, "a"}, {1, "b"}}, nullptr},
        {{{0, "a"}}, nullptr},
        {{{-1, "a"}}, "out of range integral type conversion attempted"},
        {{{1, "b"}}, "Inconsistent sequence"},
        {{{0, "a"}, {1, "b"}, {2, "c"}}, "Inconsistent sequence, migration 2 not found"},
        {{{0, "a"}, {1, "B"}}, "Inconsistent migration: b != B"},
        {{{0, "ab"}}, "Inconsistent migration: a != ab"},
    };
    for (const auto& c : cases) {
        auto r = check_applied_migrations(list, c.rows);
        if (!c.error) {
            EXPECT_TRUE(r.ok());
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message(), c.error);
        }
    }
}

TEST_F(Migrations, EmptyListCreatesAnEmptyBookkeepingTable) {
    ASSERT_TRUE(open({}).ok());
    EXPECT_EQ(tables(), std::vector<std::string>{"_velmora_migrations"});
    EXPECT_TRUE(recorded().empty());
}

TEST_F(Migrations, AFailingStatementRollsBackTheWholeRun) {
    // Fresh file: the failure leaves no bookkeeping table and no table of the list. Checked with
    // the sqlite3 shell, a reader of its own.
    auto r = open({"CREATE TABLE a (x)", "CREATE TABLE a (x)"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "table a already exists");
    std::string cmd = "sqlite3 '" + file.string() + "' .tables";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256] = {};
    std::string out;
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    EXPECT_EQ(::pclose(p), 0);
    EXPECT_EQ(out, "");

    // Existing file: the rows it had stay, the new statements are undone.
    ASSERT_TRUE(open(list_of(1)).ok());
    auto longer = list_of(2);
    longer.push_back("CREATE TABLE t0 (x)");
    ASSERT_FALSE(open(longer).ok());
    EXPECT_EQ(recorded().size(), 1u);
    EXPECT_EQ(tables(), (std::vector<std::string>{"_velmora_migrations", "t0"}));
}

TEST_F(Migrations, OpenFailures) {
    std::string bad = "bad-\xff.db";
    auto r = rt.block_on(open_database_with_migrations({}, dir.path / bad));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "filename passed to SQLite must be valid UTF-8");

    r = rt.block_on(open_database_with_migrations({}, dir.path / "missing" / "x.db"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "unable to open database file");

    FILE* f = std::fopen(file.c_str(), "wb");
    std::fputs("this is not a database, it is plain text of some length......", f);
    std::fclose(f);
    r = rt.block_on(open_database_with_migrations({}, file));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "file is not a database");
}

}  // namespace
