// Any bytes in a `.cursor` file (a recording cut short, damaged on disk, or made by hand) read
// as events and an analysis, or as an error: never a crash, a hang or an allocation out of
// proportion to the file. The reader and the analysis agree on where the events end; every
// event read is written again to the same body; the analysis answers any time asked of it.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "velmora/capture/cursor_recording.hpp"

using namespace velmora::capture;

namespace {

// The input as a file: an anonymous memory file reached through its /proc path, so the
// analysis opens it by name as it opens a recording.
int file_of(const std::uint8_t* data, std::size_t size) {
    int fd = ::memfd_create("cursor-fuzz", MFD_CLOEXEC);
    if (fd < 0) __builtin_trap();
    std::size_t done = 0;
    while (done < size) {
        auto n = ::write(fd, data + done, size - done);
        if (n <= 0) __builtin_trap();
        done += static_cast<std::size_t>(n);
    }
    return fd;
}

bool same_bits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = file_of(data, size);
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    // Event by event, as rendering reads a recording.
    std::size_t events = 0;
    bool read_failed = false;
    int again = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (again < 0) __builtin_trap();
    CursorAnalyzer analyzer;
    if (auto reader = open_cursor_recording(CursorFile(again)); reader.ok()) {
        for (;;) {
            auto next = reader->next();
            if (!next.ok()) {
                read_failed = true;
                break;
            }
            if (!*next) break;
            const CursorEvent& event = **next;
            ++events;
            analyzer.add(event);
            // What reads is what the writer would have written.
            auto body = serialize_cursor_event(event);
            auto back = parse_cursor_event(body.data(), body.size());
            if (!back.ok() || back->time.value != event.time.value ||
                back->time.timescale != event.time.timescale || back->kind != event.kind ||
                back->shape != event.shape || !same_bits(back->x, event.x) ||
                !same_bits(back->y, event.y) || !same_bits(back->width, event.width) ||
                !same_bits(back->height, event.height)) {
                __builtin_trap();
            }
        }
    } else {
        read_failed = true;
    }

    // The whole file at once, as screen zoom reads it.
    auto analysis = analyze_cursor_recording(path);
    if (analysis.ok() == read_failed) __builtin_trap();
    auto by_events = std::move(analyzer).finish();
    if (analysis.ok()) {
        if (analysis->positions.size() != by_events.positions.size() ||
            analysis->dwell_points.size() != by_events.dwell_points.size() ||
            analysis->press_segments.size() != by_events.press_segments.size()) {
            __builtin_trap();
        }
        if (events == 0 && !analysis->positions.empty()) __builtin_trap();
        constexpr double kInf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (double t : {-kInf, -1.0, 0.0, 0.5, 1.0, 1e9, kInf, nan}) {
            (void)analysis->dwell_position_at(t);
            (void)analysis->position_at(t);
            (void)analysis->shape_at(t);
            (void)analysis->is_pressed_at(t);
        }
        for (const auto& p : analysis->positions) (void)analysis->position_at(p.time);
    }
    ::close(fd);
    return 0;
}
