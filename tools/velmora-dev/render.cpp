// `velmora-dev render`: the render timeline of a store project and the layout calculation.
// Library log lines go to standard error; failures print "error: <text>" there, exit 1.
//   render timeline --store FILE --project ID [--suppress-selected-transitions]
//       the project's render timeline in its export form, then "duration <seconds>"
//   render layout --canvas WxH --kind JSON [--layer ID KIND WxH]...
//       one compact JSON line per placed layer; KIND is Camera, Screen, Microphone or none
//   render frames (--timeline FILE | --store FILE --project ID) [--size WxH] [--fps N]
//          [--from SECONDS] [--count N] [--no-effects] [--skip-transitions] [--threads N]
//          [--out DIR]
//       a video-only renderer (1920x1080, 60 fps by default): one line
//       "frame <n> <value>/<timescale> <VideoMetadata JSON>" per frame, "end" at the end of
//       the timeline; --out writes DIR/<n>.bgra with the frame's bytes

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "output.hpp"
#include "shared/timeline/render/mod.hpp"
#include "stderr_sink.hpp"
#include "subcommand.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/model/json.hpp"
#include "velmora/render/layout.hpp"
#include "velmora/render/renderer.hpp"
#include "velmora/render/timeline.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/lookup.hpp"
#include "velmora/store/model/root.hpp"

namespace {

using namespace velmora;
using velmora::dev::print_error;
using velmora::dev::print_line;

constexpr const char* kUsage =
    "usage: velmora-dev render timeline --store FILE --project ID "
    "[--suppress-selected-transitions]\n"
    "       velmora-dev render layout --canvas WxH --kind JSON [--layer ID KIND WxH]...\n"
    "         KIND: Camera, Screen, Microphone or none\n"
    "       velmora-dev render frames (--timeline FILE | --store FILE --project ID) [--size WxH]\n"
    "         [--fps N] [--from SECONDS] [--count N] [--no-effects] [--skip-transitions]\n"
    "         [--threads N] [--out DIR]\n";

int usage() {
    return velmora::dev::print_usage(kUsage);
}

bool parse_size(const std::string& text, std::uint32_t& width, std::uint32_t& height) {
    const auto x = text.find('x');
    if (x == std::string::npos) return false;
    const char* end = text.data() + text.size();
    const auto w = std::from_chars(text.data(), text.data() + x, width);
    const auto h = std::from_chars(text.data() + x + 1, end, height);
    return w.ec == std::errc() && w.ptr == text.data() + x && h.ec == std::errc() && h.ptr == end;
}

int timeline(const std::vector<std::string>& args) {
    std::string store_file, project_id;
    bool suppress = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--suppress-selected-transitions") {
            suppress = true;
        } else if (args[i] == "--store" && i + 1 < args.size()) {
            store_file = args[++i];
        } else if (args[i] == "--project" && i + 1 < args.size()) {
            project_id = args[++i];
        } else {
            return usage();
        }
    }
    if (store_file.empty()) return usage();
    std::ifstream in(store_file, std::ios::binary);
    if (!in) return print_error("Failed to read store file: " + store_file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto store = model::read_json<store::Store>(text, model::ReadPath::Text);
    if (!store.ok()) return print_error(store.error().message());
    const store::Project* project = store::find_project(store.value().root, project_id);
    if (project == nullptr) return print_error("Project not found: " + project_id);
    auto built = shared::timeline::render::build_render_segments(*project, suppress);
    if (!built.ok()) return print_error(built.error().message());
    auto exported = render::render_timeline_export_text(built.value().timeline);
    if (!exported.ok()) return print_error(exported.error().message());
    print_line(exported.value());
    std::string duration = "duration ";
    json::append_f64(duration, built.value().duration);
    return print_line(duration);
}

int layout(const std::vector<std::string>& args) {
    std::uint32_t width = 0, height = 0;
    std::optional<render::RenderLayoutKind> kind;
    std::vector<std::string> ids;  // kept apart: the layer list views into them
    struct Layer {
        std::optional<render::RenderContentKind> content_kind;
        std::uint32_t width, height;
    };
    std::vector<Layer> layers;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--canvas" && i + 1 < args.size()) {
            if (!parse_size(args[++i], width, height)) return usage();
        } else if (args[i] == "--kind" && i + 1 < args.size()) {
            auto read =
                model::read_json<render::RenderLayoutKind>(args[++i], model::ReadPath::Text);
            if (!read.ok()) return print_error(read.error().message());
            kind = std::move(read.value());
        } else if (args[i] == "--layer" && i + 3 < args.size()) {
            Layer layer{};
            const std::string& content = args[i + 2];
            if (content == "Camera") {
                layer.content_kind = render::RenderContentKind::Camera;
            } else if (content == "Screen") {
                layer.content_kind = render::RenderContentKind::Screen;
            } else if (content == "Microphone") {
                layer.content_kind = render::RenderContentKind::Microphone;
            } else if (content != "none") {
                return usage();
            }
            if (!parse_size(args[i + 3], layer.width, layer.height)) return usage();
            ids.push_back(args[i + 1]);
            layers.push_back(layer);
            i += 3;
        } else {
            return usage();
        }
    }
    if (!kind || width == 0 || height == 0) return usage();
    render::LayoutLayers infos;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        infos.push_back({ids[i], layers[i].content_kind, static_cast<float>(layers[i].width),
                         static_cast<float>(layers[i].height)});
    }
    auto placed = render::calculate_layout_layers(infos, *kind, width, height);
    if (!placed.ok()) return print_error(placed.error().message());
    for (const auto& layer : placed.value()) {
        std::string line;
        json::Writer w(line);
        write(w, layer);
        print_line(line);
    }
    return 0;
}

bool read_file(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return true;
}

template <typename T>
bool parse_number(const std::string& text, T& out) {
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, out);
    return r.ec == std::errc() && r.ptr == end;
}

int frames(const std::vector<std::string>& args) {
    std::string timeline_file, store_file, project_id, out_dir;
    render::RendererOptions options;
    options.mode = render::RendererMode::VideoOnly;
    double from = 0;
    std::optional<std::uint64_t> count;
    bool skip_transitions = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--timeline" && has_value) {
            timeline_file = args[++i];
        } else if (args[i] == "--store" && has_value) {
            store_file = args[++i];
        } else if (args[i] == "--project" && has_value) {
            project_id = args[++i];
        } else if (args[i] == "--size" && has_value) {
            if (!parse_size(args[++i], options.width, options.height)) return usage();
        } else if (args[i] == "--fps" && has_value) {
            if (!parse_number(args[++i], options.fps) || options.fps == 0) return usage();
        } else if (args[i] == "--from" && has_value) {
            if (!parse_number(args[++i], from)) return usage();
        } else if (args[i] == "--count" && has_value) {
            std::uint64_t n = 0;
            if (!parse_number(args[++i], n)) return usage();
            count = n;
        } else if (args[i] == "--threads" && has_value) {
            if (!parse_number(args[++i], options.threads) || options.threads == 0 ||
                options.threads > 64) {
                return usage();
            }
        } else if (args[i] == "--out" && has_value) {
            out_dir = args[++i];
        } else if (args[i] == "--no-effects") {
            options.no_effects = true;
        } else if (args[i] == "--skip-transitions") {
            skip_transitions = true;
        } else {
            return usage();
        }
    }
    if (timeline_file.empty() == store_file.empty()) return usage();
    if (!store_file.empty() && project_id.empty()) return usage();
    render::RenderTimeline timeline;
    if (!timeline_file.empty()) {
        std::string text;
        if (!read_file(timeline_file, text)) {
            return print_error("Failed to read timeline file: " + timeline_file);
        }
        auto read = model::read_json<render::RenderTimeline>(text, model::ReadPath::Text);
        if (!read.ok()) return print_error(read.error().chain_text());
        timeline = std::move(read.value());
    } else {
        std::string text;
        if (!read_file(store_file, text))
            return print_error("Failed to read store file: " + store_file);
        auto store = model::read_json<store::Store>(text, model::ReadPath::Text);
        if (!store.ok()) return print_error(store.error().chain_text());
        const store::Project* project = store::find_project(store.value().root, project_id);
        if (project == nullptr) return print_error("Project not found: " + project_id);
        auto built = shared::timeline::render::build_render_segments(*project, false);
        if (!built.ok()) return print_error(built.error().chain_text());
        timeline = std::move(built.value().timeline);
    }
    auto created = render::create_renderer(options);
    if (!created.ok()) return print_error(created.error().chain_text());
    auto& renderer = *created.value();
    renderer.video->skip_transitions = skip_transitions;
    render::set_renderer_timeline(renderer, std::move(timeline));
    render::convert_render_time(renderer, from);
    runtime::Runtime rt(runtime::RuntimeOptions{.current_thread = true});
    for (std::uint64_t produced = 0; !count || produced < *count; ++produced) {
        auto rendered = rt.block_on(render::render_video(renderer));
        if (!rendered.ok()) return print_error(rendered.error().chain_text());
        if (!rendered.value()) {
            print_line("end");
            break;
        }
        const auto& frame = *rendered.value();
        const auto time = frame.frame->time();
        render::VideoMetadata metadata;
        metadata.layers = frame.boxes;
        print_line("frame " + std::to_string(time.value) + " " + std::to_string(time.value) + "/" +
                   std::to_string(time.timescale) + " " + render::write_video_metadata(metadata));
        if (!out_dir.empty()) {
            auto data = frame.frame->data();
            auto view = data->view();
            const auto planes = view->planes();
            const auto path =
                std::filesystem::path(out_dir) / (std::to_string(time.value) + ".bgra");
            std::ofstream out(path, std::ios::binary);
            if (!planes.empty()) {
                out.write(reinterpret_cast<const char*>(planes[0].data.data()),
                          static_cast<std::streamsize>(planes[0].data.size()));
            }
            if (!out) return print_error("Failed to write " + path.string());
        }
    }
    return 0;
}

int run_render(std::vector<std::string> args) {
    (void)log::install_sink(std::make_unique<velmora::dev::StderrSink>());
    log::set_max_level(log::LevelFilter::Trace);
    if (args.empty()) return usage();
    if (args[0] == "timeline") return timeline(args);
    if (args[0] == "layout") return layout(args);
    if (args[0] == "frames") return frames(args);
    return usage();
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("render", "the render timeline of a project, layer placement", run_render);
