#include "velmora/execution_scope/execution_scope.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "velmora/execution_scope/environment.hpp"

namespace velmora::execution_scope {

std::string_view to_text(ExecutionScope scope) noexcept {
    switch (scope) {
        case ExecutionScope::Prod:
            return "prod";
        case ExecutionScope::Dev:
            return "dev";
        case ExecutionScope::Quorvex:
            return "quorvex";
    }
    return "prod";
}

Result<ExecutionScope> parse_execution_scope(std::string_view text) {
    if (text == "prod") return ExecutionScope::Prod;
    if (text == "dev") return ExecutionScope::Dev;
    if (text == "quorvex") return ExecutionScope::Quorvex;
    return Err("Invalid execution scope: " + std::string(text));
}

Result<ExecutionScope> scope_from_environment_value(const char* value) {
    if (value == nullptr) return ExecutionScope::Prod;
    std::string_view text(value);
    if (!is_valid_utf8(text)) return ExecutionScope::Prod;
    return parse_execution_scope(text);
}

namespace {

struct Stored {
    std::once_flag once;
    std::optional<Result<ExecutionScope>> result;
};

Stored& stored() {
    static Stored s;
    return s;
}

}  // namespace

Result<ExecutionScope> init_execution_scope() {
    Stored& s = stored();
    // call_once makes a thread that asks during the first read wait for its answer.
    std::call_once(s.once, [&] {
        s.result.emplace(scope_from_environment_value(std::getenv(kEnvironmentVariable)));
    });
    return *s.result;
}

ExecutionScope current_execution_scope() {
    Result<ExecutionScope> scope = init_execution_scope();
    if (!scope.ok()) {
        std::fprintf(stderr, "%s\n", scope.error().chain_text().c_str());
        std::fflush(stderr);
        std::exit(101);
    }
    return *scope;
}

std::string_view url_protocol(ExecutionScope scope) noexcept {
    return scope == ExecutionScope::Dev ? "velmora-dev" : "velmora";
}

}  // namespace velmora::execution_scope
