// `velmora-dev capture screenshot ID SCALE`: the describe line of one screenshot.
// `velmora-dev capture capture [--screen ID [--region X,Y,W,H]] [--camera ID]
// [--microphone ID] --seconds S`: runs a capture set and prints every sample, then the number
// of error packets.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "output.hpp"
#include "stderr_sink.hpp"
#include "velmora/capture/capture_set.hpp"
#include "velmora/capture/source_manager.hpp"

namespace velmora::dev {
namespace {

using namespace velmora::capture;

std::optional<SharedCaptureSource> find_source(const std::string& id) {
    CaptureSourceList list;
    (void)update_sources(list, system_source_enumerations());
    for (const auto& entry : list) {
        if (entry.source->id() == id) return entry.source;
    }
    return std::nullopt;
}

void quiet_logs() {
    (void)log::install_sink(std::make_unique<StderrSink>());
    log::set_max_level(log::LevelFilter::Warn);
}

std::optional<ScreenCaptureRegion> parse_region(const std::string& text) {
    ScreenCaptureRegion r{};
    char tail = 0;
    if (std::sscanf(text.c_str(), "%d,%d,%d,%d%c", &r.x, &r.y, &r.width, &r.height, &tail) != 4) {
        return std::nullopt;
    }
    return r;
}

void print_packet(const CapturedSamplePacket& packet) {
    if (const auto* video = std::get_if<VideoSamplePtr>(&packet.sample)) {
        std::cout << (*video)->describe_text() << "\n";
        return;
    }
    const auto& a = *std::get<AudioSamplePtr>(packet.sample);
    std::cout << fmt::format(
        "AudioSample: sample_rate={}, channel_layout={}, time={}, samples={}, peak={}\n",
        a.sample_rate(), sample::channel_layout_text(a.channel_layout()),
        time::debug_string(a.time()), a.samples(), a.peak());
}

}  // namespace

int run_capture_screenshot(const std::vector<std::string>& args) {
    if (args.size() != 3) return print_error("usage: velmora-dev capture screenshot ID SCALE");
    quiet_logs();
    char* end = nullptr;
    float scale = std::strtof(args[2].c_str(), &end);
    if (args[2].empty() || *end != '\0') return print_error("not a scale: " + args[2]);
    auto source = find_source(args[1]);
    if (!source) return print_error("no capture source with id " + args[1]);
    auto shots = take_screenshots({*source}, scale);
    if (!shots) return print_error(shots.error().chain_text());
    auto it = shots->find(args[1]);
    if (it == shots->end()) return print_error("the screenshot failed");
    it->second->describe();
    return 0;
}

int run_capture_record(const std::vector<std::string>& args) {
    const char* usage =
        "usage: velmora-dev capture capture [--screen ID [--region X,Y,W,H]] [--camera ID] "
        "[--microphone ID] --seconds S";
    quiet_logs();
    auto options = default_capture_options();
    options.formats = {VideoSampleFormat::NV12, VideoSampleFormat::BGRA, VideoSampleFormat::RGBA};
    std::optional<double> seconds;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& flag = args[i];
        if (i + 1 >= args.size()) return print_error(usage);
        const std::string& value = args[++i];
        if (flag == "--seconds") {
            char* end = nullptr;
            seconds = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !(*seconds >= 0)) return print_error(usage);
        } else if (flag == "--region") {
            auto region = parse_region(value);
            if (!region || options.screen_sources.empty()) return print_error(usage);
            options.screen_sources.back().region = region;
        } else if (flag == "--screen" || flag == "--camera" || flag == "--microphone") {
            auto source = find_source(value);
            if (!source) return print_error("no capture source with id " + value);
            if (flag == "--screen") options.screen_sources.push_back({*source});
            if (flag == "--camera") options.camera_sources.push_back({*source});
            if (flag == "--microphone") options.microphone_sources.push_back({*source});
        } else {
            return print_error(usage);
        }
    }
    if (!seconds) return print_error(usage);
    auto set = create_capture_set(std::move(options));
    if (!set) return print_error(set.error().chain_text());
    auto errors = (*set)->subscribe_capture_errors();
    std::vector<runtime::BroadcastReceiver<CapturedSamplePacket>> samples;
    samples.push_back((*set)->subscribe_microphone_samples());
    samples.push_back((*set)->subscribe_camera_samples());
    samples.push_back((*set)->subscribe_screen_samples());
    if (auto started = (*set)->start(); !started) return print_error(started.error().chain_text());
    std::size_t error_count = 0;
    auto drain = [&] {
        for (auto& rx : samples) {
            while (auto got = rx.try_recv()) {
                if (auto* p = std::get_if<CapturedSamplePacket>(&*got)) print_packet(*p);
            }
        }
        while (auto got = errors.try_recv()) {
            if (auto* e = std::get_if<CaptureErrorPacket>(&*got)) {
                ++error_count;
                std::cerr << "error packet: " << e->source->id() << ": " << e->error->text()
                          << "\n";
            }
        }
    };
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(*seconds);
    while (std::chrono::steady_clock::now() < end) {
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto stopped = (*set)->stop();
    drain();
    std::cout << "errors=" << error_count << "\n";
    if (!stopped) return print_error(stopped.error().chain_text());
    return 0;
}

}  // namespace velmora::dev
