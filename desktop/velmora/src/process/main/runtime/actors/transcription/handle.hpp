#pragma once
// What other actors hold of the transcription actor: its bounded request channel (512 places),
// and the actor's own view of one transcription.

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "process/main/runtime/actors/handle_support.hpp"
#include "velmora/store/model/values.hpp"
#include "velmora/task/model.hpp"

namespace velmora::transcription_actor {

inline constexpr std::size_t kTranscriptionRequestCapacity = 512;

// The status of one transcription as the actor follows it. `Queued` and `Running` are active;
// the other three are final.
struct Queued {};
struct Running {
    double progress = 0;
};
struct Success {
    store::Transcription transcription;
};
struct Failed {
    std::string error;
};
struct Cancelled {};
using TranscriptionEntryStatus = std::variant<Queued, Running, Success, Failed, Cancelled>;

inline bool is_final(const TranscriptionEntryStatus& status) {
    return std::holds_alternative<Success>(status) || std::holds_alternative<Failed>(status) ||
           std::holds_alternative<Cancelled>(status);
}

// The project's medias that still need a transcription.
struct TranscribePendingMedias {
    std::string project_id;
};
// The listed medias of the project, whatever their status.
struct TranscribeProjectMedias {
    std::string project_id;
    std::vector<std::string> medias;
};
// The unfinished transcriptions of the listed medias of the project.
struct CancelTranscriptions {
    std::string project_id;
    std::vector<std::string> medias;
};
struct CancelAll {};
// From the actor's own side tasks: the new status of the transcription with this task id.
struct UpdateTaskStatus {
    task::TaskRequestId task_id = 0;
    TranscriptionEntryStatus status;
};

using TranscriptionActorRequest = std::variant<TranscribePendingMedias, TranscribeProjectMedias,
                                               CancelTranscriptions, CancelAll, UpdateTaskStatus>;

class TranscriptionActorHandle {
public:
    explicit TranscriptionActorHandle(runtime::Sender<TranscriptionActorRequest> requests)
        : requests_(std::move(requests)) {}
    static TranscriptionActorHandle closed() {
        return TranscriptionActorHandle(actors::closed_request_sender<TranscriptionActorRequest>());
    }

    runtime::Task<Status> cancel_all_transcriptions() const {
        return actors::queue_request(requests_, TranscriptionActorRequest(CancelAll{}));
    }
    runtime::Task<Status> transcribe_project_medias(std::string project_id,
                                                    std::vector<std::string> medias) const {
        return actors::queue_request(requests_, TranscriptionActorRequest(TranscribeProjectMedias{
                                                    std::move(project_id), std::move(medias)}));
    }
    runtime::Task<Status> transcribe_pending_medias(std::string project_id) const {
        return actors::queue_request(
            requests_, TranscriptionActorRequest(TranscribePendingMedias{std::move(project_id)}));
    }
    runtime::Task<Status> cancel_transcriptions(std::string project_id,
                                                std::vector<std::string> medias) const {
        return actors::queue_request(requests_, TranscriptionActorRequest(CancelTranscriptions{
                                                    std::move(project_id), std::move(medias)}));
    }

    const runtime::Sender<TranscriptionActorRequest>& request_sender() const { return requests_; }

private:
    runtime::Sender<TranscriptionActorRequest> requests_;
};

}  // namespace velmora::transcription_actor
