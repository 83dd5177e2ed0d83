#pragma once

// A temporary directory and a run time for the database tests, and direct SQL on a pool.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "velmora/runtime/runtime.hpp"
#include "velmora/sqlite_manager/database.hpp"

namespace velmora::store_persistence::testing {

namespace fs = std::filesystem;
using sqlite_manager::Connection;
using sqlite_manager::DatabasePool;
using sqlite_manager::Param;
using sqlite_manager::RowReader;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "velmora-persistence-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

class DatabaseTest : public ::testing::Test {
protected:
    // Runs the statements in one committed transaction.
    void exec(const DatabasePool& pool, const std::vector<std::string>& statements) {
        auto tx = rt.block_on(sqlite_manager::acquire_database_connection(pool));
        ASSERT_TRUE(tx.ok()) << tx.error().message();
        for (const auto& s : statements) {
            auto r = rt.block_on(tx->execute(s));
            ASSERT_TRUE(r.ok()) << s << ": " << r.error().message();
        }
        ASSERT_TRUE(rt.block_on(tx->commit()).ok());
    }

    // Every row of a query as "a|b|c" (NULL as "NULL"), in the order SQLite returns them.
    std::vector<std::string> rows(const DatabasePool& pool, std::string sql) {
        auto tx = rt.block_on(sqlite_manager::acquire_database_connection(pool));
        EXPECT_TRUE(tx.ok());
        auto r = rt.block_on(tx->run([sql](Connection& c) -> Result<std::vector<std::string>> {
            std::vector<std::string> out;
            TRY(c.query(sql, {}, [&](const RowReader& row) -> Status {
                std::string line;
                for (std::size_t i = 0; i < row.column_count(); ++i) {
                    if (i) line += "|";
                    auto v = row.column(i);
                    switch (v.storage_class) {
                        case sqlite_manager::StorageClass::Null:
                            line += "NULL";
                            break;
                        case sqlite_manager::StorageClass::Integer:
                            line += std::to_string(v.integer);
                            break;
                        case sqlite_manager::StorageClass::Real: {
                            char buf[64];
                            std::snprintf(buf, sizeof buf, "%.17g", v.real);
                            line += buf;
                            break;
                        }
                        default:
                            line += std::string(v.text);
                            break;
                    }
                }
                out.push_back(std::move(line));
                return {};
            }));
            return out;
        }));
        EXPECT_TRUE(r.ok()) << sql << ": " << (r.ok() ? "" : r.error().message());
        return r.ok() ? *r : std::vector<std::string>{};
    }

    runtime::Runtime rt{{.worker_threads = 2}};
    TempDir dir;
};

}  // namespace velmora::store_persistence::testing
