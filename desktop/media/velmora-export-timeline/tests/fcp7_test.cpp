#include <gtest/gtest.h>

#include <regex>

#include "velmora/export_timeline/fcp7/mod.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::export_timeline::fcp7 {
namespace {

namespace st = sample::test;
using export_timeline_adapter::ExportAudioTrack;
using export_timeline_adapter::ExportClip;
using export_timeline_adapter::ExportTimeline;
using export_timeline_adapter::ExportVideoTrack;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ExportClip clip(std::string path, double start, double end, double media_start = 0.0,
                std::optional<std::string> group = {}, double media_duration = 10.0) {
    return ExportClip{std::move(path), media_duration, media_start, start, end, std::move(group)};
}

ExportTimeline timeline(std::vector<ExportVideoTrack> video, std::vector<ExportAudioTrack> audio) {
    return ExportTimeline{"A & B", std::move(video), std::move(audio), 60, 1920, 1080};
}

TEST(Fcp7Writer, EmptyTimelineLayout) {
    st::TempDir dir;
    auto path = dir.path() / "project.xml";
    ASSERT_TRUE(write_fcp7_xml(timeline({}, {}), {path}).ok());
    EXPECT_EQ(read_file(path),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE xmeml>\n"
              "<xmeml version=\"5\">\n"
              "  <sequence>\n"
              "    <name>A &amp; B</name>\n"
              "    <duration>0</duration>\n"
              "    <rate>\n"
              "      <timebase>60</timebase>\n"
              "      <ntsc>FALSE</ntsc>\n"
              "    </rate>\n"
              "    <media>\n"
              "      <video>\n"
              "        <format>\n"
              "          <samplecharacteristics>\n"
              "            <width>1920</width>\n"
              "            <height>1080</height>\n"
              "            <pixelaspectratio>square</pixelaspectratio>\n"
              "            <rate>\n"
              "              <timebase>60</timebase>\n"
              "              <ntsc>FALSE</ntsc>\n"
              "            </rate>\n"
              "          </samplecharacteristics>\n"
              "        </format>\n"
              "      </video>\n"
              "      <audio>\n"
              "      </audio>\n"
              "    </media>\n"
              "  </sequence>\n"
              "</xmeml>");
}

TEST(Fcp7Writer, FrameNumbers) {
    XmemlContext context;
    auto tl = timeline({{{clip("/m/a.mp4", 1.5, 3.0, 0.25), clip("/m/b.mp4", 1.0 / 120, 5.0),
                          clip("/m/c.mp4", 4.0, 3.0, -1.0), clip("/m/d.mp4", 0, 1e12)}}},
                       {});
    auto seq = convert_timeline(tl, context);
    ASSERT_TRUE(seq.ok());
    const auto& items = seq->video_tracks.at(0).clip_items;
    EXPECT_EQ(items[0].start, 90u);
    EXPECT_EQ(items[0].end, 180u);
    EXPECT_EQ(items[0].duration, 90u);
    EXPECT_EQ(items[0].in_point, 15u);
    EXPECT_EQ(items[0].out_point, 105u);
    EXPECT_EQ(items[1].start, 1u);     // half a frame rounds up
    EXPECT_EQ(items[2].duration, 0u);  // end before start
    EXPECT_EQ(items[2].in_point, 0u);  // negative
    EXPECT_EQ(items[3].end, 4294967295u);
    EXPECT_EQ(seq->duration, 4294967295u);
    EXPECT_EQ(seconds_to_frames(std::nan(""), 60), 0u);
}

TEST(Fcp7Writer, IdsFilesImagesAndLinks) {
    XmemlContext context;
    auto tl = timeline({{{clip("/m/screen.mp4", 0, 1, 0, "g"), clip("/m/screen.mp4", 1, 2),
                          clip("/m/photo.png", 2, 3), clip("/m/photo.PNG", 3, 4),
                          clip("/m/solo.mp4", 4, 5, 0, "alone")}}},
                       {{{clip("/m/photo.png", 0, 1), clip("/m/mic.wav", 0, 7, 0, "g")}}});
    auto seq = convert_timeline(tl, context);
    ASSERT_TRUE(seq.ok());
    const auto& v = seq->video_tracks.at(0).clip_items;
    const auto& a = seq->audio_tracks.at(0).clip_items;
    EXPECT_EQ(v[0].file.id, "screen.mp4");
    EXPECT_TRUE(std::regex_match(v[0].id, std::regex("screen\\.mp4_[0-9]{1,5}")));
    EXPECT_TRUE(std::regex_match(v[1].file.id, std::regex("screen\\.mp4_[0-9]{1,5}")));
    EXPECT_NE(v[1].file.id, v[0].id);
    EXPECT_EQ(v[0].file.name, "screen.mp4");
    EXPECT_EQ(v[0].file.pathurl, "file:///m/screen.mp4");
    EXPECT_EQ(v[0].file.duration, 600u);
    EXPECT_EQ(v[2].file.duration, 1u);    // an image on a video track
    EXPECT_EQ(v[3].file.duration, 600u);  // extensions compare byte for byte
    EXPECT_EQ(a[0].file.duration, 600u);  // no image rule on audio tracks
    // Group "g": both members on both clips, with their media types.
    ASSERT_EQ(v[0].links.size(), 2u);
    EXPECT_EQ(v[0].links[0].clip_item_id, v[0].id);
    EXPECT_EQ(v[0].links[0].media_type, XmemlMediaType::Video);
    EXPECT_EQ(v[0].links[1].clip_item_id, a[1].id);
    EXPECT_EQ(v[0].links[1].media_type, XmemlMediaType::Audio);
    ASSERT_EQ(a[1].links.size(), 2u);
    ASSERT_EQ(v[4].links.size(), 1u);  // a group of one links to itself
    EXPECT_EQ(v[4].links[0].clip_item_id, v[4].id);
    EXPECT_TRUE(v[1].links.empty());
    EXPECT_EQ(seq->duration, 420u);  // the latest end on any track (audio here)

    context.used_ids.clear();
    for (int i = 0; i < 100000; ++i) context.used_ids.insert("x_" + std::to_string(i));
    context.used_ids.insert("x");
    auto exhausted = generate_unique_id(context, "x");
    ASSERT_FALSE(exhausted.ok());
    EXPECT_EQ(exhausted.error().message(), "Failed to generate a unique ID for x");
}

TEST(Fcp7Writer, FileUrls) {
    struct Case {
        std::string path;
        std::string url;
    };
    for (const Case& c : std::vector<Case>{
             {"/home/u/My clip #1.mp4", "file:///home/u/My%20clip%20%231.mp4"},
             {"/a/b&c/x?y{z}`%\"<>.mov", "file:///a/b&c/x%3Fy%7Bz%7D%60%25%22%3C%3E.mov"},
             {"/m/\xC3\xA9t\xC3\xA9\t.wav", "file:///m/%C3%A9t%C3%A9%09.wav"},
             {"//srv//x/./y", "file:///srv/x/y"},
         }) {
        auto url = file_url_from_path(c.path);
        ASSERT_TRUE(url.ok()) << c.path;
        EXPECT_EQ(*url, c.url);
    }
    EXPECT_FALSE(file_url_from_path("videos/a.mp4").ok());
    EXPECT_FALSE(file_url_from_path("/m/\xFF.mp4").ok());
}

TEST(Fcp7Writer, ConversionFailuresLeaveAnEmptyFile) {
    st::TempDir dir;
    auto path = dir.path() / "project.xml";
    Status relative = write_fcp7_xml(timeline({{{clip("videos/a.mp4", 0, 1)}}}, {}), {path});
    ASSERT_FALSE(relative.ok());
    EXPECT_EQ(relative.error().message(), "Failed to convert media path to URL: videos/a.mp4");
    EXPECT_EQ(read_file(path), "");
    Status dots = write_fcp7_xml(timeline({}, {{{clip("videos/..", 0, 1)}}}), {path});
    ASSERT_FALSE(dots.ok());
    EXPECT_EQ(dots.error().message(), "Clip media has no file name");
    Status missing = write_fcp7_xml(timeline({}, {}), {dir.path() / "no" / "project.xml"});
    EXPECT_FALSE(missing.ok());
}

TEST(Fcp7Writer, DocumentOrderEscapesAndValidates) {
    st::TempDir dir;
    auto path = dir.path() / "project.xml";
    auto tl = timeline({{{clip("/m/a&b.mp4", 0, 1, 0, "g")}}, {}},
                       {{{clip("/m/mic.wav", 0, 1, 0, "g")}}});
    ASSERT_TRUE(write_fcp7_xml(tl, {path}).ok());
    const std::string text = read_file(path);
    EXPECT_NE(text.find("    <media>\n      <video>\n        <track>\n"
                        "          <clipitem id=\"a&amp;b.mp4_"),
              std::string::npos);
    EXPECT_NE(text.find("<file id=\"a&amp;b.mp4\">\n              <name>a&amp;b.mp4</name>\n"
                        "              <duration>600</duration>\n"
                        "              <pathurl>file:///m/a&amp;b.mp4</pathurl>"),
              std::string::npos);
    // A track without clips holds only its two flags.
    EXPECT_NE(text.find("        <track>\n          <enabled>TRUE</enabled>\n"
                        "          <locked>FALSE</locked>\n        </track>\n        <format>"),
              std::string::npos);
    // The audio clip: file, then sourcetrack, then its links.
    const auto file_end = text.rfind("</file>");
    const auto source = text.find(
        "<sourcetrack>\n              <mediatype>audio</mediatype>\n"
        "              <trackindex>1</trackindex>\n"
        "            </sourcetrack>\n            <link>");
    ASSERT_NE(source, std::string::npos);
    EXPECT_LT(file_end, source);
    const std::string order[] = {"<name>",    "<duration>", "<start>", "<end>",  "<rate>",
                                 "<enabled>", "<in>",       "<out>",   "<file ", "<link>"};
    std::size_t at = text.find("<clipitem");
    for (const auto& tag : order) {
        const auto next = text.find(tag, at);
        ASSERT_NE(next, std::string::npos) << tag;
        at = next;
    }
    EXPECT_EQ(st::command_output("xmllint --noout '" + path.string() + "' 2>&1; echo $?"), "0\n");
}

}  // namespace
}  // namespace velmora::export_timeline::fcp7
