// The renderer's cache of sources: one per distinct media key and one per pointer picture, each
// dropped after 30 seconds without use, and the black still of the target size.

#include <algorithm>

#include "velmora/log/log.hpp"
#include "velmora/render/source.hpp"
#include "velmora/runtime/thread.hpp"

namespace velmora::render {
namespace {

constexpr std::string_view kTarget = "velmora_render::video::pipeline::source::manager";

// Bytes as text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t len = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 0;
        bool valid = len != 0 && i + len <= bytes.size();
        for (std::size_t k = 1; valid && k < len; ++k) {
            valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        }
        if (valid && len > 1) {
            // Overlong forms, surrogates and values past U+10FFFF are invalid too.
            std::uint32_t cp = c & (0x7F >> len);
            for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (bytes[i + k] & 0x3F);
            static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (!valid) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(bytes.substr(i, len));
        i += len;
    }
    return out;
}

std::string kind_debug_text(const VideoSegmentKind& kind) {
    auto opt = [](const std::optional<std::string>& s) {
        return s ? "Some(\"" + *s + "\")" : std::string("None");
    };
    if (kind.kind() == VideoSegmentKind::Kind::Video) {
        const auto& v = kind.as_video();
        return "Video { path: " + opt(v.path) + ", cursor_path: " + opt(v.cursor_path) +
               ", requires_synthetic_cursor: " + (v.requires_synthetic_cursor ? "true" : "false") +
               " }";
    }
    return "Image { path: " + opt(kind.as_image().path) + " }";
}

}  // namespace

std::string_view cursor_image_kind_name(CursorImageKind kind) {
    switch (kind) {
        case CursorImageKind::MacArrow:
            return "MacArrow";
        case CursorImageKind::MacIBeam:
            return "MacIBeam";
        case CursorImageKind::MacPointingHand:
            return "MacPointingHand";
    }
    return "MacArrow";
}

std::string decode_worker_thread_name(const std::filesystem::path& path) {
    return "decode-worker-" + lossy_utf8(path.filename().native());
}

void collect_idle_video_sources(std::vector<IdleEntry<VideoSegmentKind, RenderSourcePtr>>& map,
                                runtime::TimePoint now) {
    collect_idle(map, now, [](const VideoSegmentKind& key) {
        log::info(kTarget, "[VideoSourceManager GC] Freed video source after timeout: {}",
                  kind_debug_text(key));
    });
}

void collect_idle_cursor_sources(std::vector<IdleEntry<CursorImageKind, RenderSourcePtr>>& map,
                                 runtime::TimePoint now) {
    collect_idle(map, now, [](CursorImageKind key) {
        log::info(kTarget, "[VideoSourceManager GC] Freed cursor source after timeout: {}",
                  cursor_image_kind_name(key));
    });
}

VideoSourceManager::VideoSourceManager(std::int32_t target_width, std::int32_t target_height,
                                       bool limit_source_size, bool hardware_decoding,
                                       const runtime::Clock& clock)
    : clock_(&clock),
      target_width_(target_width),
      target_height_(target_height),
      limit_source_size_(limit_source_size),
      hardware_decoding_(hardware_decoding),
      black_(RenderSource::still(
          RenderSourceKind::Black,
          create_black_source(static_cast<std::uint32_t>(std::max(target_width, 0)),
                              static_cast<std::uint32_t>(std::max(target_height, 0))))) {}

decode::DecoderOptions VideoSourceManager::decoder_options(
    const std::filesystem::path& path) const {
    auto options = decode::default_decoder_options();
    options.path = path;
    options.video.formats = {sample::VideoSampleFormat::BGRA, sample::VideoSampleFormat::RGBA};
    if (limit_source_size_) {
        options.video.max_dimension =
            static_cast<std::uint32_t>(std::max({target_width_, target_height_, 0}));
    } else {
        options.video.max_dimension.reset();
    }
    options.preference = hardware_decoding_ ? decode::DecoderPreference::Automatic
                                            : decode::DecoderPreference::FFmpeg;
    // Only the pictures: the clip's audio is rendered by the audio pipeline, so decoding and
    // resampling it here would only feed the worker items that the source throws away.
    options.streams = decode::DecoderStreams::Video;
    return options;
}

Result<RenderSourcePtr> VideoSourceManager::open_source(const VideoSegmentKind& kind) {
    if (kind.kind() == VideoSegmentKind::Kind::Image) {
        const auto& path = kind.as_image().path;
        if (!path) return RenderSource::still(RenderSourceKind::Black, create_black_source(1, 1));
        auto image = TRY(load_image_file(*path));
        return RenderSource::still(RenderSourceKind::Image, std::move(image));
    }
    const auto& video = kind.as_video();
    if (!video.path) return RenderSource::still(RenderSourceKind::Black, create_black_source(1, 1));
    const std::filesystem::path path(*video.path);
    auto [tx, rx] = runtime::channel<DecodeRequest>(kDecodeRequestCapacity);
    std::thread worker;
    try {
        worker = runtime::spawn_thread(
            decode_worker_thread_name(path),
            [options = decoder_options(path), rx = std::move(rx)]() mutable {
                auto done = run_decode_worker(std::move(options), std::move(rx));
                if (!done.ok()) {
                    log::error(kTarget, "Decode worker error: {}", done.error().chain_text());
                }
            });
    } catch (const std::system_error& e) {
        return Err(std::string("Failed to start decode worker thread: ") + e.what());
    }
    std::optional<capture::CursorAnalysis> cursor;
    if (video.cursor_path) {
        auto analysis = capture::analyze_cursor_recording(*video.cursor_path);
        if (!analysis.ok()) {
            // The worker ends by itself once the request channel closes.
            worker.detach();
            return Err(std::move(analysis).error());
        }
        cursor = std::move(analysis).value();
    }
    return RenderSource::video(std::move(tx), std::move(worker), std::move(cursor),
                               video.requires_synthetic_cursor);
}

runtime::Task<Result<RenderSourcePtr>> VideoSourceManager::get_video_source(VideoSegmentKind kind) {
    const auto now = clock_->now();
    auto locking = video_sources_.lock();
    auto guard = co_await std::move(locking);
    collect_idle_video_sources(*guard, now);
    if (auto* found = touch_entry(*guard, kind, now)) co_return *found;
    auto opened = open_source(kind);
    if (!opened.ok()) co_return Err(std::move(opened).error());
    guard->push_back({std::move(kind), opened.value(), now});
    co_return opened.value();
}

runtime::Task<Result<RenderSourcePtr>> VideoSourceManager::get_cursor_source(CursorImageKind kind) {
    const auto now = clock_->now();
    auto locking = cursor_sources_.lock();
    auto guard = co_await std::move(locking);
    collect_idle_cursor_sources(*guard, now);
    if (auto* found = touch_entry(*guard, kind, now)) co_return *found;
    auto image = load_cursor_image(kind);
    if (!image.ok()) co_return Err(std::move(image).error());
    auto source = RenderSource::still(RenderSourceKind::Cursor, std::move(image).value());
    guard->push_back({kind, source, now});
    co_return source;
}

std::size_t VideoSourceManager::video_source_count() {
    return video_sources_.blocking_lock()->size();
}
std::size_t VideoSourceManager::cursor_source_count() {
    return cursor_sources_.blocking_lock()->size();
}

RenderSourcePtr RenderSource::still(RenderSourceKind kind, StillImage image) {
    RenderSourcePtr source(new RenderSource());
    source->kind_ = kind;
    source->image_ = std::move(image);
    return source;
}

RenderSourcePtr RenderSource::video(runtime::Sender<DecodeRequest> requests, std::thread worker,
                                    std::optional<capture::CursorAnalysis> cursor,
                                    bool requires_synthetic_cursor) {
    RenderSourcePtr source(new RenderSource());
    source->kind_ = RenderSourceKind::Video;
    source->state_.blocking_lock()->requests = std::move(requests);
    source->has_cursor_ = cursor.has_value();
    *source->cursor_.blocking_lock() = std::move(cursor);
    source->requires_synthetic_cursor_ = requires_synthetic_cursor;
    source->worker_ = std::move(worker);
    return source;
}

RenderSource::~RenderSource() {
    // Closing the channel ends the worker at its next receive; it is never joined.
    state_.blocking_lock()->requests.reset();
    if (worker_.joinable()) worker_.detach();
}

}  // namespace velmora::render
