#pragma once
// How the runtime stops the actors that must finish cleanly (window, command, local capture,
// player) and learns that they have.

#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::main_runtime {

// A shutdown token (set by whoever wants the actor to stop) and a stopped token (set by the
// actor once its loop has ended, on every ending). Copies share both tokens; the actor's handle
// holds one copy and its loop another.
class ShutdownSignal {
public:
    // Sets the shutdown token. Never waits.
    void request_shutdown() const { shutdown_.cancel(); }
    // Completes once the shutdown token is set; loops race it against their other inputs.
    auto wait_for_shutdown_request() const { return shutdown_.cancelled(); }
    auto on_shutdown_request() const { return shutdown_.on_cancelled(); }
    bool is_shutdown_requested() const noexcept { return shutdown_.is_cancelled(); }

    // Sets the stopped token.
    void mark_stopped() const { stopped_.cancel(); }
    // Completes once the stopped token is set.
    auto wait_until_stopped() const { return stopped_.cancelled(); }
    bool is_stopped() const noexcept { return stopped_.is_cancelled(); }

    const runtime::CancellationToken& shutdown_token() const noexcept { return shutdown_; }
    const runtime::CancellationToken& stopped_token() const noexcept { return stopped_; }

private:
    runtime::CancellationToken shutdown_;
    runtime::CancellationToken stopped_;
};

// Stops an actor through its signal: sets the shutdown token, waits for the stopped token.
inline runtime::Task<void> shutdown_actor(ShutdownSignal signal) {
    signal.request_shutdown();
    co_await signal.wait_until_stopped();
}

// Marks the actor stopped when its loop's frame ends, whatever the way out.
class MarkStoppedOnExit {
public:
    explicit MarkStoppedOnExit(ShutdownSignal signal) : signal_(std::move(signal)) {}
    ~MarkStoppedOnExit() { signal_.mark_stopped(); }
    MarkStoppedOnExit(const MarkStoppedOnExit&) = delete;
    MarkStoppedOnExit& operator=(const MarkStoppedOnExit&) = delete;

private:
    ShutdownSignal signal_;
};

}  // namespace velmora::main_runtime
