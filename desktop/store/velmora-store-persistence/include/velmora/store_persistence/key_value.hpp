#pragma once

// The per-user key/value databases: `account.db` (table `account_values`), `activity.db`
// (`activity`, and `recent_projects`, which every activity save empties) and `settings.db`
// (`settings`). Each row holds a key and the compact JSON text of its value. A save replaces
// the whole table in one transaction; a load reads every key in one transaction, which it drops,
// and a key without a row leaves its field as it was. Loads and saves run as one block on the
// connection's thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/sqlite_manager/database.hpp"
#include "velmora/store/model/settings.hpp"
#include "velmora/store_persistence/credential.hpp"
#include "velmora/store_persistence/json_text.hpp"

namespace velmora::store_persistence {

std::vector<std::string> account_database_migrations();
std::vector<std::string> activity_database_migrations();
std::vector<std::string> settings_database_migrations();

runtime::Task<Result<sqlite_manager::DatabasePool>> open_account_database(
    std::filesystem::path path);
runtime::Task<Result<sqlite_manager::DatabasePool>> open_activity_database(
    std::filesystem::path path);
runtime::Task<Result<sqlite_manager::DatabasePool>> open_settings_database(
    std::filesystem::path path);

// --- One value of a table, on the connection's thread ---------------------------------------

enum class KeyValueTable : std::uint8_t { Account, Activity, Settings };

// The row of `key` as text; none without a row.
Result<std::optional<std::string>> get_value_text(sqlite_manager::Connection& c,
                                                  KeyValueTable table, std::string_view key);
// A plain insert: a key that already has a row fails on the primary key.
Status set_value_text(sqlite_manager::Connection& c, KeyValueTable table, std::string_view key,
                      std::string_view json);

template <typename T>
Result<std::optional<T>> get_value(sqlite_manager::Connection& c, KeyValueTable table,
                                   std::string_view key) {
    auto text = TRY(get_value_text(c, table, key));
    if (!text) return std::optional<T>();
    return std::optional<T>(TRY(from_json<T>(*text)));
}

template <typename T>
Status set_value(sqlite_manager::Connection& c, KeyValueTable table, std::string_view key,
                 const T& value) {
    return set_value_text(c, table, key, to_json(value));
}

template <typename T>
Result<std::optional<T>> get_account_value(sqlite_manager::Connection& c, std::string_view key) {
    return get_value<T>(c, KeyValueTable::Account, key);
}
template <typename T>
Status set_account_value(sqlite_manager::Connection& c, std::string_view key, const T& value) {
    return set_value(c, KeyValueTable::Account, key, value);
}
template <typename T>
Result<std::optional<T>> get_activity_value(sqlite_manager::Connection& c, std::string_view key) {
    return get_value<T>(c, KeyValueTable::Activity, key);
}
template <typename T>
Status set_activity_value(sqlite_manager::Connection& c, std::string_view key, const T& value) {
    return set_value(c, KeyValueTable::Activity, key, value);
}
template <typename T>
Result<std::optional<T>> get_setting_value(sqlite_manager::Connection& c, std::string_view key) {
    return get_value<T>(c, KeyValueTable::Settings, key);
}
template <typename T>
Status set_setting_value(sqlite_manager::Connection& c, std::string_view key, const T& value) {
    return set_value(c, KeyValueTable::Settings, key, value);
}

// --- Records ----------------------------------------------------------------------------------

// The signed-in account. `credential` is kept protected in `account_session`.
struct AccountValues {
    std::optional<std::string> credential;
    std::optional<std::string> account_id;
    std::optional<std::string> email;
    std::optional<std::string> picture_url;
};

// A stored credential that cannot be unprotected loads as absent, with the warning "Failed to
// unprotect the stored credential: …"; an older plain one loads as it is.
runtime::Task<Result<AccountValues>> load_account_values(sqlite_manager::DatabasePool pool,
                                                         std::shared_ptr<CredentialVault> vault);
// Writes the present fields (the credential protected, the key made when there is none yet).
runtime::Task<Status> save_account_values(sqlite_manager::DatabasePool pool, AccountValues values,
                                          std::shared_ptr<CredentialVault> vault);

runtime::Task<Result<store::Activity>> load_activity(sqlite_manager::DatabasePool pool,
                                                     store::Activity activity);
runtime::Task<Status> save_activity(sqlite_manager::DatabasePool pool, store::Activity activity);

runtime::Task<Result<store::Settings>> load_settings(sqlite_manager::DatabasePool pool,
                                                     store::Settings settings);
runtime::Task<Status> save_settings(sqlite_manager::DatabasePool pool, store::Settings settings);

}  // namespace velmora::store_persistence
