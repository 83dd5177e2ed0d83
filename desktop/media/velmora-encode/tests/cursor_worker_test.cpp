#include "velmora/encode/cursor_worker.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "velmora/log/capture.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::encode {
namespace {

namespace st = sample::test;
using K = WorkerResponse::Kind;

struct Worker {
    runtime::Sender<CursorEncoderRequest> requests;
    runtime::Receiver<CursorEncoderResponse> responses;
    WorkerThread thread;
};

Worker start(std::filesystem::path path) {
    auto [req_tx, req_rx] = runtime::channel<CursorEncoderRequest>(kWorkerChannelCapacity);
    auto [resp_tx, resp_rx] = runtime::channel<CursorEncoderResponse>(kWorkerChannelCapacity);
    auto thread = spawn_cursor_encode_worker(std::move(path), "screen-1", std::move(resp_tx),
                                             std::move(req_rx));
    return {std::move(req_tx), std::move(resp_rx), std::move(thread)};
}

capture::CursorEvent event(int i) {
    return {{1'000'000'000LL * i, 1'000'000'000},
            10.0f * i,
            5.0f,
            1920,
            1080,
            static_cast<capture::CursorShape>(i % 3),
            capture::CursorEventKind::Moved};
}

void send_event(Worker& w, int i) {
    ASSERT_TRUE(w.requests.send({CursorEncoderRequest::Event{event(i)}}).wait().ok());
}

// The x of every event in the file, in order.
std::vector<float> read_back(const std::filesystem::path& path) {
    auto reader = capture::open_cursor_recording(
        capture::CursorFile(open(path.c_str(), O_RDONLY | O_CLOEXEC)));
    EXPECT_TRUE(reader.ok());
    std::vector<float> xs;
    while (reader.ok()) {
        auto next = capture::next_cursor_event(*reader);
        if (!next.ok() || !*next) break;
        xs.push_back((*next)->x);
    }
    return xs;
}

TEST(CursorEncodeWorker, AnswersStartAndFinalizeAndIgnoresWhatFollowsFinalize) {
    st::TempDir dir;
    auto w = start(dir / "s.cursor");
    auto first = w.responses.blocking_recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, K::InitializationSuccess);
    for (int i = 0; i < 3; ++i) send_event(w, i);
    ASSERT_TRUE(w.requests.send({CursorEncoderRequest::Finalize{}}).wait().ok());
    send_event(w, 3);  // queued behind Finalize: never written
    auto last = w.responses.blocking_recv();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->kind, K::FinalizationSuccess);
    EXPECT_FALSE(w.responses.blocking_recv());
    EXPECT_TRUE(w.thread.join().ok());
    EXPECT_EQ(read_back(dir / "s.cursor"), (std::vector<float>{0, 10, 20}));
}

TEST(CursorEncodeWorker, ReleasedSenderEndsByForceWithTheFileComplete) {
    log::LogCapture logs;
    st::TempDir dir;
    auto w = start(dir / "s.cursor");
    ASSERT_EQ(w.responses.blocking_recv()->kind, K::InitializationSuccess);
    for (int i = 0; i < 2; ++i) send_event(w, i);
    w.requests = {};
    EXPECT_FALSE(w.responses.blocking_recv());
    EXPECT_TRUE(w.thread.join().ok());
    EXPECT_EQ(read_back(dir / "s.cursor"), (std::vector<float>{0, 10}));
    EXPECT_TRUE(logs.contains(log::Level::Warn,
                              "Recording session terminated before asking cursor encoder "
                              "'screen-1' to finalize, attempting forced finalization"));
    EXPECT_TRUE(
        logs.contains(log::Level::Info, "Cursor encoder 'screen-1' forced-finalized successfully"));
}

// A file that cannot be made gives one InitializationError and an orderly end; a session that
// stopped listening makes the start-up answer fail the thread.
TEST(CursorEncodeWorker, Failures) {
    st::TempDir dir;
    {
        auto w = start(dir / "missing" / "s.cursor");
        auto answer = w.responses.blocking_recv();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->kind, K::InitializationError);
        EXPECT_FALSE(w.responses.blocking_recv());
        EXPECT_TRUE(w.thread.join().ok());
    }
    {
        auto [req_tx, req_rx] = runtime::channel<CursorEncoderRequest>(kWorkerChannelCapacity);
        auto [resp_tx, resp_rx] = runtime::channel<CursorEncoderResponse>(kWorkerChannelCapacity);
        resp_rx = {};  // the session no longer waits for the answer
        auto thread = spawn_cursor_encode_worker(dir / "s.cursor", "screen-1", std::move(resp_tx),
                                                 std::move(req_rx));
        auto joined = thread.join();
        ASSERT_FALSE(joined.ok());
        EXPECT_EQ(joined.error().message(), "Failed to send success response");
    }
}

}  // namespace
}  // namespace velmora::encode
