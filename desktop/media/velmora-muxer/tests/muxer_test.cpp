#include <gtest/gtest.h>

#include "velmora/encode/encoder.hpp"
#include "velmora/muxer/muxer.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::muxer {
namespace {

namespace st = sample::test;

// 3 s of 30 fps video and 3 s of 48 kHz stereo audio, made by our own encoder.
class Inputs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new st::TempDir();
        auto video = encode::create_encoder(
            {.output_path = dir_->path() / "cam.mp4", .video_enabled = true});
        ASSERT_TRUE(video.ok());
        for (int i = 0; i < 90; ++i) {
            ASSERT_TRUE((*video)->send_video_sample(st::grey_nv12_frame(32, 32, {i, 30})).ok());
        }
        ASSERT_TRUE((*video)->finish().ok());
        auto audio = encode::create_encoder(
            {.output_path = dir_->path() / "mic.wav", .audio_codec = encode::AudioCodec::Wav});
        ASSERT_TRUE(audio.ok());
        for (int i = 0; i < 30; ++i) {
            ASSERT_TRUE((*audio)
                            ->send_audio_sample(st::sine_chunk(48000, sample::stereo_layout(),
                                                               4800 * i, 4800, 0.5f))
                            .ok());
        }
        ASSERT_TRUE((*audio)->finish().ok());
    }
    static void TearDownTestSuite() { delete dir_; }
    static std::filesystem::path file(const char* name) { return dir_->path() / name; }
    static double duration_of(const std::filesystem::path& p) {
        return std::stod(st::command_output(
            "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + p.string() + "'"));
    }
    static st::TempDir* dir_;
};
st::TempDir* Inputs::dir_ = nullptr;

TEST_F(Inputs, VideoAndAudioFromTheirOffsetsIntoOneFile) {
    auto out = file("merged.mp4");
    auto [tx, rx] = runtime::broadcast<float>(16);
    ASSERT_TRUE(mux({.output_path = out,
                     .audio = MuxerInput{file("mic.wav"), 1.0},
                     .video = MuxerInput{file("cam.mp4"), 2.0},
                     .progress = std::move(tx)})
                    .ok());
    EXPECT_EQ(st::probe_streams(out, "index,codec_name"), "0,h264\n1,aac\n");
    EXPECT_NEAR(duration_of(out), 2.0, 0.1);  // the longer input: audio from 1 s
    // The frame at exactly 2 s starts the video.
    EXPECT_EQ(st::count_video_packets(out), "30\n");
    // The sender went with the job: the receiver sees the end (no final 100 %).
    bool closed = false;
    while (auto r = rx.try_recv()) {
        if (std::holds_alternative<runtime::Closed>(*r)) {
            closed = true;
            break;
        }
        EXPECT_LE(std::get<float>(*r), 1.0f);
    }
    EXPECT_TRUE(closed);
}

TEST_F(Inputs, AudioAloneIsWavAndRefusalsComeFirst) {
    auto wav = file("alone.wav");
    ASSERT_TRUE(mux({.output_path = wav, .audio = MuxerInput{file("mic.wav"), 0.0}}).ok());
    EXPECT_EQ(st::probe_streams(wav, "codec_name,channels"), "pcm_f32le,2\n");
    EXPECT_NEAR(duration_of(wav), 3.0, 0.05);

    EXPECT_EQ(mux({.output_path = file("none.mp4")}).error().message(),
              "At least one of audio or video must be enabled");
    auto negative = file("negative.mp4");
    EXPECT_EQ(mux({.output_path = negative, .video = MuxerInput{file("cam.mp4"), -0.5}})
                  .error()
                  .message(),
              "Start offset must be non-negative");
    EXPECT_FALSE(std::filesystem::exists(negative));
    EXPECT_EQ(mux({.output_path = file("late.mp4"), .video = MuxerInput{file("cam.mp4"), 10.0}})
                  .error()
                  .message(),
              "Encoder has not been initialized correctly, this usually means some outputs did not "
              "receive any sample.");
    EXPECT_EQ(quoted_path("a \"b\"\\c"), "\"a \\\"b\\\"\\\\c\"");
}

}  // namespace
}  // namespace velmora::muxer
