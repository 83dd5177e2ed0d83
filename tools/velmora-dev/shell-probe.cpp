// `velmora-dev shell-probe`: one window of the window shell around a page, with the page's
// commands, the manager's events and a test-only message handler "probe" on standard output.
//
//   velmora-dev shell-probe (--html FILE | --bundle DIR | --url URL) [--title T] [--size WxH]
//                           [--root R] [--ui-target bundled|dev]
//
// The program's asset and log handlers answer `velmora://resource/` addresses.
// Output lines: `ipc <window> <command JSON>`, `event <debug text>`, `probe <text>`.
// Standard input: `forward <JSON>` (to every window), `close <id>`, `exit`,
// `frame <ch> <W> <H> <nv12|bgra|rgba> <file>` (a raw frame for the views of channel <ch>),
// `app-menu <list JSON>`, `show-menu <id>`, `context-menu <id> <list JSON>` (WindowMenuItem
// lists; a chosen entry prints `event MenuClicked("<id>")`).

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame_file.hpp"
#include "process/main/runtime/resource_handlers.hpp"
#include "stderr_sink.hpp"
#include "subcommand.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/log/log.hpp"
#include "velmora/model/json.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/window/manager.hpp"

namespace velmora::dev {
namespace {

std::mutex out_mutex;

void print_line(const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int usage(const std::string& problem) {
    std::fprintf(stderr,
                 "shell-probe: %s\nusage: velmora-dev shell-probe (--html FILE | --bundle DIR | "
                 "--url URL) [--title T] [--size WxH] [--root R] [--ui-target bundled|dev]\n",
                 problem.c_str());
    return 2;
}

int run_shell_probe(std::vector<std::string> args) {
    window::WindowOptions options;
    options.title = std::nullopt;
    window::ShellConfig config;
    config.version = "0.14.1";
    bool has_content = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (i + 1 >= args.size()) return usage("missing value after " + a);
        const std::string& v = args[++i];
        if (a == "--html") {
            std::ifstream in(v);
            if (!in) return usage("cannot read " + v);
            std::stringstream text;
            text << in.rdbuf();
            options.content = {window::WebviewContent::Kind::Html, text.str()};
            has_content = true;
        } else if (a == "--bundle") {
            options.content = {window::WebviewContent::Kind::BundleDir, v};
            has_content = true;
        } else if (a == "--url") {
            options.content = {window::WebviewContent::Kind::Url, v};
            has_content = true;
        } else if (a == "--title") {
            options.title = v;
        } else if (a == "--size") {
            double w = 0, h = 0;
            if (std::sscanf(v.c_str(), "%lfx%lf", &w, &h) != 2) return usage("bad size " + v);
            options.size = std::pair{w, h};
        } else if (a == "--root") {
            options.root = v;
        } else if (a == "--ui-target") {
            if (v != "bundled" && v != "dev") return usage("bad ui target " + v);
            config.ui_target = v == "dev" ? window::UiTarget::Dev : window::UiTarget::Bundled;
        } else {
            return usage("unknown option " + a);
        }
    }
    if (!has_content) return usage("one of --html, --bundle or --url is needed");

    (void)log::install_sink(std::make_unique<StderrSink>());
    log::set_max_level(log::LevelFilter::Info);
    config.extra_handlers.push_back(
        {"probe", [](window::WindowId, const std::string& text) -> std::optional<std::string> {
             print_line("probe " + text);
             return std::nullopt;
         }});

    auto created = window::create_window_manager(config);
    if (!created.ok()) {
        std::fprintf(stderr, "shell-probe: %s\n", created.error().full_text().c_str());
        return 1;
    }
    auto [manager, parts] = std::move(created).value();
    window::WindowManagerHandle handle = parts.handle;
    {
        runtime::Runtime rt(runtime::RuntimeOptions{.current_thread = true});
        auto registering = main_runtime::register_runtime_resource_handlers(
            parts.resources, main_runtime::default_resource_handlers());
        Status registered = rt.block_on(std::move(registering));
        if (!registered.ok()) {
            std::fprintf(stderr, "shell-probe: %s\n", registered.error().full_text().c_str());
            return 1;
        }
    }

    std::thread([rx = handle.subscribe_events()]() mutable {
        for (;;) {
            auto next = rx.blocking_recv();
            if (auto* e = std::get_if<window::WindowManagerEvent>(&next))
                print_line("event " + window::debug_text(*e));
            else if (std::holds_alternative<runtime::Closed>(next))
                return;
        }
    }).detach();
    std::thread([rx = handle.subscribe_ipc_events()]() mutable {
        for (;;) {
            auto next = rx.blocking_recv();
            if (auto* e = std::get_if<window::IPCWebEvent>(&next)) {
                std::string text;
                json::Writer writer(text);
                write_sorted(writer, e->payload.command);
                print_line("ipc " + std::to_string(e->window.value_or(0)) + " " + text);
            } else if (std::holds_alternative<runtime::Closed>(next)) {
                return;
            }
        }
    }).detach();
    std::thread([handle, options]() mutable {
        Result<window::WindowId> id = handle.create_window(std::move(options));
        if (!id.ok()) {
            std::fprintf(stderr, "shell-probe: %s\n", id.error().full_text().c_str());
            handle.exit_event_loop();
            return;
        }
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.rfind("forward ", 0) == 0) {
                Result<json::Value> value = json::parse(line.substr(8));
                if (!value.ok()) {
                    std::fprintf(stderr, "shell-probe: %s\n", value.error().message().c_str());
                    continue;
                }
                handle.send_window_request(window::request::SendIpcMessage{std::nullopt, *value});
            } else if (line.rfind("frame ", 0) == 0) {
                std::istringstream words(line.substr(6));
                std::string channel, format, file;
                std::uint32_t w = 0, h = 0;
                if (!(words >> channel >> w >> h >> format >> file)) {
                    std::fprintf(stderr, "shell-probe: bad frame line\n");
                    continue;
                }
                auto frame = read_frame_file(file, w, h, format);
                if (!frame.ok()) {
                    std::fprintf(stderr, "shell-probe: %s\n", frame.error().message().c_str());
                    continue;
                }
                handle.post_channel_data({{channel, *frame}});
            } else if (line.rfind("app-menu ", 0) == 0 || line.rfind("context-menu ", 0) == 0) {
                const bool context = line[0] == 'c';
                std::istringstream words(line);
                std::string word;
                window::WindowId id = 0;
                words >> word;
                if (context) words >> id;
                std::string list;
                std::getline(words, list);
                auto items = model::read_json<std::vector<window::WindowMenuItem>>(
                    list, model::ReadPath::Text);
                if (!items.ok()) {
                    std::fprintf(stderr, "shell-probe: %s\n", items.error().message().c_str());
                    continue;
                }
                if (context)
                    handle.show_context_menu(std::move(*items), id);
                else
                    handle.update_app_menu(std::move(*items));
            } else if (line.rfind("show-menu ", 0) == 0) {
                handle.show_app_menu(static_cast<window::WindowId>(std::stoul(line.substr(10))));
            } else if (line.rfind("close ", 0) == 0) {
                handle.close_window(static_cast<window::WindowId>(std::stoul(line.substr(6))));
            } else if (line == "exit") {
                break;
            }
        }
        handle.exit_event_loop();
    }).detach();

    const int code = window::run_window_manager(std::move(manager));
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("shell-probe",
                       "a window of the shell around a page; its messages and events",
                       run_shell_probe);

}  // namespace velmora::dev
