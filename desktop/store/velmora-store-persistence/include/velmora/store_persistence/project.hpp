#pragma once

// The project database: the file "project.vlproj" in the project directory, its migration list,
// and the load and save of a whole store `Project`.

#include <filesystem>
#include <string>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/sqlite_manager/database.hpp"
#include "velmora/store/model/project.hpp"

namespace velmora::store_persistence {

inline constexpr std::string_view kProjectDatabaseFileName = "project.vlproj";

// The 17 statements of the project schema, in order. Append only: a database records each
// statement it applied and refuses a list whose head differs.
std::vector<std::string> project_database_migrations();

// Opens (creating when missing) and migrates the project database at `path`.
runtime::Task<Result<sqlite_manager::DatabasePool>> open_project_database(
    std::filesystem::path path);

// Reads the project the database holds. Only reads: the caller drops the transaction without a
// commit. Fails, with the SQL or JSON reader's error unchanged, on a missing `projects` row or
// any unreadable value.
runtime::Task<Result<store::Project>> load_project_from_database(
    sqlite_manager::Transaction& transaction);

// Replaces everything the database holds with `project`, in one transaction: after a failure
// the database holds exactly what it held before.
runtime::Task<Status> save_project_to_database(sqlite_manager::DatabasePool database,
                                               store::Project project);

}  // namespace velmora::store_persistence
