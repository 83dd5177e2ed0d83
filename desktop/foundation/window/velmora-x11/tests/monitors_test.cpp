#include "velmora/x11/monitors.hpp"

#include <gtest/gtest.h>

#include "velmora/testing/xvfb.hpp"

namespace velmora::x11 {
namespace {

TEST(PrimaryMonitor, MarkedPrimaryElseFirstElseNone) {
    const Monitor left{"left", 0, 0, 1920, 1080, false};
    const Monitor right{"right", 1920, 0, 1280, 1024, true};
    EXPECT_EQ(primary_monitor({left, right})->name, "right");
    EXPECT_EQ(primary_monitor({left, Monitor{"other", 0, 0, 1, 1, false}})->name, "left");
    EXPECT_EQ(primary_monitor({}), nullptr);
}

TEST(ListMonitors, ReadsTheMonitorsOfARealDisplay) {
    testing::Xvfb x("1280x800x24");
    ASSERT_TRUE(x.ready());
    Result<std::vector<Monitor>> monitors = list_display_monitors(x.display().c_str());
    ASSERT_TRUE(monitors.ok()) << monitors.error().chain_text();
    ASSERT_EQ(monitors->size(), 1u);
    EXPECT_FALSE(monitors->front().name.empty());
    EXPECT_EQ(monitors->front().x, 0);
    EXPECT_EQ(monitors->front().width, 1280u);
    EXPECT_EQ(monitors->front().height, 800u);
    EXPECT_EQ(primary_monitor(*monitors), &monitors->front());
}

TEST(ListMonitors, FailsWithoutADisplay) {
    EXPECT_FALSE(list_display_monitors(":99999").ok());
}

}  // namespace
}  // namespace velmora::x11
