#include "velmora/screen_picker/picker.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmora/json/reader.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/log/log.hpp"

namespace velmora::screen_picker {

// The page and its start-up script, carried in the program.
extern const unsigned char kPickerPageHtml[];
extern const std::size_t kPickerPageHtmlSize;
extern const unsigned char kPickerStartScript[];
extern const std::size_t kPickerStartScriptSize;

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A product in 64-bit floating point, truncated toward zero and held to the target's range;
// not a number gives 0.
template <typename T>
T truncate_saturated(double value) {
    if (std::isnan(value)) return 0;
    constexpr double low = double(std::numeric_limits<T>::min());
    constexpr double high = double(std::numeric_limits<T>::max());
    if (value <= low) return std::numeric_limits<T>::min();
    if (value >= high) return std::numeric_limits<T>::max();
    return static_cast<T>(std::trunc(value));
}

std::int32_t saturated_i32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

const char* mode_word(ScreenPickerMode mode) {
    switch (mode) {
        case ScreenPickerMode::Screen:
            return "screen";
        case ScreenPickerMode::Window:
            return "window";
        case ScreenPickerMode::Region:
            break;
    }
    return "region";
}

Status send_or_fail(PickerState& state, ScreenPickerUserEvent event, const char* what) {
    std::optional<std::string> failure = state.send
                                             ? state.send(std::move(event))
                                             : std::optional<std::string>(pellix::kClosedLoopText);
    if (failure) return Err(std::string(what) + *failure);
    return {};
}

}  // namespace

const std::string& picker_page_html() {
    static const std::string html(reinterpret_cast<const char*>(kPickerPageHtml),
                                  kPickerPageHtmlSize);
    return html;
}

std::string picker_start_script(std::int32_t window_id) {
    std::string script(reinterpret_cast<const char*>(kPickerStartScript), kPickerStartScriptSize);
    replace_all(script, "###WINDOW_ID###", std::to_string(window_id));
    replace_all(script, "###UNIT_MODE###", "physical");
    return script;
}

Result<std::string> state_push_script(const ScreenPickerState& state) {
    std::string text;
    text.reserve(128);
    json::Writer writer(text);
    write(writer, state);
    std::string script = "window.stateManager.updateState(\"";
    script.reserve(script.size() + text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            script += '\\';
            script += char(c);
        } else if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            script += "\\x";
            script += hex[c >> 4];
            script += hex[c & 15];
        } else if (c == 0xe2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
            // Line and paragraph separators end a line in older script grammars.
            script += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            script += char(c);
        }
    }
    script += "\")";
    return script;
}

RegionSelection region_selection(const ScreenPickerStateRegion& r, std::int32_t px, std::int32_t py,
                                 const std::string& display_id) {
    const std::int64_t dx = std::int64_t(r.x) - px;
    const std::int64_t dy = std::int64_t(r.y) - py;
    const double s = r.scale_factor;
    RegionSelection out;
    out.display_id = display_id;
    out.logical_x = saturated_i32(dx);
    out.logical_y = saturated_i32(dy);
    out.logical_width = r.width;
    out.logical_height = r.height;
    out.logical_absolute_x = r.x;
    out.logical_absolute_y = r.y;
    out.physical_x = truncate_saturated<std::int32_t>(double(dx) * s);
    out.physical_y = truncate_saturated<std::int32_t>(double(dy) * s);
    out.physical_width = truncate_saturated<std::uint32_t>(double(r.width) * s);
    out.physical_height = truncate_saturated<std::uint32_t>(double(r.height) * s);
    out.physical_absolute_x = truncate_saturated<std::int32_t>(double(r.x) * s);
    out.physical_absolute_y = truncate_saturated<std::int32_t>(double(r.y) * s);
    return out;
}

Result<PickerSetup> create_picker_windows(ScreenPickerMode mode, PickerPlatform& platform,
                                          UserEventSender send) {
    PickerSetup setup;
    setup.state = std::make_shared<PickerState>();
    setup.state->send = std::move(send);
    setup.state->value.mode = mode;

    const std::vector<x11::Monitor> monitors = VELMORA_TRY(platform.monitors());
    if (monitors.empty()) return Err("No display found");
    for (std::size_t n = 0; n < monitors.size(); ++n) {
        const x11::Monitor& monitor = monitors[n];
        PickerViewSpec spec;
        spec.id = static_cast<std::int32_t>(n);
        spec.monitor = monitor;
        spec.start_script = picker_start_script(spec.id);
        spec.on_message = [state = setup.state](const std::string& text) {
            on_picker_ipc_message(state, text);
        };
        std::unique_ptr<PickerView> view = VELMORA_TRY(platform.create_view(spec));
        auto window = std::make_shared<PickerWindow>();
        window->name = monitor.name;
        window->view = std::move(view);
        window->state = setup.state;
        window->id = spec.id;
        window->x = monitor.x;
        window->y = monitor.y;
        window->width = monitor.width;
        window->height = monitor.height;
        setup.windows.push_back(std::move(window));
    }
    for (const auto& window : setup.windows) {
        setup.state->window_list.push_back(window);
        setup.state->value.windows.push_back(ScreenPickerStateWindow{
            window->id, window->name, window->x, window->y, window->width, window->height});
        VELMORA_TRY(push_picker_state(*setup.state));
    }
    platform.focus_under_pointer();
    return setup;
}

void on_picker_ipc_message(const std::shared_ptr<PickerState>& state, const std::string& text) {
    Result<ScreenPickerUIEvent> event = json::from_text<ScreenPickerUIEvent>(text);
    if (!event.ok()) {
        log::error(kLogTarget, "Error parsing IPC message: {}", event.error().message());
        return;
    }
    Status handled = handle_picker_ui_event(*state, *event);
    if (!handled.ok())
        log::error(kLogTarget, "Error processing IPC message: {}", handled.error().message());
}

Status handle_picker_ui_event(PickerState& state, const ScreenPickerUIEvent& event) {
    using Kind = ScreenPickerUserEvent::Kind;
    switch (event.kind()) {
        case ScreenPickerUIEvent::Kind::Cancel:
            VELMORA_TRY(send_or_fail(state, {Kind::Cancel, {}}, "Error sending cancel event: "));
            break;
        case ScreenPickerUIEvent::Kind::Confirm:
            VELMORA_TRY(
                send_or_fail(state, {Kind::Confirm, {}}, "Error sending confirm region event: "));
            break;
        case ScreenPickerUIEvent::Kind::UpdateRegion:
            state.value.current_region = event.as_update_region().region;
            break;
        case ScreenPickerUIEvent::Kind::UpdateRegionAspectRatioLock:
            state.value.region_aspect_ratio_lock =
                event.as_update_region_aspect_ratio_lock().aspect_ratio_lock;
            break;
        case ScreenPickerUIEvent::Kind::Error:
            VELMORA_TRY(send_or_fail(state, {Kind::Error, event.as_error().error},
                                     "Error sending error event: "));
            break;
    }
    return push_picker_state(state);
}

Status push_picker_state(const PickerState& state) {
    for (const auto& weak : state.window_list) {
        std::shared_ptr<PickerWindow> window = weak.lock();
        if (!window || !window->view) continue;
        const std::string script = VELMORA_TRY(state_push_script(state.value));
        VELMORA_TRY(window->view->evaluate(script));
    }
    return {};
}

void handle_picker_loop_event(const pellix::Event<ScreenPickerUserEvent>& event,
                              pellix::ControlFlow& flow, PickerLoop& loop) {
    flow.set_wait();
    if (const auto* window_event = std::get_if<pellix::WindowEvent>(&event)) {
        if (window_event->kind != pellix::WindowEvent::Kind::CloseRequested) return;
        for (const auto& window : loop.setup.windows)
            if (window->view && window->view->native_id() == window_event->window_id)
                flow.set_exit(0);
        return;
    }
    const auto* user = std::get_if<ScreenPickerUserEvent>(&event);
    if (!user) return;
    switch (user->kind) {
        case ScreenPickerUserEvent::Kind::Cancel:
            flow.set_exit(0);
            return;
        case ScreenPickerUserEvent::Kind::Error:
            loop.error = "UI Error: " + user->text;
            flow.set_exit(0);
            return;
        case ScreenPickerUserEvent::Kind::Confirm:
            break;
    }
    const ScreenPickerState& state = loop.setup.state->value;
    if (state.mode != ScreenPickerMode::Region) {
        // Only regions can be built into a selection so far; say so rather than return nothing.
        loop.error =
            std::string("Screen picker mode is not supported yet: ") + mode_word(state.mode);
        flow.set_exit(0);
        return;
    }
    if (!state.current_region) {
        flow.set_exit(0);
        return;
    }
    const ScreenPickerStateRegion& region = *state.current_region;
    for (const auto& window : loop.setup.windows) {
        if (window->id != region.window_id) continue;
        loop.selection = region_selection(region, window->x, window->y, window->name);
        flow.set_exit(0);
        return;
    }
    log::error(kLogTarget, "Unable to find matching window for {}", region.window_id);
}

Result<std::optional<ScreenPickerSelection>> picker_outcome(const PickerLoop& loop) {
    if (loop.error) return Err(*loop.error);
    return loop.selection;
}

}  // namespace velmora::screen_picker
