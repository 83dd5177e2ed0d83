#include "velmora/playback/channel.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "velmora/runtime/runtime.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::playback {
namespace {

using sample::test::MemoryAudioSample;

AudioSourceMessage audio(SeekId seek_id, double seconds = 0.0) {
    auto s = std::make_shared<MemoryAudioSample>(
        48000, sample::mono_layout(), time::Time{static_cast<std::int64_t>(seconds * 1000), 1000},
        std::vector<float>(480, 0.25f));
    return AudioSourceMessage::make_sample(seek_id, std::move(s));
}

std::vector<SeekId> ids(const std::vector<AudioSourceMessage>& values) {
    std::vector<SeekId> out;
    for (const auto& v : values) out.push_back(v.seek_id);
    return out;
}

TEST(PlaybackChannel, PeekHoldsOneValue) {
    auto [tx, rx] = playback_channel<AudioSourceMessage>(4);
    auto empty = rx.peek();
    ASSERT_TRUE(empty.ok());
    EXPECT_FALSE(empty->has_value());
    EXPECT_FALSE(rx.has_held());

    ASSERT_TRUE(tx.try_send(audio(1)).ok());
    ASSERT_TRUE(tx.try_send(audio(2)).ok());
    auto a = rx.peek();
    auto b = rx.peek();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ((*a)->sample, (*b)->sample);  // shared, not copied
    EXPECT_EQ(rx.buffered(), 2u);
}

TEST(PlaybackChannel, SkipToSeekId) {
    struct Case {
        SeekId wanted;
        std::optional<SeekId> held;
    };
    for (Case c : {Case{7, 7}, Case{9, std::nullopt}}) {
        auto [tx, rx] = playback_channel<AudioSourceMessage>(8);
        for (SeekId id : {5, 5, 7, 8}) ASSERT_TRUE(tx.try_send(audio(id)).ok());
        ASSERT_TRUE(rx.discard_stale(c.wanted).ok());
        if (c.held) {
            EXPECT_TRUE(rx.has_held());
            EXPECT_EQ((*rx.peek())->seek_id, *c.held);
            EXPECT_EQ(rx.buffered(), 2u);
        } else {
            EXPECT_FALSE(rx.has_held());
            EXPECT_EQ(rx.buffered(), 0u);
        }
    }
}

TEST(PlaybackChannel, DisconnectedOnlyWhenEmptyAndSendersGone) {
    auto [tx, rx] = playback_channel<AudioSourceMessage>(8);
    for (SeekId id : {1, 2, 3}) ASSERT_TRUE(tx.try_send(audio(id)).ok());
    (void)rx.peek();
    auto drained = rx.drain();
    ASSERT_TRUE(drained.ok());
    EXPECT_EQ(ids(*drained), (std::vector<SeekId>{1, 2, 3}));

    ASSERT_TRUE(tx.try_send(audio(4)).ok());
    tx.reset();
    auto last = rx.take();  // queued values still arrive after the senders left
    ASSERT_TRUE(last.ok());
    EXPECT_EQ((*last)->seek_id, 4);
    for (auto result : {rx.peek(), rx.take()}) {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message(), "channel disconnected");
    }
    EXPECT_EQ(rx.drain().error().message(), "channel disconnected");
    EXPECT_EQ(rx.discard_stale(1).error().message(), "channel disconnected");
}

TEST(PlaybackChannel, SendsFullAndClosed) {
    auto [tx, rx] = playback_channel<AudioSourceMessage>(kVideoChannelCapacity);
    EXPECT_EQ(tx.free_slots(), kVideoChannelCapacity);
    for (std::size_t i = 0; i < kVideoChannelCapacity; ++i) ASSERT_TRUE(tx.try_send(audio(0)).ok());
    EXPECT_EQ(tx.free_slots(), 0u);
    ASSERT_TRUE(rx.peek().ok());  // a held value no longer takes a slot
    EXPECT_EQ(tx.free_slots(), 1u);
    rx.drop_held();
    EXPECT_TRUE(tx.try_send(audio(0)).ok());
    auto value = audio(0);
    std::weak_ptr<const sample::AudioSample> weak = value.sample;
    auto full = tx.try_send(std::move(value));
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error().message(), "failed to send value on channel: no available capacity");
    EXPECT_TRUE(weak.expired());  // the refused value was given up
    (void)rx.take();
    EXPECT_TRUE(tx.try_send(audio(0)).ok());

    // A blocking send waits for room, then goes through.
    std::thread sender([&] { EXPECT_TRUE(tx.send_blocking(audio(9)).ok()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)rx.take();
    sender.join();

    rx = PeekableReceiver<AudioSourceMessage>();  // receiver gone
    // Every slot looks free, so that a sender's next send meets the closed channel.
    EXPECT_EQ(tx.free_slots(), kVideoChannelCapacity);
    const std::string closed = "failed to send value on channel: channel closed";
    EXPECT_EQ(tx.send_blocking(audio(0)).error().message(), closed);
    EXPECT_EQ(tx.try_send(audio(0)).error().message(), closed);
    runtime::Runtime rt({.worker_threads = 1, .current_thread = true});
    auto awaited = rt.block_on(tx.send(audio(0)));
    EXPECT_EQ(awaited.error().message(), closed);
}

TEST(PlaybackChannel, AwaitedSendWaitsForRoom) {
    auto [tx, rx] = playback_channel<AudioSourceMessage>(1);
    ASSERT_TRUE(tx.try_send(audio(1)).ok());
    std::thread consumer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        (void)rx.take();
    });
    runtime::Runtime rt({.worker_threads = 1});
    EXPECT_TRUE(rt.block_on(tx.send(audio(2))).ok());
    consumer.join();
    EXPECT_EQ((*rx.take())->seek_id, 2);
}

}  // namespace
}  // namespace velmora::playback
