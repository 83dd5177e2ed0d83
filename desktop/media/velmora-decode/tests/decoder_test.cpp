#include <gtest/gtest.h>

#include "velmora/decode/decoder.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::decode {
namespace {

namespace st = sample::test;
using sample::VideoSampleFormat;

double seconds(const sample::Time& t) {
    return double(t.value) / t.timescale;
}

// Media made once for the whole suite with the ffmpeg command-line tool.
class Media : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new st::TempDir();
        const std::string d = dir_->path().string();
        const std::string ff = "ffmpeg -v error -y ";
        // 4 s of 160x90 video at 10 fps, key frames 2 s apart, with a 44.1 kHz mono tone.
        const std::string av =
            "-f lavfi -i testsrc=size=160x90:rate=10:duration=4 "
            "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 "
            "-c:v mpeg4 -g 20 -c:a aac -shortest ";
        ASSERT_EQ(std::system((ff + av + "'" + d + "/clip.mkv'").c_str()), 0);
        ASSERT_EQ(std::system((ff + av + "'" + d + "/clip.mp4'").c_str()), 0);
        ASSERT_EQ(
            std::system((ff + "-f lavfi -i sine=sample_rate=48000:duration=1 -c:a pcm_s16le '" + d +
                         "/tone.wav'")
                            .c_str()),
            0);
        ASSERT_EQ(
            std::system((ff + "-f lavfi -i testsrc=size=1920x1080:rate=1 -frames:v 1 -c:v mjpeg '" +
                         d + "/big.mkv'")
                            .c_str()),
            0);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::filesystem::path file(const char* name) { return dir_->path() / name; }

    static std::unique_ptr<Decoder> open(DecoderOptions options) {
        auto d = create_decoder(std::move(options));
        if (!d.ok()) ADD_FAILURE() << d.error().full_text();
        return d.ok() ? std::move(d).value() : nullptr;
    }
    static DecoderOptions options(const char* name, DecoderPreference p = DecoderPreference::FFmpeg,
                                  DecoderStreams s = DecoderStreams::Both) {
        auto o = default_decoder_options();
        o.path = file(name);
        o.preference = p;
        o.streams = s;
        return o;
    }
    static std::optional<DecodedSample> next(Decoder& d) {
        auto r = d.read();
        if (!r.ok()) ADD_FAILURE() << r.error().full_text();
        return r.ok() ? std::move(r).value() : std::nullopt;
    }

    static st::TempDir* dir_;
};
st::TempDir* Media::dir_ = nullptr;

TEST(DecoderRules, SizeReduction) {
    struct Case {
        std::uint32_t w, h, m;
        Size out;
    } cases[] = {
        {3840, 2160, 1920, {1920, 1080}},
        {1280, 720, 1920, {1280, 720}},
        {1080, 1920, 1920, {1080, 1920}},
        {1920, 1080, 120, {120, 67}},
        {1920, 1080, 640, {640, 360}},
        // A narrow frame keeps one pixel rather than none.
        {8192, 16, 120, {119, 1}},
        {16, 8192, 120, {1, 119}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reduced_size(c.w, c.h, c.m), c.out) << c.w << "x" << c.h << "/" << c.m;
}

TEST(DecoderRules, ChoiceFollowsPreferenceStreamsAndTheExactExtension) {
    using P = DecoderPreference;
    using S = DecoderStreams;
    struct Case {
        const char* path;
        P preference;
        S streams;
        P chosen;
    } cases[] = {
        {"clip.mp4", P::Automatic, S::Both, P::MediaFoundation},
        {"clip.mov", P::Automatic, S::Both, P::MediaFoundation},
        {"clip.mov", P::Automatic, S::Video, P::MediaFoundation},
        {"clip.MP4", P::Automatic, S::Both, P::FFmpeg},
        {"clip.Mov", P::Automatic, S::Both, P::FFmpeg},
        {"clip.mkv", P::Automatic, S::Both, P::FFmpeg},
        {"clip.webm", P::Automatic, S::Both, P::FFmpeg},
        {"dir.mp4/clip", P::Automatic, S::Both, P::FFmpeg},
        {".mp4", P::Automatic, S::Both, P::FFmpeg},
        {"clip.mp4", P::Automatic, S::Audio, P::FFmpeg},
        {"clip.wav", P::MediaFoundation, S::Audio, P::MediaFoundation},
        {"clip.mp4", P::FFmpeg, S::Both, P::FFmpeg},
    };
    for (const auto& c : cases) {
        auto o = default_decoder_options();
        o.path = c.path;
        o.preference = c.preference;
        o.streams = c.streams;
        EXPECT_EQ(chosen_decoder(o), c.chosen) << c.path;
    }
    auto d = default_decoder_options();
    EXPECT_EQ(d.video.formats, (std::vector{VideoSampleFormat::NV12, VideoSampleFormat::BGRA,
                                            VideoSampleFormat::RGBA}));
    EXPECT_FALSE(d.video.max_dimension);
    EXPECT_EQ(d.audio.channel_layout, sample::mono_layout());
    EXPECT_EQ(d.audio.sample_rate, 44100u);
    EXPECT_FALSE(d.audio.raw_timestamps);
    EXPECT_FALSE(d.producer_pool);
    EXPECT_EQ(d.preference, P::Automatic);
    EXPECT_EQ(d.streams, S::Both);
    EXPECT_EQ(plain_seconds(4.0), "4");
    EXPECT_EQ(plain_seconds(1e-7), "0.0000001");
}

TEST_F(Media, ProbeAndOpeningErrors) {
    auto both = probe_media_file(file("clip.mkv"));
    ASSERT_TRUE(both.ok());
    EXPECT_TRUE(both->has_video && both->has_audio);
    EXPECT_NEAR(both->duration, 4.0, 0.1);
    auto tone = probe_media_file(file("tone.wav"));
    ASSERT_TRUE(tone.ok());
    EXPECT_FALSE(tone->has_video);
    EXPECT_TRUE(tone->has_audio);

    for (auto p : {DecoderPreference::FFmpeg, DecoderPreference::MediaFoundation}) {
        auto o = options("clip.mkv", p);
        o.video.max_dimension = 0;
        EXPECT_EQ(create_decoder(o).error().message(), "max_dimension must be at least 1");
    }
    EXPECT_EQ(create_decoder(options("missing.mkv")).error().message(),
              "Input file does not exist");
    auto o = options("clip.mkv");
    o.video.formats = {VideoSampleFormat::BGRA};
    EXPECT_FALSE(create_decoder(o).ok());
    o.path = file("tone.wav");  // no video: the RGBA rule does not apply
    EXPECT_TRUE(create_decoder(o).ok());
    auto video_of_audio =
        open(options("tone.wav", DecoderPreference::FFmpeg, DecoderStreams::Video));
    EXPECT_FALSE(next(*video_of_audio));
}

TEST_F(Media, FFmpegDeliversBothKindsInPacketOrderWithContiguousAudio) {
    // MP4 times audio in samples, so chunks snap end to end; Matroska counts milliseconds (48
    // samples at 48 kHz), rescaled from its own time base.
    struct Case {
        const char* name;
        std::int64_t tolerance;
    } cases[] = {{"clip.mp4", 0}, {"clip.mkv", 48}};
    for (const auto& c : cases) {
        auto o = options(c.name);
        o.audio.sample_rate = 48000;
        auto d = open(o);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->kind_name(), "FFmpeg");
        EXPECT_NEAR(*d->duration(), 4.0, 0.1);
        int videos = 0, audios = 0;
        std::int64_t expected_start = 0;
        while (auto item = next(*d)) {
            if (item->is_video()) {
                ++videos;
                auto planes = item->video()->data()->view()->planes();
                EXPECT_EQ(item->video()->data()->view()->format(), VideoSampleFormat::RGBA);
                ASSERT_EQ(planes.size(), 1u);
                EXPECT_GE(planes[0].bytes_per_row, 160u * 4);
            } else {
                const auto& a = *item->audio();
                EXPECT_EQ(a.time().timescale, 48000);
                if (audios > 0)
                    EXPECT_LE(std::llabs(a.time().value - expected_start), c.tolerance) << c.name;
                expected_start = a.time().value + std::int64_t(a.samples());
                ++audios;
            }
        }
        EXPECT_EQ(videos, 40) << c.name;
        EXPECT_GT(audios, 100) << c.name;
        EXPECT_NEAR(double(expected_start) / 48000, 4.0, 0.05) << c.name;
        EXPECT_FALSE(next(*d));           // the end again
        ASSERT_TRUE(d->seek(-1.0).ok());  // warned, taken as 0
        auto first = next(*d);
        ASSERT_TRUE(first);
        EXPECT_LT(seconds(first->is_video() ? first->video()->time() : first->audio()->time()),
                  0.05);
    }
}

TEST_F(Media, FFmpegSeekLandsOnTheTargetForBothStreams) {
    for (const char* name : {"clip.mkv", "clip.mp4"}) {
        auto d = open(options(name));
        ASSERT_TRUE(d->seek(2.5).ok());
        std::optional<double> video, audio;
        while (!video || !audio) {
            auto item = next(*d);
            ASSERT_TRUE(item) << name;
            if (item->is_video() && !video) video = seconds(item->video()->time());
            if (!item->is_video() && !audio) audio = seconds(item->audio()->time());
        }
        // The first frame at or after the target (frames lie 0.1 s apart).
        EXPECT_GE(*video, 2.5) << name;
        EXPECT_LT(*video, 2.6) << name;
        EXPECT_GE(*audio, 2.5 - 1.0 / 44100) << name;
        EXPECT_LT(*audio, 2.6) << name;
    }
}

TEST_F(Media, FFmpegReducesFramesAndShapesAudio) {
    auto o = options("big.mkv", DecoderPreference::FFmpeg, DecoderStreams::Video);
    o.video.max_dimension = 120;
    auto d = open(o);
    auto frame = next(*d);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->video()->width(), 120u);
    EXPECT_EQ(frame->video()->height(), 67u);
    EXPECT_EQ(frame->video()->data()->view()->planes()[0].bytes_per_row, 480u);

    auto a = options("tone.wav", DecoderPreference::FFmpeg, DecoderStreams::Audio);
    a.audio.channel_layout = sample::custom_layout(6);
    auto six = open(a);
    auto chunk = next(*six);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->audio()->channel_layout(), sample::custom_layout(6));
    EXPECT_EQ(chunk->audio()->data()->values().size(), chunk->audio()->samples() * 6);
    EXPECT_EQ(chunk->audio()->time(), (sample::Time{0, 44100}));
}

TEST_F(Media, VideoOnlyDecoderDeliversNv12OrBgraInHundredNanosecondTicks) {
    auto nv12 = open(options("clip.mp4", DecoderPreference::Automatic));
    ASSERT_TRUE(nv12);
    EXPECT_EQ(nv12->kind_name(), "MediaFoundation");
    int count = 0;
    while (auto item = next(*nv12)) {
        ASSERT_TRUE(item->is_video());  // no audio from this decoder
        const auto& v = *item->video();
        EXPECT_EQ(v.time(), (sample::Time{count * 1'000'000, 10'000'000}));
        auto view = v.data()->view();
        EXPECT_EQ(view->format(), VideoSampleFormat::NV12);
        auto planes = view->planes();
        ASSERT_EQ(planes.size(), 2u);
        EXPECT_EQ(planes[0].data.size(), std::size_t(planes[0].bytes_per_row) * v.height());
        ++count;
    }
    EXPECT_EQ(count, 40);
    EXPECT_FALSE(next(*nv12));
    ASSERT_TRUE(nv12->seek(0).ok());
    EXPECT_EQ(next(*nv12)->video()->time().value, 0);
    // The key frame before 2.5 s comes first: earlier frames are not dropped.
    ASSERT_TRUE(nv12->seek(2.5).ok());
    EXPECT_EQ(seconds(next(*nv12)->video()->time()), 2.0);

    auto o = options("clip.mkv", DecoderPreference::MediaFoundation, DecoderStreams::Audio);
    o.video.formats = {VideoSampleFormat::RGBA};
    o.video.max_dimension = 80;
    o.producer_pool = st::test_producer_pool();
    auto bgra = open(o);
    auto item = next(*bgra);
    ASSERT_TRUE(item && item->is_video());
    EXPECT_EQ(item->video()->width(), 80u);
    EXPECT_EQ(item->video()->height(), 45u);
    auto shared = item->video()->data()->shared();
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->format, VideoSampleFormat::BGRA);
    ASSERT_EQ(shared->planes.size(), 1u);
    EXPECT_EQ(shared->planes[0].size, 80u * 4 * 45);
}

}  // namespace
}  // namespace velmora::decode
