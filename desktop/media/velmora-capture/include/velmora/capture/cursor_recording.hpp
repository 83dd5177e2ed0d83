#pragma once

// Cursor recordings: the `.cursor` file written beside a screen recording and read back by
// rendering and screen zoom. The file is a big-endian version (1) followed by records, each a
// four-byte length and a 30-byte body: kind id, x, y, width, height (f32), time value (i64),
// timescale (u32), cursor id. One codec serves the writer and the reader.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/time/time.hpp"

namespace velmora::capture {

enum class CursorEventKind : std::uint8_t { Pressed = 0, Released = 1, Moved = 2 };

// 0 to 18; the analysis uses 19 for "no shape".
using CursorShape = std::uint8_t;
inline constexpr CursorShape kNoCursorShape = 19;

// One cursor event without its source, the form a recording stores.
struct CursorEvent {
    time::Time time;
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    CursorShape shape = 0;
    CursorEventKind kind = CursorEventKind::Moved;
};

inline constexpr std::uint32_t kCursorRecordingVersion = 1;
inline constexpr std::size_t kSerializedCursorEventSize = 30;
// A longer record is taken for damage: the reader stops there as at a cut file.
inline constexpr std::uint32_t kMaxCursorRecordLength = 4096;

// Owns an open file descriptor.
class CursorFile {
public:
    CursorFile() = default;
    explicit CursorFile(int fd) : fd_(fd) {}
    CursorFile(CursorFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    CursorFile& operator=(CursorFile&& other) noexcept;
    CursorFile(const CursorFile&) = delete;
    CursorFile& operator=(const CursorFile&) = delete;
    ~CursorFile();

    int fd() const noexcept { return fd_; }
    bool is_open() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A cursor recording open for appending records.
class CursorRecordingWriter {
public:
    explicit CursorRecordingWriter(CursorFile file) : file_(std::move(file)) {}
    CursorRecordingWriter(CursorRecordingWriter&&) noexcept = default;
    CursorRecordingWriter& operator=(CursorRecordingWriter&&) noexcept = default;

    const CursorFile& file() const noexcept { return file_; }

private:
    friend Status encode_cursor_event(CursorRecordingWriter& writer, const CursorEvent& event);
    CursorFile file_;
    // After a failed write a length may stand without its body; nothing more may follow it.
    bool broken_ = false;
};

// Creates (or truncates) the file and writes the version.
Result<CursorRecordingWriter> create_cursor_recording(const std::filesystem::path& path);

// A bit-level writer over a growing byte buffer: values go in most significant bit first; bits
// that do not yet make a whole byte wait as pending bits. A whole byte written while nothing is
// pending goes straight to the write position (overwriting a byte there, appending at the end).
class BitWriter {
public:
    // The low `count` bits of `value` (count ≤ 32), most significant first.
    void write_bits(std::uint32_t value, unsigned count);
    void write_byte(std::uint8_t byte);
    // Pads the pending bits with zeros to a whole byte.
    void pad_to_byte();
    // Moves the write position (the buffer is filled with zeros up to it when written).
    void seek(std::size_t position) { position_ = position; }

    const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }
    std::size_t position() const noexcept { return position_; }
    unsigned pending_bit_count() const noexcept { return pending_count_; }
    std::uint8_t pending_bits() const noexcept { return pending_; }
    std::uint64_t bits_written() const noexcept { return bits_written_; }

private:
    void put_byte(std::uint8_t byte);
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
    std::uint8_t pending_ = 0;  // the pending bits, right-aligned
    unsigned pending_count_ = 0;
    std::uint64_t bits_written_ = 0;
};

// The cursor shape as the file stores it: one byte, the shape value plus 1 (1 to 19).
inline constexpr std::uint8_t kSerializedCursorCount = 19;
// Writes the id of a `SerializedCursor` (1 to 19) as the next byte, or as eight bits after
// pending ones.
void write_serialized_cursor_id(std::uint8_t id, BitWriter& writer);

// The 30-byte body of one event.
std::array<std::uint8_t, kSerializedCursorEventSize> serialize_cursor_event(
    const CursorEvent& event);

// Appends one record with two unbuffered writes (length, then body).
Status encode_cursor_event(CursorRecordingWriter& writer, const CursorEvent& event);

// Decodes a body (at least 30 bytes; later bytes are ignored).
Result<CursorEvent> parse_cursor_event(const std::uint8_t* body, std::size_t size);

struct CursorAnalysis;

class CursorRecordingReader {
public:
    explicit CursorRecordingReader(CursorFile file);
    CursorRecordingReader(CursorRecordingReader&&) noexcept = default;
    CursorRecordingReader& operator=(CursorRecordingReader&&) noexcept = default;

    // The next event, none at the end of the events, or an error.
    Result<std::optional<CursorEvent>> next();

private:
    friend Result<CursorRecordingReader> open_cursor_recording(CursorFile file);
    friend Result<CursorAnalysis> analyze_cursor_recording(const std::filesystem::path& path);
    // Reads exactly n bytes into out; false at the end of the file, an error on a read failure.
    Result<bool> read_exact(std::uint8_t* out, std::size_t n);
    // The next record's body (valid until the next read) and its length; null at the end of
    // the events.
    Result<const std::uint8_t*> next_body(std::size_t& length);

    CursorFile file_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    std::vector<std::uint8_t> record_;
};

// Reads and checks the version; the file is closed on failure.
Result<CursorRecordingReader> open_cursor_recording(CursorFile file);
Result<std::optional<CursorEvent>> next_cursor_event(CursorRecordingReader& reader);
inline Result<std::optional<CursorEvent>> read_cursor_event(CursorRecordingReader& reader) {
    return next_cursor_event(reader);
}

struct DwellPoint {
    double time = 0;
    float x = 0;
    float y = 0;
    float weight = 0;
};
struct TimedPosition {
    double time = 0;
    float x = 0;
    float y = 0;
};
struct ShapeChange {
    double time = 0;
    CursorShape shape = 0;
};
struct PressChange {
    double time = 0;
    bool pressed = false;
};
struct PressSegment {
    double start = 0;
    double duration = 0;
};

struct CursorAnalysis {
    std::vector<DwellPoint> dwell_points;
    std::vector<TimedPosition> positions;
    std::vector<ShapeChange> shape_changes;
    std::vector<PressChange> press_changes;
    std::vector<PressSegment> press_segments;

    std::optional<std::pair<float, float>> dwell_position_at(double t) const;
    std::optional<std::pair<float, float>> position_at(double t) const;
    CursorShape shape_at(double t) const;
    bool is_pressed_at(double t) const;
};

// Builds the analysis from events in file order (the analysis of a file without the file).
class CursorAnalyzer {
public:
    // Room for this many events' positions (a hint; from the file size).
    void reserve(std::size_t events);
    void add(const CursorEvent& event);
    CursorAnalysis finish() &&;

private:
    // add() on what the analysis takes from an event: its time in seconds, its position as
    // fractions of the target, whether the target has an area, and the kind.
    void add_point(double t, float px, float py, bool has_area, bool button, bool pressed,
                   CursorShape shape);
    void add_dwell_point(const DwellPoint& point);

    CursorAnalysis analysis_;
    // The steadiness window, first-in first-out from window_begin_, as parallel arrays: each
    // entry's time and fractions, and the sums of the fractions from that entry to the newest
    // one, added in that order. The window's sum is then its first entry's, and each event
    // adds its fractions to every entry's sum side by side instead of one long chain of
    // additions.
    std::vector<double> window_time_;
    std::vector<float> window_x_;
    std::vector<float> window_y_;
    std::vector<float> window_sum_x_;
    std::vector<float> window_sum_y_;
    std::size_t window_begin_ = 0;
    CursorShape last_shape_ = kNoCursorShape;
    std::optional<bool> last_pressed_;
    std::optional<double> last_event_time_;
    std::optional<double> press_start_;
};

Result<CursorAnalysis> analyze_cursor_recording(const std::filesystem::path& path);

}  // namespace velmora::capture
