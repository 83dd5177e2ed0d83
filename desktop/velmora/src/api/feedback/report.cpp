#include "api/feedback/report.hpp"

#include <array>
#include <cstdint>

namespace velmora::api {

namespace {

// The code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
    static constexpr std::array<char32_t, 16> kSingles = {0x20,   0x85,   0xA0,   0x1680, 0x2028,
                                                          0x2029, 0x202F, 0x205F, 0x3000};
    if (c >= 0x09 && c <= 0x0D) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    for (char32_t s : kSingles)
        if (s != 0 && s == c) return true;
    return false;
}

// Decodes the UTF-8 sequence starting at `at`; a malformed one is one byte that is not space.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(text[at]);
    length = 1;
    if (b0 < 0x80) return b0;
    std::size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (n == 0 || at + n > text.size()) return 0xFFFD;
    char32_t c = b0 & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(text[at + i]);
        if ((b & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (b & 0x3F);
    }
    length = n;
    return c;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = 0;
        if (!is_white_space(decode_at(text, begin, length))) break;
        begin += length;
    }
    // The end: the last non-space sequence, found by walking forward once more.
    std::size_t end = begin;
    for (std::size_t at = begin; at < text.size();) {
        std::size_t length = 0;
        const bool space = is_white_space(decode_at(text, at, length));
        at += length;
        if (!space) end = at;
    }
    return text.substr(begin, end - begin);
}

app::FeedbackReportRequest feedback_report_request(store::FeedbackReportKind kind,
                                                   std::optional<std::string> email,
                                                   const std::string& description,
                                                   const SystemInfo& system) {
    app::FeedbackReportRequest r;
    if (email) {
        auto trimmed = trim_unicode_white_space(*email);
        if (!trimmed.empty()) r.email = std::string(trimmed);
    }
    r.type = kind == store::FeedbackReportKind::Idea ? app::FeedbackReportType::Idea
                                                     : app::FeedbackReportType::Bug;
    r.severity = static_cast<std::int32_t>(kind);
    r.context = "app";
    r.description = system_context_line(kAppVersion, system) + "\n\n" + description;
    r.hasAttachment = true;
    return r;
}

}  // namespace velmora::api
