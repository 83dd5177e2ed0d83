// The screen picker's start on a private X server, against a bare web view.
//
// picker/first_state: the picker's set-up over one display (its window, the web view with the
// start-up script, the built-in page, the state pushes) until the first state has reached a
// listener of the loaded page.
// picker/baseline_bare_view: a bare GtkWindow of the same size with a WebKitWebView loading an
// empty page, until a script evaluated in it has reported back once the page is loaded.
//
// GTK runs on the main thread: each iteration turns the main context until its page reports,
// then the windows are released outside the timing.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "velmora/screen_picker/picker.hpp"
#include "velmora/testing/xvfb.hpp"

namespace {

using namespace velmora;

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

// Reports once the page's own script has run (queued states are handed to a new listener).
constexpr const char* kAfterLoad = R"JS(
const report = () => window.webkit.messageHandlers.probe.postMessage("state");
if (document.readyState === "loading")
  document.addEventListener("DOMContentLoaded", () => window.stateManager.addStateListener(report));
else
  window.stateManager.addStateListener(report);
)JS";

constexpr const char* kBareProbe = R"JS(
(() => {
  const report = () => window.webkit.messageHandlers.probe.postMessage("state");
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", report);
  else report();
})();
)JS";

pellix::EventLoop<screen_picker::ScreenPickerUserEvent>* loop = nullptr;

void turn_until(const bool& done) {
    while (!done) g_main_context_iteration(nullptr, TRUE);
}

void settle() {
    for (int i = 0; i < 50; ++i)
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
}

void picker_first_state(benchmark::State& state) {
    for (auto _ : state) {
        bool reported = false;
        screen_picker::GtkPickerOptions options;
        options.monitors = [] {
            return Result<std::vector<x11::Monitor>>(
                std::vector<x11::Monitor>{{"screen", 0, 0, kWidth, kHeight, true}});
        };
        options.probes.push_back({"probe", [&](const std::string&) { reported = true; }});
        options.probe_script = kAfterLoad;
        auto platform = screen_picker::create_gtk_picker_platform(loop->target(), options);
        auto setup = screen_picker::create_picker_windows(
            screen_picker::ScreenPickerMode::Region, *platform,
            [](screen_picker::ScreenPickerUserEvent) { return std::optional<std::string>(); });
        if (!setup.ok()) {
            state.SkipWithError(setup.error().message().c_str());
            return;
        }
        turn_until(reported);
        state.PauseTiming();
        setup = Err("released");
        platform.reset();
        settle();
        state.ResumeTiming();
    }
}

void on_bare_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
    *static_cast<bool*>(data) = true;
}

void on_bare_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED)
        webkit_web_view_evaluate_javascript(view, kBareProbe, -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
}

void picker_baseline_bare_view(benchmark::State& state) {
    for (auto _ : state) {
        bool reported = false;
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        g_signal_connect(content, "script-message-received::probe", G_CALLBACK(on_bare_message),
                         &reported);
        webkit_user_content_manager_register_script_message_handler(content, "probe");
        GtkWidget* view = GTK_WIDGET(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
        g_object_unref(content);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_bare_load), nullptr);
        gtk_container_add(GTK_CONTAINER(window), view);
        gtk_widget_show_all(window);
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<html><body></body></html>",
                                  "velmora://app/empty.html");
        turn_until(reported);
        state.PauseTiming();
        g_signal_handlers_disconnect_by_data(content, &reported);
        gtk_widget_destroy(window);
        settle();
        state.ResumeTiming();
    }
}

BENCHMARK(picker_first_state)
    ->Name("picker/first_state")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(picker_baseline_bare_view)
    ->Name("picker/baseline_bare_view")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    velmora::testing::Xvfb& x = velmora::testing::process_xvfb();
    if (!x.ready()) {
        std::fprintf(stderr, "picker benchmark: no X server\n");
        return 1;
    }
    auto created = pellix::EventLoop<screen_picker::ScreenPickerUserEvent>::create();
    if (!created.ok()) {
        std::fprintf(stderr, "picker benchmark: %s\n", created.error().chain_text().c_str());
        return 1;
    }
    loop = &*created;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
