#include "velmora/base/error.hpp"

#include <cstring>

namespace velmora {

Error::Error(std::string message, Error cause)
    : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

Error Error::from_errno(std::string message, int errnum) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    std::string os = std::string(text) + " (os error " + std::to_string(errnum) + ")";
    return Error(std::move(message), Error(std::move(os)));
}

const Error& Error::root_cause() const noexcept {
    const Error* e = this;
    while (e->cause_) e = e->cause_.get();
    return *e;
}

Error Error::context(std::string message) const& {
    return Error(std::move(message), *this);
}
Error Error::context(std::string message) && {
    return Error(std::move(message), std::move(*this));
}

std::string Error::chain_text() const {
    std::string out = message_;
    for (const Error* c = cause(); c; c = c->cause()) {
        out += ": ";
        out += c->message_;
    }
    return out;
}

std::string Error::full_text() const {
    std::string out = message_;
    if (!cause_) return out;
    out += "\n\nCaused by:";
    if (!cause_->cause_) {
        // A single cause reads best without a number.
        out += "\n    ";
        out += cause_->message_;
        return out;
    }
    int n = 0;
    for (const Error* c = cause(); c; c = c->cause(), ++n) {
        std::string number = std::to_string(n);
        out += "\n";
        if (number.size() < 5) out.append(5 - number.size(), ' ');
        out += number;
        out += ": ";
        out += c->message_;
    }
    return out;
}

bool operator==(const Error& a, const Error& b) {
    if (a.message_ != b.message_) return false;
    if (!a.cause_ || !b.cause_) return !a.cause_ && !b.cause_;
    return *a.cause_ == *b.cause_;
}

}  // namespace velmora
