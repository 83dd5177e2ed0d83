#include <gtest/gtest.h>

#include <limits>

#include "velmora/log/capture.hpp"
#include "velmora/store/initial.hpp"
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

// A root with project "p": scene "s" (take "t" with clips c1..c3 on medias m1, m2 and a missing
// one), medias m1 and m2 sharing project source "ps", m3 without one, and source "ps" itself.
Root lookup_root() {
    Project p = new_default_project();
    p.id = "p";
    Scene scene;
    scene.id = "s";
    Take take;
    take.id = "t";
    for (auto [id, media] : {std::pair{"c1", "m1"}, {"c2", "m2"}, {"c3", "gone"}, {"c4", "m3"}}) {
        Clip clip;
        clip.id = id;
        clip.media = media;
        take.clips.insert(clip.id, clip);
    }
    scene.takes.insert(take.id, take);
    Scene bare;
    bare.id = "bare";
    p.scenes.insert(scene.id, scene);
    p.scenes.insert(bare.id, bare);
    for (auto [id, source] :
         {std::pair<const char*, const char*>{"m1", "ps"}, {"m2", "ps"}, {"m3", nullptr}}) {
        Media media;
        media.id = id;
        if (source != nullptr) media.project_source = source;
        p.medias.insert(media.id, media);
    }
    ProjectSource ps;
    ps.id = "ps";
    p.sources.insert(ps.id, ps);
    Root root;
    root.projects.insert(p.id, p);
    return root;
}

TEST(Lookup, FindsOnlyExactPaths) {
    const Root root = lookup_root();
    const Project& p = *find_project(root, "p");
    EXPECT_EQ(find_project(root, "P"), nullptr);
    EXPECT_EQ(find_project(root, "p "), nullptr);
    ASSERT_NE(find_scene(p, "s"), nullptr);
    EXPECT_EQ(find_scene(p, "S"), nullptr);
    EXPECT_EQ(find_take(p, "s", "t")->id, "t");
    EXPECT_EQ(find_take(p, "bare", "t"), nullptr);  // a scene without takes
    EXPECT_EQ(find_take(p, "nope", "t"), nullptr);
    EXPECT_EQ(find_clip(p, "s", "t", "c2")->media, "m2");
    EXPECT_EQ(find_clip(p, "s", "t", "c9"), nullptr);
    EXPECT_EQ(find_clip(p, "s", "x", "c2"), nullptr);
    EXPECT_EQ(find_media(p, "m3")->id, "m3");
    EXPECT_EQ(find_project_scene(root, "p", "bare")->id, "bare");
    EXPECT_EQ(find_project_take(root, "p", "s", "t")->id, "t");
    EXPECT_EQ(find_project_media(root, "p", "m1")->id, "m1");
    EXPECT_EQ(find_project_media(root, "q", "m1"), nullptr);  // project not open
    EXPECT_EQ(find_project_source(root, "p", "ps")->id, "ps");
    EXPECT_EQ(find_project_source(root, "p", "ps2"), nullptr);
    EXPECT_EQ(find_project_scene(Root{}, "p", "s"), nullptr);
}

TEST(Lookup, TakeProjectSources) {
    const Root root = lookup_root();
    const Project& p = *find_project(root, "p");
    const auto& clips = find_take(p, "s", "t")->clips;
    log::LogCapture logs;
    EXPECT_EQ(collect_take_project_sources(p, clips), (std::set<std::string>{"ps"}));
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(lines[0].target, "velmora_store::store::project");
    EXPECT_EQ(lines[0].message, "Clip c3 is attached to a media that does not exist gone");

    std::set<std::string> more{"other"};
    extend_take_project_sources(p, clips, more);
    EXPECT_EQ(more, (std::set<std::string>{"other", "ps"}));
}

}  // namespace
}  // namespace velmora::store
