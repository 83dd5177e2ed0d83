#include "velmora/store_persistence/credential.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velmora::store_persistence {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAdditionalData = "velmora account_session";
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
static_assert(kNonceBytes == 24);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == 32);

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string to_base64(const unsigned char* data, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::optional<std::string> from_base64(std::string_view text) {
    std::string out(text.size(), '\0');
    std::size_t size = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &size, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

// Reads the key file after checking that it is the user's own regular file without group or
// other access. None when it does not exist. `debris` tells a file of the wrong length (what a
// crash while writing a key could once leave) from the other refusals.
Result<std::optional<CredentialKey>> read_key_file(const fs::path& file, bool* debris = nullptr) {
    // Without O_NONBLOCK a FIFO put in its place would block here until someone writes to it.
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<CredentialKey>();
        return Err(
            Error::from_errno("Failed to open the credential key file " + file.string(), errno));
    }
    struct stat st {};
    CredentialKey key{};
    std::size_t got = 0;
    Status status;
    if (::fstat(fd, &st) != 0) {
        status = Err(Error::from_errno("Failed to inspect the credential key file", errno));
    } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        status = Err("Refusing the credential key file " + file.string() +
                     ": it must be the user's own regular file without group or other access");
    } else {
        while (got < key.size()) {
            ssize_t n = ::read(fd, key.data() + got, key.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        char extra;
        if (got != key.size() || ::read(fd, &extra, 1) != 0) {
            if (debris) *debris = true;
            status = Err("The credential key file " + file.string() + " does not hold a key");
        }
    }
    ::close(fd);
    if (!status.ok()) {
        sodium_memzero(key.data(), key.size());
        return Err(std::move(status).error());
    }
    return std::optional<CredentialKey>(key);
}

// Writes a new key under a temporary name beside the file and links it into place, so the key
// file never exists without its whole key. When another process linked its key first, that
// key is the one. `replace` puts the new key over a file that holds no key.
Result<CredentialKey> create_key_file(const fs::path& file, bool replace) {
    std::string temp = file.string() + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        return Err(
            Error::from_errno("Failed to create the credential key file " + file.string(), errno));
    }
    CredentialKey key{};
    randombytes_buf(key.data(), key.size());
    std::size_t put = 0;
    while (put < key.size()) {
        ssize_t n = ::write(fd, key.data() + put, key.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        put += static_cast<std::size_t>(n);
    }
    bool ok = put == key.size() && ::fsync(fd) == 0;
    int err = errno;
    ::close(fd);
    if (ok) {
        ok = replace ? ::rename(temp.c_str(), file.c_str()) == 0
                     : ::link(temp.c_str(), file.c_str()) == 0;
        err = errno;
    }
    ::unlink(temp.c_str());
    if (ok) return key;
    sodium_memzero(key.data(), key.size());
    if (err == EEXIST) {
        auto existing = TRY(read_key_file(file));
        if (existing) return *existing;
    }
    return Err(Error::from_errno("Failed to write the credential key file " + file.string(), err));
}

const SecretSchema* key_schema() {
    static const SecretSchema schema = {
        "org.velmora.CredentialKey",
        SECRET_SCHEMA_NONE,
        {{"scope", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

Error take_gerror(GError* e, std::string_view what) {
    std::string message = e && e->message ? e->message : "unknown error";
    if (e) g_error_free(e);
    return Error(std::string(what), Error(message));
}

// Whether an error says that no Secret Service is there to ask (no bus, nobody owning the
// name), as opposed to one that answered with an error.
bool nobody_answers(const GError* e) {
    if (e->domain == G_IO_ERROR) return true;
    if (e->domain != G_DBUS_ERROR) return false;
    switch (e->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_FILE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return true;
        default:
            return false;
    }
}

struct Lookup {
    std::optional<CredentialKey> key;
    // Set when the lookup failed; `unreachable` when no Secret Service answered at all.
    std::optional<Error> error;
    bool unreachable = false;
};

// The key in the Secret Service: none when it holds none.
Lookup lookup_secret(const std::string& scope) {
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(key_schema(), nullptr, &error, "scope", scope.c_str(), nullptr);
    if (error) {
        bool unreachable = nobody_answers(error);
        return {std::nullopt, take_gerror(error, "Failed to look up the credential key"),
                unreachable};
    }
    if (!secret) return {};
    auto bytes = from_base64(secret);
    secret_password_free(secret);
    if (!bytes || bytes->size() != 32) {
        return {std::nullopt, Error("The Secret Service holds no valid credential key"), false};
    }
    CredentialKey key{};
    std::memcpy(key.data(), bytes->data(), key.size());
    sodium_memzero(bytes->data(), bytes->size());
    return {key, std::nullopt, false};
}

Status store_secret(const std::string& scope, const CredentialKey& key) {
    std::string encoded = to_base64(key.data(), key.size());
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT,
                                             "Velmora credential key", encoded.c_str(), nullptr,
                                             &error, "scope", scope.c_str(), nullptr);
    sodium_memzero(encoded.data(), encoded.size());
    if (error || !ok) return Err(take_gerror(error, "Failed to store the credential key"));
    return {};
}

}  // namespace

Result<std::vector<CredentialKey>> CredentialVault::keys() {
    auto key = TRY(this->key(false));
    if (!key) return std::vector<CredentialKey>();
    return std::vector<CredentialKey>{*key};
}

Result<std::optional<CredentialKey>> KeyFileVault::key(bool create) {
    if (!sodium_ready()) return Err("libsodium could not be initialised");
    bool debris = false;
    auto existing = read_key_file(file_, &debris);
    if (existing.ok() && (*existing || !create)) return existing;
    // A file without a whole key never sealed anything: a new key may take its place.
    if (!existing.ok() && !(create && debris)) return existing;
    return std::optional<CredentialKey>(TRY(create_key_file(file_, debris)));
}

bool session_bus_available() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat st {};
    return ::stat((fs::path(runtime) / "bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

Result<std::optional<CredentialKey>> SecretServiceVault::key(bool create) {
    if (!sodium_ready()) return Err("libsodium could not be initialised");
    bool service = session_bus_available();
    std::optional<Error> answered;
    if (service) {
        auto found = lookup_secret(scope_);
        if (found.key) return found.key;
        if (found.error) {
            service = false;  // nobody answers: the file it is
            if (!found.unreachable) answered = std::move(found.error);
        }
    }
    auto from_file = TRY(file_.key(false));
    if (from_file || !create) return from_file;
    // The Secret Service may well hold a key it could not give this time: a second key made
    // now would seal values that key no longer opens, and the other way round.
    if (answered) return Err(std::move(*answered));
    if (service) {
        CredentialKey key{};
        randombytes_buf(key.data(), key.size());
        if (store_secret(scope_, key).ok()) return std::optional<CredentialKey>(key);
        sodium_memzero(key.data(), key.size());
    }
    return file_.key(true);
}

Result<std::vector<CredentialKey>> SecretServiceVault::keys() {
    if (!sodium_ready()) return Err("libsodium could not be initialised");
    // A value sealed while no Secret Service answered used the file's key: both are tried.
    std::vector<CredentialKey> out;
    std::optional<Error> failure;
    if (session_bus_available()) {
        auto found = lookup_secret(scope_);
        if (found.key) out.push_back(*found.key);
        if (found.error && !found.unreachable) failure = std::move(found.error);
    }
    auto from_file = file_.key(false);
    if (!from_file.ok()) {
        if (!failure) failure = std::move(from_file).error();
    } else if (*from_file && (out.empty() || out.front() != **from_file)) {
        out.push_back(**from_file);
    }
    if (out.empty() && failure) return Err(std::move(*failure));
    return out;
}

std::shared_ptr<CredentialVault> default_credential_vault(const fs::path& directory,
                                                          std::string scope) {
    return std::make_shared<SecretServiceVault>(std::move(scope),
                                                directory / std::string(kCredentialKeyFileName));
}

std::string protect_credential(std::string_view credential, const CredentialKey& key) {
    (void)sodium_ready();
    std::string sealed(kNonceBytes + credential.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES,
                       '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(out, kNonceBytes);
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        out + kNonceBytes, &length, reinterpret_cast<const unsigned char*>(credential.data()),
        credential.size(), reinterpret_cast<const unsigned char*>(kAdditionalData.data()),
        kAdditionalData.size(), nullptr, out, key.data());
    sealed.resize(kNonceBytes + length);
    return std::string(kProtectedCredentialPrefix) + to_base64(out, sealed.size());
}

Result<std::string> unprotect_credential(std::string_view stored,
                                         const std::optional<CredentialKey>& key) {
    if (stored.substr(0, kProtectedCredentialPrefix.size()) != kProtectedCredentialPrefix) {
        return std::string(stored);
    }
    if (!key) return Err("no credential key");
    auto sealed = from_base64(stored.substr(kProtectedCredentialPrefix.size()));
    if (!sealed || sealed->size() < kNonceBytes + crypto_aead_xchacha20poly1305_ietf_ABYTES) {
        return Err("malformed protected credential");
    }
    const auto* in = reinterpret_cast<const unsigned char*>(sealed->data());
    std::string plain(sealed->size() - kNonceBytes - crypto_aead_xchacha20poly1305_ietf_ABYTES,
                      '\0');
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &length, nullptr, in + kNonceBytes,
            sealed->size() - kNonceBytes,
            reinterpret_cast<const unsigned char*>(kAdditionalData.data()), kAdditionalData.size(),
            in, key->data()) != 0) {
        return Err("the protected credential does not open with the key");
    }
    plain.resize(length);
    return plain;
}

}  // namespace velmora::store_persistence
