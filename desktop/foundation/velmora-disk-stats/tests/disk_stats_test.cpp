#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "velmora/disk_stats/disk_stats.hpp"

namespace ds = velmora::disk_stats;
namespace fs = std::filesystem;

namespace {

TEST(DiskStats, DeepDirectoryReportsItsVolume) {
    std::string tmpl = (fs::temp_directory_path() / "velmora-disk-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path deep = fs::path(tmpl) / "a" / "b";
    fs::create_directories(deep);
    auto root = ds::read_disk_space(fs::temp_directory_path());
    auto inner = ds::read_disk_space(deep);
    ASSERT_TRUE(root.ok()) << root.error().full_text();
    ASSERT_TRUE(inner.ok()) << inner.error().full_text();
    EXPECT_EQ(inner->total_bytes, root->total_bytes);
    EXPECT_GT(inner->total_bytes, 0u);
    EXPECT_LE(inner->free_bytes, inner->total_bytes);
    fs::remove_all(deep.parent_path().parent_path());
}

TEST(DiskStats, FreeBytesIncludeReservedBlocks) {
    struct statvfs st {};
    ASSERT_EQ(statvfs("/", &st), 0);
    const std::uint64_t reserved = (st.f_bfree - st.f_bavail) * st.f_frsize;
    if (reserved == 0) GTEST_SKIP() << "the root volume reserves no blocks";
    auto space = ds::read_disk_space("/");
    ASSERT_TRUE(space.ok());
    // Free space moves while the machine runs: stay well within the reserved margin.
    const std::uint64_t whole_free = st.f_bfree * st.f_frsize;
    const std::uint64_t drift = space->free_bytes > whole_free ? space->free_bytes - whole_free
                                                               : whole_free - space->free_bytes;
    EXPECT_LT(drift, reserved / 2);
}

TEST(DiskStats, Failures) {
    auto missing = ds::read_disk_space("/nonexistent-velmora-volume/x");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().chain_text(),
              "Failed to get disk space information: No such file or directory (os error 2)");

    auto bad = ds::read_disk_space(fs::path(std::string("/tmp/\xff\xfe")));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "Path contains invalid UTF-8");
    // Overlong and surrogate forms are no UTF-8 either; valid multi-byte text is.
    EXPECT_FALSE(ds::read_disk_space(fs::path(std::string("/tmp/\xc0\xaf"))).ok());
    EXPECT_EQ(ds::read_disk_space(fs::path(std::string("/tmp/\xed\xa0\x80"))).error().message(),
              "Path contains invalid UTF-8");
    auto unicode = ds::read_disk_space(fs::path(std::string("/tmp/caf\xc3\xa9-\xf0\x9f\x8e\xa5")));
    ASSERT_FALSE(unicode.ok());
    EXPECT_EQ(unicode.error().message(), "Failed to get disk space information");
}

}  // namespace
