// The transcribe_media task body on real files: espeak-ng speech, the shipped detector model and
// a generated whisper model.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tasks/transcribe_media/transcribe_media.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/whisper/generated_model.hpp"

namespace velmora::tasks {
namespace {

namespace fs = std::filesystem;

runtime::Runtime& rt() {
    static runtime::Runtime r({.worker_threads = 2});
    return r;
}

class Context final : public task::TaskContext {
public:
    runtime::CancellationToken cancellation_token() const override { return token; }
    runtime::Task<Status> post_update(task::TaskUpdatePtr update) override {
        std::lock_guard lock(mutex);
        const float p = update->as<task::TranscribeMediaTaskUpdate>()->as_progress().percentage;
        updates.push_back(p);
        if (cancel_at_end && p >= 1.0f) token.cancel();
        co_return Status{};
    }
    const std::type_info& context_type() const noexcept override { return typeid(Context); }
    runtime::CancellationToken token;
    // Cancels the task when the engine reports that it has gone through all the speech.
    bool cancel_at_end = false;
    std::mutex mutex;
    std::vector<float> updates;
};

class TranscribeMediaTask : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char name[] = "/tmp/velmora-transcribe-task-XXXXXX";
        dir_ = new fs::path(::mkdtemp(name));
        const std::string d = dir_->string();
        const std::string script =
            "cd '" + d +
            "' && espeak-ng -w speech.wav 'The quick brown fox jumps over the lazy dog.' && "
            "ffmpeg -loglevel error -y -f lavfi -i anullsrc=r=22050:cl=mono -t 1 silence.wav && "
            "ffmpeg -loglevel error -y -i silence.wav -i speech.wav -i silence.wav "
            "-filter_complex '[0][1][2]concat=n=3:v=0:a=1' padded.wav && "
            "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x64:rate=10 -t 1 -an "
            "video.mp4";
        ASSERT_EQ(std::system(script.c_str()), 0);
        ASSERT_TRUE(whisper::testing::write_generated_model(d + "/model.bin", {}).ok());
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
    }

    static task::TranscribeMediaTaskArgs args(const std::string& media) {
        return {(*dir_ / media).string(), (*dir_ / "model.bin").string(),
                (fs::path(VELMORA_BIN_DIR) / "resources" / "silero_vad.onnx").string()};
    }
    static task::ExecutorOutcome<task::TranscribeMediaTaskResult> run(
        const task::TranscribeMediaTaskArgs& a, std::shared_ptr<Context> context) {
        return rt().block_on(execute_transcribe_media_task(a, context));
    }
    static fs::path* dir_;
};
fs::path* TranscribeMediaTask::dir_ = nullptr;

TEST_F(TranscribeMediaTask, TranscribesTheSpeechWithProgress) {
    auto context = std::make_shared<Context>();
    auto outcome = run(args("padded.wav"), context);
    ASSERT_EQ(outcome.index(), 0u) << std::get<task::TaskError>(outcome).display();
    const auto& segments = std::get<0>(outcome).transcription.segments;
    ASSERT_FALSE(segments.empty());
    for (const auto& s : segments) {
        for (const auto& t : s.tokens) {
            EXPECT_GE(t.start, 0.0);
            EXPECT_LE(t.start, 4.0);
        }
    }
    std::lock_guard lock(context->mutex);
    for (float p : context->updates) {
        EXPECT_GE(p, 0.0f);
        EXPECT_LE(p, 1.0f);
    }
}

// Cancelled before the transcriber's one abort check: the task ends `Cancelled`.
TEST_F(TranscribeMediaTask, CancelledBeforeTheCheckEndsCancelled) {
    auto context = std::make_shared<Context>();
    context->token.cancel();
    auto outcome = run(args("padded.wav"), context);
    ASSERT_EQ(outcome.index(), 1u);
    EXPECT_EQ(std::get<task::TaskError>(outcome).display(), "cancelled");
}

// Cancelled once the engine has gone through all the speech (it reports its whole progress only
// after its last abort check): the run keeps its result.
TEST_F(TranscribeMediaTask, CancelledAfterTheEngineKeepsTheResult) {
    auto context = std::make_shared<Context>();
    context->cancel_at_end = true;
    auto outcome = run(args("padded.wav"), context);
    ASSERT_EQ(outcome.index(), 0u) << std::get<task::TaskError>(outcome).display();
    EXPECT_FALSE(std::get<0>(outcome).transcription.segments.empty());
    // The last progress value reaches the context on its own task; it must come.
    for (int i = 0; i < 500 && !context->token.is_cancelled(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(context->token.is_cancelled());
}

// A media without audio, or a model that is not there: the job fails, the task says only
// which task failed.
TEST_F(TranscribeMediaTask, FailedJobsEndAsOther) {
    auto missing = args("padded.wav");
    missing.whisper_model_path = (*dir_ / "none.bin").string();
    for (const auto& a : {args("video.mp4"), args("absent.wav"), missing}) {
        auto outcome = run(a, std::make_shared<Context>());
        ASSERT_EQ(outcome.index(), 1u) << a.media_path;
        const auto& error = std::get<task::TaskError>(outcome);
        EXPECT_EQ(error.kind, task::TaskError::Kind::Other);
        EXPECT_TRUE(error.message.starts_with("task ") && error.message.ends_with(" panicked"))
            << error.message;
    }
}

}  // namespace
}  // namespace velmora::tasks
