#pragma once

// Native crashes (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS). A handler on an
// alternate stack writes, with async-signal-safe calls only, one crash file
// "<unix ms>-<pid>.crash" (mode 0600, in a 0700 directory): the signal, its code and fault
// address, release, service, time zone, the thread's id and name, its last breadcrumbs, the raw
// frames of its stack and /proc/self/maps. It then restores the default action and raises the
// signal again, so the process still ends by it. A later start reads the file and sends it as a
// fatal event.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/error_reporting/event.hpp"

namespace velmora::error_reporting {

inline constexpr std::size_t kMaxPendingCrashFiles = 20;
inline constexpr std::string_view kCrashFileSuffix = ".crash";

struct CrashFile {
    int signal = 0;
    int code = 0;
    std::uint64_t address = 0;
    std::string release;
    std::string service;
    std::string timezone;
    std::int64_t time_ms = 0;
    long thread_id = 0;
    std::string thread_name;
    std::vector<Breadcrumb> breadcrumbs;
    std::vector<std::uint64_t> frames;  // innermost first
    std::string maps;
};

// "SIGSEGV" and the like; "SIG<n>" for others.
std::string signal_name(int signal);

Result<CrashFile> parse_crash_file(std::string_view text);

// The fatal event of a crash file: type the signal's name, frames with module, offset and,
// where the module's symbol table has it, the demangled function; tags `service` and
// `timezone`; the file's breadcrumbs and release; the modules of its maps.
Event crash_event(const CrashFile& crash);

// $XDG_DATA_HOME/velmora/crashes (else ~/.local/share/velmora/crashes).
std::optional<std::filesystem::path> default_crash_directory();

// The pending crash files of a directory, oldest first.
std::vector<std::filesystem::path> pending_crash_files(const std::filesystem::path& directory);

}  // namespace velmora::error_reporting
