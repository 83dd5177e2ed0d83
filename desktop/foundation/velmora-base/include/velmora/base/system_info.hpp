#pragma once

#include <string>
#include <string_view>

namespace velmora {

// What feedback reports and analytics say about the machine. Each part is "Unknown" when it
// cannot be determined.
struct SystemInfo {
    std::string os_name;       // "Linux"
    std::string kernel;        // the first three numbers of the kernel release ("6.1.0")
    std::string distribution;  // PRETTY_NAME of os-release
};

// Reads uname(2) and /etc/os-release (else /usr/lib/os-release).
SystemInfo read_system_info();

// The kernel release's first three dot-separated numbers ("6.1.0-18-amd64" -> "6.1.0"); fewer
// numbers are kept as found ("6.1"), none gives "Unknown".
std::string kernel_version_numbers(std::string_view release);

// PRETTY_NAME of an os-release text (quotes and the shell escapes of the format removed);
// "Unknown" when missing or empty.
std::string os_release_pretty_name(std::string_view text);

// "Velmora: <version>, OS: Linux (<kernel> - <distribution>)".
std::string system_context_line(std::string_view app_version, const SystemInfo& info);

}  // namespace velmora
