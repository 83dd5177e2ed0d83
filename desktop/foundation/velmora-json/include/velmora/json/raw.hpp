#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::json {

// One JSON value kept as its text: a reader checks it as strictly as any other value (strings
// valid UTF-8, numbers within the range of a double, nesting bounded) and keeps its span of the
// input, without building a tree; a writer puts the text out as it is. The default is `null`.
//
// The text is held in one of two ways: owned (a string of its own), or shared: a span of memory
// that an owner keeps alive (a frame body read from a socket), so that a large message is never
// copied out of the buffer it arrived in. Copies of a shared value share the owner.
class RawValue {
public:
    RawValue() noexcept : data_("null"), size_(4) {}
    // Takes text that is one well-formed JSON value (what a writer produced); not checked.
    RawValue(std::string text) noexcept : own_(std::move(text)) { point_at_own(); }
    RawValue(std::string_view text) : RawValue(std::string(text)) {}
    RawValue(const char* text) : RawValue(std::string(text)) {}
    // A span of memory that `owner` keeps alive.
    RawValue(std::shared_ptr<const void> owner, std::string_view text) noexcept
        : owner_(std::move(owner)), data_(text.data()), size_(text.size()) {}

    RawValue(const RawValue& other) : own_(other.own_), owner_(other.owner_) { follow(other); }
    RawValue(RawValue&& other) noexcept
        : own_(std::move(other.own_)), owner_(std::move(other.owner_)) {
        follow(other);
        other.clear();
    }
    RawValue& operator=(const RawValue& other) {
        if (this != &other) *this = RawValue(other);
        return *this;
    }
    RawValue& operator=(RawValue&& other) noexcept {
        if (this != &other) {
            own_ = std::move(other.own_);
            owner_ = std::move(other.owner_);
            follow(other);
            other.clear();
        }
        return *this;
    }

    std::string_view text() const noexcept { return {data_, size_}; }
    // The text as a string of its own (no copy when it owns it); the value is left `null`.
    std::string take() &&;

    // The same JSON text, byte for byte.
    friend bool operator==(const RawValue& a, const RawValue& b) noexcept {
        return a.text() == b.text();
    }

private:
    // Back to `null` (what a moved-from value holds).
    void clear() noexcept {
        own_.clear();
        owner_.reset();
        owned_ = false;
        data_ = "null";
        size_ = 4;
    }
    void point_at_own() noexcept {
        owned_ = true;
        data_ = own_.data();
        size_ = own_.size();
    }
    // After own_ and owner_ were taken from `other`: the view follows the text.
    void follow(const RawValue& other) noexcept {
        if (other.owned_) {
            point_at_own();
        } else {
            owned_ = false;
            data_ = other.data_;
            size_ = other.size_;
        }
    }

    std::string own_;
    std::shared_ptr<const void> owner_;
    const char* data_;
    std::size_t size_;
    bool owned_ = false;
};

}  // namespace velmora::json
