// The source preview actor: the registration map as tables, then the actor over stand-in local
// capture and window channels and broadcasts.

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "process/main/runtime/actors/source_preview/source_preview_actor.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::source_preview_actor {
namespace {

using local_capture_actor::LocalCaptureActorRequest;
using window_actor::WindowActorRequest;

store::SourceSpec spec(std::string source, std::optional<std::uint32_t> fps = std::nullopt) {
    store::SourceSpec s;
    s.source = std::move(source);
    if (fps) s.configuration = store::SourceConfiguration::make_camera({640, 480, double(*fps)});
    return s;
}

std::string map_text(const SourcePreviews& previews) {
    std::string out;
    for (const auto& [source, entry] : previews) {
        out += source + (entry.spec.configuration ? "*" : "") + ":";
        for (const auto& r : entry.registrations) out += std::to_string(r.window_id) + r.tag + ",";
        out += " ";
    }
    return out;
}

std::string withdrawals_text(const std::vector<Unregister>& withdrawals) {
    std::string out;
    for (const auto& w : withdrawals) {
        out += std::to_string(w.window_id) + w.tag + "[";
        for (const auto& s : w.sources) out += s + ",";
        out += "] ";
    }
    return out;
}

TEST(SourcePreviewMap, RegisterAndUnregister) {
    struct Case {
        const char* name;
        std::vector<std::variant<Register, Unregister>> requests;
        std::string map;
    };
    const Case cases[] = {
        {"same window and tag twice: one registration, the second spec",
         {Register{"t", 1, {spec("A")}}, Register{"t", 1, {spec("A", 30)}}},
         "A*:1t, "},
        {"two windows, one leaves: the entry stays",
         {Register{"t", 1, {spec("A")}}, Register{"t", 2, {spec("A")}}, Unregister{"t", 1, {"A"}}},
         "A:2t, "},
        {"the last registration goes",
         {Register{"t", 1, {spec("A"), spec("B")}}, Unregister{"t", 1, {"A", "B"}}},
         ""},
        {"unknown source and unknown registration change nothing",
         {Register{"t", 1, {spec("A")}}, Unregister{"t", 1, {"Z"}}, Unregister{"u", 1, {"A"}},
          Unregister{"t", 2, {"A"}}},
         "A:1t, "},
        {"two tags of one window",
         {Register{"t", 1, {spec("A")}}, Register{"u", 1, {spec("A")}}},
         "A:1t,1u, "},
    };
    for (const Case& c : cases) {
        SourcePreviews previews;
        for (const auto& request : c.requests) {
            if (const auto* r = std::get_if<Register>(&request))
                apply_register(previews, *r);
            else
                apply_unregister(previews, std::get<Unregister>(request));
        }
        EXPECT_EQ(map_text(previews), c.map) << c.name;
    }
}

TEST(SourcePreviewMap, WindowWithdrawals) {
    SourcePreviews previews;
    apply_register(previews, Register{"t", 1, {spec("A"), spec("B")}});
    apply_register(previews, Register{"t", 2, {spec("B")}});
    apply_register(previews, Register{"u", 3, {spec("C")}});
    apply_register(previews, Register{"v", 3, {spec("C")}});
    // One copy per source a registration previews, each naming all of them.
    EXPECT_EQ(withdrawals_text(window_withdrawals(previews, 1)), "1t[A,B,] 1t[A,B,] ");
    EXPECT_EQ(withdrawals_text(window_withdrawals(previews, 3)), "3u[C,] 3v[C,] ");
    EXPECT_EQ(withdrawals_text(window_withdrawals(previews, 9)), "");
}

template <typename T>
std::optional<T> next_within(runtime::Receiver<T>& receiver,
                             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (auto value = receiver.try_recv()) return value;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

struct Fixture {
    runtime::Runtime rt{{.worker_threads = 2}};
    runtime::Channel<LocalCaptureActorRequest> capture_requests =
        runtime::channel<LocalCaptureActorRequest>(64);
    std::optional<runtime::BroadcastSender<local_capture_actor::LocalCaptureEvent>> capture_events =
        runtime::broadcast<local_capture_actor::LocalCaptureEvent>(16).sender;
    runtime::Channel<WindowActorRequest> window_requests = runtime::channel<WindowActorRequest>(64);
    std::optional<runtime::BroadcastSender<window_actor::WindowEvent>> window_events =
        runtime::broadcast<window_actor::WindowEvent>(32).sender;
    runtime::Channel<store::GenericCommand> commands = runtime::channel<store::GenericCommand>(1);
    std::mutex mutex;
    std::vector<std::string> frames;
    std::optional<SourcePreviewActorHandle> handle;

    Fixture() {
        SourcePreviewLinks links{
            local_capture_actor::LocalCaptureActorHandle(capture_requests.sender, *capture_events,
                                                         {}),
            window_actor::WindowActorHandle(window_requests.sender, *window_events, {}),
            [this](std::vector<framebuffer::FramebufferFrame> list) {
                std::lock_guard lock(mutex);
                for (auto& f : list) frames.push_back(f.id + (f.frame ? "" : "(null)"));
                return Status{};
            }};
        handle = create_source_preview_actor(rt.executor(), commands.sender, std::move(links));
    }

    void send(std::variant<Register, Unregister> request) {
        Status posted = std::holds_alternative<Register>(request)
                            ? handle->register_source_previews(std::get<Register>(request))
                            : handle->unregister_source_previews(std::get<Unregister>(request));
        ASSERT_TRUE(posted.ok()) << posted.error().chain_text();
    }
    // The next synchronisation: the previewed sources, or "stop".
    std::string next_sync() {
        auto request = next_within(capture_requests.receiver);
        if (!request) return "nothing";
        if (std::holds_alternative<local_capture_actor::StopPreview>(*request)) return "stop";
        std::string out;
        for (const auto& s : std::get<local_capture_actor::StartPreview>(*request).sources)
            out += s.source + ",";
        return out;
    }
    // The next audio peak sent to a window: "<window>:<source>=<peak>".
    std::string next_stats() {
        auto request = next_within(window_requests.receiver);
        if (!request) return "nothing";
        const auto& stats = std::get<window_actor::SendAudioStats>(*request);
        return std::to_string(stats.window_id) + ":" + stats.source_id + "=" +
               std::to_string(stats.peak);
    }
    void publish(local_capture_actor::LocalCaptureEvent event) {
        ASSERT_TRUE(capture_events->send(std::move(event)).ok());
    }
    void audio(std::string source, std::vector<float> values) {
        publish(local_capture_actor::AudioSampleEvent{
            std::move(source),
            std::make_shared<sample::test::MemoryAudioSample>(
                48000, sample::mono_layout(), sample::Time{0, 1}, std::move(values))});
    }
    void video(std::string source) {
        publish(local_capture_actor::VideoSampleEvent{
            std::move(source), std::make_shared<sample::test::MemoryVideoSample>(
                                   2, 2, sample::Time{0, 1}, sample::VideoSampleFormat::BGRA,
                                   std::vector<sample::test::MemoryVideoSample::Plane>{
                                       {sample::test::bytes_of(16), 8}})});
    }
    std::vector<std::string> frames_now() {
        std::lock_guard lock(mutex);
        return frames;
    }
};

TEST(SourcePreviewActor, SynchronisesAfterEveryRequest) {
    Fixture f;
    f.send(Register{"t", 1, {spec("A"), spec("B")}});
    EXPECT_EQ(f.next_sync(), "A,B,");
    f.send(Register{"t", 2, {spec("A")}});
    EXPECT_EQ(f.next_sync(), "A,B,");
    f.send(Unregister{"t", 1, {"A", "B"}});
    EXPECT_EQ(f.next_sync(), "A,");
    // A request that changes nothing still synchronises.
    f.send(Unregister{"t", 1, {"Z"}});
    EXPECT_EQ(f.next_sync(), "A,");
    f.send(Unregister{"t", 2, {"A"}});
    EXPECT_EQ(f.next_sync(), "stop");
    f.send(Unregister{"t", 2, {"A"}});
    EXPECT_EQ(f.next_sync(), "stop");
}

TEST(SourcePreviewActor, FramesOnlyForPreviewedSources) {
    Fixture f;
    f.video("nobody");
    f.send(Register{"t", 1, {spec("A")}});
    EXPECT_EQ(f.next_sync(), "A,");
    f.video("A");
    for (int i = 0; i < 500 && f.frames_now().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(f.frames_now(), std::vector<std::string>{"A"});
}

TEST(SourcePreviewActor, AudioPeaksPerRegistration) {
    Fixture f;
    f.send(Register{"t", 1, {spec("A")}});
    f.send(Register{"u", 1, {spec("A")}});
    f.send(Register{"t", 2, {spec("A")}});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.next_sync(), "A,");
    f.audio("B", {0.9f});  // not previewed
    f.audio("A", {0.25f, -0.5f});
    // Window 1 twice (two tags), then window 2.
    EXPECT_EQ(f.next_stats(), "1:A=0.500000");
    EXPECT_EQ(f.next_stats(), "1:A=0.500000");
    EXPECT_EQ(f.next_stats(), "2:A=0.500000");
    f.audio("A", {0.0f, 0.0f});
    f.audio("A", {});
    for (int i = 0; i < 6; ++i) EXPECT_EQ(f.next_stats().substr(2), "A=0.000000") << i;
    EXPECT_FALSE(next_within(f.window_requests.receiver, std::chrono::milliseconds(100)));
}

TEST(SourcePreviewActor, AClosedWindowWithdrawsEverythingItRegistered) {
    Fixture f;
    f.send(Register{"t", 1, {spec("A"), spec("B")}});
    f.send(Register{"t", 2, {spec("C")}});
    EXPECT_EQ(f.next_sync(), "A,B,");
    EXPECT_EQ(f.next_sync(), "A,B,C,");
    // A window that registered nothing: nothing queued, the local capture actor not called.
    ASSERT_TRUE(f.window_events->send(window_actor::WindowClosed{7}).ok());
    EXPECT_FALSE(next_within(f.capture_requests.receiver, std::chrono::milliseconds(200)));
    // Two identical withdrawals (A and B), each followed by a synchronisation.
    ASSERT_TRUE(f.window_events->send(window_actor::WindowClosed{1}).ok());
    EXPECT_EQ(f.next_sync(), "C,");
    EXPECT_EQ(f.next_sync(), "C,");
    EXPECT_FALSE(next_within(f.capture_requests.receiver, std::chrono::milliseconds(100)));
    f.audio("A", {0.5f});
    f.audio("C", {0.5f});
    EXPECT_EQ(f.next_stats(), "2:C=0.500000");
}

TEST(SourcePreviewActor, AClosedWindowWhileTheChannelIsFullNeverWaitsOnItself) {
    Fixture f;
    f.send(Register{"t", 1, {spec("A")}});
    EXPECT_EQ(f.next_sync(), "A,");
    // Stall the actor on the local capture channel (64 places): it waits for room while the
    // requests channel fills up behind it.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(f.capture_requests.sender.try_send(local_capture_actor::StopRecording{}),
                  runtime::TrySend::Sent);
    f.send(Register{"t", 2, {spec("B")}});  // the actor takes this and waits on the full channel
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (std::size_t i = 0; i < kSourcePreviewRequestCapacity; ++i)
        f.send(Register{"x", 3, {spec("C")}});
    ASSERT_TRUE(f.window_events->send(window_actor::WindowClosed{1}).ok());
    // Drain: the filler, then 1 + 100 register syncs, then the withdrawal's.
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(next_within(f.capture_requests.receiver)) << i;
    EXPECT_EQ(f.next_sync(), "A,B,");
    for (std::size_t i = 0; i < kSourcePreviewRequestCapacity; ++i)
        ASSERT_EQ(f.next_sync(), "A,B,C,") << i;
    EXPECT_EQ(f.next_sync(), "B,C,");
}

TEST(SourcePreviewActor, AClosedCaptureBroadcastIsLeftAloneAndTheWindowsEndTheActor) {
    log::LogCapture logs;
    Fixture f;
    f.capture_events.reset();
    f.send(Register{"t", 1, {spec("A")}});
    EXPECT_EQ(f.next_sync(), "A,");
    f.send(Unregister{"t", 1, {"A"}});
    EXPECT_EQ(f.next_sync(), "stop");
    int closed = 0;
    for (const auto& line : logs.lines())
        closed += line.message == "Local capture preview actor packet channel closed";
    EXPECT_EQ(closed, 1);
    // The window broadcast's end ends the actor: its request channel closes.
    f.window_events.reset();
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        Status posted = f.handle->register_source_previews(Register{"t", 1, {spec("A")}});
        ended = !posted.ok() && posted.error().chain_text().ends_with("channel is closed");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace velmora::source_preview_actor
