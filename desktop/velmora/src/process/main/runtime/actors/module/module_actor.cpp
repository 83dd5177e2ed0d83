// The module actor's loop and initialisation tasks.

#include "process/main/runtime/actors/module/module_actor.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "paths/paths.hpp"
#include "process/main/runtime/actors/actor.hpp"
#include "velmora/log/log.hpp"
#include "velmora/model/model.hpp"
#include "velmora/runtime/runtime.hpp"

#ifndef VELMORA_MODULE_SHA256_TINY
#define VELMORA_MODULE_SHA256_TINY ""
#endif
#ifndef VELMORA_MODULE_SHA256_SMALL
#define VELMORA_MODULE_SHA256_SMALL ""
#endif

namespace velmora::module_actor {

using runtime::Task;
namespace fs = std::filesystem;

namespace {

using Reply = runtime::OneshotSender<Result<fs::path>>;

std::string quoted(const fs::path& path) {
    std::string out;
    model::DebugOut debug(out);
    model::write_debug_text(debug, paths::display(path));
    return out;
}

std::string name_of(app::WhisperModel module) {
    return app::debug_text(module);
}

// One initialisation per module at a time: tasks only try the flag, never wait for it.
struct InitLock {
    std::atomic<bool> held{false};
    bool try_take() { return !held.exchange(true); }
    void release() { held.store(false); }
};

class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx_, data, size); }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx_, digest, &length);
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < length; ++i) {
            out += kHex[digest[i] >> 4];
            out += kHex[digest[i] & 15];
        }
        return out;
    }

private:
    EVP_MD_CTX* ctx_;
};

Status check_size(std::uint64_t expected, std::uint64_t actual) {
    if (expected == actual) return {};
    return Err("invalid module size. expected " + std::to_string(expected) + " bytes, got " +
               std::to_string(actual) + " bytes");
}

Result<std::uint64_t> file_length(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return Err(Error::from_errno("unable to read metadata of " + quoted(path), errno));
    }
    return static_cast<std::uint64_t>(st.st_size);
}

template <typename F>
Task<std::invoke_result_t<F&>> blocking(F work) {
    auto job = runtime::spawn_blocking(std::move(work));
    auto joined = co_await std::move(job);
    if (!joined.ok()) co_return Err(std::move(joined).error());
    co_return std::move(*joined);
}

Status remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return Err(Error::from_errno("unable to remove " + quoted(path), errno));
    }
    return {};
}

struct Download {
    std::uint64_t bytes = 0;
    std::string sha256;
};

std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / 1e6);
    return text;
}

// Streams the body into `part` as it arrives, hashing it on the way. A body longer than the
// module is cut at once.
Task<Result<Download>> download(const ModuleActorOptions& options, app::WhisperModel module,
                                const ModuleSpec& spec, fs::path part) {
    if (options.base_url.empty()) co_return Err("Module download address is not configured");
    auto creating = blocking([part]() -> Result<int> {
        int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return Err(Error::from_errno("unable to create " + quoted(part), errno));
        return fd;
    });
    Result<int> created = co_await std::move(creating);
    if (!created.ok()) co_return Err(std::move(created).error());
    struct Fd {
        int fd;
        ~Fd() { ::close(fd); }
    } file{*created};

    http::Client client(options.http);
    http::Request request;
    request.url = options.base_url + "/" + spec.file_name;
    auto sending = client.send(std::move(request));
    Result<http::Response> sent = co_await std::move(sending);
    if (!sent.ok()) co_return Err(std::move(sent).error());
    http::Response response = std::move(*sent);

    std::uint64_t total = 0;
    if (auto length = response.header("Content-Length")) {
        total = std::strtoull(std::string(*length).c_str(), nullptr, 10);
    }
    Download result;
    Sha256 hasher;
    auto last_report = std::chrono::steady_clock::now();
    while (true) {
        auto reading = response.next_chunk();
        Result<std::optional<std::string>> chunk = co_await std::move(reading);
        if (!chunk.ok()) co_return Err(std::move(chunk).error());
        if (!*chunk) break;
        const std::string& bytes = **chunk;
        if (result.bytes + bytes.size() > spec.size) {
            co_return Err(check_size(spec.size, result.bytes + bytes.size()).error());
        }
        std::size_t written = 0;
        while (written < bytes.size()) {
            ssize_t n = ::write(file.fd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) co_return Err(Error::from_errno("unable to write " + quoted(part), errno));
            written += static_cast<std::size_t>(n);
        }
        hasher.update(bytes.data(), bytes.size());
        result.bytes += bytes.size();
        auto now = std::chrono::steady_clock::now();
        if (now - last_report >= std::chrono::seconds(1)) {
            last_report = now;
            auto percent = total == 0
                               ? 0
                               : static_cast<std::uint64_t>(static_cast<double>(result.bytes) /
                                                            static_cast<double>(total) * 100.0);
            log::info(kLogTarget, "Downloading module {} - progress: {}% ({} MB / {} MB)",
                      name_of(module), percent, megabytes(result.bytes), megabytes(total));
        }
    }
    if (::fsync(file.fd) != 0) {
        co_return Err(Error::from_errno("unable to flush " + quoted(part), errno));
    }
    result.sha256 = hasher.hex();
    co_return result;
}

struct InitContext {
    app::WhisperModel module;
    ModuleSpec spec;
    fs::path path;
    std::shared_ptr<InitLock> lock;
    runtime::Sender<ModuleRequest> actor;
    std::shared_ptr<const ModuleActorOptions> options;
};

// Download, deep verification and the move into place; the error says what failed.
Task<Status> fetch(const InitContext& c) {
    fs::path part = c.path;
    part += ".part";
    if (c.spec.sha256.empty()) {
        co_return Err("No expected digest configured for " + name_of(c.module));
    }
    log::info(kLogTarget, "downloading module: {} to {}", name_of(c.module), quoted(c.path));
    auto downloading = download(*c.options, c.module, c.spec, part);
    Result<Download> downloaded = co_await std::move(downloading);
    if (!downloaded.ok()) {
        (void)remove_file(part);
        co_return Err(std::move(downloaded).error());
    }
    log::info(kLogTarget, "Deep verifying module {} in path: {}", name_of(c.module),
              quoted(c.path));
    Status verified = check_size(c.spec.size, downloaded->bytes);
    if (verified.ok()) {
        auto measuring = blocking([part] { return file_length(part); });
        Result<std::uint64_t> length = co_await std::move(measuring);
        verified = length.ok() ? check_size(c.spec.size, *length) : Status(length.error());
    }
    if (verified.ok() && downloaded->sha256 != c.spec.sha256) {
        verified = Err("invalid module checksum. expected " + c.spec.sha256 + ", got " +
                       downloaded->sha256);
    }
    if (verified.ok()) {
        fs::path path = c.path;
        auto renaming = blocking([part, path]() -> Status {
            if (::rename(part.c_str(), path.c_str()) != 0) {
                return Err(Error::from_errno("unable to move the module into place", errno));
            }
            return {};
        });
        verified = co_await std::move(renaming);
    }
    if (!verified.ok()) (void)remove_file(part);
    co_return verified;
}

Task<void> report(runtime::Sender<ModuleRequest> actor, ModuleRequest request) {
    auto sending = actor.send(std::move(request));
    Status sent = co_await std::move(sending);
    if (!sent.ok()) {
        log::error(kLogTarget, "unable to send module ready request: {}", sent.error().message());
    }
}

Task<void> initialize_module(InitContext c) {
    if (!c.lock->try_take()) {
        log::info(kLogTarget, "module initialization already in progress: {}, skipping",
                  name_of(c.module));
        co_return;
    }
    bool ready = false;
    struct stat st {};
    if (::stat(c.path.c_str(), &st) == 0) {
        log::info(kLogTarget, "Quick verifying module {} in path: {}", name_of(c.module),
                  quoted(c.path));
        fs::path path = c.path;
        auto measuring = blocking([path] { return file_length(path); });
        Result<std::uint64_t> length = co_await std::move(measuring);
        Status quick = length.ok() ? check_size(c.spec.size, *length) : Status(length.error());
        if (quick.ok()) {
            ready = true;
        } else {
            log::error(kLogTarget, "quick verification failed for existing module: {}, removing it",
                       quick.error().chain_text());
            auto removing = blocking([path] { return remove_file(path); });
            Status removed = co_await std::move(removing);
            if (!removed.ok()) {
                log::error(kLogTarget, "unable to remove invalid module: {}",
                           removed.error().chain_text());
            }
        }
    }
    ModuleRequest outcome = ModuleReady{c.module, c.path};
    if (!ready) {
        auto fetching = fetch(c);
        Status fetched = co_await std::move(fetching);
        if (!fetched.ok()) {
            log::error(kLogTarget, "unable to download module: {}", fetched.error().chain_text());
            outcome = ModuleFailed{c.module, fetched.error()};
        }
    }
    auto reporting = report(c.actor, std::move(outcome));
    co_await std::move(reporting);
    c.lock->release();
}

void answer(Reply& reply, Result<fs::path> value, const fs::path* path) {
    if (!reply.send(std::move(value)).ok() && path) {
        log::error(kLogTarget, "unable to send module path reply: {}", quoted(*path));
    }
}

struct Waiting {
    app::WhisperModel module;
    Reply reply;
};

Task<void> run_module_actor(runtime::Receiver<ModuleRequest> requests,
                            runtime::Sender<ModuleRequest> own, runtime::Executor executor,
                            std::shared_ptr<const ModuleActorOptions> options) {
    std::map<app::WhisperModel, fs::path> ready;
    std::vector<Waiting> waiting;
    std::map<app::WhisperModel, std::shared_ptr<InitLock>> locks;
    while (true) {
        auto receiving = requests.recv();
        std::optional<ModuleRequest> request = co_await std::move(receiving);
        if (!request) co_return;
        if (auto* ensure = std::get_if<EnsureReady>(&*request)) {
            if (auto found = ready.find(ensure->module); found != ready.end()) {
                if (ensure->reply) answer(*ensure->reply, found->second, &found->second);
                continue;
            }
            if (ensure->reply) waiting.push_back({ensure->module, std::move(*ensure->reply)});
            log::info(kLogTarget, "initializing module: {}", name_of(ensure->module));
            auto& lock = locks[ensure->module];
            if (!lock) lock = std::make_shared<InitLock>();
            fs::path directory;
            if (options->directory) {
                directory = *options->directory;
            } else {
                auto found = paths::modules_directory();
                if (!found.ok()) {
                    log::error(kLogTarget, "unable to initialize module actor: {}",
                               found.error().chain_text());
                    co_return;
                }
                directory = std::move(*found);
            }
            auto spec = options->catalog.find(ensure->module);
            if (spec == options->catalog.end()) {
                Error unknown("No module named " + name_of(ensure->module) + " is known");
                (void)runtime::spawn(executor, report(own, ModuleFailed{ensure->module, unknown}));
                continue;
            }
            InitContext context{ensure->module, spec->second, directory / spec->second.file_name,
                                lock,           own,          options};
            (void)runtime::spawn(executor, initialize_module(std::move(context)));
        } else if (auto* done = std::get_if<ModuleReady>(&*request)) {
            log::info(kLogTarget, "module ready: {} -> {}", name_of(done->module),
                      quoted(done->path));
            ready[done->module] = done->path;
            std::vector<Waiting> rest;
            for (Waiting& w : waiting) {
                if (w.module == done->module) {
                    answer(w.reply, done->path, &done->path);
                } else {
                    rest.push_back(std::move(w));
                }
            }
            waiting = std::move(rest);
        } else if (auto* failed = std::get_if<ModuleFailed>(&*request)) {
            // The callers waiting for this module hear of the failure instead of waiting on;
            // the next request starts a fresh attempt.
            std::string text = "Module " + name_of(failed->module) +
                               " is not available: " + failed->error.chain_text();
            std::vector<Waiting> rest;
            for (Waiting& w : waiting) {
                if (w.module == failed->module) {
                    answer(w.reply, Err(text), nullptr);
                } else {
                    rest.push_back(std::move(w));
                }
            }
            waiting = std::move(rest);
        }
    }
}

}  // namespace

ModuleCatalog default_module_catalog() {
    return {
        {app::WhisperModel::WhisperModelGgmlTinyQ5,
         {"whisper-model-ggml-tiny-q5_1.bin", 32152673, VELMORA_MODULE_SHA256_TINY}},
        {app::WhisperModel::WhisperModelGgmlSmallQ5,
         {"whisper-model-ggml-small-q5_1.bin", 190085487, VELMORA_MODULE_SHA256_SMALL}},
    };
}

std::string modules_base_url_from_environment() {
    const char* value = std::getenv("VELMORA_MODULES_BASE_URL");
    std::string url = value ? value : "";
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

Result<std::string> sha256_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Err(Error("unable to hash module", Error::from_errno(quoted(path), errno)));
    }
    Sha256 hasher;
    std::vector<char> block(1 << 16);
    while (true) {
        ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return Err(Error("unable to hash module", Error::from_errno(quoted(path), err)));
        }
        if (n == 0) break;
        hasher.update(block.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return hasher.hex();
}

ModuleActorHandle create_module_actor(runtime::Executor executor, ModuleActorOptions options) {
    auto shared = std::make_shared<const ModuleActorOptions>(std::move(options));
    return ModuleActorHandle(main_runtime::start_actor<ModuleRequest>(
        executor, kModuleRequestCapacity,
        [executor, shared](runtime::Receiver<ModuleRequest> requests,
                           runtime::Sender<ModuleRequest> own) {
            return run_module_actor(std::move(requests), std::move(own), executor, shared);
        }));
}

}  // namespace velmora::module_actor
