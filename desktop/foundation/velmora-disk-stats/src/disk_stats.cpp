#include "velmora/disk_stats/disk_stats.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <string_view>

namespace velmora::disk_stats {
namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (cc < l || cc > h) return false;
        }
        i += len;
    }
    return true;
}

}  // namespace

Result<DiskSpace> read_disk_space(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (!is_utf8(text)) return Err(Error("Path contains invalid UTF-8"));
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
