// Texts derived from sources and the default canvas.

#include <gtest/gtest.h>

#include "velmora/store/initial.hpp"
#include "velmora/store/source_text.hpp"

namespace velmora::store {
namespace {

TEST(SourceText, AffinitiesLayerLabelsAndTheDefaultCanvas) {
    Source screen{"d1", SourceKind(SourceKind::Screen{true}), "Window", {}, true, {}, false};
    EXPECT_EQ(source_affinities(screen), std::vector<std::string>{"Window"});
    Source camera{"c1", SourceKind::make_camera({}), "Cam", {}, true, {}, false};
    EXPECT_EQ(source_affinities(camera), (std::vector<std::string>{"c1", "Cam"}));

    EXPECT_EQ(default_render_target(), (RenderTarget{"youtube", 1920, 1080}));

    EXPECT_EQ(format_layer_source_label({VideoContentKind::Camera, 0}), "Camera:0");
    EXPECT_EQ(format_layer_source_label({VideoContentKind::Screen, 2}), "Screen:2");
    EXPECT_EQ(format_layer_source_label({std::nullopt, -1}), "Video:-1");
}

}  // namespace
}  // namespace velmora::store
