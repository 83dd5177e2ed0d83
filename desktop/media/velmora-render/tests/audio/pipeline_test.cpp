// The clip sources' chunk cache on a scripted graph, the pipeline's blocks, fades and errors,
// and a real file through the decoder and filters.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "velmora/log/capture.hpp"
#include "velmora/render/audio/pipeline.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::render {
namespace {

using audio_filter::AudioReadResult;

// A graph whose sample at position p is `value(p)`, delivered in chunks of `chunk` frames from
// where it was sought, until `length`. Scripted faults: an earlier start after `reads_before_back`
// reads, a failing seek.
struct GraphScript {
    std::int64_t chunk = 1000;
    std::int64_t length = 1'000'000;
    bool constant = false;  // 1.0 everywhere instead of the ramp
    int back_after = -1;    // after this many reads, the next chunk starts 5 frames back
    bool fail_seek = false;
    std::vector<std::int64_t> seeks;
    std::vector<AudioSettings> settings;
    int reads = 0;
};

class ScriptedGraph final : public ClipGraph {
public:
    explicit ScriptedGraph(std::shared_ptr<GraphScript> script) : s_(std::move(script)) {}
    Status seek_graph(std::int64_t position, const AudioSettings& settings) override {
        if (s_->fail_seek) return Err("no seeking today");
        s_->seeks.push_back(position);
        s_->settings.push_back(settings);
        at_ = position;
        gain_ = std::pow(10.0f, settings.volume / 10.0f);
        return {};
    }
    AudioReadResult read(std::uint64_t, std::span<float> buffer) override {
        if (s_->back_after >= 0 && s_->reads++ == s_->back_after) at_ -= 5 + s_->chunk;
        if (at_ >= s_->length) return AudioReadResult::end();
        const std::int64_t n = std::min<std::int64_t>(s_->chunk, s_->length - at_);
        for (std::int64_t i = 0; i < n; ++i)
            buffer[i] = gain_ * (s_->constant ? 1.0f : static_cast<float>(at_ + i));
        const auto start = at_;
        at_ += n;
        return AudioReadResult::data(start, static_cast<std::uint64_t>(n));
    }
    std::uint64_t channels() const override { return 1; }

private:
    std::shared_ptr<GraphScript> s_;
    std::int64_t at_ = 0;
    float gain_ = 1.0f;
};

AudioSettings settings(float volume = 0.0f) {
    return AudioSettings{volume, RenderNoiseCancellingMode::Auto, 0.0f};
}

std::vector<float> values_of(const AudioFrame& frame) {
    auto v = frame.buffer.values();
    return {v.begin(), v.end()};
}

TEST(ClipAudioSource, SeeksOnceThenReadsOnFromTheCache) {
    auto script = std::make_shared<GraphScript>();
    ClipAudioSource clip(std::make_unique<ScriptedGraph>(script), 48000, 0);
    // Before sample 2000 the seek lands on 0; later ranges follow on without seeking.
    for (std::int64_t a = 1500; a < 1500 + 20 * 1024; a += 1024) {
        auto frame = clip.find_samples_in_range(a, 48000, a + 1024, 48000, settings());
        ASSERT_TRUE(frame.ok()) << frame.error().chain_text();
        auto v = values_of(*frame);
        ASSERT_EQ(v.size(), 1024u);
        EXPECT_EQ(v.front(), static_cast<float>(a));
        EXPECT_EQ(v.back(), static_cast<float>(a + 1023));
    }
    EXPECT_EQ(script->seeks, (std::vector<std::int64_t>{0}));
    EXPECT_LE(clip.chunks().size(), kMaxCachedChunks);

    // A range that starts exactly at a cached chunk's end still uses the cache.
    const std::int64_t chunk_end = clip.chunks().back()->end();
    auto at_end = clip.find_samples_in_range(chunk_end, 48000, chunk_end + 10, 48000, settings());
    EXPECT_EQ(values_of(*at_end)[0], static_cast<float>(chunk_end));
    EXPECT_EQ(script->seeks.size(), 1u);

    // Far away: a new seek 2000 samples before the range.
    auto far = clip.find_samples_in_range(500'000, 48000, 500'100, 48000, settings());
    EXPECT_EQ(values_of(*far)[0], 500'000.0f);
    EXPECT_EQ(script->seeks.back(), 498'000);
}

TEST(ClipAudioSource, AVolumeChangeDropsTheCacheAndSeeks) {
    auto script = std::make_shared<GraphScript>();
    script->constant = true;
    ClipAudioSource clip(std::make_unique<ScriptedGraph>(script), 48000, 0);
    ASSERT_TRUE(clip.find_samples_in_range(10'000, 48000, 11'024, 48000, settings()).ok());
    ASSERT_TRUE(clip.find_samples_in_range(10'000, 48000, 11'024, 48000, settings()).ok());
    EXPECT_EQ(script->seeks.size(), 1u);  // nothing changed: the cache answers
    auto quieter = clip.find_samples_in_range(10'000, 48000, 11'024, 48000, settings(-10.0f));
    ASSERT_TRUE(quieter.ok());
    EXPECT_EQ(script->seeks.size(), 2u);
    EXPECT_EQ(script->settings.back().volume, -10.0f);
    EXPECT_NEAR(values_of(*quieter)[0], 0.1f, 1e-6);
    for (const auto& chunk : clip.chunks()) EXPECT_EQ(chunk->settings.volume, -10.0f);
}

TEST(ClipAudioSource, StreamEndAndFailures) {
    auto script = std::make_shared<GraphScript>();
    script->length = 5000;
    ClipAudioSource clip(std::make_unique<ScriptedGraph>(script), 48000, 0);
    // The stream ends inside the range: zeros after its last sample.
    auto tail = clip.find_samples_in_range(4500, 48000, 5500, 48000, settings());
    ASSERT_TRUE(tail.ok());
    auto v = values_of(*tail);
    EXPECT_EQ(v[499], 4999.0f);
    EXPECT_EQ(v[500], 0.0f);
    EXPECT_TRUE(clip.ended());
    // Wholly after the end: a seek meets the end at once.
    auto after = clip.find_samples_in_range(9000, 48000, 10'000, 48000, settings());
    ASSERT_TRUE(after.ok());
    for (float x : values_of(*after)) ASSERT_EQ(x, 0.0f);
    EXPECT_EQ(script->seeks.back(), 7000);

    auto backwards = std::make_shared<GraphScript>();
    backwards->back_after = 2;
    ClipAudioSource out_of_order(std::make_unique<ScriptedGraph>(backwards), 48000, 0);
    auto failed = out_of_order.find_samples_in_range(0, 48000, 3000, 48000, settings());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(),
              "Frame out of order. Last frame time: 1000, new frame time: 995");

    auto stuck = std::make_shared<GraphScript>();
    stuck->fail_seek = true;
    ClipAudioSource no_seek(std::make_unique<ScriptedGraph>(stuck), 48000, 0);
    auto refused = no_seek.find_samples_in_range(0, 48000, 10, 48000, settings());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().chain_text(),
              "Failed to seek to the start time of the audio range when finding samples in "
              "range: no seeking today");
}

// ---- the pipeline and the renderer

model::Shared<RenderAudioSegment> segment(std::optional<std::string> path, double start, double end,
                                          double media_start = 0.0, float volume = 0.0f) {
    return model::Shared<RenderAudioSegment>(
        RenderAudioSegment{std::move(path), media_start, start, end, settings(volume)});
}

RenderTimeline timeline_of(std::vector<std::vector<model::Shared<RenderAudioSegment>>> tracks) {
    RenderTimeline timeline;
    int i = 0;
    for (auto& segments : tracks)
        timeline.audio.push_back(model::Shared<RenderAudioTrack>(
            RenderAudioTrack{"Audio:" + std::to_string(i++), std::move(segments)}));
    return timeline;
}

AudioRendererOptions mono48() {
    AudioRendererOptions options;
    options.sample_rate = 48000;
    return options;
}

AudioRenderer scripted_renderer(std::shared_ptr<GraphScript> script, int* graphs = nullptr) {
    auto renderer = new_audio_renderer(mono48());
    EXPECT_TRUE(renderer.ok());
    (*renderer)->pipeline->make_graph = [script, graphs](
                                            const std::filesystem::path& path, std::uint32_t,
                                            std::uint8_t) -> Result<std::unique_ptr<ClipGraph>> {
        if (path == "missing.wav") return Err("cannot open missing.wav");
        if (graphs) ++*graphs;
        return std::unique_ptr<ClipGraph>(std::make_unique<ScriptedGraph>(script));
    };
    return std::move(**renderer);
}

std::vector<float> render_all(AudioRenderer& renderer, const RenderTimeline& timeline,
                              double duration,
                              std::vector<std::pair<std::int64_t, std::uint64_t>>* blocks) {
    std::vector<float> out;
    for (;;) {
        auto block = render_audio_until(renderer, timeline, duration);
        EXPECT_TRUE(block.ok()) << block.error().chain_text();
        if (!block.ok() || !*block) break;
        const auto& sample = **block;
        EXPECT_EQ(sample->sample_rate(), 48000u);
        EXPECT_EQ(sample->time().timescale, 48000);
        if (blocks) blocks->emplace_back(sample->time().value, sample->samples());
        auto data = sample->data();
        out.insert(out.end(), data->values().begin(), data->values().end());
    }
    return out;
}

TEST(AudioRenderer, BlocksUpToTheRoundedEnd) {
    auto renderer = scripted_renderer(std::make_shared<GraphScript>());
    std::vector<std::pair<std::int64_t, std::uint64_t>> blocks;
    auto samples = render_all(renderer, timeline_of({}), 0.5, &blocks);
    ASSERT_EQ(blocks.size(), 24u);
    EXPECT_EQ(blocks.front(), (std::pair<std::int64_t, std::uint64_t>{0, 1024}));
    EXPECT_EQ(blocks.back(), (std::pair<std::int64_t, std::uint64_t>{23552, 448}));
    EXPECT_EQ(samples.size(), 24'000u);
    for (float x : samples) ASSERT_EQ(x, 0.0f);  // no tracks: zeros
    EXPECT_FALSE(*render_audio_until(renderer, timeline_of({}), 0.5));

    // 0.0100104 s × 48 kHz = 480.4992 → 480; 0.01001042 s → 480.50016 → 481.
    for (auto [duration, end] : {std::pair{0.0100104, 480}, std::pair{0.01001042, 481}}) {
        auto r = scripted_renderer(std::make_shared<GraphScript>());
        EXPECT_EQ(render_all(r, timeline_of({}), duration, nullptr).size(), std::size_t(end));
    }

    // A seek moves the next block's start.
    seek_audio_renderer(renderer, 0.25);
    auto next = render_audio_until(renderer, timeline_of({}), 0.5);
    EXPECT_EQ((**next)->time().value, 12'000);
}

TEST(AudioRenderer, BlocksLiveInThePoolWhenOneIsGiven) {
    auto script = std::make_shared<GraphScript>();
    script->constant = true;
    auto options = mono48();
    options.pool = sample::test::test_producer_pool();
    auto made = new_audio_renderer(options);
    ASSERT_TRUE(made.ok()) << made.error().chain_text();
    AudioRenderer renderer = std::move(**made);
    renderer.pipeline->make_graph = [script](const std::filesystem::path&, std::uint32_t,
                                             std::uint8_t) -> Result<std::unique_ptr<ClipGraph>> {
        return std::unique_ptr<ClipGraph>(std::make_unique<ScriptedGraph>(script));
    };
    auto owned = scripted_renderer(script);
    const auto timeline = timeline_of({{segment("a.wav", 0.0, 0.1)}});
    // The same values as an owned block, each block a pool buffer.
    for (int i = 0; i < 3; ++i) {
        auto pooled = render_audio_until(renderer, timeline, 0.2);
        auto plain = render_audio_until(owned, timeline, 0.2);
        ASSERT_TRUE(pooled.ok() && *pooled && plain.ok() && *plain);
        const auto* frame = dynamic_cast<const TimedAudioFrame*>(pooled->value().get());
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(frame->frame().buffer.is_pool());
        const auto pooled_data = (**pooled)->data();
        const auto plain_data = (**plain)->data();
        const auto a = pooled_data->values();
        const auto b = plain_data->values();
        ASSERT_EQ(a.size(), b.size());
        EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin())) << i;
    }
    // Past the segment a reused buffer is silent: nothing of an earlier block is left.
    seek_audio_renderer(renderer, 0.15);
    for (int i = 0; i < 2; ++i) {
        auto silent = render_audio_until(renderer, timeline, 0.2);
        ASSERT_TRUE(silent.ok() && *silent);
        const auto data = (**silent)->data();
        for (float x : data->values()) ASSERT_EQ(x, 0.0f);
    }
}

TEST(AudioRenderer, SegmentsAreFadedAndSummed) {
    auto script = std::make_shared<GraphScript>();
    script->constant = true;
    int graphs = 0;
    auto renderer = scripted_renderer(script, &graphs);
    // Track 0: two segments of one file meeting at 1.0 s. Track 1: a pathless segment over the
    // join (silence, fades change nothing) and a segment starting mid-block at 0.5 s.
    auto timeline = timeline_of({{segment("a.wav", 0.0, 1.0), segment("a.wav", 1.0, 2.0, 5.0)},
                                 {segment("b.wav", 0.5, 0.6), segment(std::nullopt, 0.9, 1.1)}});
    auto s = render_all(renderer, timeline, 2.0, nullptr);
    ASSERT_EQ(s.size(), 96'000u);
    EXPECT_EQ(graphs, 2);  // one graph per file
    EXPECT_FLOAT_EQ(s[0], 0.0f);
    EXPECT_NEAR(s[480], 0.5f, 1e-3);
    EXPECT_FLOAT_EQ(s[960], 1.0f);
    EXPECT_FLOAT_EQ(s[20'000], 1.0f);
    // b.wav joins at sample 24,000, rising from 0 over 960 samples, on top of track 0.
    EXPECT_FLOAT_EQ(s[23'999], 1.0f);
    EXPECT_FLOAT_EQ(s[24'000], 1.0f);
    EXPECT_NEAR(s[24'480], 1.5f, 1e-3);
    EXPECT_FLOAT_EQ(s[26'000], 2.0f);
    // The join at 1.0 s: the last 960 samples fall toward 0, the next ones rise from 0.
    EXPECT_NEAR(s[47'040], 1.0f, 1e-3);
    EXPECT_NEAR(s[47'520], 0.5f, 1e-3);
    EXPECT_NEAR(s[47'999], 1.0f / 960, 1e-3);
    EXPECT_FLOAT_EQ(s[48'000], 0.0f);
    EXPECT_NEAR(s[48'480], 0.5f, 1e-3);
    EXPECT_FLOAT_EQ(s[48'960], 1.0f);
    for (std::size_t i = 47'040; i < 48'000; ++i) ASSERT_LE(s[i + 1], s[i] + 1e-6f) << i;
    for (std::size_t i = 48'000; i < 48'960; ++i) ASSERT_GE(s[i + 1], s[i] - 1e-6f) << i;
}

TEST(AudioRenderer, Failures) {
    EXPECT_EQ(new_audio_renderer(AudioRendererOptions{std::nullopt, std::nullopt, std::nullopt,
                                                      48000, true, false})
                  .error()
                  .message(),
              "AudioRenderer only supports mono audio at the moment");

    auto renderer = scripted_renderer(std::make_shared<GraphScript>());
    auto timeline = timeline_of({{segment("missing.wav", 0.0, 1.0)}});
    auto failed = render_audio_until(renderer, timeline, 1.0);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().chain_text(), "Failed to render audio frame: cannot open missing.wav");
    EXPECT_EQ(renderer.position, 0u);
    EXPECT_EQ(renderer.pipeline->sources.size(), 0u);

    auto script = std::make_shared<GraphScript>();
    script->fail_seek = true;
    auto stuck = scripted_renderer(script);
    auto refused = render_audio_until(stuck, timeline_of({{segment("a.wav", 0.0, 1.0)}}), 1.0);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().chain_text(),
              "Failed to render audio frame: Failed to get audio frame in range: Failed to seek to "
              "the start time of the audio range when finding samples in range: no seeking today");
}

TEST(AudioRenderer, IdleSourcesAreDropped) {
    auto renderer = scripted_renderer(std::make_shared<GraphScript>());
    runtime::TestClock clock;
    renderer.pipeline->clock = &clock;
    auto a = timeline_of({{segment("a.wav", 0.0, 10.0)}});
    auto b = timeline_of({{segment("b.wav", 0.0, 10.0)}});
    ASSERT_TRUE(render_audio_until(renderer, a, 10.0).ok());
    clock.advance(std::chrono::seconds(30));
    ASSERT_TRUE(render_audio_until(renderer, b, 10.0).ok());
    EXPECT_EQ(renderer.pipeline->sources.size(), 2u);  // 30 s is not more than 30 s
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(render_audio_until(renderer, b, 10.0).ok());
    EXPECT_EQ(renderer.pipeline->sources.size(), 1u);
}

// An 8 kHz 8-bit file decodes into chunks far larger than a cached chunk: they are handed out
// in parts, and every block of the clip sounds.
TEST(AudioGraph, ALowRateFileThroughTheFilters) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "velmora-audio-graph";
    std::filesystem::create_directories(dir);
    const auto wav = dir / "low.wav";
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i \"sine=f=440:r=8000:d=2\" -af volume=3 "
        "-c:a pcm_u8 -ar 8000 '" +
        wav.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    auto made = new_audio_renderer(mono48());
    ASSERT_TRUE(made.ok());
    auto* renderer = made->get();
    auto loud = timeline_of({{segment(wav.string(), 0.0, 1.5, 0.2)}});
    double peak_total = 1e9;
    for (int block = 0; block < 60; ++block) {
        auto out = render_audio_until(*renderer, loud, 1.5);
        ASSERT_TRUE(out.ok()) << out.error().chain_text();
        if (block > 0) peak_total = std::min<double>(peak_total, (**out)->peak());
    }
    EXPECT_GT(peak_total, 0.2);

    // -10 dB on the same clip: a tenth of the level, read anew.
    auto quiet = timeline_of({{segment(wav.string(), 0.0, 1.5, 0.2, -10.0f)}});
    seek_audio_renderer(*renderer, 0.5);
    auto a = render_audio_until(*renderer, loud, 1.5);
    seek_audio_renderer(*renderer, 0.5);
    auto b = render_audio_until(*renderer, quiet, 1.5);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NEAR((**b)->peak() / (**a)->peak(), 0.1, 0.005);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora::render
