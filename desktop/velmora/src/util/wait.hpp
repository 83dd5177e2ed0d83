#pragma once
// A bounded polling wait: a condition is tried, then tried again every 100 ms on the given
// clock, until it yields a value, fails, or the time-out has passed.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "velmora/base/result.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/runtime/time.hpp"

namespace velmora::util {

inline constexpr runtime::Duration kConditionRetryInterval = std::chrono::milliseconds(100);
inline constexpr std::string_view kConditionTimedOut = "Unable to wait for condition, timed out";

namespace detail {
template <typename R>
struct ConditionValue;
template <typename T>
struct ConditionValue<runtime::Task<Result<std::optional<T>>>> {
    using type = T;
};
}  // namespace detail

// The value of the condition's type: `condition()` gives a `Task<Result<std::optional<T>>>`.
template <typename Condition>
using ConditionValueT = typename detail::ConditionValue<std::invoke_result_t<Condition&>>::type;

// Runs `condition()` and waits for its outcome: a value ends the wait with that value, an error
// ends it with that error at once, nothing yet sleeps 100 ms on `clock` and tries again. The
// elapsed time is compared with `timeout` before each try (so a first try always runs, and a try
// that starts just before the time-out still counts); once it is reached the wait fails with
// "Unable to wait for condition, timed out". The condition must not hold a lock across its
// return: the sleeps run between tries.
template <typename Condition>
runtime::Task<Result<ConditionValueT<Condition>>> wait_for_condition(runtime::Clock& clock,
                                                                     runtime::Duration timeout,
                                                                     Condition condition) {
    const runtime::TimePoint start = clock.now();
    while (true) {
        if (clock.now() - start >= timeout) co_return Err(std::string(kConditionTimedOut));
        auto trying = condition();
        Result<std::optional<ConditionValueT<Condition>>> outcome = co_await std::move(trying);
        if (!outcome.ok()) co_return Err(std::move(outcome).error());
        if (outcome->has_value()) co_return std::move(**outcome);
        auto sleeping = runtime::sleep(kConditionRetryInterval, clock);
        co_await std::move(sleeping);
    }
}

}  // namespace velmora::util
