// The transcription actor's loop, its scheduling and its side tasks.

#include "process/main/runtime/actors/transcription/transcription_actor.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "paths/paths.hpp"
#include "process/main/runtime/actors/actor.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/lookup.hpp"

namespace velmora::transcription_actor {
namespace {

using runtime::Task;
constexpr std::string_view kTarget = kTranscriptionTarget;

// Who ends an entry: the actor, when it is cancelled while the side task still waits for the
// speech model; the side task from the moment the model's answer is there. Shared by the two.
struct Submission {
    std::mutex mutex;
    bool submitted = false;
    bool cancelled = false;
};

struct Entry {
    TranscriptionEntryStatus status;
    std::string project_id;
    std::string media_id;
    task::TaskRequestId task_id = 0;
    std::shared_ptr<Submission> submission = std::make_shared<Submission>();
};

bool is_active(const Entry& entry) {
    return !is_final(entry.status);
}

struct State {
    TranscriptionActorContext context;
    runtime::Sender<TranscriptionActorRequest> own;
    // Every entry in submission order, kept for the actor's life.
    std::vector<Entry> entries;
};

Entry* find_entry(State& state, task::TaskRequestId id) {
    for (auto& entry : state.entries)
        if (entry.task_id == id) return &entry;
    return nullptr;
}

Task<Status> send_status(State& state, const Entry& entry) {
    store::GenericCommand command{
        store::CommandKind::make_media_transcription_status_update({store_status(entry.status)}),
        store::Scope::make_media({entry.media_id, entry.project_id}), std::nullopt, std::nullopt,
        std::nullopt};
    auto sending = state.context.commands.send(std::move(command));
    co_return co_await std::move(sending);
}

// Puts a status into the actor's queue, waiting for room.
Task<void> report(runtime::Sender<TranscriptionActorRequest> own, task::TaskRequestId id,
                  TranscriptionEntryStatus status) {
    auto sending = own.send(TranscriptionActorRequest(UpdateTaskStatus{id, std::move(status)}));
    Status sent = co_await std::move(sending);
    if (!sent.ok()) {
        log::error(kTarget, "Failed to send transcription task status update: {}",
                   sent.error().chain_text());
    }
}

// Turns the task's progress updates into `Running` statuses until its subscription ends.
Task<void> forward_transcription_progress(runtime::BroadcastReceiver<task::TaskUpdatePtr> updates,
                                          task::TaskRequestId id,
                                          runtime::Sender<TranscriptionActorRequest> own) {
    for (;;) {
        auto next = co_await updates.recv();
        if (std::holds_alternative<runtime::Closed>(next)) {
            log::error(kTarget, "Failed to receive transcription task update: {}",
                       runtime::kChannelClosed);
            co_return;
        }
        if (const auto* lagged = std::get_if<runtime::Lagged>(&next)) {
            log::error(kTarget, "Failed to receive transcription task update: lagged by {}",
                       lagged->count);
            co_return;
        }
        auto update = task_actor::check_task_update<task::TranscribeMediaTaskArgs>(
            std::get<task::TaskUpdatePtr>(next));
        if (!update.ok()) {
            log::error(kTarget, "Failed to cast transcription task update");
            co_return;
        }
        const double progress = update->as_progress().percentage;
        auto sending = own.send(TranscriptionActorRequest(UpdateTaskStatus{id, Running{progress}}));
        (void)co_await std::move(sending);
    }
}

struct Scheduled {
    TranscriptionActorContext context;
    task::TaskRequestId id = 0;
    std::string media_id;
    std::string media_path;
    std::filesystem::path silero;
    std::shared_ptr<Submission> submission;
    runtime::Sender<TranscriptionActorRequest> own;
};

// Waits for the speech model, submits the task, runs it and reports its end. An entry
// cancelled before submission was ended by the actor: nothing is submitted or reported.
Task<void> run_media_transcription(Scheduled s) {
    auto asking = s.context.speech_model();
    Result<std::filesystem::path> model = co_await std::move(asking);
    {
        std::lock_guard lock(s.submission->mutex);
        if (s.submission->cancelled) co_return;
        s.submission->submitted = true;
    }
    if (!model.ok()) {
        auto reporting =
            report(s.own, s.id, Failed{"Speech model unavailable: " + model.error().chain_text()});
        co_await std::move(reporting);
        co_return;
    }
    task::TranscribeMediaTaskArgs args;
    args.media_path = s.media_path;
    args.whisper_model_path = model->string();
    args.silero_vad_model_path = s.silero.string();
    auto request =
        s.context.tasks.create_task_request_with_id(s.id, std::move(args), task::TaskPriority::Low);
    if (!request.ok()) {
        auto reporting = report(s.own, s.id, Failed{request.error().chain_text()});
        co_await std::move(reporting);
        co_return;
    }
    auto subscribing = s.context.tasks.subscribe_task_updates(s.id);
    auto updates = co_await std::move(subscribing);
    auto progress = runtime::spawn(forward_transcription_progress(std::move(updates), s.id, s.own));

    auto running = s.context.tasks.run_task<task::TranscribeMediaTaskArgs>(std::move(*request));
    auto result = co_await std::move(running);
    // The progress already on its way goes first, so that none arrives after the end.
    (void)co_await progress;
    TranscriptionEntryStatus status;
    if (result.ok()) {
        log::info(kTarget, "Transcription for media '{}' completed", s.media_id);
        status = Success{(*result)->transcription};
    } else {
        const task::TaskFailure& failure = result.failure();
        log::error(kTarget, "Transcription for media '{}' failed: {}", s.media_id, failure.message);
        if (failure.is_cancelled())
            status = Cancelled{};
        else
            status = Failed{failure.message};
    }
    auto reporting = report(s.own, s.id, std::move(status));
    co_await std::move(reporting);
}

Task<Status> schedule_media_transcription(State& state, store::Media media,
                                          std::string project_id) {
    for (const auto& entry : state.entries) {
        if (entry.media_id == media.id && is_active(entry)) {
            log::warn(kTarget, "Media {} is already queued or being transcribed", media.id);
            co_return Status{};
        }
    }
    log::info(kTarget, "Scheduling transcription for media '{}'...", media.id);
    if (!media.location) {
        log::warn(kTarget, "Unable to transcribe media, {} has no location", media.id);
        co_return Status{};
    }
    auto silero = state.context.resource("silero_vad.onnx");
    if (!silero.ok()) co_return Err(std::move(silero).error());

    auto numbering = state.context.tasks.manager().next_request_id();
    const task::TaskRequestId id = co_await std::move(numbering);
    Entry entry;
    entry.status = Queued{};
    entry.project_id = std::move(project_id);
    entry.media_id = media.id;
    entry.task_id = id;
    state.entries.push_back(entry);
    runtime::spawn(
        run_media_transcription(Scheduled{state.context, id, media.id, *media.location,
                                          std::move(*silero), entry.submission, state.own}));
    auto sending = send_status(state, entry);
    co_return co_await std::move(sending);
}

Task<Status> schedule_all(State& state, std::vector<store::Media> medias, std::string project_id) {
    for (auto& media : medias) {
        auto scheduling = schedule_media_transcription(state, std::move(media), project_id);
        Status scheduled = co_await std::move(scheduling);
        if (!scheduled.ok()) co_return scheduled;
    }
    co_return Status{};
}

// Before submission the entry ends `Cancelled` here; after it the framework cancels the task,
// whose end then comes back as a status.
Task<Status> cancel_entry(State& state, Entry& entry) {
    log::info(kTarget, "Cancelling transcription task {} for media {}", entry.task_id,
              entry.media_id);
    bool submitted = false;
    {
        std::lock_guard lock(entry.submission->mutex);
        submitted = entry.submission->submitted;
        if (!submitted) entry.submission->cancelled = true;
    }
    if (submitted) {
        auto cancelling = state.context.tasks.cancel_task(entry.task_id);
        co_return co_await std::move(cancelling);
    }
    entry.status = Cancelled{};
    auto sending = send_status(state, entry);
    co_return co_await std::move(sending);
}

// Tries every active entry that `matches`: each failure is logged, the first one is the result.
template <typename Match>
Task<Status> cancel_matching(State& state, Match matches) {
    Status first;
    // By index: a cancel may wait, but entries are only ever appended by this task.
    for (std::size_t i = 0; i < state.entries.size(); ++i) {
        if (!is_active(state.entries[i]) || !matches(state.entries[i])) continue;
        auto cancelling = cancel_entry(state, state.entries[i]);
        Status cancelled = co_await std::move(cancelling);
        if (!cancelled.ok()) {
            log::error(kTarget, "Failed to cancel transcription task {}: {}",
                       state.entries[i].task_id, cancelled.error().chain_text());
            if (first.ok()) first = std::move(cancelled);
        }
    }
    co_return first;
}

// The project's medias picked by `pick`, or nothing (logged) when the project is missing.
template <typename Pick>
Task<std::optional<std::vector<store::Media>>> read_medias(State& state, std::string project_id,
                                                           Pick pick) {
    auto reading =
        store::read_store(state.context.store,
                          [&](const store::Store& s) -> std::optional<std::vector<store::Media>> {
                              const auto* project = store::find_project(s.root, project_id);
                              if (!project) return std::nullopt;
                              return pick(*project);
                          });
    auto medias = co_await std::move(reading);
    if (!medias) {
        log::error(kTarget, "Failed to get medias to be transcribed: Project {} not found",
                   project_id);
    }
    co_return medias;
}

Task<Status> handle(State& state, TranscriptionActorRequest request) {
    if (auto* pending = std::get_if<TranscribePendingMedias>(&request)) {
        auto reading = read_medias(state, pending->project_id, collect_medias_to_transcribe);
        auto medias = co_await std::move(reading);
        if (!medias) co_return Status{};
        auto scheduling = schedule_all(state, std::move(*medias), pending->project_id);
        co_return co_await std::move(scheduling);
    }
    if (auto* listed = std::get_if<TranscribeProjectMedias>(&request)) {
        auto reading = read_medias(state, listed->project_id, [&](const store::Project& project) {
            std::vector<store::Media> medias;
            for (const auto& id : listed->medias) {
                const auto* media = store::find_media(project, id);
                if (!media) {
                    log::warn(kTarget, "Media {} not found in project for transcription", id);
                    continue;
                }
                medias.push_back(*media);
            }
            return medias;
        });
        auto medias = co_await std::move(reading);
        if (!medias) co_return Status{};
        auto scheduling = schedule_all(state, std::move(*medias), listed->project_id);
        co_return co_await std::move(scheduling);
    }
    if (auto* cancel = std::get_if<CancelTranscriptions>(&request)) {
        log::info(kTarget, "Cancelling transcription tasks for project {}", cancel->project_id);
        auto cancelling = cancel_matching(state, [cancel](const Entry& e) {
            return e.project_id == cancel->project_id &&
                   std::find(cancel->medias.begin(), cancel->medias.end(), e.media_id) !=
                       cancel->medias.end();
        });
        co_return co_await std::move(cancelling);
    }
    if (std::holds_alternative<CancelAll>(request)) {
        log::info(kTarget, "Cancelling all transcription tasks...");
        auto cancelling = cancel_matching(state, [](const Entry&) { return true; });
        Status cancelled = co_await std::move(cancelling);
        if (cancelled.ok()) log::debug(kTarget, "All transcription tasks cancelled");
        co_return cancelled;
    }
    auto& update = std::get<UpdateTaskStatus>(request);
    Entry* entry = find_entry(state, update.task_id);
    if (!entry) {
        log::warn(kTarget, "Transcription task {} not found", update.task_id);
        co_return Status{};
    }
    if (std::holds_alternative<Running>(update.status) && is_final(entry->status)) {
        log::warn(kTarget, "Transcription task {} is already completed, skipping progress update",
                  update.task_id);
        co_return Status{};
    }
    entry->status = std::move(update.status);
    auto sending = send_status(state, *entry);
    co_return co_await std::move(sending);
}

Task<void> run_transcription_actor(runtime::Receiver<TranscriptionActorRequest> requests,
                                   runtime::Sender<TranscriptionActorRequest> own,
                                   TranscriptionActorContext context) {
    State state{std::move(context), std::move(own), {}};
    for (;;) {
        std::optional<TranscriptionActorRequest> next = co_await requests.recv();
        if (!next) co_return;
        auto handling = handle(state, std::move(*next));
        Status handled = co_await std::move(handling);
        if (!handled.ok()) {
            log::error(kTarget, "Failed to handle transcription actor request: {}",
                       handled.error().chain_text());
        }
    }
}

}  // namespace

std::vector<store::Media> collect_medias_to_transcribe(const store::Project& project) {
    std::vector<store::Media> medias;
    for (const auto& [scene_id, scene] : project.scenes) {
        for (const auto& [segment_id, segment] : scene.timeline.segments) {
            if (!segment.kind.is_audio_clip()) continue;
            const auto& ref = segment.kind.as_audio_clip();
            const auto* clip = store::find_clip(project, ref.scene_id, ref.take_id, ref.clip_id);
            if (!clip) {
                log::warn(kTarget, "Clip {} not found in project for transcription", ref.clip_id);
                continue;
            }
            const auto* media = store::find_media(project, clip->media);
            if (!media) {
                log::warn(kTarget, "Media {} not found in project for transcription", clip->media);
                continue;
            }
            const auto& status = media->transcription_status;
            if (!status || status->is_pending() || status->is_failed()) medias.push_back(*media);
        }
    }
    return medias;
}

store::TranscriptionStatus store_status(const TranscriptionEntryStatus& status) {
    return std::visit(
        [](const auto& s) -> store::TranscriptionStatus {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, Queued>)
                return store::TranscriptionStatus::make_pending({std::nullopt});
            else if constexpr (std::is_same_v<S, Running>)
                return store::TranscriptionStatus::make_pending({s.progress});
            else if constexpr (std::is_same_v<S, Success>)
                return store::TranscriptionStatus::make_success({s.transcription});
            else if constexpr (std::is_same_v<S, Failed>)
                return store::TranscriptionStatus::make_failed({s.error});
            else
                return store::TranscriptionStatus::make_cancelled({});
        },
        status);
}

TranscriptionActorHandle create_transcription_actor(runtime::Executor executor,
                                                    TranscriptionActorContext context) {
    if (!context.resource) {
        context.resource = [](std::string_view name) { return paths::find_resource_path(name); };
    }
    return TranscriptionActorHandle(main_runtime::start_actor<TranscriptionActorRequest>(
        executor, kTranscriptionRequestCapacity,
        [context = std::move(context)](runtime::Receiver<TranscriptionActorRequest> requests,
                                       runtime::Sender<TranscriptionActorRequest> own) mutable {
            return run_transcription_actor(std::move(requests), std::move(own), std::move(context));
        }));
}

}  // namespace velmora::transcription_actor
