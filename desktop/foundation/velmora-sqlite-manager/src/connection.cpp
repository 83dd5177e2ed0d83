// Values, typed row reads and the statements of one connection (its worker thread's side).

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <unordered_map>

#include "internal.hpp"
#include "velmora/base/utf8.hpp"

namespace velmora::sqlite_manager {

std::string_view storage_class_name(StorageClass c) noexcept {
    switch (c) {
        case StorageClass::Null:
            return "NULL";
        case StorageClass::Integer:
            return "INTEGER";
        case StorageClass::Real:
            return "REAL";
        case StorageClass::Text:
            return "TEXT";
        case StorageClass::Blob:
            return "BLOB";
    }
    return "NULL";
}

Param::Param(const Value& v) : class_(v.storage_class()) {
    integer_ = v.integer();
    real_ = v.real();
    text_ = v.text();
}

// --- Typed reads ----------------------------------------------------------------------------

namespace {

Error decode_error(std::string_view column, std::string_view what) {
    return Error("error occurred while decoding column \"" + std::string(column) +
                 "\": " + std::string(what));
}

Error mismatch(std::string_view column, std::string_view expected, StorageClass found) {
    return decode_error(column, "mismatched types; expected " + std::string(expected) + ", found " +
                                    std::string(storage_class_name(found)));
}

}  // namespace

Result<ColumnView> RowReader::find(std::string_view column) const {
    for (std::size_t i = 0, n = column_count(); i < n; ++i) {
        if (column_name(i) == column) return this->column(i);
    }
    return Err("no column found for name: " + std::string(column));
}

Result<std::optional<std::string_view>> RowReader::optional_text_view(
    std::string_view column) const {
    auto c = TRY(find(column));
    if (c.storage_class == StorageClass::Null) return std::optional<std::string_view>();
    if (c.storage_class != StorageClass::Text)
        return Err(mismatch(column, "TEXT", c.storage_class));
    if (!is_valid_utf8(c.text)) return Err(decode_error(column, "invalid utf-8 text"));
    return std::optional<std::string_view>(c.text);
}

Result<std::string_view> RowReader::text_view(std::string_view column) const {
    auto v = TRY(optional_text_view(column));
    return v.value_or(std::string_view());
}

Result<std::string> RowReader::text(std::string_view column) const {
    return std::string(TRY(text_view(column)));
}

Result<std::optional<std::string>> RowReader::optional_text(std::string_view column) const {
    auto v = TRY(optional_text_view(column));
    if (!v) return std::optional<std::string>();
    return std::optional<std::string>(std::string(*v));
}

Result<std::optional<double>> RowReader::optional_real(std::string_view column) const {
    auto c = TRY(find(column));
    if (c.storage_class == StorageClass::Null) return std::optional<double>();
    if (c.storage_class != StorageClass::Real)
        return Err(mismatch(column, "REAL", c.storage_class));
    return std::optional<double>(c.real);
}

Result<double> RowReader::real(std::string_view column) const {
    return TRY(optional_real(column)).value_or(0.0);
}

Result<std::optional<std::int64_t>> RowReader::optional_integer(std::string_view column) const {
    auto c = TRY(find(column));
    if (c.storage_class == StorageClass::Null) return std::optional<std::int64_t>();
    if (c.storage_class != StorageClass::Integer) {
        return Err(mismatch(column, "INTEGER", c.storage_class));
    }
    return std::optional<std::int64_t>(c.integer);
}

Result<std::int64_t> RowReader::integer(std::string_view column) const {
    return TRY(optional_integer(column)).value_or(0);
}

Result<std::int32_t> RowReader::i32(std::string_view column) const {
    auto v = TRY(integer(column));
    if (v < INT32_MIN || v > INT32_MAX) {
        return Err(decode_error(column, "out of range integral type conversion attempted"));
    }
    return static_cast<std::int32_t>(v);
}

Result<std::optional<bool>> RowReader::optional_boolean(std::string_view column) const {
    auto v = TRY(optional_integer(column));
    if (!v) return std::optional<bool>();
    return std::optional<bool>(*v != 0);
}

Result<bool> RowReader::boolean(std::string_view column) const {
    return TRY(optional_boolean(column)).value_or(false);
}

ColumnView Row::column(std::size_t i) const {
    const Value& v = values_[i];
    return ColumnView{v.storage_class(), v.integer(), v.real(), v.text()};
}

// --- Statements -------------------------------------------------------------------------------

namespace {

// A row of a statement that is being stepped.
class LiveRow final : public RowReader {
public:
    explicit LiveRow(sqlite3_stmt* s)
        : s_(s), n_(static_cast<std::size_t>(sqlite3_column_count(s))) {}
    std::size_t column_count() const override { return n_; }
    std::string_view column_name(std::size_t i) const override {
        const char* name = sqlite3_column_name(s_, static_cast<int>(i));
        return name ? std::string_view(name) : std::string_view();
    }
    ColumnView column(std::size_t i) const override {
        int c = static_cast<int>(i);
        ColumnView v;
        switch (sqlite3_column_type(s_, c)) {
            case SQLITE_INTEGER:
                v.storage_class = StorageClass::Integer;
                v.integer = sqlite3_column_int64(s_, c);
                break;
            case SQLITE_FLOAT:
                v.storage_class = StorageClass::Real;
                v.real = sqlite3_column_double(s_, c);
                break;
            case SQLITE_TEXT: {
                v.storage_class = StorageClass::Text;
                auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
                v.text = std::string_view(p ? p : "",
                                          static_cast<std::size_t>(sqlite3_column_bytes(s_, c)));
                break;
            }
            case SQLITE_BLOB: {
                v.storage_class = StorageClass::Blob;
                auto* p = static_cast<const char*>(sqlite3_column_blob(s_, c));
                v.text = std::string_view(p ? p : "",
                                          static_cast<std::size_t>(sqlite3_column_bytes(s_, c)));
                break;
            }
            default:
                break;
        }
        return v;
    }

private:
    sqlite3_stmt* s_;
    std::size_t n_;
};

Value owned(const ColumnView& v) {
    switch (v.storage_class) {
        case StorageClass::Integer:
            return Value(v.integer);
        case StorageClass::Real:
            return Value(v.real);
        case StorageClass::Text:
            return Value(std::string(v.text));
        case StorageClass::Blob:
            return Value::blob(std::string(v.text));
        case StorageClass::Null:
            break;
    }
    return Value();
}

// Resets a statement and drops its bindings when a use ends, however it ends.
struct ResetGuard {
    sqlite3_stmt* s;
    ~ResetGuard() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
};

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

}  // namespace

struct Connection::Cache {
    std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> statements;
    ~Cache() {
        for (auto& [sql, s] : statements) sqlite3_finalize(s);
    }
};

Connection::Connection(sqlite3* db) : db_(db) {}

Connection::~Connection() {
    cache_.reset();
    sqlite3_close_v2(db_);
}

Error Connection::last_error() const {
    return Error(sqlite3_errmsg(db_));
}

Result<sqlite3_stmt*> Connection::prepare(std::string_view sql, std::span<const Param> args) {
    if (!cache_) cache_ = std::make_unique<Cache>();
    sqlite3_stmt* s = nullptr;
    if (auto it = cache_->statements.find(sql); it != cache_->statements.end()) {
        s = it->second;
    } else {
        if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                               SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
            return Err(last_error());
        }
        if (!s) return Err("empty statement");
        cache_->statements.emplace(std::string(sql), s);
    }
    int params = sqlite3_bind_parameter_count(s);
    if (static_cast<std::size_t>(params) != args.size()) {
        return Err("expected " + std::to_string(params) + " arguments, got " +
                   std::to_string(args.size()));
    }
    for (int i = 0; i < params; ++i) {
        const Param& a = args[static_cast<std::size_t>(i)];
        int rc = SQLITE_OK;
        switch (a.storage_class()) {
            case StorageClass::Null:
                rc = sqlite3_bind_null(s, i + 1);
                break;
            case StorageClass::Integer:
                rc = sqlite3_bind_int64(s, i + 1, a.integer());
                break;
            case StorageClass::Real:
                rc = sqlite3_bind_double(s, i + 1, a.real());
                break;
            case StorageClass::Text:
                rc = sqlite3_bind_text64(s, i + 1, a.text().data(), a.text().size(), SQLITE_STATIC,
                                         SQLITE_UTF8);
                break;
            case StorageClass::Blob:
                rc = sqlite3_bind_blob64(s, i + 1, a.text().data(), a.text().size(), SQLITE_STATIC);
                break;
        }
        if (rc != SQLITE_OK) {
            sqlite3_clear_bindings(s);
            return Err(last_error());
        }
    }
    return s;
}

Result<std::uint64_t> Connection::execute(std::string_view sql, std::span<const Param> args) {
    sqlite3_stmt* s = TRY(prepare(sql, args));
    ResetGuard guard{s};
    for (;;) {
        int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return Err(last_error());
    }
    return static_cast<std::uint64_t>(sqlite3_changes64(db_));
}

Status Connection::query(std::string_view sql, std::span<const Param> args,
                         const std::function<Status(const RowReader&)>& each) {
    sqlite3_stmt* s = TRY(prepare(sql, args));
    ResetGuard guard{s};
    LiveRow row(s);
    for (;;) {
        int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) return Err(last_error());
        TRY(each(row));
    }
}

namespace {
std::shared_ptr<const std::vector<std::string>> names_of(const RowReader& r) {
    auto names = std::make_shared<std::vector<std::string>>();
    for (std::size_t i = 0; i < r.column_count(); ++i) names->emplace_back(r.column_name(i));
    return names;
}
Row own_row(const RowReader& r, std::shared_ptr<const std::vector<std::string>> names) {
    std::vector<Value> values;
    values.reserve(r.column_count());
    for (std::size_t i = 0; i < r.column_count(); ++i) values.push_back(owned(r.column(i)));
    return Row(std::move(names), std::move(values));
}
}  // namespace

Result<std::vector<Row>> Connection::fetch_all(std::string_view sql, std::span<const Param> args) {
    std::vector<Row> rows;
    std::shared_ptr<const std::vector<std::string>> names;
    TRY(query(sql, args, [&](const RowReader& r) -> Status {
        if (!names) names = names_of(r);
        rows.push_back(own_row(r, names));
        return {};
    }));
    return rows;
}

Result<std::optional<Row>> Connection::fetch_optional(std::string_view sql,
                                                      std::span<const Param> args) {
    std::optional<Row> out;
    TRY(first_row(sql, args, [&](const RowReader& r) { out.emplace(own_row(r, names_of(r))); }));
    return out;
}

Result<Row> Connection::fetch_one(std::string_view sql, std::span<const Param> args) {
    Row out;
    bool found = false;
    TRY(first_row(sql, args, [&](const RowReader& r) {
        out = own_row(r, names_of(r));
        found = true;
    }));
    if (!found) return Err(std::string(kNoRows));
    return out;
}

Status Connection::first_row(std::string_view sql, std::span<const Param> args,
                             const std::function<void(const RowReader&)>& take) {
    sqlite3_stmt* s = TRY(prepare(sql, args));
    ResetGuard guard{s};
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return Err(last_error());
    take(LiveRow(s));
    return {};
}

// --- Opening -------------------------------------------------------------------------------------

Result<std::unique_ptr<Connection>> ConnectionAccess::open(const PoolOptions& o) {
    const std::string& path = o.path.native();
    if (!is_valid_utf8(path)) return Err("filename passed to SQLite must be valid UTF-8");
    if (path.find('\0') != std::string::npos) return Err("filename contains a NUL byte");
    sqlite3* db = nullptr;
    // A plain file name (no URI form); the connection is used by its worker thread alone.
    int rc =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        Error e(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return Err(std::move(e));
    }
    std::unique_ptr<Connection> c(new Connection(db));
    sqlite3_busy_timeout(db, static_cast<int>(o.busy_timeout.count()));
    for (const char* pragma : {"PRAGMA foreign_keys = ON", "PRAGMA synchronous = FULL"}) {
        if (sqlite3_exec(db, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) {
            return Err(c->last_error());
        }
    }
    return c;
}

Status ConnectionAccess::exec(Connection& c, const char* sql) {
    if (sqlite3_exec(c.db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return Err(c.last_error());
    return {};
}

bool ConnectionAccess::in_transaction(const Connection& c) {
    return sqlite3_get_autocommit(c.db_) == 0;
}

}  // namespace velmora::sqlite_manager
