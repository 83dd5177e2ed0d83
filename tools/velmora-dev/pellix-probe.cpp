// `velmora-dev pellix-probe [--raw-input off|foreground|background]`: a bare window of the
// windowing layer titled "pellix-probe" that prints its keyboard, focus, drop, raw-input and
// fullscreen events, one line each:
//
//   key <pressed|released> <code> logical=<key> text=<JSON|none> all=<JSON|none>
//       without=<key> location=<standard|left|right|numpad> repeat=<b> synthetic=<b>
//   modifiers <shift|control|alt|super joined by "|", or none>
//   focused <b> / ime <JSON> / hovered-file <path> / dropped-file <path> / hovered-file-cancelled
//   device <id> <motion dx dy|button N <pressed|released>|wheel x y|key CODE <pressed|released>
//                |added|removed>
//   fullscreen <b>
//
// A key is char:"a", dead:"´", dead:none, named:Enter or unidentified:xkb:N; a code is its W3C
// name or unidentified:xkb:N. Standard input: `fullscreen borderless [<monitor>]`,
// `fullscreen exclusive <monitor> <W>x<H>`, `fullscreen off`, `icon <PNG>`, `exit`.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "stderr_sink.hpp"
#include "subcommand.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/log/log.hpp"
#include "velmora/pellix/event_loop.hpp"
#include "velmora/pellix/raw_input.hpp"
#include "velmora/pellix/window.hpp"

namespace velmora::dev {
namespace {

using namespace pellix;

void emit(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string quoted(const std::string& text) {
    std::string out;
    json::append_string(out, text);
    return out;
}

std::string optional_text(const std::optional<std::string>& text) {
    return text ? quoted(*text) : "none";
}

std::string key_text(const LogicalKey& key) {
    switch (key.kind) {
        case LogicalKey::Kind::Character:
            return "char:" + quoted(key.text);
        case LogicalKey::Kind::Dead:
            return key.dead ? "dead:" + quoted(*key.dead) : "dead:none";
        case LogicalKey::Kind::Named:
            return "named:" + key.text;
        case LogicalKey::Kind::Unidentified:
            return key.xkb_keycode ? "unidentified:xkb:" + std::to_string(key.xkb_keycode)
                                   : "unidentified:none";
    }
    return "";
}

std::string code_text(const PhysicalKeyCode& code) {
    return code.identified() ? code.code : "unidentified:xkb:" + std::to_string(code.xkb_keycode);
}

const char* location_text(KeyLocation location) {
    switch (location) {
        case KeyLocation::Left:
            return "left";
        case KeyLocation::Right:
            return "right";
        case KeyLocation::Numpad:
            return "numpad";
        default:
            return "standard";
    }
}

const char* bool_text(bool b) {
    return b ? "true" : "false";
}

const char* state_text(ElementState state) {
    return state == ElementState::Pressed ? "pressed" : "released";
}

std::string modifiers_text(ModifiersState m) {
    std::string out;
    const std::pair<ModifiersState, const char*> names[] = {
        {kShift, "shift"}, {kControl, "control"}, {kAlt, "alt"}, {kSuper, "super"}};
    for (const auto& [bit, name] : names)
        if (m & bit) out += (out.empty() ? "" : "|") + std::string(name);
    return out.empty() ? "none" : out;
}

void print_window_event(const WindowEvent& e) {
    using Kind = WindowEvent::Kind;
    switch (e.kind) {
        case Kind::KeyboardInput: {
            const KeyEvent& k = e.key;
            emit(std::string("key ") + state_text(k.state) + " " + code_text(k.physical_key) +
                 " logical=" + key_text(k.logical_key) + " text=" + optional_text(k.text) +
                 " all=" + optional_text(k.text_with_all_modifiers) + " without=" +
                 key_text(k.key_without_modifiers) + " location=" + location_text(k.location) +
                 " repeat=" + bool_text(k.repeat) + " synthetic=" + bool_text(e.is_synthetic));
            break;
        }
        case Kind::ModifiersChanged:
            emit("modifiers " + modifiers_text(e.modifiers));
            break;
        case Kind::Focused:
            emit(std::string("focused ") + bool_text(e.focused));
            break;
        case Kind::ReceivedImeText:
            emit("ime " + quoted(e.text));
            break;
        case Kind::HoveredFile:
            emit("hovered-file " + e.path);
            break;
        case Kind::DroppedFile:
            emit("dropped-file " + e.path);
            break;
        case Kind::HoveredFileCancelled:
            emit("hovered-file-cancelled");
            break;
        case Kind::FullscreenChanged:
            emit(std::string("fullscreen ") + bool_text(e.fullscreen));
            break;
        default:
            break;
    }
}

void print_device_event(const DeviceEvent& e) {
    const std::string head = "device " + std::to_string(e.device_id) + " ";
    switch (e.kind) {
        case DeviceEvent::Kind::Added:
            emit(head + "added");
            break;
        case DeviceEvent::Kind::Removed:
            emit(head + "removed");
            break;
        case DeviceEvent::Kind::MouseMotion:
            emit(head + "motion " + json::format_f64(e.dx) + " " + json::format_f64(e.dy));
            break;
        case DeviceEvent::Kind::MouseWheel:
            emit(head + "wheel " + json::format_f64(e.dx) + " " + json::format_f64(e.dy));
            break;
        case DeviceEvent::Kind::Button:
            emit(head + "button " + std::to_string(e.button) + " " + state_text(e.state));
            break;
        case DeviceEvent::Kind::Key:
            emit(head + "key " + code_text(e.key) + " " + state_text(e.state));
            break;
        case DeviceEvent::Kind::Motion:
            break;  // the axes again, one by one
    }
}

Status run_command(Window& window, const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "icon") {
        std::string path;
        std::getline(words >> std::ws, path);
        window.set_icon(VELMORA_TRY(icon_from_png(path)));
        return {};
    }
    if (verb != "fullscreen") return Err("unknown command: " + line);
    std::string how;
    words >> how;
    if (how == "off") return window.set_fullscreen(std::nullopt);
    std::vector<Monitor> monitors = VELMORA_TRY(available_monitors());
    std::string name;
    words >> name;
    std::optional<Monitor> monitor;
    for (const Monitor& m : monitors)
        if (m.name == name) monitor = m;
    if (!name.empty() && !monitor) return Err("no monitor " + name);
    if (how == "borderless")
        return window.set_fullscreen(FullscreenMode{FullscreenMode::Kind::Borderless, monitor, {}});
    if (how != "exclusive" || !monitor) return Err("bad fullscreen command: " + line);
    std::string size;
    words >> size;
    unsigned w = 0, h = 0;
    if (std::sscanf(size.c_str(), "%ux%u", &w, &h) != 2) return Err("bad size " + size);
    for (const VideoMode& mode : VELMORA_TRY(video_modes(*monitor)))
        if (mode.width == w && mode.height == h)
            return window.set_fullscreen(FullscreenMode{FullscreenMode::Kind::Exclusive, {}, mode});
    return Err("the monitor " + name + " has no mode " + size);
}

int run_pellix_probe(std::vector<std::string> args) {
    RawInputScope scope = RawInputScope::Off;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--raw-input" && i + 1 < args.size()) {
            const std::string& v = args[++i];
            if (v == "off")
                scope = RawInputScope::Off;
            else if (v == "foreground")
                scope = RawInputScope::Foreground;
            else if (v == "background")
                scope = RawInputScope::Background;
            else
                args[i] = "?";
            if (args[i] != "?") continue;
        }
        std::fprintf(stderr,
                     "usage: velmora-dev pellix-probe [--raw-input off|foreground|background]\n");
        return 2;
    }
    (void)log::install_sink(std::make_unique<StderrSink>());
    log::set_max_level(log::LevelFilter::Debug);

    Result<EventLoop<std::string>> loop = EventLoop<std::string>::create();
    if (!loop.ok()) {
        std::fprintf(stderr, "error: %s\n", loop.error().full_text().c_str());
        return 1;
    }
    WindowAttributes attributes;
    attributes.title = "pellix-probe";
    attributes.inner_size = SizeValue::physical(400, 300);
    Result<std::shared_ptr<Window>> window = create_native_window(loop->target(), attributes);
    if (!window.ok()) {
        std::fprintf(stderr, "error: %s\n", window.error().full_text().c_str());
        return 1;
    }
    if (Status raw = register_raw_input(loop->target(), scope); !raw.ok())
        std::fprintf(stderr, "error: %s\n", raw.error().full_text().c_str());

    std::thread([proxy = loop->create_proxy()] {
        std::string line;
        while (std::getline(std::cin, line))
            if (proxy.send_user_event(line)) return;
        proxy.send_user_event("exit");
    }).detach();

    std::shared_ptr<Window> probe = std::move(*window);
    const int code =
        loop->run([&](Event<std::string>&& event, EventLoopTarget&, ControlFlow& flow) {
            if (auto* e = std::get_if<WindowEvent>(&event)) {
                if (e->kind == WindowEvent::Kind::CloseRequested) flow.set_exit(0);
                print_window_event(*e);
            } else if (auto* d = std::get_if<DeviceEvent>(&event)) {
                print_device_event(*d);
            } else if (auto* line = std::get_if<std::string>(&event)) {
                if (*line == "exit") {
                    flow.set_exit(0);
                    return;
                }
                if (Status done = run_command(*probe, *line); !done.ok())
                    std::fprintf(stderr, "error: %s\n", done.error().full_text().c_str());
            }
        });
    probe.reset();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("pellix-probe",
                       "a bare window of the windowing layer; its key, drop, raw-input and "
                       "fullscreen events",
                       run_pellix_probe);

}  // namespace velmora::dev
