#pragma once

#include <memory>

#include "velmora/sqlite_manager/database.hpp"

namespace velmora::sqlite_manager {

// What the pool needs of a connection beyond its public face.
struct ConnectionAccess {
    // Opens the file with the pool's settings: read-write, created when missing, a plain file
    // name, the busy time-out, then "PRAGMA foreign_keys = ON" and "PRAGMA synchronous = FULL".
    static Result<std::unique_ptr<Connection>> open(const PoolOptions& options);
    static Status exec(Connection& c, const char* sql);
    static bool in_transaction(const Connection& c);
};

}  // namespace velmora::sqlite_manager
