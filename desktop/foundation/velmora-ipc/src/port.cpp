#include "velmora/ipc/port.hpp"

#include <sys/un.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "velmora/base/utf8.hpp"
#include "velmora/execution_scope/execution_scope.hpp"
#include "velmora/named_lock/user_directory.hpp"

namespace velmora::ipc {

namespace {

constexpr std::string_view kSeparator = ":::";

Result<std::uint32_t> parse_channel_id(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return Err("cannot parse integer from empty string");
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return Err("invalid digit found in string");
    }
    for (char c : text) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) return Err("number too large to fit in target type");
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

IpcPortName main_socket_name_for_scope(std::string_view scope) {
    std::string text(scope);
    text += '-';
    text += kMainSocketSuffix;
    return IpcPortName::namespaced(std::move(text));
}

Result<IpcPortName> format_main_socket_name(const std::filesystem::path& /*ipc_directory*/) {
    return main_socket_name_for_scope(
        execution_scope::to_text(execution_scope::current_execution_scope()));
}

std::string format_ipc_port(const IpcPort& port) {
    std::string out = port.name.kind == IpcPortName::Kind::FilePath ? "F" : "N";
    out += kSeparator;
    out +=
        port.name.kind == IpcPortName::Kind::FilePath ? lossy_utf8(port.name.text) : port.name.text;
    out += kSeparator;
    out += std::to_string(port.id);
    return out;
}

Result<IpcPort> parse_ipc_port(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(kSeparator);
        if (at == std::string_view::npos) {
            parts.push_back(text);
            break;
        }
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + kSeparator.size());
    }
    if (parts.size() != 3) return Err("Invalid IPC port format");
    IpcPortName name = parts[0] == "F" ? IpcPortName::file_path(std::string(parts[1]))
                                       : IpcPortName::namespaced(std::string(parts[1]));
    auto id = VELMORA_TRY(parse_channel_id(parts[2]));
    return IpcPort{std::move(name), id};
}

Result<std::string> to_local_socket_name(const IpcPortName& name) {
    std::string path;
    if (name.kind == IpcPortName::Kind::Namespaced) {
        // The name comes from a command line: it must stay a file name inside our directory.
        if (name.text.empty() || name.text == "." || name.text == ".." ||
            name.text.find('/') != std::string::npos || name.text.find('\0') != std::string::npos) {
            return Err("Invalid local socket name: " + name.text);
        }
        auto dir = VELMORA_TRY(named_lock::user_runtime_directory());
        path = (dir / name.text).string();
    } else {
        if (name.text.empty() || name.text.find('\0') != std::string::npos) {
            return Err("Invalid local socket path: " + name.text);
        }
        path = name.text;
    }
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        return Err("Local socket path too long (" + std::to_string(path.size()) +
                   " bytes, at most " + std::to_string(sizeof(sockaddr_un::sun_path) - 1) +
                   "): " + path);
    }
    return path;
}

}  // namespace velmora::ipc
