#include "velmora/base/system_info.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>

namespace velmora {

namespace {
constexpr std::string_view kUnknown = "Unknown";

std::string read_file(const char* path) {
    std::ifstream in(path);
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

std::string kernel_version_numbers(std::string_view release) {
    std::string out;
    int numbers = 0;
    std::size_t i = 0;
    while (numbers < 3 && i < release.size() && release[i] >= '0' && release[i] <= '9') {
        std::size_t start = i;
        while (i < release.size() && release[i] >= '0' && release[i] <= '9') ++i;
        if (!out.empty()) out += '.';
        out += release.substr(start, i - start);
        ++numbers;
        if (i < release.size() && release[i] == '.' && i + 1 < release.size() &&
            release[i + 1] >= '0' && release[i + 1] <= '9')
            ++i;
        else
            break;
    }
    return out.empty() ? std::string(kUnknown) : out;
}

std::string os_release_pretty_name(std::string_view text) {
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(pos, end - pos);
        pos = end + 1;
        constexpr std::string_view key = "PRETTY_NAME=";
        if (line.substr(0, key.size()) != key) continue;
        auto value = line.substr(key.size());
        while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
            value.remove_suffix(1);
        std::string out;
        if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
            char quote = value.front();
            for (std::size_t i = 1; i < value.size() && value[i] != quote; ++i) {
                if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
                out += value[i];
            }
        } else {
            out = std::string(value);
        }
        return out.empty() ? std::string(kUnknown) : out;
    }
    return std::string(kUnknown);
}

SystemInfo read_system_info() {
    SystemInfo info{"Linux", std::string(kUnknown), std::string(kUnknown)};
    utsname u{};
    if (uname(&u) == 0) {
        if (u.sysname[0]) info.os_name = u.sysname;
        info.kernel = kernel_version_numbers(u.release);
    }
    auto text = read_file("/etc/os-release");
    if (text.empty()) text = read_file("/usr/lib/os-release");
    info.distribution = os_release_pretty_name(text);
    return info;
}

std::string system_context_line(std::string_view app_version, const SystemInfo& info) {
    return "Velmora: " + std::string(app_version) + ", OS: " + info.os_name + " (" + info.kernel +
           " - " + info.distribution + ")";
}

}  // namespace velmora
