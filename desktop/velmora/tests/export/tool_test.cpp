#include <gtest/gtest.h>

#include "export_fixture.hpp"
#include "velmora/sample/testing.hpp"

// `velmora-dev export` as a user runs it: the export actor, the task actor and real task-worker
// processes over a fixture project whose recordings ffmpeg makes here.

namespace velmora::tasks {
namespace {

namespace fs = std::filesystem;
namespace st = sample::test;

class ExportTool : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new st::TempDir();
        auto project = testing::make_export_fixture(dir_->path() / "rec", VELMORA_SOURCE_DIR);
        ASSERT_TRUE(project.ok()) << project.error().message();
        auto text = testing::store_text_with(*project, VELMORA_SOURCE_DIR);
        ASSERT_TRUE(text.ok()) << text.error().message();
        std::ofstream(dir_->path() / "s.json") << *text;
    }
    static void TearDownTestSuite() {
        // The tool's log lines, for a failure's report.
        std::ifstream log(dir_->path() / "tool.log");
        std::string line;
        while (std::getline(log, line))
            if (line.find("Failed") != std::string::npos || line.find("rror") != std::string::npos)
                std::cerr << line << "\n";
        delete dir_;
    }

    // Runs the tool in the fixture's folder; standard output, then the exit code on its own
    // last line.
    static std::string run(const std::string& words) {
        const fs::path tool = fs::path(VELMORA_BIN_DIR) / "velmora-dev";
        return st::command_output("cd '" + dir_->path().string() + "' && '" + tool.string() +
                                  "' export " + words + " 2>>tool.log; echo \"exit $?\"");
    }
    static std::string last_lines(const std::string& out, std::size_t n) {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::string tail;
        for (std::size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i)
            tail += lines[i] + "\n";
        return tail;
    }
    static fs::path path(const std::string& name) { return dir_->path() / name; }
    static st::TempDir* dir_;
};
st::TempDir* ExportTool::dir_ = nullptr;

TEST_F(ExportTool, RenderTimelineEndsWithItsSuccessNotification) {
    fs::create_directories(path("out"));
    const std::string out = run("render-timeline --store s.json --project p out/rt.json");
    EXPECT_EQ(last_lines(out, 2),
              "notification {\"actions\":[{\"close\":null,\"command\":{\"interaction\":null,"
              "\"kind\":{\"kind\":\"request.open_file_in_folder\",\"path\":\"out/rt.json\"},"
              "\"scope\":null,\"source_window\":null,\"transaction\":null},\"delete\":true,"
              "\"label\":\"Open in Explorer\",\"primary\":null}],\"closeable\":true,"
              "\"closed\":false,\"created_at\":0.0,\"description\":null,\"foreground\":true,"
              "\"id\":\"1\",\"kind\":{\"kind\":\"Success\"},\"progress\":null,"
              "\"title\":\"Render timeline export complete\"}\nexit 0\n")
        << out;
    EXPECT_EQ(out.find("analytics"), std::string::npos);
    EXPECT_NE(out.find("\"title\":\"Exporting render timeline (dev)...\""), std::string::npos);
    EXPECT_NE(out.find("command {"), std::string::npos);  // the running task shown and removed
    EXPECT_TRUE(fs::exists(path("out/rt.json")));
}

TEST_F(ExportTool, VideoAtFullAndHalfSize) {
    std::string out = run("video --store s.json --project p --fps 30 full.mp4");
    ASSERT_NE(out.find("\nexit 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("analytics project.export_video.started\n"), std::string::npos);
    EXPECT_NE(out.find("analytics project.export_video.succeeded\n"), std::string::npos);
    EXPECT_NE(out.find("\"title\":\"Export complete\""), std::string::npos);
    EXPECT_NE(out.find("\"label\":\"Cancel\""), std::string::npos);
    EXPECT_EQ(st::probe_streams(path("full.mp4"),
                                "codec_name,width,height,r_frame_rate,sample_rate,channels"),
              "h264,1920,1080,30/1\naac,48000,1,0/0\n");
    EXPECT_EQ(st::count_video_packets(path("full.mp4")), "300\n");
    const double duration = std::stod(
        st::command_output("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                           path("full.mp4").string() + "'"));
    EXPECT_NEAR(duration, 10.0, 0.05);

    out = run("video --store s.json --project p --multiplier 0.5 --fps 24 half.mp4");
    ASSERT_NE(out.find("\nexit 0\n"), std::string::npos) << out;
    EXPECT_EQ(st::probe_streams(path("half.mp4"), "codec_name,width,height"),
              "h264,960,540\naac\n");
    EXPECT_EQ(st::count_video_packets(path("half.mp4")), "240\n");
}

TEST_F(ExportTool, CancelledVideoLeavesNoFile) {
    const std::string out =
        run("video --store s.json --project p --fps 30 --cancel-after-ms 1000 cancelled.mp4");
    EXPECT_NE(out.find("analytics project.export_video.canceled\n"), std::string::npos) << out;
    EXPECT_NE(out.find("analytics project.export_video.failed\n"), std::string::npos);
    EXPECT_NE(out.find("\"title\":\"Export cancelled\""), std::string::npos);
    EXPECT_NE(out.find("\nexit 1\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(path("cancelled.mp4")));
    for (const auto& e : fs::directory_iterator(dir_->path()))
        EXPECT_NE(e.path().filename().string().rfind(".cancelled", 0), 0u) << e.path();
}

TEST_F(ExportTool, TimelineAndRecordings) {
    fs::create_directories(path("tl"));
    std::string out = run("timeline --store s.json --project p tl");
    ASSERT_NE(out.find("\nexit 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\"kind\":\"request.open_folder\""), std::string::npos);
    const fs::path xml = path("tl/Fixture/project.xml");
    EXPECT_EQ(st::command_output("xmllint --noout '" + xml.string() + "' 2>&1; echo $?"), "0\n");
    std::set<std::string> copies;
    for (const auto& e : fs::directory_iterator(path("tl/Fixture/medias")))
        copies.insert(e.path().filename().string());
    EXPECT_EQ(copies,
              (std::set<std::string>{"S1_Camera.mp4", "S1_Microphone.wav", "S1_Screen.mp4"}));
    std::ifstream in(xml);
    const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    for (const char* tag :
         {"<xmeml version=\"5\">", "<sequence>", "<name>Fixture</name>", "<duration>600</duration>",
          "<media>", "<video>", "<track>", "<clipitem id=", "<file id=", "<pathurl>file://",
          "<link>", "<format>", "<width>1920</width>", "<audio>", "<sourcetrack>"}) {
        const auto next = doc.find(tag, at);
        ASSERT_NE(next, std::string::npos) << tag;
        at = next;
    }

    fs::create_directories(path("recs"));
    out = run("recordings --store s.json --project p --merge recs");
    ASSERT_NE(out.find("\nexit 0\n"), std::string::npos) << out;
    EXPECT_EQ(st::probe_streams(path("recs/Fixture/S1_T1_Camera_Microphone.mp4"), "codec_name"),
              "h264\naac\n");
    EXPECT_EQ(st::probe_streams(path("recs/Fixture/S1_T1_Screen.mp4"), "codec_name"), "h264\n");
}

}  // namespace
}  // namespace velmora::tasks
