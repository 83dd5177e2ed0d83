#pragma once
// What the actors' handles share: a request channel for an actor that is not running (its
// requests fail as a stopped actor's do), the waiting post of one request, and the question
// that carries a one-shot reply.

#include <cstddef>
#include <string>
#include <utility>

#include "velmora/base/result.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::actors {

// A sender whose receiver is already gone: every send fails with "channel closed".
template <typename Request>
runtime::Sender<Request> closed_request_sender() {
    auto queue = runtime::channel<Request>(1);
    return std::move(queue.sender);
}

// Waits for room and queues the request; "channel closed" once the actor has stopped.
template <typename Request>
runtime::Task<Status> queue_request(runtime::Sender<Request> sender, Request request) {
    auto sending = sender.send(std::move(request));
    co_return co_await std::move(sending);
}

// Queues the request that `make(reply)` builds and awaits the reply. A stopped actor, or one
// that drops the reply without answering, fails with "channel closed". `make` must own what it
// captures: it runs inside the coroutine.
template <typename T, typename Request, typename Make>
runtime::Task<Result<T>> ask_actor(runtime::Sender<Request> sender, Make make) {
    auto pair = runtime::oneshot<Result<T>>();
    Request request = make(std::move(pair.sender));
    auto sending = sender.send(std::move(request));
    Status sent = co_await std::move(sending);
    if (!sent.ok()) co_return Err(std::move(sent).error());
    auto receiving = pair.receiver.recv();
    Result<Result<T>> answer = co_await std::move(receiving);
    if (!answer.ok()) co_return Err(std::string(runtime::kChannelClosed));
    co_return std::move(*answer);
}

}  // namespace velmora::actors
