#pragma once

// The two line forms of a log file: the header (first line) and the records after it. Both are
// compact JSON with the keys in a fixed order; the writers here produce the exact bytes.

#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/base/result.hpp"

namespace velmora::log {

struct LogHeader {
    std::string name;
    std::uint32_t pid = 0;
    friend bool operator==(const LogHeader&, const LogHeader&) = default;
};

struct LogRecord {
    std::int64_t time = 0;    // Unix milliseconds, UTC
    std::uint64_t level = 0;  // 1 error … 5 trace, as written
    std::string args;
    friend bool operator==(const LogRecord&, const LogRecord&) = default;
};

// Appends `text` as a JSON string: quotes, backslashes and control bytes escaped, every other
// byte (solidus, 0x7F and UTF-8 included) unchanged.
void append_json_string(std::string& out, std::string_view text);

// {"name":…,"pid":…} without the line feed.
std::string header_line(std::string_view name, std::uint32_t pid);
// {"time":…,"level":…,"args":…} appended to `out`, without the line feed.
void append_record_line(std::string& out, std::int64_t time, std::uint64_t level,
                        std::string_view args);

// Readers of one line (without its line end), through the JSON core: keys in any order, unknown
// keys skipped, the sequence form accepted; errors read like
// "missing field `pid` at line 1 column 13".
Result<LogHeader> read_log_header(std::string_view line);
Result<LogRecord> read_log_record(std::string_view line);

}  // namespace velmora::log
