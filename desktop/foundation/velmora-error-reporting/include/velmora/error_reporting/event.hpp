#pragma once

// What a crash report holds before it is encoded for the crash-report service: exception records
// innermost cause first, tags, extras, the breadcrumbs of the reporting thread, and the stack
// frames of the failing thread. Free texts are scrubbed only when the event is encoded, so the
// filter and tests see what the program said.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velmora/log/logger.hpp"

namespace velmora::error_reporting {

enum class Level { Debug, Info, Warning, Error, Fatal };
std::string_view level_text(Level level);
Level level_from_breadcrumb(log::BreadcrumbLevel level);

// One frame of a stack trace. `module` is the file of the code module that holds the address,
// `module_offset` the address's offset into that file's image; `function` is the demangled
// name where the module's symbol table has one.
struct Frame {
    std::uint64_t address = 0;
    std::string module;
    std::uint64_t module_offset = 0;
    std::string function;
};

struct ExceptionRecord {
    std::string type;
    std::optional<std::string> value;
    // Innermost call first, as captured; the encoder turns it around for the service.
    std::vector<Frame> frames;
};

struct Breadcrumb {
    std::chrono::system_clock::time_point timestamp;
    std::string type;
    std::string message;
    Level level = Level::Info;
};

// A code module loaded in the process (for symbolication on the service's side).
struct LoadedModule {
    std::string path;
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    std::string build_id;  // lower-case hexadecimal, empty when the file has none
};

struct Event {
    std::string event_id;  // 32 lower-case hexadecimal digits
    std::chrono::system_clock::time_point timestamp;
    Level level = Level::Error;
    std::vector<ExceptionRecord> exceptions;  // innermost cause first
    std::map<std::string, std::string> tags;
    std::map<std::string, std::string> extra;
    std::vector<Breadcrumb> breadcrumbs;
    // Filled by the client when the event is queued.
    std::string release;
    std::string server_name;
    std::string environment;
    std::vector<LoadedModule> modules;
};

// A new event of that level with a fresh id and the time of now.
Event new_event(Level level);

// The exception records of an error value: the error and each cause, innermost first.
std::vector<ExceptionRecord> exception_records(const class velmora::Error& error);

// The modules loaded in this process now.
std::vector<LoadedModule> loaded_modules();

// The calling thread's stack, innermost call first, without the `skip` innermost frames.
std::vector<Frame> capture_frames(int skip = 1);

}  // namespace velmora::error_reporting
