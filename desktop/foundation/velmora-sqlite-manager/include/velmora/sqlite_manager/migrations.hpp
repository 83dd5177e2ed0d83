#pragma once

// Append-only migration lists. Every database records each statement it applied, with its
// position, in `_velmora_migrations`; an open compares the record with the list byte for byte
// and applies only the tail, all in one transaction.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/sqlite_manager/database.hpp"

namespace velmora::sqlite_manager {

inline constexpr std::string_view kCreateMigrationsTable =
    "CREATE TABLE _velmora_migrations (\n"
    "            id INTEGER PRIMARY KEY,\n"
    "            sql TEXT NOT NULL\n"
    "        )";

struct AppliedMigration {
    std::int64_t id = 0;
    std::string sql;
};

// Success when the applied rows (in id order) are exactly the first entries of the list.
Status check_applied_migrations(std::span<const std::string> migrations,
                                std::span<const AppliedMigration> applied);

// Brings the database to the end of the list in one transaction: either every pending statement
// is applied and recorded, or none.
runtime::Task<Status> run_migrations(DatabasePool pool, std::vector<std::string> migrations);

// Opens the pool (its first connection at once) and runs the migrations; on any failure the
// pool is released and the error returned unchanged.
runtime::Task<Result<DatabasePool>> open_database_with_migrations(
    std::vector<std::string> migrations, std::filesystem::path path);
runtime::Task<Result<DatabasePool>> open_database_with_migrations(
    std::vector<std::string> migrations, PoolOptions options);

}  // namespace velmora::sqlite_manager
