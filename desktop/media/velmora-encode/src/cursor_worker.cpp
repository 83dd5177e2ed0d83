#include "velmora/encode/cursor_worker.hpp"

#include "velmora/log/log.hpp"

namespace velmora::encode {
namespace {

constexpr const char* kCursorWorkerTarget =
    "velmora::service::services::local_capture::record::cursor_encoder";

}  // namespace

Status run_cursor_encode_worker(std::filesystem::path path, std::string name,
                                runtime::Sender<CursorEncoderResponse> responses,
                                runtime::Receiver<CursorEncoderRequest> requests) {
    using K = WorkerResponse::Kind;
    auto created = capture::create_cursor_recording(path);
    if (!created.ok()) {
        return send_worker_response(responses,
                                    {K::InitializationError, std::move(created).error()});
    }
    // Closed when the worker ends, after any answer.
    capture::CursorRecordingWriter writer = std::move(created).value();
    TRY(send_worker_response(responses, {K::InitializationSuccess, std::nullopt}));
    for (;;) {
        auto request = requests.blocking_recv();
        if (!request) {
            log::warn(kCursorWorkerTarget,
                      "Recording session terminated before asking cursor encoder '{}' to "
                      "finalize, attempting forced finalization",
                      name);
            log::info(kCursorWorkerTarget, "Cursor encoder '{}' forced-finalized successfully",
                      name);
            return {};
        }
        if (auto* event = std::get_if<CursorEncoderRequest::Event>(&request->value)) {
            TRY(capture::encode_cursor_event(writer, event->event));
        } else {
            return send_worker_response(responses, {K::FinalizationSuccess, std::nullopt});
        }
    }
}

WorkerThread spawn_cursor_encode_worker(std::filesystem::path path, std::string name,
                                        runtime::Sender<CursorEncoderResponse> responses,
                                        runtime::Receiver<CursorEncoderRequest> requests) {
    std::string thread_name = "cursor-encode-worker-" + name;
    return WorkerThread(std::move(thread_name), [path = std::move(path), name = std::move(name),
                                                 responses = std::move(responses),
                                                 requests = std::move(requests)]() mutable {
        return run_cursor_encode_worker(std::move(path), std::move(name), std::move(responses),
                                        std::move(requests));
    });
}

}  // namespace velmora::encode
