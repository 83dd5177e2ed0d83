#include "velmora/encode/worker.hpp"

#include "velmora/log/log.hpp"
#include "velmora/runtime/thread.hpp"

namespace velmora::encode {
namespace {

constexpr const char* kWorkerTarget = "velmora::service::services::local_capture::record::encoder";

}  // namespace

Status send_worker_response(const runtime::Sender<WorkerResponse>& responses,
                            WorkerResponse response) {
    const bool error = response.error.has_value();
    if (!responses.send(std::move(response)).wait()) {
        return Err(error ? "Failed to send error response" : "Failed to send success response");
    }
    return {};
}

std::string debug_text(const WorkerResponse& response) {
    using K = WorkerResponse::Kind;
    switch (response.kind) {
        case K::InitializationSuccess:
            return "InitializationSuccess";
        case K::FinalizationSuccess:
            return "FinalizationSuccess";
        case K::InitializationError:
            return "InitializationError(" + (response.error ? response.error->chain_text() : "") +
                   ")";
        case K::FinalizationError:
            return "FinalizationError(" + (response.error ? response.error->chain_text() : "") +
                   ")";
    }
    return "?";
}

WorkerThread::~WorkerThread() {
    if (thread_.joinable()) thread_.join();
}

Status WorkerThread::join() {
    if (!thread_.joinable()) return Err("worker thread already joined");
    thread_.join();
    return result_.get();
}

Status run_encode_worker(EncoderOptions options, std::string name,
                         runtime::Sender<EncoderResponse> responses,
                         runtime::Receiver<EncoderRequest> requests) {
    using K = WorkerResponse::Kind;
    auto created = create_encoder(std::move(options));
    if (!created) {
        return send_worker_response(responses,
                                    {K::InitializationError, std::move(created).error()});
    }
    std::unique_ptr<Encoder> encoder = std::move(created).value();
    TRY(send_worker_response(responses, {K::InitializationSuccess, std::nullopt}));
    for (;;) {
        auto request = requests.blocking_recv();
        if (!request) {
            log::warn(kWorkerTarget,
                      "Recording session terminated before asking encoder '{}' to finalize, "
                      "attempting forced finalization",
                      name);
            auto finished = encoder->finish();
            if (!finished) {
                log::error(kWorkerTarget, "Encoder '{}' forced-finalization failed: {}", name,
                           finished.error().message());
            } else {
                log::info(kWorkerTarget, "Encoder '{}' forced-finalized successfully", name);
            }
            return {};
        }
        if (auto* video = std::get_if<EncoderRequest::EncodeVideo>(&request->value)) {
            VELMORA_TRY_CTX(encoder->send_video_sample(std::move(video->sample)),
                            "Failed to encode video sample");
        } else if (auto* audio = std::get_if<EncoderRequest::EncodeAudio>(&request->value)) {
            VELMORA_TRY_CTX(encoder->send_audio_sample(std::move(audio->sample)),
                            "Failed to encode audio sample");
        } else {
            auto finished = encoder->finish();
            if (!finished) {
                return send_worker_response(responses,
                                            {K::FinalizationError, std::move(finished).error()});
            }
            return send_worker_response(responses, {K::FinalizationSuccess, std::nullopt});
        }
    }
}

WorkerThread spawn_encode_worker(EncoderOptions options, std::string name,
                                 runtime::Sender<EncoderResponse> responses,
                                 runtime::Receiver<EncoderRequest> requests) {
    std::string thread_name = "encode-worker-" + name;
    return WorkerThread(
        std::move(thread_name),
        [options = std::move(options), name = std::move(name), responses = std::move(responses),
         requests = std::move(requests)]() mutable {
            return run_encode_worker(std::move(options), std::move(name), std::move(responses),
                                     std::move(requests));
        });
}

}  // namespace velmora::encode
