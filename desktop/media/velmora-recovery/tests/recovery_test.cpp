#include <gtest/gtest.h>

#include <fstream>

#include "velmora/encode/encoder.hpp"
#include "velmora/recovery/recovery.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::recovery {
namespace {

namespace st = sample::test;

void write_fragmented_video(const std::filesystem::path& out, int frames) {
    auto enc =
        encode::create_encoder({.output_path = out, .video_enabled = true, .fragmented = true});
    ASSERT_TRUE(enc.ok());
    for (int i = 0; i < frames; ++i) {
        ASSERT_TRUE((*enc)->send_video_sample(st::solid_bgra_frame(64, 64, {i, 30}, i * 3)).ok());
    }
    // Dropped without finish: the recording has no trailer.
}

TEST(Recovery, TenAudioPacketsGiveTheLastStartPlusTheAverageSpacing) {
    st::TempDir dir;
    // Mono float PCM: the WAV reader hands out packets of 1024 samples.
    auto enc = encode::create_encoder(
        {.output_path = dir / "mic.wav", .audio_codec = encode::AudioCodec::Wav});
    ASSERT_TRUE(enc.ok());
    ASSERT_TRUE(
        (*enc)
            ->send_audio_sample(st::sine_chunk(48000, sample::mono_layout(), 0, 10240, 0.3f))
            .ok());
    ASSERT_TRUE((*enc)->finish().ok());
    auto duration =
        recover_recording({.input_path = dir / "mic.wav", .output_path = dir / "out.wav"});
    ASSERT_TRUE(duration.ok()) << duration.error().full_text();
    EXPECT_DOUBLE_EQ(*duration, 0.192 + 0.192 / 10);
    EXPECT_EQ(st::probe_streams(dir / "out.wav", "codec_name,channels"), "pcm_f32le,1\n");
}

TEST(Recovery, CutFragmentedRecordingBecomesAReadableFile) {
    st::TempDir dir;
    auto in = dir / "screen.mp4";
    write_fragmented_video(in, 300);  // key frames at 0 and 250 close one fragment
    const auto size = std::filesystem::file_size(in);
    std::filesystem::resize_file(in, size - size / 5);  // the end of the recording is lost
    auto duration = recover_recording({.input_path = in, .output_path = dir / "saved.mp4"});
    ASSERT_TRUE(duration.ok()) << duration.error().full_text();
    EXPECT_GT(*duration, 0.5);
    EXPECT_LE(*duration, 8.4);
    EXPECT_EQ(st::command_output("ffprobe -v error '" + (dir / "saved.mp4").string() + "' 2>&1"),
              "");
    EXPECT_EQ(st::probe_streams(dir / "saved.mp4", "codec_name"), "h264\n");
}

TEST(Recovery, RefusalsLeaveNoOutputBehind) {
    st::TempDir dir;
    write_fragmented_video(dir / "a.mp4", 3);
    std::filesystem::copy_file(dir / "a.mp4", dir / "upper.MP4");
    ASSERT_EQ(
        std::system(("ffmpeg -v error -f lavfi -i testsrc=size=32x32:duration=0.5 -f lavfi -i "
                     "sine=duration=0.5 -c:v mpeg4 -c:a aac '" +
                     (dir / "both.mp4").string() + "'")
                        .c_str()),
        0);
    ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i sine=duration=0.5 -c:a aac -f mov '" +
                           (dir / "sound.mov").string() + "'")
                              .c_str()),
              0);
    struct Case {
        const char* input;
        const char* error;
    } cases[] = {
        {"missing.mp4", "Input file does not exist"},
        {"upper.MP4", "Unsupported file type"},
        {"both.mp4", "Expected a single stream, found 2"},
        {"sound.mov", "No video stream found"},
    };
    for (const auto& c : cases) {
        auto out = dir / (std::string("out-") + c.input + ".mp4");
        auto result = recover_recording({.input_path = dir / c.input, .output_path = out});
        ASSERT_FALSE(result.ok()) << c.input;
        EXPECT_EQ(result.error().message(), c.error);
        EXPECT_FALSE(std::filesystem::exists(out)) << c.input;
    }
}

}  // namespace
}  // namespace velmora::recovery
