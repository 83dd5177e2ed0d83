#pragma once

// The process-wide logging facade: five levels, a global maximum level (a record more verbose
// than it is never formatted) and one installed sink that receives every record with its level,
// target and formatted message.

#include <fmt/core.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "velmora/base/result.hpp"
#include "velmora/log/level.hpp"

namespace velmora::log {

struct Metadata {
    Level level;
    std::string_view target;
};

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
};

// What the facade hands records to. Installed once; lives until the process exits.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool enabled(const Metadata& metadata) const = 0;
    virtual void log(const Record& record) = 0;
    virtual void flush() = 0;
};

void set_max_level(LevelFilter filter) noexcept;
LevelFilter max_level() noexcept;

inline bool level_enabled(Level level) noexcept {
    return passes(level, max_level());
}

// Installs the one sink of the process. A second call fails and leaves the first in place.
Status install_sink(std::unique_ptr<Sink> sink);

// The installed sink, or null.
Sink* installed_sink() noexcept;

// Hands an already formatted record to the sink (after the global level check).
void write(Level level, std::string_view target, std::string_view message);

// Flushes the installed sink, if any.
void flush();

template <typename... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> format,
          Args&&... args) {
    if (!level_enabled(level)) return;
    if constexpr (sizeof...(Args) == 0) {
        // A literal text is passed as it stands unless it holds escaped braces.
        const fmt::string_view literal = format;
        const std::string_view text(literal.data(), literal.size());
        if (text.find_first_of("{}") == std::string_view::npos) {
            write(level, target, text);
        } else {
            write(level, target, fmt::format(format));
        }
    } else {
        write(level, target, fmt::format(format, std::forward<Args>(args)...));
    }
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    emit(Level::Error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    emit(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    emit(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    emit(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    emit(Level::Trace, target, format, std::forward<Args>(args)...);
}

}  // namespace velmora::log
