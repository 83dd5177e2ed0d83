#pragma once
// The recording-source selector: the recorder's active target turned into the capture devices
// bound to its slots.

#include <string_view>
#include <variant>
#include <vector>

#include "velmora/app/model/runtime.hpp"
#include "velmora/base/error.hpp"
#include "velmora/store/model/root.hpp"

namespace velmora::main_runtime {

// A listed slot without a bound device: a caller may wait for the binding.
struct UnbindedSource {};
inline constexpr std::string_view kUnbindedSource = "unbinded source";

// `UnbindedSource`, or `Other` with the reason.
struct SourceSelectionError {
    std::variant<UnbindedSource, Error> value;
    bool is_unbinded() const { return std::holds_alternative<UnbindedSource>(value); }
    // "unbinded source", or the reason.
    Error to_error() const;
};

// One entry per slot of the target, in the target's order (a slot listed twice gives two). The
// slots' `enabled` flags and the target's scene are not consulted. Takes no lock: the caller
// holds the store's read lock for the call.
std::variant<std::vector<app::SelectedRecordingSource>, SourceSelectionError>
select_recording_sources(const store::Root& root);

}  // namespace velmora::main_runtime
