#pragma once

// Protection of the stored login credential. The stored form is "vlcred1:" followed by the
// base64 of a 24-byte nonce and the XChaCha20-Poly1305 ciphertext (libsodium), with the
// additional data "velmora account_session". The 32-byte key lives in the Secret Service when
// one answers on the session bus, else in the file "credential.key" beside the databases
// (written with mode 0600 under a temporary name and linked into place, refused unless it is the
// user's own regular file with no group or other access). An existing key is looked for in the
// Secret Service first, then in the file. Neither the key nor the credential is ever logged.
//
// Every call here blocks (D-Bus, files): asynchronous callers run them as blocking work.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/base/result.hpp"

namespace velmora::store_persistence {

using CredentialKey = std::array<std::uint8_t, 32>;

inline constexpr std::string_view kProtectedCredentialPrefix = "vlcred1:";
inline constexpr std::string_view kCredentialKeyFileName = "credential.key";

// Where the key is kept.
class CredentialVault {
public:
    virtual ~CredentialVault() = default;
    // The key; none when there is none yet and `create` is false.
    virtual Result<std::optional<CredentialKey>> key(bool create) = 0;
    // Every key a stored value may have been sealed with, key(false)'s first (by default that
    // one alone).
    virtual Result<std::vector<CredentialKey>> keys();
};

// The key in a file of its own (the stand-in every test uses besides the one of the Secret
// Service).
class KeyFileVault final : public CredentialVault {
public:
    explicit KeyFileVault(std::filesystem::path file) : file_(std::move(file)) {}
    Result<std::optional<CredentialKey>> key(bool create) override;

private:
    std::filesystem::path file_;
};

// The key in the Secret Service (libsecret; schema "org.velmora.CredentialKey", attribute
// `scope`), falling back to the key file when no Secret Service answers on the session bus.
class SecretServiceVault final : public CredentialVault {
public:
    SecretServiceVault(std::string scope, std::filesystem::path key_file)
        : scope_(std::move(scope)), file_(std::move(key_file)) {}
    // When the Secret Service answers with an error rather than "no such item", no key is
    // made: it may hold the key it could not give.
    Result<std::optional<CredentialKey>> key(bool create) override;
    // The Secret Service's key and the file's: a value sealed while no Secret Service
    // answered used the file's.
    Result<std::vector<CredentialKey>> keys() override;

private:
    std::string scope_;
    KeyFileVault file_;
};

// Whether a session bus is there to ask (its address is set, or the user's bus socket exists).
bool session_bus_available();

// The production vault for databases in `directory`: the Secret Service, else the key file there.
std::shared_ptr<CredentialVault> default_credential_vault(const std::filesystem::path& directory,
                                                          std::string scope);

std::string protect_credential(std::string_view credential, const CredentialKey& key);
// A value without the prefix is an older plain credential and is returned as it is.
Result<std::string> unprotect_credential(std::string_view stored,
                                         const std::optional<CredentialKey>& key);

}  // namespace velmora::store_persistence
