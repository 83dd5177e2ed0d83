#include <gtest/gtest.h>

#include "pulse_support.hpp"
#include "session_support.hpp"
#include "velmora/capture/microphone.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::capture {
namespace {

using namespace std::chrono_literals;
using test::Collector;

class MicrophoneSessionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pulse_.ready()); }

    MicrophoneSessionRequest request(std::string device, std::vector<SupportedConfig> configs) {
        MicrophoneSessionRequest r;
        r.name = "mic";
        r.device = std::move(device);
        r.configs = std::move(configs);
        r.pool = sample::test::test_producer_pool();
        r.samples = [s = samples_](AudioSamplePtr v) { return s->push(std::move(v)); };
        r.errors = [s = errors_](const Error& e) -> Status {
            s->push(e.chain_text());
            return {};
        };
        return r;
    }

    test::PulseServer pulse_;
    // Shared with the sinks: a session thread may still deliver after the test body.
    std::shared_ptr<Collector<AudioSamplePtr>> samples_ =
        std::make_shared<Collector<AudioSamplePtr>>();
    std::shared_ptr<Collector<std::string>> errors_ = std::make_shared<Collector<std::string>>();
};

TEST_F(MicrophoneSessionTest, RecordsTheSinePlayedIntoTheSinkAt48000HzStereo) {
    pulse_.play_sine();
    auto session = start_microphone_session(
        request("velmora_mic", {{1, 48000}, {2, 96000}, {2, 48000}, {2, 44100}}));
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->request_start());
    ASSERT_TRUE(samples_->wait_for(60));
    // The player writes from a thread of its own: on a loaded machine the first samples can be
    // the sink's silence, so the session records until the tone has arrived (30 s at most).
    const auto heard = [&] {
        for (const auto& s : samples_->items())
            if (s->peak() > 0.4f) return true;
        return false;
    };
    for (std::size_t n = 120; n <= 3000 && !heard(); n += 60) ASSERT_TRUE(samples_->wait_for(n));
    session->request_stop();
    float peak = 0;
    for (const auto& s : samples_->items()) {
        EXPECT_EQ(s->sample_rate(), 48000u);
        EXPECT_EQ(sample::channel_layout_text(s->channel_layout()), "Stereo");
        EXPECT_EQ(s->time().timescale, 1'000'000'000);
        // N frames of two floats: N × 8 bytes.
        EXPECT_EQ(s->data()->values().size() * 4, s->samples() * 8);
        peak = std::max(peak, s->peak());
    }
    EXPECT_GT(peak, 0.4f);
    EXPECT_LT(peak, 0.6f);
    auto items = samples_->items();
    EXPECT_LT(items.front()->time().value, items.back()->time().value);
    EXPECT_EQ(errors_->size(), 0u);
}

TEST_F(MicrophoneSessionTest, AStopBeforeTheStartEndsTheSessionWithoutSamples) {
    log::LogCapture logs;
    {
        auto session = start_microphone_session(request("velmora_mic", {{2, 48000}}));
        ASSERT_TRUE(session);
        session->request_stop();
        // Once the thread has ended, requests find the channel closed.
        Status started;
        for (int i = 0; i < 250 && started; ++i) {
            std::this_thread::sleep_for(20ms);
            started = session->request_start();
        }
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().chain_text(), "sending on a closed channel");
    }
    EXPECT_TRUE(logs.contains(log::Level::Error,
                              "Error sending stop request to microphone "
                              "session: sending on a closed channel"));
    EXPECT_EQ(samples_->size(), 0u);
    EXPECT_EQ(errors_->size(), 0u);
}

TEST_F(MicrophoneSessionTest, FailuresGoToTheErrorSink) {
    struct Case {
        std::string device;
        std::vector<SupportedConfig> configs;
        std::string error;
    };
    std::vector<Case> cases = {
        {"velmora_missing", {{2, 48000}}, "Device not available"},
        {"velmora_mic", {{2, 0}}, "Stream configuration not supported"},
        {"velmora_mic",
         {},
         "Failed to get the best supported configuration for the microphone source: No "
         "supported configs found"},
    };
    std::vector<MicrophoneSessionHandle> sessions;
    for (const auto& c : cases) {
        auto session = start_microphone_session(request(c.device, c.configs));
        ASSERT_TRUE(session);
        sessions.push_back(std::move(*session));
    }
    ASSERT_TRUE(errors_->wait_for(cases.size()));
    auto errors = errors_->items();
    for (const auto& c : cases) {
        EXPECT_NE(std::find(errors.begin(), errors.end(), c.error), errors.end()) << c.error;
    }
}

}  // namespace
}  // namespace velmora::capture
