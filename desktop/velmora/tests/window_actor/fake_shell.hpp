#pragma once
// A window shell for the window actor's tests and the inspection tool: it answers window
// creation with ids 1, 2, ... and writes every other posted request as one line of text.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "velmora/json/writer.hpp"
#include "velmora/sample/sample.hpp"
#include "velmora/window/handle.hpp"

namespace velmora::window_actor::testing {

inline std::string number_text(double v) {
    return fmt::format("{}", v);
}

inline std::string position_text(const std::optional<window::InitialPosition>& p) {
    using Kind = window::InitialPosition::Kind;
    if (!p) return "none";
    switch (p->kind) {
        case Kind::TopCenter:
            return "top-center";
        case Kind::Corner: {
            static const char* names[] = {"top-left", "top-right", "bottom-left", "bottom-right",
                                          "center"};
            return std::string("corner:") + names[static_cast<int>(p->corner)];
        }
        case Kind::Exact:
            break;
    }
    std::optional<window::InitialPosition> fallback;
    if (p->fallback) fallback = *p->fallback;
    return fmt::format("exact:{},{}/{}", number_text(p->x), number_text(p->y),
                       position_text(fallback));
}

inline std::string size_text(const std::optional<std::pair<double, double>>& s) {
    if (!s) return "none";
    return number_text(s->first) + "x" + number_text(s->second);
}

inline std::string optional_number(const std::optional<double>& v) {
    return v ? number_text(*v) : "none";
}

// The line of one posted request.
inline std::string describe(const window::WindowManagerRequest& request, window::WindowId id) {
    // Qualified: the actor has requests of the same names.
    namespace rq = window::request;
    if (auto* r = std::get_if<rq::CreateWindow>(&request)) {
        const auto& o = r->options;
        return fmt::format(
            "create {} size={} min={} position={} transparency={} always_on_top={} "
            "maximizable={} resizable={} exclude_from_capture={} transparent_surface={}",
            id, size_text(o.size), size_text(o.min_size), position_text(o.position),
            optional_number(o.transparency), o.always_on_top, o.maximizable, o.resizable,
            o.exclude_from_capture, o.transparent_surface);
    }
    if (auto* r = std::get_if<rq::Show>(&request)) return fmt::format("show {}", r->id);
    if (auto* r = std::get_if<rq::Hide>(&request)) return fmt::format("hide {}", r->id);
    if (auto* r = std::get_if<rq::Activate>(&request)) return fmt::format("activate {}", r->id);
    if (auto* r = std::get_if<rq::CloseWindow>(&request)) return fmt::format("close {}", r->id);
    if (auto* r = std::get_if<rq::SetTransparency>(&request))
        return fmt::format("transparency {} {}", r->id, optional_number(r->value));
    if (std::holds_alternative<rq::Exit>(request)) return "exit";
    if (std::holds_alternative<rq::OpenDevtools>(request)) return "devtools";
    if (auto* r = std::get_if<rq::SendIpcMessage>(&request)) {
        const json::Value* kind = r->value.find("kind");
        std::string target = r->target ? std::to_string(*r->target) : "all";
        if (kind && kind->as_string() == "StoreSnapshot")
            return fmt::format("push {} StoreSnapshot", target);
        return fmt::format("push {} {}", target, r->value.to_text());
    }
    if (auto* r = std::get_if<rq::PushChannelData>(&request)) {
        std::string line = "frames";
        for (const auto& [channel, frame] : r->frames)
            line += fmt::format(" {}:{}x{}", channel, frame->width(), frame->height());
        return line;
    }
    if (std::holds_alternative<rq::UpdateAppMenu>(request)) return "update-app-menu";
    if (auto* r = std::get_if<rq::ShowContextMenu>(&request))
        return fmt::format("context-menu {}", r->id);
    if (auto* r = std::get_if<rq::ShowMenu>(&request)) return fmt::format("show-menu {}", r->id);
    return "other";
}

class FakeShell {
public:
    FakeShell()
        : events_(runtime::broadcast<window::WindowManagerEvent>(window::kEventCapacity).sender),
          ipc_(runtime::broadcast<window::IPCWebEvent>(window::kEventCapacity).sender) {}

    window::WindowManagerHandle handle() {
        return window::WindowManagerHandle(
            window::ManagerProxy([this](window::StampedRequest r) { return post(std::move(r)); }),
            events_, ipc_);
    }
    const runtime::BroadcastSender<window::WindowManagerEvent>& events() const { return events_; }
    const runtime::BroadcastSender<window::IPCWebEvent>& ipc() const { return ipc_; }

    // Called with every line as it is posted (the inspection tool prints them).
    void on_line(std::function<void(const std::string&)> f) { on_line_ = std::move(f); }
    // Holds every post until released (a busy event loop).
    void hold(bool held) {
        std::lock_guard lock(mutex_);
        held_ = held;
        cv_.notify_all();
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return lines_.size() >= n; });
    }

private:
    Status post(window::StampedRequest r) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return !held_; });
        window::WindowId id = 0;
        if (std::holds_alternative<window::request::CreateWindow>(r.request)) id = ++last_id_;
        std::string line = describe(r.request, id);
        lines_.push_back(line);
        cv_.notify_all();
        if (auto* create = std::get_if<window::request::CreateWindow>(&r.request)) {
            if (create->reply) (void)create->reply->send(window::WindowCreationResult{id});
        }
        auto callback = on_line_;
        lock.unlock();
        if (callback) callback(line);
        return {};
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool held_ = false;
    window::WindowId last_id_ = 0;
    std::function<void(const std::string&)> on_line_;
    runtime::BroadcastSender<window::WindowManagerEvent> events_;
    runtime::BroadcastSender<window::IPCWebEvent> ipc_;
};

}  // namespace velmora::window_actor::testing
