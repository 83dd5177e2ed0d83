#include "velmora/capture/cursor_recording.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <type_traits>

namespace velmora::capture {
namespace {

using Bytes = std::vector<std::uint8_t>;

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/velmora-cursor-XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(dir_); }
    std::filesystem::path file(const char* name) const { return dir_ / name; }

private:
    std::filesystem::path dir_;
};

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

CursorEvent event_at(double seconds, CursorEventKind kind, float x = 10, float y = 20,
                     CursorShape shape = 0, float width = 1920, float height = 1080) {
    CursorEvent e;
    e.time = {static_cast<std::int64_t>(std::llround(seconds * 1e9)), 1'000'000'000};
    e.x = x;
    e.y = y;
    e.width = width;
    e.height = height;
    e.shape = shape;
    e.kind = kind;
    return e;
}

// A file made by the writer from events.
std::filesystem::path record(const TempDir& dir, const std::vector<CursorEvent>& events) {
    auto path = dir.file("r.cursor");
    auto writer = create_cursor_recording(path);
    EXPECT_TRUE(writer.ok());
    for (const auto& e : events) EXPECT_TRUE(encode_cursor_event(*writer, e).ok());
    return path;
}

// A raw record: length then body.
void append_record(Bytes& file, const Bytes& body, std::uint32_t length) {
    for (int s = 24; s >= 0; s -= 8) file.push_back(static_cast<std::uint8_t>(length >> s));
    file.insert(file.end(), body.begin(), body.end());
}
Bytes body_of(const CursorEvent& e) {
    auto b = serialize_cursor_event(e);
    return Bytes(b.begin(), b.end());
}
const Bytes kVersion1 = {0, 0, 0, 1};

std::string analysis_error(const std::filesystem::path& path) {
    auto result = analyze_cursor_recording(path);
    return result.ok() ? "ok" : result.error().chain_text();
}

TEST(CursorRecordingWriter, WritesVersionAndBigEndianRecords) {
    TempDir dir;
    auto empty = record(dir, {});
    EXPECT_EQ(read_file(empty), kVersion1);

    auto path = record(dir, {event_at(1.5, CursorEventKind::Moved)});
    Bytes expected = {0, 0, 0, 1, 0x00, 0x00, 0x00, 0x1E, 0x03, 0x41, 0x20, 0x00, 0x00, 0x41, 0xA0,
                      0x00, 0x00, 0x44, 0xF0, 0x00, 0x00, 0x44, 0x87, 0x00, 0x00,
                      // value 1,500,000,000 as i64, timescale 10^9 as u32
                      0x00, 0x00, 0x00, 0x00, 0x59, 0x68, 0x2F, 0x00, 0x3B, 0x9A, 0xCA, 0x00, 0x01};
    EXPECT_EQ(read_file(path), expected);
}

TEST(CursorRecordingWriter, RoundTripIsBitExactIncludingNegativeTimes) {
    TempDir dir;
    std::vector<CursorEvent> events = {
        event_at(0, CursorEventKind::Pressed, 0.1f, -3.75f, 18),
        event_at(-0.25, CursorEventKind::Released, std::numeric_limits<float>::denorm_min(), 1e30f,
                 0),
        event_at(7.125, CursorEventKind::Moved, -0.0f, std::numeric_limits<float>::infinity(), 4, 0,
                 33.3f),
    };
    events[2].time = {std::numeric_limits<std::int64_t>::min(), 0x7fffffff};
    auto path = record(dir, events);
    auto reader = open_cursor_recording(CursorFile(::open(path.c_str(), O_RDONLY)));
    ASSERT_TRUE(reader.ok());
    for (const auto& want : events) {
        auto got = next_cursor_event(*reader);
        ASSERT_TRUE(got.ok() && got->has_value());
        const CursorEvent& e = **got;
        EXPECT_EQ(e.time, want.time);
        for (auto [a, b] : {std::pair{e.x, want.x},
                            {e.y, want.y},
                            {e.width, want.width},
                            {e.height, want.height}}) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(b));
        }
        EXPECT_EQ(e.shape, want.shape);
        EXPECT_EQ(e.kind, want.kind);
    }
    auto end = next_cursor_event(*reader);
    ASSERT_TRUE(end.ok());
    EXPECT_FALSE(end->has_value());
}

TEST(CursorRecordingWriter, RefusesEventsNoReaderWouldAccept) {
    TempDir dir;
    auto writer = create_cursor_recording(dir.file("w.cursor"));
    ASSERT_TRUE(writer.ok());
    auto bad_shape = event_at(1, CursorEventKind::Moved, 1, 1, 19);
    EXPECT_EQ(encode_cursor_event(*writer, bad_shape).error().chain_text(),
              "Failed to serialize event: invalid cursor shape 19");
    auto bad_scale = event_at(1, CursorEventKind::Moved);
    bad_scale.time.timescale = 0;
    EXPECT_FALSE(encode_cursor_event(*writer, bad_scale).ok());
    EXPECT_EQ(read_file(dir.file("w.cursor")), kVersion1);

    EXPECT_FALSE(create_cursor_recording(dir.file("missing/x.cursor")).ok());
}

TEST(CursorRecordingReader, FailuresAndEnds) {
    TempDir dir;
    auto path = dir.file("f.cursor");
    Bytes good = body_of(event_at(1, CursorEventKind::Moved));
    auto with_byte = [&](std::size_t offset, std::uint8_t value) {
        Bytes b = good;
        b[offset] = value;
        return b;
    };
    auto with_timescale = [&](std::uint32_t ts) {
        Bytes b = good;
        for (int i = 0; i < 4; ++i) b[25 + i] = static_cast<std::uint8_t>(ts >> (24 - 8 * i));
        return b;
    };
    struct Case {
        const char* name;
        Bytes file;
        std::string error;  // "ok" for a clean analysis
        std::size_t positions = 0;
    };
    auto file_with = [&](std::vector<Bytes> bodies, std::uint32_t length = 30) {
        Bytes f = kVersion1;
        for (auto& b : bodies) append_record(f, b, length);
        return f;
    };
    Bytes cut = file_with({good, good});
    cut.resize(cut.size() - 7);
    Bytes cut_in_length = file_with({good});
    cut_in_length.insert(cut_in_length.end(), {0, 0});
    Bytes huge = file_with({good});
    append_record(huge, good, 0xFFFFFFF0u);
    append_record(huge, good, 30);  // never reached
    Bytes long_record = kVersion1;
    Bytes padded = good;
    padded.resize(40, 0xEE);
    append_record(long_record, padded, 40);
    append_record(long_record, good, 30);

    std::vector<Case> cases = {
        {"version only", kVersion1, "ok", 0},
        {"version 2", {0, 0, 0, 2}, "Unsupported version: 2"},
        {"short version", {0, 0, 1}, "Failed to read version: failed to fill whole buffer"},
        {"cut inside last record", cut, "ok", 1},
        {"cut inside a length", cut_in_length, "ok", 1},
        {"implausible length ends the events", huge, "ok", 1},
        {"longer record skips its tail", long_record, "ok", 2},
        {"kind 0", file_with({with_byte(0, 0)}), "Unknown cursor event kind"},
        {"kind 4", file_with({with_byte(0, 4)}),
         "Failed to parse serialized event: Could not match enum variant id = 4 on enum "
         "`SerializedCursorEventKind`"},
        {"cursor 20", file_with({with_byte(29, 20)}),
         "Failed to parse serialized event: Could not match enum variant id = 20 on enum "
         "`SerializedCursor`"},
        {"short body", file_with({Bytes(good.begin(), good.begin() + 12)}, 12),
         "Failed to parse serialized event: unexpected end of data: 12 of 30 bytes"},
        {"timescale 0", file_with({with_timescale(0)}),
         "Failed to parse serialized event: invalid timescale 0"},
        {"timescale above i32", file_with({with_timescale(0x80000000u)}),
         "Failed to parse serialized event: invalid timescale 2147483648"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, c.file);
        auto result = analyze_cursor_recording(path);
        EXPECT_EQ(result.ok() ? "ok" : result.error().chain_text(), c.error);
        if (result.ok()) {
            EXPECT_EQ(result->positions.size(), c.positions);
        }
    }
    EXPECT_NE(analysis_error(dir.file("absent.cursor")), "ok");
}

TEST(CursorRecordingReader, CursorIdsMapToShapes) {
    TempDir dir;
    auto path = dir.file("s.cursor");
    Bytes f = kVersion1;
    for (std::uint8_t id : {0, 1, 19}) {
        Bytes b = body_of(event_at(id, CursorEventKind::Moved));
        b[29] = id;
        append_record(f, b, 30);
    }
    write_file(path, f);
    auto analysis = analyze_cursor_recording(path);
    ASSERT_TRUE(analysis.ok());
    EXPECT_EQ(analysis->shape_at(0.5), 0);
    EXPECT_EQ(analysis->shape_at(1.5), 0);
    EXPECT_EQ(analysis->shape_at(19), 18);
}

CursorAnalysis analyze(const std::vector<CursorEvent>& events) {
    TempDir dir;
    auto analysis = analyze_cursor_recording(record(dir, events));
    EXPECT_TRUE(analysis.ok());
    return analysis.ok() ? *analysis : CursorAnalysis{};
}

TEST(CursorAnalysis, EmptyRecordingAnswersNothing) {
    auto a = analyze({});
    EXPECT_TRUE(a.dwell_points.empty() && a.positions.empty() && a.shape_changes.empty() &&
                a.press_changes.empty() && a.press_segments.empty());
    EXPECT_EQ(a.shape_at(1), kNoCursorShape);
    EXPECT_FALSE(a.position_at(1) || a.dwell_position_at(1) || a.is_pressed_at(1));
}

TEST(CursorAnalysis, PressesReleasesAndOpenPress) {
    auto a = analyze(
        {event_at(1.0, CursorEventKind::Pressed), event_at(1.2, CursorEventKind::Released)});
    ASSERT_EQ(a.press_changes.size(), 2u);
    EXPECT_TRUE(a.press_changes[0].pressed && a.press_changes[0].time == 1.0);
    EXPECT_TRUE(!a.press_changes[1].pressed && a.press_changes[1].time == 1.2);
    ASSERT_EQ(a.press_segments.size(), 1u);
    EXPECT_DOUBLE_EQ(a.press_segments[0].start, 1.0);
    EXPECT_NEAR(a.press_segments[0].duration, 0.2, 1e-12);
    EXPECT_TRUE(a.is_pressed_at(1.1));
    EXPECT_TRUE(a.is_pressed_at(1.24));
    EXPECT_FALSE(a.is_pressed_at(1.25));
    EXPECT_FALSE(a.is_pressed_at(0.99));

    // Second press moves the start; an unreleased press runs to the last event.
    auto open =
        analyze({event_at(1, CursorEventKind::Pressed), event_at(2, CursorEventKind::Pressed),
                 event_at(5, CursorEventKind::Moved)});
    EXPECT_EQ(open.press_changes.size(), 1u);
    ASSERT_EQ(open.press_segments.size(), 1u);
    EXPECT_DOUBLE_EQ(open.press_segments[0].start, 2);
    EXPECT_DOUBLE_EQ(open.press_segments[0].duration, 3);
}

TEST(CursorAnalysis, BriefShapeFlickerIsDropped) {
    auto a = analyze({event_at(0, CursorEventKind::Moved, 1, 1, 0),
                      event_at(1.0, CursorEventKind::Moved, 1, 1, 4),
                      event_at(1.2, CursorEventKind::Moved, 1, 1, 0),
                      event_at(3.0, CursorEventKind::Moved, 1, 1, 2)});
    ASSERT_EQ(a.shape_changes.size(), 3u);
    EXPECT_EQ(a.shape_changes[0].shape, 0);
    EXPECT_DOUBLE_EQ(a.shape_changes[1].time, 1.2);
    EXPECT_EQ(a.shape_changes[2].shape, 2);
    EXPECT_EQ(a.shape_at(1.1), 0);
    EXPECT_EQ(a.shape_at(3.0), 2);
}

TEST(CursorAnalysis, DwellPoints) {
    // Steady movement: dwell at the 2nd, 3rd and 4th event, merged into the 2nd's time.
    std::vector<CursorEvent> steady;
    for (int i = 0; i < 4; ++i)
        steady.push_back(event_at(0.1 * i, CursorEventKind::Moved, 960, 540));
    auto a = analyze(steady);
    ASSERT_EQ(a.dwell_points.size(), 1u);
    EXPECT_DOUBLE_EQ(a.dwell_points[0].time, 0.1);
    EXPECT_FLOAT_EQ(a.dwell_points[0].x, 0.5f);
    EXPECT_FLOAT_EQ(a.dwell_points[0].weight, 0.1f);
    EXPECT_EQ(a.dwell_position_at(0.05), std::nullopt);
    EXPECT_EQ(a.dwell_position_at(10), (std::pair{0.5f, 0.5f}));

    // Swinging across the target: once the window holds two far positions, nothing is steady
    // (a window of one entry is its own mean).
    std::vector<CursorEvent> swing;
    for (int i = 0; i < 6; ++i)
        swing.push_back(event_at(0.1 * i, CursorEventKind::Moved, i % 2 ? 1900 : 10, 540));
    auto swung = analyze(swing);
    ASSERT_EQ(swung.dwell_points.size(), 1u);
    EXPECT_DOUBLE_EQ(swung.dwell_points[0].time, 0.1);

    // A target without an area: no dwell, no position, no effect on the window; the press and
    // shape still count.
    auto zero = analyze({event_at(0, CursorEventKind::Moved, 960, 540),
                         event_at(0.1, CursorEventKind::Pressed, 5, 5, 4, 0, 1080),
                         event_at(0.2, CursorEventKind::Moved, 960, 540, 4)});
    ASSERT_EQ(zero.dwell_points.size(), 1u);
    EXPECT_DOUBLE_EQ(zero.dwell_points[0].time, 0.2);
    EXPECT_TRUE(std::isfinite(zero.dwell_points[0].x));
    EXPECT_EQ(zero.positions.size(), 2u);
    EXPECT_EQ(zero.shape_at(0.15), 4);
    EXPECT_EQ(zero.press_changes.size(), 1u);

    // Far-apart clicks stay separate points; equal times resolve to the last one.
    auto clicks = analyze({event_at(1, CursorEventKind::Pressed, 10, 10),
                           event_at(1, CursorEventKind::Released, 1900, 1000)});
    ASSERT_EQ(clicks.dwell_points.size(), 2u);
    EXPECT_FLOAT_EQ(clicks.dwell_position_at(1)->first, 1900.f / 1920.f);
}

TEST(CursorAnalysis, TheWindowHoldsOnlyTheRecentPast) {
    // A time that goes back starts the window afresh: the far positions before it are gone,
    // so the next movement finds the window steady.
    std::vector<CursorEvent> back;
    for (int i = 0; i < 3; ++i)
        back.push_back(event_at(1.0 + 0.01 * i, CursorEventKind::Moved, 10));
    back.push_back(event_at(0.5, CursorEventKind::Moved, 1900, 540));
    back.push_back(event_at(0.6, CursorEventKind::Moved, 1900, 540));
    auto went_back = analyze(back);
    ASSERT_EQ(went_back.dwell_points.size(), 2u);
    EXPECT_DOUBLE_EQ(went_back.dwell_points[1].time, 0.6);
    EXPECT_FLOAT_EQ(went_back.dwell_points[1].x, 1900.f / 1920.f);

    // Events that share one time leave only through the window's bound: after 256 more at
    // one place, the far first one no longer counts.
    std::vector<CursorEvent> same{event_at(2, CursorEventKind::Moved, 10)};
    for (int i = 0; i < 257; ++i) same.push_back(event_at(2, CursorEventKind::Moved, 1900, 540));
    auto crowded = analyze(same);
    ASSERT_FALSE(crowded.dwell_points.empty());
    EXPECT_NEAR(crowded.dwell_points.back().x, 1900.f / 1920.f, 1e-5);
    EXPECT_EQ(crowded.positions.size(), 258u);
}

TEST(CursorAnalysis, AHugeSparseFileIsAnErrorNotAnAbort) {
    TempDir dir;
    auto path = dir.file("sparse.cursor");
    write_file(path, kVersion1);
    ASSERT_EQ(::truncate(path.c_str(), 100ll << 30), 0);
    auto result = analyze_cursor_recording(path);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().chain_text().find("unexpected end of data"), std::string::npos)
        << result.error().chain_text();
}

// The steadiness rule written the plain way: a window of the last 0.4 s of positions, its mean
// summed front to back, steady when every entry is within 0.05 of it; a steady point within
// 0.05 of the last dwell point replaces its position and weight. A time that goes back empties
// the window, and it never holds more than 256 entries.
std::vector<DwellPoint> plain_dwell_points(const std::vector<CursorEvent>& events) {
    struct Entry {
        double t;
        float x, y;
    };
    std::vector<Entry> window;
    std::vector<DwellPoint> dwell;
    auto close = [](float a, float b) { return !(std::fabs(a - b) > 0.05f); };
    auto add = [&](DwellPoint p) {
        if (!dwell.empty() && close(dwell.back().x, p.x) && close(dwell.back().y, p.y)) {
            dwell.back().x = p.x;
            dwell.back().y = p.y;
            dwell.back().weight = p.weight;
        } else {
            dwell.push_back(p);
        }
    };
    for (const auto& e : events) {
        if (e.width == 0 || e.height == 0) continue;
        double t = double(e.time.value) / double(e.time.timescale);
        float px = e.x / e.width, py = e.y / e.height;
        if (!window.empty() && t < window.back().t) window.clear();
        if (e.kind != CursorEventKind::Moved) {
            add({t, px, py, 1.0f});
        } else if (!window.empty()) {
            float sx = 0, sy = 0;
            for (const auto& w : window) {
                sx += w.x;
                sy += w.y;
            }
            float mx = sx / float(window.size()), my = sy / float(window.size());
            bool steady = true;
            for (const auto& w : window) steady = steady && close(w.x, mx) && close(w.y, my);
            if (steady) add({t, mx, my, 0.1f});
        }
        window.push_back({t, px, py});
        while (!window.empty() && t - window.front().t >= 0.4) window.erase(window.begin());
        if (window.size() > 256) window.erase(window.begin());
    }
    return dwell;
}

TEST(CursorAnalysis, DwellPointsMatchThePlainRuleBitForBit) {
    // Slow drifts (steady), jumps, bursts of events at one instant, targets without an area,
    // odd values, and more records than one fill of the read buffer.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0, 1);
    std::vector<CursorEvent> events;
    std::int64_t ns = 0;
    float cx = 900, cy = 500;
    for (int i = 0; i < 6000; ++i) {
        ns += rng() % 25 == 0 ? 0 : std::int64_t(rng() % 60) * 1'000'000;
        if (rng() % 40 == 0) {
            cx = unit(rng) * 1920;
            cy = unit(rng) * 1080;
        }
        float jitter = i % 1000 < 500 ? 20 : 150;
        auto kind = rng() % 12 == 0   ? CursorEventKind::Pressed
                    : rng() % 12 == 0 ? CursorEventKind::Released
                                      : CursorEventKind::Moved;
        CursorEvent e =
            event_at(0, kind, cx + (unit(rng) - 0.5f) * jitter, cy + (unit(rng) - 0.5f) * jitter,
                     CursorShape(rng() % 3), rng() % 97 == 0 ? 0.0f : 1920.0f, 1080);
        e.time = {ns, 1'000'000'000};
        if (rng() % 401 == 0) e.x = -0.0f;
        if (rng() % 503 == 0) e.y = std::numeric_limits<float>::infinity();
        if (rng() % 601 == 0) e.x = std::numeric_limits<float>::quiet_NaN();
        events.push_back(e);
    }
    auto a = analyze(events);
    auto want = plain_dwell_points(events);
    ASSERT_EQ(a.dwell_points.size(), want.size());
    ASSERT_GT(want.size(), 100u);
    auto bits = [](auto v) {
        return std::bit_cast<std::conditional_t<sizeof v == 8, std::uint64_t, std::uint32_t>>(v);
    };
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bits(a.dwell_points[i].time), bits(want[i].time));
        EXPECT_EQ(bits(a.dwell_points[i].x), bits(want[i].x));
        EXPECT_EQ(bits(a.dwell_points[i].y), bits(want[i].y));
        EXPECT_EQ(bits(a.dwell_points[i].weight), bits(want[i].weight));
    }
}

}  // namespace
}  // namespace velmora::capture

namespace velmora::capture {
namespace {

// The shape id: a whole byte at the write position when nothing is pending (overwriting a byte
// inside the buffer, appending at its end), eight more bits after pending ones.
TEST(SerializedCursorIdTest, WritesWholeBytesAndAfterPendingBits) {
    struct Case {
        std::uint8_t id;
        std::uint8_t expected;
    };
    for (Case c : {Case{1, 0x01}, Case{19, 0x13}}) {
        BitWriter w;
        write_serialized_cursor_id(c.id, w);
        ASSERT_EQ(w.bytes().size(), 1u);
        EXPECT_EQ(w.bytes()[0], c.expected);
        EXPECT_EQ(w.bits_written(), 8u);
    }

    BitWriter inside;
    for (std::uint8_t b : {0xAA, 0xBB, 0xCC}) inside.write_byte(b);
    inside.seek(1);
    write_serialized_cursor_id(5, inside);
    EXPECT_EQ(inside.bytes(), (std::vector<std::uint8_t>{0xAA, 0x05, 0xCC}));
    EXPECT_EQ(inside.position(), 2u);

    BitWriter past;
    past.seek(2);
    write_serialized_cursor_id(7, past);
    EXPECT_EQ(past.bytes(), (std::vector<std::uint8_t>{0x00, 0x00, 0x07}));

    BitWriter pending;
    pending.write_bits(0b101, 3);
    write_serialized_cursor_id(5, pending);
    EXPECT_EQ(pending.bytes(), (std::vector<std::uint8_t>{0b10100000}));
    EXPECT_EQ(pending.pending_bit_count(), 3u);
    EXPECT_EQ(pending.pending_bits(), 0b101);
    pending.pad_to_byte();
    EXPECT_EQ(pending.bytes(), (std::vector<std::uint8_t>{0b10100000, 0b10100000}));
}

}  // namespace
}  // namespace velmora::capture
