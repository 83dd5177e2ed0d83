#include "velmora/audio_filter/buffer.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "velmora/log/capture.hpp"

namespace velmora::audio_filter {
namespace {

// Hands out scripted blocks; each sample holds its own frame index so that tests see exactly
// which frames arrived where.
class ScriptedSource : public AudioSource {
public:
    struct Block {
        std::int64_t position;
        std::uint64_t frames;
    };
    std::deque<Block> blocks;
    bool fail_seek = false;
    bool fail_next_read = false;
    int reads = 0;
    std::vector<std::int64_t> seeks;

    Status seek(std::int64_t position) override {
        if (fail_seek) return Err("seek failed");
        seeks.push_back(position);
        return {};
    }
    AudioReadResult read(std::uint64_t channels, std::span<float> buffer) override {
        ++reads;
        if (fail_next_read) {
            fail_next_read = false;
            return AudioReadResult::failure(Error("decode failed"));
        }
        if (blocks.empty()) return AudioReadResult::end();
        Block b = blocks.front();
        blocks.pop_front();
        for (std::uint64_t f = 0; f < b.frames; ++f)
            for (std::uint64_t c = 0; c < channels; ++c)
                buffer[f * channels + c] = static_cast<float>(b.position + f);
        return AudioReadResult::data(b.position, b.frames);
    }
};

struct Fixture {
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    SampleBuffer buffer{source};
    std::vector<float> out = std::vector<float>(4096, -1.0f);

    AudioReadResult read(std::uint64_t frames, std::uint64_t channels = 1) {
        std::fill(out.begin(), out.end(), -1.0f);
        return buffer.read_frames(frames, channels, out);
    }
};

void expect_data(const AudioReadResult& r, std::int64_t position, std::uint64_t frames) {
    ASSERT_TRUE(r.is_data()) << r.error.message();
    EXPECT_EQ(r.position, position);
    EXPECT_EQ(r.frames, frames);
}

TEST(SampleBuffer, ReadsAcrossContiguousBlocks) {
    log::LogCapture logs;
    Fixture f;
    f.source->blocks = {{0, 1024}, {1024, 1024}};
    expect_data(f.read(480), 0, 480);
    expect_data(f.read(480), 480, 480);
    expect_data(f.read(480), 960, 480);
    // 64 frames from the first block, then 416 from the second, in order.
    for (int i = 0; i < 480; ++i) ASSERT_EQ(f.out[i], 960.0f + i) << i;
    EXPECT_TRUE(logs.lines().empty());
}

TEST(SampleBuffer, GapBetweenBlocksIsJoinedWithAWarning) {
    log::LogCapture logs;
    Fixture f;
    f.source->blocks = {{0, 1024}, {1030, 1024}};
    (void)f.read(480);
    (void)f.read(480);
    expect_data(f.read(480), 960, 480);
    EXPECT_EQ(f.out[63], 1023.0f);
    EXPECT_EQ(f.out[64], 1030.0f);
    EXPECT_TRUE(logs.contains(log::Level::Warn,
                              "Buffered audio is not contiguous. Expected 1024 but got 1030"));
}

TEST(SampleBuffer, EndInsideARequestThenStickyUntilSeek) {
    Fixture f;
    f.source->blocks = {{0, 700}};
    expect_data(f.read(480), 0, 480);
    expect_data(f.read(480), 480, 220);
    const int reads = f.source->reads;
    EXPECT_TRUE(f.read(480).is_end());
    EXPECT_EQ(f.source->reads, reads);  // the upstream is not asked again

    ASSERT_TRUE(f.buffer.seek(48000).ok());
    EXPECT_EQ(f.source->seeks, std::vector<std::int64_t>{48000});
    f.source->blocks = {{48000, 1024}};
    expect_data(f.read(480), 48000, 480);
}

TEST(SampleBuffer, BufferTooSmall) {
    struct Case {
        std::uint64_t channels;
        std::size_t buffer;
        const char* message;
    };
    for (const Case& c : {
             Case{1, 1000,
                  "Buffer is too small. Requested 1024 samples, but buffer only has size 1000"},
             Case{2, 2000,
                  "Buffer is too small. Requested 1024 samples, but buffer only has size 2000"},
         }) {
        Fixture f;
        f.source->blocks = {{0, 1024}};
        std::vector<float> small(c.buffer);
        auto r = f.buffer.read_frames(1024, c.channels, small);
        ASSERT_TRUE(r.is_error());
        EXPECT_EQ(r.error.message(), c.message);
        EXPECT_EQ(f.source->reads, 0);
    }
}

TEST(SampleBuffer, UpstreamErrorMidRequestEmptiesTheStage) {
    Fixture f;
    f.source->blocks = {{0, 600}, {600, 1024}};
    expect_data(f.read(480), 0, 480);
    f.source->fail_next_read = true;
    auto r = f.read(480);
    ASSERT_TRUE(r.is_error());
    EXPECT_EQ(r.error.message(), "decode failed");
    // The 120 frames left of the first block are gone; the next read starts a new block.
    expect_data(f.read(480), 600, 480);
}

TEST(SampleBuffer, FailedSeekKeepsTheStagedBlock) {
    Fixture f;
    f.source->blocks = {{0, 1024}};
    expect_data(f.read(480), 0, 480);
    f.source->fail_seek = true;
    auto status = f.buffer.seek(0);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "seek failed");
    expect_data(f.read(480), 480, 480);
}

TEST(SampleBuffer, StereoFramesAndEmptyBlocks) {
    Fixture f;
    f.source->blocks = {{0, 0}, {0, 300}, {300, 0}, {300, 300}};
    expect_data(f.read(500, 2), 0, 500);
    EXPECT_EQ(f.out[0], 0.0f);
    EXPECT_EQ(f.out[599], 299.0f);
    EXPECT_EQ(f.out[600], 300.0f);
    EXPECT_EQ(f.out[999], 499.0f);
    EXPECT_EQ(f.out[1000], -1.0f);  // nothing past the request is written
}

}  // namespace
}  // namespace velmora::audio_filter
