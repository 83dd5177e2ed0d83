#include "velmora/whisper/whisper_sys_log.hpp"

#include <whisper.h>

#include <mutex>
#include <string>
#include <string_view>

#include "velmora/log/log.hpp"

namespace velmora::whisper {
namespace {

constexpr std::string_view kTarget = "velmora_whisper::whisper_sys_log";

// Replaces each invalid UTF-8 sequence by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            lo = b == 0xE0 ? 0xA0 : 0x80;
            hi = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            lo = b == 0xF0 ? 0x90 : 0x80;
            hi = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        std::size_t got = 0;
        while (got < need && i + 1 + got < bytes.size()) {
            const auto c = static_cast<unsigned char>(bytes[i + 1 + got]);
            if (got == 0 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) break;
            ++got;
        }
        if (got == need) {
            out.append(bytes.substr(i, need + 1));
            i += need + 1;
        } else {
            out += "\xEF\xBF\xBD";
            i += got + 1;
        }
    }
    return out;
}

std::string_view trim(std::string_view text) {
    const char* spaces = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(spaces);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(spaces);
    return text.substr(first, last - first + 1);
}

void ggml_trampoline(ggml_log_level level, const char* text, void* user_data) {
    whisper_cpp_log_trampoline(static_cast<int>(level), text, user_data);
}

}  // namespace

void install_whisper_log_hook() {
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(ggml_trampoline, nullptr); });
}

void whisper_cpp_log_trampoline(int level, const char* text, void*) {
    if (!text) {
        log::error(kTarget, "whisper_cpp_log_trampoline: text is nullptr");
        return;
    }
    const std::string decoded = lossy_utf8(text);
    const std::string_view trimmed = trim(decoded);
    switch (level) {
        case 1:
            log::debug(kTarget, "{}", trimmed);
            break;
        case 2:
            log::info(kTarget, "{}", trimmed);
            break;
        case 3:
            log::warn(kTarget, "{}", trimmed);
            break;
        case 4:
            log::error(kTarget, "{}", trimmed);
            break;
        default:
            log::warn(kTarget, "whisper_cpp_log_trampoline: unknown log level {}: message: {}",
                      level, trimmed);
            break;
    }
}

}  // namespace velmora::whisper
