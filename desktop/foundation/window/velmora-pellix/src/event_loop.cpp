#include "velmora/pellix/event_loop.hpp"

#include "window_shared.hpp"

#include <gtk/gtk.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace velmora::pellix {
namespace detail {
namespace {

[[noreturn]] void stop(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

// Wakes the main context; the loop's source sees `pending` and drains the user queue.
class ContextWaker final : public Waker {
public:
    bool wake() override {
        if (closed_.load(std::memory_order_acquire)) return false;
        pending.store(true, std::memory_order_release);
        g_main_context_wakeup(nullptr);
        return true;
    }
    bool closed() const override { return closed_.load(std::memory_order_acquire); }
    void close() { closed_.store(true, std::memory_order_release); }

    std::atomic<bool> pending{false};

private:
    std::atomic<bool> closed_{false};
};

class GtkLoopCore;

struct WakeSource {
    GSource base;
    GtkLoopCore* core;
};

class GtkLoopCore final : public LoopCore {
public:
    GtkLoopCore() : waker_(std::make_shared<ContextWaker>()) {
        static GSourceFuncs funcs = {&prepare, &check, &dispatch, nullptr, nullptr, nullptr};
        source_ = g_source_new(&funcs, sizeof(WakeSource));
        reinterpret_cast<WakeSource*>(source_)->core = this;
        g_source_set_priority(source_, G_PRIORITY_DEFAULT);
        g_source_attach(source_, nullptr);
    }
    ~GtkLoopCore() override {
        waker_->close();
        g_source_destroy(source_);
        g_source_unref(source_);
    }

    std::shared_ptr<Waker> waker() override { return waker_; }

    void deliver(NativeEvent event) override {
        if (!running_ || busy_) {
            if (!waker_->closed()) buffered_.push_back(std::move(event));
            return;
        }
        busy_ = true;
        on_native_(std::move(event), flow_);
        busy_ = false;
        flush();
    }

    int run(std::function<void(NativeEvent&&, ControlFlow&)> on_native,
            std::function<void(ControlFlow&)> drain) override {
        if (running_) stop("an event handler is already installed on this event loop");
        on_native_ = std::move(on_native);
        drain_ = std::move(drain);
        flow_ = ControlFlow{};
        running_ = true;
        flush();
        waker_->pending.store(true);
        while (!flow_.is_exit()) g_main_context_iteration(nullptr, TRUE);
        // X keeps a display mode after its client has gone.
        restore_exclusive_modes();
        running_ = false;
        on_native_ = nullptr;
        drain_ = nullptr;
        return flow_.exit_code();
    }

    void close() override {
        waker_->close();
        buffered_.clear();
    }

    bool handler_busy() const override { return busy_; }

private:
    void flush() {
        while (running_ && !busy_ && !buffered_.empty()) {
            NativeEvent next = std::move(buffered_.front());
            buffered_.pop_front();
            busy_ = true;
            on_native_(std::move(next), flow_);
            busy_ = false;
        }
    }

    void drain_user_events() {
        if (!running_ || busy_ || flow_.is_exit()) return;
        busy_ = true;
        drain_(flow_);
        busy_ = false;
        flush();
    }

    static gboolean prepare(GSource* source, gint* timeout) {
        *timeout = -1;
        return reinterpret_cast<WakeSource*>(source)->core->ready();
    }
    static gboolean check(GSource* source) {
        return reinterpret_cast<WakeSource*>(source)->core->ready();
    }
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
        GtkLoopCore* core = reinterpret_cast<WakeSource*>(source)->core;
        core->waker_->pending.store(false, std::memory_order_release);
        core->drain_user_events();
        return G_SOURCE_CONTINUE;
    }
    bool ready() const {
        return running_ && !busy_ && waker_->pending.load(std::memory_order_acquire);
    }

    std::shared_ptr<ContextWaker> waker_;
    GSource* source_ = nullptr;
    std::function<void(NativeEvent&&, ControlFlow&)> on_native_;
    std::function<void(ControlFlow&)> drain_;
    ControlFlow flow_;
    bool running_ = false;
    bool busy_ = false;
    std::deque<NativeEvent> buffered_;
};

}  // namespace

Result<std::shared_ptr<LoopCore>> LoopCore::create() {
    if (!is_event_loop_thread())
        stop(
            "Initializing the event loop outside of the main thread is a significant "
            "cross-platform compatibility hazard. If you absolutely need to create an "
            "EventLoop on a different thread, you can use the `any_thread` attribute.");
    static const bool initialised = [] {
        gdk_set_allowed_backends("x11");
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    if (!initialised) return Err("Failed to open the X display");
    return std::shared_ptr<LoopCore>(std::make_shared<GtkLoopCore>());
}

}  // namespace detail

bool is_event_loop_thread() {
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

void run_on_event_loop_thread(std::function<void()> fn) {
    if (is_event_loop_thread()) {
        fn();
        return;
    }
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace velmora::pellix
