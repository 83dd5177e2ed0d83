#pragma once
// What every actor of the main runtime is built with: the common constructor and the
// non-waiting post. See README.md beside this file.

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "velmora/base/result.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::main_runtime {

// The common constructor. Creates the actor's bounded request channel of `capacity`, starts
// the loop on `executor` as an independent task whose join handle is dropped, and returns the
// channel's sending end, from which the caller builds the actor's handle.
//
// `loop` is called at once and returns the loop's `Task<void>`; everything else the loop needs
// is captured by it by value (a constructor's inputs are copies of shared handles). A loop that
// takes `(Receiver<Request>)` gets the receiving end alone; one that takes
// `(Receiver<Request>, Sender<Request>)` also gets a sending end of its own channel ("own
// sender"), so that the channel cannot close while it runs.
template <typename Request, typename Loop>
runtime::Sender<Request> start_actor(runtime::Executor executor, std::size_t capacity, Loop loop) {
    auto queue = runtime::channel<Request>(capacity);
    if constexpr (std::invocable<Loop&, runtime::Receiver<Request>, runtime::Sender<Request>>) {
        runtime::Task<void> task = loop(std::move(queue.receiver), queue.sender);
        (void)runtime::spawn(executor, std::move(task));
    } else {
        static_assert(std::invocable<Loop&, runtime::Receiver<Request>>,
                      "an actor loop takes (Receiver<Request>) or (Receiver<Request>, "
                      "Sender<Request>) and returns Task<void>");
        runtime::Task<void> task = loop(std::move(queue.receiver));
        (void)runtime::spawn(executor, std::move(task));
    }
    return std::move(queue.sender);
}

// Queues `request` without waiting for room. A full channel fails with "<what>, channel is
// full", a closed one (the actor has ended) with "<what>, channel is closed"; in both cases the
// request is dropped and the caller decides.
template <typename Request>
Status try_post(const runtime::Sender<Request>& sender, Request request, std::string_view what) {
    switch (sender.try_send(std::move(request))) {
        case runtime::TrySend::Sent:
            return {};
        case runtime::TrySend::Full:
            return Err(std::string(what) + ", channel is full");
        case runtime::TrySend::Closed:
            break;
    }
    return Err(std::string(what) + ", channel is closed");
}

}  // namespace velmora::main_runtime
