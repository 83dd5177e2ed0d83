#include "service/services/local_capture/record/session.hpp"

#include <set>

#include "service/services/local_capture/record/timing.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/log/log.hpp"
#include "velmora/store/model/enums.hpp"

namespace velmora::service::local_capture {

namespace {

constexpr std::string_view kEncoderTarget =
    "velmora::service::services::local_capture::record::encoder";

using encode::WorkerResponse;

std::string secs(double v) {
    return json::format_f64(v);
}

// Waits for a worker's first answer. On failure the thread is left to end on its own.
runtime::Task<Status> await_initialization(runtime::Receiver<WorkerResponse>& responses,
                                           std::string_view early_exit) {
    auto first = co_await responses.recv();
    if (!first) co_return Err(std::string(early_exit));
    switch (first->kind) {
        case WorkerResponse::Kind::InitializationSuccess:
            co_return ok();
        case WorkerResponse::Kind::InitializationError:
            co_return Err(first->error.value_or(Error("Initialization error")));
        default:
            co_return Err("Unexpected response: " + encode::debug_text(*first));
    }
}

std::string ids_text(const std::vector<RecordedSource>& sources) {
    std::string out = "[";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + sources[i].id + "\"";
    }
    return out + "]";
}

}  // namespace

std::string EncodeWorkerError::text() const {
    switch (kind) {
        case Kind::SkippedSample:
            return "Skipped sample";
        case Kind::WorkerCrashed:
            return "Worker crashed";
        case Kind::UnexpectedTermination:
            return "Unexpected termination";
        case Kind::FinalizationError:
            break;
    }
    return "Finalization error " + (error ? error->chain_text() : std::string());
}

encode::EncoderOptions recording_encoder_options(RecordedKind kind, std::filesystem::path path,
                                                 store::VideoEncoderKind preferred) {
    encode::EncoderOptions options;
    options.output_path = std::move(path);
    options.fragmented = true;
    options.quality = 2;
    if (kind == RecordedKind::Microphone) {
        options.preferred_video_encoder = encode::VideoEncoderKind::HardwareLegacy;
        options.video_enabled = false;
        options.audio_codec = encode::AudioCodec::Wav;
    } else {
        options.preferred_video_encoder = preferred == store::VideoEncoderKind::Hardware
                                              ? encode::VideoEncoderKind::Hardware
                                              : encode::VideoEncoderKind::HardwareLegacy;
        options.video_enabled = true;
    }
    return options;
}

runtime::Task<Result<EncodeWorkerHandle>> spawn_encode_worker(const WorkerFactory& workers,
                                                              std::string source_id,
                                                              encode::EncoderOptions options) {
    auto messages = runtime::channel<encode::EncoderRequest>(encode::kWorkerChannelCapacity);
    auto responses = runtime::channel<WorkerResponse>(encode::kWorkerChannelCapacity);
    EncodeWorkerHandle handle{
        source_id, {}, std::move(messages.sender), std::move(responses.receiver)};
    handle.thread = workers.encode(std::move(options), source_id, std::move(responses.sender),
                                   std::move(messages.receiver));
    Status started = co_await await_initialization(
        handle.responses, "Encode worker thread exited before initialization response");
    if (!started.ok()) co_return std::move(started).error();
    co_return std::move(handle);
}

runtime::Task<Result<CursorEncodeWorkerHandle>> spawn_cursor_encode_worker(
    const WorkerFactory& workers, std::string source_id, std::filesystem::path path) {
    auto messages = runtime::channel<encode::CursorEncoderRequest>(encode::kWorkerChannelCapacity);
    auto responses = runtime::channel<WorkerResponse>(encode::kWorkerChannelCapacity);
    CursorEncodeWorkerHandle handle{
        source_id, {}, std::move(messages.sender), std::move(responses.receiver)};
    handle.thread = workers.cursor(std::move(path), source_id, std::move(responses.sender),
                                   std::move(messages.receiver));
    Status started = co_await await_initialization(
        handle.responses, "Cursor encode worker thread exited before initialization response");
    if (!started.ok()) co_return std::move(started).error();
    co_return std::move(handle);
}

runtime::Task<std::optional<EncodeWorkerError>> finalize_encode_worker(EncodeWorkerHandle handle) {
    log::info(kEncoderTarget, "Waiting for finalization of encode worker for source {}",
              handle.source_id);
    auto response = co_await handle.responses.recv();
    if (handle.thread.joinable()) {
        Status joined = handle.thread.join();
        if (!joined.ok()) {
            log::error(kEncoderTarget, "Encode worker thread panicked: {}",
                       joined.error().chain_text());
            co_return EncodeWorkerError{EncodeWorkerError::Kind::WorkerCrashed, std::nullopt};
        }
    }
    if (!response) {
        co_return EncodeWorkerError{EncodeWorkerError::Kind::UnexpectedTermination, std::nullopt};
    }
    switch (response->kind) {
        case WorkerResponse::Kind::FinalizationSuccess:
            co_return std::nullopt;
        case WorkerResponse::Kind::FinalizationError:
            co_return EncodeWorkerError{EncodeWorkerError::Kind::FinalizationError,
                                        response->error.value_or(Error("unknown"))};
        default:
            co_return EncodeWorkerError{
                EncodeWorkerError::Kind::FinalizationError,
                Error("Unexpected response: " + encode::debug_text(*response))};
    }
}

runtime::Task<Result<RecordingSession>> start_recording_session(
    std::vector<RecordedSource> sources, app::LocalCaptureRecordingOptions options,
    runtime::Sender<app::MediaUpdate> media_updates, const FrameCache& cache, runtime::Clock& clock,
    const WorkerFactory& workers) {
    log::info(kRecordTarget,
              "Starting recording session with sources {}. Preferred video encoder: {}",
              ids_text(sources), store::debug_text(options.preferred_video_encoder));
    RecordingSession session;
    session.context = options.context;
    session.clock = &clock;
    session.media_updates = std::move(media_updates);

    // Two sources writing one file would interleave two streams in it: refused before any
    // worker starts.
    std::set<std::string> paths;
    for (const auto& source : sources) {
        auto media = options.destination_ids.find(source.id);
        if (media == options.destination_ids.end()) continue;
        auto path = options.destination_paths.find(media->second);
        if (path == options.destination_paths.end()) continue;
        if (!paths.insert(path->second).second) {
            co_return Err("Destination path used twice: " + path->second);
        }
        auto cursor = options.destination_cursor_tracking_paths.find(media->second);
        if (cursor != options.destination_cursor_tracking_paths.end() &&
            !paths.insert(cursor->second).second) {
            co_return Err("Destination path used twice: " + cursor->second);
        }
    }

    for (const auto& source : sources) {
        auto media = options.destination_ids.find(source.id);
        if (media == options.destination_ids.end()) {
            co_return Err("No destination ID for source " + source.id);
        }
        const std::string media_id = media->second;
        auto path = options.destination_paths.find(media_id);
        if (path == options.destination_paths.end()) {
            co_return Err("No destination path for media ID " + media_id);
        }
        std::uint32_t rate = source.kind == RecordedKind::Camera       ? 30
                             : source.kind == RecordedKind::Microphone ? 1
                                                                       : 60;
        auto spawning = spawn_encode_worker(
            workers, source.id,
            recording_encoder_options(source.kind, path->second, options.preferred_video_encoder));
        auto encoder = co_await std::move(spawning);
        if (!encoder.ok()) co_return std::move(encoder).error();
        auto cursor_path = options.destination_cursor_tracking_paths.find(media_id);
        if (cursor_path != options.destination_cursor_tracking_paths.end()) {
            auto spawning_cursor =
                spawn_cursor_encode_worker(workers, source.id, cursor_path->second);
            auto cursor = co_await std::move(spawning_cursor);
            if (!cursor.ok()) co_return std::move(cursor).error();
            session.cursor_encoder_indices[source.id] = session.cursor_encoders.size();
            session.cursor_encoders.push_back(std::move(*cursor));
        }
        session.frame_rates[source.id] = rate;
        session.encoder_indices[source.id] = session.encoders.size();
        session.media_ids[source.id] = media_id;
        session.kinds[source.id] = source.kind;
        session.sources.push_back(source.id);
        session.encoders.push_back(std::move(*encoder));
    }
    session.active_since = clock.now();

    for (const auto& source : sources) {
        if (source.kind != RecordedKind::Screen) continue;
        auto cached = cache.find(source.id);
        if (cached == cache.end()) continue;
        log::info(kRecordTarget, "Jump-starting recorded source {} with cached frame at {}",
                  source.id, secs(time_seconds(cached->second.first->time())));
        Status recorded = record_video_sample(session, source.id, cached->second.first);
        if (!recorded.ok()) co_return std::move(recorded).error();
    }
    co_return std::move(session);
}

runtime::Task<Result<std::vector<app::MediaUpdate>>> finalize_recording_session(
    RecordingSession session, const FrameCache& cache) {
    log::info(kRecordTarget, "Finalizing recording session...");
    Status synthetic = send_synthetic_last_samples(session, cache);
    if (!synthetic.ok()) co_return std::move(synthetic).error();

    for (auto& encoder : session.encoders) {
        auto finalizing =
            encoder.messages.send(encode::EncoderRequest{encode::EncoderRequest::Finalize{}});
        Status sent = co_await std::move(finalizing);
        if (!sent.ok()) co_return Err(EncodeWorkerError{}.text());
    }
    std::vector<app::MediaUpdate> updates;
    for (std::size_t i = 0; i < session.encoders.size(); ++i) {
        const std::string source_id = session.encoders[i].source_id;
        auto finalizing_worker = finalize_encode_worker(std::move(session.encoders[i]));
        auto failed = co_await std::move(finalizing_worker);
        if (failed) co_return Err(failed->text());
        log::info(kRecordTarget, "Finalized worker for source {}", source_id);
        std::string id;
        for (const auto& [candidate, index] : session.encoder_indices) {
            if (index == i) id = candidate;
        }
        auto media = session.media_ids.find(id);
        if (media == session.media_ids.end()) co_return Err("Unable to find media id");
        auto start = session.start_times.find(id);
        if (start == session.start_times.end()) {
            co_return Err("Unable to find start time for encoder");
        }
        auto end = session.end_times.find(id);
        if (end == session.end_times.end()) co_return Err("Unable to find end time for encoder");
        double s = time_seconds(start->second);
        double e = time_seconds(end->second);
        double duration = e - s;
        log::info(kRecordTarget,
                  "Finalized recording for source {} with duration {} (start: {}, end: {})", id,
                  secs(duration), secs(s), secs(e));
        updates.push_back(app::MediaUpdate{id, media->second, std::nullopt, duration});
    }
    // Cursor files are closed before any duration goes out, so that whoever reads the durations
    // finds every cursor file complete.
    // Each awaited task is named first: g++ 12 destroys a temporary inside a `co_await`
    // expression twice, which freed the request's storage twice here.
    for (auto& cursor : session.cursor_encoders) {
        auto finalizing = cursor.messages.send(
            encode::CursorEncoderRequest{encode::CursorEncoderRequest::Finalize{}});
        Status sent = co_await std::move(finalizing);
        if (sent.ok()) {
            auto answering = cursor.responses.recv();
            (void)co_await std::move(answering);
        }
        if (cursor.thread.joinable()) {
            Status joined = cursor.thread.join();
            if (!joined.ok()) {
                log::error(kEncoderTarget, "Cursor encode worker for source {} ended with: {}",
                           cursor.source_id, joined.error().chain_text());
            }
        }
    }
    co_return updates;
}

}  // namespace velmora::service::local_capture
