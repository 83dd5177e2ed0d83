#include <gtest/gtest.h>

#include <limits>

#include "velmora/sample/testing.hpp"
#include "velmora/waveform/waveform.hpp"

namespace velmora::waveform {
namespace {

namespace st = sample::test;

TEST(Waveform, WindowSizes) {
    EXPECT_EQ(waveform_window_size(100), 160u);
    EXPECT_EQ(waveform_window_size(30), 533u);
    EXPECT_EQ(waveform_window_size(16001), 0u);
    EXPECT_EQ(waveform_window_size(-1), 0u);
    EXPECT_EQ(waveform_window_size(std::numeric_limits<float>::quiet_NaN()), 0u);
    EXPECT_EQ(waveform_window_size(0), std::numeric_limits<std::uint64_t>::max());
}

TEST(Waveform, CubicCurvesLiftQuietPassages) {
    struct Case {
        float level;
        int low, high;
    } cases[] = {
        {0.1f, 92, 162}, {0.25f, 53, 201}, {0.5f, 15, 239}, {1.0f, 0, 255}, {0.0f, 127, 127}};
    for (const auto& c : cases) {
        EXPECT_EQ(waveform_low_byte(-c.level), c.low) << c.level;
        EXPECT_EQ(waveform_high_byte(c.level), c.high) << c.level;
    }
}

TEST(Waveform, WindowsCloseOnSizeAndAtTheEnd) {
    std::vector<std::uint8_t> out;
    WaveformWindows windows(4);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    windows.add(std::vector<float>{0.1f, -0.1f, nan}, out);
    windows.add({}, out);  // a chunk without values is passed over
    windows.add(std::vector<float>{0.0f, 1.0f, -1.0f}, out);
    windows.finish(out);  // the shorter last window still counts
    EXPECT_EQ(out, (std::vector<std::uint8_t>{92, 162, 0, 255}));

    std::vector<std::uint8_t> stopped;
    WaveformWindows nans(2);
    nans.add(std::vector<float>{nan, nan, 0.5f, 0.5f}, stopped);  // a window of only NaN ends it
    nans.finish(stopped);
    EXPECT_TRUE(stopped.empty());
}

TEST(Waveform, FilesGiveTwoBytesPerWindow) {
    st::TempDir dir;
    const auto wav = (dir / "tone.wav").string();
    ASSERT_EQ(
        std::system(
            ("ffmpeg -v error -f lavfi -i 'aevalsrc=0.1*sin(2*PI*440*t):s=16000:d=1' '" + wav + "'")
                .c_str()),
        0);
    auto bytes = build_waveform(wav, 100);
    ASSERT_TRUE(bytes.ok()) << bytes.error().full_text();
    ASSERT_EQ(bytes->size(), 200u);
    EXPECT_NEAR((*bytes)[100], 92, 1);
    EXPECT_NEAR((*bytes)[101], 162, 1);
    EXPECT_EQ(build_waveform(wav, 0)->size(), 2u);
    EXPECT_TRUE(build_waveform(wav, 20000)->empty());

    auto missing = build_waveform(dir / "missing.wav", 100);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().chain_text(), "unable to open decoder: Input file does not exist");
}

}  // namespace
}  // namespace velmora::waveform
