#include "velmora/base/system_info.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(SystemInfo, KernelReleaseKeepsItsFirstThreeNumbers) {
    struct Case {
        const char* release;
        const char* expected;
    };
    for (auto c : {Case{"6.1.0-18-amd64", "6.1.0"},
                   Case{"5.15.133.1-microsoft-standard", "5.15.133"}, Case{"6.8", "6.8"},
                   Case{"6.8-rc1", "6.8"}, Case{"", "Unknown"}, Case{"custom", "Unknown"}}) {
        EXPECT_EQ(kernel_version_numbers(c.release), c.expected) << c.release;
    }
}

TEST(SystemInfo, PrettyNameOfOsRelease) {
    EXPECT_EQ(
        os_release_pretty_name("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
        "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(os_release_pretty_name("PRETTY_NAME=Arch\n"), "Arch");
    EXPECT_EQ(os_release_pretty_name("PRETTY_NAME='A \"q\"'"), "A \"q\"");
    EXPECT_EQ(os_release_pretty_name("PRETTY_NAME=\"a \\\"b\\\"\""), "a \"b\"");
    EXPECT_EQ(os_release_pretty_name("NAME=x\n"), "Unknown");
    EXPECT_EQ(os_release_pretty_name("PRETTY_NAME=\"\"\n"), "Unknown");
}

TEST(SystemInfo, ContextLine) {
    EXPECT_EQ(system_context_line("0.14.1", {"Linux", "6.1.0", "Debian GNU/Linux 12 (bookworm)"}),
              "Velmora: 0.14.1, OS: Linux (6.1.0 - Debian GNU/Linux 12 (bookworm))");
    EXPECT_EQ(system_context_line("0.14.1", {"Linux", "Unknown", "Unknown"}),
              "Velmora: 0.14.1, OS: Linux (Unknown - Unknown)");
    auto live = read_system_info();
    EXPECT_EQ(live.os_name, "Linux");
    EXPECT_FALSE(live.kernel.empty());
}

}  // namespace
}  // namespace velmora
