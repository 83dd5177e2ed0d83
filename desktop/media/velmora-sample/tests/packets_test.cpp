#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "velmora/model/fixture.hpp"
#include "velmora/model/json.hpp"
#include "velmora/sample/model/types.hpp"
#include "velmora/sample/packets.hpp"
#include "velmora/sample/testing.hpp"
#include "velmora/shared_pool/model/types.hpp"
#include "velmora/time/model/types.hpp"

namespace velmora::sample {
namespace {

using model::ReadPath;
using model::WriteStyle;
using test::MemoryAudioSample;
using test::MemoryVideoSample;

std::vector<const model::TypeInfo*> packet_types() {
    std::vector<const model::TypeInfo*> out;
    for (const auto* t : model_types()) out.push_back(t);
    for (const auto* t : time::model_types()) out.push_back(t);
    for (const auto* t : shared_pool::model_types()) out.push_back(t);
    return out;
}

template <typename T>
std::string text_of(const T& value, bool sorted) {
    std::string out;
    json::Writer w(out, json::Writer::Style::Compact);
    if (sorted) {
        write_sorted(w, value);
    } else {
        write(w, value);
    }
    return out;
}

TEST(PacketForms, GoldenTextsReadOnEveryPathAndWriteBackByteForByte) {
    const auto rows = model::testing::fixture_rows(VELMORA_TEST_DIR, "golden.txt", ' ', 2);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(model::testing::check_golden_rows(packet_types(), rows), "");
}

TEST(PacketForms, ReadsGiveTheValueOrTheExactErrorText) {
    const auto rows = model::testing::fixture_rows(VELMORA_TEST_DIR, "reads.tsv", '\t', 4);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(model::testing::check_read_rows(packet_types(), rows), "");
}

TEST(PacketForms, GeneratedPacketsSurviveEveryPathAndStyle) {
    auto types = packet_types();
    EXPECT_EQ(model::check_round_trips(types, 40), "");
}

TEST(PacketForms, SortedTextListsKeysInByteOrderAndWidensOwnedValues) {
    VideoSamplePacket video{
        1, 2, {3, 4}, VideoSamplePacketData::make_owned({VideoSampleFormat::BGRA, {}})};
    auto text = text_of(video, true);
    EXPECT_EQ(
        text,
        R"({"data":{"Owned":{"format":"BGRA","planes":[]}},"height":2,"time":{"timescale":4,"value":3},"width":1})");

    const float nan = std::numeric_limits<float>::quiet_NaN();
    AudioSamplePacket audio{8000,
                            mono_layout(),
                            AudioSampleFormat::PackedF32,
                            {0, 8000},
                            2,
                            AudioSamplePacketData::make_owned({0.1f, nan})};
    auto owned = text_of(audio, false);
    EXPECT_NE(owned.find(R"("data":{"Owned":[0.10000000149011612,null]})"), std::string::npos)
        << owned;
    auto back = model::read_json<AudioSamplePacketData>(R"({"Owned":[0.10000000149011612]})",
                                                        ReadPath::Value);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->as_owned()[0], 0.1f);
}

class PacketConversion : public ::testing::Test {
protected:
    shared_pool::ProducerPool producer = test::test_producer_pool();
    shared_pool::ConsumerPool consumer =
        shared_pool::create_consumer_pool(execution_scope::ExecutionScope::Dev);
};

std::vector<std::vector<std::byte>> plane_bytes(const VideoSample& s) {
    std::vector<std::vector<std::byte>> out;
    for (const auto& p : s.data()->view()->planes()) out.emplace_back(p.data.begin(), p.data.end());
    return out;
}

TEST_F(PacketConversion, SharedFrameCrossesAsAReferenceAndComesBackEqual) {
    auto frame = std::make_shared<MemoryVideoSample>(
        4, 2, Time{7, 30}, VideoSampleFormat::NV12,
        std::vector<MemoryVideoSample::Plane>{{test::bytes_of(8, 1), 4},
                                              {test::bytes_of(4, 50), 4}});
    auto shared = share_video_sample(frame, producer);
    ASSERT_TRUE(shared.ok());
    auto packet = video_sample_to_packet(**shared);
    ASSERT_TRUE(packet.data.is_shared());
    const auto& planes = packet.data.as_shared().planes;
    ASSERT_EQ(planes.size(), 2u);
    EXPECT_EQ(planes[0], (VideoSamplePacketSharedDataPlane{0, 8, 4}));
    EXPECT_EQ(planes[1], (VideoSamplePacketSharedDataPlane{8, 4, 4}));

    auto received = video_sample_from_packet(packet, consumer);
    ASSERT_TRUE(received.ok()) << received.error().full_text();
    EXPECT_EQ((*received)->describe_text(), frame->describe_text());
    EXPECT_EQ(plane_bytes(**received), plane_bytes(*frame));
    // Sent on again, it is still the same reference.
    auto again = video_sample_to_packet(**received);
    ASSERT_TRUE(again.data.is_shared());
    EXPECT_EQ(again.data.as_shared().shared_ref, packet.data.as_shared().shared_ref);
}

TEST_F(PacketConversion, OwnedFrameCarriesExactPlaneCopies) {
    MemoryVideoSample frame(2, 2, Time{1, 30}, VideoSampleFormat::BGRA,
                            {{test::bytes_of(20, 9), 12}});  // not rows × bytes_per_row
    auto packet = video_sample_to_packet(frame);
    ASSERT_TRUE(packet.data.is_owned());
    ASSERT_EQ(packet.data.as_owned().planes.size(), 1u);
    EXPECT_EQ(packet.data.as_owned().planes[0].data.size(), 20u);
    EXPECT_EQ(packet.data.as_owned().planes[0].data[0], 9);
    auto received = video_sample_from_packet(std::move(packet), consumer);
    ASSERT_TRUE(received.ok());
    EXPECT_EQ(plane_bytes(**received), plane_bytes(frame));
    EXPECT_FALSE((*received)->data()->shared().has_value());
}

TEST_F(PacketConversion, SharedPacketsThatDoNotFitAreRefused) {
    auto frame = std::make_shared<MemoryVideoSample>(
        2, 1, Time{0, 30}, VideoSampleFormat::BGRA,
        std::vector<MemoryVideoSample::Plane>{{test::bytes_of(8), 8}});
    auto shared = share_video_sample(frame, producer);
    ASSERT_TRUE(shared.ok());
    const auto good = video_sample_to_packet(**shared);

    struct Case {
        const char* name;
        void (*change)(VideoSamplePacketData::Shared&);
        const char* error;
    } cases[] = {
        {"stale version", [](auto& s) { s.shared_ref.version += 1; }, "Shared buffer not found"},
        {"past the end", [](auto& s) { s.planes[0].offset = 4; }, "Shared plane out of range"},
        {"too long", [](auto& s) { s.planes[0].size = 9; }, "Shared plane out of range"},
        {"wrapping sum",
         [](auto& s) {
             s.planes[0].offset = 0xFFFFFFFFu;
             s.planes[0].size = 2;
         },
         "Shared plane out of range"},
    };
    for (const auto& c : cases) {
        auto packet = good;
        c.change(packet.data.as_shared());
        auto received = video_sample_from_packet(std::move(packet), consumer);
        ASSERT_FALSE(received.ok()) << c.name;
        EXPECT_EQ(received.error().full_text(), c.error) << c.name;
    }
}

TEST_F(PacketConversion, PlanesMustHoldEveryRow) {
    // Each case: the format, the size, and each plane's length and row distance.
    struct Case {
        const char* name;
        VideoSampleFormat format;
        std::uint32_t width, height;
        std::vector<std::pair<std::size_t, std::uint32_t>> planes;
        const char* error;  // empty: accepted
    } cases[] = {
        {"BGRA, a 64-byte plane for 640x480",
         VideoSampleFormat::BGRA,
         640,
         480,
         {{64, 2560}},
         "Plane 0 of a 640x480 BGRA frame holds 64 bytes, fewer than its rows need (1228800)"},
        {"BGRA, the last row may end early", VideoSampleFormat::BGRA, 2, 2, {{24, 16}}, ""},
        {"RGBA, one byte short",
         VideoSampleFormat::RGBA,
         2,
         2,
         {{23, 16}},
         "Plane 0 of a 2x2 RGBA frame holds 23 bytes, fewer than its rows need (24)"},
        {"rows narrower than the picture",
         VideoSampleFormat::BGRA,
         4,
         1,
         {{64, 8}},
         "Plane 0 of a 4x1 BGRA frame has rows of 8 bytes, fewer than 16"},
        {"NV12, odd size", VideoSampleFormat::NV12, 3, 3, {{11, 4}, {8, 4}}, ""},
        {"NV12, short chroma",
         VideoSampleFormat::NV12,
         4,
         4,
         {{16, 4}, {4, 4}},
         "Plane 1 of a 4x4 NV12 frame holds 4 bytes, fewer than its rows need (8)"},
        {"NV12 without chroma",
         VideoSampleFormat::NV12,
         4,
         4,
         {{16, 4}},
         "A 4x4 NV12 frame has 2 planes, not 1"},
    };
    for (const auto& c : cases) {
        // Owned, and the same planes in a shared buffer.
        std::vector<MemoryVideoSample::Plane> planes;
        for (auto [size, stride] : c.planes) planes.push_back({test::bytes_of(size, 1), stride});
        auto frame =
            std::make_shared<MemoryVideoSample>(c.width, c.height, Time{0, 30}, c.format, planes);
        auto shared = share_video_sample(frame, producer);
        ASSERT_TRUE(shared.ok()) << c.name;
        for (auto packet : {video_sample_to_packet(*frame), video_sample_to_packet(**shared)}) {
            const bool owned = packet.data.is_owned();
            auto received = video_sample_from_packet(std::move(packet), consumer);
            if (*c.error == 0) {
                EXPECT_TRUE(received.ok()) << c.name << (owned ? " (owned): " : " (shared): ")
                                           << received.error().full_text();
            } else {
                ASSERT_FALSE(received.ok()) << c.name << (owned ? " (owned)" : " (shared)");
                EXPECT_EQ(received.error().full_text(), c.error) << c.name;
            }
        }
    }
}

TEST_F(PacketConversion, AudioOwnedAndShared) {
    MemoryAudioSample chunk(48000, custom_layout(6), Time{480, 48000},
                            {0.5f, -0.25f, 0.f, 0.f, 0.f, 0.f});
    auto packet = audio_sample_to_packet(chunk);
    ASSERT_TRUE(packet.data.is_owned());
    EXPECT_EQ(packet.samples, 1u);
    auto received = audio_sample_from_packet(packet, consumer);
    ASSERT_TRUE(received.ok());
    EXPECT_EQ((*received)->peak(), 0.5f);
    EXPECT_EQ((*received)->channel_layout(), custom_layout(6));
    EXPECT_EQ((*received)->data()->shared_view(), nullptr);

    // A shared payload of 10 bytes holds two whole values.
    auto buffer = shared_pool::allocate_shared_buffer(producer, 10);
    ASSERT_TRUE(buffer.ok());
    const float values[2] = {0.75f, -1.0f};
    std::memcpy(buffer->bytes_mut().data(), values, sizeof values);
    AudioSamplePacket shared{48000,
                             mono_layout(),
                             AudioSampleFormat::PackedF32,
                             {0, 48000},
                             2,
                             AudioSamplePacketData::make_shared(buffer->buffer_ref())};
    auto from_shared = audio_sample_from_packet(shared, consumer);
    ASSERT_TRUE(from_shared.ok()) << from_shared.error().full_text();
    auto data = (*from_shared)->data();
    ASSERT_EQ(data->values().size(), 2u);
    EXPECT_EQ(data->values()[1], -1.0f);
    ASSERT_NE(data->shared_view(), nullptr);
    auto forwarded = audio_sample_to_packet(**from_shared);
    ASSERT_TRUE(forwarded.data.is_shared());
    EXPECT_EQ(forwarded.data.as_shared(), buffer->buffer_ref());
}

}  // namespace
}  // namespace velmora::sample
