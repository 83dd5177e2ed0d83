#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <mutex>
#include <vector>

#include "velmora/capture/screen.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/thread.hpp"
#include "x_grab.hpp"

namespace velmora::capture {
namespace {

constexpr const char* kTarget = "velmora_capture::linux::capture::screen::session";
constexpr std::uint32_t kOpaqueBlack = 0xff000000u;

}  // namespace

Result<VideoSampleFormat> choose_screen_format(const std::vector<VideoSampleFormat>& formats) {
    for (auto f : formats) {
        if (f == VideoSampleFormat::BGRA || f == VideoSampleFormat::RGBA) return f;
    }
    return Err("No supported color format found for screen capture");
}

Result<std::pair<std::uint32_t, std::uint32_t>> screen_sample_size(
    std::uint32_t frame_width, std::uint32_t frame_height,
    const std::optional<CaptureRect>& region) {
    if (!region) return std::pair{frame_width, frame_height};
    if (region->width <= 0 || region->height <= 0) {
        return Err("Failed to create subregion texture");
    }
    return std::pair{static_cast<std::uint32_t>(region->width),
                     static_cast<std::uint32_t>(region->height)};
}

void copy_screen_frame(const GrabbedImage& image, std::uint32_t frame_width,
                       std::uint32_t frame_height, const std::optional<CaptureRect>& region,
                       VideoSampleFormat format, std::span<std::byte> out) {
    std::int64_t out_w = region ? region->width : frame_width;
    std::int64_t out_h = region ? region->height : frame_height;
    std::int64_t left = region ? std::max(region->x, 0) : 0;
    std::int64_t top = region ? std::max(region->y, 0) : 0;
    std::int64_t right = region ? std::int64_t(region->x) + region->width : frame_width;
    std::int64_t bottom = region ? std::int64_t(region->y) + region->height : frame_height;
    right = std::min<std::int64_t>({right, frame_width, image.width});
    bottom = std::min<std::int64_t>({bottom, frame_height, image.height});
    std::int64_t copy_w = std::clamp<std::int64_t>(right - left, 0, out_w);
    std::int64_t copy_h = std::clamp<std::int64_t>(bottom - top, 0, out_h);
    const bool swap = format == VideoSampleFormat::RGBA;
    const std::uint32_t pad = image.opaque ? kOpaqueBlack : 0;
    auto* dst = reinterpret_cast<std::uint32_t*>(out.data());
    for (std::int64_t r = 0; r < out_h; ++r) {
        std::uint32_t* row = dst + r * out_w;
        std::int64_t c = 0;
        if (r < copy_h) {
            const auto* src = reinterpret_cast<const std::uint32_t*>(
                image.data + (top + r) * std::int64_t(image.pitch) + left * 4);
            if (swap) {
                for (; c < copy_w; ++c) {
                    std::uint32_t v = src[c] | pad;
                    row[c] = (v & 0xff00ff00u) | ((v >> 16) & 0xffu) | ((v & 0xffu) << 16);
                }
            } else {
                for (; c < copy_w; ++c) row[c] = src[c] | pad;
            }
        }
        for (; c < out_w; ++c) row[c] = kOpaqueBlack;
    }
}

FrameGate::FrameGate(std::uint32_t target_fps)
    : target_fps_(target_fps),
      min_interval_ns_(static_cast<std::uint64_t>(1e9 / (double(target_fps) * 1.15))) {}

bool FrameGate::accept(std::int64_t time_ns) {
    if (has_last_) {
        __int128 diff = __int128(time_ns) - last_ns_;
        if (diff < 0) {
            log::warn(kTarget, "Error calculating frame time difference: {}",
                      "the frame is older than the last one");
        } else if (diff < __int128(min_interval_ns_)) {
            ++skipped_frames_;
            return false;
        }
    }
    has_last_ = true;
    last_ns_ = time_ns;
    return true;
}

void FrameGate::roll_statistics(runtime::TimePoint now, const std::string& name) {
    auto elapsed = now - window_start_;
    if (elapsed < std::chrono::seconds(2)) return;
    if (log::level_enabled(log::Level::Info)) {
        double seconds = std::chrono::duration<double>(elapsed).count();
        log::info(kTarget,
                  "Screen capture stats: source={}, total_frames={}, skipped_frames={}, "
                  "capture_rate={:.2f} fps, target_fps={}",
                  name, total_frames_, skipped_frames_, total_frames_ / seconds, target_fps_);
    }
    total_frames_ = 0;
    skipped_frames_ = 0;
    window_start_ = now;
}

namespace detail {

// The session thread's mailbox: start, stop, error and grab requests in posting order, with an
// eventfd that wakes the thread's poll.
struct ScreenControl {
    enum class Message { Start, Stop, Error, Grab, Release };

    ScreenControl() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~ScreenControl() {
        if (fd >= 0) close(fd);
    }

    Status post(Message m) {
        {
            std::lock_guard lock(mu);
            if (ended) return Err("the capture session thread has ended");
            queue.push_back(m);
        }
        std::uint64_t one = 1;
        (void)!write(fd, &one, sizeof one);
        return {};
    }
    // The waiting messages, swapped into `out`: the thread wakes at least once a frame, and
    // the two vectors' storage serves every wake-up instead of a fresh queue each time.
    void take(std::vector<Message>& out) {
        std::uint64_t n;
        (void)!read(fd, &n, sizeof n);
        out.clear();
        std::lock_guard lock(mu);
        std::swap(out, queue);
    }
    void end() {
        std::lock_guard lock(mu);
        ended = true;
        queue.clear();
    }

    int fd;
    std::mutex mu;
    std::vector<Message> queue;
    bool ended = false;
};

}  // namespace detail

namespace {

using detail::ScreenControl;
using Message = ScreenControl::Message;

struct Session {
    ScreenSessionRequest request;
    std::shared_ptr<ScreenControl> control;
    VideoSampleFormat format;
    runtime::Clock* clock;
};

// One grab. An error ends the session with its error flag.
Status handle_grab(Session& s, detail::XGrabber& grabber, FrameGate& gate,
                   ScreenRefresher* refresher) {
    const auto& name = s.request.name;
    if (refresher) refresher->mark_active();
    gate.count();
    gate.roll_statistics(s.clock->now(), name);
    auto time = time::current_time();
    if (!time) {
        log::warn(kTarget, "Failed to read the grab time: {}", time.error().chain_text());
        return {};
    }
    if (!gate.accept(time->value)) return {};
    auto image = grabber.grab();
    if (!image) {
        log::debug(kTarget, "Lost a frame of {}: {}", name, image.error().chain_text());
        return {};
    }
    auto size = screen_sample_size(grabber.width(), grabber.height(), s.request.region);
    auto buffer = size ? shared_pool::allocate_shared_buffer(
                             *s.request.pool, std::uint64_t(size->first) * size->second * 4)
                       : Result<shared_pool::SharedBuffer>(size.error());
    if (!buffer) {
        log::error(kTarget, "Error creating sample: {}", buffer.error().chain_text());
        return Err("Error capturing screen " + name);
    }
    auto [w, h] = *size;
    copy_screen_frame(*image, grabber.width(), grabber.height(), s.request.region, s.format,
                      buffer->bytes_mut());
    if (s.request.preserve_original_cursor) {
        std::int32_t ox = s.request.region ? std::max(s.request.region->x, 0) : 0;
        std::int32_t oy = s.request.region ? std::max(s.request.region->y, 0) : 0;
        grabber.blend_cursor(buffer->bytes_mut(), w, h, ox, oy,
                             s.format == VideoSampleFormat::RGBA);
    }
    auto sample = make_screen_sample(std::move(*buffer), *time, w, h, w * 4, s.format);
    if (!s.request.samples(std::move(sample))) {
        log::error(kTarget, "Error sending sample");
        return Err("Error capturing screen " + name);
    }
    return {};
}

Status run_screen_capture_session(Session& s, std::promise<Status>& ready) {
    const auto& name = s.request.name;
    auto grabber = detail::XGrabber::open(s.request.target, true);
    if (!grabber) return Err(std::move(grabber).error());
    TRY(screen_sample_size((*grabber)->width(), (*grabber)->height(), s.request.region));
    std::unique_ptr<ScreenRefresher> refresher;
    if (s.request.refresh) {
        std::weak_ptr<ScreenControl> weak = s.control;
        refresher = std::make_unique<ScreenRefresher>(
            name,
            [weak]() -> Status {
                auto control = weak.lock();
                if (!control) return Err("the capture session thread has ended");
                return control->post(Message::Grab);
            },
            *s.clock);
    }
    FrameGate gate(s.request.target_fps);
    gate.start_statistics(s.clock->now());
    ready.set_value(Status{});

    const auto period = std::chrono::nanoseconds(1'000'000'000 / s.request.target_fps);
    bool started = false;
    bool failed = false;
    bool running = true;
    runtime::TimePoint next{};
    Status outcome;
    std::vector<Message> messages;
    while (running) {
        pollfd fds[2] = {{s.control->fd, POLLIN, 0}, {(*grabber)->fd(), POLLIN, 0}};
        timespec wait{};
        timespec* timeout = nullptr;
        if (started) {
            auto left = std::max(next - s.clock->now(), runtime::Duration::zero());
            wait.tv_sec = left.count() / 1'000'000'000;
            wait.tv_nsec = left.count() % 1'000'000'000;
            timeout = &wait;
        }
        if (ppoll(fds, 2, timeout, nullptr) < 0 && errno != EINTR) {
            outcome = Err(Error::from_errno("Failed to wait for the capture events", errno));
            break;
        }
        bool grab_now = false;
        s.control->take(messages);
        for (auto m : messages) {
            if (m == Message::Start && !started) {
                started = true;
                next = s.clock->now();
            } else if (m == Message::Stop && started) {
                running = false;
            } else if (m == Message::Error) {
                failed = true;
                running = false;
            } else if (m == Message::Grab && started) {
                grab_now = true;
            } else if (m == Message::Release) {
                // The owner is gone: nobody could start or stop this session any more.
                running = false;
            }
        }
        if (!running) break;
        auto watch = (*grabber)->drain_events();
        if (!watch) {
            outcome = Err(std::move(watch).error());
            break;
        }
        if (*watch == detail::XGrabber::Watch::Ended) break;
        if (!started) continue;
        auto now = s.clock->now();
        if (grab_now || now >= next) {
            if (!handle_grab(s, **grabber, gate, refresher.get())) {
                failed = true;
                break;
            }
            if (now >= next) next = std::max(next + period, now);
        }
    }
    s.control->end();
    log::debug(kTarget, "Releasing resources for screen capture {}", name);
    refresher.reset();
    grabber->reset();
    log::debug(kTarget, "Screen capture {} stopped", name);
    if (!outcome) return outcome;
    if (failed) return Err("Error capturing screen " + name);
    return {};
}

}  // namespace

ScreenCaptureHandle::ScreenCaptureHandle(std::shared_ptr<detail::ScreenControl> control)
    : control_(std::move(control)) {}

ScreenCaptureHandle::~ScreenCaptureHandle() {
    if (control_) (void)control_->post(Message::Release);
}

Status ScreenCaptureHandle::request_start() const {
    auto posted = control_->post(Message::Start);
    if (!posted) {
        return Err(std::move(posted).error().context(
            "Failed to post start capture message to the capture session thread"));
    }
    return {};
}

Status ScreenCaptureHandle::request_stop() const {
    return control_->post(Message::Stop);
}

Result<ScreenCaptureHandle> start_screen_capture(ScreenSessionRequest request) {
    if (request.target_fps == 0) return Err("target_fps must be at least 1");
    if (!request.pool) return Err("A screen session needs a producer pool");
    auto format = TRY(choose_screen_format(request.formats));
    auto control = std::make_shared<ScreenControl>();
    if (control->fd < 0) return Err(Error::from_errno("Failed to create the control event", errno));
    auto ready = std::make_shared<std::promise<Status>>();
    auto ready_future = ready->get_future();
    auto session = std::make_shared<Session>(Session{std::move(request), control, format, nullptr});
    session->clock = session->request.clock ? session->request.clock : &runtime::steady_clock();
    std::string thread_name = "screen-capture-" + session->request.name;
    std::thread thread = runtime::spawn_thread(thread_name, [session, ready]() {
        auto outcome = run_screen_capture_session(*session, *ready);
        session->control->end();
        if (!outcome) {
            const auto& name = session->request.name;
            log::error(kTarget, "Error capturing screen {}: {}", name, outcome.error().full_text());
            // The creator learns of a failed setup by the missing hand-shake.
            try {
                ready->set_value(Err("setup failed"));
            } catch (const std::future_error&) {
            }
            if (session->request.errors) {
                auto sent = session->request.errors(outcome.error());
                if (!sent) {
                    log::error(kTarget, "Failed to send error packet: {}",
                               sent.error().chain_text());
                }
            }
        }
    });
    thread.detach();
    if (!ready_future.get()) return Err("Failed to receive thread ID");
    return ScreenCaptureHandle(std::move(control));
}

}  // namespace velmora::capture
