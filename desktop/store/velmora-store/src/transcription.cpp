#include "velmora/store/transcription.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "velmora/base/utf8.hpp"

namespace velmora::store {

namespace {

// (w / total) × n truncated toward zero into a count; NaN or negative gives 0.
std::uint64_t first_count(double weight, double total, double n) {
    const double share = (weight / total) * n;
    if (std::isnan(share) || share < 0.0) return 0;
    if (share >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(share);
}

std::string join_words(const std::vector<std::string_view>& words, std::size_t from,
                       std::size_t count) {
    std::string out;
    for (std::size_t i = from; i < from + count; ++i) {
        if (i > from) out += ' ';
        out.append(words[i]);
    }
    return out;
}

}  // namespace

std::vector<std::string_view> whitespace_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t word_start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const Utf8Char c = next_utf8_char(text.substr(i));
        if (is_white_space(c.code_point)) {
            if (i > word_start) words.push_back(text.substr(word_start, i - word_start));
            word_start = i + c.size;
        }
        i += c.size;
    }
    if (text.size() > word_start) words.push_back(text.substr(word_start));
    return words;
}

Result<std::vector<std::string>> weighted_split(std::string_view text,
                                                const std::vector<double>& durations) {
    if (durations.size() == 1) return std::vector<std::string>{std::string(text)};
    if (durations.empty()) return Err("No durations provided");
    // A negative duration (a span covered backwards) takes no words and adds nothing.
    std::vector<double> weights;
    weights.reserve(durations.size());
    double total = -0.0;
    for (double d : durations) {
        const double w = d < 0.0 ? 0.0 : d;
        weights.push_back(w);
        total += w;
    }
    if (total == 0.0) return Err("Total duration is 0");

    const std::vector<std::string_view> words = whitespace_words(text);
    const std::size_t n = words.size();
    std::vector<std::uint64_t> counts;
    counts.reserve(weights.size());
    std::uint64_t sum = 0;
    for (double w : weights) {
        counts.push_back(first_count(w, total, static_cast<double>(n)));
        sum = counts.back() > std::numeric_limits<std::uint64_t>::max() - sum
                  ? std::numeric_limits<std::uint64_t>::max()
                  : sum + counts.back();
    }
    while (sum < n) {
        std::optional<std::size_t> best;
        double best_value = 0.0;
        for (std::size_t i = 0; i < weights.size(); ++i) {
            const double value = weights[i] / (total + 1.0) -
                                 static_cast<double>(counts[i]) / (static_cast<double>(sum) + 1.0);
            if (std::isnan(value)) continue;
            if (!best || value > best_value) {
                best = i;
                best_value = value;
            }
        }
        ++counts[best.value_or(0)];
        ++sum;
    }

    std::vector<std::string> pieces;
    pieces.reserve(counts.size());
    std::size_t next = 0;
    for (std::uint64_t count : counts) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, n - next));
        pieces.push_back(join_words(words, next, take));
        next += take;
    }
    return pieces;
}

Result<std::vector<TranscriptionSegment>> change_text(std::string text,
                                                      const Transcription& transcription,
                                                      Ticks from, Ticks to) {
    std::vector<TranscriptionSegment> segments;
    segments.reserve(transcription.segments.size());
    std::vector<const TranscriptionToken*> taken;
    std::size_t at_segment = 0;
    std::size_t at_index = 0;
    for (const TranscriptionSegment& segment : transcription.segments) {
        TranscriptionSegment kept;
        for (const TranscriptionToken& token : segment.tokens) {
            const bool inside = round_to_ten_thousandths(token.start) >= from &&
                                round_to_ten_thousandths(token.end) <= to;
            if (!inside) {
                kept.tokens.push_back(token);
                continue;
            }
            if (taken.empty()) {
                at_segment = segments.size();
                at_index = kept.tokens.size();
            }
            taken.push_back(&token);
        }
        segments.push_back(std::move(kept));
    }
    if (taken.empty()) return Err("Unable to find transcription injection point");

    const std::vector<std::string_view> words = whitespace_words(text);
    std::vector<TranscriptionToken> fresh;
    fresh.reserve(words.size());
    if (words.size() == taken.size()) {
        for (std::size_t i = 0; i < words.size(); ++i) {
            fresh.push_back({std::string(words[i]), taken[i]->start, taken[i]->end});
        }
    } else if (!words.empty()) {
        const double t0 = taken.front()->start;
        const double t1 = taken.back()->end;
        const double step = (t1 - t0) / static_cast<double>(words.size());
        for (std::size_t i = 0; i < words.size(); ++i) {
            const double start = static_cast<double>(i) * step + t0;
            fresh.push_back({std::string(words[i]), start, start + step});
        }
    }
    auto& tokens = segments[at_segment].tokens;
    tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(at_index),
                  std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    return segments;
}

}  // namespace velmora::store
