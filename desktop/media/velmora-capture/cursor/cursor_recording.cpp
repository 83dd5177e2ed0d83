#include "velmora/capture/cursor_recording.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "velmora/log/log.hpp"

namespace velmora::capture {
namespace {

constexpr const char* kLogTarget = "velmora_capture::cursor";
// Large enough that the kernel copy, not the number of reads, sets the pace of a long file.
constexpr std::size_t kReadBufferSize = 64 * 1024;
constexpr std::uint8_t kMaxKindId = 3;
constexpr std::uint8_t kMaxCursorId = 19;
constexpr double kSteadyWindowSeconds = 0.4;
// Recorded movements are at least 30 ms apart, so a real window holds a dozen or so entries;
// events that all share one time would otherwise all stay in it and make the analysis quadratic.
constexpr std::size_t kMaxWindowEntries = 256;
// The most positions room is made for before reading: the file size is only a hint (a sparse
// or damaged file can claim any number of events).
constexpr std::size_t kMaxReservedEvents = std::size_t{1} << 20;
constexpr float kSteadyDistance = 0.05f;
constexpr float kMoveDwellWeight = 0.1f;
constexpr float kButtonDwellWeight = 1.0f;
constexpr double kFlickerSeconds = 0.3;
constexpr double kReleaseGraceSeconds = 0.05;

Error os_error(int errnum) {
    return Error::from_errno("", errnum).root_cause();
}

void put_u32(std::uint8_t* out, std::uint32_t v) {
    out[0] = static_cast<std::uint8_t>(v >> 24);
    out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8);
    out[3] = static_cast<std::uint8_t>(v);
}
std::uint32_t get_u32(const std::uint8_t* in) {
    return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) |
           (std::uint32_t{in[2]} << 8) | std::uint32_t{in[3]};
}
std::uint64_t get_u64(const std::uint8_t* in) {
    return (std::uint64_t{get_u32(in)} << 32) | get_u32(in + 4);
}

// Writes all of data, repeating on interruption and short writes; 0 or an errno.
int write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

std::uint8_t kind_id(CursorEventKind kind) {
    switch (kind) {
        case CursorEventKind::Pressed:
            return 1;
        case CursorEventKind::Released:
            return 2;
        default:
            return 3;
    }
}

bool close_to(float a, float b) {
    // A NaN difference counts as close.
    return !(std::fabs(a - b) > kSteadyDistance);
}

// Index of the last item whose time is at most t (the last among equal times), or none.
template <typename Item, typename TimeOf>
const Item* last_at_or_before(const std::vector<Item>& items, double t, TimeOf time_of) {
    auto it = std::upper_bound(items.begin(), items.end(), t, [&](double value, const Item& item) {
        return value < time_of(item);
    });
    if (it == items.begin()) return nullptr;
    return &*(it - 1);
}

}  // namespace

CursorFile& CursorFile::operator=(CursorFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

CursorFile::~CursorFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<CursorRecordingWriter> create_cursor_recording(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Err(os_error(errno));
    CursorFile file(fd);
    std::uint8_t version[4];
    put_u32(version, kCursorRecordingVersion);
    if (int err = write_all(fd, version, sizeof version); err != 0) {
        return Err(os_error(err).context("Failed to write version"));
    }
    return CursorRecordingWriter(std::move(file));
}

void BitWriter::put_byte(std::uint8_t byte) {
    if (position_ >= bytes_.size()) bytes_.resize(position_ + 1, 0);
    bytes_[position_++] = byte;
}

void BitWriter::write_byte(std::uint8_t byte) {
    if (pending_count_ == 0) {
        put_byte(byte);
        bits_written_ += 8;
        return;
    }
    write_bits(byte, 8);
}

void BitWriter::write_bits(std::uint32_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
        pending_ = static_cast<std::uint8_t>((pending_ << 1) | ((value >> i) & 1u));
        ++bits_written_;
        if (++pending_count_ == 8) {
            put_byte(pending_);
            pending_ = 0;
            pending_count_ = 0;
        }
    }
}

void BitWriter::pad_to_byte() {
    if (pending_count_ == 0) return;
    unsigned missing = 8 - pending_count_;
    write_bits(0, missing);
}

void write_serialized_cursor_id(std::uint8_t id, BitWriter& writer) {
    writer.write_byte(id);
}

std::array<std::uint8_t, kSerializedCursorEventSize> serialize_cursor_event(
    const CursorEvent& event) {
    BitWriter w;
    w.write_byte(kind_id(event.kind));
    w.write_bits(std::bit_cast<std::uint32_t>(event.x), 32);
    w.write_bits(std::bit_cast<std::uint32_t>(event.y), 32);
    w.write_bits(std::bit_cast<std::uint32_t>(event.width), 32);
    w.write_bits(std::bit_cast<std::uint32_t>(event.height), 32);
    const auto value = static_cast<std::uint64_t>(event.time.value);
    w.write_bits(static_cast<std::uint32_t>(value >> 32), 32);
    w.write_bits(static_cast<std::uint32_t>(value), 32);
    w.write_bits(static_cast<std::uint32_t>(event.time.timescale), 32);
    // The shape wraps in eight bits like the id it becomes.
    write_serialized_cursor_id(static_cast<std::uint8_t>(event.shape + 1), w);
    w.pad_to_byte();
    std::array<std::uint8_t, kSerializedCursorEventSize> body{};
    std::copy_n(w.bytes().begin(), body.size(), body.begin());
    return body;
}

Status encode_cursor_event(CursorRecordingWriter& writer, const CursorEvent& event) {
    if (writer.broken_) {
        return Err(Error("Cursor recording is unusable after a failed write"));
    }
    // Refuse what no reader would accept rather than leave an unreadable record behind.
    if (event.time.timescale <= 0) {
        return Err(Error("invalid timescale " + std::to_string(event.time.timescale))
                       .context("Failed to serialize event"));
    }
    if (event.shape >= kNoCursorShape) {
        return Err(Error("invalid cursor shape " + std::to_string(event.shape))
                       .context("Failed to serialize event"));
    }
    auto body = serialize_cursor_event(event);
    std::uint8_t length[4];
    put_u32(length, static_cast<std::uint32_t>(body.size()));
    int fd = writer.file_.fd();
    if (int err = write_all(fd, length, sizeof length); err != 0) {
        writer.broken_ = true;
        return Err(os_error(err).context("Failed to write serialized count"));
    }
    if (int err = write_all(fd, body.data(), body.size()); err != 0) {
        writer.broken_ = true;
        return Err(os_error(err).context("Failed to write serialized bytes"));
    }
    return ok();
}

namespace {

// Decodes a body into `out`; false for any body parse_cursor_event refuses (which says why).
bool decode_cursor_event(const std::uint8_t* body, std::size_t size, CursorEvent& out) {
    if (size < kSerializedCursorEventSize) return false;
    std::uint8_t kind = body[0];
    std::uint8_t cursor = body[29];
    std::uint32_t timescale = get_u32(&body[25]);
    if (kind == 0 || kind > kMaxKindId || cursor > kMaxCursorId || timescale == 0 ||
        timescale > 0x7fffffffu) {
        return false;
    }
    out.kind = kind == 1   ? CursorEventKind::Pressed
               : kind == 2 ? CursorEventKind::Released
                           : CursorEventKind::Moved;
    out.x = std::bit_cast<float>(get_u32(&body[1]));
    out.y = std::bit_cast<float>(get_u32(&body[5]));
    out.width = std::bit_cast<float>(get_u32(&body[9]));
    out.height = std::bit_cast<float>(get_u32(&body[13]));
    out.time.value = static_cast<std::int64_t>(get_u64(&body[17]));
    out.time.timescale = static_cast<std::int32_t>(timescale);
    out.shape = static_cast<CursorShape>(cursor == 0 ? 0 : cursor - 1);
    return true;
}

}  // namespace

Result<CursorEvent> parse_cursor_event(const std::uint8_t* body, std::size_t size) {
    CursorEvent event;
    if (decode_cursor_event(body, size, event)) return event;
    // Refused: the first reason in this order.
    auto fail = [](std::string text) {
        return Err(Error(std::move(text)).context("Failed to parse serialized event"));
    };
    if (size < kSerializedCursorEventSize) {
        return fail("unexpected end of data: " + std::to_string(size) + " of " +
                    std::to_string(kSerializedCursorEventSize) + " bytes");
    }
    std::uint8_t kind = body[0];
    if (kind > kMaxKindId) {
        return fail("Could not match enum variant id = " + std::to_string(kind) +
                    " on enum `SerializedCursorEventKind`");
    }
    std::uint8_t cursor = body[29];
    if (cursor > kMaxCursorId) {
        return fail("Could not match enum variant id = " + std::to_string(cursor) +
                    " on enum `SerializedCursor`");
    }
    std::uint32_t timescale = get_u32(&body[25]);
    // A zero timescale divides by zero and one above the signed range turns negative.
    if (timescale == 0 || timescale > 0x7fffffffu) {
        return fail("invalid timescale " + std::to_string(timescale));
    }
    // What is left is kind 0.
    return Err(Error("Unknown cursor event kind"));
}

CursorRecordingReader::CursorRecordingReader(CursorFile file)
    : file_(std::move(file)), buffer_(kReadBufferSize) {}

Result<bool> CursorRecordingReader::read_exact(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
        if (begin_ == end_) {
            if (eof_) return false;
            ssize_t got = ::read(file_.fd(), buffer_.data(), buffer_.size());
            if (got < 0) {
                if (errno == EINTR) continue;
                return Err(os_error(errno));
            }
            begin_ = 0;
            end_ = static_cast<std::size_t>(got);
            if (got == 0) {
                eof_ = true;
                return false;
            }
        }
        std::size_t take = std::min(n, end_ - begin_);
        std::memcpy(out, buffer_.data() + begin_, take);
        begin_ += take;
        out += take;
        n -= take;
    }
    return true;
}

Result<const std::uint8_t*> CursorRecordingReader::next_body(std::size_t& length) {
    const std::uint8_t* end_of_events = nullptr;
    // Nearly every record lies whole inside the read buffer: it is used where it is. The rest
    // (a record across the buffer's end, an implausible length) takes the general path.
    if (end_ - begin_ >= 4) {
        const std::uint8_t* at = buffer_.data() + begin_;
        std::uint32_t size = get_u32(at);
        if (size <= kMaxCursorRecordLength && end_ - begin_ - 4 >= size) {
            begin_ += 4 + size;
            length = size;
            return at + 4;
        }
    }
    std::uint8_t length_bytes[4];
    auto got_length = read_exact(length_bytes, 4);
    if (!got_length.ok()) {
        return Err(std::move(got_length).error().context("Failed to read serialized count"));
    }
    if (!*got_length) return end_of_events;
    std::uint32_t size = get_u32(length_bytes);
    if (size > kMaxCursorRecordLength) {
        log::warn(kLogTarget, "Cursor recording record length {} is implausible, stopping", size);
        eof_ = true;
        begin_ = end_ = 0;
        return end_of_events;
    }
    if (record_.size() < size) record_.resize(size);
    auto got_body = read_exact(record_.data(), size);
    if (!got_body.ok()) {
        return Err(std::move(got_body).error().context("Failed to read from reader"));
    }
    if (!*got_body) return end_of_events;
    length = size;
    return record_.data();
}

Result<std::optional<CursorEvent>> CursorRecordingReader::next() {
    std::size_t length = 0;
    const std::uint8_t* body = VELMORA_TRY(next_body(length));
    if (!body) return std::optional<CursorEvent>();
    auto event = parse_cursor_event(body, length);
    if (!event.ok()) return Err(std::move(event).error());
    return std::optional<CursorEvent>(*event);
}

Result<CursorRecordingReader> open_cursor_recording(CursorFile file) {
    CursorRecordingReader reader(std::move(file));
    std::uint8_t version_bytes[4];
    auto got = reader.read_exact(version_bytes, 4);
    if (!got.ok()) return Err(std::move(got).error().context("Failed to read version"));
    if (!*got) return Err(Error("failed to fill whole buffer").context("Failed to read version"));
    std::uint32_t version = get_u32(version_bytes);
    if (version != kCursorRecordingVersion) {
        return Err(Error("Unsupported version: " + std::to_string(version)));
    }
    return reader;
}

Result<std::optional<CursorEvent>> next_cursor_event(CursorRecordingReader& reader) {
    return reader.next();
}

// The merge of dwell points depends only on the last kept point, so it runs as points arrive:
// a slow movement would otherwise keep one point per event until the end.
void CursorAnalyzer::add_dwell_point(const DwellPoint& point) {
    auto& dwell = analysis_.dwell_points;
    if (!dwell.empty() && close_to(dwell.back().x, point.x) && close_to(dwell.back().y, point.y)) {
        dwell.back().x = point.x;
        dwell.back().y = point.y;
        dwell.back().weight = point.weight;
    } else {
        dwell.push_back(point);
    }
}

void CursorAnalyzer::reserve(std::size_t events) {
    analysis_.positions.reserve(std::min(events, kMaxReservedEvents));
}

void CursorAnalyzer::add(const CursorEvent& event) {
    double t = static_cast<double>(event.time.value) / static_cast<double>(event.time.timescale);
    float px = event.x / event.width;
    float py = event.y / event.height;
    // A target without an area gives no finite fractions: such an event stays out of the dwell
    // points and the steadiness window (a NaN would make every later mean "steady").
    bool has_area = event.width != 0 && event.height != 0;
    bool button = event.kind != CursorEventKind::Moved;
    add_point(t, px, py, has_area, button, event.kind == CursorEventKind::Pressed, event.shape);
}

void CursorAnalyzer::add_point(double t, float px, float py, bool has_area, bool button,
                               bool pressed, CursorShape shape) {
    if (has_area) {
        // A time that goes back starts the window afresh: the window is the last 0.4 s only
        // while times advance, and otherwise nothing would ever leave it.
        if (window_begin_ < window_time_.size() && t < window_time_.back()) {
            window_begin_ = window_time_.size();
        }
        if (button) {
            add_dwell_point({t, px, py, kButtonDwellWeight});
        } else if (window_begin_ < window_x_.size()) {
            const std::size_t end = window_x_.size();
            const float* xs = window_x_.data();
            const float* ys = window_y_.data();
            auto count = static_cast<float>(end - window_begin_);
            float mx = window_sum_x_[window_begin_] / count;
            float my = window_sum_y_[window_begin_] / count;
            // No early exit: the check needs no branch per entry.
            unsigned far = 0;
            for (std::size_t i = window_begin_; i < end; ++i) {
                far |= unsigned(!close_to(xs[i], mx)) | unsigned(!close_to(ys[i], my));
            }
            if (far == 0) add_dwell_point({t, mx, my, kMoveDwellWeight});
        }
        float* sums_x = window_sum_x_.data();
        float* sums_y = window_sum_y_.data();
        for (std::size_t i = window_begin_, end = window_x_.size(); i < end; ++i) {
            sums_x[i] += px;
            sums_y[i] += py;
        }
        window_time_.push_back(t);
        window_x_.push_back(px);
        window_y_.push_back(py);
        // A sum starts from zero (which turns -0 into +0, as a running total does).
        window_sum_x_.push_back(0.0f + px);
        window_sum_y_.push_back(0.0f + py);
        while (window_begin_ < window_time_.size() &&
               t - window_time_[window_begin_] >= kSteadyWindowSeconds) {
            ++window_begin_;
        }
        if (window_time_.size() - window_begin_ > kMaxWindowEntries) {
            window_begin_ = window_time_.size() - kMaxWindowEntries;
        }
        // Keep the storage bounded by the window, not by the file.
        if (window_begin_ > 1024 && window_begin_ * 2 > window_time_.size()) {
            auto drop = [this](auto& entries) {
                entries.erase(entries.begin(),
                              entries.begin() + static_cast<std::ptrdiff_t>(window_begin_));
            };
            drop(window_time_);
            drop(window_x_);
            drop(window_y_);
            drop(window_sum_x_);
            drop(window_sum_y_);
            window_begin_ = 0;
        }
        analysis_.positions.push_back({t, px, py});
    }

    if (shape != last_shape_) {
        analysis_.shape_changes.push_back({t, shape});
        last_shape_ = shape;
    }

    if (!button) {
        last_event_time_ = t;
        return;
    }
    if (!last_pressed_ || *last_pressed_ != pressed) {
        analysis_.press_changes.push_back({t, pressed});
        last_pressed_ = pressed;
    }
    last_event_time_ = t;
    if (pressed) {
        press_start_ = t;
    } else if (press_start_) {
        analysis_.press_segments.push_back({*press_start_, t - *press_start_});
        press_start_.reset();
    }
}

CursorAnalysis CursorAnalyzer::finish() && {
    // Dwell points were merged as they came (see add_dwell_point).

    auto& shapes = analysis_.shape_changes;
    if (shapes.size() > 2) {
        std::vector<ShapeChange> filtered;
        filtered.reserve(shapes.size());
        filtered.push_back(shapes.front());
        for (std::size_t i = 1; i + 1 < shapes.size(); ++i) {
            bool flicker = shapes[i + 1].time - shapes[i].time < kFlickerSeconds &&
                           shapes[i - 1].shape == shapes[i + 1].shape;
            if (!flicker) filtered.push_back(shapes[i]);
        }
        filtered.push_back(shapes.back());
        shapes = std::move(filtered);
    }

    if (press_start_ && last_event_time_) {
        analysis_.press_segments.push_back({*press_start_, *last_event_time_ - *press_start_});
    }
    return std::move(analysis_);
}

Result<CursorAnalysis> analyze_cursor_recording(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err(os_error(errno));
    struct stat info {};
    std::size_t expected_events = 0;
    if (::fstat(fd, &info) == 0 && info.st_size > 4) {
        expected_events =
            static_cast<std::size_t>(info.st_size - 4) / (4 + kSerializedCursorEventSize);
    }
    auto reader = VELMORA_TRY(open_cursor_recording(CursorFile(fd)));
    CursorAnalyzer analyzer;
    analyzer.reserve(expected_events);
    for (;;) {
        std::size_t length = 0;
        const std::uint8_t* body = VELMORA_TRY(reader.next_body(length));
        if (!body) break;
        // Decoded and added in place: the event never makes a round trip through memory.
        CursorEvent event;
        if (!decode_cursor_event(body, length, event)) {
            return Err(parse_cursor_event(body, length).error());
        }
        analyzer.add(event);
    }
    return std::move(analyzer).finish();
}

std::optional<std::pair<float, float>> CursorAnalysis::dwell_position_at(double t) const {
    auto* p = last_at_or_before(dwell_points, t, [](const DwellPoint& d) { return d.time; });
    if (!p) return std::nullopt;
    return std::pair{p->x, p->y};
}

std::optional<std::pair<float, float>> CursorAnalysis::position_at(double t) const {
    auto* p = last_at_or_before(positions, t, [](const TimedPosition& d) { return d.time; });
    if (!p) return std::nullopt;
    return std::pair{p->x, p->y};
}

CursorShape CursorAnalysis::shape_at(double t) const {
    auto* p = last_at_or_before(shape_changes, t, [](const ShapeChange& d) { return d.time; });
    return p ? p->shape : kNoCursorShape;
}

bool CursorAnalysis::is_pressed_at(double t) const {
    auto* p = last_at_or_before(press_changes, t, [](const PressChange& d) { return d.time; });
    if (!p) return false;
    return p->pressed || t - p->time < kReleaseGraceSeconds;
}

}  // namespace velmora::capture
