// Any line of a log file (another process wrote it, or a damaged file holds it) reads as a
// header, a record or an error: never a crash. What reads is written again and reads back the
// same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/log/record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora::log;
    std::string_view line(reinterpret_cast<const char*>(data), size);
    if (auto header = read_log_header(line); header.ok()) {
        auto again = read_log_header(header_line(header->name, header->pid));
        if (!again.ok() || again->pid != header->pid) __builtin_trap();
    }
    if (auto record = read_log_record(line); record.ok()) {
        std::string out;
        append_record_line(out, record->time, record->level, record->args);
        auto again = read_log_record(out);
        if (!again.ok() || again->time != record->time || again->level != record->level) {
            __builtin_trap();
        }
        // Writing is idempotent once the text went through it.
        std::string twice;
        append_record_line(twice, again->time, again->level, again->args);
        if (twice != out) __builtin_trap();
    }
    return 0;
}
