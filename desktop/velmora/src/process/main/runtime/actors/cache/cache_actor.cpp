// The cache actor: start-up, the collection loop, the collection pass and the removal of the
// folders of other versions.

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "cli.hpp"
#include "paths/paths.hpp"
#include "process/main/runtime/actors/actor.hpp"
#include "process/main/runtime/actors/cache/handle.hpp"
#include "velmora/execution_scope/execution_scope.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/task/result_cache.hpp"

namespace velmora::cache_actor {
namespace {

using runtime::Task;

constexpr std::string_view kTarget = "velmora::process::main::runtime::actors::cache";
constexpr std::uint64_t kMegabyte = 1024 * 1024;

Error io_error(std::string message, const std::error_code& ec) {
    return Error(std::move(message), Error(ec.message()));
}

// Makes `dir` (and missing parents) unless its metadata can be read; new folders are the
// user's alone.
Status ensure_directory(const fs::path& dir, std::string_view failure) {
    std::error_code ec;
    (void)fs::status(dir, ec);
    if (!ec && fs::exists(dir, ec)) return ok();
    ec.clear();
    fs::create_directories(dir, ec);
    if (ec) return io_error(std::string(failure) + paths::display(dir), ec);
    ::chmod(dir.c_str(), 0700);
    return ok();
}

struct Record {
    fs::path path;
    std::uint64_t size = 0;
    fs::file_time_type written;
};

// What the actor and its passes share.
struct Collection {
    std::shared_ptr<DirectorySlot> slot;
    runtime::Sender<CacheRequest> requests;
    std::uint64_t max_bytes = 0;
    std::size_t max_entries = 0;
    // Held by a running pass; guards no data.
    std::shared_ptr<std::mutex> running = std::make_shared<std::mutex>();
};

void run_cache_gc(const Collection& collection) {
    log::debug(kTarget, "Starting cache GC");
    std::lock_guard pass(*collection.running);
    std::optional<fs::path> folder;
    {
        auto guard = collection.slot->blocking_lock();
        folder = *guard;
    }
    if (!folder) {
        log::warn(kTarget, "Unable to perform cache GC, no cache directory set");
        return;
    }
    auto removed =
        collect_cache_entries(*folder / "tasks", collection.max_bytes, collection.max_entries);
    Status status = removed.ok() ? Status{} : Status(std::move(removed).error());
    if (status.ok() && *removed > 0) {
        auto sending = collection.requests.send(CacheRequest::GcCompleted);
        status = sending.wait();
    }
    if (!status.ok())
        log::error(kTarget, "Failed to perform cache GC: {}", status.error().full_text());
}

void remove_stale_cache_folders(const std::vector<fs::path>& folders) {
    std::string list = "[";
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (i > 0) list += ", ";
        list += "\"" + paths::display(folders[i]) + "\"";
    }
    list += "]";
    log::info(kTarget, "Removing stale cache folders: {}", list);
    for (const fs::path& folder : folders) {
        log::info(kTarget, "Removing cache folder: {}", paths::display(folder));
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (ec) {
            log::error(kTarget, "Failed to remove stale cache folders: {}",
                       io_error("Failed to remove " + paths::display(folder), ec).full_text());
            return;
        }
    }
}

Task<void> remove_other_version_caches(CacheActorOptions options) {
    auto waiting = runtime::sleep(kStaleCacheRemovalDelay, *options.clock);
    co_await std::move(waiting);
    auto base = options.cache_base();
    Result<std::vector<fs::path>> folders =
        base.ok() ? other_version_cache_folders(*base, options.version, options.scope)
                  : Result<std::vector<fs::path>>(std::move(base).error());
    if (!folders.ok()) {
        log::error(kTarget, "Failed to get other version cache folders: {}",
                   folders.error().full_text());
        co_return;
    }
    if (folders->empty()) co_return;
    auto removing =
        runtime::spawn_blocking([list = std::move(*folders)] { remove_stale_cache_folders(list); });
    (void)removing;
}

Status initialize(const CacheActorOptions& options, fs::path& folder) {
    auto base = options.cache_base();
    if (!base.ok()) return std::move(base).error();
    folder = *base / (options.version + std::string(kCacheFolderSeparator) + options.scope);
    Status made = ensure_directory(folder, "Failed to create version cache directory: ");
    if (!made.ok()) return made;
    log::info(kTarget, "Initializing cache in {}", paths::display(folder));
    return ensure_directory(folder / "tasks", "Failed to create tasks directory: ");
}

// A `Gc` starts a pass unless one is running or a removal pass ended less than the pause ago.
bool gc_due(const Collection& collection, const std::optional<runtime::TimePoint>& last_completed,
            runtime::TimePoint now) {
    if (!collection.running->try_lock()) return false;
    collection.running->unlock();
    return !last_completed || now - *last_completed >= kCacheGcMinPause;
}

Task<void> run_cache_actor(runtime::Receiver<CacheRequest> requests,
                           runtime::Sender<CacheRequest> own_sender,
                           std::shared_ptr<DirectorySlot> slot, CacheActorOptions options) {
    fs::path folder;
    Status initialized = initialize(options, folder);
    if (!initialized.ok()) {
        log::error(kTarget, "Failed to initialize cache actor: {}",
                   initialized.error().full_text());
        co_return;
    }
    {
        auto guard = co_await slot->lock();
        *guard = folder;
    }
    Collection collection{slot, own_sender, options.max_bytes, options.max_entries};
    std::optional<runtime::TimePoint> last_completed;
    runtime::spawn(remove_other_version_caches(options));

    runtime::Interval ticks(kCacheGcInterval, *options.clock);
    for (;;) {
        auto next = co_await runtime::select(requests.on_recv(), ticks.on_tick());
        if (next.index() == 1) {
            // A tick never waits for room: the channel is drained only by this loop, so a
            // waiting send here could block it for good after a run of overdue ticks.
            (void)own_sender.try_send(CacheRequest::Gc);
            continue;
        }
        std::optional<CacheRequest> request = std::move(std::get<0>(next));
        if (!request) co_return;
        bool started = false;
        if (*request == CacheRequest::GcCompleted) {
            last_completed = options.clock->now();
        } else if (gc_due(collection, last_completed, options.clock->now())) {
            auto pass = runtime::spawn_blocking([collection] { run_cache_gc(collection); });
            (void)pass;
            started = true;
        }
        if (options.on_handled) options.on_handled(*request, started);
    }
}

}  // namespace

CacheActorOptions default_cache_actor_options() {
    CacheActorOptions options;
    options.cache_base = &paths::cache_directory;
    options.version = cli::kVersion;
    options.scope =
        std::string(execution_scope::to_text(execution_scope::current_execution_scope()));
    return options;
}

CacheActorHandle create_cache_actor(runtime::Executor executor, CacheActorOptions options) {
    auto slot = std::make_shared<DirectorySlot>();
    auto sender = main_runtime::start_actor<CacheRequest>(
        executor, kCacheRequestCapacity,
        [slot, options = std::move(options)](auto requests, auto own) mutable {
            return run_cache_actor(std::move(requests), std::move(own), slot, std::move(options));
        });
    return CacheActorHandle(std::move(sender), std::move(slot));
}

Task<std::optional<fs::path>> CacheActorHandle::cache_folder() const {
    auto slot = slot_;
    auto guard = co_await slot->lock();
    co_return *guard;
}

// Each operation reads the slot afresh, then works on the files as the file cache does.
Task<task::TaskResultPtr> CacheActorHandle::get(std::string key) {
    auto reading = cache_folder();
    std::optional<fs::path> folder = co_await std::move(reading);
    task::FileTaskResultCache files(std::move(folder));
    auto getting = files.get(std::move(key));
    co_return co_await std::move(getting);
}

Task<void> CacheActorHandle::set(std::string key, task::TaskResultPtr value) {
    auto reading = cache_folder();
    std::optional<fs::path> folder = co_await std::move(reading);
    task::FileTaskResultCache files(std::move(folder));
    auto setting = files.set(std::move(key), std::move(value));
    co_await std::move(setting);
}

Task<void> CacheActorHandle::remove(std::string key) {
    auto reading = cache_folder();
    std::optional<fs::path> folder = co_await std::move(reading);
    task::FileTaskResultCache files(std::move(folder));
    auto removing = files.remove(std::move(key));
    co_await std::move(removing);
}

Result<std::size_t> collect_cache_entries(const fs::path& tasks_dir, std::uint64_t max_bytes,
                                          std::size_t max_entries) {
    std::vector<Record> records;
    std::error_code ec;
    fs::directory_iterator it(tasks_dir, ec);
    if (ec) return io_error("Failed to list " + paths::display(tasks_dir), ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return io_error("Failed to read " + paths::display(tasks_dir), ec);
        const fs::path path = it->path();
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return Error::from_errno("Failed to read metadata of " + paths::display(path), errno);
        auto written = fs::last_write_time(path, ec);
        if (ec) return io_error("Failed to read metadata of " + paths::display(path), ec);
        records.push_back({path, static_cast<std::uint64_t>(st.st_size), written});
    }
    if (ec) return io_error("Failed to read " + paths::display(tasks_dir), ec);
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.written < b.written; });
    std::reverse(records.begin(), records.end());
    std::uint64_t total = 0;
    for (const Record& r : records) total += r.size;
    if (total <= max_bytes && records.size() <= max_entries) return std::size_t{0};
    log::info(kTarget, "Removing old entries from cache (current size: {} MB, current entries: {})",
              total / kMegabyte, records.size());
    std::size_t removed = 0;
    while (!records.empty() && (total > max_bytes || records.size() > max_entries)) {
        const Record& oldest = records.back();
        if (!fs::remove(oldest.path, ec) || ec) {
            if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
            return io_error("Failed to remove " + paths::display(oldest.path), ec);
        }
        total -= oldest.size;
        records.pop_back();
        ++removed;
    }
    log::info(kTarget,
              "Cache GC completed, removed {} entries (total size: {} MB, total entries: {})",
              removed, total / kMegabyte, records.size());
    return removed;
}

Result<std::vector<fs::path>> other_version_cache_folders(const fs::path& cache_base,
                                                          std::string_view version,
                                                          std::string_view scope) {
    std::vector<fs::path> selected;
    std::error_code ec;
    fs::directory_iterator it(cache_base, ec);
    if (ec) return io_error("Failed to list " + paths::display(cache_base), ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return io_error("Failed to read " + paths::display(cache_base), ec);
        const fs::path path = it->path();
        std::error_code status_ec;
        if (!fs::is_directory(path, status_ec) || status_ec) continue;
        if (!path.has_filename())
            return Error("Failed to obtain the filename for the cache directory: " +
                         paths::display(path));
        const std::string name = paths::display(path.filename());
        if (name.find(kCacheFolderSeparator) == std::string::npos) continue;
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (;;) {
            const std::size_t at = name.find(kCacheFolderSeparator, start);
            parts.push_back(
                name.substr(start, at == std::string::npos ? std::string::npos : at - start));
            if (at == std::string::npos) break;
            start = at + kCacheFolderSeparator.size();
        }
        if (parts[0] != version && parts.size() > 1 && parts[1] == scope) selected.push_back(path);
    }
    if (ec) return io_error("Failed to read " + paths::display(cache_base), ec);
    return selected;
}

}  // namespace velmora::cache_actor
