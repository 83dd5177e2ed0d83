#include "velmora/disk_stats/disk_stats.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <string_view>

#include "velmora/base/utf8.hpp"

namespace velmora::disk_stats {

Result<DiskSpace> read_disk_space(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (!is_valid_utf8(text)) return Err(Error("Path contains invalid UTF-8"));
    struct statvfs st {};
    if (statvfs(text.c_str(), &st) != 0) {
        return Err(Error::from_errno("Failed to get disk space information", errno));
    }
    // f_bfree counts blocks reserved for the superuser too, f_bavail does not; the volume's
    // whole free space is wanted.
    const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    return DiskSpace{static_cast<std::uint64_t>(st.f_blocks) * unit,
                     static_cast<std::uint64_t>(st.f_bfree) * unit};
}

}  // namespace velmora::disk_stats
