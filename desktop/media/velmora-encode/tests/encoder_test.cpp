#include <gtest/gtest.h>

#include <fstream>

#include "velmora/encode/encoder.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::encode {
namespace {

namespace st = sample::test;
using sample::Time;

std::unique_ptr<Encoder> make(EncoderOptions options) {
    auto enc = create_encoder(std::move(options));
    if (!enc.ok()) ADD_FAILURE() << enc.error().full_text();
    return enc.ok() ? std::move(enc).value() : nullptr;
}

bool file_contains(const std::filesystem::path& p, std::string_view needle) {
    std::ifstream in(p, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return bytes.find(needle) != std::string::npos;
}

TEST(Encoder, FragmentedVideoRecordingReadsAsH264WithFragments) {
    st::TempDir dir;
    auto out = dir / "screen.mp4";
    auto enc = make({.output_path = out, .video_enabled = true, .fragmented = true});
    ASSERT_TRUE(enc);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(enc->send_video_sample(st::solid_bgra_frame(64, 36, {i + 5, 30}, i * 20)).ok());
    }
    ASSERT_TRUE(enc->finish().ok());
    EXPECT_EQ(st::probe_streams(out, "codec_name,pix_fmt,width,height"), "h264,64,36,yuv420p\n");
    EXPECT_TRUE(file_contains(out, "moof"));
    // The first sample sets the start: the stream starts at 0.
    EXPECT_EQ(st::command_output("ffprobe -v error -select_streams v -show_entries "
                                 "packet=pts_time -of csv=p=0 '" +
                                 out.string() + "' | head -1"),
              "0.000000\n");
}

TEST(Encoder, OddNv12FramesGoToAnEvenEncoderAndPlainMp4HasNoFragments) {
    st::TempDir dir;
    auto out = dir / "camera.mp4";
    auto enc = make({.output_path = out, .video_enabled = true});
    ASSERT_TRUE(enc);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(enc->send_video_sample(st::grey_nv12_frame(63, 35, {i, 30})).ok());
    ASSERT_TRUE(enc->finish().ok());
    EXPECT_EQ(st::probe_streams(out, "codec_name,width,height"), "h264,64,36\n");
    EXPECT_FALSE(file_contains(out, "moof"));
}

TEST(Encoder, AudioOnlyWavAndAudioBeforeVideo) {
    st::TempDir dir;
    auto wav = dir / "mic.wav";
    auto enc = make({.output_path = wav, .audio_codec = AudioCodec::Wav});
    ASSERT_TRUE(enc);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(enc->send_audio_sample(
                           st::sine_chunk(48000, sample::stereo_layout(), 480 * i, 480, 0.5f))
                        .ok());
    }
    ASSERT_TRUE(enc->finish().ok());
    EXPECT_EQ(st::probe_streams(wav, "index,codec_name,channels"), "0,pcm_f32le,2\n");

    // Audio queued first: video still becomes stream 0 once it arrives.
    auto mp4 = dir / "both.mp4";
    auto both = make({.output_path = mp4, .video_enabled = true, .audio_codec = AudioCodec::Aac});
    ASSERT_TRUE(both);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(both->send_audio_sample(
                            st::sine_chunk(48000, sample::mono_layout(), 1024 * i, 1024, 0.5f))
                        .ok());
    }
    EXPECT_EQ(std::filesystem::file_size(mp4), 0u);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(both->send_video_sample(st::solid_bgra_frame(32, 32, {i, 30}, 90)).ok());
    ASSERT_TRUE(both->finish().ok());
    EXPECT_EQ(st::probe_streams(mp4, "index,codec_name,channels"), "0,h264\n1,aac,1\n");
}

TEST(Encoder, RefusalsNameWhatIsWrong) {
    st::TempDir dir;
    auto none = create_encoder({.output_path = dir / "x.mp4"});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "At least one of audio or video must be enabled");

    auto video_only = make({.output_path = dir / "v.mp4", .video_enabled = true});
    EXPECT_EQ(
        video_only->send_audio_sample(st::sine_chunk(48000, sample::mono_layout(), 0, 10, 0.1f))
            .error()
            .message(),
        "Sent audio sample, but audio is not enabled");
    auto audio_only = make({.output_path = dir / "a.wav", .audio_codec = AudioCodec::Wav});
    EXPECT_EQ(
        audio_only->send_video_sample(st::solid_bgra_frame(2, 2, {0, 30}, 0)).error().message(),
        "Sent video sample, but video is not enabled");
    EXPECT_EQ(
        audio_only->send_audio_sample(st::sine_chunk(48000, sample::custom_layout(6), 0, 10, 0.1f))
            .error()
            .message(),
        "Custom layout is not supported for encoder: 6");

    // Both streams enabled, only video sent: nothing was ever initialised.
    auto waiting =
        make({.output_path = dir / "w.mp4", .video_enabled = true, .audio_codec = AudioCodec::Aac});
    ASSERT_TRUE(waiting->send_video_sample(st::solid_bgra_frame(8, 8, {0, 30}, 0)).ok());
    EXPECT_EQ(waiting->finish().error().message(),
              "Encoder has not been initialized correctly, this usually means some outputs did "
              "not receive any sample.");

    // At most 256 samples wait for the other stream.
    auto flooded =
        make({.output_path = dir / "f.mp4", .video_enabled = true, .audio_codec = AudioCodec::Aac});
    auto frame = st::solid_bgra_frame(8, 8, {0, 30}, 0);
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(flooded->send_video_sample(frame).ok());
    EXPECT_EQ(flooded->send_video_sample(frame).error().message(),
              "Encoder queue limit reached: no audio sample after 256 video samples");
    EXPECT_EQ(std::filesystem::file_size(dir / "f.mp4"), 0u);
}

TEST(Encoder, LaterSamplesThatDoNotFitAreRefusedAndTheEncoderGoesOn) {
    st::TempDir dir;
    auto out = dir / "v.mp4";
    auto enc = make({.output_path = out, .video_enabled = true});
    ASSERT_TRUE(enc->send_video_sample(st::solid_bgra_frame(16, 16, {0, 30}, 10)).ok());
    EXPECT_EQ(enc->send_video_sample(st::solid_bgra_frame(16, 16, {1, 60}, 10)).error().message(),
              "Sample timescale 60 differs from the stream's 30");
    auto resized = enc->send_video_sample(st::solid_bgra_frame(32, 16, {2, 30}, 10));
    ASSERT_FALSE(resized.ok());
    EXPECT_EQ(resized.error().message(), "Could not convert pixel format for encoding");
    ASSERT_TRUE(enc->send_video_sample(st::solid_bgra_frame(16, 16, {3, 30}, 10)).ok());
    ASSERT_TRUE(enc->finish().ok());
    EXPECT_EQ(st::probe_streams(out, "codec_name,nb_frames"), "h264,2\n");

    auto wav = make({.output_path = dir / "a.wav", .audio_codec = AudioCodec::Wav});
    ASSERT_TRUE(
        wav->send_audio_sample(st::sine_chunk(48000, sample::mono_layout(), 0, 10, 0.1f)).ok());
    EXPECT_EQ(wav->send_audio_sample(st::sine_chunk(44100, sample::mono_layout(), 10, 10, 0.1f))
                  .error()
                  .message(),
              "Sample timescale 44100 differs from the stream's 48000");
}

}  // namespace
}  // namespace velmora::encode
