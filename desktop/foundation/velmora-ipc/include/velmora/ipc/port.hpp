#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "velmora/base/result.hpp"

namespace velmora::ipc {

// A local-socket name. `Namespaced` names live in the user's private socket directory (see
// `to_local_socket_name`); `FilePath` names are socket paths used unchanged.
struct IpcPortName {
    enum class Kind { Namespaced, FilePath };

    Kind kind = Kind::Namespaced;
    std::string text;  // the name, or the path as given

    static IpcPortName namespaced(std::string name) { return {Kind::Namespaced, std::move(name)}; }
    static IpcPortName file_path(std::string path) { return {Kind::FilePath, std::move(path)}; }

    // The text that log lines show.
    const std::string& display() const { return text; }

    friend bool operator==(const IpcPortName&, const IpcPortName&) = default;
};

// The address of one channel: the listener's name and the channel id (0: external client).
struct IpcPort {
    IpcPortName name;
    std::uint32_t id = 0;

    friend bool operator==(const IpcPort&, const IpcPort&) = default;
};

inline constexpr std::string_view kMainSocketSuffix = "velmora_main.sock";

// "<scope>-velmora_main.sock" for the current execution scope, as a namespaced name. The IPC
// directory is accepted for the callers' sake and not used.
Result<IpcPortName> format_main_socket_name(const std::filesystem::path& ipc_directory);
// The same for a given scope text ("prod", "dev", "quorvex").
IpcPortName main_socket_name_for_scope(std::string_view scope);

// "N:::<name>:::<id>" or "F:::<path>:::<id>". A path that is not valid UTF-8 has its bad
// sequences replaced by U+FFFD.
std::string format_ipc_port(const IpcPort& port);

// The inverse of `format_ipc_port` for names without ":::". Any kind other than "F" reads as
// namespaced; "Invalid IPC port format" unless there are exactly three parts; the id is decimal
// (an optional leading '+') within 32 bits.
Result<IpcPort> parse_ipc_port(std::string_view text);

// The socket path for a name: a namespaced name becomes a file in the user's private runtime
// directory (created 0700); it must be a plain file name. Paths longer than a socket address
// holds are refused.
Result<std::string> to_local_socket_name(const IpcPortName& name);

}  // namespace velmora::ipc
