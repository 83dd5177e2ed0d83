#pragma once

#include <string>

namespace velmora::log {

// Names the calling thread. Linux keeps only 15 bytes of a thread name, so the full name is also
// kept in a thread-local for log and panic messages.
void set_current_thread_name(std::string name);

// The full name given to the calling thread; "main" for the process's first thread when it was
// never named; empty for any other unnamed thread.
std::string current_thread_name();

}  // namespace velmora::log
