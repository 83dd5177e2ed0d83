// The transcription actor over a real task actor (runs ended by the test), a real store and a
// stand-in for the module actor's model path.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "../task_backend.hpp"
#include "process/main/runtime/actors/transcription/transcription_actor.hpp"
#include "support.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/store_core/manager.hpp"

namespace velmora::transcription_actor {
namespace {

using namespace std::chrono_literals;

using FakeBackend = test_support::ScriptedTaskBackend;

// The module actor's answer: held back until `open`, then the path or `error`.
struct ModelGate {
    runtime::CancellationToken ready;
    std::optional<std::string> error;
    void open() { ready.cancel(); }
};

runtime::Task<Result<std::filesystem::path>> model_path(std::shared_ptr<ModelGate> gate) {
    co_await gate->ready.cancelled();
    if (gate->error) co_return Err(*gate->error);
    co_return std::filesystem::path("/models/small.bin");
}

std::string status_text(const store::GenericCommand& command) {
    std::string out;
    json::Writer w(out);
    store::write_sorted(w, command);
    return out;
}

class TranscriptionActorTest : public ::testing::Test {
protected:
    void SetUp() override { start({}); }

    void start(ResourcePath resource) {
        auto commands = runtime::channel<store::GenericCommand>(512);
        command_rx_ = std::move(commands.receiver);
        if (!resource) {
            resource = [](std::string_view name) -> Result<std::filesystem::path> {
                return std::filesystem::path("/resources") / name;
            };
        }
        handle_ = rt_.block_on(
            [](TranscriptionActorTest* self, runtime::Sender<store::GenericCommand> commands,
               ResourcePath resource) -> runtime::Task<TranscriptionActorHandle> {
                auto tasks = task_actor::create_task_actor_over(
                    [self](task_actor::TaskUpdateSender updates) {
                        self->backend_ = std::make_shared<FakeBackend>(std::move(updates));
                        return std::shared_ptr<task::TaskBackend>(self->backend_);
                    },
                    commands);
                TranscriptionActorContext context{self->manager_->clone_store_view(), tasks,
                                                  [gate = self->gate_] { return model_path(gate); },
                                                  commands, std::move(resource)};
                co_return create_transcription_actor(runtime::Executor::current(),
                                                     std::move(context));
            }(this, std::move(commands.sender), std::move(resource)));
    }

    void put(store::Project p) {
        auto view = manager_->clone_store_view();
        auto guard = view.lock().blocking_write();
        const std::string id = p.id;
        guard->root.projects.insert_or_assign(id, std::move(p));
    }
    void send(TranscriptionActorRequest request) {
        ASSERT_TRUE(
            rt_.block_on(actors::queue_request(handle_->request_sender(), std::move(request)))
                .ok());
    }
    // The status commands sent so far, waiting until there are `n`.
    std::vector<std::string> statuses(std::size_t n) {
        for (int i = 0; i < 500 && statuses_.size() < n; ++i) {
            while (auto c = command_rx_.try_recv()) {
                if (c->kind.is_media_transcription_status_update())
                    statuses_.push_back(status_text(*c));
            }
            if (statuses_.size() < n) std::this_thread::sleep_for(10ms);
        }
        return statuses_;
    }
    bool wait_log(log::LogCapture& logs, log::Level level, const std::string& message) {
        for (int i = 0; i < 500; ++i) {
            if (logs.contains(level, message)) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    runtime::Runtime rt_{{.worker_threads = 2}};
    std::shared_ptr<store::StoreManager> manager_ = store::create_store_manager(
        [](const store::Root&,
           const store::GenericCommand&) -> Result<std::vector<store::GenericPatch>> {
            return std::vector<store::GenericPatch>{};
        });
    std::shared_ptr<ModelGate> gate_ = std::make_shared<ModelGate>();
    std::shared_ptr<FakeBackend> backend_;
    runtime::Receiver<store::GenericCommand> command_rx_;
    std::optional<TranscriptionActorHandle> handle_;
    std::vector<std::string> statuses_;
};

std::string status_command(const std::string& media, const std::string& status) {
    return R"({"interaction":null,"kind":{"kind":"media.transcription_status.update","status":)" +
           status + R"(},"scope":{"kind":"Media","media_id":")" + media +
           R"(","project_id":"p"},"source_window":null,"transaction":null})";
}
const std::string kQueued = R"({"kind":"Pending","progress":null})";

TEST_F(TranscriptionActorTest, QueuedThenProgressThenTheTranscription) {
    log::LogCapture logs;
    put(project({media("m1", "/media/m1.wav")}, {"m1"}));
    send(TranscribeProjectMedias{"p", {"m1"}});
    EXPECT_EQ(statuses(1), std::vector<std::string>{status_command("m1", kQueued)});
    gate_->open();
    auto runs = backend_->wait_runs(1);
    ASSERT_EQ(runs.size(), 1u);
    const auto& request = *runs[0];
    EXPECT_EQ(request.kind, "transcribe_media");
    EXPECT_EQ(request.priority, task::TaskPriority::Low);
    EXPECT_EQ(request.max_concurrency, 1u);
    EXPECT_FALSE(request.poisonous);
    const auto* args = request.args->as<task::TranscribeMediaTaskArgs>();
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(args->media_path, "/media/m1.wav");
    EXPECT_EQ(args->whisper_model_path, "/models/small.bin");
    EXPECT_EQ(args->silero_vad_model_path, "/resources/silero_vad.onnx");

    backend_->update(request.id,
                     task::make_update(task::TranscribeMediaTaskUpdate::make_progress({0.25f})));
    statuses(2);
    store::Transcription transcription;
    transcription.segments.push_back({{{"hello", 0.5, 0.9}}});
    backend_->finish(request.id, task::make_result(task::TranscribeMediaTaskResult{transcription}));
    EXPECT_EQ(
        statuses(3),
        (std::vector<std::string>{
            status_command("m1", kQueued),
            status_command("m1", R"({"kind":"Pending","progress":0.25})"),
            status_command(
                "m1",
                R"({"kind":"Success","transcription":{"segments":[{"tokens":[{"end":0.9,"start":0.5,"text":"hello"}]}]}})")}));
    EXPECT_TRUE(wait_log(logs, log::Level::Info, "Transcription for media 'm1' completed"));

    // Late progress and an unknown id change nothing.
    send(UpdateTaskStatus{request.id, Running{0.9}});
    send(UpdateTaskStatus{999, Running{0.1}});
    EXPECT_TRUE(wait_log(logs, log::Level::Warn,
                         "Transcription task " + std::to_string(request.id) +
                             " is already completed, skipping progress update"));
    EXPECT_TRUE(wait_log(logs, log::Level::Warn, "Transcription task 999 not found"));
    EXPECT_EQ(statuses(0).size(), 3u);

    // A transcribed media is transcribed again when asked by name.
    send(TranscribeProjectMedias{"p", {"m1", "gone"}});
    EXPECT_EQ(statuses(4).back(), status_command("m1", kQueued));
    EXPECT_TRUE(
        logs.contains(log::Level::Warn, "Media gone not found in project for transcription"));
}

TEST_F(TranscriptionActorTest, PendingListSkipsDuplicatesMissingLocationsAndFinishedMedias) {
    log::LogCapture logs;
    put(project(
        {media("m1", "/media/m1.wav"), media("m2", std::nullopt),
         media("m3", "/media/m3.wav",
               store::TranscriptionStatus::make_success({store::Transcription{}})),
         media("m4", "/media/m4.wav", store::TranscriptionStatus::make_failed({"earlier"}))},
        {"m1", "m1", "m2", "m3", "m4"}));
    send(TranscribePendingMedias{"p"});
    send(TranscribePendingMedias{"nope"});
    EXPECT_TRUE(wait_log(logs, log::Level::Error,
                         "Failed to get medias to be transcribed: Project nope not found"));
    EXPECT_EQ(statuses(2), (std::vector<std::string>{status_command("m1", kQueued),
                                                     status_command("m4", kQueued)}));
    EXPECT_TRUE(logs.contains(log::Level::Warn, "Media m1 is already queued or being transcribed"));
    EXPECT_TRUE(logs.contains(log::Level::Warn, "Unable to transcribe media, m2 has no location"));
    EXPECT_FALSE(logs.contains(log::Level::Info, "Scheduling transcription for media 'm3'..."));
    gate_->open();
    EXPECT_EQ(backend_->wait_runs(2).size(), 2u);
}

TEST_F(TranscriptionActorTest, CancelBeforeAndAfterSubmission) {
    log::LogCapture logs;
    put(project({media("m1", "/media/m1.wav"), media("m2", "/media/m2.wav")}, {"m1", "m2"}));
    send(TranscribeProjectMedias{"p", {"m1"}});
    statuses(1);
    // Still waiting for the model: the actor ends it itself, and nothing is ever submitted.
    send(CancelTranscriptions{"p", {}});
    send(CancelTranscriptions{"p", {"m1"}});
    EXPECT_EQ(statuses(2).back(), status_command("m1", R"({"kind":"Cancelled"})"));
    EXPECT_TRUE(logs.contains(log::Level::Info, "Cancelling transcription tasks for project p"));
    gate_->open();

    send(TranscribeProjectMedias{"p", {"m2"}});
    auto runs = backend_->wait_runs(1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]->args->as<task::TranscribeMediaTaskArgs>()->media_path, "/media/m2.wav");
    send(CancelAll{});
    EXPECT_EQ(statuses(4),
              (std::vector<std::string>{
                  status_command("m1", kQueued), status_command("m1", R"({"kind":"Cancelled"})"),
                  status_command("m2", kQueued), status_command("m2", R"({"kind":"Cancelled"})")}));
    EXPECT_TRUE(
        wait_log(logs, log::Level::Error, "Transcription for media 'm2' failed: cancelled"));
    EXPECT_EQ(backend_->requests().size(), 1u);
}

TEST_F(TranscriptionActorTest, ModelActorGoneFailsTheMedia) {
    gate_->error = "channel closed";
    gate_->open();
    put(project({media("m1", "/media/m1.wav")}, {"m1"}));
    send(TranscribeProjectMedias{"p", {"m1"}});
    EXPECT_EQ(statuses(2).back(),
              status_command(
                  "m1", R"({"error":"Speech model unavailable: channel closed","kind":"Failed"})"));
    EXPECT_TRUE(backend_->requests().empty());
}

TEST_F(TranscriptionActorTest, MissingDetectorModelStopsTheList) {
    log::LogCapture logs;
    start([](std::string_view name) -> Result<std::filesystem::path> {
        return Err("Resource not found: /resources/" + std::string(name));
    });
    put(project({media("m1", "/media/m1.wav"), media("m2", "/media/m2.wav")}, {"m1", "m2"}));
    send(TranscribeProjectMedias{"p", {"m1", "m2"}});
    EXPECT_TRUE(wait_log(logs, log::Level::Error,
                         "Failed to handle transcription actor request: Resource not found: "
                         "/resources/silero_vad.onnx"));
    EXPECT_TRUE(logs.contains(log::Level::Info, "Scheduling transcription for media 'm1'..."));
    EXPECT_FALSE(logs.contains(log::Level::Info, "Scheduling transcription for media 'm2'..."));
    EXPECT_TRUE(statuses(0).empty());
}

}  // namespace
}  // namespace velmora::transcription_actor
