#include "velmora/transcribe/transcriber.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmora/store/ticks.hpp"
#include "velmora/whisper/whisper_sys_log.hpp"

namespace velmora::transcribe {
namespace {

constexpr double kRate = 16000.0;

// A sample index from ten-thousandths: negative is 0, fractions cut toward zero, beyond the
// unsigned range its maximum, not a number → `nan_value`.
std::uint64_t sample_index(std::int64_t ticks, std::uint64_t nan_value) {
    const double value = static_cast<double>(ticks) / 10000.0 * kRate;
    if (std::isnan(value)) return nan_value;
    if (value <= 0.0) return 0;
    if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Decodes one UTF-8 sequence at `i` (valid or not): its code point (U+FFFD when invalid) and
// length.
std::pair<char32_t, std::size_t> decode_one(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return {b, 1};
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        cp = b & 0x0F;
        lo = b == 0xE0 ? 0xA0 : 0x80;
        hi = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        cp = b & 0x07;
        lo = b == 0xF0 ? 0x90 : 0x80;
        hi = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {0xFFFD, 1};
    }
    std::size_t got = 0;
    while (got < need && i + 1 + got < s.size()) {
        const auto c = static_cast<unsigned char>(s[i + 1 + got]);
        if (got == 0 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) break;
        cp = (cp << 6) | (c & 0x3F);
        ++got;
    }
    if (got != need) return {0xFFFD, got + 1};
    return {cp, need + 1};
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Unicode White_Space.
bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

struct Token {
    std::string bytes;
    double start = 0;
    double end = 0;
};

}  // namespace

std::string lossy_trimmed_word(std::string_view bytes) {
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto [cp, length] = decode_one(bytes, i);
        points.push_back(cp);
        i += length;
    }
    std::size_t first = 0, last = points.size();
    while (first < last && is_white_space(points[first])) ++first;
    while (last > first && is_white_space(points[last - 1])) --last;
    std::string out;
    for (std::size_t i = first; i < last; ++i) append_utf8(out, points[i]);
    return out;
}

Status WhisperSpeechEngine::run(std::span<const float> samples, ProgressCallback progress,
                                AbortCallback abort) {
    auto params = whisper::new_whisper_run_params(whisper::WhisperSampling{1});
    params.set_token_timestamps(true);
    VELMORA_TRY(params.set_run_language(std::nullopt));
    install_speech_engine_hooks(std::move(progress), std::move(abort));
    auto ran = whisper::run_whisper(state_, std::move(params), samples);
    if (const auto* error = std::get_if<whisper::WhisperBindingError>(&ran))
        return Err(whisper::to_error(*error));
    return ok();
}

Result<Transcriber> create_transcriber(const std::string& whisper_model_path,
                                       const std::string& silero_vad_model_path) {
    whisper::install_whisper_log_hook();
    auto engine = whisper::load_whisper_engine(whisper_model_path, whisper::WhisperLoadParams{});
    if (const auto* error = std::get_if<whisper::WhisperBindingError>(&engine))
        return Err(whisper::to_error(*error));
    auto state = whisper::create_whisper_decode_state(std::get<0>(engine));
    if (const auto* error = std::get_if<whisper::WhisperBindingError>(&state))
        return Err(whisper::to_error(*error));
    auto vad = VELMORA_TRY(vad::create_silero_vad(silero_vad_model_path));
    return Transcriber(std::move(vad),
                       std::make_unique<WhisperSpeechEngine>(std::move(std::get<0>(state))));
}

Result<std::vector<store::TranscriptionSegment>> transcribe_source(Transcriber& transcriber,
                                                                   SampleSource& source,
                                                                   ProgressCallback progress,
                                                                   AbortCallback abort) {
    std::vector<float> buffer(kReadBlock, 0.0f);
    std::vector<float> samples;
    for (;;) {
        const std::size_t count = VELMORA_TRY(source.read(buffer));
        samples.insert(samples.end(), buffer.begin(),
                       buffer.begin() + static_cast<std::ptrdiff_t>(count));
        if (count != kReadBlock) break;
    }
    return transcribe_samples(transcriber, samples, std::move(progress), std::move(abort));
}

Result<std::vector<store::TranscriptionSegment>> transcribe_samples(Transcriber& transcriber,
                                                                    std::span<const float> samples,
                                                                    ProgressCallback progress,
                                                                    AbortCallback abort) {
    if (AbortHookAdapter{abort}()) return Err("Transcription aborted");
    const auto speech = VELMORA_TRY(vad::detect_speech(transcriber.vad(), samples));
    return transcribe_speech(samples, speech, transcriber.engine(), std::move(progress),
                             std::move(abort));
}

std::vector<VadSegment> grow_segments(const std::vector<VadSegment>& segments,
                                      std::int64_t amount) {
    if (segments.empty()) return {};
    std::vector<VadSegment> grown;
    grown.reserve(segments.size());
    for (const auto& s : segments)
        grown.push_back({std::max<std::int64_t>(store::sub_ticks(s.start, amount), 0),
                         store::add_ticks(s.end, amount)});
    std::stable_sort(grown.begin(), grown.end(),
                     [](const VadSegment& a, const VadSegment& b) { return a.start < b.start; });
    std::vector<VadSegment> merged;
    VadSegment current = grown.front();
    for (std::size_t i = 1; i < grown.size(); ++i) {
        if (grown[i].start <= current.end) {
            current.end = std::max(current.end, grown[i].end);
        } else {
            merged.push_back(current);
            current = grown[i];
        }
    }
    merged.push_back(current);
    return merged;
}

Retimed retime(std::span<const float> samples, const std::vector<VadSegment>& original) {
    Retimed out;
    out.samples.reserve(samples.size());
    const std::uint64_t count = samples.size();
    std::uint64_t total = 0;
    for (const auto& segment : original) {
        const std::uint64_t s = sample_index(segment.start, count);
        const std::uint64_t e = std::min(sample_index(segment.end, count), count);
        if (s < e)
            out.samples.insert(out.samples.end(), samples.begin() + static_cast<std::ptrdiff_t>(s),
                               samples.begin() + static_cast<std::ptrdiff_t>(e));
        const auto start = store::round_to_ten_thousandths(static_cast<double>(total) / kRate);
        total += e > s ? e - s : 0;
        const auto end = store::round_to_ten_thousandths(static_cast<double>(total) / kRate);
        out.segments.push_back({start, end});
    }
    return out;
}

Result<std::vector<store::TranscriptionSegment>> transcribe_speech(
    std::span<const float> samples, const std::vector<VadSegment>& speech, SpeechEngine& engine,
    ProgressCallback progress, AbortCallback abort) {
    const auto original = grow_segments(speech, store::duration_to_ten_thousandths(0, 50000000));
    auto retimed = retime(samples, original);

    VELMORA_TRY(engine.run(retimed.samples, std::move(progress), std::move(abort)));

    std::vector<store::TranscriptionSegment> result;
    const int segments = engine.segment_count();
    for (int seg = 0; seg < segments; ++seg) {
        std::vector<Token> tokens;
        const int count = engine.token_count(seg);
        for (int tok = 0; tok < count; ++tok) {
            std::string bytes = engine.token_bytes(seg, tok);
            if (starts_with(bytes, "[_TT") || starts_with(bytes, "[_BEG_]") ||
                starts_with(bytes, "[_END_]"))
                continue;
            const auto times = engine.token_times(seg, tok);
            const auto u0 = store::round_to_ten_thousandths(static_cast<double>(times.t0) / 100.0);
            const auto u1 = store::round_to_ten_thousandths(static_cast<double>(times.t1) / 100.0);
            if (original.size() != retimed.segments.size())
                return Err(fmt::format(
                    "original_vads and retimed_vads must have the same length. original {} "
                    "retimed {}",
                    original.size(), retimed.segments.size()));
            std::optional<std::size_t> found;
            for (std::size_t j = 0; j < retimed.segments.size(); ++j) {
                if (retimed.segments[j].start <= u0 && u0 < retimed.segments[j].end) {
                    found = j;
                    break;
                }
            }
            // A token at or after the very end of the speech (whisper.cpp may place the last
            // one there) belongs to the last segment.
            if (!found && !retimed.segments.empty() && u0 >= retimed.segments.back().end)
                found = retimed.segments.size() - 1;
            if (!found) return Err("retimed_time is not in any retimed_vad segment");
            const auto offset = original[*found].start - retimed.segments[*found].start;
            tokens.push_back({std::move(bytes), static_cast<double>(u0 + offset) / 10000.0,
                              static_cast<double>(u1 + offset) / 10000.0});
        }

        // Words are joined as bytes, so a character split over two tokens comes out whole.
        std::vector<Token> words;
        for (auto& token : tokens) {
            if (!token.bytes.empty() && token.bytes.front() == ' ') {
                words.push_back(std::move(token));
            } else if (words.empty()) {
                words.push_back(std::move(token));
            } else if (token.start - words.back().end > 0.5) {
                continue;
            } else {
                words.back().bytes += token.bytes;
                words.back().end = token.end;
            }
        }
        store::TranscriptionSegment segment;
        for (const auto& word : words)
            segment.tokens.push_back({lossy_trimmed_word(word.bytes), word.start, word.end});
        result.push_back(std::move(segment));
    }
    return result;
}

}  // namespace velmora::transcribe
