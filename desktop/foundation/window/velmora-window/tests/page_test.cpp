// The shell around real pages on a private X server: the bridge's queue and listeners, its
// overflow, resource addresses, set-size rounding, foreign origins, and the painted surface.

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "velmora/log/capture.hpp"
#include "velmora/sample/testing.hpp"
#include "velmora/testing/xvfb.hpp"
#include "velmora/window/manager.hpp"

namespace velmora::window {
namespace {

// One manager on the main thread; `script` drives it from another thread and the loop ends
// when the script returns.
class Shell {
public:
    Shell() {
        ShellConfig config;
        config.version = "0.14.1";
        config.extra_handlers.push_back({"probe", [this](WindowId id, const std::string& text) {
                                             std::lock_guard lock(mutex_);
                                             probes_.push_back(std::to_string(id) + " " + text);
                                             cv_.notify_all();
                                             return std::nullopt;
                                         }});
        auto created = create_window_manager(config);
        if (!created.ok()) return;
        manager_ = std::move(created->first);
        handle_.emplace(created->second.handle);
        events_.emplace(handle_->subscribe_events());
        ipc_.emplace(handle_->subscribe_ipc_events());
    }
    bool ok() const { return handle_.has_value(); }

    void run(std::function<void(Shell&)> script) {
        std::thread driver([&] {
            script(*this);
            handle_->exit_event_loop();
        });
        run_window_manager(std::move(manager_));
        driver.join();
    }

    WindowManagerHandle& handle() { return *handle_; }

    // The next probe line that starts with `prefix` (lines before it are dropped).
    std::string probe(const std::string& prefix) {
        std::unique_lock lock(mutex_);
        std::string found;
        cv_.wait_for(lock, std::chrono::seconds(20), [&] {
            while (!probes_.empty()) {
                std::string line = std::move(probes_.front());
                probes_.pop_front();
                if (line.rfind(prefix, 0) == 0) {
                    found = std::move(line);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Manager events until `until` holds for one (or 20 s pass).
    std::vector<WindowManagerEvent> events_until(
        std::function<bool(const WindowManagerEvent&)> until) {
        std::vector<WindowManagerEvent> seen;
        for (int i = 0; i < 2000; ++i) {
            while (auto next = events_->try_recv()) {
                if (auto* e = std::get_if<WindowManagerEvent>(&*next)) {
                    seen.push_back(*e);
                    if (until(*e)) return seen;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return seen;
    }

    std::optional<IPCWebEvent> next_command() {
        for (int i = 0; i < 2000; ++i) {
            if (auto next = ipc_->try_recv())
                if (auto* e = std::get_if<IPCWebEvent>(&*next)) return *e;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    void forward(WindowId id, const std::string& json_text) {
        handle_->send_window_request(request::SendIpcMessage{id, *json::parse(json_text)});
    }

private:
    WindowManagerPtr manager_;
    std::optional<WindowManagerHandle> handle_;
    std::optional<runtime::BroadcastReceiver<WindowManagerEvent>> events_;
    std::optional<runtime::BroadcastReceiver<IPCWebEvent>> ipc_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> probes_;
};

constexpr const char* kBridgePage = R"HTML(<html><body><script>
const report = (t) => window.webkit.messageHandlers.probe.postMessage(t);
const v = window.velmora;
const forward = v.ipc.forward.bind(v.ipc);
let pushes = 0;
if (v.root === "queue") {
  const first = [], second = [];
  v.ipc.forward = (m) => {
    forward(m);
    if (++pushes !== 3) return;
    v.ipc.addMessageListener((m) => { first.push(m.n); if (m.n === 4) report("first " + first); });
    v.ipc.addMessageListener((m) => { second.push(m.n); if (m.n === 4) report("second " + second); });
    report("listening");
  };
  report("ready " + [v.platform, v.root, v.executionScope, v.version, v.initialTheme].join(" "));
  report("url " + v.resource.getUrl("media", ["a b", "x/y"]));
  report("url " + v.resource.getUrl("media", "p", { t: 1 }));
  try { v.resource.getUrl(""); } catch (e) { report("error " + e.message); }
  let calls = 0;
  v.fullscreen.addListener(() => calls++);
  v.fullscreen.updateFullscreenStatus(true);
  v.fullscreen.updateFullscreenStatus(true);
  report("fullscreen " + calls);
  v.ipc.send({ kind: { kind: "request.undo" }, scope: null, transaction: null,
               interaction: null, source_window: null });
  v.window.setSize(640.5, 480);
} else {
  const got = [];
  v.ipc.forward = (m) => {
    forward(m);
    if (++pushes !== 300) return;
    v.ipc.addMessageListener((m) => got.push(m));
    report("listened " + got.length + " " + v.ipc.queuedIncomingMessages.length);
  };
  report("ready " + v.root);
}
</script></body></html>)HTML";

WindowOptions page(const std::string& html, std::optional<std::string> root) {
    WindowOptions options;
    options.content = {WebviewContent::Kind::Html, html};
    options.root = std::move(root);
    options.size = std::pair{400.0, 300.0};
    return options;
}

TEST(Pages, BridgeQueueListenersOverflowAndForeignOrigins) {
    ASSERT_TRUE(testing::process_xvfb().ready());
    log::LogCapture capture;
    Shell shell;
    ASSERT_TRUE(shell.ok());
    const std::string dir = ::testing::TempDir() + "velmora-page-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    {
        std::ofstream(dir + "/foreign.html")
            << "<html><body><script>window.webkit.messageHandlers.velmora.postMessage("
               "JSON.stringify({type:'control',message:{type:'close'}}));"
               "window.webkit.messageHandlers.probe.postMessage('foreign ' + typeof "
               "window.velmora);</script></body></html>";
    }
    shell.run([&](Shell& s) {
        Result<WindowId> queue = s.handle().create_window(page(kBridgePage, "queue"));
        ASSERT_TRUE(queue.ok()) << queue.error().chain_text();
        EXPECT_EQ(*queue, 1u);
        EXPECT_EQ(s.probe("1 ready"), "1 ready linux queue prod 0.14.1 light");
        EXPECT_EQ(s.probe("1 url"), "1 url velmora://resource/media/a%20b/x%2Fy?");
        EXPECT_EQ(s.probe("1 url"), "1 url velmora://resource/media/p?t=1");
        EXPECT_EQ(s.probe("1 error"), "1 error Tag is required");
        EXPECT_EQ(s.probe("1 fullscreen"), "1 fullscreen 1");
        std::optional<IPCWebEvent> command = s.next_command();
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(command->window, std::optional<WindowId>(1));
        EXPECT_TRUE(command->payload.command.kind.is_request_undo());
        auto resized = s.events_until([](const WindowManagerEvent& e) {
            auto* r = std::get_if<event::WindowResized>(&e);
            return r && r->width == 641 && r->height == 480;
        });
        ASSERT_FALSE(resized.empty());
        EXPECT_TRUE(std::holds_alternative<event::WindowResized>(resized.back()));

        // Pushes before any listener go to the first listener only, in order.
        for (int n = 1; n <= 3; ++n) s.forward(1, "{\"n\":" + std::to_string(n) + "}");
        EXPECT_EQ(s.probe("1 listening"), "1 listening");
        s.forward(1, "{\"n\":4}");
        EXPECT_EQ(s.probe("1 first"), "1 first 1,2,3,4");
        EXPECT_EQ(s.probe("1 second"), "1 second 4");

        // More than 256 waiting pushes are dropped; the first listener asks for a snapshot.
        Result<WindowId> overflow = s.handle().create_window(page(kBridgePage, "overflow"));
        ASSERT_TRUE(overflow.ok());
        EXPECT_EQ(s.probe("2 ready"), "2 ready overflow");
        for (int n = 1; n <= 300; ++n) s.forward(2, "{\"n\":" + std::to_string(n) + "}");
        EXPECT_EQ(s.probe("2 listened"), "2 listened 0 0");
        auto stale = s.events_until([](const WindowManagerEvent& e) {
            return std::holds_alternative<event::StaleSnapshot>(e);
        });
        ASSERT_FALSE(stale.empty());
        EXPECT_EQ(std::get<event::StaleSnapshot>(stale.back()).id, 2u);

        // A page of another origin gets no bridge and its posts are dropped.
        WindowOptions foreign;
        foreign.content = {WebviewContent::Kind::Url, "file://" + dir + "/foreign.html"};
        Result<WindowId> third = s.handle().create_window(foreign);
        ASSERT_TRUE(third.ok());
        EXPECT_EQ(s.probe("3 foreign"), "3 foreign undefined");
        s.handle().close_window(2);
        auto closed = s.events_until([](const WindowManagerEvent& e) {
            return std::holds_alternative<event::WindowClosed>(e);
        });
        for (const auto& e : closed)
            if (auto* c = std::get_if<event::WindowClosed>(&e)) EXPECT_EQ(c->id, 2u);
    });
    EXPECT_TRUE(
        capture.contains(log::Level::Warn, "Dropped page message from foreign origin: file://"));
    std::filesystem::remove_all(dir);
}

// The pixel of the root window at (x, y) as "r,g,b".
std::string pixel(const std::string& shot, int x, int y) {
    const std::string command =
        "convert " + shot + " -format '%[fx:int(255*p{" + std::to_string(x) + "," +
        std::to_string(y) + "}.r)],%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) +
        "}.g)],%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.b)]' info:";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[64];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

TEST(Pages, TheSurfaceShowsThroughATransparentPage) {
    ASSERT_TRUE(testing::process_xvfb().ready());
    Shell shell;
    ASSERT_TRUE(shell.ok());
    const std::string html = R"(<html><body style="margin:0">
<div style="width:200px;height:150px;background:#3080c0"></div><script>
requestAnimationFrame(() => requestAnimationFrame(() =>
  setTimeout(() => window.webkit.messageHandlers.probe.postMessage("painted"), 200)));
</script></body></html>)";
    const std::string shot =
        ::testing::TempDir() + "velmora-shot-" + std::to_string(getpid()) + ".png";
    const std::string display = testing::process_xvfb().display();
    shell.run([&](Shell& s) {
        ASSERT_TRUE(s.handle().create_window(page(html, std::nullopt)).ok());
        EXPECT_EQ(s.probe("1 painted"), "1 painted");
        ASSERT_TRUE(
            testing::Xvfb::run_quiet("import -display " + display + " -window root " + shot));
        EXPECT_EQ(pixel(shot, 10, 10), "48,128,192");
        EXPECT_EQ(pixel(shot, 300, 50), "255,255,255");

        setenv("GTK_THEME", "Adwaita:dark", 1);
        ASSERT_TRUE(s.handle().create_window(page(html, std::nullopt)).ok());
        EXPECT_EQ(s.probe("2 painted"), "2 painted");
        ASSERT_TRUE(
            testing::Xvfb::run_quiet("import -display " + display + " -window root " + shot));
        EXPECT_EQ(pixel(shot, 10, 10), "48,128,192");
        EXPECT_EQ(pixel(shot, 300, 50), "10,10,10");
        unsetenv("GTK_THEME");
    });
    std::remove(shot.c_str());
}

// A 320 x 240 view behind a transparent page shows the channel's NV12 frame, converted.
TEST(Pages, ViewsShowFramesBehindThePage) {
    ASSERT_TRUE(testing::process_xvfb().ready());
    Shell shell;
    ASSERT_TRUE(shell.ok());
    const std::string html = R"(<html><body style="margin:0"><script>
requestAnimationFrame(() => requestAnimationFrame(() =>
  setTimeout(() => window.webkit.messageHandlers.probe.postMessage("painted"), 200)));
</script></body></html>)";
    const std::string shot =
        ::testing::TempDir() + "velmora-views-" + std::to_string(getpid()) + ".png";
    const std::string display = testing::process_xvfb().display();
    const std::uint32_t w = 64, h = 36;
    std::vector<std::byte> luma(w * h, std::byte(81)), chroma(w * h / 2);
    for (std::size_t i = 0; i < chroma.size(); i += 2) {
        chroma[i] = std::byte(90);
        chroma[i + 1] = std::byte(240);
    }
    auto red = std::make_shared<sample::test::MemoryVideoSample>(
        w, h, time::Time{0, 1}, sample::VideoSampleFormat::NV12,
        std::vector<sample::test::MemoryVideoSample::Plane>{{luma, w}, {chroma, w}});
    shell.run([&](Shell& s) {
        Result<WindowId> id = s.handle().create_window(page(html, std::nullopt));
        ASSERT_TRUE(id.ok());
        EXPECT_EQ(s.probe("1 painted"), "1 painted");
        s.handle().send_window_request(request::UpdateFramebufferViews{
            *id, {FramebufferView{"cam", 0.1, 0.1, 0.8, 0.8, false, std::nullopt}}});
        s.handle().post_channel_data({{"cam", red}});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_TRUE(
            testing::Xvfb::run_quiet("import -display " + display + " -window root " + shot));
        EXPECT_EQ(pixel(shot, 200, 150), "255,0,0");
        EXPECT_EQ(pixel(shot, 20, 20), "255,255,255");   // outside the view: the clear colour
        EXPECT_EQ(pixel(shot, 200, 40), "246,248,246");  // the band above the fitted frame
    });
    std::remove(shot.c_str());
}

}  // namespace
}  // namespace velmora::window
