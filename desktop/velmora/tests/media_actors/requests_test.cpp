// The media and source thumbnail handlers: every answer of `media`, `thumbnail`,
// `take_thumbnail`, `waveform` and `source_thumbnail`, with the tasks replaced by recorders.

#include <sys/stat.h>

#include <mutex>

#include <gtest/gtest.h>

#include "process/main/runtime/actors/media/media_actor.hpp"
#include "process/main/runtime/actors/source_thumbnail/handle.hpp"
#include "support.hpp"

namespace velmora::media_actor {
namespace {

using media_test::media;
using media_test::TempDir;
using store::MediaStatus;
using window::ResourceManagerError;
using window::ResourceOutcome;

struct Calls {
    std::mutex mutex;
    std::vector<std::string> list;
    void add(std::string s) {
        std::lock_guard lock(mutex);
        list.push_back(std::move(s));
    }
};

struct Fixture {
    runtime::Runtime rt{{.worker_threads = 2}};
    std::shared_ptr<store::StoreManager> manager = store::create_store_manager(
        [](const store::Root&,
           const store::GenericCommand&) -> Result<std::vector<store::GenericPatch>> {
            return std::vector<store::GenericPatch>{};
        });
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    TempDir dir;
    std::shared_ptr<MediaActorHandle> handle;

    Fixture() {
        MediaActorContext context;
        context.store = manager->clone_store_view();
        context.recovery = recovery_actor::RecoveryActorHandle::closed();
        context.commands = runtime::channel<store::GenericCommand>(1).sender;
        auto calls_ = calls;
        context.tasks.thumbnail = [calls_](task::ComputeThumbnailTaskArgs a)
            -> runtime::Task<Result<std::vector<std::uint8_t>>> {
            calls_->add("thumbnail " + a.path + " " + json::format_f64(a.time));
            if (a.path.ends_with("broken.mp4")) co_return Err("unable to open decoder");
            co_return std::vector<std::uint8_t>{0xff, 0xd8};
        };
        context.tasks.waveform = [calls_](task::ComputeWaveformTaskArgs a)
            -> runtime::Task<Result<std::vector<std::uint8_t>>> {
            calls_->add("waveform " + a.path + " " + json::format_f64(a.pps));
            co_return std::vector<std::uint8_t>{0, 7, 255};
        };
        handle = std::make_shared<MediaActorHandle>(
            create_media_actor(rt.executor(), std::move(context)));
    }

    ResourceOutcome ask(std::string name, std::vector<std::string> params) {
        window::ResourceRequest request{std::move(name), std::move(params)};
        return rt.block_on(handle->handle(request));
    }
};

// "<status> <content type> <body>" or "<status> <debug text>".
std::string show(const ResourceOutcome& outcome) {
    if (auto* e = std::get_if<ResourceManagerError>(&outcome))
        return std::to_string(e->status()) + " " + e->debug();
    const auto& r = std::get<window::ResourceResponse>(outcome);
    std::string body;
    if (auto* t = std::get_if<window::body::Text>(&r.body)) body = t->text;
    if (auto* b = std::get_if<window::body::Bytes>(&r.body))
        body = std::to_string(b->bytes.size()) + " bytes";
    if (auto* f = std::get_if<window::body::File>(&r.body))
        body = "file " + f->path.filename().string();
    return "200 " + r.content_type + " " + body;
}

TEST(MediaContentType, ByExactExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.mp4", "video/mp4"},
        {"a.mov", "video/quicktime"},
        {"a.wav", "audio/wav"},
        {"a.m4a", "audio/mp4"},
        {"a.mp3", "audio/mpeg"},
        {"a.jpg", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},
        {"a.png", "image/png"},
        {"a.MP4", "application/octet-stream"},
        {"mp4", "application/octet-stream"},
        {".mp4", "application/octet-stream"},
        {"a.gif", "application/octet-stream"},
        {"a.tar.mp3", "audio/mpeg"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(media_content_type(name), type) << name;
}

TEST(MediaRequests, EveryAnswer) {
    Fixture f;
    const std::string d = f.dir.path.string();
    f.dir.file("a.MP4");
    f.dir.file("b.jpeg");
    f.dir.file("v.mp4");
    f.dir.file("locked.mp4");
    ::chmod((f.dir.path / "locked.mp4").c_str(), 0);
    const bool root = ::geteuid() == 0;
    media_test::put_project(
        f.rt, *f.manager, "p",
        {media("a", MediaStatus::Ready{}, d + "/a.MP4"),
         media("b", MediaStatus::Ready{}, d + "/b.jpeg"),
         media("v", MediaStatus::Ready{}, d + "/v.mp4"), media("n", MediaStatus::Recording{}),
         media("gone", MediaStatus::Ready{}, d + "/gone.mp4"),
         media("locked", MediaStatus::Ready{}, d + "/locked.mp4"),
         media("broken", MediaStatus::Ready{}, d + "/broken.mp4")});
    struct Case {
        std::string name;
        std::vector<std::string> params;
        std::string answer;
    };
    std::vector<Case> cases = {
        {"media", {"p", "a"}, "200 application/octet-stream file a.MP4"},
        {"media", {"p", "b", "extra"}, "200 image/jpeg file b.jpeg"},
        {"media", {}, R"(400 BadRequest("Missing 'project_id' parameter"))"},
        {"media", {"p"}, R"(400 BadRequest("Missing 'id' parameter"))"},
        {"media", {"q", "a"}, R"(404 NotFound("Project not found"))"},
        {"media", {"p", "z"}, R"(404 NotFound("Media not found"))"},
        {"media", {"p", "n"}, R"(404 NotFound("Media location not found"))"},
        {"media",
         {"p", "gone"},
         "500 Other(Failed to open " + d + "/gone.mp4: No such file or directory (os error 2))"},
        {"thumbnail", {"p", "v"}, "200 image/jpeg 2 bytes"},
        {"thumbnail", {"p", "v", "abc"}, "200 image/jpeg 2 bytes"},
        {"thumbnail", {"p", "v", "12.5"}, "200 image/jpeg 2 bytes"},
        {"thumbnail", {"p"}, R"(400 BadRequest("Missing 'id' parameter"))"},
        {"thumbnail", {"p", "n"}, R"(404 NotFound("Media location not found"))"},
        {"thumbnail", {"p", "broken"}, "500 Other(unable to open decoder)"},
        {"waveform",
         {"p", "v", "1e2"},
         R"(200 application/json {"waveform":[0,7,255],"pps":100.0})"},
        {"waveform",
         {"p", "v", "-2.5", "x"},
         R"(200 application/json {"waveform":[0,7,255],"pps":-2.5})"},
        {"waveform", {}, R"(400 BadRequest("Missing 'project_id' parameter"))"},
        {"waveform", {"p"}, R"(400 BadRequest("Missing 'id' parameter"))"},
        {"waveform", {"p", "a"}, R"(400 BadRequest("Missing 'pps' parameter"))"},
        {"waveform", {"p", "v", "abc"}, R"(400 BadRequest("Invalid 'pps' parameter value"))"},
        {"waveform", {"p", "v", ""}, R"(400 BadRequest("Invalid 'pps' parameter value"))"},
        {"waveform", {"p", "v", " 1"}, R"(400 BadRequest("Invalid 'pps' parameter value"))"},
        {"waveform", {"p", "v", "1 "}, R"(400 BadRequest("Invalid 'pps' parameter value"))"},
        {"waveform", {"p", "v", "nan"}, R"(400 BadRequest("Invalid 'pps' parameter value"))"},
        {"waveform", {"p", "v", "inf"}, R"(400 BadRequest("Invalid 'pps' parameter value"))"},
        {"waveform", {"p", "v", "0x10"}, R"(400 BadRequest("Invalid 'pps' parameter value"))"},
        {"waveform", {"q", "v", "1"}, R"(404 NotFound("Project not found"))"},
        {"waveform", {"p", "z", "1"}, R"(404 NotFound("Media not found"))"},
        {"waveform", {"p", "n", "1"}, R"(404 NotFound("Media location not found"))"},
        {"Media", {"p", "a"}, R"(400 BadRequest("Unhandled service request: \"Media\""))"},
    };
    if (!root)
        cases.push_back(
            {"media",
             {"p", "locked"},
             "500 Other(Failed to open " + d + "/locked.mp4: Permission denied (os error 13))"});
    for (const auto& c : cases) {
        EXPECT_EQ(show(f.ask(c.name, c.params)), c.answer) << c.name << " " << c.params.size();
    }
    EXPECT_EQ(f.calls->list,
              (std::vector<std::string>{
                  "thumbnail " + d + "/v.mp4 0.0", "thumbnail " + d + "/v.mp4 0.0",
                  "thumbnail " + d + "/v.mp4 12.5", "thumbnail " + d + "/broken.mp4 0.0",
                  "waveform " + d + "/v.mp4 100.0", "waveform " + d + "/v.mp4 -2.5"}));
}

TEST(MediaRequests, MatchesExactNames) {
    Fixture f;
    for (std::string name : {"media", "waveform", "thumbnail", "take_thumbnail"})
        EXPECT_TRUE(f.handle->matches({name, {}})) << name;
    for (std::string name : {"Media", "asset", "source_thumbnail", "thumbnails", ""})
        EXPECT_FALSE(f.handle->matches({name, {}})) << name;
}

TEST(TakeThumbnail, ChoosesScreenThenCameraThenOtherWithHalfTheDuration) {
    Fixture f;
    const std::string d = f.dir.path.string();
    auto source = [](store::SourceKind kind) {
        store::ProjectSource s;
        s.kind = std::move(kind);
        return s;
    };
    auto with = [](store::Media m, std::optional<std::string> project_source,
                   std::vector<store::MediaTrack> tracks, std::optional<double> duration) {
        m.project_source = std::move(project_source);
        m.tracks = std::move(tracks);
        m.duration = duration;
        return m;
    };
    using T = store::MediaTrack;
    media_test::put_project(
        f.rt, *f.manager, "p",
        {with(media("screen", MediaStatus::Ready{}, d + "/screen.mp4"), "s1", {T::Video}, 10.0),
         with(media("screen-noloc", MediaStatus::Ready{}), "s1", {T::Video}, 10.0),
         with(media("cam", MediaStatus::Ready{}, d + "/cam.mp4"), "c1", {T::Video, T::Audio}, 2.0),
         with(media("mic", MediaStatus::Ready{}, d + "/mic.wav"), "m1", {T::Audio}, 8.0),
         with(media("pic", MediaStatus::Ready{}, d + "/pic.png"), std::nullopt, {T::Image},
              std::nullopt)},
        [&](store::Project& p) {
            p.sources.insert_or_assign("s1", source(store::SourceKind::Screen{false}));
            p.sources.insert_or_assign("c1", source(store::SourceKind::Camera{}));
            p.sources.insert_or_assign("m1", source(store::SourceKind::Microphone{}));
            auto take = [](std::vector<std::string> medias) {
                store::Take t;
                for (std::size_t i = 0; i < medias.size(); ++i) {
                    store::Clip c;
                    c.id = "c" + std::to_string(i);
                    c.media = medias[i];
                    t.clips.insert_or_assign(c.id, c);
                }
                return t;
            };
            store::Scene scene;
            scene.takes.insert_or_assign("both", take({"cam", "screen"}));
            scene.takes.insert_or_assign("noloc", take({"screen-noloc", "cam"}));
            scene.takes.insert_or_assign("audio", take({"mic"}));
            scene.takes.insert_or_assign("other", take({"pic", "missing"}));
            p.scenes.insert_or_assign("s", std::move(scene));
        });
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"p", "s", "both"}, "200 image/jpeg 2 bytes"},
        {{"p", "s", "noloc"}, "200 image/jpeg 2 bytes"},
        {{"p", "s", "audio"}, R"(404 NotFound("Media not found"))"},
        {{"p", "s", "other"}, "200 image/jpeg 2 bytes"},
        {{"p", "s", "none"}, R"(404 NotFound("Take not found"))"},
        {{"p", "x", "both"}, R"(404 NotFound("Take not found"))"},
        {{}, R"(400 BadRequest("Missing 'project_id' parameter"))"},
        {{"p"}, R"(400 BadRequest("Missing 'scene_id' parameter"))"},
        {{"p", "s"}, R"(400 BadRequest("Missing 'take_id' parameter"))"},
    };
    for (const auto& [params, answer] : cases)
        EXPECT_EQ(show(f.ask("take_thumbnail", params)), answer) << params.size();
    EXPECT_EQ(f.calls->list, (std::vector<std::string>{"thumbnail " + d + "/screen.mp4 5.0",
                                                       "thumbnail " + d + "/cam.mp4 0.0",
                                                       "thumbnail " + d + "/pic.png 0.0"}));
}

TEST(SourceThumbnailRequests, EveryAnswer) {
    runtime::Runtime rt{{.worker_threads = 1}};
    auto ids = std::make_shared<Calls>();
    source_thumbnail_actor::SourceThumbnailActorHandle handler(
        [ids](task::SourceThumbnailTaskArgs a) -> runtime::Task<Result<std::vector<std::uint8_t>>> {
            ids->add(a.source_id);
            if (a.source_id == "nope") co_return Err("Source not found");
            co_return std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'};
        });
    EXPECT_TRUE(handler.matches({"source_thumbnail", {}}));
    EXPECT_FALSE(handler.matches({"Source_thumbnail", {}}));
    auto ask = [&](std::string name, std::vector<std::string> params) {
        return show(rt.block_on(handler.handle({std::move(name), std::move(params)})));
    };
    EXPECT_EQ(ask("source_thumbnail", {"d1", "ignored"}), "200 image/png 4 bytes");
    EXPECT_EQ(ask("source_thumbnail", {}), R"(400 BadRequest("Missing 'source_id' parameter"))");
    EXPECT_EQ(ask("source_thumbnail", {"nope"}), "500 Other(Source not found)");
    EXPECT_EQ(ask("thumbnail", {"d1"}),
              R"(400 BadRequest("Unhandled service request: \"thumbnail\""))");
    EXPECT_EQ(ids->list, (std::vector<std::string>{"d1", "nope"}));
}

}  // namespace
}  // namespace velmora::media_actor
