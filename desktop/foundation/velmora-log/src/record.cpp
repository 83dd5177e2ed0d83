#include "velmora/log/record.hpp"

#include <charconv>

#include "text.hpp"
#include "velmora/json/reader.hpp"

namespace velmora::log {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes that need no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // Readers take log files as UTF-8: a byte of no character becomes U+FFFD rather than
            // making the rest of the file unreadable.
            const std::size_t n = utf8_sequence(text.substr(i));
            if (n != 0) {
                i += n - 1;
                continue;
            }
            out.append(text.data() + run, i - run);
            out.append("\xEF\xBF\xBD");
            i += utf8_invalid_prefix(text.substr(i)) - 1;
            run = i + 1;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                out.append("\\u00");
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

namespace {

template <typename Int>
void append_int(std::string& out, Int value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    out.append(buf, end);
}

}  // namespace

std::string header_line(std::string_view name, std::uint32_t pid) {
    std::string out;
    out.reserve(name.size() + 24);
    out.append("{\"name\":");
    append_json_string(out, name);
    out.append(",\"pid\":");
    append_int(out, pid);
    out.push_back('}');
    return out;
}

void append_record_line(std::string& out, std::int64_t time, std::uint64_t level,
                        std::string_view args) {
    out.append("{\"time\":");
    append_int(out, time);
    out.append(",\"level\":");
    append_int(out, level);
    out.append(",\"args\":");
    append_json_string(out, args);
    out.push_back('}');
}

namespace {

bool read_header_name(json::Reader& r, void* out) {
    return json::read(r, static_cast<LogHeader*>(out)->name);
}
bool read_header_pid(json::Reader& r, void* out) {
    return json::read(r, static_cast<LogHeader*>(out)->pid);
}
bool read_record_time(json::Reader& r, void* out) {
    return json::read(r, static_cast<LogRecord*>(out)->time);
}
bool read_record_level(json::Reader& r, void* out) {
    return json::read(r, static_cast<LogRecord*>(out)->level);
}
bool read_record_args(json::Reader& r, void* out) {
    return json::read(r, static_cast<LogRecord*>(out)->args);
}

constexpr json::Field kHeaderFields[] = {
    {"name", json::Presence::Required, &read_header_name},
    {"pid", json::Presence::Required, &read_header_pid},
};
constexpr json::Field kRecordFields[] = {
    {"time", json::Presence::Required, &read_record_time},
    {"level", json::Presence::Required, &read_record_level},
    {"args", json::Presence::Required, &read_record_args},
};
const json::Record kHeaderRecord{"struct LogHeader", "struct LogHeader with 2 elements",
                                 kHeaderFields, 2};
const json::Record kRecordRecord{"struct LogRecord", "struct LogRecord with 3 elements",
                                 kRecordFields, 3};

template <typename T>
Result<T> read_line(std::string_view line, const json::Record& record) {
    json::TextReader reader(line);
    T out{};
    if (!json::read_record(reader, record, &out) || !reader.finish()) {
        return Err(reader.take_error().to_error());
    }
    return out;
}

}  // namespace

Result<LogHeader> read_log_header(std::string_view line) {
    return read_line<LogHeader>(line, kHeaderRecord);
}

Result<LogRecord> read_log_record(std::string_view line) {
    return read_line<LogRecord>(line, kRecordRecord);
}

}  // namespace velmora::log
