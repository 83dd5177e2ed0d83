#include "velmora/task/result_cache.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <unistd.h>

#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::task {
namespace {

using runtime::Task;
namespace fs = std::filesystem;

Result<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Err(std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Err(std::strerror(errno));
    return bytes;
}

Status write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return Err(std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return Err(std::strerror(errno));
    return {};
}

}  // namespace

FileTaskResultCache::FileTaskResultCache(std::optional<fs::path> cache_folder) {
    if (cache_folder) tasks_ = *cache_folder / "tasks";
}

Task<TaskResultPtr> FileTaskResultCache::get(std::string key) {
    if (!tasks_) {
        log::warn(kCacheTarget, "Unable to get cache entry, no cache directory set");
        co_return nullptr;
    }
    fs::path path = *tasks_ / key;
    std::error_code ec;
    if (!fs::exists(path, ec)) co_return nullptr;
    // The job is named: a temporary in a co_await expression is destroyed twice by g++ 12.
    auto job = runtime::spawn_blocking([path] { return read_file(path); });
    auto bytes = co_await job;
    if (!bytes.ok() || !bytes->ok()) {
        log::error(kCacheTarget, "Failed to read task cache file: {}",
                   bytes.ok() ? bytes->error().message() : bytes.error().message());
        co_return nullptr;
    }
    auto value = result_from_text(**bytes);
    if (!value.ok()) {
        log::error(kCacheTarget, "Failed to deserialize task cache file: {}",
                   value.error().message());
        co_return nullptr;
    }
    co_return std::move(*value);
}

Task<void> FileTaskResultCache::set(std::string key, TaskResultPtr value) {
    if (!tasks_) {
        log::warn(kCacheTarget, "Unable to set cache entry, no cache directory set");
        co_return;
    }
    std::string bytes;
    bytes.reserve(128);
    {
        json::Writer w(bytes);
        Status written = write_tagged_payload(w, *value);
        if (!written.ok()) {
            log::error(kCacheTarget, "Failed to serialize task cache file: {}",
                       written.error().message());
            co_return;
        }
    }
    fs::path path = *tasks_ / key;
    auto job = runtime::spawn_blocking(
        [path, bytes = std::move(bytes)] { return write_file(path, bytes); });
    auto stored = co_await job;
    if (!stored.ok() || !stored->ok()) {
        log::error(kCacheTarget, "Failed to write task cache file: {}",
                   stored.ok() ? stored->error().message() : stored.error().message());
    }
}

Task<void> FileTaskResultCache::remove(std::string key) {
    if (!tasks_) {
        log::warn(kCacheTarget, "Unable to remove cache entry, no cache directory set");
        co_return;
    }
    if (::unlink((*tasks_ / key).c_str()) != 0) {
        log::error(kCacheTarget, "Failed to remove task cache file: {}", std::strerror(errno));
    }
    co_return;
}

}  // namespace velmora::task
