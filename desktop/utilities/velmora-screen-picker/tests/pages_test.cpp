// The real pages on a private X server, over two displays from a fake monitor source (RandR
// monitors cannot be added to Xvfb): what each page receives during set-up, and a region that a
// page posts through its message channel coming back as the selection.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "velmora/screen_picker/picker.hpp"
#include "velmora/testing/xvfb.hpp"

namespace velmora::screen_picker {
namespace {

// Each page reports every state it is handed. Page 1 answers its first state with a lock (so
// that every page gets one more state); page 0, once it sees the lock, posts a region of
// 300 x 200 at (60, 40) on display 1 and confirms it. A picker that gets nowhere is cancelled
// after 30 s, so that the test fails instead of hanging.
constexpr const char* kProbeScript = R"JS(
setTimeout(() => window.sendEvent({ kind: "Cancel" }), 30000);
window.stateManager.addStateListener((state) => {
  const names = state.windows.map((w) => w.display_id).join(",");
  window.webkit.messageHandlers.probe.postMessage(window.WINDOW_ID + " " + names);
  if (window.WINDOW_ID === 1 && state.region_aspect_ratio_lock === null) {
    window.sendEvent({ kind: "UpdateRegionAspectRatioLock", aspect_ratio_lock: 1 });
  } else if (window.WINDOW_ID === 0 && state.region_aspect_ratio_lock === 1) {
    const right = state.windows[1];
    window.sendEvent({ kind: "UpdateRegion", region: { window_id: 1, x: right.x + 60,
      y: right.y + 40, width: 300, height: 200, scale_factor: 1 } });
    window.sendEvent({ kind: "Confirm" });
  }
});
)JS";

TEST(Pages, TwoDisplaysFromSetUpToSelection) {
    ASSERT_TRUE(testing::process_xvfb().ready());
    std::map<int, std::vector<std::string>> seen;
    GtkPickerOptions options;
    options.monitors = [] {
        return Result<std::vector<x11::Monitor>>(std::vector<x11::Monitor>{
            {"left", 0, 0, 640, 800, true}, {"right", 640, 0, 640, 800, false}});
    };
    options.probes.push_back(
        {"probe", [&](const std::string& text) { seen[text[0] - '0'].push_back(text); }});
    options.probe_script = kProbeScript;
    Result<std::optional<ScreenPickerSelection>> outcome =
        run_screen_picker(ScreenPickerMode::Region, options);
    ASSERT_TRUE(outcome.ok()) << outcome.error().chain_text();
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ((*outcome)->as_region(),
              (RegionSelection{"right", 60, 40, 300, 200, 700, 40, 60, 40, 300, 200, 700, 40}));
    // Both set-up states reach page 0 in order, though they were sent before it loaded.
    ASSERT_GE(seen[0].size(), 2u);
    EXPECT_EQ(seen[0][0], "0 left");
    EXPECT_EQ(seen[0][1], "0 left,right");
    ASSERT_GE(seen[1].size(), 1u);
    EXPECT_EQ(seen[1][0], "1 left,right");
}

}  // namespace
}  // namespace velmora::screen_picker
