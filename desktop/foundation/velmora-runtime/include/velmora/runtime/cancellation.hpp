#pragma once

#include <memory>
#include <variant>

#include "velmora/runtime/select.hpp"

namespace velmora::runtime {

namespace detail {
struct TokenState;
}

class CancelledEvent final : public detail::EventBase {
public:
    using value_type = std::monostate;
    explicit CancelledEvent(detail::TokenState* s) : s_(s) {}
    bool poll() override;
    bool arm(detail::Waiter* w) override;
    void disarm(detail::Waiter* w) override;
    value_type take() { return {}; }

private:
    detail::TokenState* s_;
};

// A flag that is set once and that any number of holders can await. Copies share the flag.
// A child token is cancelled with its parent (also when the parent already is), never the
// other way round.
class CancellationToken {
public:
    CancellationToken();

    void cancel() const;
    bool is_cancelled() const noexcept;
    CancellationToken child_token() const;

    CancelledEvent on_cancelled() const { return CancelledEvent(s_.get()); }
    // Completes once the token is set (at once when it already is).
    EventAwaiter<CancelledEvent> cancelled() const {
        return EventAwaiter<CancelledEvent>(on_cancelled());
    }
    // Blocks the calling thread until the token is set.
    void wait() const { cancelled().wait(); }

    friend bool operator==(const CancellationToken& a, const CancellationToken& b) noexcept {
        return a.s_ == b.s_;
    }

private:
    explicit CancellationToken(std::shared_ptr<detail::TokenState> s) : s_(std::move(s)) {}
    std::shared_ptr<detail::TokenState> s_;
};

// Cancels its token when it goes out of scope.
class CancelOnDrop {
public:
    explicit CancelOnDrop(CancellationToken t) : token_(std::move(t)) {}
    ~CancelOnDrop() { token_.cancel(); }
    CancelOnDrop(const CancelOnDrop&) = delete;
    CancelOnDrop& operator=(const CancelOnDrop&) = delete;
    const CancellationToken& token() const noexcept { return token_; }

private:
    CancellationToken token_;
};

}  // namespace velmora::runtime
