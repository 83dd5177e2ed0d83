#pragma once

// The event loop of the thread that owns the windows: the main GMainContext. Other threads
// post user events through an EventLoopProxy (a queue plus a wake-up of the context) and run
// closures on the loop thread through run_on_event_loop_thread.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "velmora/base/result.hpp"
#include "velmora/pellix/events.hpp"

namespace velmora::pellix {

// The text of a post to a loop that has ended.
inline constexpr const char* kClosedLoopText = "Tried to wake up a closed `EventLoop`";

namespace detail {

using NativeEvent = std::variant<WindowEvent, RedrawRequested, OpenUrls, DeviceEvent>;

// The wake-up of the loop's context; usable from any thread.
class Waker {
public:
    virtual ~Waker() = default;
    // Wakes the loop; false once the loop has ended.
    virtual bool wake() = 0;
    virtual bool closed() const = 0;
};

// The loop's core on its thread; shared with the windows, which deliver their events to it.
class LoopCore {
public:
    static Result<std::shared_ptr<LoopCore>> create();
    virtual ~LoopCore() = default;

    virtual std::shared_ptr<Waker> waker() = 0;
    // Hands a native event to the running handler, or holds it until the handler is free.
    virtual void deliver(NativeEvent event) = 0;
    // Runs until the handler asks to exit; `drain` delivers the queued user events.
    virtual int run(std::function<void(NativeEvent&&, ControlFlow&)> on_native,
                    std::function<void(ControlFlow&)> drain) = 0;
    virtual void close() = 0;
    virtual bool handler_busy() const = 0;
};

template <typename T>
struct UserQueue {
    std::mutex mutex;
    std::deque<T> events;
};

}  // namespace detail

// A user event handed back because the loop could not be reached.
template <typename T>
struct SendError {
    T event;
    std::string text = kClosedLoopText;
};

// The way into a loop from any thread. Copies share the queue.
template <typename T>
class EventLoopProxy {
public:
    EventLoopProxy() = default;

    // Queues the event and wakes the loop; after the loop's end the event comes back.
    std::optional<SendError<T>> send_user_event(T event) const {
        if (!queue_ || !waker_) return SendError<T>{std::move(event)};
        {
            std::lock_guard lock(queue_->mutex);
            if (waker_->closed()) return SendError<T>{std::move(event)};
            queue_->events.push_back(std::move(event));
        }
        waker_->wake();
        return std::nullopt;
    }

private:
    template <typename>
    friend class EventLoop;
    EventLoopProxy(std::shared_ptr<detail::UserQueue<T>> queue,
                   std::shared_ptr<detail::Waker> waker)
        : queue_(std::move(queue)), waker_(std::move(waker)) {}

    std::shared_ptr<detail::UserQueue<T>> queue_;
    std::shared_ptr<detail::Waker> waker_;
};

// What window creation and the handler see of the loop.
struct EventLoopTarget {
    std::shared_ptr<detail::LoopCore> core;
};

// The loop of the main thread with user events of type T.
template <typename T>
class EventLoop {
public:
    // Creates the loop on the calling thread, which must be the process's main thread; fails
    // when no display can be opened.
    static Result<EventLoop> create() {
        std::shared_ptr<detail::LoopCore> core = VELMORA_TRY(detail::LoopCore::create());
        return EventLoop(std::move(core));
    }

    EventLoop(EventLoop&&) noexcept = default;
    EventLoop& operator=(EventLoop&&) noexcept = default;
    ~EventLoop() {
        if (target_.core) target_.core->close();
    }

    EventLoopProxy<T> create_proxy() const {
        return EventLoopProxy<T>(queue_, target_.core->waker());
    }
    EventLoopTarget& target() { return target_; }

    // Runs the loop with `handler(event, target, control_flow)` until the handler asks to exit;
    // returns the exit code. Posts made after that fail.
    template <typename Handler>
    int run(Handler&& handler) {
        auto on_native = [&](detail::NativeEvent&& native, ControlFlow& flow) {
            Event<T> event =
                std::visit([](auto&& e) -> Event<T> { return std::move(e); }, std::move(native));
            handler(std::move(event), target_, flow);
        };
        auto drain = [&](ControlFlow& flow) {
            while (!flow.is_exit()) {
                std::optional<T> next;
                {
                    std::lock_guard lock(queue_->mutex);
                    if (queue_->events.empty()) break;
                    next.emplace(std::move(queue_->events.front()));
                    queue_->events.pop_front();
                }
                handler(Event<T>(std::in_place_index<3>, std::move(*next)), target_, flow);
            }
        };
        const int code = target_.core->run(on_native, drain);
        target_.core->close();
        std::lock_guard lock(queue_->mutex);
        queue_->events.clear();
        return code;
    }

private:
    explicit EventLoop(std::shared_ptr<detail::LoopCore> core)
        : target_{std::move(core)}, queue_(std::make_shared<detail::UserQueue<T>>()) {}

    EventLoopTarget target_;
    std::shared_ptr<detail::UserQueue<T>> queue_;
};

// Whether the caller runs on the process's main thread (the loop thread).
bool is_event_loop_thread();

// Runs `fn` on the loop thread: at once when called there, otherwise posted to the main context.
void run_on_event_loop_thread(std::function<void()> fn);

}  // namespace velmora::pellix
