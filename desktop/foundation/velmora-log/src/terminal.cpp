#include "velmora/log/terminal.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>

#include "velmora/base/utf8.hpp"
#include "velmora/log/session_lock.hpp"

namespace velmora::log {

namespace {

constexpr std::size_t kBufferSize = 8192;

constexpr int kRed = 1, kGreen = 2, kYellow = 3, kBlue = 4, kMagenta = 5, kCyan = 6, kWhite = 7;

int level_colour(std::uint64_t level) {
    switch (level) {
        case 1:
            return kRed;
        case 2:
            return kYellow;
        case 3:
            return kBlue;
        case 4:
            return kCyan;
        case 5:
            return kWhite;
        default:
            return 0;
    }
}

int process_colour(std::uint32_t pid) {
    static constexpr int kColours[] = {kBlue, kGreen, kCyan, kMagenta, kWhite};
    return kColours[pid % 5];
}

Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(os_error(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok();
}

void append_escaped_byte(std::string& out, unsigned value) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
}

bool is_plain_control(unsigned char c) {
    return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F;
}

}  // namespace

std::string escape_terminal_controls(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (is_plain_control(c) || (c >= 0x80 && c < 0xA0) || c == 0xC2) break;
        ++i;
    }
    if (i == text.size()) return std::string(text);
    std::string out(text.substr(0, i));
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (is_plain_control(c)) {
                append_escaped_byte(out, c);
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        const std::size_t n = utf8_sequence(text.substr(i));
        if (n == 0) {
            // A byte of no character: a C1 control on a terminal that reads bytes.
            if (c < 0xA0) {
                append_escaped_byte(out, c);
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        const auto second = static_cast<unsigned char>(text[i + 1]);
        if (n == 2 && c == 0xC2 && second < 0xA0) {
            append_escaped_byte(out, second);  // U+0080..U+009F
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

bool automatic_color_choice() {
    if (std::getenv("NO_COLOR") != nullptr) return false;
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::string_view(term) == "dumb") return false;
    return true;
}

Printer::Printer(int fd, bool color) : fd_(fd), color_(color) {
    buffer_.reserve(kBufferSize);
}

Printer::~Printer() {
    (void)flush();
}

Status Printer::write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > kBufferSize) {
        TRY(flush());
        if (bytes.size() >= kBufferSize) return write_all(fd_, bytes);
    }
    buffer_.append(bytes);
    return ok();
}

Status Printer::set_color(int sgr_colour) {
    if (!color_) return ok();
    char seq[] = "\x1b[0m\x1b[3Nm";
    seq[7] = static_cast<char>('0' + sgr_colour);
    return write(std::string_view(seq, sizeof seq - 1));
}

Status Printer::reset() {
    if (!color_) return ok();
    return write("\x1b[0m");
}

Status Printer::flush() {
    if (buffer_.empty()) return ok();
    // What could not be written is dropped so a closed stream does not grow the buffer.
    Status s = write_all(fd_, buffer_);
    buffer_.clear();
    return s;
}

Printer open_colored_stdout() {
    return Printer(STDOUT_FILENO, automatic_color_choice());
}

Status write_record_fields(Printer& printer, std::string_view time_text, std::uint64_t level,
                           std::string_view name, std::uint32_t pid, std::string_view message) {
    TRY(printer.write(time_text));
    const int colour = level_colour(level);
    if (colour != 0) {
        TRY(printer.set_color(colour));
    } else {
        TRY(printer.reset());
    }
    std::string text = " [";
    if (auto l = level_from_number(level)) {
        text.append(level_name(*l));
    } else {
        text.append(std::to_string(level));
    }
    while (text.size() < 7) text.push_back(' ');
    text.push_back(']');
    TRY(printer.write(text));
    TRY(printer.reset());
    TRY(printer.set_color(process_colour(pid)));
    text.assign(" [");
    text.append(escape_terminal_controls(name));
    text.push_back(':');
    char digits[12];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, pid);
    (void)ec;
    text.append(digits, end);
    text.push_back(']');
    TRY(printer.write(text));
    TRY(printer.reset());
    text.assign(" ");
    text.append(escape_terminal_controls(message));
    text.push_back('\n');
    TRY(printer.write(text));
    return printer.flush();
}

Status write_live_record_line(Printer& printer, std::string_view name, std::uint32_t pid,
                              Level level, std::string_view time_text, std::string_view message) {
    return write_record_fields(printer, time_text, number(level), name, pid, message);
}

std::string format_local_clock_time() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[16];
    const std::size_t n = std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
    return std::string(buf, n);
}

TerminalOutput::TerminalOutput(LevelFilter level, std::string name)
    : TerminalOutput(level, std::move(name), STDOUT_FILENO, STDERR_FILENO,
                     automatic_color_choice()) {}

TerminalOutput::TerminalOutput(LevelFilter level, std::string name, int out_fd, int err_fd,
                               bool color)
    : level_(level),
      name_(std::move(name)),
      pid_(static_cast<std::uint32_t>(::getpid())),
      err_(err_fd, color),
      out_(out_fd, color) {}

bool TerminalOutput::enabled(const Metadata& metadata) const {
    return passes(metadata.level, level_);
}

void TerminalOutput::log(const Record& record) {
    if (!passes(record.level, level_)) return;
    std::lock_guard guard(mutex_);
    Printer& stream = record.level == Level::Error ? err_ : out_;
    (void)write_live_record_line(stream, name_, pid_, record.level, format_local_clock_time(),
                                 record.message);
}

void TerminalOutput::flush() {
    std::lock_guard guard(mutex_);
    (void)out_.flush();
    (void)err_.flush();
}

}  // namespace velmora::log
