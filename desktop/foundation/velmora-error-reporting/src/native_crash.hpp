#pragma once

// The signal handler's side of crash files (see crash_file.hpp).

#include <filesystem>
#include <string_view>

#include "velmora/error_reporting/event.hpp"

namespace velmora::error_reporting::native {

struct Setup {
    std::filesystem::path directory;
    std::string_view release;
    std::string_view service;
    std::string_view timezone;
};

// Creates the directory (0700), loads what backtrace() needs and installs the handlers.
bool install(const Setup& setup);
// Puts back the signal actions found at install.
void uninstall();
bool installed();

// The calling thread's ring of last breadcrumbs, read by the handler.
void remember_breadcrumb(Level level, std::string_view message);
// Gives the calling thread an alternate signal stack (once per thread).
void ensure_alternate_stack();
// A panic was reported already: the SIGABRT that ends it writes no crash file.
void mark_panic_reported();

}  // namespace velmora::error_reporting::native
