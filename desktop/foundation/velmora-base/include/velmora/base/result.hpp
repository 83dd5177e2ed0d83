#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

#include "velmora/base/error.hpp"

namespace velmora {

// Tag so that `return Err(...)` reads naturally in functions returning Result<T>.
struct Err {
    Error error;
    explicit Err(Error e) : error(std::move(e)) {}
    explicit Err(std::string message) : error(std::move(message)) {}
};

// A value or an Error. Small on purpose: std::expected is not available in C++20 here.
template <typename T>
class [[nodiscard]] Result {
public:
    using value_type = T;

    Result(const T& value) : data_(std::in_place_index<0>, value) {}
    Result(T&& value) : data_(std::in_place_index<0>, std::move(value)) {}
    template <typename U,
              typename = std::enable_if_t<
                  std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
                  !std::is_same_v<std::decay_t<U>, Err> && !std::is_same_v<std::decay_t<U>, Error>>>
    Result(U&& value) : data_(std::in_place_index<0>, std::forward<U>(value)) {}
    Result(Err err) : data_(std::in_place_index<1>, std::move(err.error)) {}
    Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return data_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(data_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(data_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(data_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }

    const Error& error() const& {
        assert(!ok());
        return std::get<1>(data_);
    }
    Error&& error() && {
        assert(!ok());
        return std::get<1>(std::move(data_));
    }

    T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

    // Adds context to a failure; a success passes through.
    Result context(std::string message) && {
        if (ok()) return std::move(*this);
        return Err(std::move(*this).error().context(std::move(message)));
    }

private:
    std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    using value_type = void;

    Result() = default;
    Result(Err err) : error_(std::move(err.error)), failed_(true) {}
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return ok(); }
    void value() const { assert(ok()); }

    const Error& error() const& {
        assert(!ok());
        return error_;
    }
    Error&& error() && {
        assert(!ok());
        return std::move(error_);
    }

    Result context(std::string message) && {
        if (ok()) return {};
        return Err(std::move(error_).context(std::move(message)));
    }

private:
    Error error_;
    bool failed_ = false;
};

using Status = Result<void>;

inline Status ok() {
    return {};
}

namespace detail {
template <typename T>
inline T&& take_value(Result<T>&& r) {
    return std::move(r).value();
}
inline void take_value(Result<void>&&) {}
}  // namespace detail

}  // namespace velmora

// Evaluates a Result; on failure returns its error from the enclosing function, otherwise yields
// the value. GCC and clang statement expressions keep the main path of a function straight.
#define VELMORA_TRY(expr)                                                  \
    ({                                                                     \
        auto velmora_try_result_ = (expr);                                 \
        if (!velmora_try_result_.ok())                                     \
            return ::velmora::Err(std::move(velmora_try_result_).error()); \
        ::velmora::detail::take_value(std::move(velmora_try_result_));     \
    })

// As VELMORA_TRY, adding a context message to the failure.
#define VELMORA_TRY_CTX(expr, message)                                                      \
    ({                                                                                      \
        auto velmora_try_result_ = (expr);                                                  \
        if (!velmora_try_result_.ok())                                                      \
            return ::velmora::Err(std::move(velmora_try_result_).error().context(message)); \
        ::velmora::detail::take_value(std::move(velmora_try_result_));                      \
    })

#define TRY VELMORA_TRY
