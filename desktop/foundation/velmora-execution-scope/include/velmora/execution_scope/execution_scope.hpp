#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "velmora/base/result.hpp"

namespace velmora::execution_scope {

// Tells an installation apart from those of other scopes on the same machine: the names of
// every object that processes share carry its text form. The numbers are the order of the
// values; tables that hold something per scope are indexed by them.
enum class ExecutionScope : std::uint8_t {
    Prod = 0,
    Dev = 1,
    Quorvex = 2,
};

inline constexpr const char* kEnvironmentVariable = "VELMORA_EXECUTION_SCOPE";

// "prod", "dev" or "quorvex".
std::string_view to_text(ExecutionScope scope) noexcept;

// Exact, case-sensitive match of a text form; anything else (the empty text included) fails
// with "Invalid execution scope: " followed by the text.
Result<ExecutionScope> parse_execution_scope(std::string_view text);

// The scope for a raw value of the environment variable: unset (nullptr) or not valid UTF-8
// means production, silently.
Result<ExecutionScope> scope_from_environment_value(const char* value);

// Reads the environment once for the whole process and keeps the result; later calls return
// the same answer (the error included) without reading the environment again. The entry calls
// this before anything else uses the scope so that an invalid value ends start-up cleanly.
Result<ExecutionScope> init_execution_scope();

// The process's scope. The first call reads the environment (as init_execution_scope); an
// invalid value is a fatal start-up failure: the message goes to standard error and the
// process ends with exit code 101.
ExecutionScope current_execution_scope();

// Values kept per scope.
std::string_view url_protocol(ExecutionScope scope) noexcept;

}  // namespace velmora::execution_scope
