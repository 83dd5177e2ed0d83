// Export and import cancels, and the transcription requests.

#include "fakes.hpp"

namespace velmora::command_actor {
namespace {

using testing::Fixture;
using testing::message_of;

TEST(LongWorkRequests, ImportCancelConvertsTheIdAndPassesTheTaskManagersAnswer) {
    Fixture f;
    std::vector<task::TaskRequestId> asked;
    CancelTask cancel = [&asked](task::TaskRequestId id) -> Task<Status> {
        asked.push_back(id);
        if (id == 0) co_return Status{};
        co_return Err("Task not found: " + std::to_string(id));
    };
    auto run = [&](std::int32_t id) {
        return message_of(f.rt.block_on(handle_media_import_cancel_request(id, cancel)));
    };
    EXPECT_EQ(run(-1), "Failed to convert task id to u64 for media import cancel command");
    EXPECT_EQ(run(0), "ok");
    EXPECT_EQ(run(7), "Task not found: 7");
    EXPECT_EQ(asked, (std::vector<task::TaskRequestId>{0, 7}));
}

TEST(LongWorkRequests, ExportCancelRefusesANegativeId) {
    Fixture f;
    EXPECT_EQ(message_of(f.rt.block_on(handle_project_export_video_cancel_request(
                  -1, export_actor::ExportActorHandle::closed()))),
              "unable to convert task id from command to TaskRequestId");
}

TEST(LongWorkRequests, TranscriptionRequestsReachTheActorUnlessAutomaticTranscriptionIsOff) {
    Fixture f;
    log::LogCapture logs;
    auto queue = runtime::channel<transcription_actor::TranscriptionActorRequest>(8);
    transcription_actor::TranscriptionActorHandle transcription(queue.sender);

    f.apply(
        R"({"kind":{"kind":"settings.transcribe_clips_automatically.update","transcribe_clips_automatically":false}})");
    EXPECT_EQ(message_of(f.rt.block_on(handle_project_transcribe_pending_medias_request(
                  "p", f.manager->clone_store_view(), transcription))),
              "ok");
    EXPECT_TRUE(logs.contains(log::Level::Info,
                              "Transcription of pending medias skipped - automatic transcription "
                              "is disabled in settings"));
    EXPECT_FALSE(queue.receiver.try_recv());

    f.apply(
        R"({"kind":{"kind":"settings.transcribe_clips_automatically.update","transcribe_clips_automatically":true}})");
    EXPECT_EQ(message_of(f.rt.block_on(handle_project_transcribe_pending_medias_request(
                  "p", f.manager->clone_store_view(), transcription))),
              "ok");
    auto pending = queue.receiver.try_recv();
    ASSERT_TRUE(pending);
    EXPECT_EQ(std::get<transcription_actor::TranscribePendingMedias>(*pending).project_id, "p");

    // An empty list is sent as it stands.
    EXPECT_EQ(
        message_of(f.rt.block_on(handle_cancel_transcriptions_request("p", {}, transcription))),
        "ok");
    auto cancel = queue.receiver.try_recv();
    ASSERT_TRUE(cancel);
    const auto& c = std::get<transcription_actor::CancelTranscriptions>(*cancel);
    EXPECT_EQ(c.project_id, "p");
    EXPECT_TRUE(c.medias.empty());

    EXPECT_EQ(message_of(f.rt.block_on(handle_cancel_transcriptions_request(
                  "p", {"m"}, transcription_actor::TranscriptionActorHandle::closed()))),
              "channel closed");
}

}  // namespace
}  // namespace velmora::command_actor
