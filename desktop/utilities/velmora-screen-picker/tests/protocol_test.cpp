// The page protocol without a display: events read from page text, the state as the pages get
// it, and the region arithmetic.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "velmora/json/reader.hpp"
#include "velmora/screen_picker/picker.hpp"

namespace velmora::screen_picker {
namespace {

std::string read_outcome(const std::string& text) {
    Result<ScreenPickerUIEvent> event = json::from_text<ScreenPickerUIEvent>(text);
    if (!event.ok()) return "error: " + event.error().message();
    return debug_text(*event);
}

std::string nested(int levels) {
    return std::string(std::size_t(levels), '[') + std::string(std::size_t(levels), ']');
}

TEST(Events, ReadFromPageText) {
    const std::string region =
        R"({"window_id":1,"x":-20,"y":5,"width":400,"height":300,"scale_factor":1.5})";
    const std::string read_region =
        "UpdateRegion { region: ScreenPickerStateRegion { window_id: 1, x: -20, y: 5, width: "
        "400, height: 300, scale_factor: 1.5 } }";
    const auto with_region = [](const std::string& fields) {
        return R"({"kind":"UpdateRegion","region":{"window_id":1,)" + fields + "}}";
    };
    const struct {
        std::string text;
        std::string outcome;
    } cases[] = {
        {R"({"kind":"Cancel","anything":[1,{"a":2}]})", "Cancel"},
        {R"( {"kind":"Confirm"} )", "Confirm"},
        {R"({"region":)" + region + R"(,"kind":"UpdateRegion","more":0})", read_region},
        {R"(["UpdateRegion",[1,-20,5,400,300,1.5]])", read_region},
        {with_region(R"("x":0,"y":0,"width":4,"height":3)"),
         "error: missing field `scale_factor` at line 1 column 81"},
        {with_region(R"("x":10.5,"y":0,"width":4,"height":3,"scale_factor":1)"),
         "error: invalid type: floating point `10.5`, expected i32 at line 1 column 101"},
        {with_region(R"("x":0,"y":0,"width":-1,"height":3,"scale_factor":1)"),
         "error: invalid value: integer `-1`, expected u32 at line 1 column 99"},
        {R"({"kind":"UpdateRegion","region":)" + region + R"(,"region":)" + region + "}",
         "error: duplicate field `region` at line 1 column 189"},
        {R"({"kind":"Resize"})",
         "error: unknown variant `Resize`, expected one of `Cancel`, `Confirm`, `UpdateRegion`, "
         "`UpdateRegionAspectRatioLock`, `Error` at line 1 column 16"},
        {R"({"error":"boom"})", "error: missing field `kind` at line 1 column 16"},
        {R"({"kind":"UpdateRegionAspectRatioLock"})",
         "UpdateRegionAspectRatioLock { aspect_ratio_lock: None }"},
        {R"({"kind":"UpdateRegionAspectRatioLock","aspect_ratio_lock":1.7777777777777777})",
         "UpdateRegionAspectRatioLock { aspect_ratio_lock: Some(1.7777778) }"},
        {R"({"kind":"Error","error":"boom"})", "Error { error: \"boom\" }"},
        {R"({"kind":"Cancel"} x)", "error: trailing characters at line 1 column 19"},
        // An unknown key is skipped, but its value is still parsed and its depth counted.
        {R"({"kind":"Cancel","x":)" + nested(126) + "}", "Cancel"},
        {R"({"kind":"Cancel","x":)" + nested(128) + "}",
         "error: recursion limit exceeded at line 1 column 148"},
        {"not json", "error: expected ident at line 1 column 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_outcome(c.text), c.outcome) << c.text;
}

TEST(State, WrittenForThePages) {
    ScreenPickerState state;
    state.mode = ScreenPickerMode::Region;
    state.windows.push_back({0, "D", 0, 0, 1920, 1080});
    Result<std::string> initial = state_push_script(state);
    ASSERT_TRUE(initial.ok());
    EXPECT_EQ(*initial,
              R"(window.stateManager.updateState("{\"mode\":{\"kind\":\"Region\"},\"windows\":)"
              R"([{\"id\":0,\"display_id\":\"D\",\"x\":0,\"y\":0,\"width\":1920,\"height\":1080}],)"
              R"(\"current_region\":null,\"region_aspect_ratio_lock\":null}"))");

    // Floats keep a fraction; the lock is a 32-bit float; a name may hold anything.
    state.windows[0].display_id = "a\"b\\c\u2028";
    state.current_region = ScreenPickerStateRegion{0, -5, 7, 100, 200, 1.0};
    const struct {
        float lock;
        std::string text;
    } locks[] = {{0.5625f, "0.5625"}, {16.0f / 9.0f, "1.7777778"}, {1.0f, "1.0"}};
    for (const auto& c : locks) {
        state.region_aspect_ratio_lock = c.lock;
        EXPECT_EQ(*state_push_script(state),
                  R"(window.stateManager.updateState("{\"mode\":{\"kind\":\"Region\"},)"
                  R"(\"windows\":[{\"id\":0,\"display_id\":\"a\\\"b\\\\c\u2028\",\"x\":0,)"
                  R"(\"y\":0,\"width\":1920,\"height\":1080}],\"current_region\":{\"window_id\":)"
                  R"(0,\"x\":-5,\"y\":7,\"width\":100,\"height\":200,\"scale_factor\":1.0},)"
                  R"(\"region_aspect_ratio_lock\":)" +
                      c.text + R"(}"))");
    }
}

TEST(Region, ArithmeticOnItsDisplay) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        ScreenPickerStateRegion region;
        std::int32_t px, py;
        RegionSelection expected;
    } cases[] = {
        // The second display at (1920, 0) with a scale of 1.5.
        {{1, 2020, 50, 400, 300, 1.5},
         1920,
         0,
         {"second", 100, 50, 400, 300, 2020, 50, 150, 75, 600, 450, 3030, 75}},
        // Truncated toward zero, not rounded.
        {{0, 101, -101, 101, 3, 1.25},
         0,
         0,
         {"second", 101, -101, 101, 3, 101, -101, 126, -126, 126, 3, 126, -126}},
        // Held to the range of each field.
        {{0, INT32_MAX, INT32_MIN, UINT32_MAX, 1, 3.0},
         -10,
         10,
         {"second", INT32_MAX, INT32_MIN, UINT32_MAX, 1, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN,
          UINT32_MAX, 3, INT32_MAX, INT32_MIN}},
        {{0, 5, 5, 5, 5, -1.0}, 0, 0, {"second", 5, 5, 5, 5, 5, 5, -5, -5, 0, 0, -5, -5}},
        // Not a number gives 0.
        {{0, 10, 20, 30, 40, nan}, 0, 0, {"second", 10, 20, 30, 40, 10, 20, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(region_selection(c.region, c.px, c.py, "second"), c.expected)
            << debug_text(c.region);
}

TEST(Page, StartScriptParameters) {
    const std::string script = picker_start_script(12);
    EXPECT_NE(script.find(R"(parseInt("12", 10))"), std::string::npos);
    EXPECT_NE(script.find(R"(window.UNIT_MODE = "physical")"), std::string::npos);
    EXPECT_EQ(script.find("###"), std::string::npos);
    EXPECT_NE(picker_page_html().find("Drag the region you want to record"), std::string::npos);
}

}  // namespace
}  // namespace velmora::screen_picker
