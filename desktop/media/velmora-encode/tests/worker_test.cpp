#include <gtest/gtest.h>

#include "velmora/encode/worker.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::encode {
namespace {

namespace st = sample::test;
using K = WorkerResponse::Kind;

struct Worker {
    runtime::Sender<EncoderRequest> requests;
    runtime::Receiver<EncoderResponse> responses;
    WorkerThread thread;
};

Worker start(EncoderOptions options) {
    auto [req_tx, req_rx] = runtime::channel<EncoderRequest>(kWorkerChannelCapacity);
    auto [resp_tx, resp_rx] = runtime::channel<EncoderResponse>(kWorkerChannelCapacity);
    auto thread =
        spawn_encode_worker(std::move(options), "screen-1", std::move(resp_tx), std::move(req_rx));
    return {std::move(req_tx), std::move(resp_rx), std::move(thread)};
}

void send(Worker& w, EncoderRequest request) {
    ASSERT_TRUE(w.requests.send(std::move(request)).wait().ok());
}

EncoderRequest video(int i) {
    return {EncoderRequest::EncodeVideo{st::solid_bgra_frame(16, 16, {i, 30}, 40)}};
}

TEST(EncodeWorker, AnswersStartAndFinalizeAndIgnoresWhatFollowsFinalize) {
    st::TempDir dir;
    auto w = start({.output_path = dir / "s.mp4", .video_enabled = true, .fragmented = true});
    auto first = w.responses.blocking_recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, K::InitializationSuccess);
    for (int i = 0; i < 3; ++i) send(w, video(i));
    send(w, {EncoderRequest::Finalize{}});
    send(w, video(3));  // queued behind Finalize: never handled
    auto last = w.responses.blocking_recv();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->kind, K::FinalizationSuccess);
    EXPECT_FALSE(w.responses.blocking_recv());  // the worker released its sender
    EXPECT_TRUE(w.thread.join().ok());
    EXPECT_EQ(st::count_video_packets(dir / "s.mp4"), "3\n");
}

TEST(EncodeWorker, FinalizeFirstAnswersWithTheEncodersError) {
    st::TempDir dir;
    auto w = start({.output_path = dir / "s.mp4", .video_enabled = true});
    ASSERT_EQ(w.responses.blocking_recv()->kind, K::InitializationSuccess);
    send(w, {EncoderRequest::Finalize{}});
    auto answer = w.responses.blocking_recv();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, K::FinalizationError);
    EXPECT_EQ(debug_text(*answer),
              "FinalizationError(Encoder has not been initialized correctly, this usually means "
              "some outputs did not receive any sample.)");
    EXPECT_TRUE(w.thread.join().ok());
}

TEST(EncodeWorker, ReleasedSenderFinalizesByForceWithoutAnswer) {
    st::TempDir dir;
    auto w = start({.output_path = dir / "s.mp4", .video_enabled = true, .fragmented = true});
    ASSERT_EQ(w.responses.blocking_recv()->kind, K::InitializationSuccess);
    for (int i = 0; i < 3; ++i) send(w, video(i));
    w.requests = {};
    EXPECT_FALSE(w.responses.blocking_recv());
    EXPECT_TRUE(w.thread.join().ok());
    EXPECT_EQ(st::count_video_packets(dir / "s.mp4"), "3\n");
}

TEST(EncodeWorker, FailuresEndTheThreadNotTheProcess) {
    st::TempDir dir;
    // The encoder cannot be created: exactly one answer and a normal end.
    auto bad = start({.output_path = dir / "s.mp4"});
    auto answer = bad.responses.blocking_recv();
    ASSERT_TRUE(answer);
    EXPECT_EQ(debug_text(*answer),
              "InitializationError(At least one of audio or video must be enabled)");
    EXPECT_FALSE(bad.responses.blocking_recv());
    EXPECT_TRUE(bad.thread.join().ok());

    // An encode failure ends the thread with its context; the session's next send fails.
    auto w = start({.output_path = dir / "a.wav", .audio_codec = AudioCodec::Wav});
    ASSERT_EQ(w.responses.blocking_recv()->kind, K::InitializationSuccess);
    send(w, video(0));
    auto joined = w.thread.join();
    ASSERT_FALSE(joined.ok());
    EXPECT_EQ(joined.error().chain_text(),
              "Failed to encode video sample: Sent video sample, but video is not enabled");
    EXPECT_FALSE(w.requests.send({EncoderRequest::Finalize{}}).wait().ok());

    // The session stopped listening before the start-up answer.
    auto [req_tx, req_rx] = runtime::channel<EncoderRequest>(kWorkerChannelCapacity);
    auto [resp_tx, resp_rx] = runtime::channel<EncoderResponse>(kWorkerChannelCapacity);
    resp_rx = {};
    auto thread = spawn_encode_worker({.output_path = dir / "b.mp4", .video_enabled = true}, "cam",
                                      std::move(resp_tx), std::move(req_rx));
    auto result = thread.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "Failed to send success response");
}

}  // namespace
}  // namespace velmora::encode
