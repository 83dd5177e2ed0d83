#include "velmora/playback/audio/channel.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "velmora/playback/audio/mixer.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::playback {
namespace {

using namespace std::chrono_literals;
using sample::test::MemoryAudioSample;

sample::AudioSamplePtr chunk(double seconds) {
    return std::make_shared<MemoryAudioSample>(
        48000, sample::mono_layout(),
        time::Time{static_cast<std::int64_t>(seconds * 1'000'000), 1'000'000},
        std::vector<float>(480, 0.25f));
}

struct Fixture {
    runtime::TestClock clock;
    PlaybackChannel<AudioChannelMessage> channel = playback_channel<AudioChannelMessage>(15);
    AudioChannelPtr audio = new_audio_channel(std::move(channel.receiver), 15, clock);
    runtime::Runtime rt{{.worker_threads = 1, .current_thread = true}};

    void play_at(double seconds) {
        rt.block_on(audio->set_clock_reference(clock.now(), seconds, true));
    }
    void send(SeekId id, double seconds) {
        ASSERT_TRUE(
            channel.sender.try_send(AudioChannelMessage::make_sample(id, chunk(seconds))).ok());
    }
    // The time of the chunk handed out, or -1 for none.
    double next() {
        auto r = audio->next_sample();
        EXPECT_TRUE(r.ok());
        if (!r.ok() || !*r) return -1;
        auto t = (**r)->time();
        return static_cast<double>(t.value) / t.timescale;
    }
    AudioChannelState& state() { return *audio->state().try_lock().value(); }
};

TEST(AudioChannel, HandsOutOnlyInsideTheWindow) {
    struct Case {
        double time;
        double handed_out;  // -1: none
        bool still_held;
    };
    for (Case c : {Case{10.05, 10.05, false}, Case{10.08, 10.08, false}, Case{10.09, -1, true},
                   Case{9.995, 9.995, false}, Case{9.99, 9.99, false}, Case{9.98, -1, false}}) {
        Fixture f;
        f.play_at(10.0);
        f.send(0, c.time);
        EXPECT_DOUBLE_EQ(f.next(), c.handed_out) << c.time;
        auto state = f.audio->state().try_lock();
        EXPECT_EQ((*state)->receiver.has_held(), c.still_held) << c.time;
        EXPECT_NEAR((*state)->sync_delta, c.time - 10.0, 1e-9);
    }
}

TEST(AudioChannel, DropsLateAndStaleThenFollowsTheClock) {
    Fixture f;
    f.play_at(10.0);
    f.send(2, 10.0);  // another seek's chunk
    for (double t : {9.90, 9.93, 9.96, 10.02, 10.2}) f.send(0, t);
    EXPECT_DOUBLE_EQ(f.next(), 10.02);
    EXPECT_NEAR(f.audio->sync_delta(), 0.02, 1e-9);
    EXPECT_EQ(f.next(), -1);  // 10.2 is early and waits at the head
    f.clock.advance(150ms);
    EXPECT_DOUBLE_EQ(f.next(), 10.2);
    EXPECT_EQ(f.next(), -1);
}

TEST(AudioChannel, NotPlayingTouchesNothing) {
    Fixture f;
    f.send(0, 0.0);
    EXPECT_EQ(f.next(), -1);
    EXPECT_FALSE(f.state().receiver.has_held());
    EXPECT_EQ(f.state().receiver.buffered(), 1u);
}

TEST(AudioChannel, EndUntilTheNextSeek) {
    Fixture f;
    f.play_at(0.0);
    ASSERT_TRUE(f.channel.sender.try_send(AudioChannelMessage::end(0)).ok());
    f.send(0, 0.0);
    EXPECT_EQ(f.next(), -1);
    EXPECT_TRUE(f.rt.block_on(f.audio->ended()));
    EXPECT_EQ(f.next(), -1);
    EXPECT_FALSE(f.rt.block_on(f.audio->needs_samples()));  // an ended channel never does

    f.send(1, 0.0);
    ASSERT_TRUE(f.rt.block_on(f.audio->reset_for_seek(1)).ok());
    EXPECT_FALSE(f.rt.block_on(f.audio->ended()));
    EXPECT_DOUBLE_EQ(f.next(), 0.0);  // the old end and chunk are gone
}

TEST(AudioChannel, NeedsSamplesBelowHalfTheCapacity) {
    Fixture f;
    for (int i = 0; i < 6; ++i) f.send(0, 5.0);
    EXPECT_TRUE(f.rt.block_on(f.audio->needs_samples()));
    f.send(0, 5.0);
    EXPECT_FALSE(f.rt.block_on(f.audio->needs_samples()));
}

TEST(AudioChannel, DisconnectedAndBusyLock) {
    Fixture f;
    f.play_at(0.0);
    f.channel.sender.reset();
    auto r = f.audio->next_sample();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "channel disconnected");

    f.state().sync_delta = 0.5;
    EXPECT_DOUBLE_EQ(f.audio->sync_delta(), 0.5);
    auto held = f.audio->state().try_lock();
    EXPECT_DOUBLE_EQ(f.audio->sync_delta(), 0.0);
}

TEST(AudioMixer, ReadsOnlyItsFirstInput) {
    auto mixer = new_audio_mixer();
    auto none = mixer->next_sample();
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());

    Fixture first, second;
    first.play_at(1.0);
    second.play_at(1.0);
    first.send(0, 1.0);
    second.send(0, 1.0);
    runtime::Runtime rt({.worker_threads = 1, .current_thread = true});
    rt.block_on(mixer->add_audio_channel("first", first.audio));
    rt.block_on(mixer->add_audio_channel("second", second.audio));
    auto got = mixer->next_sample();
    ASSERT_TRUE(got.ok() && got->has_value());
    EXPECT_EQ(second.state().receiver.buffered(), 1u);
    EXPECT_FALSE(mixer->next_sample()->has_value());
}

}  // namespace
}  // namespace velmora::playback
