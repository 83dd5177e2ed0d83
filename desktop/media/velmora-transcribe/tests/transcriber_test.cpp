#include <gtest/gtest.h>

#include <filesystem>

#include "velmora/transcribe/transcriber.hpp"
#include "velmora/whisper/whisper.hpp"

namespace velmora::transcribe {
namespace {

struct ScriptedToken {
    std::string text;
    std::int64_t t0, t1;
};

// An engine result given in advance; records what it was run on.
class ScriptedEngine : public SpeechEngine {
public:
    explicit ScriptedEngine(std::vector<std::vector<ScriptedToken>> segments)
        : segments_(std::move(segments)) {}
    Status run(std::span<const float> samples, ProgressCallback progress,
               AbortCallback abort) override {
        ran_on.assign(samples.begin(), samples.end());
        if (samples.empty()) return Err("Input sample buffer was empty.");
        if (progress) (*progress)(0.5f);
        if (abort && (*abort)())
            return Err("Generic whisper error. Varies depending on the function. Error code: -6");
        return ok();
    }
    int segment_count() const override { return static_cast<int>(segments_.size()); }
    int token_count(int s) const override { return static_cast<int>(seg(s).size()); }
    std::string token_bytes(int s, int t) const override {
        return seg(s)[static_cast<std::size_t>(t)].text;
    }
    whisper::WhisperDecodeState::TokenTimes token_times(int s, int t) const override {
        const auto& token = seg(s)[static_cast<std::size_t>(t)];
        return {token.t0, token.t1};
    }
    std::vector<float> ran_on;

private:
    const std::vector<ScriptedToken>& seg(int s) const {
        return segments_[static_cast<std::size_t>(s)];
    }
    std::vector<std::vector<ScriptedToken>> segments_;
};

struct Word {
    std::string text;
    double start, end;
    bool operator==(const Word&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Word& w) {
    return os << "{" << w.text << " " << w.start << " " << w.end << "}";
}

std::vector<std::vector<Word>> words_of(const std::vector<store::TranscriptionSegment>& segments) {
    std::vector<std::vector<Word>> out;
    for (const auto& s : segments) {
        auto& words = out.emplace_back();
        for (const auto& t : s.tokens) words.push_back({t.text, t.start, t.end});
    }
    return out;
}

TEST(GrowSegments, WidensSortsAndMerges) {
    struct Case {
        const char* name;
        std::vector<VadSegment> in, out;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"clamped at zero", {{300, 600}}, {{0, 1100}}},
        {"gap of exactly 100 ms merges", {{10000, 12000}, {13000, 15000}}, {{9500, 15500}}},
        {"gap above 100 ms stays",
         {{10000, 12000}, {13300, 15000}},
         {{9500, 12500}, {12800, 15500}}},
        {"unsorted input", {{20000, 21000}, {1000, 2000}}, {{500, 2500}, {19500, 21500}}},
        {"contained", {{1000, 9000}, {2000, 3000}}, {{500, 9500}}},
    };
    for (const auto& c : cases) EXPECT_EQ(grow_segments(c.in, 500), c.out) << c.name;
}

TEST(TranscribeSpeech, MapsTokensBackAndJoinsWords) {
    struct Case {
        const char* name;
        std::size_t samples;
        std::vector<VadSegment> speech;
        std::vector<std::vector<ScriptedToken>> tokens;
        std::vector<std::vector<Word>> expected;
    };
    const std::vector<Case> cases = {
        {"speech from the first sample, a second segment later",
         48000,
         {{0, 3000}, {20000, 24000}},
         // speech-only line: [0, 0.35) from 0, [0.35, 0.85) from 1.95
         {{{" a", 0, 10}, {" b", 40, 50}}},
         {{{"a", 0.0, 0.1}, {"b", 2.0, 2.1}}}},
        {"end clamped to the input",
         16000,
         {{9000, 10000}},
         // 8500..10500 widened, copied up to the last sample: 0.15 s of speech
         {{{" end", 0, 15}}},
         {{{"end", 0.85, 1.0}}}},
        {"pieces join; one more than 0.5 s after the word's end is dropped",
         160000,
         {{10000, 60000}},
         {{{" wor", 0, 10}, {"ds", 10, 20}, {"late", 80, 90}}},
         {{{"words", 0.95, 1.15}}}},
        {"a piece exactly 0.5 s after the word's end is joined",
         160000,
         {{10000, 60000}},
         {{{" a", 0, 10}, {"b", 60, 70}}},
         {{{"ab", 0.95, 1.65}}}},
        {"a space-only token is an empty word; timestamp tokens never count",
         160000,
         {{10000, 60000}},
         {{{"[_BEG_]", 0, 0}, {" ", 10, 20}, {"[_TT_500]", 900, 900}, {" x", 20, 30}},
          {{"[_TT_1]", 0, 0}}},
         {{{"", 1.05, 1.15}, {"x", 1.15, 1.25}}, {}}},
        {"a token at the very end of the speech maps with the last segment's offset",
         160000,
         {{10000, 20000}},
         {{{" a", 0, 10}, {" z", 110, 110}}},
         {{{"a", 0.95, 1.05}, {"z", 2.05, 2.05}}}},
        {"a character split over two tokens",
         160000,
         {{10000, 20000}},
         {{{" caf\xC3", 0, 10}, {"\xA9", 10, 20}, {" \xFF", 20, 30}}},
         {{{"caf\xC3\xA9", 0.95, 1.15}, {"\xEF\xBF\xBD", 1.15, 1.25}}}},
    };
    for (const auto& c : cases) {
        ScriptedEngine engine(c.tokens);
        const std::vector<float> samples(c.samples, 0.0f);
        auto result = transcribe_speech(samples, c.speech, engine, nullptr, nullptr);
        ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().chain_text();
        EXPECT_EQ(words_of(*result), c.expected) << c.name;
    }
}

TEST(TranscribeSpeech, CutsOutTheSilence) {
    std::vector<float> samples(48000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
    ScriptedEngine engine({});
    // Widened to 0.95-1.25 s and 2.0-2.6 s.
    auto result =
        transcribe_speech(samples, {{10000, 12000}, {20500, 25500}}, engine, nullptr, nullptr);
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(engine.ran_on.size(), 4800u + 9600u);
    EXPECT_EQ(engine.ran_on.front(), 15200.0f);
    EXPECT_EQ(engine.ran_on[4799], 19999.0f);
    EXPECT_EQ(engine.ran_on[4800], 32000.0f);
    EXPECT_EQ(engine.ran_on.back(), 41599.0f);
}

TEST(TranscribeSpeech, Failures) {
    const std::vector<float> samples(160000, 0.0f);
    ScriptedEngine before({{{" early", 0, 10}}});
    // A negative start lies before every segment.
    ScriptedEngine outside({{{" x", -50, 10}}});
    auto missed = transcribe_speech(samples, {{10000, 20000}}, outside, nullptr, nullptr);
    ASSERT_FALSE(missed.ok());
    EXPECT_EQ(missed.error().message(), "retimed_time is not in any retimed_vad segment");

    auto none = transcribe_speech(samples, {}, before, nullptr, nullptr);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "Input sample buffer was empty.");

    auto abort = std::make_shared<const std::function<bool()>>([] { return true; });
    std::vector<float> progress;
    auto on_progress =
        std::make_shared<const std::function<void(float)>>([&](float p) { progress.push_back(p); });
    auto aborted = transcribe_speech(samples, {{10000, 20000}}, before, on_progress, abort);
    ASSERT_FALSE(aborted.ok());
    EXPECT_EQ(progress, std::vector<float>{0.5f});
}

// A source that hands out `total` samples and counts its reads.
class CountingSource : public SampleSource {
public:
    explicit CountingSource(std::size_t total) : left_(total) {}
    Result<std::size_t> read(std::span<float> buffer) override {
        ++reads;
        const std::size_t n = std::min(buffer.size(), left_);
        std::fill_n(buffer.begin(), n, 0.0f);
        left_ -= n;
        return n;
    }
    int reads = 0;

private:
    std::size_t left_;
};

class Sources : public ::testing::Test {
protected:
    static Transcriber transcriber(std::vector<std::vector<ScriptedToken>> tokens = {}) {
        const auto model = (std::filesystem::path(VELMORA_BIN_DIR) / "resources/silero_vad.onnx");
        auto vad = vad::create_silero_vad(model.string());
        EXPECT_TRUE(vad.ok()) << vad.error().chain_text();
        return Transcriber(std::move(*vad), std::make_unique<ScriptedEngine>(std::move(tokens)));
    }
};

TEST_F(Sources, ReadsInBlocksUntilAShortRead) {
    struct Case {
        std::size_t total;
        int reads;
    };
    for (const auto& c : std::vector<Case>{{960000, 3}, {480001, 2}, {0, 1}}) {
        auto t = transcriber();
        CountingSource source(c.total);
        auto result = transcribe_source(t, source, nullptr, nullptr);
        EXPECT_EQ(source.reads, c.reads) << c.total;
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message(), "Input sample buffer was empty.");
    }
}

TEST_F(Sources, AbortBeforeDetection) {
    auto t = transcriber();
    CountingSource source(16000);
    auto abort = std::make_shared<const std::function<bool()>>([] { return true; });
    auto result = transcribe_source(t, source, nullptr, abort);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "Transcription aborted");
    EXPECT_EQ(source.reads, 1);
}

TEST(Hooks, AdaptersForwardFractionsAndDefaultToGoingOn) {
    std::vector<float> seen;
    auto progress =
        std::make_shared<const std::function<void(float)>>([&](float p) { seen.push_back(p); });
    auto abort = std::make_shared<const std::function<bool()>>([] { return true; });
    install_speech_engine_hooks(progress, abort);
    progress.reset();  // the hooks hold references of their own
    abort.reset();
    whisper::progress_trampoline(nullptr, nullptr, 45, nullptr);
    whisper::progress_trampoline(nullptr, nullptr, 100, nullptr);
    EXPECT_EQ(seen, (std::vector<float>{0.45f, 1.0f}));
    EXPECT_TRUE(whisper::abort_trampoline(nullptr));

    install_speech_engine_hooks(nullptr, nullptr);
    whisper::progress_trampoline(nullptr, nullptr, 50, nullptr);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_FALSE(whisper::abort_trampoline(nullptr));
}

}  // namespace
}  // namespace velmora::transcribe
