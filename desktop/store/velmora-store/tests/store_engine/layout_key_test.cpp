// Layout keys: the fixed kinds, custom layouts in source order with rounded ratios, and the
// ratio texts.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "velmora/store/layout_key.hpp"

namespace velmora::store {
namespace {

LayoutSource source(std::optional<VideoContentKind> kind, std::int32_t layer) {
    return LayoutSource{kind, layer};
}

CustomLayoutSource custom(std::optional<VideoContentKind> kind, std::int32_t layer, double x = 0,
                          std::optional<bool> hide = std::nullopt,
                          std::optional<bool> lock = std::nullopt) {
    CustomLayoutSource s;
    s.source = source(kind, layer);
    s.x_ratio = x;
    s.hide_on_cursor_overlap = hide;
    s.lock_aspect_ratio = lock;
    return s;
}

std::string custom_key(std::vector<CustomLayoutSource> sources) {
    return format_layout_key(LayoutKind(LayoutKind::Custom{std::move(sources)}));
}

constexpr auto Camera = VideoContentKind::Camera;
constexpr auto Screen = VideoContentKind::Screen;

TEST(LayoutKey, Kinds) {
    CustomLayoutSource camera = custom(Camera, 2, 0.1, std::nullopt, true);
    camera.y_ratio = 0.2;
    camera.width_ratio = 0.5;
    camera.height_ratio = 0.25;
    const std::vector<std::pair<std::optional<LayoutKind>, std::string>> cases = {
        {std::nullopt, "auto"},
        {LayoutKind::Fullscreen{source(Screen, 0)}, "fullscreen|Screen|0"},
        {LayoutKind::Corner{source(Screen, 0), source(Camera, 1)}, "corner|Screen|0|Camera|1"},
        {LayoutKind::Side{source(std::nullopt, -3), source(Camera, 12)}, "side|null|-3|Camera|12"},
        {LayoutKind::Custom{{camera}}, "custom|Camera:2:0.1:0.2:0.5:0.25:0:false:true"},
        {LayoutKind::Custom{}, "custom|"},
    };
    for (const auto& [layout, key] : cases) EXPECT_EQ(format_layout_key(layout), key);
}

TEST(LayoutKey, CustomSourcesSortByKindThenLayer) {
    const std::vector<CustomLayoutSource> listed = {
        custom(std::nullopt, 0), custom(Screen, 1),       custom(Camera, 3, 0.5),
        custom(Camera, -1),      custom(Camera, 3, 0.25),
    };
    std::vector<CustomLayoutSource> reversed(listed.rbegin(), listed.rend());
    // Equal kind and layer keep their list order, so the two camera-3 sources swap with it.
    EXPECT_EQ(custom_key(listed),
              "custom|Camera:-1:0:0:0:0:0:false:false;Camera:3:0.5:0:0:0:0:false:false;"
              "Camera:3:0.25:0:0:0:0:false:false;Screen:1:0:0:0:0:0:false:false;"
              "null:0:0:0:0:0:0:false:false");
    EXPECT_NE(custom_key(listed), custom_key(reversed));
    std::vector<CustomLayoutSource> no_ties = {custom(Screen, 1), custom(Camera, 3),
                                               custom(std::nullopt, 0)};
    std::vector<CustomLayoutSource> shuffled = {no_ties[2], no_ties[0], no_ties[1]};
    EXPECT_EQ(custom_key(no_ties), custom_key(shuffled));
}

TEST(LayoutKey, RatiosRoundToSixPlacesAndFlagsDefaultToFalse) {
    EXPECT_EQ(custom_key({custom(Camera, 0, 0.1234561)}),
              custom_key({custom(Camera, 0, 0.1234564)}));
    EXPECT_NE(custom_key({custom(Camera, 0, 0.123456)}), custom_key({custom(Camera, 0, 0.123457)}));
    EXPECT_EQ(custom_key({custom(Camera, 0, 0, std::nullopt, std::nullopt)}),
              custom_key({custom(Camera, 0, 0, false, false)}));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, std::string>> ratios = {
        {0.25, "0.25"},
        {1.0, "1"},
        {1.0 / 3, "0.333333"},
        {-0.0, "-0"},
        {nan, "NaN"},
        {inf, "inf"},
        {-inf, "-inf"},
        {0.0000005, "0.000001"},
        {-0.0000005, "-0.000001"},
        {1e-7, "0"},
        {123456.5, "123456.5"},
        {1e20, "100000000000000000000"},
        {2.0000004, "2"},
    };
    for (const auto& [value, text] : ratios) EXPECT_EQ(format_layout_ratio(value), text) << value;
}

}  // namespace
}  // namespace velmora::store
