#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace velmora {

// A failure as a value: a message plus, where it wraps a lower-level failure, that failure as
// its cause. Callers add context with `context("Failed to create log directory: " + path)`.
class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, Error cause);

    // errno-style failures: "<message>: <strerror(errnum)>" is not used; the OS text becomes
    // the cause so that the chain reads top-down.
    static Error from_errno(std::string message, int errnum);

    const std::string& message() const noexcept { return message_; }
    const Error* cause() const noexcept { return cause_.get(); }
    // The innermost error of the chain.
    const Error& root_cause() const noexcept;

    // Wraps this error as the cause of a new one.
    [[nodiscard]] Error context(std::string message) const&;
    [[nodiscard]] Error context(std::string message) &&;

    // "message: cause: cause" on one line.
    std::string chain_text() const;
    // The message followed by "\n\nCaused by:" and one line per cause: a single cause indented
    // by four blanks, several causes numbered from 0 (numbers right-aligned in five columns).
    std::string full_text() const;

    friend bool operator==(const Error& a, const Error& b);

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

}  // namespace velmora
