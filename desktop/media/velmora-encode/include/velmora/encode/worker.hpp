#pragma once

// The encoder worker: one operating-system thread per recorded source owns one encoder, so
// that blocking encoder and file calls never run on the asynchronous run time. The session
// feeds it over a request channel and learns start-up and finalization over a response channel
// (both bounded, 20 items, created by the session).

#include <exception>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "velmora/base/result.hpp"
#include "velmora/encode/encoder.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/thread.hpp"

namespace velmora::encode {

inline constexpr std::size_t kWorkerChannelCapacity = 20;

struct EncoderRequest {
    struct EncodeVideo {
        sample::VideoSamplePtr sample;
    };
    struct EncodeAudio {
        sample::AudioSamplePtr sample;
    };
    struct Finalize {};
    std::variant<EncodeVideo, EncodeAudio, Finalize> value;
};

// The answers of a worker (also the cursor worker's, which never sends FinalizationError).
struct WorkerResponse {
    enum class Kind : std::uint8_t {
        InitializationSuccess,
        InitializationError,
        FinalizationSuccess,
        FinalizationError,
    };
    Kind kind = Kind::InitializationSuccess;
    std::optional<Error> error;  // with the two error kinds
};
using EncoderResponse = WorkerResponse;

// "InitializationSuccess", "InitializationError(<message>)", ...
std::string debug_text(const WorkerResponse& response);

// Sends a worker's answer, waiting for room; a closed channel is "Failed to send error response"
// or "Failed to send success response".
Status send_worker_response(const runtime::Sender<WorkerResponse>& responses,
                            WorkerResponse response);

// A worker thread: join() waits for it and gives its result, a failure being an orderly end
// of the thread (never of the process).
class WorkerThread {
public:
    WorkerThread() = default;
    template <typename Body>
    WorkerThread(std::string thread_name, Body body) {
        std::promise<Status> promise;
        result_ = promise.get_future();
        thread_ =
            runtime::spawn_thread(std::move(thread_name),
                                  [body = std::move(body), promise = std::move(promise)]() mutable {
                                      promise.set_value(run_guarded(body));
                                  });
    }
    WorkerThread(WorkerThread&&) = default;
    WorkerThread& operator=(WorkerThread&&) = default;
    ~WorkerThread();

    bool joinable() const { return thread_.joinable(); }
    Status join();

private:
    // The body's result, or its escaping exception as a failure ("thread panicked: …").
    template <typename Body>
    static Status run_guarded(Body& body) {
        try {
            return body();
        } catch (const std::exception& e) {
            return Err(std::string("thread panicked: ") + e.what());
        } catch (...) {
            return Err("thread panicked");
        }
    }

    std::thread thread_;
    std::future<Status> result_;
};

// The worker's body: create the encoder (InitializationError / InitializationSuccess), encode
// requests in order, Finalize answers and ends; a closed request channel finalizes by force
// (logged, no answer). Encode failures end the thread with "Failed to encode video sample" or
// "Failed to encode audio sample" over the cause; an unanswerable response with "Failed to
// send success response" or "Failed to send error response".
Status run_encode_worker(EncoderOptions options, std::string name,
                         runtime::Sender<EncoderResponse> responses,
                         runtime::Receiver<EncoderRequest> requests);

// run_encode_worker on a thread named "encode-worker-" + name.
WorkerThread spawn_encode_worker(EncoderOptions options, std::string name,
                                 runtime::Sender<EncoderResponse> responses,
                                 runtime::Receiver<EncoderRequest> requests);

}  // namespace velmora::encode
