#pragma once

// Our own connection pool over the sqlite3 C API. Every connection runs its SQLite calls on a
// worker thread of its own ("sqlite-worker"); callers await the results on velmora-runtime.
// A transaction can also run a whole block of statements on that thread in one hop
// (`Transaction::run`), which is how loads and saves avoid a hop per row.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/runtime/detail/job.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/runtime/time.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::sqlite_manager {

// --- Values ------------------------------------------------------------------------------

enum class StorageClass : std::uint8_t { Null, Integer, Real, Text, Blob };

std::string_view storage_class_name(StorageClass c) noexcept;

// An owned SQL value: a bound argument of an asynchronous call, or a column of a fetched row.
class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(std::int64_t v) : class_(StorageClass::Integer), integer_(v) {}
    Value(std::int32_t v) : class_(StorageClass::Integer), integer_(v) {}
    Value(bool v) : class_(StorageClass::Integer), integer_(v ? 1 : 0) {}
    Value(double v) : class_(StorageClass::Real), real_(v) {}
    Value(std::string v) : class_(StorageClass::Text), text_(std::move(v)) {}
    Value(std::string_view v) : class_(StorageClass::Text), text_(v) {}
    Value(const char* v) : class_(StorageClass::Text), text_(v) {}
    template <typename T>
    Value(const std::optional<T>& v) {
        if (v) *this = Value(*v);
    }
    static Value blob(std::string bytes) {
        Value v(std::move(bytes));
        v.class_ = StorageClass::Blob;
        return v;
    }

    StorageClass storage_class() const noexcept { return class_; }
    std::int64_t integer() const noexcept { return integer_; }
    double real() const noexcept { return real_; }
    const std::string& text() const noexcept { return text_; }

private:
    StorageClass class_ = StorageClass::Null;
    std::int64_t integer_ = 0;
    double real_ = 0;
    std::string text_;  // text, or the bytes of a blob
};

// A borrowed argument for statements run on the worker thread (`Connection`): a text is bound
// without a copy, so it must outlive the statement's execution.
class Param {
public:
    Param() = default;
    Param(std::nullptr_t) {}
    Param(std::int64_t v) : class_(StorageClass::Integer), integer_(v) {}
    Param(std::int32_t v) : class_(StorageClass::Integer), integer_(v) {}
    Param(bool v) : class_(StorageClass::Integer), integer_(v ? 1 : 0) {}
    Param(double v) : class_(StorageClass::Real), real_(v) {}
    Param(std::string_view v) : class_(StorageClass::Text), text_(v) {}
    Param(const std::string& v) : class_(StorageClass::Text), text_(v) {}
    Param(const char* v) : class_(StorageClass::Text), text_(v) {}
    Param(const Value& v);
    template <typename T>
    Param(const std::optional<T>& v) {
        if (v) *this = Param(*v);
    }

    StorageClass storage_class() const noexcept { return class_; }
    std::int64_t integer() const noexcept { return integer_; }
    double real() const noexcept { return real_; }
    std::string_view text() const noexcept { return text_; }

private:
    StorageClass class_ = StorageClass::Null;
    std::int64_t integer_ = 0;
    double real_ = 0;
    std::string_view text_;
};

// --- Rows --------------------------------------------------------------------------------

// One column as it is, before a typed read.
struct ColumnView {
    StorageClass storage_class = StorageClass::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string_view text;
};

// Typed reads of a row's columns by name. A value of a storage class the read type does not
// accept fails with an error naming the column. Read types:
//  - text: TEXT (valid UTF-8) or NULL (the empty text); optional text: NULL is none;
//  - real: REAL or NULL (0); optional real: NULL is none;
//  - integer / i32: INTEGER or NULL (0); boolean: INTEGER or NULL, true when nonzero (NULL is
//    false); optional integer / boolean: NULL is none.
class RowReader {
public:
    virtual ~RowReader() = default;

    Result<std::string> text(std::string_view column) const;
    Result<std::optional<std::string>> optional_text(std::string_view column) const;
    // The text without a copy (valid while the row is).
    Result<std::string_view> text_view(std::string_view column) const;
    Result<std::optional<std::string_view>> optional_text_view(std::string_view column) const;
    Result<double> real(std::string_view column) const;
    Result<std::optional<double>> optional_real(std::string_view column) const;
    Result<std::int64_t> integer(std::string_view column) const;
    Result<std::optional<std::int64_t>> optional_integer(std::string_view column) const;
    Result<std::int32_t> i32(std::string_view column) const;
    Result<bool> boolean(std::string_view column) const;
    Result<std::optional<bool>> optional_boolean(std::string_view column) const;

    virtual std::size_t column_count() const = 0;
    virtual std::string_view column_name(std::size_t i) const = 0;
    virtual ColumnView column(std::size_t i) const = 0;

private:
    Result<ColumnView> find(std::string_view column) const;
};

// A fetched row, owned.
class Row final : public RowReader {
public:
    Row() = default;
    Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
        : names_(std::move(names)), values_(std::move(values)) {}

    std::size_t column_count() const override { return values_.size(); }
    std::string_view column_name(std::size_t i) const override { return (*names_)[i]; }
    ColumnView column(std::size_t i) const override;
    const Value& value(std::size_t i) const { return values_[i]; }

private:
    std::shared_ptr<const std::vector<std::string>> names_;
    std::vector<Value> values_;
};

// --- A connection, used on its worker thread ---------------------------------------------

// The statements of one connection. Only the connection's worker thread touches it: inside
// `Transaction::run` blocks and the asynchronous calls below. Statement texts are prepared once
// per connection and kept.
class Connection {
public:
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs a statement to its end; returns the number of rows it changed.
    Result<std::uint64_t> execute(std::string_view sql, std::span<const Param> args = {});
    Result<std::uint64_t> execute(std::string_view sql, std::initializer_list<Param> args) {
        return execute(sql, std::span<const Param>(args.begin(), args.size()));
    }
    // Runs a query and hands each row to `each` (the row is valid only during the call); a
    // failure of `each` ends the query with that error.
    Status query(std::string_view sql, std::span<const Param> args,
                 const std::function<Status(const RowReader&)>& each);
    Result<std::vector<Row>> fetch_all(std::string_view sql, std::span<const Param> args = {});
    // The first row; no row is the error "no rows returned by a query that expected to return
    // at least one row".
    Result<Row> fetch_one(std::string_view sql, std::span<const Param> args = {});
    Result<std::optional<Row>> fetch_optional(std::string_view sql,
                                              std::span<const Param> args = {});

    // SQLite's handle (tests and tools).
    sqlite3* handle() const noexcept { return db_; }

private:
    friend struct ConnectionAccess;
    explicit Connection(sqlite3* db);
    Result<sqlite3_stmt*> prepare(std::string_view sql, std::span<const Param> args);
    Status first_row(std::string_view sql, std::span<const Param> args,
                     const std::function<void(const RowReader&)>& take);
    Error last_error() const;

    sqlite3* db_;
    struct Cache;
    std::unique_ptr<Cache> cache_;
};

// --- Pools ---------------------------------------------------------------------------------

// Settings of a pool and of each connection it opens.
struct PoolOptions {
    std::filesystem::path path;
    std::size_t max_connections = 10;
    std::size_t min_connections = 0;
    std::chrono::nanoseconds acquire_timeout = std::chrono::seconds(30);
    std::chrono::nanoseconds idle_timeout = std::chrono::seconds(600);
    std::chrono::nanoseconds max_lifetime = std::chrono::seconds(1800);
    bool test_before_acquire = true;
    std::chrono::milliseconds busy_timeout = std::chrono::seconds(5);
    // Where time-outs are measured.
    runtime::Clock* clock = &runtime::steady_clock();
};

// The settings of every database of the system for `path`.
PoolOptions default_pool_options(std::filesystem::path path);

class PooledConnection;
class Transaction;

// The pool failed to hand out a connection in time.
inline constexpr std::string_view kPoolTimedOut =
    "pool timed out while waiting for an open connection";
inline constexpr std::string_view kTransactionFinished = "transaction already finished";
inline constexpr std::string_view kNoRows =
    "no rows returned by a query that expected to return at least one row";

// A shared handle to the connection pool of one database file. Copies share the pool; the pool
// and its connections close when the last handle (and the last transaction) is gone.
class DatabasePool {
public:
    DatabasePool() = default;

    // Creates the pool and opens its first connection at once, so that a file that cannot be
    // opened fails here.
    static runtime::Task<Result<DatabasePool>> open(PoolOptions options);

    explicit operator bool() const noexcept { return static_cast<bool>(state_); }

    // Connections open now, and idle among them.
    std::size_t size() const;
    std::size_t idle() const;
    // Connections opened over the pool's life (tests see replacements).
    std::uint64_t opened_total() const;

    struct State;

private:
    friend runtime::Task<Result<Transaction>> acquire_database_connection(DatabasePool pool);
    explicit DatabasePool(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
};

// A connection taken from a pool; it goes back to the pool when this is destroyed.
class PooledConnection {
public:
    PooledConnection() = default;
    PooledConnection(PooledConnection&& o) noexcept;
    PooledConnection& operator=(PooledConnection&& o) noexcept;
    ~PooledConnection();

    explicit operator bool() const noexcept { return static_cast<bool>(worker_); }

    // Runs `job` on the connection's worker thread (FIFO after what was posted before).
    void post(runtime::detail::Job job) const;
    // The connection the jobs receive (touch it only on the worker thread).
    Connection& connection() const;

    struct Worker;
    PooledConnection(std::shared_ptr<DatabasePool::State> pool, std::unique_ptr<Worker> worker);

private:
    std::shared_ptr<DatabasePool::State> pool_;
    std::unique_ptr<Worker> worker_;
};

// A connection with a deferred transaction open on it ("BEGIN"). "COMMIT" ends it; dropping it
// without a commit queues "ROLLBACK" on the connection's thread, which runs before anything
// else uses the connection, and hands the connection back to the pool.
class Transaction {
public:
    Transaction() = default;
    explicit Transaction(PooledConnection c) : conn_(std::move(c)) {}
    Transaction(Transaction&&) noexcept = default;
    Transaction& operator=(Transaction&& o) noexcept;
    ~Transaction();

    // Runs `f(Connection&)` on the connection's worker thread and yields its result; `f` must
    // return a Result or Status.
    template <typename F>
    auto run(F f) -> runtime::Task<std::invoke_result_t<F&, Connection&>> {
        using R = std::invoke_result_t<F&, Connection&>;
        if (!conn_ || done_) co_return R(Err(std::string(kTransactionFinished)));
        auto reply = runtime::oneshot<R>();
        Connection* c = &conn_.connection();
        conn_.post(runtime::detail::Job([f = std::move(f), tx = std::move(reply.sender),
                                         c]() mutable { (void)tx.send(f(*c)); }));
        auto r = co_await std::move(reply.receiver);
        if (!r.ok()) co_return R(Err(std::move(r).error()));
        co_return std::move(*r);
    }

    runtime::Task<Result<std::uint64_t>> execute(std::string sql, std::vector<Value> args = {});
    runtime::Task<Result<std::vector<Row>>> fetch_all(std::string sql,
                                                      std::vector<Value> args = {});
    runtime::Task<Result<Row>> fetch_one(std::string sql, std::vector<Value> args = {});
    runtime::Task<Result<std::optional<Row>>> fetch_optional(std::string sql,
                                                             std::vector<Value> args = {});
    // "COMMIT"; on success the transaction is over and its connection goes back to the pool.
    runtime::Task<Status> commit();

    bool finished() const noexcept { return done_; }

private:
    friend runtime::Task<Result<Transaction>> acquire_database_connection(DatabasePool pool);
    PooledConnection conn_;
    bool done_ = false;
};

// Takes a connection from the pool (waiting up to the pool's acquire time-out, first come first
// served) and begins a transaction on it.
runtime::Task<Result<Transaction>> acquire_database_connection(DatabasePool pool);

}  // namespace velmora::sqlite_manager
