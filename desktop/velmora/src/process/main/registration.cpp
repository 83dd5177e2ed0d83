#include "process/main/registration.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "paths/paths.hpp"
#include "velmora/base/user_directories.hpp"

extern char** environ;

namespace velmora::registration {

namespace {

std::string protocol_name(execution_scope::ExecutionScope scope) {
    return scope == execution_scope::ExecutionScope::Dev ? "velmora-dev" : "velmora";
}

// The file's bytes; none when it does not exist.
Result<std::optional<std::string>> read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return Error::from_errno("Failed to read " + paths::display(path), errno);
    }
    std::string text;
    std::array<char, 65536> buf{};
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            int saved = errno;
            ::close(fd);
            return Error::from_errno("Failed to read " + paths::display(path), saved);
        }
        text.append(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(text));
}

std::string desktop_entry(std::string_view exec, std::string_view field_code,
                          std::string_view mime_type) {
    std::string out = "[Desktop Entry]\nType=Application\nName=Velmora\nIcon=velmora\nExec=";
    out += exec;
    out += " ";
    out += field_code;
    out += "\nMimeType=";
    out += mime_type;
    out += ";\nNoDisplay=true\n";
    return out;
}

constexpr std::string_view kMimePackage =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
    "  <mime-type type=\"application/x-velmora-project\">\n"
    "    <comment>Velmora Project</comment>\n"
    "    <glob pattern=\"*.vlproj\"/>\n"
    "  </mime-type>\n"
    "</mime-info>\n";

// --- PNG ------------------------------------------------------------------------------------

void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void put_chunk(std::string& out, std::string_view type, std::string_view data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body += data;
    out += body;
    put_u32(out, static_cast<std::uint32_t>(
                     ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

std::string application_icon_png() {
    constexpr int kSize = 256;
    // A round badge with a white "V"; edges are smoothed over one pixel.
    const auto segment_distance = [](double px, double py, double ax, double ay, double bx,
                                     double by) {
        const double dx = bx - ax, dy = by - ay;
        const double t =
            std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
    };
    std::string raw;
    raw.reserve(static_cast<std::size_t>(kSize) * (kSize * 4 + 1));
    for (int y = 0; y < kSize; ++y) {
        raw.push_back(0);  // filter: none
        for (int x = 0; x < kSize; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double disc = std::clamp(120.0 - std::hypot(px - 128.0, py - 128.0), 0.0, 1.0);
            const double d = std::min(segment_distance(px, py, 78.0, 72.0, 128.0, 188.0),
                                      segment_distance(px, py, 178.0, 72.0, 128.0, 188.0));
            const double white = std::min(std::clamp(16.0 - d, 0.0, 1.0), disc);
            const auto mix = [&](int base) {
                return static_cast<char>(std::lround(base * (1.0 - white) + 255.0 * white));
            };
            raw.push_back(mix(0x3a));
            raw.push_back(mix(0x5b));
            raw.push_back(mix(0xe8));
            raw.push_back(static_cast<char>(std::lround(255.0 * disc)));
        }
    }
    uLongf packed_size = ::compressBound(raw.size());
    std::string packed(packed_size, '\0');
    ::compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
    packed.resize(packed_size);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_u32(header, kSize);
    put_u32(header, kSize);
    header +=
        std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", "");
    return png;
}

Result<std::string> desktop_exec_argument(const fs::path& executable) {
    const std::string& path = executable.native();
    if (path.find_first_of("\r\n") != std::string::npos) {
        return Err("Executable path cannot be registered: " + path);
    }
    // Inside double quotes these four must be escaped with a backslash...
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    // ...then the value, being a string, escapes each backslash again, and `%` starts a field
    // code unless doubled.
    std::string out;
    for (char c : quoted) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '%')
            out += "%%";
        else
            out.push_back(c);
    }
    return out;
}

std::string with_default_applications(std::string_view text, std::string_view protocol) {
    const std::string scheme_key = "x-scheme-handler/" + std::string(protocol);
    const std::array<std::pair<std::string, std::string>, 2> ours{{
        {scheme_key, std::string(protocol) + ".desktop"},
        {std::string(kProjectMimeType), "velmora-project.desktop"},
    }};
    std::vector<std::string> lines;
    {
        std::string current;
        for (char c : text) {
            if (c == '\n') {
                lines.push_back(std::move(current));
                current.clear();
            } else {
                current.push_back(c);
            }
        }
        if (!current.empty()) lines.push_back(std::move(current));
    }
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
            s.remove_suffix(1);
        return s;
    };
    std::array<bool, 2> written{false, false};
    std::vector<std::string> out;
    bool in_group = false;
    bool saw_group = false;
    auto flush_missing = [&] {
        for (std::size_t i = 0; i < ours.size(); ++i) {
            if (!written[i]) out.push_back(ours[i].first + "=" + ours[i].second);
            written[i] = true;
        }
    };
    for (const std::string& line : lines) {
        std::string_view t = trim(line);
        if (!t.empty() && t.front() == '[') {
            if (in_group) {
                // Our missing keys go at the end of the group, before any blank lines.
                std::size_t at = out.size();
                while (at > 0 && trim(out[at - 1]).empty()) --at;
                std::vector<std::string> tail(out.begin() + static_cast<std::ptrdiff_t>(at),
                                              out.end());
                out.resize(at);
                flush_missing();
                out.insert(out.end(), tail.begin(), tail.end());
            }
            in_group = t == "[Default Applications]";
            saw_group = saw_group || in_group;
            out.push_back(line);
            continue;
        }
        if (in_group) {
            std::size_t eq = t.find('=');
            if (eq != std::string_view::npos) {
                std::string_view key = trim(t.substr(0, eq));
                bool replaced = false;
                for (std::size_t i = 0; i < ours.size(); ++i) {
                    if (key != ours[i].first) continue;
                    if (!written[i]) out.push_back(ours[i].first + "=" + ours[i].second);
                    written[i] = true;  // a repeated key of ours is dropped
                    replaced = true;
                }
                if (replaced) continue;
            }
        }
        out.push_back(line);
    }
    if (in_group) {
        flush_missing();
    } else if (!saw_group) {
        if (!out.empty() && !trim(out.back()).empty()) out.emplace_back();
        out.emplace_back("[Default Applications]");
        flush_missing();
    }
    std::string result;
    for (const std::string& line : out) {
        result += line;
        result += '\n';
    }
    return result;
}

Result<bool> write_file_if_changed(const fs::path& path, std::string_view contents) {
    auto existing = VELMORA_TRY(read_file(path));
    if (existing && *existing == contents) return false;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
        return Err(Error("Failed to create directory " + paths::display(path.parent_path()),
                         Error(ec.message())));
    }
    fs::path temp = path;
    temp += ".tmp-" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Error::from_errno("Failed to write " + paths::display(path), errno);
    std::size_t done = 0;
    while (done < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int saved = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return Error::from_errno("Failed to write " + paths::display(path), saved);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        return Error::from_errno("Failed to write " + paths::display(path), saved);
    }
    return true;
}

Status run_update_mime_database(const fs::path& mime_dir) {
    const std::string dir = mime_dir.native();
    std::array<char*, 3> argv{const_cast<char*>("update-mime-database"),
                              const_cast<char*>(dir.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return Error::from_errno("Failed to run update-mime-database", rc);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return Error::from_errno("Failed to wait for update-mime-database", errno);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return Err("update-mime-database failed with status " + std::to_string(status));
    }
    return {};
}

Result<RegistrationPaths> default_registration_paths() {
    auto data = xdg_base_directory("XDG_DATA_HOME", ".local/share");
    auto config = xdg_base_directory("XDG_CONFIG_HOME", ".config");
    if (!data || !config) return Err("Failed to obtain the home directory for the current user.");
    std::vector<char> buf(PATH_MAX);
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n < 0) return Error::from_errno("Failed to get the executable's path", errno);
    return RegistrationPaths{*data, *config,
                             fs::path(std::string(buf.data(), static_cast<std::size_t>(n)))};
}

Status register_file_and_protocol(const RegistrationPaths& paths,
                                  execution_scope::ExecutionScope scope,
                                  const MimeDatabaseUpdate& update_mime_database) {
    const std::string protocol = protocol_name(scope);
    const std::string exec = VELMORA_TRY(desktop_exec_argument(paths.executable));
    const fs::path applications = paths.data_home / "applications";
    const fs::path icons = paths.data_home / "icons" / "hicolor" / "256x256";

    VELMORA_TRY(write_file_if_changed(applications / (protocol + ".desktop"),
                                      desktop_entry(exec, "%u", "x-scheme-handler/" + protocol)));
    VELMORA_TRY(write_file_if_changed(icons / "apps" / "velmora.png", application_icon_png()));

    const fs::path mime = paths.data_home / "mime";
    bool package_changed =
        VELMORA_TRY(write_file_if_changed(mime / "packages" / "velmora-project.xml", kMimePackage));
    if (package_changed) VELMORA_TRY(update_mime_database(mime));

    const fs::path file_icon = paths.executable.parent_path() / "resources" / "file-icon.png";
    auto icon = VELMORA_TRY(read_file(file_icon));
    if (icon) {
        VELMORA_TRY(write_file_if_changed(icons / "mimetypes" / "application-x-velmora-project.png",
                                          *icon));
    }
    VELMORA_TRY(write_file_if_changed(applications / "velmora-project.desktop",
                                      desktop_entry(exec, "%f", kProjectMimeType)));

    const fs::path mimeapps = paths.config_home / "mimeapps.list";
    auto current = VELMORA_TRY(read_file(mimeapps));
    VELMORA_TRY(
        write_file_if_changed(mimeapps, with_default_applications(current.value_or(""), protocol)));
    return {};
}

Status register_file_and_protocol() {
    auto paths = VELMORA_TRY(default_registration_paths());
    return register_file_and_protocol(paths, execution_scope::current_execution_scope());
}

}  // namespace velmora::registration
