#pragma once

// The screen picker: one page window per display on a loop of its own; the pages post the
// user's actions, the picker pushes its whole state into every page after each one, and the
// loop ends with a selection, nothing (cancelled) or an error.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/pellix/events.hpp"
#include "velmora/screen_picker/model/picker.hpp"
#include "velmora/screen_picker/platform.hpp"
#include "velmora/screen_picker/selection.hpp"

namespace velmora::screen_picker {

inline constexpr const char* kWindowTitle = "Velmora Screen Picker";
// The address the built-in page is shown under; only this origin may post.
inline constexpr const char* kPageUrl = "velmora://app/picker.html";
inline constexpr const char* kPageOrigin = "velmora://app";
inline constexpr const char* kLogTarget = "velmora_screen_picker::picker";

// The user event of the picker's loop: how a page's action reaches the loop.
struct ScreenPickerUserEvent {
    enum class Kind { Cancel, Confirm, Error };
    Kind kind = Kind::Cancel;
    std::string text;  // Error
};

// Posts a user event to the loop; the text of the failure when the loop has ended.
using UserEventSender = std::function<std::optional<std::string>(ScreenPickerUserEvent)>;

struct PickerWindow;

// The one state of the process, shared by the pages' message handlers and the loop.
struct PickerState {
    UserEventSender send;
    std::vector<std::weak_ptr<PickerWindow>> window_list;  // the pages the state goes to
    ScreenPickerState value;                               // what the pages are shown
};

// One display's page window.
struct PickerWindow {
    std::string name;
    std::unique_ptr<PickerView> view;
    std::shared_ptr<PickerState> state;
    std::int32_t id = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct PickerSetup {
    std::shared_ptr<PickerState> state;
    std::vector<std::shared_ptr<PickerWindow>> windows;
};

// The built-in page and its start-up script with the window's id filled in.
const std::string& picker_page_html();
std::string picker_start_script(std::int32_t window_id);

// The script that hands the state to a page: the JSON text as one script string literal.
Result<std::string> state_push_script(const ScreenPickerState& state);

// A region reported by a page, on the display at (px, py) named `display_id`.
RegionSelection region_selection(const ScreenPickerStateRegion& region, std::int32_t px,
                                 std::int32_t py, const std::string& display_id);

// The state, then one window per display; every window is registered and the state pushed
// as it comes. Fails with "No display found" when there is no display.
Result<PickerSetup> create_picker_windows(ScreenPickerMode mode, PickerPlatform& platform,
                                          UserEventSender send);

// A page's message: read as one event and applied; failures are logged.
void on_picker_ipc_message(const std::shared_ptr<PickerState>& state, const std::string& text);
Status handle_picker_ui_event(PickerState& state, const ScreenPickerUIEvent& event);
// The state to every live page, in list order; the first failure stops it.
Status push_picker_state(const PickerState& state);

// What the loop's handler owns, and the two result cells.
struct PickerLoop {
    PickerSetup setup;
    std::optional<ScreenPickerSelection> selection;
    std::optional<std::string> error;
};

void handle_picker_loop_event(const pellix::Event<ScreenPickerUserEvent>& event,
                              pellix::ControlFlow& flow, PickerLoop& loop);

// The outcome once the loop has ended: the error, else the selection or nothing.
Result<std::optional<ScreenPickerSelection>> picker_outcome(const PickerLoop& loop);

// The whole picker on the calling (main) thread.
Result<std::optional<ScreenPickerSelection>> run_screen_picker(ScreenPickerMode mode,
                                                               GtkPickerOptions options = {});

}  // namespace velmora::screen_picker
