#include <gtest/gtest.h>

#include <limits>

#include "velmora/store/lookup.hpp"

namespace velmora::store {
namespace {

SourceSpec camera(std::string source, double framerate) {
    return SourceSpec{std::move(source), SourceConfiguration::Camera{1280, 720, framerate}};
}

TEST(SourceSpecs, Contain) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const SourceSpec bare{"cam", std::nullopt};
    const SourceSpec whole_screen{"screen", SourceConfiguration::Screen{std::nullopt}};
    const SourceSpec region{"screen", SourceConfiguration::Screen{ScreenRegion{0, 0, 0, 0}}};
    const std::vector<SourceSpec> list = {camera("cam", 30.0), whole_screen, camera("odd", nan)};

    EXPECT_FALSE(source_specs_contain(bare, {}));
    EXPECT_TRUE(source_specs_contain(camera("cam", 30.0), list));
    EXPECT_FALSE(source_specs_contain(camera("cam", 29.97), list));
    EXPECT_FALSE(source_specs_contain(bare, list));  // same source, but no configuration
    EXPECT_TRUE(source_specs_contain(whole_screen, list));
    EXPECT_FALSE(source_specs_contain(region, list));  // a zero-size region is still a region
    EXPECT_FALSE(source_specs_contain(camera("odd", nan), list));
    EXPECT_FALSE(source_specs_contain(SourceSpec{"cam", SourceConfiguration::Screen{}}, list));
}

}  // namespace
}  // namespace velmora::store
