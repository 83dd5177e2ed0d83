#include <gtest/gtest.h>

#include "support.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/window/ipc.hpp"

namespace velmora::window {
namespace {

constexpr const char* kCommand =
    R"({"kind":{"kind":"request.undo"},"scope":null,"transaction":null,"interaction":null,"source_window":null})";

struct Fixture {
    testing::RecordingProxy recording;
    runtime::BroadcastSender<IPCWebEvent> ipc =
        runtime::broadcast<IPCWebEvent>(kEventCapacity).sender;
    WindowContext context{recording.proxy(), ipc};
};

std::string control(const std::string& message) {
    return R"({"type":"control","message":)" + message + "}";
}

// Each text either reaches the manager as one request, or is dropped with an error line that
// starts with the expected prefix.
TEST(PageMessages, ControlRequestsAreReadOrRejected) {
    struct Case {
        std::string text;
        std::size_t request_index;  // in WindowManagerRequest, or npos when rejected
        const char* error_prefix;
    } cases[] = {
        {control(R"({"type":"set-size","width":-5,"height":480})"), 13, nullptr},
        {control(R"({"type":"set-min-size","width":400,"height":300})"), 12, nullptr},
        {control(R"({"type":"toggle-maximize","reason":"double click"})"), 3, nullptr},
        {control(R"({"type":"start-dragging"})"), 4, nullptr},
        {control(R"({"type":"close"})"), 7, nullptr},
        {control(R"({"type":"minimize"})"), 8, nullptr},
        {control(
             R"({"type":"shortcut","ctrl":false,"shift":false,"meta":false,"alt":false,"code":"KeyS"})"),
         15, nullptr},
        {control(R"({"type":"update-framebuffer-views","updates":[]})"), 1, nullptr},
        {R"({"type":"IPC","message":{}})", std::string::npos, "Failed to parse IPC request: "},
        {R"({"type":"Control","message":{"type":"close"}})", std::string::npos,
         "Failed to parse IPC request: "},
        {control(R"({"type":"set-size","width":480.5,"height":480})"), std::string::npos,
         "Failed to parse IPC request: "},
        {control(R"({"type":"set-size","width":2147483648,"height":480})"), std::string::npos,
         "Failed to parse IPC request: "},
        {control(R"({"type":"shortcut","ctrl":true,"shift":false,"meta":false,"alt":false})"),
         std::string::npos, "Failed to parse IPC request: "},
        {control(R"({"type":"SetSize","width":1,"height":1})"), std::string::npos,
         "Failed to parse IPC request: "},
        {"not json", std::string::npos, "Failed to parse IPC request: "},
        {R"({"type":"ipc","message":"request.undo"})", std::string::npos,
         "Failed to parse IPC message: "},
    };
    for (const Case& c : cases) {
        Fixture f;
        log::LogCapture capture;
        handle_webview_ipc_message(f.context, 7, c.text);
        std::vector<StampedRequest> posted = f.recording.take();
        if (c.request_index == std::string::npos) {
            EXPECT_TRUE(posted.empty()) << c.text;
            ASSERT_EQ(capture.lines().size(), 1u) << c.text;
            EXPECT_EQ(capture.lines()[0].level, log::Level::Error);
            EXPECT_EQ(capture.lines()[0].message.rfind(c.error_prefix, 0), 0u)
                << capture.lines()[0].message;
            continue;
        }
        ASSERT_EQ(posted.size(), 1u) << c.text;
        EXPECT_EQ(posted[0].request.index(), c.request_index) << c.text;
        EXPECT_TRUE(capture.lines().empty()) << c.text;
    }
}

TEST(PageMessages, RequestsCarryThePostingWindowAndTheirValues) {
    Fixture f;
    handle_webview_ipc_message(f.context, 7,
                               control(R"({"type":"set-size","width":-5,"height":480})"));
    handle_webview_ipc_message(
        f.context, 7,
        control(
            R"({"type":"shortcut","ctrl":false,"shift":false,"meta":false,"alt":false,"code":"KeyS"})"));
    std::vector<StampedRequest> posted = f.recording.take();
    ASSERT_EQ(posted.size(), 2u);
    const auto& size = std::get<request::SetSize>(posted[0].request);
    EXPECT_EQ(size.id, 7u);
    EXPECT_EQ(size.width, -5);
    EXPECT_EQ(size.height, 480);
    const auto& shortcut = std::get<request::Shortcut>(posted[1].request);
    EXPECT_FALSE(shortcut.ctrl || shortcut.shift || shortcut.meta || shortcut.alt);
    EXPECT_EQ(shortcut.code, "KeyS");
}

TEST(PageMessages, CommandsGoToTheIpcBroadcastWithTheWindowId) {
    Fixture f;
    {
        log::LogCapture capture;
        handle_webview_ipc_message(f.context, 3,
                                   std::string(R"({"type":"ipc","message":)") + kCommand + "}");
        EXPECT_TRUE(
            capture.contains(log::Level::Error, "Failed to send IPC message: channel closed"));
    }
    auto rx = f.ipc.subscribe();
    handle_webview_ipc_message(f.context, 3,
                               std::string(R"({"type":"ipc","message":)") + kCommand + "}");
    auto got = rx.try_recv();
    ASSERT_TRUE(got.has_value());
    const IPCWebEvent& event = std::get<IPCWebEvent>(*got);
    EXPECT_EQ(event.window, std::optional<WindowId>(3));
    EXPECT_TRUE(event.payload.command.kind.is_request_undo());
    EXPECT_TRUE(f.recording.take().empty());
}

TEST(PageMessages, StaleSnapshotRequestsCoalescePerWindowWhileOneIsQueued) {
    Fixture f;
    const std::string stale = control(R"({"type":"stale-snapshot"})");
    handle_webview_ipc_message(f.context, 1, stale);
    handle_webview_ipc_message(f.context, 1, stale);
    handle_webview_ipc_message(f.context, 2, stale);
    EXPECT_EQ(f.recording.take().size(), 2u);  // one per window
    f.context.stale->taken(1);                 // the manager took window 1's request
    handle_webview_ipc_message(f.context, 1, stale);
    EXPECT_EQ(f.recording.take().size(), 1u);
}

TEST(PageMessages, AnEndedLoopIsLogged) {
    Fixture f;
    f.recording.close();
    log::LogCapture capture;
    handle_webview_ipc_message(f.context, 1, control(R"({"type":"close"})"));
    EXPECT_TRUE(capture.contains(
        log::Level::Error, "Failed to forward IPC request: Tried to wake up a closed `EventLoop`"));
}

TEST(FramebufferViews, ReaderRules) {
    const std::string base =
        R"("channel":"screen","xRatio":0,"yRatio":-0.25,"widthRatio":1.5,"heightRatio":0.5)";
    struct Case {
        std::string text;
        bool ok;
        std::optional<SizingMode> mode;
        const char* error_part;
    } cases[] = {
        {"{" + base + R"(,"mirrored":false,"sizing_mode":"contain"})", true, SizingMode::Contain,
         ""},
        {"{" + base + R"(,"mirrored":true})", true, std::nullopt, ""},
        {"{" + base + R"(,"mirrored":true,"sizing_mode":null})", true, std::nullopt, ""},
        {"{" + base + R"(,"mirrored":true,"sizing_mode":{"fill":null}})", true, SizingMode::Fill,
         ""},
        {"{" + base + R"(,"mirrored":true,"sizing_mode":"cover"})", false, std::nullopt,
         "unknown variant `cover`"},
        {"{" + base + R"(,"mirrored":null})", false, std::nullopt, "a boolean"},
        {"{" + base + "}", false, std::nullopt, "missing field `mirrored`"},
        {R"(["screen",0,0,1,1,true])", false, std::nullopt,
         "struct FramebufferView with 7 elements"},
    };
    for (const Case& c : cases) {
        Result<FramebufferView> read = json::from_text<FramebufferView>(c.text);
        ASSERT_EQ(read.ok(), c.ok) << c.text << (read.ok() ? "" : " " + read.error().message());
        if (!c.ok) {
            EXPECT_NE(read.error().message().find(c.error_part), std::string::npos)
                << read.error().message();
            continue;
        }
        EXPECT_EQ(read->sizing_mode, c.mode) << c.text;
        EXPECT_EQ(read->y_ratio, -0.25);
        EXPECT_EQ(read->width_ratio, 1.5);
    }
}

}  // namespace
}  // namespace velmora::window
