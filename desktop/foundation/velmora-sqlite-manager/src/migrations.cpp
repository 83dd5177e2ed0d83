#include "velmora/sqlite_manager/migrations.hpp"

namespace velmora::sqlite_manager {

Status check_applied_migrations(std::span<const std::string> migrations,
                                std::span<const AppliedMigration> applied) {
    std::size_t i = 0;
    for (const auto& row : applied) {
        if (row.id < 0) return Err("out of range integral type conversion attempted");
        if (static_cast<std::uint64_t>(row.id) != i) return Err("Inconsistent sequence");
        if (i >= migrations.size()) {
            return Err("Inconsistent sequence, migration " + std::to_string(i) + " not found");
        }
        if (migrations[i] != row.sql) {
            return Err("Inconsistent migration: " + migrations[i] + " != " + row.sql);
        }
        ++i;
    }
    return {};
}

runtime::Task<Status> run_migrations(DatabasePool pool, std::vector<std::string> migrations) {
    auto tx = co_await acquire_database_connection(std::move(pool));
    if (!tx.ok()) co_return Err(std::move(tx).error());
    // Every step in one hop on the connection's thread; a failure drops the transaction, which
    // rolls back the bookkeeping table's creation as well.
    auto applied = co_await tx->run([&migrations](Connection& c) -> Status {
        auto tables =
            TRY(c.fetch_all("SELECT name FROM sqlite_master WHERE type = 'table' AND name = "
                            "'_velmora_migrations'"));
        if (tables.empty()) TRY(c.execute(kCreateMigrationsTable));
        std::vector<AppliedMigration> rows;
        TRY(c.query("SELECT id, sql FROM _velmora_migrations ORDER BY id", {},
                    [&](const RowReader& r) -> Status {
                        rows.push_back({TRY(r.integer("id")), TRY(r.text("sql"))});
                        return {};
                    }));
        TRY(check_applied_migrations(migrations, rows));
        std::int64_t last = rows.empty() ? -1 : rows.back().id;
        for (std::size_t i = 0; i < migrations.size(); ++i) {
            auto id = static_cast<std::int64_t>(i);
            if (id <= last) continue;
            TRY(c.execute(migrations[i]));
            TRY(c.execute("INSERT INTO _velmora_migrations (id, sql) VALUES (?1, ?2)",
                          {Param(id), Param(migrations[i])}));
        }
        return {};
    });
    if (!applied.ok()) co_return applied;
    co_return co_await tx->commit();
}

runtime::Task<Result<DatabasePool>> open_database_with_migrations(
    std::vector<std::string> migrations, PoolOptions options) {
    auto pool = co_await DatabasePool::open(std::move(options));
    if (!pool.ok()) co_return pool;
    auto migrated = co_await run_migrations(*pool, std::move(migrations));
    if (!migrated.ok()) co_return Err(std::move(migrated).error());
    co_return pool;
}

runtime::Task<Result<DatabasePool>> open_database_with_migrations(
    std::vector<std::string> migrations, std::filesystem::path path) {
    co_return co_await open_database_with_migrations(std::move(migrations),
                                                     default_pool_options(std::move(path)));
}

}  // namespace velmora::sqlite_manager
