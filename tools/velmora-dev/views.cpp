// `velmora-dev views render`: the video views of one surface drawn without a window.
//
//   velmora-dev views render OUT.png --surface WxH [--dark] [--transparent]
//       (--view CH:X,Y,W,H[:fill|:contain][:mirrored])... (--frame CH:FILE:WxH:nv12|bgra|rgba)...
//
// Prints `slot <i> <ch> position=<x>,<y> size=<w>,<h> cropping=<cx>,<cy> nv12=<0|1>
// texture=<w>x<h>|dummy` per slot (shortest forms of the 32-bit values) and writes the image
// as a PNG. A refused view list or frame prints its error; exit 1.

#include <cairo.h>

#include <charconv>
#include <cstdio>
#include <sstream>

#include "frame_file.hpp"
#include "output.hpp"
#include "subcommand.hpp"
#include "velmora/window/surface.hpp"

namespace velmora::dev {
namespace {

constexpr const char* kUsage =
    "usage: velmora-dev views render OUT.png --surface WxH [--dark] [--transparent]\n"
    "         (--view CH:X,Y,W,H[:fill|:contain][:mirrored])...\n"
    "         (--frame CH:FILE:WxH:nv12|bgra|rgba)...\n";

std::string shortest(float v) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, end);
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
}

bool parse_size(const std::string& text, std::uint32_t& w, std::uint32_t& h) {
    return std::sscanf(text.c_str(), "%ux%u", &w, &h) == 2;
}

struct FrameArg {
    std::string channel, file, format;
    std::uint32_t width = 0, height = 0;
};

int run_views(std::vector<std::string> args) {
    if (args.size() < 2 || args[0] != "render") return print_usage(kUsage);
    const std::string out = args[1];
    std::uint32_t sw = 0, sh = 0;
    bool dark = false, transparent = false, sized = false;
    std::vector<window::FramebufferView> views;
    std::vector<FrameArg> frames;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--dark") {
            dark = true;
            continue;
        }
        if (a == "--transparent") {
            transparent = true;
            continue;
        }
        if (i + 1 >= args.size()) return print_usage(kUsage);
        const std::string& v = args[++i];
        if (a == "--surface") {
            if (!parse_size(v, sw, sh)) return print_usage(kUsage);
            sized = true;
        } else if (a == "--view") {
            std::vector<std::string> parts = split(v, ':');
            if (parts.size() < 2) return print_usage(kUsage);
            std::vector<std::string> rect = split(parts[1], ',');
            if (rect.size() != 4) return print_usage(kUsage);
            window::FramebufferView view{parts[0], 0, 0, 0, 0, false, std::nullopt};
            try {
                view.x_ratio = std::stod(rect[0]);
                view.y_ratio = std::stod(rect[1]);
                view.width_ratio = std::stod(rect[2]);
                view.height_ratio = std::stod(rect[3]);
            } catch (const std::exception&) {
                return print_usage(kUsage);
            }
            for (std::size_t k = 2; k < parts.size(); ++k) {
                if (parts[k] == "fill")
                    view.sizing_mode = window::SizingMode::Fill;
                else if (parts[k] == "contain")
                    view.sizing_mode = window::SizingMode::Contain;
                else if (parts[k] == "mirrored")
                    view.mirrored = true;
                else
                    return print_usage(kUsage);
            }
            views.push_back(std::move(view));
        } else if (a == "--frame") {
            std::vector<std::string> parts = split(v, ':');
            FrameArg frame;
            if (parts.size() != 4 || !parse_size(parts[2], frame.width, frame.height))
                return print_usage(kUsage);
            frame.channel = parts[0];
            frame.file = parts[1];
            frame.format = parts[3];
            frames.push_back(std::move(frame));
        } else {
            return print_usage(kUsage);
        }
    }
    if (!sized) return print_usage(kUsage);

    auto context = window::create_gpu_context();
    window::FramebufferSurface surface(context, transparent);
    surface.configure({sw, sh});
    surface.set_dark(dark);
    if (Status updated = surface.update_views(std::move(views)); !updated.ok())
        return print_error(updated.error().message());
    for (const FrameArg& f : frames) {
        auto sample = read_frame_file(f.file, f.width, f.height, f.format);
        if (!sample.ok()) return print_error(sample.error().message());
        if (Status pushed = window::push_channel_data(*context, f.channel, **sample); !pushed.ok())
            return print_error(pushed.error().message());
    }
    auto slots = surface.layout();
    if (!slots.ok()) return print_error(slots.error().message());
    for (std::size_t i = 0; i < slots->size(); ++i) {
        const window::ViewSlot& s = (*slots)[i];
        const window::FrameMetadata& m = s.metadata;
        print_line(
            "slot " + std::to_string(i) + " " + s.channel + " position=" + shortest(m.position[0]) +
            "," + shortest(m.position[1]) + " size=" + shortest(m.size[0]) + "," +
            shortest(m.size[1]) + " cropping=" + shortest(m.cropping[0]) + "," +
            shortest(m.cropping[1]) + " nv12=" + (s.nv12 ? "1" : "0") + " texture=" +
            (s.texture ? std::to_string(s.texture->first) + "x" + std::to_string(s.texture->second)
                       : std::string("dummy")));
    }
    if (Status rendered = surface.render(); !rendered.ok())
        return print_error(rendered.error().message());
    if (sw == 0 || sh == 0) return print_error("the surface has no pixels to write");
    cairo_surface_t* image = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(surface.image().data())),
        CAIRO_FORMAT_ARGB32, int(sw), int(sh), int(sw) * 4);
    const cairo_status_t written = cairo_surface_write_to_png(image, out.c_str());
    cairo_surface_destroy(image);
    if (written != CAIRO_STATUS_SUCCESS)
        return print_error("cannot write " + out + ": " + cairo_status_to_string(written));
    return 0;
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("views", "the video views of a surface drawn into a PNG", run_views);

}  // namespace velmora::dev
