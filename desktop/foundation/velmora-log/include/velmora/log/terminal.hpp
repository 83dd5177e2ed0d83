#pragma once

// The coloured one-line form of a record on a terminal, the buffered printer that carries it,
// and the logger's terminal output.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "velmora/log/output.hpp"

namespace velmora::log {

// Colour on unless TERM is "dumb" or NO_COLOR is set (to any value, even empty). Whether the
// stream is a terminal is not looked at.
bool automatic_color_choice();

// A buffered writer (8192 bytes) on a file descriptor, with colour on or off.
class Printer {
public:
    Printer(int fd, bool color);
    ~Printer();
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    Status write(std::string_view bytes);
    // Sets a foreground colour after a reset (SGR 3N, N = 1 red … 7 white); nothing without
    // colour.
    Status set_color(int sgr_colour);
    // The reset-only setting.
    Status reset();
    Status flush();

    bool color() const { return color_; }

private:
    int fd_;
    bool color_;
    std::string buffer_;
};

// Standard output with automatic colour choice.
Printer open_colored_stdout();

// The text as a terminal may show it: control characters other than tab and line feed (C0, DEL,
// C1, and stray bytes 0x80..0x9F that belong to no UTF-8 character) become "\xNN", so logged
// text cannot move the cursor, retitle or clear the terminal. Everything else is unchanged.
std::string escape_terminal_controls(std::string_view text);

// Writes "<time> [LEVEL] [name:pid] message\n", name and message through
// `escape_terminal_controls`, with the level and process colours, then
// flushes. Levels are numbers as stored; a number outside 1..5 shows as itself, uncoloured.
Status write_record_fields(Printer& printer, std::string_view time_text, std::uint64_t level,
                           std::string_view name, std::uint32_t pid, std::string_view message);

// The live form: the record being logged now, with the local time of day text.
Status write_live_record_line(Printer& printer, std::string_view name, std::uint32_t pid,
                              Level level, std::string_view time_text, std::string_view message);

// Local time of day now, "%H:%M:%S".
std::string format_local_clock_time();

// Every record as one line: errors on standard error, the rest on standard output.
class TerminalOutput final : public LogOutput {
public:
    TerminalOutput(LevelFilter level, std::string name);
    // For tests: explicit descriptors and colour.
    TerminalOutput(LevelFilter level, std::string name, int out_fd, int err_fd, bool color);

    bool enabled(const Metadata& metadata) const override;
    void log(const Record& record) override;
    void flush() override;

private:
    LevelFilter level_;
    std::string name_;
    std::uint32_t pid_;
    std::mutex mutex_;
    Printer err_;
    Printer out_;
};

}  // namespace velmora::log
