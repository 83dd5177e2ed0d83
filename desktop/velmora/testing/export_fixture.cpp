#include "export_fixture.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "velmora/json/writer.hpp"
#include "velmora/model/json.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;

namespace {

Result<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Err("cannot read " + path.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path golden(const fs::path& source_dir, const char* name) {
    return source_dir / "desktop/store/velmora-store/tests/store_model/golden" / name;
}

Status run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        return Err("command failed: " + command);
    }
    return {};
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

store::SceneTimelineSegment segment(std::string id, double seconds,
                                    store::SceneTimelineSegmentKind kind, std::int32_t order) {
    store::SceneTimelineSegment s;
    s.id = std::move(id);
    s.start = 0.0;
    s.duration = seconds;
    s.kind = std::move(kind);
    s.order = order;
    return s;
}

}  // namespace

Result<store::Project> make_export_fixture(const fs::path& dir, const fs::path& source_dir,
                                           ExportFixtureOptions o) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    const std::string secs = std::to_string(o.seconds);
    const fs::path screen = dir / "screen.mp4", camera = dir / "camera.mp4",
                   mic = dir / "microphone.wav";
    auto video = [&](const fs::path& out, int w, int h, const char* source) {
        return run("ffmpeg -y -v error -f lavfi -i " + std::string(source) + "=size=" +
                   std::to_string(w) + "x" + std::to_string(h) + ":rate=30:duration=" + secs +
                   " -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + quoted(out));
    };
    TRY(video(screen, o.screen_width, o.screen_height, "testsrc2"));
    TRY(video(camera, o.camera_width, o.camera_height, "smptebars"));
    TRY(run("ffmpeg -y -v error -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + secs +
            " -ac 1 -c:a pcm_s16le " + quoted(mic)));

    auto text = TRY(read_text(golden(source_dir, "default_project.json")));
    auto read = model::read_json<store::Project>(text, model::ReadPath::Text);
    if (!read.ok()) return Err(std::move(read).error());
    store::Project p = std::move(*read);
    p.id = "p";
    p.name = "Fixture";
    p.render_target.width = 1920;
    p.render_target.height = 1080;

    struct Source {
        const char* id;
        const char* name;
        store::SourceKind kind;
        const char* media;
        fs::path path;
        store::MediaTrack track;
    };
    const Source sources[] = {
        {"src-screen", "Screen", store::SourceKind::Screen{false}, "m-screen", screen,
         store::MediaTrack::Video},
        {"src-camera", "Camera", store::SourceKind::Camera{}, "m-camera", camera,
         store::MediaTrack::Video},
        {"src-mic", "Microphone", store::SourceKind::Microphone{}, "m-mic", mic,
         store::MediaTrack::Audio},
    };
    store::Take take;
    take.id = "t";
    take.started_at = 0.0;
    take.ended_at = o.seconds;
    int seq = 0;
    for (const Source& s : sources) {
        store::ProjectSource source;
        source.id = s.id;
        source.seq = store::LSeq{std::string(1, static_cast<char>('a' + seq++))};
        source.name = s.name;
        source.kind = s.kind;
        source.enabled = true;
        p.sources.insert(s.id, std::move(source));
        store::Media media;
        media.id = s.media;
        media.tracks = {s.track};
        media.status = store::MediaStatus::Ready{};
        media.project_source = s.id;
        media.duration = o.seconds;
        media.location = fs::absolute(s.path).string();
        p.medias.insert(s.media, std::move(media));
        const std::string clip = std::string("c-") + s.media;
        take.clips.insert(clip, store::Clip{clip, s.media, std::nullopt, 0.0, std::nullopt});
    }
    store::Scene scene;
    scene.id = "s";
    scene.seq = store::LSeq{"a"};
    auto video_kind = [&](const char* clip, store::VideoContentKind content) {
        store::SceneTimelineSegmentKind::VideoClip k;
        k.scene_id = "s";
        k.take_id = "t";
        k.clip_id = clip;
        k.content_kind = content;
        return store::SceneTimelineSegmentKind(std::move(k));
    };
    store::SceneTimelineSegmentKind::AudioClip mic_kind;
    mic_kind.scene_id = "s";
    mic_kind.take_id = "t";
    mic_kind.clip_id = "c-m-mic";
    mic_kind.content_kind = store::AudioContentKind::Microphone;
    for (auto s : {segment("seg-screen", o.seconds,
                           video_kind("c-m-screen", store::VideoContentKind::Screen), 0),
                   segment("seg-camera", o.seconds,
                           video_kind("c-m-camera", store::VideoContentKind::Camera), 1),
                   segment("seg-mic", o.seconds, store::SceneTimelineSegmentKind(mic_kind), 2)}) {
        s.group = "g";
        scene.timeline.segments.insert(s.id, s);
    }
    scene.takes.insert("t", std::move(take));
    p.scenes.insert("s", std::move(scene));
    p.active_scene = "s";
    return p;
}

Result<std::string> store_text_with(const store::Project& project, const fs::path& source_dir) {
    auto text = TRY(read_text(golden(source_dir, "initial_store.json")));
    auto read = model::read_json<store::Store>(text, model::ReadPath::Text);
    if (!read.ok()) return Err(std::move(read).error());
    store::Store s = std::move(*read);
    s.root.projects.insert(project.id, project);
    std::string out;
    json::Writer w(out);
    store::write(w, s);
    return out;
}

}  // namespace velmora::testing
