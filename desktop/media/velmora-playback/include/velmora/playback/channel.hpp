#pragma once

// Bounded channels that carry stamped samples from producers (renderer threads, decoder
// workers) to the consumer that presents them. Every value is a sample or the end of a stream
// and carries the seek id it answers; the receiver holds one value at its head so that stale
// values (made for an earlier seek) can be thrown away without losing the one it will use.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/sample/sample.hpp"

namespace velmora::playback {

// The session's seek count; every participant stamps its values with the one of its last seek.
using SeekId = std::int32_t;

inline constexpr std::string_view kSendFailed = "failed to send value on channel: ";
inline constexpr std::string_view kNoCapacity = "no available capacity";
inline constexpr std::string_view kChannelDisconnected = "channel disconnected";

enum class SourceMessageKind : std::uint8_t { Sample, End };

struct VideoSourceMessage {
    SourceMessageKind kind = SourceMessageKind::End;
    SeekId seek_id = 0;
    sample::VideoSamplePtr frame;
    // The frame's layer boxes, type-erased: only the session's consumer knows their type.
    std::shared_ptr<const void> layers;

    static VideoSourceMessage sample(SeekId seek_id, sample::VideoSamplePtr frame,
                                     std::shared_ptr<const void> layers = {}) {
        return {SourceMessageKind::Sample, seek_id, std::move(frame), std::move(layers)};
    }
    static VideoSourceMessage end(SeekId seek_id) {
        return {SourceMessageKind::End, seek_id, {}, {}};
    }
    bool is_end() const { return kind == SourceMessageKind::End; }
};

struct AudioSourceMessage {
    SourceMessageKind kind = SourceMessageKind::End;
    SeekId seek_id = 0;
    sample::AudioSamplePtr sample;

    static AudioSourceMessage make_sample(SeekId seek_id, sample::AudioSamplePtr sample) {
        return {SourceMessageKind::Sample, seek_id, std::move(sample)};
    }
    static AudioSourceMessage end(SeekId seek_id) { return {SourceMessageKind::End, seek_id, {}}; }
    bool is_end() const { return kind == SourceMessageKind::End; }
};

// The sending end; cloned freely. A failed send gives the value up.
template <typename T>
class ChannelSender {
public:
    ChannelSender() = default;
    explicit ChannelSender(runtime::Sender<T> sender,
                           std::weak_ptr<const runtime::Receiver<T>> receiver = {})
        : sender_(std::move(sender)), receiver_(std::move(receiver)) {}

    // From a plain thread only: waits for a free slot.
    Status send_blocking(T value) const {
        auto status = sender_.send(std::move(value)).wait();
        if (!status) return closed();
        return {};
    }
    // From a task: waits asynchronously for a free slot.
    runtime::Task<Status> send(T value) const {
        auto status = co_await sender_.send(std::move(value));
        if (!status) co_return closed();
        co_return Status{};
    }
    // Never waits: a full channel or a gone receiver fails at once.
    Status try_send(T value) const {
        switch (sender_.try_send(std::move(value))) {
            case runtime::TrySend::Sent:
                return {};
            case runtime::TrySend::Full:
                return Err(std::string(kSendFailed) + std::string(kNoCapacity));
            case runtime::TrySend::Closed:
                break;
        }
        return closed();
    }
    bool is_closed() const { return sender_.is_closed(); }
    // How many values can be queued at this moment without waiting. With the receiver gone
    // every slot counts as free, so that the next send finds the channel closed.
    std::size_t free_slots() const {
        auto receiver = receiver_.lock();
        if (!receiver) return sender_.capacity();
        const std::size_t queued = receiver->size();
        return queued >= sender_.capacity() ? 0 : sender_.capacity() - queued;
    }
    explicit operator bool() const { return static_cast<bool>(sender_); }
    void reset() {
        sender_.reset();
        receiver_.reset();
    }

private:
    static Error closed() {
        return Error(std::string(kSendFailed) + std::string(runtime::kChannelClosed));
    }
    runtime::Sender<T> sender_;
    // The queue's count of waiting values is read through the receiving end.
    std::weak_ptr<const runtime::Receiver<T>> receiver_;
};

// The receiving end plus the head slot. Used by one holder at a time; nothing here waits.
template <typename T>
class PeekableReceiver {
public:
    PeekableReceiver() = default;
    explicit PeekableReceiver(runtime::Receiver<T> receiver)
        : receiver_(std::make_shared<runtime::Receiver<T>>(std::move(receiver))) {}

    // The head value (filled from the channel when the head is empty), nothing when the channel
    // is empty, or "channel disconnected" when it is empty with every sender gone. The value
    // stays held; the copy shares its sample objects.
    Result<std::optional<T>> peek() {
        if (held_.empty()) {
            auto received = receive();
            if (!received) return Err(std::move(received).error());
            if (!*received) return std::optional<T>();
            held_.push_back(std::move(**received));
        }
        return std::optional<T>(held_.front());
    }
    // The held value, or else the next queued one; the head is empty afterwards.
    Result<std::optional<T>> take() {
        if (!held_.empty()) {
            std::optional<T> head(std::move(held_.front()));
            held_.pop_front();
            return head;
        }
        return receive();
    }
    // The held value and every value queued now, oldest first. Disconnection drops what was
    // taken in this call.
    Result<std::vector<T>> drain() {
        std::vector<T> out(std::make_move_iterator(held_.begin()),
                           std::make_move_iterator(held_.end()));
        held_.clear();
        for (;;) {
            auto received = receive();
            if (!received) return Err(std::move(received).error());
            if (!*received) return out;
            out.push_back(std::move(**received));
        }
    }
    // Drops head values until one carries `seek_id` (it stays held) or the channel is empty.
    Status discard_stale(SeekId seek_id) {
        for (;;) {
            auto head = peek();
            if (!head) return Err(std::move(head).error());
            if (!*head || (*head)->seek_id == seek_id) return {};
            held_.pop_front();
        }
    }
    // Whether a value waiting now (held or queued) satisfies `pred`. The queued ones are taken
    // out of the channel and held in order behind the head, so this is for a few values only.
    template <typename Pred>
    bool any_waiting(Pred pred) {
        for (;;) {
            auto received = receive();
            if (!received || !*received) break;
            held_.push_back(std::move(**received));
        }
        for (const T& value : held_)
            if (pred(value)) return true;
        return false;
    }
    // Values waiting: queued ones plus the held ones.
    std::size_t buffered() const { return (receiver_ ? receiver_->size() : 0) + held_.size(); }
    bool has_held() const { return !held_.empty(); }
    // What a sender needs to count the queue.
    std::weak_ptr<const runtime::Receiver<T>> queue_counter() const { return receiver_; }
    void drop_held() {
        if (!held_.empty()) held_.pop_front();
    }

private:
    Result<std::optional<T>> receive() {
        auto event = receiver_->on_recv();
        const bool ready = event.poll();
        auto value = event.take();
        if (value) return std::optional<T>(std::move(*value));
        if (ready) return Err(std::string(kChannelDisconnected));
        return std::optional<T>();
    }

    // Shared only so that senders can count the queue (they hold it weakly); the receiving end
    // closes when the holder lets go.
    std::shared_ptr<runtime::Receiver<T>> receiver_;
    // The head first; more only after `any_waiting`.
    std::deque<T> held_;
};

template <typename T>
struct PlaybackChannel {
    ChannelSender<T> sender;
    PeekableReceiver<T> receiver;
};

template <typename T>
PlaybackChannel<T> playback_channel(std::size_t capacity) {
    auto [tx, rx] = runtime::channel<T>(capacity);
    PeekableReceiver<T> receiver(std::move(rx));
    auto counter = receiver.queue_counter();
    return {ChannelSender<T>(std::move(tx), std::move(counter)), std::move(receiver)};
}

// The capacities the session gives its participants.
inline constexpr std::size_t kVideoChannelCapacity = 30;
inline constexpr std::size_t kAudioChannelCapacity = 15;

}  // namespace velmora::playback
