#pragma once
// The cache actor: it makes the versioned cache folder at start-up, publishes it through the
// directory slot of its handle, removes the folders older versions left behind, and keeps the
// task results in `<folder>/tasks` within 1024 MB and 10000 entries. Its handle is the task
// manager's result cache: the file operations read the slot at every call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/executor.hpp"
#include "velmora/runtime/sync.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/task/backend.hpp"

namespace velmora::cache_actor {

namespace fs = std::filesystem;

inline constexpr std::size_t kCacheRequestCapacity = 8;
inline constexpr std::string_view kCacheFolderSeparator = "___";
inline constexpr std::uint64_t kCacheMaxSizeMegabytes = 1024;
inline constexpr std::size_t kCacheMaxEntries = 10000;
inline constexpr runtime::Duration kCacheGcInterval = std::chrono::seconds(60);
inline constexpr runtime::Duration kCacheGcMinPause = std::chrono::seconds(60);
inline constexpr runtime::Duration kStaleCacheRemovalDelay = std::chrono::seconds(10);

enum class CacheRequest : std::uint8_t { Gc = 0, GcCompleted = 1 };

// Empty until the actor has made the cache folder, then that folder; never cleared.
using DirectorySlot = runtime::Mutex<std::optional<fs::path>>;

class CacheActorHandle final : public task::TaskResultCache {
public:
    CacheActorHandle(runtime::Sender<CacheRequest> requests, std::shared_ptr<DirectorySlot> slot)
        : requests_(std::move(requests)), slot_(std::move(slot)) {}

    runtime::Task<task::TaskResultPtr> get(std::string key) override;
    runtime::Task<void> set(std::string key, task::TaskResultPtr value) override;
    runtime::Task<void> remove(std::string key) override;

    // The cache folder once the actor has made it.
    runtime::Task<std::optional<fs::path>> cache_folder() const;
    const runtime::Sender<CacheRequest>& request_sender() const { return requests_; }
    const std::shared_ptr<DirectorySlot>& directory_slot() const { return slot_; }

private:
    runtime::Sender<CacheRequest> requests_;
    std::shared_ptr<DirectorySlot> slot_;
};

struct CacheActorOptions {
    // The cache base ($XDG_CACHE_HOME/velmora), made when missing.
    std::function<Result<fs::path>()> cache_base;
    // The first part of the folder name ("0.14.1").
    std::string version;
    // The second part: the execution scope's name.
    std::string scope;
    runtime::Clock* clock = &runtime::steady_clock();
    std::uint64_t max_bytes = kCacheMaxSizeMegabytes * 1024 * 1024;
    std::size_t max_entries = kCacheMaxEntries;
    // Called on the actor's task after each request has been handled, with whether it started
    // a pass (tests await the recorded end of a pass and the fate of a `Gc` through it).
    std::function<void(CacheRequest, bool started_pass)> on_handled;
};

// The program's options: `paths::cache_directory`, the program version, the current scope.
CacheActorOptions default_cache_actor_options();

// Creates the channel and the empty slot, starts the actor and returns at once.
CacheActorHandle create_cache_actor(runtime::Executor executor, CacheActorOptions options);

// One collection pass over `tasks_dir`, with the actor's messages; the number of files removed
// (0 when within both bounds, which are inclusive). Removes the oldest first (modification time;
// equal times in listing order).
Result<std::size_t> collect_cache_entries(const fs::path& tasks_dir, std::uint64_t max_bytes,
                                          std::size_t max_entries);

// The folders of `cache_base` named "<version>___<scope>[___…]" whose version differs from
// `version` and whose scope equals `scope`, in listing order.
Result<std::vector<fs::path>> other_version_cache_folders(const fs::path& cache_base,
                                                          std::string_view version,
                                                          std::string_view scope);

}  // namespace velmora::cache_actor
