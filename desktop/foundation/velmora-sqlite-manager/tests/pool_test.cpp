#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "temp_dir.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/thread.hpp"
#include "velmora/sqlite_manager/migrations.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace velmora;
using namespace velmora::sqlite_manager;

namespace {

class Pool : public ::testing::Test {
protected:
    DatabasePool open(std::size_t max = 10) {
        auto o = default_pool_options(dir.path / "pool.db");
        o.max_connections = max;
        o.clock = &clock;
        auto r = rt.block_on(open_database_with_migrations({"CREATE TABLE t (x INTEGER)"}, o));
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
        return std::move(*r);
    }
    Transaction begin(DatabasePool pool) {
        auto tx = rt.block_on(acquire_database_connection(std::move(pool)));
        EXPECT_TRUE(tx.ok());
        return std::move(*tx);
    }
    // Waits (in real time) until `n` tasks wait on the test clock.
    void wait_timers(std::size_t n) {
        for (int i = 0; i < 2000 && clock.pending_timers() < n; ++i)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(clock.pending_timers(), n);
    }

    runtime::TestClock clock;
    runtime::Runtime rt{{.worker_threads = 2}};
    TempDir dir;
};

TEST_F(Pool, AcquireTimesOutOnThePoolClockAndWaitersAreServedInOrder) {
    auto pool = open(1);
    auto held = begin(pool);

    auto first = rt.spawn(acquire_database_connection(pool));
    wait_timers(1);
    auto second = rt.spawn(acquire_database_connection(pool));
    wait_timers(2);
    clock.advance(29s);
    // Giving the connection back serves the first waiter; the second still waits.
    { auto drop = std::move(held); }
    auto got = first.blocking_join();
    ASSERT_TRUE(got.ok() && got->ok());
    clock.advance(1s);
    auto timed_out = second.blocking_join();
    ASSERT_TRUE(timed_out.ok());
    ASSERT_FALSE(timed_out->ok());
    EXPECT_EQ(timed_out->error().message(), kPoolTimedOut);

    // The timed-out waiter left no trace: the next acquire after release gets the connection.
    { auto drop = std::move(**got); }
    EXPECT_TRUE(rt.block_on(acquire_database_connection(pool)).ok());
    EXPECT_EQ(pool.size(), 1u);
}

TEST_F(Pool, IdleAndOldConnectionsAreReplaced) {
    auto pool = open();
    EXPECT_EQ(pool.opened_total(), 1u);
    { auto tx = begin(pool); }
    EXPECT_EQ(pool.opened_total(), 1u);  // reused

    clock.advance(600s);  // idle for the whole idle time: closed, a new one opens
    { auto tx = begin(pool); }
    EXPECT_EQ(pool.opened_total(), 2u);

    // Kept busy, so never idle, but older than its life when given back: closed on release.
    auto tx = begin(pool);
    clock.advance(1800s);
    { auto drop = std::move(tx); }
    EXPECT_EQ(pool.size(), 0u);
    { auto again = begin(pool); }
    EXPECT_EQ(pool.opened_total(), 3u);
}

TEST_F(Pool, OpensUpToTheMaximumAtOnce) {
    auto pool = open(3);
    auto a = begin(pool);
    auto b = begin(pool);
    auto c = begin(pool);
    EXPECT_EQ(pool.size(), 3u);
    auto waiting = rt.spawn(acquire_database_connection(pool));
    wait_timers(1);
    clock.advance(30s);
    auto r = waiting.blocking_join();
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->ok());
}

TEST_F(Pool, DroppedTransactionLeavesNoTraceAndCommitKeepsRows) {
    auto pool = open();
    {
        auto tx = begin(pool);
        ASSERT_TRUE(rt.block_on(tx.execute("INSERT INTO t VALUES (1)")).ok());
    }
    {
        auto tx = begin(pool);
        ASSERT_TRUE(rt.block_on(tx.execute("INSERT INTO t VALUES (?)", {Value(2)})).ok());
        ASSERT_TRUE(rt.block_on(tx.commit()).ok());
        EXPECT_TRUE(tx.finished());
        auto after = rt.block_on(tx.execute("SELECT 1"));
        ASSERT_FALSE(after.ok());
        EXPECT_EQ(after.error().message(), kTransactionFinished);
    }
    auto tx = begin(pool);
    auto rows = rt.block_on(tx.fetch_all("SELECT x FROM t"));
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(*(*rows)[0].integer("x"), 2);
}

TEST_F(Pool, BlocksRunOnTheConnectionThreadInOneHop) {
    auto pool = open();
    auto tx = begin(pool);
    auto r = rt.block_on(tx.run([](Connection& c) -> Result<std::string> {
        for (int i = 0; i < 100; ++i) TRY(c.execute("INSERT INTO t VALUES (?)", {Param(i)}));
        auto n = TRY(c.fetch_one("SELECT count(*) AS n FROM t"));
        return std::string(runtime::current_thread_name()) + ":" + std::to_string(*n.integer("n"));
    }));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "sqlite-worker:100");

    auto none = rt.block_on(tx.fetch_one("SELECT x FROM t WHERE x < 0"));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), kNoRows);
    auto bad = rt.block_on(tx.execute("SELEC 1"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "near \"SELEC\": syntax error");
}

TEST_F(Pool, ColumnsAreReadTypedByName) {
    auto pool = open();
    auto tx = begin(pool);
    auto row =
        rt.block_on(tx.fetch_one("SELECT 'x' AS t, NULL AS n, 1.5 AS r, 7 AS i, 0 AS zero, X'ff' "
                                 "AS b, CAST(X'ff' AS TEXT) AS bad"));
    ASSERT_TRUE(row.ok());
    const Row& r = *row;
    EXPECT_EQ(*r.text("t"), "x");
    EXPECT_EQ(*r.text("n"), "");
    EXPECT_EQ(*r.optional_text("n"), std::nullopt);
    EXPECT_EQ(*r.real("r"), 1.5);
    EXPECT_EQ(*r.real("n"), 0.0);
    EXPECT_EQ(*r.optional_real("n"), std::nullopt);
    EXPECT_EQ(*r.integer("i"), 7);
    EXPECT_EQ(*r.i32("n"), 0);
    EXPECT_TRUE(*r.boolean("i"));
    EXPECT_FALSE(*r.boolean("zero"));
    EXPECT_FALSE(*r.boolean("n"));
    EXPECT_EQ(*r.optional_boolean("n"), std::nullopt);

    struct Case {
        Status status;
        const char* error;
    };
    auto status = [](auto result) -> Status {
        if (result.ok()) return {};
        return Err(std::move(result).error());
    };
    const Case cases[] = {
        {status(r.real("i")),
         "error occurred while decoding column \"i\": mismatched types; expected REAL, found "
         "INTEGER"},
        {status(r.integer("r")),
         "error occurred while decoding column \"r\": mismatched types; expected INTEGER, found "
         "REAL"},
        {status(r.text("i")),
         "error occurred while decoding column \"i\": mismatched types; expected TEXT, found "
         "INTEGER"},
        {status(r.boolean("t")),
         "error occurred while decoding column \"t\": mismatched types; expected INTEGER, found "
         "TEXT"},
        {status(r.optional_text("b")),
         "error occurred while decoding column \"b\": mismatched types; expected TEXT, found BLOB"},
        {status(r.text("bad")), "error occurred while decoding column \"bad\": invalid utf-8 text"},
        {status(r.text("nothing")), "no column found for name: nothing"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.status.ok()) << c.error;
        EXPECT_EQ(c.status.error().message(), c.error);
    }
}

}  // namespace
