// A render timeline is read from JSON that the inspection tool and other processes hand over:
// any text reads as a timeline or is refused, never a crash. What reads is written as the
// export writes it (or refused for a path that is not UTF-8), and that text reads again and
// writes to the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/json/reader.hpp"
#include "velmora/render/timeline.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    render::RenderTimeline timeline;
    json::Error error;
    if (!json::read_text(text, timeline, error)) return 0;
    std::string written;
    if (!render::write_render_timeline_json(timeline, written).ok()) return 0;
    render::RenderTimeline again;
    if (!json::read_text(written, again, error)) __builtin_trap();
    std::string rewritten;
    if (!render::write_render_timeline_json(again, rewritten).ok() || rewritten != written)
        __builtin_trap();
    (void)render::clone_render_timeline(again);
    return 0;
}
