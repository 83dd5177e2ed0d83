#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmora::cli {

inline constexpr const char* kProgramName = "velmora";
inline constexpr const char* kVersion = "0.14.1";

// One variant per subcommand; the field names are the argument names.
struct Main {
    std::optional<std::string> ui;
    std::optional<std::string> template_;  // `template`
    std::optional<std::string> tool;
    bool recorder = false;
    bool preview_first_take = false;
    bool create_if_not_exist = false;
    std::optional<std::string> target;
    friend bool operator==(const Main&, const Main&) = default;
};

struct Service {
    std::string service;
    std::string ipc;
    bool enable_gpu = false;
    friend bool operator==(const Service&, const Service&) = default;
};

struct Log {
    std::optional<std::string> session;
    bool list = false;
    bool watch = false;
    std::optional<std::string> override_log_path;
    friend bool operator==(const Log&, const Log&) = default;
};

struct DumpBuildInfo {
    friend bool operator==(const DumpBuildInfo&, const DumpBuildInfo&) = default;
};

struct ScreenOverlay {
    std::string target;
    std::string target_id;
    std::optional<std::int32_t> region_x;
    std::optional<std::int32_t> region_y;
    std::optional<std::int32_t> region_width;
    std::optional<std::int32_t> region_height;
    friend bool operator==(const ScreenOverlay&, const ScreenOverlay&) = default;
};

struct ScreenPicker {
    std::string mode;
    friend bool operator==(const ScreenPicker&, const ScreenPicker&) = default;
};

using CliCommand = std::variant<Main, Service, Log, DumpBuildInfo, ScreenOverlay, ScreenPicker>;

struct Cli {
    CliCommand command;
    friend bool operator==(const Cli&, const Cli&) = default;
};

// A parse that did not yield a Cli: a help display, a version display, or an error. `text` is
// the parser's own message, laid out by the parser: for help and version it belongs on
// standard output, for an error on standard error.
struct ParseFailure {
    enum class Kind { Help, Version, Error };
    Kind kind;
    std::string text;
};

using ParseResult = std::variant<Cli, ParseFailure>;

// Parses the arguments, the program path first, with the program's command definition.
// Nothing is printed; the caller decides what a failure means.
ParseResult parse_command_line(const std::vector<std::string>& args);

// The subcommand's name ("main", "service", "dump-build-info", ...).
const char* subcommand_name(const CliCommand& command);

}  // namespace velmora::cli
