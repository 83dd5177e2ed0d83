#pragma once
// Early return of a failure from a coroutine that returns a `Task<Result<...>>`.
//
// `VELMORA_TRY` cannot be used in a coroutine (it `return`s, and a statement expression cannot
// hold a `co_await`), so these are statements. Each one takes either an awaitable that yields a
// `Result` (a `Task<Result<T>>`, a `JoinHandle`, a channel send) or a plain `Result`, and names
// it inside the macro before awaiting it: g++ 12 destroys a temporary that is made inside a
// `co_await` expression twice, so no call site needs numbered temporaries of its own.
//
//   VELMORA_CO_TRY(project, load_project(path));        // declares `project` (the value)
//   VELMORA_CO_CHECK(send(context, command));            // value dropped, error returned
//   VELMORA_CO_CHECK_CTX(open(path), "unable to open");  // the same under a context message
//   VELMORA_CO_RETURN(save(context, id));                // co_return the awaited result as is
//
// The short names CO_TRY, CO_TRY_CTX, CO_CHECK, CO_CHECK_CTX and CO_RETURN are defined as well.

#include <type_traits>
#include <utility>

#include "velmora/base/result.hpp"

namespace velmora::runtime::detail {

template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T>> : std::true_type {};

// A plain Result awaited without suspending, so that the macros take both forms.
template <typename R>
struct ReadyResult {
    R value;
    bool await_ready() const noexcept { return true; }
    void await_suspend(auto) const noexcept {}
    R await_resume() { return std::move(value); }
};

template <typename X>
decltype(auto) co_try_operand(X&& x) {
    if constexpr (IsResult<std::remove_cvref_t<X>>::value) {
        return ReadyResult<std::remove_cvref_t<X>>{std::forward<X>(x)};
    } else {
        return std::forward<X>(x);
    }
}

}  // namespace velmora::runtime::detail

// Awaits `expr` and declares `var` with its value; a failure is returned at once.
#define VELMORA_CO_TRY(var, expr)                                                              \
    auto var##_co_awaited_ = ::velmora::runtime::detail::co_try_operand(expr);                 \
    auto var##_co_result_ = co_await std::move(var##_co_awaited_);                             \
    if (!var##_co_result_.ok()) co_return ::velmora::Err(std::move(var##_co_result_).error()); \
    auto var = ::velmora::detail::take_value(std::move(var##_co_result_))

// As VELMORA_CO_TRY, adding a context message to the failure.
#define VELMORA_CO_TRY_CTX(var, expr, message)                                          \
    auto var##_co_awaited_ = ::velmora::runtime::detail::co_try_operand(expr);          \
    auto var##_co_result_ = co_await std::move(var##_co_awaited_);                      \
    if (!var##_co_result_.ok())                                                         \
        co_return ::velmora::Err(std::move(var##_co_result_).error().context(message)); \
    auto var = ::velmora::detail::take_value(std::move(var##_co_result_))

// Awaits `expr`; a failure is returned at once, a value is dropped.
#define VELMORA_CO_CHECK(expr)                                                       \
    do {                                                                             \
        auto velmora_co_awaited_ = ::velmora::runtime::detail::co_try_operand(expr); \
        auto velmora_co_result_ = co_await std::move(velmora_co_awaited_);           \
        if (!velmora_co_result_.ok())                                                \
            co_return ::velmora::Err(std::move(velmora_co_result_).error());         \
    } while (0)

// As VELMORA_CO_CHECK, adding a context message to the failure.
#define VELMORA_CO_CHECK_CTX(expr, message)                                                   \
    do {                                                                                      \
        auto velmora_co_awaited_ = ::velmora::runtime::detail::co_try_operand(expr);          \
        auto velmora_co_result_ = co_await std::move(velmora_co_awaited_);                    \
        if (!velmora_co_result_.ok())                                                         \
            co_return ::velmora::Err(std::move(velmora_co_result_).error().context(message)); \
    } while (0)

// Awaits `expr` and returns its result unchanged.
#define VELMORA_CO_RETURN(expr)                                                      \
    do {                                                                             \
        auto velmora_co_awaited_ = ::velmora::runtime::detail::co_try_operand(expr); \
        co_return co_await std::move(velmora_co_awaited_);                           \
    } while (0)

#define CO_TRY VELMORA_CO_TRY
#define CO_TRY_CTX VELMORA_CO_TRY_CTX
#define CO_CHECK VELMORA_CO_CHECK
#define CO_CHECK_CTX VELMORA_CO_CHECK_CTX
#define CO_RETURN VELMORA_CO_RETURN
