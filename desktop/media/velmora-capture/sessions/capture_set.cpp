#include "velmora/capture/capture_set.hpp"

#include "velmora/capture/camera_source.hpp"
#include "velmora/capture/microphone_source.hpp"
#include "velmora/log/log.hpp"

namespace velmora::capture {
namespace {

constexpr const char* kTarget = "velmora_capture::linux::capture";
constexpr const char* kScreenshotTarget = "velmora_capture::linux::screenshot";

Status check_capacity(std::size_t capacity) {
    if (capacity == 0) return Err("broadcast channel capacity cannot be zero");
    return {};
}

VideoSink video_sink(runtime::BroadcastSender<CapturedSamplePacket> tx,
                     SharedCaptureSource source) {
    return [tx = std::move(tx), source = std::move(source)](VideoSamplePtr sample) {
        return tx.send(CapturedSamplePacket{source, std::move(sample)}).ok();
    };
}

AudioSink audio_sink(runtime::BroadcastSender<CapturedSamplePacket> tx,
                     SharedCaptureSource source) {
    return [tx = std::move(tx), source = std::move(source)](AudioSamplePtr sample) {
        return tx.send(CapturedSamplePacket{source, std::move(sample)}).ok();
    };
}

ErrorSink error_sink(runtime::BroadcastSender<CaptureErrorPacket> tx, SharedCaptureSource source) {
    return [tx = std::move(tx), source = std::move(source)](const Error& error) -> Status {
        auto sent = tx.send(CaptureErrorPacket{
            source, std::make_shared<const CaptureSourceError>(CaptureSourceError::other(error))});
        if (!sent) return Err(std::move(sent).error());
        return {};
    };
}

std::optional<CaptureRect> rect_of(const std::optional<ScreenCaptureRegion>& region) {
    if (!region) return std::nullopt;
    return CaptureRect{region->x, region->y, region->width, region->height};
}

}  // namespace

CaptureSourceError CaptureSourceError::other(Error error) {
    CaptureSourceError e;
    e.kind_ = Kind::Other;
    e.error_ = std::move(error);
    return e;
}

CaptureSourceError CaptureSourceError::with_code(Kind kind, std::int32_t code) {
    CaptureSourceError e;
    e.kind_ = kind;
    e.code_ = code;
    return e;
}

std::string CaptureSourceError::text() const {
    switch (kind_) {
        case Kind::Disconnected:
            return "disconnected";
        case Kind::SCKTimeout:
            return "sck timeout";
        case Kind::SCKStreamError:
            return "sck stream error: " + std::to_string(code_);
        case Kind::AVSessionRuntimeError:
            return "av session runtime error: " + std::to_string(code_);
        case Kind::AVSessionInterrupted:
            return "av session interrupted: " + std::to_string(code_);
        case Kind::Other:
            return error_.chain_text();
    }
    return {};
}

std::string CaptureSourceError::debug_text() const {
    switch (kind_) {
        case Kind::Disconnected:
            return "Disconnected";
        case Kind::SCKTimeout:
            return "SCKTimeout";
        case Kind::SCKStreamError:
            return "SCKStreamError(" + std::to_string(code_) + ")";
        case Kind::AVSessionRuntimeError:
            return "AVSessionRuntimeError(" + std::to_string(code_) + ")";
        case Kind::AVSessionInterrupted:
            return "AVSessionInterrupted(" + std::to_string(code_) + ")";
        case Kind::Other:
            return "Other(" + error_.chain_text() + ")";
    }
    return {};
}

CaptureOptions default_capture_options() {
    return CaptureOptions{};
}

shared_pool::ProducerPoolOptions capture_pool_options(std::uint64_t unmap_delay_ms,
                                                      execution_scope::ExecutionScope scope) {
    auto options = shared_pool::default_producer_pool_options();
    options.reuse_delay_ms = unmap_delay_ms;
    options.scope = "capture-" + std::string(execution_scope::to_text(scope));
    return options;
}

ScreenTarget screen_target(const NativeScreenSource& source, const std::string& display) {
    ScreenTarget t;
    t.display = display;
    if (const auto* w = source.window()) {
        t.is_window = true;
        t.window = w->window;
    } else if (const auto* d = source.display()) {
        t.monitor = d->id;
        t.x = d->x;
        t.y = d->y;
        t.width = d->width;
        t.height = d->height;
    }
    return t;
}

Result<std::unique_ptr<CameraDevice>> open_camera_device(const NativeCameraSource& source) {
    if (source.is_synthetic()) {
        SyntheticCameraOptions options;
        options.modes = camera_candidates(synthetic_camera_modes());
        return make_synthetic_camera(std::move(options));
    }
    return open_v4l2_camera(source.device().string());
}

Result<std::unique_ptr<CaptureSet>> create_capture_set(CaptureOptions options) {
    auto scope = execution_scope::current_execution_scope();
    auto pool = shared_pool::create_producer_pool(
        scope, capture_pool_options(options.pool_unmap_delay_ms, scope));
    if (!pool) return Err(std::move(pool).error());
    return create_capture_set(std::move(options), std::move(*pool));
}

Result<std::unique_ptr<CaptureSet>> create_capture_set(CaptureOptions options,
                                                       shared_pool::ProducerPool pool) {
    TRY(check_capacity(options.microphone_queue_capacity));
    TRY(check_capacity(options.camera_queue_capacity));
    TRY(check_capacity(options.screen_queue_capacity));
    // The set keeps no receiver: a send with nobody subscribed fails.
    std::unique_ptr<CaptureSet> set(new CaptureSet(pool));
    set->microphone_samples_ =
        runtime::broadcast<CapturedSamplePacket>(options.microphone_queue_capacity).sender;
    set->camera_samples_ =
        runtime::broadcast<CapturedSamplePacket>(options.camera_queue_capacity).sender;
    set->screen_samples_ =
        runtime::broadcast<CapturedSamplePacket>(options.screen_queue_capacity).sender;
    set->cursor_events_ = runtime::broadcast<CursorCaptureEvent>(kCursorEventCapacity).sender;
    set->errors_ = runtime::broadcast<CaptureErrorPacket>(8).sender;

    // On a failure below, the set goes with the return and takes the sessions made so far.
    for (const auto& spec : options.microphone_sources) {
        auto mic = TRY(downcast_microphone_source(spec.source));
        MicrophoneSessionRequest r;
        r.name = mic->name();
        r.device = mic->id();
        r.configs = mic->configurations();
        r.pool = pool;
        r.samples = audio_sink(set->microphone_samples_, spec.source);
        r.errors = error_sink(set->errors_, spec.source);
        set->microphones_.push_back(TRY(start_microphone_session(std::move(r))));
    }
    for (const auto& spec : options.camera_sources) {
        auto camera = TRY(downcast_camera_source(spec.source));
        auto device = open_camera_device(*camera);
        if (!device) {
            return Err(std::move(device).error().context("Failed to create camera from source: " +
                                                         camera->name()));
        }
        CameraSessionRequest r;
        r.name = camera->name();
        r.device = std::move(*device);
        r.formats = options.formats;
        r.frame_rate = spec.frame_rate;
        r.resolution = spec.resolution;
        r.pool = pool;
        r.samples = video_sink(set->camera_samples_, spec.source);
        r.errors = error_sink(set->errors_, spec.source);
        set->cameras_.push_back(TRY(create_camera_session(std::move(r))));
    }
    for (const auto& spec : options.screen_sources) {
        auto screen = TRY(downcast_screen_source(spec.source));
        ScreenSessionRequest r;
        r.name = screen->name();
        r.target = screen_target(*screen, options.display);
        r.region = rect_of(spec.region);
        r.target_fps = spec.target_fps;
        r.preserve_original_cursor = spec.preserve_original_cursor;
        r.formats = options.formats;
        r.pool = pool;
        r.samples = video_sink(set->screen_samples_, spec.source);
        r.errors = error_sink(set->errors_, spec.source);
        r.refresh = options.enable_screen_refresh;
        set->screens_.push_back(TRY(start_screen_capture(std::move(r))));
    }
    std::vector<CursorCaptureTarget> targets;
    for (const auto& spec : options.screen_sources) targets.push_back({spec.source, spec.region});
    CursorCaptureOptions cursor_options;
    cursor_options.display = options.display;
    set->cursor_ = TRY(
        CursorCapture::create(std::move(targets), set->cursor_events_, std::move(cursor_options)));
    return set;
}

CaptureSet::~CaptureSet() {
    microphones_.clear();
    cameras_.clear();
    screens_.clear();
    cursor_.reset();
}

Status CaptureSet::start() {
    for (const auto& m : microphones_) TRY(m.request_start());
    for (const auto& c : cameras_) TRY(c.start());
    for (const auto& s : screens_) TRY(s.request_start());
    if (cursor_) TRY(cursor_->start());
    return {};
}

Status CaptureSet::stop() {
    for (const auto& m : microphones_) m.request_stop();
    for (const auto& c : cameras_) c.stop();
    for (const auto& s : screens_) {
        auto stopped = s.request_stop();
        // A session whose loop has ended has stopped already.
        if (!stopped)
            log::debug(kTarget, "Screen session already ended: {}", stopped.error().chain_text());
    }
    if (cursor_) TRY(cursor_->stop());
    return {};
}

runtime::BroadcastReceiver<CapturedSamplePacket> CaptureSet::subscribe_microphone_samples() const {
    return microphone_samples_.subscribe();
}
runtime::BroadcastReceiver<CapturedSamplePacket> CaptureSet::subscribe_camera_samples() const {
    return camera_samples_.subscribe();
}
runtime::BroadcastReceiver<CapturedSamplePacket> CaptureSet::subscribe_screen_samples() const {
    return screen_samples_.subscribe();
}
runtime::BroadcastReceiver<CursorCaptureEvent> CaptureSet::subscribe_cursor_events() const {
    return cursor_events_.subscribe();
}
runtime::BroadcastReceiver<CaptureErrorPacket> CaptureSet::subscribe_capture_errors() const {
    return errors_.subscribe();
}

Result<std::map<std::string, ScreenshotSamplePtr>> take_screenshots(
    const std::vector<SharedCaptureSource>& sources, float scale, const std::string& display) {
    std::vector<std::pair<std::string, ScreenTarget>> targets;
    for (const auto& source : sources) {
        auto screen = downcast_screen_source(source);
        if (!screen) return Err("Source is not a NativeScreenSource");
        targets.emplace_back((*screen)->id(), screen_target(**screen, display));
    }
    set_screenshot_dpi_awareness();
    std::map<std::string, ScreenshotSamplePtr> out;
    for (const auto& [id, target] : targets) {
        auto shot = take_screenshot(target, scale);
        if (!shot) {
            log::error(kScreenshotTarget, "Failed to take screenshot for source '{}': {}", id,
                       shot.error().chain_text());
            continue;
        }
        out[id] = std::move(*shot);
    }
    return out;
}

}  // namespace velmora::capture
