// The recording start: once the recorder is ready, one new media per selected source with its
// own file in the project's media folder, one take holding a clip of each, and the request that
// hands the recording actor every destination. Makes no file itself.

#include <chrono>

#include "process/main/runtime/actors/command/tasks/command.hpp"
#include "process/main/runtime/actors/command/tasks/tasks.hpp"
#include "process/main/runtime/selectors/source.hpp"
#include "util/wait.hpp"
#include "velmora/model/model.hpp"

namespace velmora::command_actor {

namespace {

struct Ready {
    std::vector<app::SelectedRecordingSource> sources;
    store::RecorderTarget target;
    store::VideoEncoderKind encoder;
    bool preserve_original_cursor = false;
    bool mirror_camera_recording = false;
};

// A path as text; parts that are not valid Unicode become U+FFFD.
std::string path_text(const std::filesystem::path& path) {
    return model::lossy_text(path.native());
}

}  // namespace

Task<Status> run_start_recording_request(store::StoreView store,
                                         project_actor::ProjectActorHandle project,
                                         recording_actor::RecordingActorHandle recording,
                                         CommandSender commands, runtime::Clock& clock,
                                         store::Stamps& stamps) {
    auto ready = [store]() -> Task<Result<std::optional<Ready>>> {
        auto reading =
            store::read_store(store, [](const store::Store& s) -> Result<std::optional<Ready>> {
                if (!s.root.recorder.status.is_ready()) return std::optional<Ready>();
                auto selected = main_runtime::select_recording_sources(s.root);
                if (auto* error = std::get_if<main_runtime::SourceSelectionError>(&selected)) {
                    return Err(error->to_error());
                }
                const store::Settings& settings = s.root.settings;
                return std::optional<Ready>(
                    Ready{std::get<0>(std::move(selected)), *s.root.recorder.active_target,
                          settings.preferred_video_encoder, settings.preserve_original_cursor,
                          settings.mirror_camera_recording});
            });
        co_return co_await std::move(reading);
    };
    auto waiting = util::wait_for_condition(clock, std::chrono::seconds(5), ready);
    Result<Ready> got = co_await std::move(waiting);
    if (!got.ok()) co_return Err(std::move(got).error());
    Ready& r = *got;

    auto looking = project.project_medias_dir(r.target.project_id);
    Result<std::filesystem::path> folder = co_await std::move(looking);
    if (!folder.ok()) co_return Err(std::move(folder).error());

    const std::string extension = r.encoder == store::VideoEncoderKind::Hardware ? "mov" : "mp4";
    recording_actor::StartRecordingRequest request;
    request.project_id = r.target.project_id;
    request.scene_id = r.target.scene_id;
    request.preferred_video_encoder = r.encoder;
    std::vector<store::Media> medias;
    for (const app::SelectedRecordingSource& source : r.sources) {
        store::Media media{};
        media.id = stamps.new_uuid_v4();
        media.status = store::MediaStatus::make_recording({});
        media.source = source.id;
        media.project_source = source.project_source_id;
        std::filesystem::path file;
        if (source.kind.is_microphone()) {
            media.tracks = {store::MediaTrack::Audio};
            file = *folder / (media.id + ".wav");
        } else {
            media.tracks = {store::MediaTrack::Video};
            file = *folder / (media.id + "." + extension);
        }
        if (source.kind.is_screen()) {
            std::filesystem::path cursor = *folder / (media.id + ".cursor");
            media.hidden_cursor = !r.preserve_original_cursor;
            media.cursor_tracking_location = path_text(cursor);
            request.destination_cursor_tracking_paths[media.id] = cursor;
        }
        if (source.kind.is_camera()) media.prefers_mirrored = r.mirror_camera_recording;
        media.location = path_text(file);
        request.destination_ids[source.id] = media.id;
        request.destination_paths[media.id] = file;
        request.sources.push_back(store::SourceSpec{source.id, source.configuration});
        medias.push_back(std::move(media));
    }
    store::Take take{};
    take.id = stamps.new_uuid_v4();
    for (const store::Media& media : medias) {
        store::Clip clip{};
        clip.id = stamps.new_uuid_v4();
        clip.media = media.id;
        clip.media_track = media.tracks.front();
        clip.start_offset = 0.0;
        std::string id = clip.id;
        take.clips.emplace(std::move(id), std::move(clip));
    }
    Result<double> now = stamps.now_unix_seconds();
    if (!now.ok()) co_return Err(std::move(now).error());
    take.started_at = *now;
    request.take_id = take.id;

    store::Scope scene = store::Scope::make_scene({r.target.project_id, r.target.scene_id});
    auto creating = send_command(
        commands, make_command(store::CommandKind::make_take_create({take, std::move(medias)}),
                               std::move(scene)));
    Status created = co_await std::move(creating);
    if (!created.ok()) co_return created;
    auto activating =
        send_command(std::move(commands),
                     make_command(store::CommandKind::make_recorder_active_take_update({take.id})));
    Status activated = co_await std::move(activating);
    if (!activated.ok()) co_return activated;
    auto starting = recording.start_recording(std::move(request));
    co_return co_await std::move(starting);
}

}  // namespace velmora::command_actor
