// The two detection services as handlers (timing on a TestClock), their device back end, and
// the JSON forms of their messages.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "service/devices/synthetic.hpp"
#include "service/services/audio_output_detect.hpp"
#include "service/services/source_detect.hpp"
#include "service/types.hpp"
#include "support.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/runtime/runtime.hpp"

using namespace velmora;
using namespace velmora::service;
using namespace std::chrono_literals;

namespace {

using AudioMessage = store::AudioOutputDetectServiceMessage;
using SourceMessage = store::SourceDetectServiceMessage;
using Devices = std::vector<store::AudioOutputDevice>;

template <typename M>
runtime::Task<Status> forward(runtime::Sender<M> to, M message) {
    co_return co_await to.send(std::move(message));
}
template <typename M>
MessageSink<M> sink_into(runtime::Sender<M> to) {
    return [to](M message) { return forward(to, std::move(message)); };
}

template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A device list that the test changes between scans.
struct ScriptedDevices {
    std::mutex mutex;
    Result<Devices> next = Devices{};
    std::atomic<int> scans{0};

    void set(Result<Devices> devices) {
        std::lock_guard lock(mutex);
        next = std::move(devices);
    }
    AudioOutputLister lister() {
        return [this]() -> Result<Devices> {
            std::lock_guard lock(mutex);
            ++scans;
            return next;
        };
    }
};

std::string text_of(const std::optional<AudioMessage>& m) {
    return m ? to_json_text(*m) : "none";
}

// Every rule of the rescans: the first list always, then only changed lists (order and the
// default flag count), on ticks of a 10-second grid whose first tick is at once and on requests;
// a failed rescan keeps the last list sent; the end of the main messages ends it well.
TEST(AudioOutputDetectTest, SendsChangedListsOnTicksAndRequests) {
    log::LogCapture logs;
    runtime::TestClock clock;
    ScriptedDevices devices;
    const store::AudioOutputDevice a{"A", "A", true}, b{"B", "B", false};
    devices.set(Devices{a, b});
    auto out = runtime::channel<AudioMessage>(16);
    auto main = runtime::channel<store::AudioOutputDetectMainMessage>(4);
    runtime::CancellationToken token;
    runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2});
    auto handler = rt.spawn(run_audio_output_detect_service(
        std::move(main.receiver), sink_into(out.sender), token, clock, devices.lister()));

    // Back in its wait after `n` scans: the next tick is registered again.
    auto settled = [&](int n) {
        return eventually([&] { return devices.scans == n && clock.pending_timers() == 1; });
    };
    ASSERT_TRUE(settled(2));  // the first listing and the tick due at once
    EXPECT_EQ(text_of(out.receiver.try_recv()),
              R"({"OutputDevicesUpdated":[{"id":"A","is_default":true,"name":"A"},)"
              R"({"id":"B","is_default":false,"name":"B"}]})");
    EXPECT_FALSE(out.receiver.try_recv().has_value());

    devices.set(Devices{b, a});  // another order
    clock.advance(10s);
    ASSERT_TRUE(settled(3));
    EXPECT_TRUE(out.receiver.try_recv().has_value());

    const store::AudioOutputDevice b_default{"B", "B", true}, a_plain{"A", "A", false};
    devices.set(Devices{b_default, a_plain});  // the default moved
    main.sender.try_send(store::AudioOutputDetectMainMessage::RequestRescan);
    ASSERT_TRUE(settled(4));
    EXPECT_TRUE(out.receiver.try_recv().has_value());
    EXPECT_TRUE(logs.contains(log::Level::Info, "Explicit rescan of output devices requested"));

    devices.set(Err("boom"));
    clock.advance(10s);
    ASSERT_TRUE(settled(5));
    EXPECT_TRUE(logs.contains(log::Level::Error, "Failed to rescan output devices: boom"));
    devices.set(Devices{b_default, a_plain});  // as sent before the failure: nothing
    clock.advance(10s);
    ASSERT_TRUE(settled(6));
    EXPECT_FALSE(out.receiver.try_recv().has_value());

    main.sender.reset();
    auto ended = handler.blocking_join();
    ASSERT_TRUE(ended.ok());
    EXPECT_TRUE(ended->ok());
    EXPECT_TRUE(logs.contains(log::Level::Debug, "Audio output detect message channel closed"));
}

TEST(AudioOutputDetectTest, EndsOnCancellationAndFailsOnFirstListing) {
    log::LogCapture logs;
    runtime::TestClock clock;
    runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2});
    {
        ScriptedDevices devices;  // no devices: an empty list is sent at start
        auto out = runtime::channel<AudioMessage>(16);
        auto main = runtime::channel<store::AudioOutputDetectMainMessage>(4);
        runtime::CancellationToken token;
        auto handler = rt.spawn(run_audio_output_detect_service(
            std::move(main.receiver), sink_into(out.sender), token, clock, devices.lister()));
        ASSERT_TRUE(eventually([&] { return out.receiver.size() == 1; }));
        EXPECT_EQ(text_of(out.receiver.try_recv()), R"({"OutputDevicesUpdated":[]})");
        token.cancel();
        auto ended = handler.blocking_join();
        EXPECT_TRUE(ended.ok() && ended->ok());
        EXPECT_TRUE(logs.contains(log::Level::Debug, "Audio output detect handler cancelled"));
    }
    {
        ScriptedDevices devices;
        devices.set(Err("Failed to enumerate output devices: no host"));
        auto out = runtime::channel<AudioMessage>(16);
        auto main = runtime::channel<store::AudioOutputDetectMainMessage>(4);
        auto ended = rt.spawn(run_audio_output_detect_service(std::move(main.receiver),
                                                              sink_into(out.sender), {}, clock,
                                                              devices.lister()))
                         .blocking_join();
        ASSERT_TRUE(ended.ok());
        ASSERT_FALSE(ended->ok());
        EXPECT_EQ(ended->error().message(), "Failed to enumerate output devices: no host");
    }
}

class SourceDetectTest : public velmora::service::testing::ServiceTest {
protected:
    // Replaces the devices file at once (the watcher never sees half a file).
    void write(const std::string& text) {
        const std::string temp = write_file("devices.new", text);
        std::filesystem::rename(temp, path_);
    }
    std::string path_;
};

constexpr const char* kCamera =
    R"({"authorized":true,"id":"cam","is_default":true,"kind":"Camera","name":"Cam",)"
    R"("status":"Connected","supported_configurations":[{"Camera":{"framerate":30.0,)"
    R"("resolution":[1280,720]}}]})";

// The whole list at start (empty here), then every announced list, even an unchanged one.
TEST_F(SourceDetectTest, SendsTheListAtStartAndOnEveryAnnouncement) {
    log::LogCapture logs;
    path_ = root_ + "/devices.json";
    write("{}");
    auto out = runtime::channel<SourceMessage>(16);
    runtime::CancellationToken token;
    runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2});
    auto handler = rt.spawn(run_source_detect_service(sink_into(out.sender), token, [this] {
        return devices::create_synthetic_source_manager(std::filesystem::path(path_));
    }));
    auto next = [&] { return out.receiver.recv().wait(); };
    auto first = next();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(to_json_text(*first), R"({"SourcesUpdated":[]})");
    write(std::string(R"({"sources":[)") + kCamera + "]}");
    auto second = next();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(to_json_text(*second), std::string(R"({"SourcesUpdated":[)") + kCamera + "]}");
    write(std::string(R"({"sources": [)") + kCamera + "]}");  // another text, the same list
    auto third = next();
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(*third, *second);
    token.cancel();
    auto ended = handler.blocking_join();
    EXPECT_TRUE(ended.ok() && ended->ok());
    EXPECT_TRUE(logs.contains(log::Level::Debug, "Source detect handler cancelled"));
}

// A manager whose announcements the test makes.
class ScriptedManager final : public devices::SourceManager {
public:
    Result<devices::CaptureSourceList> current() const override {
        return devices::CaptureSourceList{};
    }
    runtime::BroadcastReceiver<devices::SharedSourceList> subscribe() override {
        auto r = updates.subscribe();
        subscribed = true;
        return r;
    }
    runtime::BroadcastSender<devices::SharedSourceList> updates =
        runtime::broadcast<devices::SharedSourceList>(devices::kSourceUpdateCapacity).sender;
    std::atomic<bool> subscribed{false};
};

// Missing announcements (a subscriber that fell behind) ends the service with the error.
TEST_F(SourceDetectTest, FallingBehindEndsTheService) {
    auto manager = std::make_shared<ScriptedManager>();
    auto out = runtime::channel<SourceMessage>(1);
    runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2});
    auto handler = rt.spawn(run_source_detect_service(
        sink_into(std::move(out.sender)), {},
        [manager]() -> Result<std::shared_ptr<devices::SourceManager>> { return manager; }));
    ASSERT_TRUE(eventually([&] { return manager->subscribed.load(); }));
    // The first list fills the queue; the handler then waits to send the second while the
    // announcements run past it.
    auto empty = std::make_shared<const devices::CaptureSourceList>();
    for (int i = 0; i < 40; ++i) (void)manager->updates.send(empty);
    while (out.receiver.recv().wait().has_value()) {
    }
    auto ended = handler.blocking_join();
    ASSERT_TRUE(ended.ok());
    ASSERT_FALSE(ended->ok());
    EXPECT_TRUE(ended->error().message().starts_with("Source updates lagged by "))
        << ended->error().message();
}

struct ReadCase {
    const char* type;
    const char* json;
    const char* error;  // empty: reads
};

class MessageFormTest : public ::testing::TestWithParam<ReadCase> {};

template <typename T>
std::string read_error(const char* json) {
    auto r = from_json_text<T>(json);
    return r.ok() ? "" : r.error().message();
}

TEST_P(MessageFormTest, Reads) {
    const ReadCase& c = GetParam();
    const std::string type = c.type;
    std::string error;
    if (type == "source") error = read_error<SourceMessage>(c.json);
    if (type == "audio") error = read_error<AudioMessage>(c.json);
    if (type == "rescan") error = read_error<store::AudioOutputDetectMainMessage>(c.json);
    if (type == "nothing") error = read_error<SourceDetectMainMessage>(c.json);
    if (type == "args") error = read_error<store::TaskWorkerArgs>(c.json);
    EXPECT_EQ(error, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageFormTest,
    ::testing::Values(
        ReadCase{"source", R"({"SourcesUpdated":[]})", ""},
        ReadCase{"source",
                 R"({"SourcesUpdated":[["c","C","Microphone","Disconnected",false,[],false]]})",
                 ""},
        ReadCase{"source", R"({"SourcesUpdated":[["c","C","Microphone","Disconnected",false,[]]]})",
                 "invalid length 6, expected struct SourceMetadata with 7 elements"},
        ReadCase{"source",
                 R"({"SourcesUpdated":[{"id":"c","id":"d","name":"C","kind":"Camera",)"
                 R"("status":"Connected","authorized":true,"supported_configurations":[],)"
                 R"("is_default":true}]})",
                 ""},  // a payload is a parsed value: the last of a repeated key is kept
        ReadCase{"source",
                 R"({"SourcesUpdated":[{"id":"c","name":"C","kind":"Screen","status":"Connected",)"
                 R"("authorized":true,"supported_configurations":[],"is_default":true}]})",
                 "invalid type: unit variant, expected struct variant"},
        ReadCase{"source", R"("SourcesUpdated")",
                 "invalid type: unit variant, expected newtype variant"},
        ReadCase{"source", R"({"SourcesUpdated":[],"Other":[]})",
                 "invalid value: map, expected map with a single key"},
        ReadCase{"source", "[]", "invalid type: sequence, expected string or map"},
        ReadCase{"audio",
                 R"({"OutputDevicesUpdated":[{"id":"a","name":"a","is_default":true},)"
                 R"({"id":"b","name":"b","is_default":1},{"id":"c"}]})",
                 "invalid type: integer `1`, expected a boolean"},
        ReadCase{"audio", R"({"OutputDevicesUpdated":[{"id":"a","name":"a"}]})",
                 "missing field `is_default`"},
        ReadCase{"rescan", R"("RequestRescan")", ""},
        ReadCase{"rescan", R"({"RequestRescan":null})", ""},
        ReadCase{"rescan", R"({"RequestRescan":1})", "invalid type: integer `1`, expected unit"},
        ReadCase{"rescan", R"("Rescan")", "unknown variant `Rescan`, expected `RequestRescan`"},
        ReadCase{"nothing", R"({"Any":null})", "unknown variant `Any`, there are no variants"},
        ReadCase{"nothing", "{}", "invalid value: map, expected map with a single key"},
        ReadCase{"nothing", "3", "invalid type: integer `3`, expected string or map"},
        ReadCase{"args", R"({"any":1})", ""}, ReadCase{"args", "[]", ""},
        ReadCase{"args", "3", "invalid type: integer `3`, expected struct TaskWorkerArgs"}));

}  // namespace
