#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "velmora/onnx/onnx.hpp"
#include "velmora/vad/silero.hpp"

namespace velmora::vad {
namespace {

namespace fs = std::filesystem;

class SileroTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ =
            new fs::path(fs::temp_directory_path() / ("velmora-vad-" + std::to_string(getpid())));
        fs::create_directories(*dir_);
        const std::string command = "/usr/bin/python3 " +
                                    (fs::path(VELMORA_TEST_DIR) / "make_vad_models.py").string() +
                                    " " + dir_->string();
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
    }
    static std::string model(const char* name) { return (*dir_ / name).string(); }
    static fs::path* dir_;
};
fs::path* SileroTest::dir_ = nullptr;

// Samples whose windows have the given probabilities (each window's samples all equal it).
std::vector<float> windows(std::initializer_list<float> probabilities) {
    std::vector<float> samples;
    for (float p : probabilities) samples.insert(samples.end(), kWindowSamples, p);
    return samples;
}

TEST_F(SileroTest, SegmentsFollowTheWindowsAboveTheThreshold) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::vector<VadSegment> expected;
    };
    std::vector<float> tail = windows({0.0f, 0.0f});
    tail.push_back(0.9f);  // 961 samples: the third window holds one sample and 479 zeros
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"exactly the threshold is silence", windows({0.2f, 0.2f}), {}},
        {"one window", windows({0.0f, 0.9f, 0.0f}), {{300, 600}}},
        {"two runs split by one silent window",
         windows({0.5f, 0.5f, 0.1f, 0.3f}),
         {{0, 600}, {900, 1200}}},
        {"speech in a padded last window", tail, {{600, 900}}},
        {"just above the threshold", windows({0.0f, 0.2000001f}), {{300, 600}}},
    };
    for (const auto& c : cases) {
        auto vad = create_silero_vad(model("scripted.onnx"));
        ASSERT_TRUE(vad.ok()) << vad.error().full_text();
        auto segments = detect_speech(*vad, c.samples);
        ASSERT_TRUE(segments.ok()) << c.name << ": " << segments.error().full_text();
        EXPECT_EQ(*segments, c.expected) << c.name;
    }
}

TEST_F(SileroTest, StateCarriesOverWindowsAndCalls) {
    auto vad = create_silero_vad(model("scripted.onnx"));
    ASSERT_TRUE(vad.ok()) << vad.error().full_text();
    EXPECT_EQ(vad->h().data, std::vector<float>(128, 0.0f));
    // 481 samples are two windows.
    std::vector<float> samples(481, 0.0f);
    ASSERT_TRUE(detect_speech(*vad, samples).ok());
    EXPECT_EQ(vad->h().data, std::vector<float>(128, 2.0f));
    EXPECT_EQ(vad->c().data, std::vector<float>(128, 4.0f));
    ASSERT_TRUE(detect_speech(*vad, std::vector<float>(480, 0.0f)).ok());
    EXPECT_EQ(vad->h().data, std::vector<float>(128, 3.0f));
}

TEST_F(SileroTest, Failures) {
    auto no_hn = create_silero_vad(model("no_hn.onnx"));
    ASSERT_TRUE(no_hn.ok()) << no_hn.error().full_text();
    auto none = detect_speech(*no_hn, {});
    EXPECT_TRUE(none.ok()) << "empty input runs nothing";
    auto failed = detect_speech(*no_hn, windows({0.9f}));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().full_text(), "Failed to get hn");

    const std::string missing = (*dir_ / "missing.onnx").string();
    auto vad = create_silero_vad(missing);
    ASSERT_FALSE(vad.ok());
    EXPECT_EQ(vad.error().full_text(), "Model path does not exist: " + missing);

    const fs::path garbage = *dir_ / "garbage.onnx";
    std::ofstream(garbage) << "not a model";
    EXPECT_FALSE(create_silero_vad(garbage.string()).ok());
}

TEST(SileroVad, MissingPathFailsBeforeTheRuntimeLoads) {
    // ctest runs each test in a process of its own; run together with the others, the runtime
    // may already be loaded.
    const auto lib = onnx::runtime_library_path();
    if (dlopen(lib.c_str(), RTLD_LAZY | RTLD_NOLOAD)) GTEST_SKIP() << "runtime already loaded";
    auto vad = create_silero_vad("/nonexistent/silero_vad.onnx");
    ASSERT_FALSE(vad.ok());
    EXPECT_EQ(vad.error().full_text(), "Model path does not exist: /nonexistent/silero_vad.onnx");
    EXPECT_EQ(dlopen(lib.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

}  // namespace
}  // namespace velmora::vad
