// The media handle's service requests: media files, media and take thumbnails, waveforms.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "paths/paths.hpp"
#include "process/main/runtime/actors/media/media_actor.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/lookup.hpp"

namespace velmora::media_actor {
namespace {

using runtime::Task;
using window::ResourceManagerError;
using window::ResourceOutcome;
using window::ResourceRequest;

struct TypeRow {
    std::string_view extension;
    std::string_view type;
};
constexpr std::array kMediaTypes{
    TypeRow{"mp4", "video/mp4"},   TypeRow{"mov", "video/quicktime"}, TypeRow{"wav", "audio/wav"},
    TypeRow{"m4a", "audio/mp4"},   TypeRow{"mp3", "audio/mpeg"},      TypeRow{"jpg", "image/jpeg"},
    TypeRow{"jpeg", "image/jpeg"}, TypeRow{"png", "image/png"},
};

ResourceManagerError not_running() {
    return ResourceManagerError::other("the media actor is not running");
}

// The location of a media, or the answer that ends the request.
using LocationLookup = std::variant<fs::path, ResourceManagerError>;

Task<LocationLookup> find_media_location(const MediaServices& services,
                                         const ResourceRequest& request) {
    if (request.path.empty())
        co_return ResourceManagerError::bad_request("Missing 'project_id' parameter");
    if (request.path.size() < 2)
        co_return ResourceManagerError::bad_request("Missing 'id' parameter");
    const std::string& project_id = request.path[0];
    const std::string& media_id = request.path[1];
    auto reading = store::read_store(services.store, [&](const store::Store& s) -> LocationLookup {
        const store::Project* project = store::find_project(s.root, project_id);
        if (project == nullptr) return ResourceManagerError::not_found("Project not found");
        const store::Media* media = store::find_media(*project, media_id);
        if (media == nullptr) return ResourceManagerError::not_found("Media not found");
        if (!media->location) return ResourceManagerError::not_found("Media location not found");
        return fs::path(*media->location);
    });
    co_return co_await std::move(reading);
}

// The file is streamed by the resource server, never held whole in memory; it is opened here
// once so that an unreadable file is answered as this request's failure.
Task<ResourceOutcome> serve_media_file(const MediaServices& services,
                                       const ResourceRequest& request) {
    auto finding = find_media_location(services, request);
    LocationLookup location = co_await std::move(finding);
    if (auto* error = std::get_if<ResourceManagerError>(&location)) co_return *error;
    fs::path path = std::get<fs::path>(std::move(location));
    auto opening = runtime::spawn_blocking([path]() -> Status {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return Error::from_errno("Failed to open " + paths::display(path), errno);
        ::close(fd);
        return ok();
    });
    Result<Status> opened = co_await std::move(opening);
    if (!opened.ok()) co_return ResourceManagerError::other(opened.error().chain_text());
    if (!opened->ok()) co_return ResourceManagerError::other(opened->error().chain_text());
    std::string type(media_content_type(path));
    co_return window::ResourceResponse{std::move(type), window::body::File{std::move(path)}};
}

// The standard text form of a float: optional sign, digits with an optional fraction and
// exponent, or the words inf, infinity and nan in any case. Nothing else, no blanks.
std::optional<double> parse_decimal(const std::string& text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c == 'x' || c == 'X' || c == '(' || std::isspace(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (end != begin + text.size()) return std::nullopt;
    return value;
}

std::optional<float> parse_f32(const std::string& text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c == 'x' || c == 'X' || c == '(' || std::isspace(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    const float value = std::strtof(begin, &end);
    if (end != begin + text.size()) return std::nullopt;
    return value;
}

Task<ResourceOutcome> run_thumbnail(const MediaServices& services, fs::path path, double time) {
    task::ComputeThumbnailTaskArgs args;
    args.path = paths::display(path);
    args.time = time;
    auto running = services.tasks.thumbnail(std::move(args));
    Result<std::vector<std::uint8_t>> bytes = co_await std::move(running);
    if (!bytes.ok()) co_return ResourceManagerError::other(bytes.error().chain_text());
    co_return window::ResourceResponse{"image/jpeg", window::body::Bytes{std::move(*bytes)}};
}

Task<ResourceOutcome> serve_thumbnail(const MediaServices& services,
                                      const ResourceRequest& request) {
    auto finding = find_media_location(services, request);
    LocationLookup location = co_await std::move(finding);
    if (auto* error = std::get_if<ResourceManagerError>(&location)) co_return *error;
    double time = 0;
    if (request.path.size() > 2) {
        if (auto parsed = parse_decimal(request.path[2])) time = *parsed;
    }
    auto running = run_thumbnail(services, std::get<fs::path>(std::move(location)), time);
    co_return co_await std::move(running);
}

struct TakeChoice {
    fs::path path;
    double time = 0;
};

Task<ResourceOutcome> serve_take_thumbnail(const MediaServices& services,
                                           const ResourceRequest& request) {
    if (request.path.empty())
        co_return ResourceManagerError::bad_request("Missing 'project_id' parameter");
    if (request.path.size() < 2)
        co_return ResourceManagerError::bad_request("Missing 'scene_id' parameter");
    if (request.path.size() < 3)
        co_return ResourceManagerError::bad_request("Missing 'take_id' parameter");
    const std::string& project_id = request.path[0];
    using Choice = std::variant<TakeChoice, ResourceManagerError>;
    auto choosing = store::read_store(services.store, [&](const store::Store& s) -> Choice {
        const store::Take* take =
            store::find_project_take(s.root, project_id, request.path[1], request.path[2]);
        if (take == nullptr) return ResourceManagerError::not_found("Take not found");
        const store::Media* screen = nullptr;
        const store::Media* camera = nullptr;
        const store::Media* other = nullptr;
        for (const auto& [clip_id, clip] : take->clips) {
            const store::Media* media = store::find_project_media(s.root, project_id, clip.media);
            if (media == nullptr) continue;
            bool visual = false;
            for (const auto& track : media->tracks)
                if (track != store::MediaTrack::Audio) visual = true;
            if (!visual) continue;
            const store::ProjectSource* source =
                media->project_source
                    ? store::find_project_source(s.root, project_id, *media->project_source)
                    : nullptr;
            if (source == nullptr || source->kind.is_microphone())
                other = media;
            else if (source->kind.is_screen())
                screen = media;
            else
                camera = media;
        }
        for (const store::Media* media : {screen, camera, other}) {
            if (media == nullptr || !media->location) continue;
            const double duration = media->duration.value_or(0);
            return TakeChoice{fs::path(*media->location),
                              media->duration && duration > 2 ? duration / 2 : 0.0};
        }
        return ResourceManagerError::not_found("Media not found");
    });
    Choice choice = co_await std::move(choosing);
    if (auto* error = std::get_if<ResourceManagerError>(&choice)) co_return *error;
    TakeChoice chosen = std::get<TakeChoice>(std::move(choice));
    auto running = run_thumbnail(services, std::move(chosen.path), chosen.time);
    co_return co_await std::move(running);
}

}  // namespace

std::string_view media_content_type(const fs::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) {
        const std::string_view extension = std::string_view(name).substr(dot + 1);
        for (const auto& row : kMediaTypes)
            if (row.extension == extension) return row.type;
    }
    return "application/octet-stream";
}

bool MediaActorHandle::matches(const window::ResourceRequest& request) const {
    return request.name == "media" || request.name == "waveform" || request.name == "thumbnail" ||
           request.name == "take_thumbnail";
}

Task<ResourceOutcome> MediaActorHandle::handle(const window::ResourceRequest& request) {
    return serve_media_service_request(services_, request);
}

Task<ResourceOutcome> serve_media_service_request(std::shared_ptr<const MediaServices> services,
                                                  window::ResourceRequest request) {
    if (request.name == "waveform") {
        auto serving = serve_waveform_request(std::move(services), std::move(request));
        co_return co_await std::move(serving);
    }
    if (request.name != "media" && request.name != "thumbnail" && request.name != "take_thumbnail")
        co_return window::unhandled_service_request(request.name);
    if (!services) co_return not_running();
    if (request.name == "media") {
        auto serving = serve_media_file(*services, request);
        co_return co_await std::move(serving);
    }
    if (request.name == "thumbnail") {
        auto serving = serve_thumbnail(*services, request);
        co_return co_await std::move(serving);
    }
    auto serving = serve_take_thumbnail(*services, request);
    co_return co_await std::move(serving);
}

Task<ResourceOutcome> serve_waveform_request(std::shared_ptr<const MediaServices> services,
                                             window::ResourceRequest request) {
    if (request.path.empty())
        co_return ResourceManagerError::bad_request("Missing 'project_id' parameter");
    if (request.path.size() < 2)
        co_return ResourceManagerError::bad_request("Missing 'id' parameter");
    if (request.path.size() < 3)
        co_return ResourceManagerError::bad_request("Missing 'pps' parameter");
    std::optional<float> pps = parse_f32(request.path[2]);
    // A value that is not finite cannot travel to the worker (JSON has no such number), so it
    // is refused here rather than failing inside the task.
    if (!pps || !std::isfinite(*pps))
        co_return ResourceManagerError::bad_request("Invalid 'pps' parameter value");
    if (!services) co_return not_running();
    auto finding = find_media_location(*services, request);
    LocationLookup location = co_await std::move(finding);
    if (auto* error = std::get_if<ResourceManagerError>(&location)) co_return *error;
    task::ComputeWaveformTaskArgs args;
    args.path = paths::display(std::get<fs::path>(location));
    args.pps = *pps;
    auto running = services->tasks.waveform(std::move(args));
    Result<std::vector<std::uint8_t>> waveform = co_await std::move(running);
    if (!waveform.ok()) co_return ResourceManagerError::other(waveform.error().chain_text());
    std::string body;
    {
        json::Writer w(body);
        w.begin_object();
        w.key("waveform");
        w.begin_array();
        for (std::uint8_t v : *waveform) w.u64(v);
        w.end_array();
        w.key("pps");
        w.f32(*pps);
        w.end_object();
    }
    co_return window::ResourceResponse{"application/json", window::body::Text{std::move(body)}};
}

MediaTasks task_actor_media_tasks(task_actor::TaskActorHandle tasks) {
    MediaTasks out;
    out.thumbnail =
        [tasks](task::ComputeThumbnailTaskArgs args) -> Task<Result<std::vector<std::uint8_t>>> {
        auto creating = tasks.create_task_request(std::move(args), task::TaskPriority::Normal);
        Result<task::TaskRequestPtr> request = co_await std::move(creating);
        if (!request.ok()) co_return std::move(request).error();
        auto running = tasks.run_task<task::ComputeThumbnailTaskArgs>(std::move(*request));
        auto result = co_await std::move(running);
        if (!result.ok()) co_return result.failure().to_error();
        co_return std::vector<std::uint8_t>((*result)->thumbnail.bytes);
    };
    out.waveform =
        [tasks](task::ComputeWaveformTaskArgs args) -> Task<Result<std::vector<std::uint8_t>>> {
        auto creating = tasks.create_task_request(std::move(args), task::TaskPriority::Normal);
        Result<task::TaskRequestPtr> request = co_await std::move(creating);
        if (!request.ok()) co_return std::move(request).error();
        auto running = tasks.run_task<task::ComputeWaveformTaskArgs>(std::move(*request));
        auto result = co_await std::move(running);
        if (!result.ok()) co_return result.failure().to_error();
        co_return std::vector<std::uint8_t>((*result)->waveform);
    };
    return out;
}

}  // namespace velmora::media_actor
