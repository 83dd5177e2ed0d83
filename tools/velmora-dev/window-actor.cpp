// `velmora-dev window-actor [--teleprompter-transparency F]`: the window actor over a fake
// shell (window ids 1, 2, ...), a real store and command channel, driven by standard input.
// Each line is handled before the next is read; after the last, 300 ms more.
//
// In:  request create-main | create-recorder <none|first=<bool|none>,second=<bool>> |
//              close-recorder | create-teleprompter | close-teleprompter |
//              teleprompter-transparency <F|none> | exit | devtools |
//              audio-stats <win> <src> <peak> | acquire-lock | release-lock
//      event moved|resized <id> <a> <b> | visibility <id> <bool> | closed <id> |
//            close-requested <id> | stale <id> | open-file <path> | deep-link <url> | menu <id>
//      ipc <win> <command JSON>   (a page's command)
//      store <command JSON>       (applied to the store directly)
//      frame <ch> <W>x<H>         (an NV12 frame through the framebuffer registry)
// Out: shell create <main|recorder|teleprompter> size=<W>x<H> min=<W>x<H> position=<...>
//          transparency=<F|none> always_on_top=<b> maximizable=<b> resizable=<b>
//          exclude_from_capture=<b> transparent_surface=<b>
//      shell show|hide|activate|close <id> / shell transparency <id> <F|none> /
//      shell exit|devtools / shell push <id> StoreSnapshot|<payload JSON> /
//      shell frames <ch>:<W>x<H>
//      reply <request> <id|none|closed>
//      command <sorted JSON>       (each command the command channel takes)
//      event <WindowEvent>         (what the actor publishes)

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "command_sink.hpp"
#include "process/main/runtime/actors/window/window_actor.hpp"
#include "process/main/runtime/framebuffer/framebuffer.hpp"
#include "stderr_sink.hpp"
#include "subcommand.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/log/log.hpp"
#include "velmora/model/json.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/sample/testing.hpp"
#include "window_actor/fake_shell.hpp"

namespace velmora::dev {
namespace {

using namespace std::chrono_literals;
using window_actor::WindowActorHandle;
using WindowId = window::WindowId;

std::mutex out_mutex;

void emit(const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

template <typename T>
std::string sorted_json(const T& value) {
    std::string text;
    json::Writer writer(text);
    write_sorted(writer, value);
    return text;
}

std::string quoted(const std::string& s) {
    std::string out;
    json::append_string(out, s);
    return out;
}

std::string event_text(const window_actor::WindowEvent& event) {
    if (auto* e = std::get_if<window_actor::MenuItemClicked>(&event))
        return "MenuItemClicked { id: " + quoted(e->id) + " }";
    if (auto* e = std::get_if<window_actor::WindowClosed>(&event))
        return "WindowClosed { window_id: " + std::to_string(e->window_id) + " }";
    if (auto* e = std::get_if<window_actor::StaleSnapshot>(&event))
        return "StaleSnapshot { window_id: " + std::to_string(e->window_id) + " }";
    return "?";
}

// Counts the inputs the actor has handled.
struct Handled {
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t count = 0;
    void bump() {
        std::lock_guard lock(mutex);
        ++count;
        cv.notify_all();
    }
    void wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, 10s, [&] { return count >= n; });
    }
};

std::optional<bool> parse_bool(const std::string& s) {
    if (s == "true") return true;
    if (s == "false") return false;
    return std::nullopt;
}

Result<window_actor::RecorderWindowLayout> parse_layout(const std::string& s) {
    if (s == "none") return window_actor::RecorderWindowLayout{};
    window_actor::RecorderLayoutFlags flags;
    const auto comma = s.find(',');
    if (s.rfind("first=", 0) != 0 || comma == std::string::npos ||
        s.compare(comma + 1, 7, "second=") != 0)
        return Err("bad recorder layout " + s);
    const std::string first = s.substr(6, comma - 6);
    const std::string second = s.substr(comma + 8);
    if (first != "none") {
        auto b = parse_bool(first);
        if (!b) return Err("bad recorder layout " + s);
        flags.first = *b;
    }
    auto b = parse_bool(second);
    if (!b) return Err("bad recorder layout " + s);
    flags.second = *b;
    return window_actor::RecorderWindowLayout{flags};
}

std::optional<double> parse_number(const std::string& s) {
    if (s == "none") return std::nullopt;
    return std::stod(s);
}

// An NV12 frame of mid grey.
sample::VideoSamplePtr grey_frame(std::uint32_t w, std::uint32_t h) {
    using sample::test::MemoryVideoSample;
    const std::uint32_t chroma_row = 2 * ((w + 1) / 2);
    std::vector<MemoryVideoSample::Plane> planes;
    planes.push_back({std::vector<std::byte>(std::size_t(w) * h, std::byte{128}), w});
    planes.push_back(
        {std::vector<std::byte>(std::size_t(chroma_row) * ((h + 1) / 2), std::byte{128}),
         chroma_row});
    return std::make_shared<MemoryVideoSample>(w, h, time::Time{0, 1},
                                               sample::VideoSampleFormat::NV12, std::move(planes));
}

struct Tool {
    runtime::Runtime& rt;
    window_actor::testing::FakeShell& shell;
    project_actor::testing::CommandSink& sink;
    WindowActorHandle& handle;
    framebuffer::FramebufferRegistry& registry;
    Handled& handled;
    std::size_t expected = 0;
    std::optional<window_actor::MainWindowInvisibilityLock> lock;
    std::string pending_kind = "main";

    // The create line names the window by what was asked for.
    std::string shell_line(const std::string& line) {
        if (line.rfind("create ", 0) == 0) {
            const auto space = line.find(' ', 7);
            return "shell create " + pending_kind + line.substr(space);
        }
        return "shell " + line;
    }

    template <typename T>
    Result<T> call(runtime::Task<Result<T>> task) {
        Result<T> result = rt.block_on(std::move(task));
        handled.wait_for(++expected);
        return result;
    }
    void queued(runtime::Task<Status> task) {
        Status sent = rt.block_on(std::move(task));
        if (!sent.ok()) {
            emit("error " + sent.error().message());
            return;
        }
        handled.wait_for(++expected);
    }
    void event(window::WindowManagerEvent e) {
        if (!shell.events().send(std::move(e)).ok()) return;
        handled.wait_for(++expected);
    }

    static std::string id_text(const Result<WindowId>& id) {
        return id.ok() ? std::to_string(*id) : "closed";
    }

    Status request(std::istringstream& words) {
        std::string what;
        words >> what;
        if (what == "create-main") {
            pending_kind = "main";
            emit("reply create-main " + id_text(call(handle.create_main_window())));
        } else if (what == "create-recorder") {
            std::string layout_text;
            words >> layout_text;
            auto layout = VELMORA_TRY(parse_layout(layout_text));
            pending_kind = "recorder";
            auto id = call(handle.create_recorder_window(layout));
            emit("reply create-recorder " + (!id.ok() ? std::string("closed")
                                             : *id    ? std::to_string(**id)
                                                      : "none"));
        } else if (what == "close-recorder") {
            queued(handle.close_recorder_window());
        } else if (what == "create-teleprompter") {
            pending_kind = "teleprompter";
            emit("reply create-teleprompter " + id_text(call(handle.create_teleprompter_window())));
        } else if (what == "close-teleprompter") {
            queued(handle.close_teleprompter_window());
        } else if (what == "teleprompter-transparency") {
            std::string v;
            words >> v;
            queued(handle.set_teleprompter_transparency(parse_number(v)));
        } else if (what == "exit") {
            queued(handle.exit_event_loop());
        } else if (what == "devtools") {
            queued(handle.open_devtools());
        } else if (what == "audio-stats") {
            WindowId window = 0;
            std::string source;
            float peak = 0;
            if (!(words >> window >> source >> peak)) return Err("bad audio-stats line");
            queued(handle.send_audio_stats(window, source, peak));
        } else if (what == "acquire-lock") {
            auto acquired = call(handle.acquire_main_window_invisibility_lock());
            if (!acquired.ok()) return Err(acquired.error().message());
            lock.emplace(std::move(*acquired));
        } else if (what == "release-lock") {
            if (!lock) return Err("no lock is held");
            lock.reset();
            handled.wait_for(++expected);
        } else {
            return Err("unknown request " + what);
        }
        return {};
    }

    Status shell_event(std::istringstream& words) {
        namespace ev = window::event;
        std::string what;
        words >> what;
        if (what == "moved" || what == "resized") {
            WindowId id = 0;
            double a = 0, b = 0;
            if (!(words >> id >> a >> b)) return Err("bad " + what + " line");
            if (what == "moved")
                event(ev::WindowMoved{id, a, b});
            else
                event(ev::WindowResized{id, a, b});
        } else if (what == "visibility") {
            WindowId id = 0;
            std::string v;
            words >> id >> v;
            auto b = parse_bool(v);
            if (!b) return Err("bad visibility line");
            event(ev::WindowVisibilityChanged{id, *b});
        } else if (what == "closed" || what == "close-requested" || what == "stale") {
            WindowId id = 0;
            if (!(words >> id)) return Err("bad " + what + " line");
            if (what == "closed")
                event(ev::WindowClosed{id});
            else if (what == "close-requested")
                event(ev::CloseWindowRequested{id});
            else
                event(ev::StaleSnapshot{id});
        } else if (what == "open-file" || what == "deep-link" || what == "menu") {
            std::string rest;
            std::getline(words >> std::ws, rest);
            if (what == "open-file")
                event(ev::OpenFileRequested{rest});
            else if (what == "deep-link")
                event(ev::DeepLinkRequested{rest});
            else
                event(ev::MenuClicked{rest});
        } else {
            return Err("unknown event " + what);
        }
        return {};
    }

    Status line(const std::string& text) {
        std::istringstream words(text);
        std::string verb;
        words >> verb;
        if (verb == "request") return request(words);
        if (verb == "event") return shell_event(words);
        if (verb == "ipc") {
            WindowId window = 0;
            words >> window;
            std::string rest;
            std::getline(words >> std::ws, rest);
            auto command = VELMORA_TRY(json::from_text<store::GenericCommand>(rest));
            if (!shell.ipc()
                     .send(window::IPCWebEvent{window::WebEventPayload{std::move(command)}, window})
                     .ok())
                return Err("the actor no longer listens");
            handled.wait_for(++expected);
            return {};
        }
        if (verb == "store") {
            std::string rest;
            std::getline(words >> std::ws, rest);
            auto command = VELMORA_TRY(json::from_text<store::GenericCommand>(rest));
            return rt.block_on(sink.manager().dispatch_command(std::move(command)));
        }
        if (verb == "frame") {
            std::string channel, size;
            words >> channel >> size;
            unsigned w = 0, h = 0;
            if (std::sscanf(size.c_str(), "%ux%u", &w, &h) != 2 || !w || !h)
                return Err("bad frame size " + size);
            framebuffer::update_framebuffer(registry, {{channel, grey_frame(w, h)}});
            return {};
        }
        return Err("unknown line " + text);
    }
};

int run_window_actor(std::vector<std::string> args) {
    std::optional<double> transparency;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--teleprompter-transparency" && i + 1 < args.size()) {
            transparency = parse_number(args[++i]);
            continue;
        }
        std::fprintf(stderr, "usage: velmora-dev window-actor [--teleprompter-transparency F]\n");
        return 2;
    }
    (void)log::install_sink(std::make_unique<StderrSink>());
    log::set_max_level(log::LevelFilter::Info);

    runtime::Runtime rt;
    window_actor::testing::FakeShell shell;
    project_actor::testing::CommandSink sink(rt.executor());
    Handled handled;
    shell.on_line([&](const std::string&) {});
    sink.on_command([](const store::GenericCommand& c) { emit("command " + sorted_json(c)); });
    std::shared_ptr<store::StoreManager> manager(std::shared_ptr<void>(), &sink.manager());
    WindowActorHandle handle = window_actor::create_window_actor(
        rt.executor(),
        {shell.handle(), sink.sender(), manager, paths::UiTarget::Dev, [&] { handled.bump(); }});
    framebuffer::FramebufferRegistry registry(shell.handle(), manager, sink.sender());
    std::thread([events = handle.subscribe_window_events()]() mutable {
        for (;;) {
            auto next = events.blocking_recv();
            if (auto* e = std::get_if<window_actor::WindowEvent>(&next))
                emit("event " + event_text(*e));
            else if (std::holds_alternative<runtime::Closed>(next))
                return;
        }
    }).detach();

    Tool tool{rt, shell, sink, handle, registry, handled, 0, std::nullopt, "main"};
    shell.on_line([&tool](const std::string& line) { emit(tool.shell_line(line)); });
    // The teleprompter opens with the transparency of the settings.
    if (transparency) {
        const std::string text =
            R"({"kind":{"kind":"settings.teleprompter_transparency.update","teleprompter_transparency":)" +
            json::format_f64(*transparency) + R"(},"scope":{"kind":"Settings"}})";
        auto command = json::from_text<store::GenericCommand>(text);
        Status set = command.ok()
                         ? rt.block_on(sink.manager().dispatch_command(std::move(*command)))
                         : Status(Err(command.error().message()));
        if (!set.ok()) std::fprintf(stderr, "error: %s\n", set.error().message().c_str());
    }

    std::string text;
    while (std::getline(std::cin, text)) {
        if (text.empty() || text[0] == '#') continue;
        if (Status done = tool.line(text); !done.ok())
            std::fprintf(stderr, "error: %s\n", done.error().message().c_str());
    }
    std::this_thread::sleep_for(300ms);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("window-actor",
                       "the window actor over a fake shell, a real store and command channel",
                       run_window_actor);

}  // namespace velmora::dev
