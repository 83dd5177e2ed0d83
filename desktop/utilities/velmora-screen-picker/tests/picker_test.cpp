// The picker's set-up, page messages and loop handler over fake displays and pages: no X.

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "velmora/log/capture.hpp"
#include "velmora/screen_picker/picker.hpp"

namespace velmora::screen_picker {
namespace {

// Pages that record the scripts they are given; displays from a list.
class FakePlatform final : public PickerPlatform {
public:
    explicit FakePlatform(std::vector<x11::Monitor> monitors) : monitors_(std::move(monitors)) {}

    class View final : public PickerView {
    public:
        View(FakePlatform& owner, std::int32_t id) : owner_(owner), id_(id) {}
        Status evaluate(const std::string& script) override {
            if (owner_.refuse_scripts) return Err("The web view is gone");
            owner_.scripts[id_].push_back(script);
            return {};
        }
        pellix::WindowId native_id() const override { return 100 + pellix::WindowId(id_); }

    private:
        FakePlatform& owner_;
        std::int32_t id_;
    };

    Result<std::vector<x11::Monitor>> monitors() override { return monitors_; }
    Result<std::unique_ptr<PickerView>> create_view(const PickerViewSpec& spec) override {
        specs.push_back(spec);
        return std::unique_ptr<PickerView>(new View(*this, spec.id));
    }
    void focus_under_pointer() override { ++focused; }

    std::vector<PickerViewSpec> specs;
    std::map<std::int32_t, std::vector<std::string>> scripts;
    bool refuse_scripts = false;
    int focused = 0;

private:
    std::vector<x11::Monitor> monitors_;
};

const std::vector<x11::Monitor> kTwoDisplays = {{"DP-1", 0, 0, 1920, 1080, true},
                                                {"DP-2", 1920, 0, 2560, 1440, false}};

// A picker over the fake pages whose user events are queued here instead of on a loop.
struct Harness {
    explicit Harness(ScreenPickerMode mode = ScreenPickerMode::Region,
                     std::vector<x11::Monitor> monitors = kTwoDisplays)
        : platform(std::move(monitors)) {
        Result<PickerSetup> setup =
            create_picker_windows(mode, platform, [this](ScreenPickerUserEvent e) {
                if (closed) return std::optional<std::string>(pellix::kClosedLoopText);
                sent.push_back(std::move(e));
                return std::optional<std::string>();
            });
        if (setup.ok()) loop.setup = std::move(setup).value();
    }

    // A page message, then every user event it sent through the loop's handler; true when the
    // loop was asked to end.
    bool post(std::int32_t window, const std::string& text) {
        platform.specs.at(std::size_t(window)).on_message(text);
        pellix::ControlFlow flow;
        while (!sent.empty() && !flow.is_exit()) {
            handle_picker_loop_event(pellix::Event<ScreenPickerUserEvent>(sent.front()), flow,
                                     loop);
            sent.pop_front();
        }
        return flow.is_exit();
    }

    FakePlatform platform;
    PickerLoop loop;
    std::deque<ScreenPickerUserEvent> sent;
    bool closed = false;
};

std::string region_event(std::int32_t window, std::int32_t x, std::int32_t y, std::uint32_t w,
                         std::uint32_t h, const std::string& scale) {
    return R"({"kind":"UpdateRegion","region":{"window_id":)" + std::to_string(window) +
           R"(,"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) + R"(,"width":)" +
           std::to_string(w) + R"(,"height":)" + std::to_string(h) + R"(,"scale_factor":)" + scale +
           "}}";
}

TEST(Picker, SetUpPushesAsEachWindowJoins) {
    Harness h;
    ASSERT_EQ(h.loop.setup.windows.size(), 2u);
    ASSERT_EQ(h.platform.specs.size(), 2u);
    EXPECT_EQ(h.platform.specs[1].monitor, kTwoDisplays[1]);
    EXPECT_NE(h.platform.specs[1].start_script.find(R"(parseInt("1", 10))"), std::string::npos);
    EXPECT_EQ(h.platform.focused, 1);

    const std::string display0 =
        R"({\"id\":0,\"display_id\":\"DP-1\",\"x\":0,\"y\":0,\"width\":1920,\"height\":1080})";
    const std::string display1 =
        R"({\"id\":1,\"display_id\":\"DP-2\",\"x\":1920,\"y\":0,\"width\":2560,\"height\":1440})";
    const auto push = [](const std::string& windows) {
        return R"(window.stateManager.updateState("{\"mode\":{\"kind\":\"Region\"},\"windows\":[)" +
               windows + R"(],\"current_region\":null,\"region_aspect_ratio_lock\":null}"))";
    };
    EXPECT_EQ(h.platform.scripts[0],
              (std::vector<std::string>{push(display0), push(display0 + "," + display1)}));
    EXPECT_EQ(h.platform.scripts[1], std::vector<std::string>{push(display0 + "," + display1)});
}

TEST(Picker, RegionOnTheSecondDisplayConfirmed) {
    Harness h;
    EXPECT_FALSE(h.post(0, region_event(0, 10, 10, 200, 200, "1")));
    EXPECT_FALSE(h.post(1, region_event(1, 2020, 50, 400, 300, "1.5")));
    EXPECT_FALSE(h.post(
        1, R"({"kind":"UpdateRegionAspectRatioLock","aspect_ratio_lock":1.7777777777777777})"));
    // Every page sees the last region and the lock after each event.
    for (int id : {0, 1})
        EXPECT_NE(
            h.platform.scripts[id].back().find(
                R"(\"current_region\":{\"window_id\":1,\"x\":2020,\"y\":50,\"width\":400,)"
                R"(\"height\":300,\"scale_factor\":1.5},\"region_aspect_ratio_lock\":1.7777778})"),
            std::string::npos);
    EXPECT_TRUE(h.post(0, R"({"kind":"Confirm"})"));
    Result<std::optional<ScreenPickerSelection>> outcome = picker_outcome(h.loop);
    ASSERT_TRUE(outcome.ok());
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ((*outcome)->as_region(),
              (RegionSelection{"DP-2", 100, 50, 400, 300, 2020, 50, 150, 75, 600, 450, 3030, 75}));
}

TEST(Picker, ConfirmOfAWindowThatDoesNotExistKeepsThePickerOpen) {
    log::LogCapture capture;
    Harness h;
    EXPECT_FALSE(h.post(0, region_event(7, 0, 0, 100, 100, "1")));
    EXPECT_FALSE(h.post(0, R"({"kind":"Confirm"})"));
    std::vector<log::LogCapture::Line> errors;
    for (auto& line : capture.lines())
        if (line.level == log::Level::Error) errors.push_back(line);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].target, kLogTarget);
    EXPECT_EQ(errors[0].message, "Unable to find matching window for 7");
    EXPECT_FALSE(h.loop.selection.has_value());
}

TEST(Picker, WaysTheLoopEnds) {
    const struct {
        ScreenPickerMode mode;
        std::vector<std::string> messages;
        std::string outcome;  // "selection", "none" or the error message
    } cases[] = {
        {ScreenPickerMode::Region, {R"({"kind":"Confirm"})"}, "none"},
        {ScreenPickerMode::Region,
         {region_event(0, 1, 1, 100, 100, "1"), R"({"kind":"Cancel"})"},
         "none"},
        {ScreenPickerMode::Region, {R"({"kind":"Error","error":"boom"})"}, "UI Error: boom"},
        {ScreenPickerMode::Region,
         {region_event(0, 1, 1, 100, 100, "1"), R"({"kind":"Confirm"})"},
         "selection"},
        // A region in another mode is stored, but cannot be confirmed.
        {ScreenPickerMode::Screen,
         {region_event(0, 1, 1, 100, 100, "1"), R"({"kind":"Confirm"})"},
         "Screen picker mode is not supported yet: screen"},
        {ScreenPickerMode::Window,
         {R"({"kind":"Confirm"})"},
         "Screen picker mode is not supported yet: window"},
    };
    for (const auto& c : cases) {
        Harness h(c.mode);
        bool ended = false;
        for (const auto& m : c.messages) ended = h.post(1, m);
        EXPECT_TRUE(ended) << c.outcome;
        Result<std::optional<ScreenPickerSelection>> outcome = picker_outcome(h.loop);
        const std::string got = !outcome.ok()          ? outcome.error().message()
                                : outcome->has_value() ? "selection"
                                                       : "none";
        EXPECT_EQ(got, c.outcome);
    }

    // A close request of any picker window ends it; other windows' events do not.
    Harness h;
    pellix::ControlFlow flow;
    handle_picker_loop_event(
        pellix::WindowEvent{100 + 5, pellix::WindowEvent::Kind::CloseRequested}, flow, h.loop);
    handle_picker_loop_event(pellix::WindowEvent{101, pellix::WindowEvent::Kind::Resized}, flow,
                             h.loop);
    EXPECT_FALSE(flow.is_exit());
    handle_picker_loop_event(pellix::WindowEvent{101, pellix::WindowEvent::Kind::CloseRequested},
                             flow, h.loop);
    EXPECT_TRUE(flow.is_exit());
}

TEST(Picker, MessagesThatFail) {
    log::LogCapture capture;
    Harness h;
    const std::size_t pushes = h.platform.scripts[0].size();
    EXPECT_FALSE(h.post(0, "not json"));
    EXPECT_FALSE(h.post(0, R"({"kind":"Cancel"} {})"));
    EXPECT_EQ(h.platform.scripts[0].size(), pushes);

    // A closed loop: the send fails and nothing is pushed; a region is still stored.
    h.closed = true;
    EXPECT_FALSE(h.post(0, R"({"kind":"Cancel"})"));
    EXPECT_EQ(h.platform.scripts[0].size(), pushes);
    h.platform.refuse_scripts = true;
    EXPECT_FALSE(h.post(0, region_event(0, 3, 4, 100, 100, "1")));
    ASSERT_TRUE(h.loop.setup.state->value.current_region.has_value());
    EXPECT_EQ(h.loop.setup.state->value.current_region->x, 3);

    std::vector<std::string> errors;
    for (auto& line : capture.lines())
        if (line.level == log::Level::Error) errors.push_back(line.message);
    EXPECT_EQ(errors,
              (std::vector<std::string>{
                  "Error parsing IPC message: expected ident at line 1 column 2",
                  "Error parsing IPC message: trailing characters at line 1 column 19",
                  "Error processing IPC message: Error sending cancel event: Tried to wake up a "
                  "closed `EventLoop`",
                  "Error processing IPC message: The web view is gone"}));
}

TEST(Picker, SetUpFailures) {
    FakePlatform none({});
    Result<PickerSetup> empty = create_picker_windows(ScreenPickerMode::Region, none, {});
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().message(), "No display found");

    FakePlatform refusing(kTwoDisplays);
    refusing.refuse_scripts = true;
    Result<PickerSetup> failed = create_picker_windows(ScreenPickerMode::Region, refusing, {});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "The web view is gone");
}

}  // namespace
}  // namespace velmora::screen_picker
