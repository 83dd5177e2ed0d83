#pragma once

// What the picker needs of the desktop: the list of displays and one page window per display.
// The GTK back end (WebKitGTK pages over each monitor) is the real one; tests hand in their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/pellix/event_loop.hpp"
#include "velmora/pellix/events.hpp"
#include "velmora/x11/monitors.hpp"

namespace velmora::screen_picker {

// One page window covering one display.
class PickerView {
public:
    virtual ~PickerView() = default;
    // Submits a script to the page without waiting for its result.
    virtual Status evaluate(const std::string& script) = 0;
    // The windowing layer's id of the window, to recognise its events.
    virtual pellix::WindowId native_id() const = 0;
};

// What a page window is built from.
struct PickerViewSpec {
    std::int32_t id = 0;
    x11::Monitor monitor;
    // The page's start-up script with its placeholders filled in.
    std::string start_script;
    // Called with the text of every message the page posts (only pages of the built-in page's
    // origin reach it).
    std::function<void(const std::string&)> on_message;
};

class PickerPlatform {
public:
    virtual ~PickerPlatform() = default;
    // The displays, in the order the system lists them.
    virtual Result<std::vector<x11::Monitor>> monitors() = 0;
    virtual Result<std::unique_ptr<PickerView>> create_view(const PickerViewSpec& spec) = 0;
    // Every window exists: give the keyboard to the one under the pointer.
    virtual void focus_under_pointer() {}
};

// A list of displays in place of the system's (tests, benchmarks).
using MonitorSource = std::function<Result<std::vector<x11::Monitor>>()>;

// A message handler of the page besides the picker's own, for tests and benchmarks.
struct ProbeHandler {
    std::string name;
    std::function<void(const std::string&)> on_message;
};

struct GtkPickerOptions {
    MonitorSource monitors;  // empty: the RandR monitors of the display
    std::vector<ProbeHandler> probes;
    std::string probe_script;  // installed after the start-up script, same pages
};

// Page windows as GTK windows with a WebKit view, on the loop whose target is given.
std::unique_ptr<PickerPlatform> create_gtk_picker_platform(pellix::EventLoopTarget& target,
                                                           GtkPickerOptions options = {});

}  // namespace velmora::screen_picker
