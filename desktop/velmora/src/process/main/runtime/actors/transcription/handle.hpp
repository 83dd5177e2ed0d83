#pragma once
// What other actors hold of the transcription actor: its bounded request channel.

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "process/main/runtime/actors/handle_support.hpp"

namespace velmora::transcription_actor {

inline constexpr std::size_t kTranscriptionRequestCapacity = 32;

struct CancelAll {};
struct TranscribeProjectMedias {
    std::string project_id;
    std::vector<std::string> medias;
};

using TranscriptionActorRequest = std::variant<CancelAll, TranscribeProjectMedias>;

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

    const runtime::Sender<TranscriptionActorRequest>& request_sender() const { return requests_; }

private:
    runtime::Sender<TranscriptionActorRequest> requests_;
};

}  // namespace velmora::transcription_actor
