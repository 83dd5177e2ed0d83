// `velmora-dev capture cursor FILE [T...]`: the analysis of a cursor recording as one JSON
// object, then the four lookups at each time T (seconds).
// `velmora-dev capture sources`: one line per capture source of this machine.
// `velmora-dev capture screenshot` and `capture capture`: see capture_sessions.cpp.

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "stderr_sink.hpp"
#include "subcommand.hpp"
#include "velmora/capture/cursor_recording.hpp"
#include "velmora/capture/source_manager.hpp"

namespace velmora::dev {
// capture_sessions.cpp
int run_capture_screenshot(const std::vector<std::string>& args);
int run_capture_record(const std::vector<std::string>& args);
}  // namespace velmora::dev

namespace {

using namespace velmora::capture;

std::string number(double v) {
    return std::isfinite(v) ? fmt::format("{}", v) : "null";
}
std::string number(float v) {
    return std::isfinite(v) ? fmt::format("{}", v) : "null";
}

template <typename Item, typename Fields>
std::string series(const std::vector<Item>& items, Fields fields) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ",";
        out += "{" + fields(items[i]) + "}";
    }
    return out + "]";
}

std::string analysis_json(const CursorAnalysis& a) {
    std::string out = "{\"dwell_points\":";
    out += series(a.dwell_points, [](const DwellPoint& d) {
        return "\"time\":" + number(d.time) + ",\"x\":" + number(d.x) + ",\"y\":" + number(d.y) +
               ",\"weight\":" + number(d.weight);
    });
    out += ",\"positions\":";
    out += series(a.positions, [](const TimedPosition& p) {
        return "\"time\":" + number(p.time) + ",\"x\":" + number(p.x) + ",\"y\":" + number(p.y);
    });
    out += ",\"shape_changes\":";
    out += series(a.shape_changes, [](const ShapeChange& s) {
        return "\"time\":" + number(s.time) + ",\"shape\":" + std::to_string(s.shape);
    });
    out += ",\"press_changes\":";
    out += series(a.press_changes, [](const PressChange& p) {
        return "\"time\":" + number(p.time) + ",\"pressed\":" + (p.pressed ? "true" : "false");
    });
    out += ",\"press_segments\":";
    out += series(a.press_segments, [](const PressSegment& s) {
        return "\"start\":" + number(s.start) + ",\"duration\":" + number(s.duration);
    });
    return out + "}";
}

std::string point(const std::optional<std::pair<float, float>>& p) {
    return p ? number(p->first) + "," + number(p->second) : "none";
}

int run_cursor(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        std::cerr << "usage: velmora-dev capture cursor FILE [T...]\n";
        return 1;
    }
    std::vector<double> times;
    for (std::size_t i = 2; i < args.size(); ++i) {
        char* end = nullptr;
        double t = std::strtod(args[i].c_str(), &end);
        if (args[i].empty() || *end != '\0') {
            std::cerr << "error: not a time in seconds: " << args[i] << "\n";
            return 1;
        }
        times.push_back(t);
    }
    auto analysis = analyze_cursor_recording(args[1]);
    if (!analysis.ok()) {
        std::cerr << "error: " << analysis.error().chain_text() << "\n";
        return 1;
    }
    std::cout << analysis_json(*analysis) << "\n";
    for (std::size_t i = 0; i < times.size(); ++i) {
        double t = times[i];
        std::cout << args[i + 2] << " dwell=" << point(analysis->dwell_position_at(t))
                  << " position=" << point(analysis->position_at(t))
                  << " shape=" << static_cast<int>(analysis->shape_at(t))
                  << " pressed=" << (analysis->is_pressed_at(t) ? "true" : "false") << "\n";
    }
    return 0;
}

const char* kind_text(SourceKind kind) {
    switch (kind) {
        case SourceKind::Display:
            return "display";
        case SourceKind::Window:
            return "window";
        case SourceKind::Camera:
            return "camera";
        case SourceKind::Microphone:
            break;
    }
    return "microphone";
}

// One refresh of an empty list: every source, in enumeration order. A kind that cannot be
// listed is logged on stderr and left out.
int run_sources() {
    (void)velmora::log::install_sink(std::make_unique<velmora::dev::StderrSink>());
    velmora::log::set_max_level(velmora::log::LevelFilter::Warn);
    CaptureSourceList list;
    (void)update_sources(list, system_source_enumerations());
    for (const auto& entry : list) {
        const auto& s = *entry.source;
        std::cout << kind_text(s.kind()) << " " << s.id()
                  << " default=" << (s.is_default() ? "true" : "false")
                  << " authorized=" << (entry.authorized ? "true" : "false")
                  << " configs=" << s.supported_configurations().size() << " " << s.name() << "\n";
    }
    return 0;
}

int run_capture(std::vector<std::string> args) {
    if (!args.empty() && args[0] == "cursor") return run_cursor(args);
    if (args.size() == 1 && args[0] == "sources") return run_sources();
    if (!args.empty() && args[0] == "screenshot") return velmora::dev::run_capture_screenshot(args);
    if (!args.empty() && args[0] == "capture") return velmora::dev::run_capture_record(args);
    std::cerr << "usage: velmora-dev capture cursor FILE [T...]\n"
                 "       velmora-dev capture sources\n"
                 "       velmora-dev capture screenshot ID SCALE\n"
                 "       velmora-dev capture capture [--screen ID [--region X,Y,W,H]] "
                 "[--camera ID] [--microphone ID] --seconds S\n";
    return 1;
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("capture", "capture sources; cursor recordings: analysis and lookups",
                       run_capture);
