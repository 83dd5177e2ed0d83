// The analytics client's texts and the batch sender against a loopback service on a test clock.

#include <gtest/gtest.h>

#include <thread>

#include "velmora/analytics/analytics.hpp"
#include "velmora/analytics/batch_sender.hpp"
#include "velmora/http/loopback_server.hpp"
#include "velmora/json/value.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::analytics {
namespace {

using http::testing::LoopbackServer;

bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

TEST(AnalyticsTexts, Timestamps) {
    const std::pair<std::pair<std::int64_t, std::uint32_t>, const char*> cases[] = {
        {{1700000000, 250000000}, "2023-11-14T22:13:20.250"},
        {{1700000000, 0}, "2023-11-14T22:13:20"},
        {{1700000000, 123456700}, "2023-11-14T22:13:20.123456700"},
        {{1700000000, 1000}, "2023-11-14T22:13:20.000001"},
        {{0, 1}, "1970-01-01T00:00:00.000000001"},
    };
    for (const auto& [at, text] : cases) EXPECT_EQ(format_timestamp(at.first, at.second), text);
}

TEST(AnalyticsTexts, ArchitectureAndTimeZone) {
    for (const auto& [machine, text] :
         std::vector<std::pair<const char*, const char*>>{{"x86_64", "x86_64"},
                                                          {"aarch64", "aarch64"},
                                                          {"ia64", "ia64"},
                                                          {"i686", "i386"},
                                                          {"i386", "i386"},
                                                          {"armv7l", "arm"},
                                                          {"riscv64", "Unknown"},
                                                          {"i786", "Unknown"}})
        EXPECT_EQ(architecture_text(machine), text) << machine;
    EXPECT_EQ(timezone_text("Europe/Berlin", "/usr/share/zoneinfo/UTC", ""), "Europe/Berlin");
    EXPECT_EQ(timezone_text(":America/New_York", "", ""), "America/New_York");
    EXPECT_EQ(timezone_text("/etc/x", "../usr/share/zoneinfo/Asia/Tokyo", ""), "Asia/Tokyo");
    EXPECT_EQ(timezone_text(nullptr, "", "Pacific/Auckland\n"), "Pacific/Auckland");
    EXPECT_EQ(timezone_text(nullptr, "/somewhere", ""), "Unknown");
}

TEST(AnalyticsTexts, FreeTextIsScrubbed) {
    const std::pair<const char*, const char*> cases[] = {
        {"open /home/ann/Videos/a.velmora", "open ~/Videos/a.velmora"},
        {"/home/anna/x stays", "/home/anna/x stays"},
        {"from ann.lee+x@mail.example.org today", "from <email> today"},
        {"not@mail or @x.y", "not@mail or @x.y"},
        {"velmora://account/authorize/SECRET?x=1", "velmora://account/authorize/<redacted>?x=1"},
    };
    for (const auto& [text, scrubbed] : cases) {
        auto out = scrub_free_text(text, "/home/ann");
        if (std::string(scrubbed).find("<redacted>") != std::string::npos) {
            EXPECT_EQ(out.find("SECRET"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, scrubbed) << text;
        }
    }
}

TEST(AnalyticsTexts, BackoffDoublesAndSaturates) {
    EXPECT_EQ(backoff_after(1), std::chrono::seconds(2));
    EXPECT_EQ(backoff_after(3), std::chrono::seconds(8));
    EXPECT_GT(backoff_after(63), backoff_after(40));
    EXPECT_EQ(backoff_after(64), backoff_after(63));
    EXPECT_EQ(backoff_after(UINT32_MAX), backoff_after(63));
}

TEST(AnalyticsTexts, BatchBodyMergesSortedProperties) {
    DeviceFacts facts{"id-1", "0.14.1", "Linux", "6.1.0", "x86_64", "UTC"};
    std::deque<QueuedEvent> events;
    events.push_back({"desktop.a", {{"distinct_id", std::string("mine")}, {"k", "v"}}});
    events.push_back({"desktop.b", {}});
    auto body = batch_body("key", facts, events, [] {
        return std::pair<std::int64_t, std::uint32_t>{1700000000, 250000000};
    });
    EXPECT_EQ(body,
              R"({"api_key":"key","batch":[{"event":"desktop.a","properties":{"$os":"Linux",)"
              R"("$os_arch":"x86_64","$os_version":"6.1.0","$timezone":"UTC","distinct_id":"mine",)"
              R"("k":"v","velmora_version":"0.14.1"},"timestamp":"2023-11-14T22:13:20.250"},)"
              R"({"event":"desktop.b","properties":{"$os":"Linux","$os_arch":"x86_64",)"
              R"("$os_version":"6.1.0","$timezone":"UTC","distinct_id":"id-1",)"
              R"("velmora_version":"0.14.1"},"timestamp":"2023-11-14T22:13:20.250"}]})");
}

class BatchSenderTest : public ::testing::Test {
protected:
    runtime::Runtime rt{{.worker_threads = 1}};
    runtime::TestClock clock;
    LoopbackServer server;
    log::LogCapture logs;
    runtime::Channel<QueuedEvent> channel = runtime::channel<QueuedEvent>(20000);
    std::optional<runtime::JoinHandle<void>> join;

    void start(std::string host, bool non_production = false) {
        server.set("POST", "/batch/", {.status = 200});
        BatchSenderStart s;
        s.facts = {"id", "0.14.1", "Linux", "6.1.0", "x86_64", "UTC"};
        s.send_interval = std::chrono::seconds(1);
        s.non_production = non_production;
        s.host = std::move(host);
        s.api_key = "key";
        s.clock = &clock;
        join = rt.spawn(run_batch_sender(std::move(s), std::move(channel.receiver)));
        // The first tick falls due at once.
        ASSERT_TRUE(eventually([&] { return clock.pending_timers() > 0; }));
    }
    void queue(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(channel.sender.try_send(QueuedEvent{"e" + std::to_string(i), {}}),
                      runtime::TrySend::Sent);
    }
    void tick() {
        clock.advance(std::chrono::seconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::size_t warnings(const std::string& prefix) {
        std::size_t n = 0;
        for (const auto& l : logs.lines())
            n += l.level == log::Level::Warn && l.message.rfind(prefix, 0) == 0;
        return n;
    }
    std::vector<std::string> batch_names(std::size_t request) {
        auto body = json::parse(server.requests().at(request).body);
        std::vector<std::string> names;
        for (const auto& item : body->find("batch")->as_array())
            names.push_back(item.find("event")->as_string());
        return names;
    }
};

TEST_F(BatchSenderTest, SendsTheNewestHundredAndCountsAnyStatusAsDelivered) {
    start(server.base_url());
    tick();
    EXPECT_TRUE(server.requests().empty());  // an empty tick sends nothing
    queue(101);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.set("POST", "/batch/", {.status = 500});
    tick();
    ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));
    EXPECT_TRUE(logs.contains(log::Level::Warn,
                              "Buffer size exceeded max batch size, trimming events: 101"));
    auto names = batch_names(0);
    ASSERT_EQ(names.size(), 100u);
    EXPECT_EQ(names.front(), "e1");
    EXPECT_EQ(server.requests()[0].header("Content-Type"), "application/json");
    // 500 counted as delivered: the next tick has nothing to send.
    tick();
    EXPECT_EQ(server.requests().size(), 1u);

    // The buffer keeps at most 10,000 (the oldest go); a send still takes the newest 100.
    queue(10050);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tick();
    ASSERT_TRUE(eventually([&] { return server.requests().size() == 2; }));
    EXPECT_TRUE(logs.contains(log::Level::Warn,
                              "Buffer size exceeded max batch size, trimming events: 10000"));
    EXPECT_EQ(batch_names(1).front(), "e9950");
}

TEST_F(BatchSenderTest, FailedSendsPauseTwoFourEightSeconds) {
    start("http://127.0.0.1:1");
    queue(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tick();
    ASSERT_TRUE(eventually([&] { return warnings("Failed to send events: ") == 1; }));
    // Attempts come at the first tick at least 2, then 4, then 8 s after each failure.
    for (int pause : {2, 4, 8}) {
        const auto before = warnings("Failed to send events: ");
        for (int s = 1; s < pause; ++s) tick();
        EXPECT_EQ(warnings("Failed to send events: "), before) << pause;
        tick();
        ASSERT_TRUE(eventually([&] { return warnings("Failed to send events: ") == before + 1; }))
            << pause;
    }
}

TEST_F(BatchSenderTest, NonProductionOnlyLogsAndAClosedChannelEnds) {
    start(server.base_url(), /*non_production=*/true);
    queue(2);
    tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(logs.contains(log::Level::Debug, "Received event: 'e0'"));
    channel.sender.reset();
    ASSERT_TRUE(join->blocking_join().ok());
}

TEST(AnalyticsClient, BeforeSetUpThenOnceOnly) {
    log::LogCapture logs;
    send_analytics_event({"app.started", {}});
    EXPECT_TRUE(logs.contains(
        log::Level::Error, "Trying to send event before analytics was initialized: app.started"));
    ASSERT_TRUE(init_analytics({std::chrono::seconds(1), "0.14.1", true, "", ""}).ok());
    auto second = init_analytics({std::chrono::seconds(1), "0.14.1", true, "", ""});
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message(), "Analytics already initialized");
    send_analytics_event({"desktop.x", {{"k", std::string("v")}}});
    EXPECT_TRUE(eventually(
        [&] { return logs.contains(log::Level::Debug, "Received event: 'desktop.desktop.x'"); }));
}

TEST(AnalyticsClient, DeviceFacts) {
    auto a = read_device_facts("0.14.1"), b = read_device_facts("0.14.1");
    EXPECT_NE(a.distinct_id, b.distinct_id);
    EXPECT_EQ(a.distinct_id.size(), 36u);
    EXPECT_EQ(a.os_name, "Linux");
    EXPECT_EQ(a.app_version, "0.14.1");
    EXPECT_FALSE(a.timezone.empty());
}

}  // namespace
}  // namespace velmora::analytics
