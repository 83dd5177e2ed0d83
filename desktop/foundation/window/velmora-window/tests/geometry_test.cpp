#include <gtest/gtest.h>

#include "velmora/log/capture.hpp"
#include "velmora/window/bridge.hpp"
#include "velmora/window/geometry.hpp"
#include "velmora/window/surface.hpp"

namespace velmora::window {
namespace {

using Pair = std::pair<double, double>;

TEST(Sizes, SetSizeKeepsNegativeSidesAndHoldsOthersTo1Through16384) {
    const pellix::PhysicalSize client{1501, 900};
    EXPECT_EQ(requested_size(client, 1.5, -1, 600), Pair(1001, 600));
    EXPECT_EQ(requested_size(client, 1.0, 0, 20000), Pair(1, 16384));
    EXPECT_EQ(requested_size(client, 2.0, -7, -1), Pair(751, 450));
}

TEST(Sizes, MinimumStartsAt10By10AndReadsPhysicalConstraints) {
    EXPECT_EQ(requested_min_size({}, 1.0, -1, -1), Pair(10, 10));
    pellix::SizeConstraints physical;
    physical.min_width = pellix::LengthValue{false, 301};
    physical.min_height = pellix::LengthValue{true, 200.7};
    EXPECT_EQ(requested_min_size(physical, 2.0, -1, 50), Pair(150, 50));
    EXPECT_EQ(requested_min_size(physical, 2.0, 99999, -1), Pair(16384, 200));
}

TEST(Sizes, TransparencyAlphaAndExpectedPageWidth) {
    EXPECT_EQ(transparency_alpha(0.5), 127);
    EXPECT_EQ(transparency_alpha(0), 255);
    EXPECT_EQ(transparency_alpha(-1), 255);
    EXPECT_EQ(transparency_alpha(1), 0);
    EXPECT_EQ(transparency_alpha(2), 0);
    EXPECT_EQ(expected_page_width(1500, 1.5), 1000);
    EXPECT_EQ(expected_page_width(1001, 2.0), 501);
    EXPECT_EQ(expected_page_width(1921, 1.5), 1281);
    EXPECT_EQ(expected_page_width(3, 2.0), 2);
}

// A primary monitor on the right of a larger one, as RandR may list them.
const std::vector<x11::Monitor> kMonitors = {
    {"DP-1", 0, 0, 2560, 1440, false},
    {"HDMI-1", 2560, 0, 1920, 1080, true},
};

TEST(Placement, CornersOfThePrimaryMonitor) {
    struct Case {
        InitialPosition position;
        Pair expected;
    } cases[] = {
        {InitialPosition::at_corner(ScreenCorner::BottomRight), {2560 + 1480, 740}},
        {InitialPosition::at_corner(ScreenCorner::TopLeft), {2600, 40}},
        {InitialPosition::at_corner(ScreenCorner::Center), {2560 + 760, 390}},
        {InitialPosition::top_center(), {2560 + 760, 0}},
        {InitialPosition::exact(100, 100), {100, 100}},  // fits the other monitor
    };
    log::LogCapture capture;
    for (const Case& c : cases) {
        Result<Pair> at = place(c.position, kMonitors, 400, 300);
        ASSERT_TRUE(at.ok());
        EXPECT_EQ(*at, c.expected);
    }
    EXPECT_TRUE(capture.lines().empty());
}

TEST(Placement, OutsideEveryMonitorFallsBackOrCentresOnThePrimary) {
    log::LogCapture capture;
    EXPECT_EQ(*place(InitialPosition::exact(-5000, -5000), kMonitors, 400, 300),
              Pair(2560 + 760, 390));
    EXPECT_EQ(capture.lines().size(), 1u);
    EXPECT_TRUE(capture.contains(log::Level::Warn,
                                 "Window position is outside of any display, repositioning it..."));
    EXPECT_EQ(*place(InitialPosition::exact(-5000, -5000,
                                            InitialPosition::at_corner(ScreenCorner::TopRight)),
                     kMonitors, 400, 300),
              Pair(2560 + 1920 - 400 - 40, 40));
    // Larger than every monitor: never fits, centred and past the edges.
    EXPECT_EQ(*place(InitialPosition::at_corner(ScreenCorner::TopLeft), kMonitors, 3000, 2000),
              Pair(2560 + 960 - 1500, 540 - 1000));
    Result<Pair> none = place(InitialPosition::top_center(), {}, 400, 300);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "Failed to get primary monitor");
}

TEST(BridgeScript, PlaceholdersAreFilledInOrder) {
    const std::string plain =
        build_init_script("0.14.1", std::nullopt, pellix::Theme::Light, "quorvex");
    EXPECT_NE(plain.find(R"(const VELMORA_ROOT = "###ROOT###";)"), std::string::npos);
    EXPECT_NE(plain.find(R"(const VELMORA_EXECUTION_SCOPE = "quorvex";)"), std::string::npos);
    EXPECT_NE(plain.find(R"(const VELMORA_PLATFORM = "linux";)"), std::string::npos);
    EXPECT_NE(plain.find(R"(const VELMORA_VERSION = "0.14.1";)"), std::string::npos);
    EXPECT_NE(plain.find(R"(const VELMORA_INITIAL_THEME = "light";)"), std::string::npos);
    const std::string rooted =
        build_init_script("1", std::string("/a\"b\\c\n"), pellix::Theme::Dark, "prod");
    EXPECT_NE(rooted.find(R"(const VELMORA_ROOT = "/a\"b\\c\n";)"), std::string::npos);
    EXPECT_NE(rooted.find(R"(const VELMORA_INITIAL_THEME = "dark";)"), std::string::npos);
    EXPECT_EQ(rooted.find("###"), std::string::npos);
}

}  // namespace
}  // namespace velmora::window
