#pragma once

// Frame storage shared by the video and the audio side of rendering: an array of elements that
// is owned (zero-filled), shared read-only with other holders, or a buffer of the shared-memory
// pool (returned to its pool with the last holder).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/log/panic.hpp"
#include "velmora/sample/sample.hpp"
#include "velmora/shared_pool/producer.hpp"

namespace velmora::render {

template <typename T>
class SampleBuffer {
public:
    // Owned and zero-filled.
    explicit SampleBuffer(std::size_t elements) : data_(std::vector<T>(elements, T{})) {}
    // Shared, read-only.
    explicit SampleBuffer(std::shared_ptr<const std::vector<T>> shared)
        : data_(std::move(shared)) {}
    // A pool buffer: its payload is the element array.
    explicit SampleBuffer(shared_pool::SharedBuffer buffer) : data_(std::move(buffer)) {}

    std::size_t size() const { return values().size(); }
    bool is_pool() const { return data_.index() == 2; }

    std::span<const T> values() const {
        switch (data_.index()) {
            case 0:
                return std::get<0>(data_);
            case 1:
                return *std::get<1>(data_);
            default: {
                auto bytes = std::get<2>(data_).bytes();
                return {reinterpret_cast<const T*>(bytes.data()), bytes.size() / sizeof(T)};
            }
        }
    }
    // Frames that are written are owned or pool buffers; a shared array is never written.
    std::span<T> values() {
        switch (data_.index()) {
            case 0:
                return std::get<0>(data_);
            case 1:
                log::log_panic("no mutable view can be taken of a shared sample array");
                std::abort();
            default: {
                auto bytes = std::get<2>(data_).bytes_mut();
                return {reinterpret_cast<T*>(bytes.data()), bytes.size() / sizeof(T)};
            }
        }
    }
    const shared_pool::SharedBuffer* pool_buffer() const { return std::get_if<2>(&data_); }
    shared_pool::SharedBuffer* pool_buffer() { return std::get_if<2>(&data_); }

private:
    std::variant<std::vector<T>, std::shared_ptr<const std::vector<T>>, shared_pool::SharedBuffer>
        data_;
};

// A frame read back from a drawing surface: BGRA, premultiplied, rows of width × 4 bytes,
// stamped with time 0 (the renderer stamps the real time).
class RenderFrame final : public sample::VideoSample {
public:
    RenderFrame(SampleBuffer<std::byte> buffer, std::uint32_t width, std::uint32_t height)
        : buffer_(std::move(buffer)), width_(width), height_(height) {}
    std::uint32_t width() const override { return width_; }
    std::uint32_t height() const override { return height_; }
    sample::Time time() const override { return sample::Time{0, 1'000'000'000}; }
    std::unique_ptr<sample::VideoSampleData> data() const override;
    std::uint32_t bytes_per_row() const { return width_ * 4; }
    std::span<const std::byte> bytes() const { return buffer_.values(); }

private:
    SampleBuffer<std::byte> buffer_;
    std::uint32_t width_;
    std::uint32_t height_;
};

}  // namespace velmora::render
