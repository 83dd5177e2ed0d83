#include <cstdlib>

#include "support.hpp"
#include "velmora/error_reporting/dsn.hpp"
#include "velmora/error_reporting/envelope.hpp"
#include "velmora/error_reporting/error_reporting.hpp"
#include "velmora/error_reporting/filters.hpp"
#include "velmora/log/capture.hpp"

namespace velmora::error_reporting {
namespace {

using namespace testing;

TEST(Dsn, AcceptsHttpsAndLoopbackHttpOnly) {
    struct Case {
        const char* text;
        bool ok;
        const char* envelope;
    };
    const Case cases[] = {
        {"https://0123abcd@o1.ingest.example.com/4505000000000001", true,
         "https://o1.ingest.example.com/api/4505000000000001/envelope/"},
        {"https://key:secret@host.example.com:8443/prefix/42/", true,
         "https://host.example.com:8443/prefix/api/42/envelope/"},
        {"http://key@127.0.0.1:9000/7", true, "http://127.0.0.1:9000/api/7/envelope/"},
        {"http://key@ingest.example.com/7", false, ""},
        {"ftp://key@localhost/7", false, ""},
        {"https://ingest.example.com/7", false, ""},
        {"https://key@ingest.example.com/", false, ""},
        {"https://key@ingest.example.com/abc", false, ""},
        {"not a dsn", false, ""},
        {"http://key@127.0.0.1:/7", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto dsn = parse_dsn(c.text);
        ASSERT_EQ(dsn.ok(), c.ok);
        if (!c.ok) {
            // The key never appears in a reason.
            EXPECT_EQ(dsn.error().chain_text().find("secret"), std::string::npos);
            continue;
        }
        EXPECT_EQ(dsn->envelope_url(), c.envelope);
    }
    auto dsn = parse_dsn("https://key:secret@host.example.com/42");
    ASSERT_TRUE(dsn.ok());
    EXPECT_EQ(dsn->auth_header("velmora.native/0.14.1"),
              "Sentry sentry_version=7, sentry_client=velmora.native/0.14.1, sentry_key=key");
}

Event playback_event(std::vector<std::string> values, std::string service = "playback") {
    Event event = new_event(Level::Error);
    for (auto& v : values) event.exceptions.push_back({"Error", std::move(v), {}});
    event.tags["service"] = std::move(service);
    return event;
}

TEST(Filter, DropsOnlyThePlaybackServicesDisconnectedChannels) {
    struct Case {
        const char* name;
        Event event;
        bool discarded;
    };
    Event no_tag = playback_event({"channel disconnected"});
    no_tag.tags.clear();
    Event without_value = playback_event({});
    without_value.exceptions.push_back({"Error", std::nullopt, {}});
    Event panic = playback_event({"thread 'x' hit: channel disconnected while sending"});
    panic.level = Level::Fatal;
    Case cases[] = {
        {"exact value", playback_event({"channel disconnected"}), true},
        {"in a cause", playback_event({"io: channel disconnected", "Failed to send frame"}), true},
        {"a fatal panic", panic, true},
        {"player service", playback_event({"channel disconnected"}, "player"), false},
        {"main service", playback_event({"channel disconnected"}, "main"), false},
        {"Playback tag", playback_event({"channel disconnected"}, "Playback"), false},
        {"capital letter", playback_event({"Channel disconnected"}), false},
        {"19 bytes", playback_event({"channel disconnecte"}), false},
        {"no records", playback_event({}), false},
        {"no value", without_value, false},
        {"no service tag", no_tag, false},
        {"other error", playback_event({"decoder failed"}), false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        log::LogCapture capture;
        EXPECT_EQ(filters::should_discard_event(c.event), c.discarded);
        const bool warned =
            capture.contains(log::Level::Warn, "Discarding error: playback channel disconnected");
        EXPECT_EQ(warned, c.discarded);
        if (c.discarded) {
            EXPECT_EQ(capture.lines().size(), 1u);
            EXPECT_EQ(capture.lines()[0].target, "velmora_error_reporting::filters");
        }
        EXPECT_EQ(filters::before_send_filter(c.event).has_value(), !c.discarded);
    }
}

TEST(Envelope, ScrubsEveryFreeTextOnItsWayOut) {
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    const std::string h = home;
    Event event = new_event(Level::Error);
    event.exceptions = exception_records(
        Error("Failed to open " + h + "/movie.vlm", Error("mail ann.lee@example.org")));
    event.extra["message"] = "link velmora://account/authorize/SECRET123/x";
    event.breadcrumbs.push_back({std::chrono::system_clock::now(), "log",
                                 "read " + h + "/a and bob@example.com", Level::Info});
    event.modules.push_back(
        {h + "/lib/libx.so", 0x1000, 0x2000, "00112233445566778899aabbccddeeff00112233"});
    event.tags["service"] = "main";
    const std::string body = envelope_body(event);
    EXPECT_EQ(body.find(h + "/"), std::string::npos);
    EXPECT_EQ(body.find("SECRET123"), std::string::npos);
    EXPECT_EQ(body.find("@example"), std::string::npos);
    const json::Value j = event_of(body);
    const auto& values = j.find("exception")->find("values")->as_array();
    ASSERT_EQ(values.size(), 2u);
    // Innermost first.
    EXPECT_EQ(text_at(values[0], {"value"}), "mail <email>");
    EXPECT_EQ(text_at(values[1], {"value"}), "Failed to open ~/movie.vlm");
    EXPECT_EQ(text_at(j, {"extra", "message"}), "link velmora://account/authorize/<redacted>/x");
    const auto& image = j.find("debug_meta")->find("images")->as_array().at(0);
    EXPECT_EQ(text_at(image, {"code_file"}), "~/lib/libx.so");
    EXPECT_EQ(text_at(image, {"debug_id"}), "33221100-5544-7766-8899-aabbccddeeff");
    EXPECT_EQ(text_at(image, {"code_id"}), "00112233445566778899aabbccddeeff00112233");
    // The header names the event; the item header gives the payload's length.
    const auto header = json::parse(body.substr(0, body.find('\n')));
    ASSERT_TRUE(header.ok());
    EXPECT_EQ(text_at(*header, {"event_id"}), event.event_id);
}

class SetUp : public ::testing::Test {
protected:
    void TearDown() override { unsetenv(kDsnVariable); }
    std::optional<CrashReportingGuard> start(const std::string& service, std::string dsn) {
        CrashReportingOptions options;
        options.dsn = std::move(dsn);
        options.crash_directory = dir_.path / "crashes";
        options.send_pending_crashes = false;
        return init_crash_reporting({"0.14.1", service, true}, options);
    }
    TempDir dir_;
};

TEST_F(SetUp, ReportsCarryReleaseServerTagsScopeAndBreadcrumbs) {
    http::testing::LoopbackServer server;
    ASSERT_TRUE(server.ready());
    server.set("POST", envelope_path(), {200, {}, "{}"});
    auto guard = start("playback", loopback_dsn(server));
    ASSERT_TRUE(guard && is_active());
    EXPECT_EQ(current_scope().tags.at("service"), "playback");
    EXPECT_EQ(current_scope().tags.at("timezone"), machine_timezone());

    log::BreadcrumbOutput output;
    output.log({log::Level::Info, "t", "opened the project"});
    output.log({log::Level::Debug, "t", "a detail"});
    output.log({log::Level::Warn, "t", "slow disk"});
    report_error_with_message(Error("Failed to save", Error("disk full")),
                              "Failed to save project");
    report_error_chain(Error("second"));
    ASSERT_TRUE(guard->flush(std::chrono::seconds(20)));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, envelope_path());
    const std::string auth = requests[0].header("X-Sentry-Auth").value_or("");
    EXPECT_NE(auth.find("sentry_version=7"), std::string::npos);
    EXPECT_NE(auth.find(std::string("sentry_key=") + kKey), std::string::npos);

    const auto events = received_events(server);
    ASSERT_EQ(events.size(), 2u);
    const auto& first = events[0];
    EXPECT_EQ(text_at(first, {"level"}), "error");
    EXPECT_EQ(text_at(first, {"release"}), "0.14.1");
    EXPECT_EQ(text_at(first, {"server_name"}), "client");
    EXPECT_EQ(text_at(first, {"environment"}), "production");
    EXPECT_EQ(text_at(first, {"tags", "service"}), "playback");
    EXPECT_EQ(text_at(first, {"tags", "timezone"}), machine_timezone());
    EXPECT_EQ(text_at(first, {"extra", "message"}), "Failed to save project");
    EXPECT_EQ(text_at(first, {"contexts", "os", "name"}), "Linux");
    EXPECT_FALSE(first.find("debug_meta")->find("images")->as_array().empty());
    const auto& values = first.find("exception")->find("values")->as_array();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(text_at(values[0], {"value"}), "disk full");
    EXPECT_EQ(text_at(values[1], {"value"}), "Failed to save");
    const auto& crumbs = first.find("breadcrumbs")->find("values")->as_array();
    ASSERT_EQ(crumbs.size(), 2u);
    EXPECT_EQ(text_at(crumbs[0], {"message"}), "opened the project");
    EXPECT_EQ(text_at(crumbs[0], {"level"}), "info");
    EXPECT_EQ(text_at(crumbs[1], {"type"}), "log");
    EXPECT_EQ(text_at(crumbs[1], {"level"}), "warning");
    // The extra lived for one report only.
    EXPECT_EQ(events[1].find("extra")->find("message"), nullptr);
    EXPECT_TRUE(current_scope().extra.empty());
}

TEST_F(SetUp, KeepsTheLast100BreadcrumbsInOrder) {
    http::testing::LoopbackServer server;
    auto guard = start("main", loopback_dsn(server));
    for (int i = 0; i < 101; ++i)
        add_log_breadcrumb("log", "record " + std::to_string(i), log::BreadcrumbLevel::Info);
    const auto crumbs = current_scope().breadcrumbs;
    ASSERT_EQ(crumbs.size(), 100u);
    EXPECT_EQ(crumbs.front().message, "record 1");
    EXPECT_EQ(crumbs.back().message, "record 100");
}

TEST_F(SetUp, ThreadsCopyTheProcessContextWhenTheyFirstReport) {
    // A thread that reported before the set-up keeps its empty context. (An empty DSN clears
    // what earlier tests left in this process's context.)
    start("main", "");
    std::mutex m;
    std::condition_variable cv;
    int step = 0;
    std::map<std::string, std::string> early_tags, late_tags;
    bool early_active = true, late_active = false;
    std::thread early([&] {
        add_log_breadcrumb("log", "before", log::BreadcrumbLevel::Info);
        std::unique_lock lock(m);
        step = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return step == 2; });
        early_tags = current_scope().tags;
        early_active = is_active();
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return step == 1; });
    }
    http::testing::LoopbackServer server;
    auto guard = start("local_capture", loopback_dsn(server));
    add_log_breadcrumb("log", "main thread record", log::BreadcrumbLevel::Info);
    std::vector<Breadcrumb> late_crumbs;
    std::thread late([&] {
        late_tags = current_scope().tags;
        late_active = is_active();
        late_crumbs = current_scope().breadcrumbs;
    });
    late.join();
    {
        std::lock_guard lock(m);
        step = 2;
    }
    cv.notify_all();
    early.join();
    EXPECT_FALSE(early_active);
    EXPECT_TRUE(early_tags.empty());
    EXPECT_TRUE(late_active);
    EXPECT_EQ(late_tags["service"], "local_capture");
    ASSERT_EQ(late_crumbs.size(), 1u);
    EXPECT_EQ(late_crumbs[0].message, "main thread record");
}

TEST_F(SetUp, WithoutAClientNothingIsSetOrSent) {
    http::testing::LoopbackServer server;
    ASSERT_TRUE(server.ready());
    // Disabled (the dev scope): no guard, no client.
    EXPECT_FALSE(init_crash_reporting({"0.14.1", "main", false}).has_value());
    {
        // An empty DSN: a client that sends nothing and sets no tags.
        auto guard = start("main", "");
        ASSERT_TRUE(guard.has_value());
        EXPECT_FALSE(is_active());
        EXPECT_TRUE(current_scope().tags.empty());
        add_log_breadcrumb("log", "dropped", log::BreadcrumbLevel::Info);
        EXPECT_TRUE(current_scope().breadcrumbs.empty());
        report_error_chain(Error("nowhere"));
        report_error_with_message(Error("nowhere"), "context");
        capture_panic("nowhere");
    }
    {
        // A DSN from the environment that does not parse: logged without the key, no client.
        log::LogCapture capture;
        setenv(kDsnVariable, "https://0123456789abcdef@ingest.example.com/notanumber", 1);
        auto guard = init_crash_reporting({"0.14.1", "main", true});
        ASSERT_TRUE(guard.has_value());
        EXPECT_FALSE(is_active());
        bool logged = false;
        for (const auto& line : capture.lines()) {
            EXPECT_EQ(line.message.find("0123456789abcdef"), std::string::npos);
            logged |=
                line.level == log::Level::Error &&
                line.message.starts_with("Invalid crash-report DSN in VELMORA_CRASH_REPORT_DSN");
        }
        EXPECT_TRUE(logged);
        // A plain-http DSN to another host is refused the same way.
        setenv(kDsnVariable, "http://0123456789abcdef@ingest.example.com/1", 1);
        auto second = init_crash_reporting({"0.14.1", "main", true});
        EXPECT_FALSE(is_active());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SetUp, DroppingTheGuardWaitsAtMostTwoSecondsForAnUnansweringService) {
    http::testing::LoopbackServer server;
    ASSERT_TRUE(server.ready());
    server.set("POST", envelope_path(), {200, {}, "{}", std::nullopt, 10.0});
    auto guard = start("main", loopback_dsn(server));
    for (int i = 0; i < 3; ++i) report_error_chain(Error("slow " + std::to_string(i)));
    const auto before = std::chrono::steady_clock::now();
    guard.reset();
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_LT(waited, std::chrono::milliseconds(2600));
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    // Closed: later reports go nowhere.
    EXPECT_FALSE(is_active());
}

TEST_F(SetUp, FilteredEventsAreNotSent) {
    http::testing::LoopbackServer server;
    server.set("POST", envelope_path(), {200, {}, "{}"});
    auto guard = start("playback", loopback_dsn(server));
    log::LogCapture capture;
    report_error_chain(Error("Failed to send packet", Error("channel disconnected")));
    report_error_chain(Error("decoder failed"));
    ASSERT_TRUE(guard->flush(std::chrono::seconds(20)));
    const auto events = received_events(server);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(text_at(events[0].find("exception")->find("values")->as_array()[0], {"value"}),
              "decoder failed");
    EXPECT_TRUE(
        capture.contains(log::Level::Warn, "Discarding error: playback channel disconnected"));
}

}  // namespace
}  // namespace velmora::error_reporting
