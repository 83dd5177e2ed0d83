#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>

#include "velmora/log/capture.hpp"
#include "velmora/whisper/generated_model.hpp"
#include "velmora/whisper/whisper.hpp"
#include "velmora/whisper/whisper_sys_log.hpp"

namespace velmora::whisper {
namespace {

namespace fs = std::filesystem;
using Kind = WhisperBindingError::Kind;

std::string message_of(const WhisperBindingError& e) {
    return describe_whisper_binding_error(e);
}

template <typename T>
const WhisperBindingError& error_of(const WhisperResult<T>& r) {
    return std::get<WhisperBindingError>(r);
}

class GeneratedModel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        path_ = new std::string(
            (fs::temp_directory_path() / ("velmora-whisper-" + std::to_string(getpid()) + ".bin"))
                .string());
        ASSERT_TRUE(testing::write_generated_model(*path_, {}).ok());
    }
    static void TearDownTestSuite() {
        fs::remove(*path_);
        delete path_;
    }
    static WhisperDecodeState state() {
        auto engine = load_whisper_engine(*path_, WhisperLoadParams{});
        EXPECT_EQ(engine.index(), 0u);
        auto state = create_whisper_decode_state(std::get<0>(engine));
        EXPECT_EQ(state.index(), 0u);
        return std::move(std::get<0>(state));
    }
    static WhisperRunParams params() {
        auto p = new_whisper_run_params(WhisperSampling{1});
        p.set_token_timestamps(true);
        EXPECT_TRUE(p.set_run_language("en").ok());
        return p;
    }
    // Two seconds of a tone with a little noise.
    static std::vector<float> samples() {
        std::vector<float> s(32000);
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = 0.3f * static_cast<float>(std::sin(static_cast<double>(i) * 0.07));
        return s;
    }
    static std::string* path_;
};
std::string* GeneratedModel::path_ = nullptr;

TEST(WhisperBinding, Messages) {
    auto nul = load_whisper_engine(std::string("/tmp/ab\0cd", 10), WhisperLoadParams{});
    ASSERT_EQ(nul.index(), 1u);
    EXPECT_EQ(error_of(nul).kind, Kind::NullByteInString);
    EXPECT_EQ(message_of(error_of(nul)),
              "A null byte was detected in a user-provided string. Index: 7");

    struct Code {
        int code;
        std::string message;
    };
    for (const auto& c : std::vector<Code>{
             {7, "Failed to run the encoder."},
             {8, "Failed to run the decoder."},
             {-1, "Failed to calculate the spectrogram for some reason."},
             {-6, "Generic whisper error. Varies depending on the function. Error code: -6"}}) {
        auto e = whisper_result_code_error(c.code);
        ASSERT_TRUE(e.has_value()) << c.code;
        EXPECT_EQ(message_of(*e), c.message);
    }
    EXPECT_FALSE(whisper_result_code_error(0).has_value());
    EXPECT_EQ(whisper_binding_error_debug(*whisper_result_code_error(-6)), "GenericError(-6)");

    auto missing = load_whisper_engine("/nonexistent/model.bin", WhisperLoadParams{});
    ASSERT_EQ(missing.index(), 1u);
    EXPECT_EQ(message_of(error_of(missing)), "Failed to create a new whisper context.");

    auto p = new_whisper_run_params(WhisperSampling{1});
    auto refused = p.set_run_language(std::string("e\0n", 3));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "Language contains null byte");
}

TEST(WhisperBinding, CheckedText) {
    struct Case {
        const char* text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"plain", "ok"},
        {"caf\xC3\xA9", "ok"},
        {"ab\xC3", "Invalid UTF-8 detected in a string from Whisper. Index: 2."},
        {"ab\xE2\x82", "Invalid UTF-8 detected in a string from Whisper. Index: 2."},
        {"a\xFF"
         "b",
         "Invalid UTF-8 detected in a string from Whisper. Index: 1, Length: 1."},
        {"a\xE2\x82z", "Invalid UTF-8 detected in a string from Whisper. Index: 1, Length: 2."},
    };
    for (const auto& c : cases) {
        auto r = checked_text(c.text);
        EXPECT_EQ(r.index() == 0 ? "ok" : message_of(error_of(r)), c.expected) << c.text;
    }
    EXPECT_EQ(message_of(error_of(checked_text(nullptr))), "Whisper returned a null pointer.");
}

TEST(WhisperBinding, LogTrampoline) {
    log::LogCapture capture;
    whisper_cpp_log_trampoline(2, "whisper_init: loading\n", nullptr);
    whisper_cpp_log_trampoline(5, " tail\n", nullptr);
    whisper_cpp_log_trampoline(3, "bad \xFF byte", nullptr);
    whisper_cpp_log_trampoline(4, nullptr, nullptr);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].level, log::Level::Info);
    EXPECT_EQ(lines[0].message, "whisper_init: loading");
    EXPECT_EQ(lines[0].target, "velmora_whisper::whisper_sys_log");
    EXPECT_EQ(lines[1].level, log::Level::Warn);
    EXPECT_EQ(lines[1].message, "whisper_cpp_log_trampoline: unknown log level 5: message: tail");
    EXPECT_EQ(lines[2].message, "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(lines[3].level, log::Level::Error);
    EXPECT_EQ(lines[3].message, "whisper_cpp_log_trampoline: text is nullptr");
}

TEST(WhisperBinding, PoisonedSlotRefusesNewCallbacks) {
    ASSERT_TRUE(
        set_progress_callback(std::make_shared<std::function<void(std::int32_t)>>([](std::int32_t) {
            throw std::runtime_error("boom");
        })).ok());
    progress_trampoline(nullptr, nullptr, 10, nullptr);
    auto refused = set_progress_callback(nullptr);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "failed to lock progress callback: PoisonError { .. }");
    progress_trampoline(nullptr, nullptr, 20, nullptr);  // skipped, no throw
    EXPECT_FALSE(abort_trampoline(nullptr));
}

TEST_F(GeneratedModel, EmptySlotsNeitherReportNorAbort) {
    auto s = state();
    ASSERT_TRUE(set_progress_callback(nullptr).ok());
    ASSERT_TRUE(set_abort_callback(nullptr).ok());
    auto empty = run_whisper(s, params(), {});
    ASSERT_EQ(empty.index(), 1u);
    EXPECT_EQ(message_of(error_of(empty)), "Input sample buffer was empty.");
    EXPECT_EQ(s.segment_count(), 0);

    const auto audio = samples();
    auto ran = run_whisper(s, params(), audio);
    ASSERT_EQ(ran.index(), 0u) << message_of(error_of(ran));
    // The generated model's phrase: [0.00] " word" "piece" " word" [1.00].
    ASSERT_EQ(s.segment_count(), 1);
    ASSERT_EQ(s.token_count(0), 5);
    EXPECT_EQ(std::get<0>(s.token_text(0, 0)), "[_BEG_]");
    EXPECT_EQ(s.token_bytes(0, 1).front(), ' ');
    EXPECT_NE(s.token_bytes(0, 2).front(), ' ');
    EXPECT_EQ(std::get<0>(s.token_text(0, 4)), "[_TT_50]");
    for (int seg = 0; seg < s.segment_count(); ++seg) {
        for (int tok = 0; tok < s.token_count(seg); ++tok) {
            const auto times = s.token_data(seg, tok);
            EXPECT_LE(times.t0, times.t1);
            EXPECT_GE(times.t0, 0);
            EXPECT_LE(times.t1, 200);
        }
    }
}

TEST_F(GeneratedModel, ProgressAndAbortThroughTheSlots) {
    auto s = state();
    std::vector<std::int32_t> progress;
    ASSERT_TRUE(set_progress_callback(std::make_shared<std::function<void(std::int32_t)>>(
                                          [&](std::int32_t p) { progress.push_back(p); }))
                    .ok());
    ASSERT_TRUE(set_abort_callback(nullptr).ok());
    const auto audio = samples();
    ASSERT_EQ(run_whisper(s, params(), audio).index(), 0u);
    ASSERT_FALSE(progress.empty());
    for (auto p : progress) {
        EXPECT_GE(p, 0);
        EXPECT_LE(p, 100);
    }

    std::atomic<int> asked{0};
    ASSERT_TRUE(set_abort_callback(std::make_shared<std::function<bool()>>([&] {
                    ++asked;
                    return true;
                })).ok());
    auto aborted = run_whisper(s, params(), audio);
    ASSERT_EQ(aborted.index(), 1u);
    EXPECT_EQ(error_of(aborted).kind, Kind::GenericError);
    EXPECT_EQ(error_of(aborted).code, -6);
    EXPECT_GT(asked.load(), 0);
    ASSERT_TRUE(set_abort_callback(nullptr).ok());
    ASSERT_TRUE(set_progress_callback(nullptr).ok());
}

}  // namespace
}  // namespace velmora::whisper
