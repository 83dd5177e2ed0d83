#pragma once

#include <cstdint>
#include <filesystem>

#include "velmora/base/result.hpp"

namespace velmora::disk_stats {

struct DiskSpace {
    std::uint64_t total_bytes = 0;  // size of the volume
    std::uint64_t free_bytes = 0;   // free bytes of the whole volume, reserved blocks included
};

// Size and free space of the file system that holds `path` (any directory on it, not
// necessarily its root). Fails with "Path contains invalid UTF-8" for a path that is not UTF-8
// text, and with "Failed to get disk space information" (the system error as cause) when the
// query fails. Blocking; no shared state.
Result<DiskSpace> read_disk_space(const std::filesystem::path& path);

}  // namespace velmora::disk_stats
