// The launcher's operations and actor.

#include "process/main/runtime/actors/launcher/launcher.hpp"

#include <gio/gio.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "process/main/runtime/actors/actor.hpp"
#include "velmora/base/utf8.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::launcher_actor {

using runtime::Task;
namespace fs = std::filesystem;

namespace {

constexpr int kShowItemsTimeoutMs = 5000;

Error gerror_text(GError* error, std::string_view fallback) {
    Error out(error && error->message ? std::string(error->message) : std::string(fallback));
    if (error) g_error_free(error);
    return out;
}

class GioDesktop final : public Desktop {
public:
    Status open_uri(const std::string& uri) override {
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
        return Err(gerror_text(error, "unable to open " + uri));
    }

    Status show_item(const std::string& uri) override {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) return Err(gerror_text(error, "no session bus"));
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&items, "s", uri.c_str());
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""),
            nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &error);
        g_object_unref(bus);
        if (!reply) return Err(gerror_text(error, "ShowItems failed"));
        g_variant_unref(reply);
        return {};
    }
};

// Runs blocking desktop work on the run time's blocking pool while the caller waits. A
// panicked or cancelled job is returned as it is, without a context message.
template <typename F>
Task<Status> on_blocking_thread(F work, std::string context) {
    auto job = runtime::spawn_blocking(std::move(work));
    Result<Status> joined = co_await std::move(job);
    if (!joined.ok()) co_return Err(std::move(joined).error());
    if (!joined->ok()) co_return Err(std::move(*joined).error().context(std::move(context)));
    co_return Status{};
}

Status open_folder_now(Desktop& desktop, const fs::path& path) {
    // The desktop's default handler of a file may run it: only a folder is handed over.
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return Err("Not a folder: " + path.string());
    fs::path absolute = path.is_absolute() ? path : fs::absolute(path);
    Status opened = desktop.open_uri(file_uri(absolute));
    if (!opened.ok()) return Err(std::move(opened).error().context("Failed to open folder"));
    return {};
}

Status reveal_now(Desktop& desktop, const fs::path& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        return Err(Error::from_errno("Failed to resolve " + path.string(), errno));
    }
    std::string canonical(resolved);
    if (!is_valid_utf8(canonical)) return Err("Failed to convert path to string");
    std::string uri = file_uri(canonical);
    if (desktop.show_item(uri).ok()) return {};
    // No file manager on the bus: the folder alone is better than nothing.
    Status opened = desktop.open_uri(file_uri(fs::path(canonical).parent_path()));
    if (!opened.ok())
        return Err(std::move(opened).error().context("Failed to open file in folder"));
    return {};
}

Task<void> serve(std::shared_ptr<Desktop> desktop, LauncherRequest request) {
    if (auto* open = std::get_if<OpenUrl>(&request)) {
        (void)open->reply.send(open_with_default_handler(*desktop, open->url));
    } else if (auto* folder = std::get_if<OpenFolder>(&request)) {
        auto opening = open_folder(desktop, folder->path);
        Status opened = co_await std::move(opening);
        (void)folder->reply.send(std::move(opened));
    } else if (auto* reveal = std::get_if<RevealFileInFolder>(&request)) {
        auto revealing = reveal_file_in_folder(desktop, reveal->path);
        Status revealed = co_await std::move(revealing);
        (void)reveal->reply.send(std::move(revealed));
    }
}

Task<void> run_launcher_actor(runtime::Receiver<LauncherRequest> requests,
                              runtime::Executor executor, std::shared_ptr<Desktop> desktop) {
    while (true) {
        auto receiving = requests.recv();
        std::optional<LauncherRequest> request = co_await std::move(receiving);
        if (!request) co_return;
        (void)runtime::spawn(executor, serve(desktop, std::move(*request)));
    }
}

}  // namespace

std::shared_ptr<Desktop> gio_desktop() {
    return std::make_shared<GioDesktop>();
}

std::string file_uri(const fs::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path.string()) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

Status open_with_default_handler(Desktop& desktop, std::string_view url) {
    if (Status web = check_web_address(url); !web.ok()) return web;
    return desktop.open_uri(std::string(url));
}

Task<Status> open_folder(std::shared_ptr<Desktop> desktop, fs::path path) {
    auto work = [desktop = std::move(desktop), path = std::move(path)] {
        return open_folder_now(*desktop, path);
    };
    auto opening = on_blocking_thread(std::move(work), "failed to open folder from launcher actor");
    co_return co_await std::move(opening);
}

Task<Status> reveal_file_in_folder(std::shared_ptr<Desktop> desktop, fs::path path) {
    auto work = [desktop = std::move(desktop), path = std::move(path)] {
        return reveal_now(*desktop, path);
    };
    auto revealing =
        on_blocking_thread(std::move(work), "failed to open file in folder from launcher actor");
    co_return co_await std::move(revealing);
}

LauncherHandle create_launcher_actor(runtime::Executor executor, std::shared_ptr<Desktop> desktop) {
    return LauncherHandle(main_runtime::start_actor<LauncherRequest>(
        executor, kLauncherRequestCapacity,
        [executor, desktop = std::move(desktop)](runtime::Receiver<LauncherRequest> requests) {
            return run_launcher_actor(std::move(requests), executor, desktop);
        }));
}

}  // namespace velmora::launcher_actor
