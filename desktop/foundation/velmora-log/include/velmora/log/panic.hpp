#pragma once

// Unrecoverable failures of a thread ("panics") become one error record with the target "panic":
// "thread '<name>' panicked at '<message>': <file>:<line>" followed by the stack trace.

#include <source_location>
#include <string>
#include <string_view>

namespace velmora::log {

// Stands for a failure payload that is not text.
inline constexpr const char* kOpaquePayload = "<non-text payload>";

// The record text. `thread_name` empty means an unnamed thread.
std::string panic_message(std::string_view thread_name, std::string_view payload,
                          std::string_view file, unsigned line, std::string_view backtrace);

// The calling thread's stack, one "   N: symbol" line per frame, each line led by a line feed.
std::string capture_backtrace(int skip_frames = 1);

// Logs the panic record for the calling thread.
void log_panic(std::string_view message,
               std::source_location location = std::source_location::current());

// Makes an uncaught exception or std::terminate on any thread log the panic record once before
// the process ends as it would have.
void install_panic_hook();

}  // namespace velmora::log
