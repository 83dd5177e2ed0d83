#pragma once

// Asio integration, for the code that does I/O (sockets, process descriptors, pipes). Include it
// only there: Asio headers are heavy.

#include <asio/async_result.hpp>
#include <asio/io_context.hpp>

#include <coroutine>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "velmora/runtime/executor.hpp"

namespace velmora::runtime {

// The io_context behind a run time's executor (the current one when ex is empty). I/O objects
// made on it complete on the run time's worker threads.
asio::io_context& io_context_of(Executor ex = {});

// Completion token that makes an Asio operation awaitable in a Task:
//   auto [ec, n] = co_await sock.async_read_some(asio::buffer(buf), use_task);
// The operation's results come back as a tuple (a single result as itself). The task resumes on
// its own executor. To abandon an operation, cancel or close its I/O object.
struct UseTask {};
inline constexpr UseTask use_task{};

namespace detail {

// What an operation's handler hands to the task: its results as a tuple, a single result as
// itself, nothing at all for a handler without arguments.
template <typename... Args>
struct AsioResult {
    using type = std::tuple<std::decay_t<Args>...>;
    using slot = std::optional<type>;
    static type make(Args... a) { return type(std::move(a)...); }
};
template <typename A>
struct AsioResult<A> {
    using type = std::decay_t<A>;
    using slot = std::optional<type>;
    static type make(A a) { return type(std::move(a)); }
};
template <>
struct AsioResult<> {
    using type = void;
    struct slot {};
};

template <typename Initiation, typename InitArgs, typename... Args>
class AsioAwaiter {
public:
    using result_type = typename AsioResult<Args...>::type;
    static constexpr bool kHasResult = sizeof...(Args) != 0;

    AsioAwaiter(Initiation init, InitArgs args) : init_(std::move(init)), args_(std::move(args)) {}

    bool await_ready() const noexcept { return false; }

    template <typename P>
    void await_suspend(std::coroutine_handle<P> h) {
        handle_ = h;
        executor_ = executor_of(h);
        std::apply(
            [this](auto&&... a) {
                std::move(init_)(Handler{this}, std::forward<decltype(a)>(a)...);
            },
            std::move(args_));
    }

    result_type await_resume() noexcept(!kHasResult) {
        if constexpr (kHasResult) return std::move(*result_);
    }

private:
    struct Handler {
        AsioAwaiter* self;
        void operator()(Args... a) {
            if constexpr (kHasResult)
                self->result_.emplace(AsioResult<Args...>::make(std::move(a)...));
            self->executor_.post(self->handle_);
        }
    };

    Initiation init_;
    InitArgs args_;
    [[no_unique_address]] typename AsioResult<Args...>::slot result_;
    std::coroutine_handle<> handle_;
    Executor executor_;
};

}  // namespace detail
}  // namespace velmora::runtime

template <typename... Args>
class asio::async_result<velmora::runtime::UseTask, void(Args...)> {
public:
    template <typename Initiation, typename... InitArgs>
    static auto initiate(Initiation&& init, velmora::runtime::UseTask, InitArgs&&... args) {
        return velmora::runtime::detail::AsioAwaiter<
            std::decay_t<Initiation>, std::tuple<std::decay_t<InitArgs>...>, Args...>(
            std::forward<Initiation>(init),
            std::tuple<std::decay_t<InitArgs>...>(std::forward<InitArgs>(args)...));
    }
};
