#pragma once

#include <string>

#include "velmora/base/result.hpp"

namespace velmora::paths {

// Where the main window's user interface comes from.
enum class UiTarget { Bundled, Dev };

// A location the window shell can load: an HTML text, a directory served through the
// program's own protocol, or a web address.
struct UiLocation {
    enum class Kind { Html, App, Url };
    Kind kind;
    std::string value;
    friend bool operator==(const UiLocation&, const UiLocation&) = default;
};

// The local development server of the front end.
inline constexpr const char* kDevUiAddress = "http://localhost:34256/";

// Dev: the development address. Bundled: resources/ui next to the executable (its existence is
// not checked).
Result<UiLocation> resolve_ui_target(UiTarget target);

// "Dev (Ok(Url(\"http://localhost:34256/\")))", "Bundled (Ok(App(\"/…/resources/ui\")))".
std::string format_ui_target(UiTarget target);

}  // namespace velmora::paths
