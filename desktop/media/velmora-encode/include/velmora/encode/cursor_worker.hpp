#pragma once

// The cursor encoder worker: one operating-system thread per cursor recording owns the open
// cursor file and appends the session's cursor events to it, in the order sent. It speaks the
// encoder worker's protocol (worker.hpp) and never answers FinalizationError: closing the file
// is all a cursor recording needs to be complete.

#include <filesystem>
#include <string>
#include <variant>

#include "velmora/base/result.hpp"
#include "velmora/capture/cursor_recording.hpp"
#include "velmora/encode/worker.hpp"
#include "velmora/runtime/channel.hpp"

namespace velmora::encode {

struct CursorEncoderRequest {
    struct Event {
        capture::CursorEvent event;
    };
    struct Finalize {};
    std::variant<Event, Finalize> value;
};
using CursorEncoderResponse = WorkerResponse;

// Creates the file (InitializationError / InitializationSuccess), appends events in order,
// Finalize answers and ends; a closed request channel ends by force (logged, no answer). A
// failed write ends the thread with the writer's error; an unanswerable response with "Failed
// to send success response" or "Failed to send error response".
Status run_cursor_encode_worker(std::filesystem::path path, std::string name,
                                runtime::Sender<CursorEncoderResponse> responses,
                                runtime::Receiver<CursorEncoderRequest> requests);

// run_cursor_encode_worker on a thread named "cursor-encode-worker-" + name.
WorkerThread spawn_cursor_encode_worker(std::filesystem::path path, std::string name,
                                        runtime::Sender<CursorEncoderResponse> responses,
                                        runtime::Receiver<CursorEncoderRequest> requests);

}  // namespace velmora::encode
