#pragma once

// The result cache on disk: one file per key (the request hash) in `<cache folder>/tasks`,
// holding the result's tagged JSON, compact, "type" first. Nothing fails towards the caller:
// trouble is logged and reads as a miss.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/task/backend.hpp"

namespace velmora::task {

inline constexpr std::string_view kCacheTarget = "velmora::process::main::runtime::actors::cache";

class FileTaskResultCache final : public TaskResultCache {
public:
    // No folder: every operation logs that there is no cache directory and does nothing.
    explicit FileTaskResultCache(std::optional<std::filesystem::path> cache_folder);

    runtime::Task<TaskResultPtr> get(std::string key) override;
    runtime::Task<void> set(std::string key, TaskResultPtr value) override;
    runtime::Task<void> remove(std::string key) override;

private:
    std::optional<std::filesystem::path> tasks_;
};

}  // namespace velmora::task
