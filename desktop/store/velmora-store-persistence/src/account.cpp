// The account record: its four keys, the credential protected on the way in and unprotected on
// the way out (as blocking work: the key may come from the Secret Service).

#include "key_value_blocks.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store_persistence/key_value.hpp"

namespace velmora::store_persistence {

using sqlite_manager::Connection;

namespace {

constexpr std::string_view kTarget = "velmora_store_persistence::account";

Result<AccountValues> read_account(Connection& c) {
    AccountValues v;
    v.credential = TRY(get_account_value<std::string>(c, "account_session"));
    v.account_id = TRY(get_account_value<std::string>(c, "account_id"));
    v.email = TRY(get_account_value<std::string>(c, "account_email"));
    v.picture_url = TRY(get_account_value<std::string>(c, "account_picture_url"));
    return v;
}

Status write_account(Connection& c, const AccountValues& v) {
    // Deleted rows are overwritten, so an older plain credential does not linger in free pages.
    TRY(c.execute("PRAGMA secure_delete = ON"));
    TRY(c.execute("DELETE FROM account_values"));
    const std::pair<std::string_view, const std::optional<std::string>*> keys[] = {
        {"account_session", &v.credential},
        {"account_id", &v.account_id},
        {"account_email", &v.email},
        {"account_picture_url", &v.picture_url},
    };
    for (const auto& [key, value] : keys) {
        if (*value) TRY(set_account_value(c, key, **value));
    }
    return {};
}

}  // namespace

runtime::Task<Result<AccountValues>> load_account_values(sqlite_manager::DatabasePool pool,
                                                         std::shared_ptr<CredentialVault> vault) {
    auto read = [](Connection& c) { return read_account(c); };
    auto values = co_await read_block(std::move(pool), read);
    if (!values.ok() || !values->credential) co_return values;
    std::string stored = std::move(*values->credential);
    auto unprotect = [stored, vault]() -> Result<std::string> {
        if (stored.substr(0, kProtectedCredentialPrefix.size()) != kProtectedCredentialPrefix) {
            return stored;  // an older plain credential; protected at the next save
        }
        auto keys = TRY(vault->keys());
        if (keys.empty()) return unprotect_credential(stored, std::nullopt);
        Result<std::string> opened = Err("no credential key");
        for (const auto& key : keys) {
            opened = unprotect_credential(stored, key);
            if (opened.ok()) break;
        }
        return opened;
    };
    auto plain = co_await runtime::spawn_blocking(std::move(unprotect));
    Result<std::string> credential = plain.ok() ? std::move(*plain) : Err(std::move(plain).error());
    if (credential.ok()) {
        values->credential = std::move(*credential);
    } else {
        values->credential.reset();
        log::warn(kTarget, "Failed to unprotect the stored credential: {}",
                  credential.error().chain_text());
    }
    co_return values;
}

runtime::Task<Status> save_account_values(sqlite_manager::DatabasePool pool, AccountValues values,
                                          std::shared_ptr<CredentialVault> vault) {
    if (values.credential) {
        std::string plain = std::move(*values.credential);
        auto protect = [plain, vault]() -> Result<std::string> {
            auto key = TRY(vault->key(true));
            if (!key) return Err("no credential key");
            return protect_credential(plain, *key);
        };
        auto sealed = co_await runtime::spawn_blocking(std::move(protect));
        if (!sealed.ok()) co_return Err(std::move(sealed).error());
        if (!sealed->ok()) co_return Err(std::move(*sealed).error());
        values.credential = std::move(**sealed);
    }
    auto write = [v = std::move(values)](Connection& c) { return write_account(c, v); };
    co_return co_await write_block(std::move(pool), std::move(write));
}

}  // namespace velmora::store_persistence
