#pragma once

// One transaction around a block that runs on the connection's thread: dropped after a read,
// committed after a write.

#include <type_traits>

#include "velmora/sqlite_manager/database.hpp"

namespace velmora::store_persistence {

template <typename F>
auto read_block(sqlite_manager::DatabasePool pool, F block)
    -> runtime::Task<std::invoke_result_t<F&, sqlite_manager::Connection&>> {
    auto tx = co_await sqlite_manager::acquire_database_connection(std::move(pool));
    if (!tx.ok()) co_return Err(std::move(tx).error());
    co_return co_await tx->run(std::move(block));
}

template <typename F>
runtime::Task<Status> write_block(sqlite_manager::DatabasePool pool, F block) {
    auto tx = co_await sqlite_manager::acquire_database_connection(std::move(pool));
    if (!tx.ok()) co_return Err(std::move(tx).error());
    auto written = co_await tx->run(std::move(block));
    if (!written.ok()) co_return written;
    co_return co_await tx->commit();
}

}  // namespace velmora::store_persistence
