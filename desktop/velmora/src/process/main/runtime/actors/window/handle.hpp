#pragma once
// What other actors hold of the window actor: its bounded request channel, the sending end of
// its `WindowEvent` broadcast and its shutdown signal.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "process/main/runtime/actors/handle_support.hpp"
#include "process/main/runtime/shutdown.hpp"
#include "velmora/runtime/broadcast.hpp"
#include "velmora/runtime/executor.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/store/model/menu.hpp"
#include "velmora/window/requests.hpp"

namespace velmora::window_actor {

inline constexpr std::size_t kWindowRequestCapacity = 8;
inline constexpr std::size_t kWindowEventCapacity = 32;

using window::WindowId;

// How the recorder window is laid out; it keys the remembered recorder position and size and
// picks the default size and placement. Absent is a layout of its own.
struct RecorderLayoutFlags {
    std::optional<bool> first;
    bool second = false;
    friend auto operator<=>(const RecorderLayoutFlags&, const RecorderLayoutFlags&) = default;
};
using RecorderWindowLayout = std::optional<RecorderLayoutFlags>;

// What the actor publishes to the per-window store tasks, the menu actor and the source preview.
struct MenuItemClicked {
    std::string id;
};
struct WindowClosed {
    WindowId window_id = 0;
};
struct StaleSnapshot {
    WindowId window_id = 0;
};
using WindowEvent = std::variant<MenuItemClicked, WindowClosed, StaleSnapshot>;

template <typename T>
using Reply = runtime::OneshotSender<Result<T>>;

struct CreateMainWindow {
    Reply<WindowId> reply;
};
struct ActivateMainWindow {};
// Answered with no id while the recorder window is already open.
struct CreateRecorderWindow {
    RecorderWindowLayout layout;
    Reply<std::optional<WindowId>> reply;
};
struct CloseRecorderWindow {};
struct CreateTeleprompterWindow {
    Reply<WindowId> reply;
};
struct CloseTeleprompterWindow {};
struct SetTeleprompterTransparency {
    std::optional<double> transparency;
};
struct ExitEventLoop {};
struct OpenDevtools {};
struct SendAudioStats {
    WindowId window_id = 0;
    std::string source_id;
    float peak = 0;
};
struct UpdateAppMenu {
    store::Menu menu;
};
struct ShowContextMenu {
    store::Menu menu;
    WindowId window_id = 0;
};
struct ShowMenu {
    WindowId window_id = 0;
};
struct AcquireMainWindowInvisibilityLock {
    Reply<std::monostate> reply;
};
struct ReleaseMainWindowInvisibilityLock {};

using WindowActorRequest =
    std::variant<CreateMainWindow, ActivateMainWindow, CreateRecorderWindow, CloseRecorderWindow,
                 CreateTeleprompterWindow, CloseTeleprompterWindow, SetTeleprompterTransparency,
                 ExitEventLoop, OpenDevtools, SendAudioStats, UpdateAppMenu, ShowContextMenu,
                 ShowMenu, AcquireMainWindowInvisibilityLock, ReleaseMainWindowInvisibilityLock>;

class MainWindowInvisibilityLock;

class WindowActorHandle {
public:
    // A handle over a bare request channel (tests of other actors): its event broadcast has no
    // other sender and its shutdown signal is already stopped.
    explicit WindowActorHandle(runtime::Sender<WindowActorRequest> requests)
        : requests_(std::move(requests)),
          events_(runtime::broadcast<WindowEvent>(kWindowEventCapacity).sender) {
        shutdown_.mark_stopped();
    }
    WindowActorHandle(runtime::Sender<WindowActorRequest> requests,
                      runtime::BroadcastSender<WindowEvent> events,
                      main_runtime::ShutdownSignal shutdown)
        : requests_(std::move(requests)), events_(std::move(events)), shutdown_(shutdown) {}

    // The handle of a window actor that does not run: every request fails with "channel closed".
    static WindowActorHandle closed() {
        return WindowActorHandle(actors::closed_request_sender<WindowActorRequest>());
    }

    runtime::Task<Result<WindowId>> create_main_window() const {
        return actors::ask_actor<WindowId>(requests_, [](auto reply) {
            return WindowActorRequest(CreateMainWindow{std::move(reply)});
        });
    }
    runtime::Task<Status> activate_main_window() const { return queue(ActivateMainWindow{}); }
    runtime::Task<Result<std::optional<WindowId>>> create_recorder_window(
        RecorderWindowLayout layout) const {
        return actors::ask_actor<std::optional<WindowId>>(requests_, [layout](auto reply) {
            return WindowActorRequest(CreateRecorderWindow{layout, std::move(reply)});
        });
    }
    runtime::Task<Status> close_recorder_window() const { return queue(CloseRecorderWindow{}); }
    runtime::Task<Result<WindowId>> create_teleprompter_window() const {
        return actors::ask_actor<WindowId>(requests_, [](auto reply) {
            return WindowActorRequest(CreateTeleprompterWindow{std::move(reply)});
        });
    }
    runtime::Task<Status> close_teleprompter_window() const {
        return queue(CloseTeleprompterWindow{});
    }
    runtime::Task<Status> set_teleprompter_transparency(std::optional<double> transparency) const {
        return queue(SetTeleprompterTransparency{transparency});
    }
    runtime::Task<Status> exit_event_loop() const { return queue(ExitEventLoop{}); }
    runtime::Task<Status> open_devtools() const { return queue(OpenDevtools{}); }
    runtime::Task<Status> send_audio_stats(WindowId window_id, std::string source_id,
                                           float peak) const {
        return queue(SendAudioStats{window_id, std::move(source_id), peak});
    }
    runtime::Task<Status> update_app_menu(store::Menu menu) const {
        return queue(UpdateAppMenu{std::move(menu)});
    }
    runtime::Task<Status> show_context_menu(store::Menu menu, WindowId window_id) const {
        return queue(ShowContextMenu{std::move(menu), window_id});
    }
    runtime::Task<Status> show_menu(WindowId window_id) const { return queue(ShowMenu{window_id}); }
    // Waits until the actor has counted the lock (and hidden the main window where it shows).
    runtime::Task<Result<MainWindowInvisibilityLock>> acquire_main_window_invisibility_lock() const;

    // Receives the events published after this call.
    runtime::BroadcastReceiver<WindowEvent> subscribe_window_events() const {
        return events_.subscribe();
    }
    // Asks the actor to stop and waits until its loop has ended.
    runtime::Task<void> shutdown() const;

    const runtime::Sender<WindowActorRequest>& request_sender() const { return requests_; }
    const runtime::BroadcastSender<WindowEvent>& event_sender() const { return events_; }
    const main_runtime::ShutdownSignal& shutdown_signal() const { return shutdown_; }

private:
    runtime::Task<Status> queue(WindowActorRequest request) const {
        return actors::queue_request(requests_, std::move(request));
    }

    runtime::Sender<WindowActorRequest> requests_;
    runtime::BroadcastSender<WindowEvent> events_;
    main_runtime::ShutdownSignal shutdown_;
};

// While one exists, the main window stays hidden. Letting it go never waits: the release is
// sent by a task of its own.
class MainWindowInvisibilityLock {
public:
    MainWindowInvisibilityLock(runtime::Sender<WindowActorRequest> requests,
                               runtime::Executor executor)
        : requests_(std::move(requests)), executor_(executor) {}
    MainWindowInvisibilityLock(MainWindowInvisibilityLock&& other) noexcept
        : requests_(std::exchange(other.requests_, std::nullopt)), executor_(other.executor_) {}
    MainWindowInvisibilityLock& operator=(MainWindowInvisibilityLock&& other) noexcept {
        if (this != &other) {
            release();
            requests_ = std::exchange(other.requests_, std::nullopt);
            executor_ = other.executor_;
        }
        return *this;
    }
    MainWindowInvisibilityLock(const MainWindowInvisibilityLock&) = delete;
    MainWindowInvisibilityLock& operator=(const MainWindowInvisibilityLock&) = delete;
    ~MainWindowInvisibilityLock() { release(); }

private:
    void release();

    std::optional<runtime::Sender<WindowActorRequest>> requests_;
    runtime::Executor executor_;
};

}  // namespace velmora::window_actor
