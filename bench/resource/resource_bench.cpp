// Page fetches of the bundle's files on a private X server.
//
// resource/app_files: one page at velmora://app/index.html fetches 500 files of 20 KB of its
// bundle (all at once, each read whole) through the resource server.
// resource/baseline_file_scheme: the same page and files at file://, loaded by WebKit itself.
// The shell keeps file pages from fetching other files (WebKit's default); the benchmark lifts
// that on its own web views, then reloads the file page, so the baseline can fetch at all.
//
// Each page waits for its turn by asking the "bench" handler every millisecond; the benchmark
// thread sets the turn and waits for the page's "done".

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/shell_harness.hpp"

namespace {

using namespace velmora;
namespace fs = std::filesystem;

constexpr int kFiles = 500;
constexpr std::size_t kFileSize = 20 * 1024;

constexpr const char* kPage = R"HTML(<html><body><script>
const names = Array.from({ length: 500 }, (_, i) => "f" + i + ".txt");
const bench = window.webkit.messageHandlers.bench;
const probe = window.webkit.messageHandlers.probe;
window.__go = async () => {
  clearInterval(window.__poll);
  let bytes = 0;
  const bodies = await Promise.all(
      names.map((n) => fetch(n, { cache: "no-store" }).then((r) => r.arrayBuffer())));
  for (const b of bodies) bytes += b.byteLength;
  probe.postMessage(bytes === 500 * 20480 ? "done" : "short " + bytes);
  window.__poll = setInterval(() => bench.postMessage("turn?"), 1);
};
window.__poll = setInterval(() => bench.postMessage("turn?"), 1);
probe.postMessage("ready");
</script></body></html>)HTML";

struct Shared : bench::PageSignals {
    window::WindowId turn = 0;  // the window whose page may run next
    std::string failure;
};
Shared shared;

void run_batches(benchmark::State& state, window::WindowId window) {
    for (auto _ : state) {
        std::unique_lock lock(shared.mutex);
        const int done = shared.done;
        shared.turn = window;
        shared.cv.wait(lock, [&] { return shared.done > done || !shared.failure.empty(); });
        if (!shared.failure.empty()) {
            state.SkipWithError(shared.failure.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
    state.SetBytesProcessed(state.iterations() * kFiles * static_cast<std::int64_t>(kFileSize));
}

window::WindowId app_window = 0;
window::WindowId file_window = 0;

void resource_app_files(benchmark::State& state) {
    run_batches(state, app_window);
}
void resource_baseline_file_scheme(benchmark::State& state) {
    run_batches(state, file_window);
}

BENCHMARK(resource_app_files)
    ->Name("resource/app_files")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(resource_baseline_file_scheme)
    ->Name("resource/baseline_file_scheme")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

WebKitWebView* find_web_view(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    WebKitWebView* found = nullptr;
    for (GList* c = children; c != nullptr && found == nullptr; c = c->next) {
        found = find_web_view(GTK_WIDGET(c->data));
    }
    g_list_free(children);
    return found;
}

// On the main thread: lets every file page fetch files, and reloads the file pages.
gboolean allow_file_fetches(gpointer) {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
        WebKitWebView* view = find_web_view(GTK_WIDGET(w->data));
        if (view == nullptr) continue;
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
        const char* uri = webkit_web_view_get_uri(view);
        if (uri != nullptr && g_str_has_prefix(uri, "file://")) webkit_web_view_reload(view);
    }
    g_list_free(windows);
    return G_SOURCE_REMOVE;
}

fs::path make_bundle() {
    std::string pattern = (fs::temp_directory_path() / "velmora-resource-bench-XXXXXX").string();
    fs::path dir = mkdtemp(pattern.data());
    std::ofstream(dir / "index.html") << kPage;
    std::string content(kFileSize, 'x');
    for (int i = 0; i < kFiles; ++i) {
        content[0] = static_cast<char>('a' + i % 26);
        std::ofstream(dir / ("f" + std::to_string(i) + ".txt"), std::ios::binary) << content;
    }
    return dir;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const fs::path bundle = make_bundle();
    window::ShellConfig config;
    config.version = "0.14.1";
    config.extra_handlers.push_back(
        {"probe", [](window::WindowId, const std::string& text) -> std::optional<std::string> {
             if (text == "ready") return shared.count(shared.ready);
             if (text == "done") return shared.count(shared.done);
             std::lock_guard lock(shared.mutex);
             shared.failure = text;
             shared.cv.notify_all();
             return std::nullopt;
         }});
    config.extra_handlers.push_back(
        {"bench", [](window::WindowId id, const std::string&) -> std::optional<std::string> {
             std::lock_guard lock(shared.mutex);
             if (shared.turn != id) return std::nullopt;
             shared.turn = 0;
             return std::string("window.__go()");
         }});
    bench::run_shell_benchmarks(
        "resource", std::move(config), {},
        [bundle](window::WindowManagerHandle handle) {
            window::WindowOptions app;
            app.content = {window::WebviewContent::Kind::BundleDir, bundle.string()};
            window::WindowOptions file;
            file.content = {window::WebviewContent::Kind::Url,
                            "file://" + (bundle / "index.html").string()};
            Result<window::WindowId> a = handle.create_window(std::move(app));
            Result<window::WindowId> f = handle.create_window(std::move(file));
            if (!a.ok() || !f.ok()) {
                std::fprintf(stderr, "resource benchmark: no window\n");
                return;
            }
            app_window = *a;
            file_window = *f;
            shared.wait_for(shared.ready, 2);
            g_main_context_invoke(nullptr, allow_file_fetches, nullptr);
            // The reloaded file page says "ready" again.
            shared.wait_for(shared.ready, 3);
            benchmark::RunSpecifiedBenchmarks();
        },
        [bundle] {
            std::error_code ec;
            fs::remove_all(bundle, ec);
        });
}
