#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "linux/xcb.hpp"
#include "velmora/capture/cursor_capture.hpp"
#include "velmora/capture/screen_source.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/thread.hpp"

namespace velmora::capture {
namespace {

constexpr std::string_view kTarget = "velmora_capture::linux::capture::cursor";
constexpr auto kSetupTimeout = std::chrono::seconds(10);

std::int32_t truncate_saturating(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

std::int32_t add_saturating(std::int32_t a, std::int32_t b) {
    const std::int64_t sum = std::int64_t(a) + b;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX));
}

}  // namespace

struct CursorCapture::Shared {
    std::vector<CursorCaptureTarget> targets;
    runtime::Clock* clock = nullptr;
    std::string display;
    int wake_fd = -1;

    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
    bool started = false;
    bool released = false;
    bool ready = false;
    std::thread thread;

    ~Shared() {
        if (wake_fd >= 0) close(wake_fd);
    }

    void wake() const {
        const std::uint64_t one = 1;
        (void)!::write(wake_fd, &one, sizeof one);
    }

    void set_ready() {
        {
            std::lock_guard lock(mutex);
            ready = true;
        }
        changed.notify_all();
    }
};

namespace {

// The capture thread's own state.
class CursorThread {
public:
    CursorThread(CursorCapture::Shared& shared, runtime::BroadcastSender<CursorCaptureEvent> events)
        : shared_(shared), events_(std::move(events)) {}

    Status run() {
        auto connection = xcbx::Connection::open(shared_.display.c_str());
        if (!connection.ok()) {
            shared_.set_ready();
            return std::move(connection).error();
        }
        c_ = connection->get();
        root_ = connection->root();
        auto setup = select_input();
        shared_.set_ready();
        if (!setup.ok()) return setup;
        return loop();
    }

private:
    Status select_input() {
        const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c_, &xcb_input_id);
        if (xi == nullptr || !xi->present) return Err("XInput extension not available");
        xi_opcode_ = xi->major_opcode;
        auto version = xcbx::own(
            xcb_input_xi_query_version_reply(c_, xcb_input_xi_query_version(c_, 2, 2), nullptr));
        if (!version || version->major_version < 2) return Err("XInput 2 not available");
        const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c_, &xcb_xfixes_id);
        if (xfixes == nullptr || !xfixes->present) return Err("XFixes extension not available");
        xfixes_event_ = xfixes->first_event;
        auto fixes = xcbx::own(
            xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 5, 0), nullptr));
        if (!fixes || fixes->major_version < 2) return Err("XFixes 2 not available");

        struct {
            xcb_input_event_mask_t head;
            std::uint32_t mask;
        } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
               XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
                   XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE | XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
        xcb_input_xi_select_events(c_, root_, 1, &mask.head);
        xcb_xfixes_select_cursor_input(c_, root_, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
        auto current = xcbx::own(xcb_xfixes_get_cursor_image_and_name_reply(
            c_, xcb_xfixes_get_cursor_image_and_name(c_), nullptr));
        if (current) {
            shape_ = cursor_shape_from_name(
                std::string_view(xcb_xfixes_get_cursor_image_and_name_name(current.get()),
                                 xcb_xfixes_get_cursor_image_and_name_name_length(current.get())));
        }
        // The reply above also proves that the selections are in place.
        if (xcb_connection_has_error(c_)) return Err("The X connection failed");
        return ok();
    }

    // What to do with the next input.
    enum class Gate { Handle, Drop, End };
    Gate gate() {
        std::lock_guard lock(shared_.mutex);
        if (shared_.released) return Gate::End;
        if (!shared_.started) return Gate::Drop;
        return shared_.running ? Gate::Handle : Gate::End;
    }

    Status loop() {
        const int xfd = xcb_get_file_descriptor(c_);
        for (;;) {
            pollfd fds[2] = {{xfd, POLLIN, 0}, {shared_.wake_fd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR)
                return Err(Error::from_errno("Failed to wait for pointer input", errno));
            if (fds[1].revents & POLLIN) {
                std::uint64_t count;
                (void)!::read(shared_.wake_fd, &count, sizeof count);
            }
            if (gate() == Gate::End) return ok();
            while (auto* raw = xcb_poll_for_event(c_)) {
                auto event = xcbx::own(raw);
                const Gate g = gate();
                if (g == Gate::End) return ok();
                if (g == Gate::Handle) handle(event.get());
            }
            if (xcb_connection_has_error(c_)) return Err("The X connection was lost");
        }
    }

    void handle(const xcb_generic_event_t* event) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == xfixes_event_ + XCB_XFIXES_CURSOR_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_xfixes_cursor_notify_event_t*>(event);
            shape_ = shape_of_atom(notify->name);
            return;
        }
        if (type != XCB_GE_GENERIC) return;
        const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
        if (ge->extension != xi_opcode_) return;
        const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
        CursorEventKind kind;
        switch (ge->event_type) {
            case XCB_INPUT_RAW_BUTTON_PRESS:
            case XCB_INPUT_RAW_BUTTON_RELEASE:
                if (raw->detail != 1 && raw->detail != 3) return;  // left and right only
                kind = ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS ? CursorEventKind::Pressed
                                                                    : CursorEventKind::Released;
                break;
            case XCB_INPUT_RAW_MOTION: {
                if (!moves_pointer(raw)) return;  // wheel and other valuators
                const auto now = shared_.clock->now();
                if (last_move_ && now - *last_move_ < kCursorMoveInterval) return;
                last_move_ = now;
                kind = CursorEventKind::Moved;
                break;
            }
            default:
                return;
        }
        publish(kind);
    }

    // Valuator 0 or 1 present with a value other than 0.
    static bool moves_pointer(const xcb_input_raw_button_press_event_t* raw) {
        const std::uint32_t* mask = xcb_input_raw_button_press_valuator_mask(raw);
        const int words = xcb_input_raw_button_press_valuator_mask_length(raw);
        const xcb_input_fp3232_t* values = xcb_input_raw_button_press_axisvalues_raw(raw);
        int index = 0;
        for (int bit = 0; bit < words * 32; ++bit) {
            if (!(mask[bit / 32] & (1u << (bit % 32)))) continue;
            if (bit <= 1 && (values[index].integral != 0 || values[index].frac != 0)) return true;
            ++index;
            if (bit >= 1) break;
        }
        return false;
    }

    CursorShape shape_of_atom(xcb_atom_t atom) {
        if (atom == XCB_ATOM_NONE) return 0;
        auto found = shapes_.find(atom);
        if (found != shapes_.end()) return found->second;
        auto reply = xcbx::own(xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, atom), nullptr));
        const CursorShape shape =
            reply ? cursor_shape_from_name(std::string_view(
                        xcb_get_atom_name_name(reply.get()),
                        static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get()))))
                  : 0;
        shapes_.emplace(atom, shape);
        return shape;
    }

    void publish(CursorEventKind kind) {
        float x = 0;
        float y = 0;
        auto pointer =
            xcbx::own(xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr));
        auto time = time::current_time();
        if (!time.ok()) {
            log::error(kTarget, "Failed to get time for cursor event");
            return;
        }
        if (pointer) {
            x = pointer->root_x;
            y = pointer->root_y;
        } else {
            log::warn(kTarget, "Failed to get cursor position");
        }
        for (const auto& target : shared_.targets) {
            auto screen = downcast_screen_source(target.source);
            if (!screen.ok()) continue;
            auto bounds = screen_source_bounds(**screen, c_);
            if (!bounds.ok()) continue;
            if (target.region) {
                const ScreenCaptureRegion& region = *target.region;
                if (region.width <= 0 || region.height <= 0) {
                    log::warn(kTarget, "Invalid region for cursor capture: {}", debug_text(region));
                    continue;
                }
                const float s = (*screen)->display() ? (*screen)->display()->scale_factor : 1.0f;
                bounds->x = add_saturating(bounds->x, truncate_saturating(float(region.x) / s));
                bounds->y = add_saturating(bounds->y, truncate_saturating(float(region.y) / s));
                bounds->width = float(region.width) / s;
                bounds->height = float(region.height) / s;
            }
            const float ox = float(bounds->x);
            const float oy = float(bounds->y);
            if (!(ox <= x && x <= ox + bounds->width && oy <= y && y <= oy + bounds->height))
                continue;
            CursorCaptureEvent out{
                target.source,
                {*time, x - ox, y - oy, bounds->width, bounds->height, shape_, kind}};
            auto sent = events_.send(std::move(out));
            if (!sent.ok())
                log::warn(kTarget, "Failed to send cursor event: {}", sent.error().message());
            return;
        }
    }

    CursorCapture::Shared& shared_;
    runtime::BroadcastSender<CursorCaptureEvent> events_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    std::uint8_t xi_opcode_ = 0;
    std::uint8_t xfixes_event_ = 0;
    CursorShape shape_ = 0;
    std::optional<runtime::TimePoint> last_move_;
    std::unordered_map<xcb_atom_t, CursorShape> shapes_;
};

}  // namespace

CursorShape cursor_shape_from_name(std::string_view name) {
    static const std::unordered_map<std::string_view, CursorShape> shapes = {
        {"left_ptr", 0},
        {"default", 0},
        {"hand2", 4},
        {"pointer", 4},
        {"xterm", 2},
        {"text", 2},
        {"crosshair", 3},
        {"fleur", 7},
        {"move", 7},
        {"not-allowed", 8},
        {"watch", 10},
        {"wait", 10},
        {"left_ptr_watch", 11},
        {"progress", 11},
        {"question_arrow", 12},
        {"help", 12},
        {"sb_h_double_arrow", 15},
        {"ew-resize", 15},
        {"sb_v_double_arrow", 16},
        {"ns-resize", 16},
        {"nwse-resize", 17},
        {"nesw-resize", 18},
    };
    auto found = shapes.find(name);
    return found == shapes.end() ? 0 : found->second;
}

Result<bool> is_cursor_capture_toggle_supported() {
    return true;
}

CursorCapture::CursorCapture(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

Result<std::unique_ptr<CursorCapture>> CursorCapture::create(
    std::vector<CursorCaptureTarget> targets, runtime::BroadcastSender<CursorCaptureEvent> events,
    CursorCaptureOptions options) {
    auto shared = std::make_shared<Shared>();
    shared->targets = std::move(targets);
    shared->clock = options.clock != nullptr ? options.clock : &runtime::steady_clock();
    shared->display = std::move(options.display);
    shared->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared->wake_fd < 0)
        return Err(Error::from_errno("Failed to create the cursor capture wake-up", errno));
    try {
        shared->thread = runtime::spawn_thread(
            "cursor-capture", [s = shared.get(), events = std::move(events)]() mutable {
                auto result = CursorThread(*s, std::move(events)).run();
                if (!result.ok())
                    log::error(kTarget, "Cursor capture thread error: {}",
                               result.error().full_text());
            });
    } catch (const std::system_error&) {
        return Err("Failed to spawn cursor capture thread");
    }
    {
        // The thread listens before creation returns, so no input after it is missed.
        std::unique_lock lock(shared->mutex);
        shared->changed.wait_for(lock, kSetupTimeout, [&] { return shared->ready; });
    }
    return std::make_unique<CursorCapture>(std::move(shared));
}

CursorCapture::~CursorCapture() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->running = false;
        shared_->released = true;
    }
    shared_->wake();
    if (shared_->thread.joinable()) shared_->thread.join();
}

Status CursorCapture::start() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->running = true;
        shared_->started = true;
    }
    shared_->wake();
    return ok();
}

Status CursorCapture::stop() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->running = false;
    }
    shared_->wake();
    return ok();
}

}  // namespace velmora::capture
