#pragma once

// A take's encoders: one encode worker thread per recorded source and a cursor encode worker
// where a cursor file is asked for; the start of a take and its finalisation into durations.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "service/services/local_capture/state.hpp"
#include "velmora/base/result.hpp"
#include "velmora/encode/encoder.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::service::local_capture {

// A worker failure as the take reports it.
struct EncodeWorkerError {
    enum class Kind { SkippedSample, WorkerCrashed, UnexpectedTermination, FinalizationError };
    Kind kind = Kind::WorkerCrashed;
    std::optional<Error> error;
    // "Skipped sample", "Worker crashed", "Unexpected termination", "Finalization error <e>".
    std::string text() const;
};

// How a take's workers are started: the real threads, or stand-ins in tests.
struct WorkerFactory {
    std::function<encode::WorkerThread(encode::EncoderOptions, std::string,
                                       runtime::Sender<encode::WorkerResponse>,
                                       runtime::Receiver<encode::EncoderRequest>)>
        encode = encode::spawn_encode_worker;
    std::function<encode::WorkerThread(std::filesystem::path, std::string,
                                       runtime::Sender<encode::WorkerResponse>,
                                       runtime::Receiver<encode::CursorEncoderRequest>)>
        cursor = encode::spawn_cursor_encode_worker;
};

// The encoder options of one recorded source.
encode::EncoderOptions recording_encoder_options(RecordedKind kind, std::filesystem::path path,
                                                 store::VideoEncoderKind preferred);

runtime::Task<Result<EncodeWorkerHandle>> spawn_encode_worker(const WorkerFactory& workers,
                                                              std::string source_id,
                                                              encode::EncoderOptions options);
runtime::Task<Result<CursorEncodeWorkerHandle>> spawn_cursor_encode_worker(
    const WorkerFactory& workers, std::string source_id, std::filesystem::path path);

// After `Finalize` was sent: the answer, then the joined thread; none on success.
runtime::Task<std::optional<EncodeWorkerError>> finalize_encode_worker(EncodeWorkerHandle handle);

struct RecordedSource {
    std::string id;
    RecordedKind kind = RecordedKind::Screen;
};

// Starts a worker per source (and per cursor path), builds the take with its clock running, and
// jump-starts every screen from its cached frame.
runtime::Task<Result<RecordingSession>> start_recording_session(
    std::vector<RecordedSource> sources, app::LocalCaptureRecordingOptions options,
    runtime::Sender<app::MediaUpdate> media_updates, const FrameCache& cache, runtime::Clock& clock,
    const WorkerFactory& workers);

// The durations, one update per encoder in order; the session is released either way.
runtime::Task<Result<std::vector<app::MediaUpdate>>> finalize_recording_session(
    RecordingSession session, const FrameCache& cache);

}  // namespace velmora::service::local_capture
