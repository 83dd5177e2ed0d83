#include "tasks/export_recordings.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

#include "tasks/builtin.hpp"
#include "tasks/export_files.hpp"
#include "util/directory.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/broadcast.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/store/ordering.hpp"
#include "velmora/task/model.hpp"

namespace velmora::tasks {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "velmora::tasks::export_recordings";
constexpr std::size_t kProgressSlots = 16;

bool has_track(const store::Media& media, store::MediaTrack track) {
    return std::find(media.tracks.begin(), media.tracks.end(), track) != media.tracks.end();
}

struct ClipSource {
    const store::Clip* clip = nullptr;
    const store::Media* media = nullptr;
    const store::ProjectSource* source = nullptr;
};

// The clip's media and project source when both are in the project.
std::optional<ClipSource> clip_source(const store::Project& project, const store::Clip& clip) {
    const store::Media* media = project.medias.get(clip.media);
    if (media == nullptr || !media->project_source) return std::nullopt;
    const store::ProjectSource* source = project.sources.get(*media->project_source);
    if (source == nullptr) return std::nullopt;
    return ClipSource{&clip, media, source};
}

// The first clip of the take whose source is of `kind`; else the first with `track`.
std::optional<ClipSource> pick_clip(const store::Project& project, const store::Take& take,
                                    bool (*is_kind)(const store::SourceKind&),
                                    store::MediaTrack track) {
    for (const auto& [id, clip] : take.clips) {
        auto found = clip_source(project, clip);
        if (found && is_kind(found->source->kind)) return found;
    }
    for (const auto& [id, clip] : take.clips) {
        auto found = clip_source(project, clip);
        if (found && has_track(*found->media, track)) return found;
    }
    return std::nullopt;
}

// Forwards each progress value of group `index` of `count` as an update, each send awaited
// before the next value (a failed send is dropped); goes on with the oldest value still held
// after a lag. Ends when the muxer drops its sender, or when `stop` is cancelled: dropping the
// receiver then makes the muxer's next progress value fail the mux.
runtime::Task<void> forward_export_recordings_progress(task::TaskContextPtr context,
                                                       runtime::BroadcastReceiver<float> progress,
                                                       std::size_t index, std::size_t count,
                                                       runtime::CancellationToken stop) {
    const ProgressUpdate make =
        export_recordings_progress(static_cast<double>(index) / static_cast<double>(count), count);
    for (;;) {
        auto next = co_await runtime::select(progress.on_recv(), stop.on_cancelled());
        if (next.index() == 1) break;
        auto& value = std::get<0>(next);
        if (std::holds_alternative<runtime::Closed>(value)) break;
        if (std::holds_alternative<runtime::Lagged>(value)) continue;
        Status posted = co_await context->post_update(make(std::get<float>(value)));
        (void)posted;  // progress is best effort
    }
}

}  // namespace

std::vector<ExportGroup> build_export_groups(const store::Project& project, bool merge) {
    std::vector<ExportGroup> groups;
    const auto scenes = store::sorted_scenes(project);
    for (std::size_t scene_index = 0; scene_index < scenes.size(); ++scene_index) {
        const store::Scene& scene = *scenes[scene_index];
        std::set<std::string, std::less<>> used;
        for (const auto& [id, segment] : scene.timeline.segments) {
            if (segment.kind.is_video_clip()) used.insert(segment.kind.as_video_clip().take_id);
            if (segment.kind.is_audio_clip()) used.insert(segment.kind.as_audio_clip().take_id);
        }
        if (used.empty()) continue;
        std::vector<const store::Take*> takes;
        for (const auto& [id, take] : scene.takes) takes.push_back(&take);
        std::stable_sort(takes.begin(), takes.end(),
                         [](const store::Take* a, const store::Take* b) {
                             // The total order of doubles: NaNs after every number.
                             if (std::isnan(a->started_at) || std::isnan(b->started_at)) {
                                 return !std::isnan(a->started_at) && std::isnan(b->started_at);
                             }
                             return a->started_at < b->started_at;
                         });
        for (std::size_t take_index = 0; take_index < takes.size(); ++take_index) {
            const store::Take& take = *takes[take_index];
            if (!used.contains(take.id)) continue;
            std::set<const store::Clip*> counted;
            auto group_of = [&](std::vector<const store::ProjectSource*> sources) {
                ExportGroup group;
                group.sources = std::move(sources);
                group.scene = &scene;
                group.take = &take;
                group.scene_index = scene_index;
                group.take_index = take_index;
                return group;
            };
            if (merge) {
                auto video = pick_clip(
                    project, take, [](const store::SourceKind& k) { return k.is_camera(); },
                    store::MediaTrack::Video);
                std::optional<ClipSource> audio;
                if (video) {
                    audio = pick_clip(
                        project, take, [](const store::SourceKind& k) { return k.is_microphone(); },
                        store::MediaTrack::Audio);
                }
                if (video && audio && video->media->location && audio->media->location) {
                    ExportGroup group = group_of({video->source, audio->source});
                    group.audio =
                        muxer::MuxerInput{*audio->media->location, audio->clip->start_offset};
                    group.video =
                        muxer::MuxerInput{*video->media->location, video->clip->start_offset};
                    groups.push_back(std::move(group));
                    counted.insert(video->clip);
                    counted.insert(audio->clip);
                }
            }
            for (const auto& [id, clip] : take.clips) {
                if (counted.contains(&clip)) continue;
                auto found = clip_source(project, clip);
                if (!found || !found->media->location) continue;
                ExportGroup group = group_of({found->source});
                const muxer::MuxerInput input{*found->media->location, clip.start_offset};
                if (has_track(*found->media, store::MediaTrack::Audio)) group.audio = input;
                if (has_track(*found->media, store::MediaTrack::Video)) group.video = input;
                groups.push_back(std::move(group));
            }
        }
    }
    return groups;
}

std::string export_group_file_name(const ExportGroup& group) {
    std::string name = "S" + std::to_string(group.scene_index + 1) + "_T" +
                       std::to_string(group.take_index + 1) + "_";
    for (std::size_t i = 0; i < group.sources.size(); ++i) {
        if (i > 0) name += '_';
        name += util::sanitize_file_name_underscored(group.sources[i]->name);
    }
    name += group.video ? ".mp4" : ".wav";
    return name;
}

runtime::Task<task::ExecutorOutcome<task::ExportRecordingsTaskResult>> run_export_recordings_task(
    const task::ExportRecordingsTaskArgs& args, task::TaskContextPtr context) {
    const store::Project& project = args.project;
    log::info(kTarget, "Exporting recordings for project {}", project.name);
    auto export_dir = util::find_unique_dir(fs::path(args.output_dir), project.name);
    if (!export_dir.ok())
        co_return task::TaskError::other(task::error_to_message(export_dir.error()));
    log::info(kTarget, "Exporting recordings to {}", export_dir->string());

    const auto groups =
        build_export_groups(project, args.options.merge_audio_and_video.value_or(false));
    runtime::CancellationToken token = context->cancellation_token();
    RunFileNames names;
    const std::size_t count = groups.size();
    for (std::size_t i = 0; i < count; ++i) {
        const ExportGroup& group = groups[i];
        log::info(kTarget, "Exporting group {} of {}", i + 1, count);
        const fs::path output = *export_dir / names.claim(export_group_file_name(group));
        auto [sender, receiver] = runtime::broadcast<float>(kProgressSlots);
        runtime::CancellationToken stop_forwarder;
        runtime::spawn(forward_export_recordings_progress(context, std::move(receiver), i, count,
                                                          stop_forwarder));
        muxer::MuxerOptions job;
        job.output_path = output;
        job.audio = group.audio;
        job.video = group.video;
        job.progress = std::move(sender);
        job.preferred_video_encoder =
            group.video && args.preferred_video_encoder == store::VideoEncoderKind::Hardware
                ? encode::VideoEncoderKind::Hardware
                : encode::VideoEncoderKind::HardwareLegacy;
        auto muxing = runtime::spawn_blocking(
            [job = std::move(job)]() mutable { return muxer::mux(std::move(job)); });
        auto done = co_await runtime::select(muxing.on_join(), token.on_cancelled());
        if (done.index() == 1) {
            log::info(kTarget, "Received cancel signal, terminating export recordings task...");
            // Without a progress receiver the mux stops at its next value; its partial file goes.
            stop_forwarder.cancel();
            auto ended = co_await muxing;
            (void)ended;
            std::error_code ec;
            fs::remove(output, ec);
            co_return task::TaskError::cancelled();
        }
        auto& ended = std::get<0>(done);
        if (!ended.ok()) co_return task::TaskError::other(ended.error().message());
        if (!ended->ok()) co_return task::TaskError::other(task::error_to_message(ended->error()));
    }
    co_return task::ExportRecordingsTaskResult{export_dir->string()};
}

}  // namespace velmora::tasks
