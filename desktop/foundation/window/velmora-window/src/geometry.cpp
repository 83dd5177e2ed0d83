#include "velmora/window/geometry.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/log/log.hpp"

namespace velmora::window {
namespace {

constexpr double kU32Max = 4294967295.0;

double clamp_request(std::int32_t value, double current) {
    if (value < 0) return current;
    return std::clamp<double>(value, 1, kMaxLogicalSize);
}

bool fits(const x11::Monitor& m, double x, double y, double w, double h) {
    return x >= m.x && y >= m.y && x + w <= double(m.x) + m.width &&
           y + h <= double(m.y) + m.height;
}

std::pair<double, double> target_of(const InitialPosition& p, const x11::Monitor& primary, double w,
                                    double h) {
    const double mw = primary.width;
    const double mh = primary.height;
    const double left = primary.x;
    const double top = primary.y;
    constexpr double margin = 40;
    switch (p.kind) {
        case InitialPosition::Kind::Corner:
            switch (p.corner) {
                case ScreenCorner::TopLeft:
                    return {left + margin, top + margin};
                case ScreenCorner::TopRight:
                    return {left + mw - w - margin, top + margin};
                case ScreenCorner::BottomLeft:
                    return {left + margin, top + mh - h - margin};
                case ScreenCorner::BottomRight:
                    return {left + mw - w - margin, top + mh - h - margin};
                case ScreenCorner::Center:
                    return {left + mw / 2 - w / 2, top + mh / 2 - h / 2};
            }
            break;
        case InitialPosition::Kind::TopCenter:
            return {left + mw / 2 - w / 2, top};
        case InitialPosition::Kind::Exact:
            return {p.x, p.y};
    }
    return {p.x, p.y};
}

}  // namespace

std::pair<double, double> requested_size(pellix::PhysicalSize client, double scale,
                                         std::int32_t width, std::int32_t height) {
    const double current_w = std::clamp(std::round(client.width / scale), 0.0, kU32Max);
    const double current_h = std::clamp(std::round(client.height / scale), 0.0, kU32Max);
    return {clamp_request(width, current_w), clamp_request(height, current_h)};
}

std::pair<double, double> requested_min_size(const pellix::SizeConstraints& current, double scale,
                                             std::int32_t width, std::int32_t height) {
    double current_w = 10;
    double current_h = 10;
    if (current.min_width && current.min_height) {
        auto logical = [scale](const pellix::LengthValue& l) {
            const double v = l.logical ? l.value : l.value / scale;
            return std::trunc(std::clamp(v, 0.0, kU32Max));
        };
        current_w = logical(*current.min_width);
        current_h = logical(*current.min_height);
    }
    return {clamp_request(width, current_w), clamp_request(height, current_h)};
}

std::uint8_t transparency_alpha(double transparency) {
    const double alpha = (1.0 - transparency) * 255.0;
    if (!(alpha > 0)) return 0;
    return static_cast<std::uint8_t>(std::min(alpha, 255.0));
}

std::int32_t expected_page_width(std::uint32_t client_width, double scale) {
    const double width = std::round(client_width / scale);
    if (width >= 2147483647.0) return INT32_MAX;
    if (width <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(width);
}

Result<std::pair<double, double>> place(const InitialPosition& position,
                                        const std::vector<x11::Monitor>& monitors, double w,
                                        double h) {
    const x11::Monitor* primary = x11::primary_monitor(monitors);
    if (!primary) return Err("Failed to get primary monitor");
    const auto [x, y] = target_of(position, *primary, w, h);
    for (const x11::Monitor& m : monitors)
        if (fits(m, x, y, w, h)) return std::pair{x, y};
    log::warn("velmora_window::window",
              "Window position is outside of any display, repositioning it...");
    if (position.kind == InitialPosition::Kind::Exact && position.fallback)
        return place(*position.fallback, monitors, w, h);
    return std::pair{primary->x + primary->width / 2.0 - w / 2,
                     primary->y + primary->height / 2.0 - h / 2};
}

}  // namespace velmora::window
