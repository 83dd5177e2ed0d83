#include "paths/ui_target.hpp"

#include "paths/paths.hpp"

namespace velmora::paths {
namespace {

// Text in its debug form: between double quotes, backslashes and quotes escaped.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

Result<UiLocation> resolve_ui_target(UiTarget target) {
    if (target == UiTarget::Dev) return UiLocation{UiLocation::Kind::Url, kDevUiAddress};
    fs::path dir = VELMORA_TRY(executable_directory());
    return UiLocation{UiLocation::Kind::App, (dir / "resources" / "ui").native()};
}

std::string format_ui_target(UiTarget target) {
    std::string out = target == UiTarget::Dev ? "Dev (" : "Bundled (";
    Result<UiLocation> location = resolve_ui_target(target);
    if (location.ok()) {
        out += "Ok(";
        out += location->kind == UiLocation::Kind::Url ? "Url(" : "App(";
        out += debug_quoted(location->kind == UiLocation::Kind::App ? display(location->value)
                                                                    : location->value);
        out += "))";
    } else {
        out += "Err(" + debug_quoted(location.error().chain_text()) + ")";
    }
    out += ")";
    return out;
}

}  // namespace velmora::paths
